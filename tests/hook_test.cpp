// What a hook gets from the run that starts it, seen from inside the hook:
// its descriptors (the lock among them), environment, process group and
// signals; its deadline; a zarv that it starts itself; and what becomes of
// a hook that is owed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/zarv_test.h"

using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

// A newer job list: its hook runs.
const char kJobs[] = "0,5,csv,0\r\njob\r\n";
// The end of the Warning about a hook that did not succeed.
const std::string kAgain = "; it runs again at the next run of that data set";

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

class HookTest : public ZarvTest {
 protected:
  HookTest() {
    WriteConf(SyncedConf());
    service().Script("jobs", 200, kJobs);
  }
  void Reset() {
    WriteConf(SyncedConf());
    unlink(LogPath().c_str());
  }
};

TEST_F(HookTest, GetsStandardStreamsEnvironmentAndAProcessGroupOfItsOwn) {
  // The listing is made by ls after exec, so it shows the hook's own
  // descriptors and the one ls reads the listing through.
  WriteFile(At(kJobsSet.hook),
            "#!/bin/sh\n"
            "d=${0%/*}\n"
            // The environment as exec gave it: a shell keeps one of two
            // entries of a name, a zarv started by the hook may read the other.
            "tr '\\0' '\\n' < /proc/$$/environ | grep '^ZARV_HOOK_DATA_DIR=' > \"$d/data_dir\"\n"
            "printf '%s' \"$ZARV_TEST_MARKER\" > \"$d/marker\"\n"
            "set -- $(cat /proc/$$/stat)\n"
            "echo \"$1 $5\" > \"$d/group\"\n"
            "grep '^SigIgn:' /proc/$$/status > \"$d/ignored\"\n"
            "readlink /proc/$$/fd/3 > \"$d/fd3\"\n"
            "exec ls /proc/self/fd > \"$d/fds\"\n",
            0755);
  env_.extra = {"ZARV_TEST_MARKER=kept", "ZARV_HOOK_DATA_DIR=/somewhere/else"};
  ProcessResult r = Run({"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
  EXPECT_THAT(Messages(),
              ElementsAreArray(JobsSyncMessages({"Info: calling JOBS.action returned 0"})));

  // 0 to 2, the lock as 3, and ls's own directory: nothing else of zarv's
  // (libcurl's socket pair, the log) came along.
  EXPECT_THAT(Words(ReadFile(At("fds"))), ElementsAre("0", "1", "2", "3", "4"));
  EXPECT_EQ(ReadFile(At("fd3")), At(kLockFileName) + "\n");
  // Replaced, not inherited.
  EXPECT_EQ(ReadFile(At("data_dir")), "ZARV_HOOK_DATA_DIR=" + DataDir() + "\n");
  EXPECT_EQ(ReadFile(At("marker")), "kept");
  std::vector<std::string> group = Words(ReadFile(At("group")));
  ASSERT_EQ(group.size(), 2u);
  EXPECT_EQ(group[0], group[1]) << "pid and process group";
  // zarv ignores SIGPIPE and SIGXFSZ; the hook gets both at their defaults.
  std::vector<std::string> ignored = Words(ReadFile(At("ignored")));
  ASSERT_EQ(ignored.size(), 2u);
  unsigned long long mask = std::stoull(ignored[1], nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u);
  EXPECT_EQ(mask & (1ull << (SIGXFSZ - 1)), 0u);
}

TEST_F(HookTest, PastItsDeadlineTheHookAndItsChildrenAreStopped) {
  env_.extra = {"ZARV_HOOK_TIMEOUT=2"};
  // Its output goes nowhere: whatever of it outlived the stop would hold the
  // run's pipes open until it ends, and the test would see it ended.
  const std::string body =
      "exec >/dev/null 2>&1\n"
      "d=${0%/*}\n"
      "sleep 60 &\n"
      "echo $! > \"$d/child\"\n"
      "echo $$ > \"$d/hook\"\n"
      "sleep 60\n";
  const struct {
    const char* name;
    std::string script;
    const char* returned;
    std::string warned;
  } cases[] = {
      {"ends on SIGTERM", "#!/bin/sh\n" + body, "Info: calling JOBS.action returned 15",
       "Warning: JOBS.action was killed by signal 15" + kAgain},
      // Its children ignore SIGTERM too; SIGKILL follows 5 s later.
      {"ignores SIGTERM", "#!/bin/sh\ntrap '' TERM\n" + body,
       "Info: calling JOBS.action returned 9",
       "Warning: JOBS.action was killed by signal 9" + kAgain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    WriteFile(At(kJobsSet.hook), c.script, 0755);
    ProcessResult r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;  // as for any hook status
    EXPECT_THAT(
        Messages(),
        ElementsAreArray(JobsSyncMessages(
            {"Error: JOBS.action did not end within 2 s and was stopped", c.returned, c.warned})));
    EXPECT_TRUE(ProcessEnded(PidIn(At("hook"))));
    EXPECT_TRUE(ProcessEnded(PidIn(At("child"))));
  }
}

TEST_F(HookTest, ChildrenLeftBehindByAHookThatEndsAreNotWaitedFor) {
  env_.extra = {"ZARV_HOOK_TIMEOUT=20"};
  WriteFile(At(kJobsSet.hook),
            "#!/bin/sh\nsleep 60 > /dev/null 2>&1 &\necho $! > \"${0%/*}/child\"\n", 0755);
  ProcessResult r = Run({"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
  EXPECT_THAT(Messages(),
              ElementsAreArray(JobsSyncMessages({"Info: calling JOBS.action returned 0"})));
  const pid_t child = PidIn(At("child"));
  ASSERT_GT(child, 0);
  EXPECT_EQ(kill(child, 0), 0) << "still running";
  kill(child, SIGKILL);
}

TEST_F(HookTest, ZarvStartedByAHookOnItsDirectoryDoesNotWaitForItsParent) {
  // Both would wait long for the lock; the hook's deadline would end a wait
  // that should not have been, and its message would show. (LockTest has
  // the other directories and spellings.)
  // zarv itself, named by the test: the parent's /proc/PID/exe is not to be
  // read, the run being not dumpable.
  env_.extra = {"ZARV_HOOK_TIMEOUT=20", "ZARV_LOCK_TIMEOUT=600",
                std::string("ZARV_TEST_BINARY=") + kZarvBinary};
  WriteFile(At(kJobsSet.hook),
            "#!/bin/sh\n"
            "\"$ZARV_TEST_BINARY\" -j -f > /dev/null 2>&1\n"
            "echo $? > \"${0%/*}/inner\"\n",
            0755);
  ProcessResult r = Run({"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
  EXPECT_EQ(ReadFile(At("inner")), "105\n");
  EXPECT_THAT(Messages(),
              ElementsAreArray(JobsSyncMessages(
                  {"Error: zarv.lock is held by the run that started this hook",
                   "Info: leaving with error 105", "Info: calling JOBS.action returned 0"})));
}

TEST_F(HookTest, AHookThatDoesNotSucceedIsOwedUntilItDoes) {
  const std::string owed = "Info: JOBS.action is still owed the data of [JOBS]; calling it first";
  const std::vector<std::string> not_due = {
      "Info: syncing jobs", "Info: syncing jobs not in timeslot", "Info: leaving with error 104"};
  auto with = [](std::vector<std::string> first, const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
  };
  const struct {
    const char* name;
    std::string script;
    std::string warned;
  } cases[] = {
      {"exit status 3", LoggingHook(3), "Warning: JOBS.action ended with exit status 3" + kAgain},
      {"killed by signal 9", "#!/bin/sh\necho \"$0\" >> \"${0%/*}/hooks.log\"\nkill -KILL $$\n",
       "Warning: JOBS.action was killed by signal 9" + kAgain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    unlink(At("hooks.log").c_str());
    WriteFile(At(kJobsSet.hook), c.script, 0755);
    ProcessResult r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;  // the data set was stored
    const std::string returned = c.script == LoggingHook(3) ? "768" : "9";
    EXPECT_THAT(Messages(), ElementsAreArray(JobsSyncMessages(
                                {"Info: calling JOBS.action returned " + returned, c.warned})));
    EXPECT_EQ(ConfValue(ReadFile(ConfPath()), "JOBS", "actionPending"), "1");

    // Failing again: still owed, and the sync goes on as it would.
    unlink(LogPath().c_str());
    r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultNotDue));
    EXPECT_THAT(Messages(),
                ElementsAreArray(with(
                    {owed, "Info: calling JOBS.action returned " + returned, c.warned}, not_due)));
    EXPECT_EQ(ConfValue(ReadFile(ConfPath()), "JOBS", "actionPending"), "1");

    // Mended: it runs, though the jobs are not due, and is owed no more.
    WriteFile(At(kJobsSet.hook), LoggingHook(0), 0755);
    unlink(LogPath().c_str());
    r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultNotDue));
    EXPECT_THAT(Messages(),
                ElementsAreArray(with({owed, "Info: calling JOBS.action returned 0"}, not_due)));
    EXPECT_EQ(ConfValue(ReadFile(ConfPath()), "JOBS", "actionPending"), "<none>");
    std::string three;  // one line for each run of the hook
    for (int i = 0; i < 3; ++i) three += At(kJobsSet.hook) + "\n";
    EXPECT_EQ(ReadFile(At("hooks.log")), three);

    unlink(LogPath().c_str());
    r = Run({"-j"});
    EXPECT_THAT(Messages(), ElementsAreArray(not_due));
  }
}

// Only a hook that is really gone stops being owed; one that is there but
// may not run is named for what was found, on standard error too, and runs
// once it may again.
TEST_F(HookTest, AnOwedHookIsOwedUntilItIsGone) {
  const std::string hook = At(kJobsSet.hook);
  const struct {
    const char* name;
    std::function<void()> change;
    std::string said;  // "" for the hook that is gone
  } cases[] = {
      {"removed", [&] { unlink(hook.c_str()); }, ""},
      {"made non-executable", [&] { chmod(hook.c_str(), 0644); },
       "Warning: JOBS.action is not executable; it stays owed the data of [JOBS]"},
      {"a directory in its place",
       [&] {
         unlink(hook.c_str());
         mkdir(hook.c_str(), 0755);
       },
       "Warning: JOBS.action is not a regular file; it stays owed the data of [JOBS]"},
      {"a link to nothing",
       [&] {
         unlink(hook.c_str());
         ASSERT_EQ(symlink("nowhere", hook.c_str()), 0);
       },
       "Warning: JOBS.action is a symbolic link to nothing; it stays owed the data of [JOBS]"},
  };
  const std::vector<std::string> not_due = {
      "Info: syncing jobs", "Info: syncing jobs not in timeslot", "Info: leaving with error 104"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    RemoveTree(hook);
    WriteFile(hook, LoggingHook(1), 0755);
    ASSERT_EQ(Run({"-j"}).exit_code, ExitStatusFor(kResultOk));
    ASSERT_EQ(ConfValue(ReadFile(ConfPath()), "JOBS", "actionPending"), "1");
    c.change();
    unlink(LogPath().c_str());
    ProcessResult r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultNotDue));
    std::vector<std::string> expected = not_due;
    if (c.said.empty()) {
      expected.insert(expected.begin(),
                      "Info: JOBS.action is gone; it is no longer owed the data of [JOBS]");
      EXPECT_EQ(ConfValue(ReadFile(ConfPath()), "JOBS", "actionPending"), "<none>");
      EXPECT_EQ(r.err, "");
    } else {
      expected.insert(expected.begin(), c.said);
      EXPECT_EQ(ConfValue(ReadFile(ConfPath()), "JOBS", "actionPending"), "1");
      EXPECT_THAT(r.err, testing::HasSubstr(c.said));
    }
    EXPECT_THAT(Messages(), ElementsAreArray(expected));
    if (c.said.empty()) continue;

    // Mended: the data it was owed reaches it.
    RemoveTree(hook);
    WriteFile(hook, LoggingHook(0), 0755);
    unlink(LogPath().c_str());
    r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultNotDue));
    expected = not_due;
    expected.insert(expected.begin(),
                    {"Info: JOBS.action is still owed the data of [JOBS]; calling it first",
                     "Info: calling JOBS.action returned 0"});
    EXPECT_THAT(Messages(), ElementsAreArray(expected));
    EXPECT_EQ(ConfValue(ReadFile(ConfPath()), "JOBS", "actionPending"), "<none>");
  }
}

