// zarv run unattended under hostile conditions: peers that never finish,
// runs that overlap, full disks and values that do not fit zarv.conf.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/zarv_test.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

const std::string kReliabilityConf = SyncedConf();

class ReliabilityTest : public ZarvTest {};

TEST_F(ReliabilityTest, TricklingPeerEndsAtTheDeadline) {
  WriteConf(kReliabilityConf);
  // One byte every half second: never slow enough for the stall guard.
  service().Script("jobs", 200, "0,5,csv,1\r\n" + std::string(200, 'x') + "\r\n", 1, 500);
  env_.extra.push_back("ZARV_TRANSFER_TIMEOUT=2");
  ProcessResult r = Run({"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultTransferFailed));
  std::vector<std::string> log = Messages();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_THAT(log[1], StartsWith("Error: curl returned error# 28 ("));
  EXPECT_EQ(log[2], "Info: leaving with error 600");
  EXPECT_FALSE(FileExists(At("zarvJobs.csv")));
  EXPECT_EQ(ReadFile(ConfPath()), kReliabilityConf);
}

}  // namespace

namespace {

int Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

TEST_F(ReliabilityTest, OverlappingRunsTakeTurns) {
  service().Script("jobs", 200, "0,5,csv,1\r\njob\r\n");
  service().Script("channels", 200, "0,7,csv,1\r\nchannel\r\n");
  WriteConf(kReliabilityConf);
  WriteFile(At("JOBS.action"), LoggingHook(), 0700);
  WriteFile(At("CHANNELS.action"), LoggingHook(), 0700);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    WriteConf(kReliabilityConf);
    unlink(LogPath().c_str());
    unlink(At("hooks.log").c_str());
    service().ClearRequests();
    // Four job syncs and a channel sync at once, as timers firing together.
    // The first to take the lock waits for its answer until all four others
    // wait for the lock, so that every run overlaps that one.
    service().Hold("jobs");
    service().Hold("channels");
    env_.wrapper = {"/bin/sh", "-c", "for f in -j -j -c -j -j; do \"$@\" $f & done; wait", "sh"};
    std::future<ProcessResult> runs = std::async(std::launch::async, [&] { return Run({}); });
    bool overlapping = false;
    for (int poll = 0; poll < 1000 && !overlapping; ++poll) {
      overlapping = Count(Messages(), "Info: waiting for another zarv run") == 4 &&
                    service().Requests().size() == 1;
      if (!overlapping) usleep(10 * 1000);
    }
    EXPECT_TRUE(overlapping) << Log();
    service().Release("jobs");
    service().Release("channels");
    runs.get();
    env_.wrapper.clear();

    // One fetch and one hook per due data set, and no update lost.
    std::vector<std::string> targets;
    for (const RecordedRequest& r : service().Requests()) targets.push_back(r.target);
    EXPECT_THAT(targets, testing::UnorderedElementsAre("/pvr/jobs", "/pvr/channels"));
    std::vector<std::string> log = Messages();
    EXPECT_EQ(Count(log, "Info: syncing jobs not in timeslot"), 3);
    EXPECT_EQ(Count(log, "Info: calling JOBS.action returned 0"), 1);
    EXPECT_EQ(Count(log, "Info: calling CHANNELS.action returned 0"), 1);
    const std::string conf = ReadFile(ConfPath());
    EXPECT_EQ(ConfValue(conf, "JOBS", "serial"), "5");
    EXPECT_EQ(ConfValue(conf, "CHANNELS", "serial"), "7");
    EXPECT_EQ(ReadFile(At("zarvJobs.csv")), "0,5,csv,1\r\njob\r\n");
    EXPECT_EQ(ReadFile(At("zarvChannels.csv")), "0,7,csv,1\r\nchannel\r\n");
    std::vector<std::string> hooks;
    std::istringstream in(ReadFile(At("hooks.log")));
    for (std::string line; std::getline(in, line);) hooks.push_back(line);
    EXPECT_THAT(hooks, testing::UnorderedElementsAre(At("JOBS.action"), At("CHANNELS.action")));
  }
}

TEST_F(ReliabilityTest, RunHeldUpPastItsWaitGivesUp) {
  WriteConf(kReliabilityConf);
  service().Script("jobs", 200, "0,5,csv,1\r\njob\r\n");
  // Another run holds the lock while it waits for its answer, for longer
  // than this run waits.
  service().Hold("jobs");
  std::future<ProcessResult> first = std::async(std::launch::async, [&] { return Run({"-j"}); });
  EXPECT_TRUE(service().AwaitRequests("jobs", 1));
  ZarvEnv env = env_;
  env.extra.push_back("ZARV_LOCK_TIMEOUT=1");
  // Should it get past the lock, its request is held too: not for long.
  env.extra.push_back("ZARV_TRANSFER_TIMEOUT=3");
  ProcessResult r = RunZarvBinary(env, {"-j"});
  const std::vector<std::string> log = Messages();
  const std::string conf = ReadFile(ConfPath());
  service().Release("jobs");
  EXPECT_EQ(first.get().exit_code, ExitStatusFor(kResultOk));

  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultLocked));
  EXPECT_THAT(log, ElementsAre("Info: syncing jobs", "Info: waiting for another zarv run",
                               "Error: another zarv run holds the data directory",
                               "Info: leaving with error 105"));
  EXPECT_EQ(service().Requests().size(), 1u);  // the first run's only
  EXPECT_EQ(conf, kReliabilityConf);
}

