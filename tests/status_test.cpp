// zarv --status as a monitor runs it: the plugin line, a line for each data
// set and the exit status, from zarv.conf alone, with nothing written (no
// zarv.log, no lock, no directory made or touched).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/zarv_test.h"

namespace {

constexpr int64_t kNow = 1700000000;  // 2023-11-14 22:13:20 UTC
// Stopped there: the report's ages are exact however slow the run.
const char kFakeNow[] = "2023-11-14 22:13:20";
const char kSerial[] = "1699990000";  // 2023-11-14 19:26:40 UTC

std::string Ago(int64_t seconds) {
  return std::to_string(kNow - seconds);
}

// Every path under `dir` with its modification time and size: what a run
// that writes nothing leaves as it was.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> tree;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0)
    tree[dir] = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    tree[entry.path()] = std::to_string(st.st_mtim.tv_sec) + "." +
                         std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_size);
  }
  return tree;
}

class StatusTest : public ZarvTest {
 protected:
  void SetUp() override {
    if (!FileExists("/usr/bin/faketime")) SKIP_OR_FAIL_IN_CI("faketime is not installed");
    env_.wrapper = {"/usr/bin/faketime", "-f", kFakeNow};
    // faketime's library comes before the sanitizer's.
    env_.extra = {"ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"};
  }
};

const std::string kFreshReport =
    "ZARV OK - targets, channels, jobs fresh | targets_age=3600s;259197;1036788;0 "
    "channels_age=7200s;129597;518388;0 jobs_age=61s;1797;7188;0\n"
    "targets: fresh, last answer 2023-11-14 21:13:20 (3600 s ago), data serial 2023-11-14 "
    "19:26:40\n"
    "channels: fresh, last answer 2023-11-14 20:13:20 (7200 s ago), data serial 2023-11-14 "
    "19:26:40\n"
    "jobs: fresh, last answer 2023-11-14 22:12:19 (61 s ago), data serial 2023-11-14 19:26:40\n";

TEST_F(StatusTest, ReportsEachDataSetAndTheWorstState) {
  const SetState fresh_targets = {kSerial, Ago(3600)};
  const SetState fresh_channels = {kSerial, Ago(7200)};
  const SetState fresh_jobs = {kSerial, Ago(61)};
  const struct {
    const char* name;
    std::string conf;  // "" for none
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // the whole report, or its first line when it ends in "|"
  } cases[] = {
      {"fresh", SyncedConf(fresh_targets, fresh_channels, fresh_jobs), {}, 0, kFreshReport},
      {"jobs late",
       SyncedConf(fresh_targets, fresh_channels, {kSerial, Ago(1798)}),
       {},
       1,
       "ZARV WARNING - jobs late |"},
      {"targets stale",
       SyncedConf({kSerial, Ago(1036789)}, fresh_channels, fresh_jobs),
       {},
       2,
       "ZARV CRITICAL - targets stale |"},
      {"channels never",
       SyncedConf(fresh_targets, {"0", "0"}, fresh_jobs),
       {},
       2,
       "ZARV CRITICAL - channels never synced | targets_age=3600s;259197;1036788;0 "
       "channels_age=U;129597;518388;0 jobs_age=61s;1797;7188;0\n"
       "targets: fresh, last answer 2023-11-14 21:13:20 (3600 s ago), data serial 2023-11-14 "
       "19:26:40\n"
       "channels: never synced, last answer never, data serial never\n"
       "jobs: fresh, last answer 2023-11-14 22:12:19 (61 s ago), data serial 2023-11-14 "
       "19:26:40\n"},
      {"owed hook",
       SyncedConf(fresh_targets, fresh_channels, fresh_jobs) + "[JOBS]\nactionPending=1;\n",
       {},
       1,
       "ZARV WARNING - JOBS.action owed | targets_age=3600s;259197;1036788;0 "
       "channels_age=7200s;129597;518388;0 jobs_age=61s;1797;7188;0\n"
       "targets: fresh, last answer 2023-11-14 21:13:20 (3600 s ago), data serial 2023-11-14 "
       "19:26:40\n"
       "channels: fresh, last answer 2023-11-14 20:13:20 (7200 s ago), data serial 2023-11-14 "
       "19:26:40\n"
       "jobs: fresh, last answer 2023-11-14 22:12:19 (61 s ago), data serial 2023-11-14 "
       "19:26:40, JOBS.action owed\n"},
      {"the worst of several",
       SyncedConf({kSerial, Ago(1036789)}, fresh_channels, {kSerial, Ago(1798)}),
       {},
       2,
       "ZARV CRITICAL - targets stale, jobs late |"},
      {"a selection",
       SyncedConf({kSerial, "0"}, fresh_channels, fresh_jobs),
       {"-j", "-c"},
       0,
       "ZARV OK - channels, jobs fresh | channels_age=7200s;129597;518388;0 "
       "jobs_age=61s;1797;7188;0\n"
       "channels: fresh, last answer 2023-11-14 20:13:20 (7200 s ago), data serial 2023-11-14 "
       "19:26:40\n"
       "jobs: fresh, last answer 2023-11-14 22:12:19 (61 s ago), data serial 2023-11-14 "
       "19:26:40\n"},
      {"no zarv.conf",
       "",
       {},
       3,
       "ZARV UNKNOWN - cannot read @/zarv.conf: No such file or directory\n"},
      {"zarv.conf that does not parse",
       "[JOBS\n",
       {},
       3,
       "ZARV UNKNOWN - cannot parse @/zarv.conf\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(DataDir());
    if (!c.conf.empty()) WriteConf(c.conf);
    const auto before = Tree(home_.path());
    std::vector<std::string> args = c.args;
    args.push_back("--status");
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    std::string want = c.out;
    for (size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, DataDir());
    if (want.ends_with("|"))
      EXPECT_EQ(r.out.substr(0, want.size()), want) << r.out;
    else
      EXPECT_EQ(r.out, want);
    EXPECT_EQ(Tree(home_.path()), before);
    EXPECT_FALSE(FileExists(LogPath()));
  }
}

TEST_F(StatusTest, WithSetupOrInfoIsACommandLineError) {
  WriteConf(SyncedConf({kSerial, Ago(3600)}, {kSerial, Ago(7200)}, {kSerial, Ago(61)}));
  const auto before = Tree(home_.path());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--status", "-s"}, {"-i", "--status"}, {"--st", "-i", "-j"}}) {
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultCommandLine)) << args[0] << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--status does not go with -s or -i"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Tree(home_.path()), before);
  // Abbreviated as far as it is unique; "--s" could be --setup too.
  EXPECT_EQ(Run({"--stat"}).out, kFreshReport);
  ProcessResult ambiguous = Run({"--s"});
  EXPECT_EQ(ambiguous.exit_code, ExitStatusFor(kResultCommandLine));
  EXPECT_NE(ambiguous.err.find("ambiguous"), std::string::npos) << ambiguous.err;
}

TEST_F(StatusTest, NoDataDirectoryIsUnknown) {
  env_.home.clear();  // HOME unset, no -p
  ProcessResult r = Run({"--status"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "ZARV UNKNOWN - no data directory: HOME is not set and no -p given\n");
  // -p names the base directory; its zarv is not made.
  const std::string base = home_ / "base";
  MakeDirectories(base);
  r = Run({"--status", "-p", base});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out,
            "ZARV UNKNOWN - cannot read " + base + "/zarv/zarv.conf: No such file or directory\n");
  EXPECT_FALSE(FileExists(base + "/zarv"));
}

}  // namespace