// A hook that is there but may not run when a new list arrives is owed it
// all the same, with the Warning an owed one gets, and gets it once mended.
TEST_F(HookTest, AHookThatMayNotRunWhenDataArrivesIsOwedIt) {
  const std::string hook = At(kJobsSet.hook);
  const struct {
    const char* name;
    std::function<void()> make;
    std::string said;
  } cases[] = {
      {"not executable", [&] { WriteFile(hook, LoggingHook(0), 0644); },
       "Warning: JOBS.action is not executable; it stays owed the data of [JOBS]"},
      {"a directory", [&] { mkdir(hook.c_str(), 0755); },
       "Warning: JOBS.action is not a regular file; it stays owed the data of [JOBS]"},
      {"a link to nothing", [&] { ASSERT_EQ(symlink("nowhere", hook.c_str()), 0); },
       "Warning: JOBS.action is a symbolic link to nothing; it stays owed the data of [JOBS]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    RemoveTree(hook);
    c.make();
    ProcessResult r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
    EXPECT_THAT(Messages(), ElementsAre("Info: syncing jobs", "Info: data written",
                                        "Info: changed zarv.conf written", c.said,
                                        "Info: leaving with error 0"));
    EXPECT_THAT(r.err, testing::HasSubstr(c.said));
    EXPECT_EQ(ConfValue(ReadFile(ConfPath()), "JOBS", "actionPending"), "1");

    // Mended: the version that arrived reaches it.
    RemoveTree(hook);
    WriteFile(hook, LoggingHook(0), 0755);
    unlink(LogPath().c_str());
    r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultNotDue));
    EXPECT_THAT(Messages(),
                ElementsAre("Info: JOBS.action is still owed the data of [JOBS]; calling it first",
                            "Info: calling JOBS.action returned 0", "Info: syncing jobs",
                            "Info: syncing jobs not in timeslot", "Info: leaving with error 104"));
    EXPECT_EQ(ConfValue(ReadFile(ConfPath()), "JOBS", "actionPending"), "<none>");
  }
  // With no hook at all nothing is owed.
  Reset();
  RemoveTree(hook);
  ASSERT_EQ(Run({"-j"}).exit_code, ExitStatusFor(kResultOk));
  EXPECT_EQ(ConfValue(ReadFile(ConfPath()), "JOBS", "actionPending"), "<none>");
}