TEST_F(ReliabilityTest, LeftoversOfAKilledRunAreRemoved) {
  // A replacement removes a leftover of its own name anyway; the run that
  // fails before it replaces anything must clear them all the same.
  const char* const leftovers[] = {".zarv.conf.tmp", ".zarvTargets.csv.tmp",
                                   ".zarvChannels.csv.tmp", ".zarvJobs.csv.tmp"};
  const struct {
    const char* name;
    std::vector<std::string> args;
    int jobs_status;  // the service's answer to the job list
    int32_t result;
  } runs[] = {{"a run that stores", {"-t", "-j"}, 200, kResultOk},
              {"a run that replaces nothing", {"-j"}, 500, kResultHttpStatus}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    WriteConf(kReliabilityConf);
    for (const char* name : leftovers) WriteFile(At(name), "half a file", 0644);
    service().Script("targets", 200, "0,5,csv,1\r\ntarget\r\n");
    service().Script("jobs", run.jobs_status, "0,5,csv,1\r\njob\r\n");
    ProcessResult r = Run(run.args);
    EXPECT_EQ(r.exit_code, ExitStatusFor(run.result)) << r.err;
    for (const char* name : leftovers) EXPECT_FALSE(FileExists(At(name))) << name;
    EXPECT_EQ(FileMode(ConfPath()), 0600);
    if (run.result != kResultOk) {
      EXPECT_EQ(ReadFile(ConfPath()), kReliabilityConf) << "replaced";
    }
  }
}

TEST_F(ReliabilityTest, LogThatCannotBeWrittenGoesToStandardError) {
  WriteConf(kReliabilityConf);
  // Every write to the log fails, as on a full disk (zarv.log is never
  // opened through a link, so no link to /dev/full will do).
  env_.wrapper = {"/usr/bin/prlimit", "--fsize=0", "--"};
  ProcessResult r = Run({"-i", "-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
  EXPECT_THAT(LogMessages(r.err), ElementsAre("Info: leaving with error 0"));
}

// zarv ignores SIGXFSZ itself: the limit makes a write fail with EFBIG
// instead of ending the run.
TEST_F(ReliabilityTest, FileSizeLimitIsAShortWriteNotADeath) {
  const std::string old_data = "old\r\n";
  const struct {
    const char* name;
    std::string stored_serial;
    size_t size;
    int32_t code;
    std::vector<std::string> messages;
  } cases[] = {
      {"newer, beyond the limit",
       "0",
       8192,
       kResultDataShort,
       {"Info: syncing jobs", "Error: writing data failed with error 501",
        "Error: zarvJobs.csv could not be written: File too large; raise the file size limit "
        "(ulimit -f) that zarv runs with",
        "Info: leaving with error 501"}},
      // Not newer: the body is never written, so the limit is never met.
      {"not newer",
       "5",
       8192,
       kResultOk,
       {"Info: syncing jobs", "Info: no new data available", "Info: changed zarv.conf written",
        "Info: leaving with error 0"}},
      {"newer, within the limit",
       "0",
       2048,
       kResultOk,
       {"Info: syncing jobs", "Info: data written", "Info: changed zarv.conf written",
        "Info: leaving with error 0"}},
  };
  env_.wrapper = {"/usr/bin/prlimit", "--fsize=4096", "--"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConf(SyncedConf({}, {}, {c.stored_serial, "0"}));
    WriteFile(At(kJobsFileName), old_data);
    unlink(LogPath().c_str());
    const std::string body = "0,5,csv,1\r\n" + std::string(c.size, 'j') + "\r\n";
    service().Script("jobs", 200, body);

    ProcessResult r = Run({"-j"});
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, ExitStatusFor(c.code)) << r.err;
    EXPECT_THAT(Messages(), testing::ElementsAreArray(c.messages));
    const std::string conf = ReadFile(ConfPath());
    const bool stored = c.code == kResultOk && c.stored_serial == "0";
    EXPECT_EQ(ReadFile(At(kJobsFileName)), stored ? body : old_data);
    EXPECT_EQ(ConfValue(conf, "JOBS", "serial"), stored ? "5" : c.stored_serial);
    // A sync counts only once its data is on disk.
    EXPECT_EQ(ConfValue(conf, "JOBS", "lastSync") != "0", c.code == kResultOk);
    EXPECT_THAT(DirEntries(DataDir()),
                ElementsAre(kConfFileName, kLockFileName, kLogFileName, kJobsFileName));
  }
}

// A disk that stays full fails every store and is never counted as a sync:
// serial, lastSync and zarv.conf stay as they were, the data set stays due,
// and --status and the metrics see it grow late.
TEST_F(ReliabilityTest, AStoreThatFailsIsNoSync) {
  const std::string synced = std::to_string(time(nullptr) - 1900);  // 3 intervals and more ago
  const std::string conf = SyncedConf({}, {}, {"3", synced});
  WriteConf(conf);
  WriteFile(At(kJobsFileName), "old\r\n");
  const std::string metrics = home_ / "zarv.prom";
  env_.extra = {"ZARV_METRICS_FILE=" + metrics};
  const std::string body = "0,5,csv,1\r\n" + std::string(20000, 'j') + "\r\n";
  service().Script("jobs", 200, body);
  // zarv.conf and the metrics file fit; the job list does not.
  env_.wrapper = {"/usr/bin/prlimit", "--fsize=8192", "--"};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    unlink(LogPath().c_str());
    ProcessResult r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultDataShort)) << r.err;
    EXPECT_THAT(Messages(),
                ElementsAre("Info: syncing jobs", "Error: writing data failed with error 501",
                            "Error: zarvJobs.csv could not be written: File too large; raise "
                            "the file size limit (ulimit -f) that zarv runs with",
                            "Info: leaving with error 501"));
    EXPECT_EQ(ReadFile(ConfPath()), conf);
    EXPECT_EQ(ReadFile(At(kJobsFileName)), "old\r\n");
    EXPECT_THAT(
        ReadFile(metrics),
        HasSubstr("\nzarv_last_success_timestamp_seconds{data_set=\"jobs\"} " + synced + "\n"));
    EXPECT_THAT(ReadFile(metrics), HasSubstr("\nzarv_sync_result_code{data_set=\"jobs\"} 501\n"));
  }
  EXPECT_EQ(service().Requests().size(), 2u);  // due at every run
  ProcessResult status = Run({"--status", "-j"});
  EXPECT_EQ(status.exit_code, 1);
  EXPECT_THAT(status.out, StartsWith("ZARV WARNING - jobs late: last answer 31 min ago"));

  // Room again: stored, and fresh.
  env_.wrapper.clear();
  ProcessResult r = Run({"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
  EXPECT_EQ(ReadFile(At(kJobsFileName)), body);
  EXPECT_EQ(ConfValue(ReadFile(ConfPath()), "JOBS", "serial"), "5");
  EXPECT_THAT(Run({"--status", "-j"}).out, StartsWith("ZARV OK - jobs fresh"));
}

TEST_F(ReliabilityTest, HandEditedQuotesSurviveARewrite) {
  const std::string setup =
      "[SETUP]\nproxyPort=3128\";\nlogin=jane;\nhash=aGFzaA==;\nproxyHost=\"proxy.lan;\n"
      "target=site;\ndocType=csv;\n";
  WriteConf(setup + "[JOBS]\nserial=0;\nlastSync=0;\n");
  service().Script("jobs", 200, "0,5,csv,1\r\njob\r\n");
  ASSERT_EQ(Run({"-j"}).exit_code, ExitStatusFor(kResultOk));
  ASSERT_EQ(Run({"-j", "-f"}).exit_code, ExitStatusFor(kResultOk));
  ProcessResult info = Run({"-i"});
  EXPECT_THAT(info.out, HasSubstr("zarv login: jane\n"));
  std::vector<RecordedRequest> sent = service().Requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_THAT(sent[1].body, HasSubstr("account=jane&"));
  EXPECT_THAT(sent[1].body, HasSubstr("access=aGFzaA%3D%3D&"));
}

TEST_F(ReliabilityTest, OverlongQuotedValueIsNeverWrittenBadly) {
  // Cut at 4095 bytes, the value would lose its closing quote.
  const std::string conf = std::string(kReliabilityConf) + "[Extra]\nnote=\"" +
                           std::string(3000, 'a') + ";" + std::string(3000, 'b') + "\";\n";
  WriteConf(conf);
  service().Script("jobs", 200, "0,5,csv,1\r\njob\r\n");
  ProcessResult r = Run({"-j"});
  if (r.exit_code == ExitStatusFor(kResultOk)) {
    // What was written must read back.
    EXPECT_EQ(Run({"-i"}).exit_code, ExitStatusFor(kResultOk));
  } else {
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultConfReadFailed));
    EXPECT_EQ(ReadFile(ConfPath()), conf);
  }
}

TEST_F(ReliabilityTest, TimesPast2038StayUnsigned) {
  if (!FileExists("/usr/bin/faketime")) SKIP_OR_FAIL_IN_CI("faketime is not installed");
  // 2038-01-19 03:35:48 UTC is 2^31 + 1300: 300 s after the stored lastSync
  // of 2^31 + 1000, so the jobs are not due. Read as signed and clamped, the
  // stored time would lie 1301 s back.
  const std::string conf = SyncedConf({}, {}, {"0", "2147484648"});
  WriteConf(conf);
  service();
  env_.wrapper = {"/usr/bin/faketime", "-f", "@2038-01-19 03:35:48"};
  env_.extra.push_back("ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0");
  ProcessResult r = Run({"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultNotDue)) << r.err;
  EXPECT_TRUE(service().Requests().empty());
}

}  // namespace