// The hook holds the data directory's lock (descriptor 3) until it ends:
// when zarv is killed while its hook runs, the next run waits for the hook
// before it calls the hook again. Each run of the hook writes when it began
// and ended.
TEST_F(HookTest, AHookKeepsTheLockWhenZarvIsKilled) {
  WriteFile(At(kJobsSet.hook),
            "#!/bin/sh\n"
            "exec >/dev/null 2>&1\n"
            "t=\"${0%/*}/times\"\n"
            "echo \"start $(date +%s.%N)\" >> \"$t\"\n"
            "sleep 2\n"
            "echo \"end $(date +%s.%N)\" >> \"$t\"\n",
            0755);
  BackgroundRun killed(env_, {"-j"});
  ASSERT_TRUE(Eventually([&] { return ReadFile(At("times")).find("start") != std::string::npos; }));
  killed.Signal(SIGKILL);
  // At once, and with a wait for the lock far longer than the hook's run.
  env_.extra = {"ZARV_LOCK_TIMEOUT=30"};
  ProcessResult next = Run({"-j", "-f"});
  EXPECT_EQ(killed.Wait().term_signal, SIGKILL);
  EXPECT_EQ(next.exit_code, ExitStatusFor(kResultOk)) << next.err;

  std::vector<std::string> times = Words(ReadFile(At("times")));
  ASSERT_EQ(times.size(), 8u) << ReadFile(At("times"));
  EXPECT_EQ(times[0] + times[2] + times[4] + times[6], "startendstartend");
  EXPECT_LE(std::stod(times[3]), std::stod(times[5])) << "the second began before the first ended";
  const std::vector<std::string> messages = Messages();
  EXPECT_THAT(messages, testing::Contains("Info: waiting for another zarv run"));
  EXPECT_THAT(
      messages,
      testing::Contains("Info: JOBS.action is still owed the data of [JOBS]; calling it first"));
  EXPECT_EQ(ConfValue(ReadFile(ConfPath()), "JOBS", "actionPending"), "<none>");
}

// A run that names several data sets hands each its owed hook, whatever
// the data sets before it do: not due, or failed.
TEST_F(HookTest, EveryDataSetNamedGetsItsOwedHookWhateverTheOthersDo) {
  const std::string now = std::to_string(time(nullptr));
  const std::string owed_conf = SyncedConf({"1", now}, {"2", now}, {"3", now}) +
                                "[CHANNELS]\nactionPending=1;\n[JOBS]\nactionPending=1;\n";
  const DataSet& channels = *FindDataSet(kRequestChannels);
  WriteFile(At(channels.hook), LoggingHook(0), 0755);
  WriteFile(At(kJobsSet.hook), LoggingHook(0), 0755);
  const std::vector<std::string> hand_over = {
      "Info: CHANNELS.action is still owed the data of [CHANNELS]; calling it first",
      "Info: calling CHANNELS.action returned 0",
      "Info: JOBS.action is still owed the data of [JOBS]; calling it first",
      "Info: calling JOBS.action returned 0"};
  const struct {
    const char* name;
    std::string targets;  // lastSync of the targets
    int targets_status;   // the service's answer to the targets request
    int32_t code;
    std::vector<std::string> first;  // the targets' lines
  } cases[] = {
      {"targets not due",
       now,
       200,
       kResultNotDue,
       {"Info: syncing targets", "Info: syncing targets not in timeslot"}},
      {"targets failed",
       "0",
       500,
       kResultHttpStatus,
       {"Info: syncing targets", "Error: server status received: 500"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConf(std::string(owed_conf).replace(owed_conf.find("lastSync=" + now), 9 + now.size(),
                                             "lastSync=" + c.targets));
    unlink(LogPath().c_str());
    unlink(At("hooks.log").c_str());
    service().Script("targets", c.targets_status, "0,1,csv,0\r\n");
    ProcessResult r = Run({"-t", "-c", "-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(c.code)) << r.err;
    std::vector<std::string> messages = Messages();
    // The targets' lines, any hint that follows a failure, then the hooks.
    ASSERT_GE(messages.size(), c.first.size() + hand_over.size() + 1);
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + c.first.size()),
              c.first);
    EXPECT_EQ(std::vector<std::string>(messages.end() - hand_over.size() - 1, messages.end() - 1),
              hand_over);
    EXPECT_EQ(messages.back(), "Info: leaving with error " + std::to_string(c.code));
    EXPECT_EQ(ReadFile(At("hooks.log")), At(channels.hook) + "\n" + At(kJobsSet.hook) + "\n");
    const std::string conf = ReadFile(ConfPath());
    EXPECT_EQ(ConfValue(conf, "CHANNELS", "actionPending"), "<none>");
    EXPECT_EQ(ConfValue(conf, "JOBS", "actionPending"), "<none>");
    // Only the targets were asked for.
    for (const RecordedRequest& sent : service().Requests())
      EXPECT_TRUE(sent.target.ends_with("/targets")) << sent.target;
    service().ClearRequests();
  }
}

// Each hook is told which data set it got, where its file is, and the
// serial stored now and the one before; values of those names zarv
// inherited do not reach it. A hook still owed from an earlier run is told
// the serial it is owed, and no serial before.
TEST_F(HookTest, IsToldTheDataSetItsFileAndTheSerials) {
  // One file for all three: the environment as the hook got it (a shell
  // would keep one of two entries of a name, getenv the other), without
  // the data directory, one variable a line.
  const std::string hook =
      "#!/bin/sh\n"
      "tr '\\0' '\\n' < /proc/$$/environ | grep '^ZARV_HOOK_' | grep -v '^ZARV_HOOK_DATA_DIR='"
      " | sort"
      " > \"${0%/*}/${0##*/}.env\"\n";
  for (const DataSet& set : kDataSets) WriteFile(At(set.hook), hook, 0755);
  auto told = [&](const DataSet& set, const std::string& serial, const std::string& previous) {
    return "ZARV_HOOK_DATA_SET=" + std::string(set.name) + "\nZARV_HOOK_FILE=" + At(set.file) +
           "\nZARV_HOOK_PREVIOUS_SERIAL=" + previous + "\nZARV_HOOK_SERIAL=" + serial + "\n";
  };
  const DataSet& targets = *FindDataSet(kRequestTargets);
  const DataSet& channels = *FindDataSet(kRequestChannels);
  // Setup's 0 is no serial yet; a hand-edited -1 is the service's none.
  WriteConf(SyncedConf({"0", "0"}, {"-1", "0"}, {"7", "0"}));
  service().Script("targets", 200, "0,10,csv,0\r\n");
  service().Script("channels", 200, "0,11,csv,0\r\n");
  service().Script("jobs", 200, "0,4294967290,csv,0\r\n");
  env_.extra = {"ZARV_HOOK_SERIAL=inherited", "ZARV_HOOK_PREVIOUS_SERIAL=inherited",
                "ZARV_HOOK_FILE=inherited", "ZARV_HOOK_DATA_SET=inherited"};
  ProcessResult r = Run({"-t", "-c", "-j"});
  ASSERT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
  EXPECT_EQ(ReadFile(At("TARGETS.action.env")), told(targets, "10", ""));
  EXPECT_EQ(ReadFile(At("CHANNELS.action.env")), told(channels, "11", ""));
  EXPECT_EQ(ReadFile(At("JOBS.action.env")), told(kJobsSet, "4294967290", "7"));

  // Owed from an earlier run: handed over although the jobs are not due.
  const std::string now = std::to_string(time(nullptr));
  WriteConf(SyncedConf({}, {}, {"12", now}) + "[JOBS]\nactionPending=1;\n");
  unlink(At("JOBS.action.env").c_str());
  r = Run({"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultNotDue)) << r.err;
  EXPECT_EQ(ReadFile(At("JOBS.action.env")), told(kJobsSet, "12", ""));
}

// The example hook serves all three data sets from one file: installed as
// links to one copy, it finds each data set's file from what it is told.
TEST_F(HookTest, TheExampleHookServesAllThreeDataSets) {
  const std::string example = ReadFile(ZARV_SOURCE_DIR "/dist/examples/action.sh");
  ASSERT_FALSE(example.empty());
  WriteFile(At("action.sh"), example, 0755);
  for (const DataSet& set : kDataSets) ASSERT_EQ(symlink("action.sh", At(set.hook).c_str()), 0);
  service().Script("targets", 200, "0,10,csv,0\r\n");
  service().Script("channels", 200, "0,11,csv,0\r\n");
  ProcessResult r = Run({"-t", "-c", "-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  for (const DataSet& set : kDataSets)
    EXPECT_THAT(Messages(),
                testing::Contains(std::string("Info: calling ") + set.hook + " returned 0"));

  // What it is told wins over its name.
  ProcessSpec told;
  told.argv = {At(kJobsSet.hook)};
  told.env = {"ZARV_HOOK_DATA_SET=channels", "ZARV_HOOK_FILE=" + At("elsewhere.csv")};
  ProcessResult failed = RunProcess(told);
  EXPECT_NE(failed.exit_code, 0);
  EXPECT_EQ(failed.err, "JOBS.action: cannot read " + At("elsewhere.csv") + "\n");
}

// The mark comes and goes within the run: zarv.conf ends as it would
// without a hook, byte for byte but the time of the sync.
TEST_F(HookTest, AHookThatSucceedsLeavesZarvConfAsWithoutOne) {
  auto synced = [&](bool hook) {
    Reset();
    if (hook) WriteFile(At(kJobsSet.hook), LoggingHook(0), 0755);
    EXPECT_EQ(Run({"-j"}).exit_code, ExitStatusFor(kResultOk));
    EXPECT_THAT(Messages(),
                ElementsAreArray(JobsSyncMessages(
                    hook ? std::vector<std::string>{"Info: calling JOBS.action returned 0"}
                         : std::vector<std::string>{})));
    std::string conf = ReadFile(ConfPath());
    const std::string key = "\nlastSync=";
    for (size_t at = conf.find(key); at != std::string::npos; at = conf.find(key, at + 1))
      conf.replace(at + key.size(), conf.find(';', at) - at - key.size(), "T");
    unlink(At(kJobsSet.hook).c_str());
    return conf;
  };
  const std::string without = synced(false);
  EXPECT_EQ(synced(true), without);
  EXPECT_EQ(ConfValue(without, "JOBS", "serial"), "5");
}

// The example hook that comes with zarv: silent when it has the data, so
// that a copy of it costs no cron mail; a line on standard error and a
// failing status when it has not.
TEST_F(HookTest, TheExampleHookSpeaksOnlyOfFailures) {
  const std::string example = ReadFile(ZARV_SOURCE_DIR "/dist/examples/action.sh");
  ASSERT_FALSE(example.empty());
  WriteFile(At(kJobsSet.hook), example, 0755);
  ProcessResult r = Run({"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(Messages(),
              ElementsAreArray(JobsSyncMessages({"Info: calling JOBS.action returned 0"})));

  ASSERT_EQ(unlink(At(kJobsFileName).c_str()), 0);
  ProcessSpec alone;
  alone.argv = {At(kJobsSet.hook)};
  ProcessResult failed = RunProcess(alone);
  EXPECT_NE(failed.exit_code, 0);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "JOBS.action: cannot read " + DataDir() + "/zarvJobs.csv\n");
}

}  // namespace
