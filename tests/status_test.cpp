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

// The instant every expected age and date below is counted from. It has to name the same second as
// kStatusFakeNow, and faketime reads that string as local time, so the pair agrees where the run's
// time zone is UTC. Changing one means changing the other, and all the dates written out in the
// expected reports.
constexpr int64_t kStatusNow = 1700000000;  // 2023-11-14 22:13:20 UTC
// Stopped there: the report's ages are exact however slow the run.
const char kStatusFakeNow[] = "2023-11-14 22:13:20";
// 10000 s before kStatusNow, an instant that none of the last answers in kFreshReport shares. A
// report that mixed up the data serial and the last answer would therefore print a wrong date.
const char kStatusSerial[] = "1699990000";  // 2023-11-14 19:26:40 UTC

// Gives a time as decimal text, the form SetState takes for a last answer: StatusAgo(61) is
// "1699999939", which the report prints as 22:12:19.
std::string StatusAgo(int64_t seconds) {
  return std::to_string(kStatusNow - seconds);
}

// Every path under `dir` with its modification time and size: what a run
// that writes nothing leaves as it was.
std::map<std::string, std::string> StatusTree(const std::string& dir) {
  // Keyed by path, so comparing two maps with == finds added, removed and changed paths alike. A
  // file made and deleted again during a run still shows, because both acts move the modification
  // time of its directory.
  std::map<std::string, std::string> tree;
  struct stat st;
  // The iterator below does not yield `dir` itself, so it is entered here. Without this entry,
  // something briefly created directly in it would go unnoticed.
  if (stat(dir.c_str(), &st) == 0)
    tree[dir] = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    // lstat records a symbolic link itself and not its target, so a dangling link is listed too. A
    // path that has gone since it was listed is left out.
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    tree[entry.path()] = std::to_string(st.st_mtim.tv_sec) + "." +
                         std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_size);
  }
  return tree;
}

// Runs zarv under a stopped clock. The tests append to or replace parts of env_ after SetUp, so
// the faketime wrapper stays in front unless a test changes it.
class StatusTest : public ZarvTest {
 protected:
  void SetUp() override {
    // The macro returns from SetUp with a skip or a fatal failure, and googletest then does not
    // run the test body. It must stay in a function returning void.
    if (!FileExists("/usr/bin/faketime")) SKIP_OR_FAIL_IN_CI("faketime is not installed");
    env_.wrapper = {"/usr/bin/faketime", "-f", kStatusFakeNow};
    // faketime's library comes before the sanitizer's.
    env_.extra = {"ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"};
  }
};

// The first line ends in performance data, label=age;warning;critical;minimum. The thresholds are
// 3 and 12 intervals of 86399, 43199 and 599 s, so targets have 3 * 86399 = 259197 and 12 * 86399
// = 1036788. Next due is the last answer plus one interval: 21:13:20 plus 86399 s is 21:13:19 the
// next day. The text fits only a conf with ages of 3600, 7200 and 61 s.
const std::string kFreshReport =
    "ZARV OK - targets, channels, jobs fresh | targets_age=3600s;259197;1036788;0 "
    "channels_age=7200s;129597;518388;0 jobs_age=61s;1797;7188;0\n"
    "targets: fresh, last answer 2023-11-14 21:13:20 (3600 s ago), data serial 2023-11-14 "
    "19:26:40, next due 2023-11-15 21:13:19\n"
    "channels: fresh, last answer 2023-11-14 20:13:20 (7200 s ago), data serial 2023-11-14 "
    "19:26:40, next due 2023-11-15 08:13:19\n"
    "jobs: fresh, last answer 2023-11-14 22:12:19 (61 s ago), data serial 2023-11-14 19:26:40, "
    "next due 2023-11-14 22:22:18\n";

// The ages sit right at the limits: a set is late or stale only when its age exceeds the
// threshold. Jobs at 1798 s are late, since 3 * 599 = 1797, and targets at 1036789 s are stale,
// one second past 1036788. Ages in the first line are rounded down, so 1798 s reads "29 min" and
// 1036789 s "11 days". The exit status follows the worst finding: 0 for OK, 1 for WARNING, 2 for
// CRITICAL, 3 for UNKNOWN.
TEST_F(StatusTest, ReportsEachDataSetAndTheWorstState) {
  const SetState fresh_targets = {kStatusSerial, StatusAgo(3600)};
  const SetState fresh_channels = {kStatusSerial, StatusAgo(7200)};
  const SetState fresh_jobs = {kStatusSerial, StatusAgo(61)};
  // Several cases append a second [JOBS] section to the synced conf. A new key there counts as
  // part of the jobs' settings, as the owed hook shows, while a repeated lastSync is refused and
  // makes the report critical although all three sets are fresh. The selection case leaves targets
  // never synced, which must not show because only -j and -c are given.
  const struct {
    const char* name;
    std::string conf;  // "" for none
    // Options put before --status, so thresholds and selections must work when they precede it.
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // the whole report, or its first line when it ends in "|"
  } cases[] = {
      {"fresh", SyncedConf(fresh_targets, fresh_channels, fresh_jobs), {}, 0, kFreshReport},
      {"jobs late",
       SyncedConf(fresh_targets, fresh_channels, {kStatusSerial, StatusAgo(1798)}),
       {},
       1,
       "ZARV WARNING - jobs late: last answer 29 min ago, due every 10 min |"},
      {"targets stale",
       SyncedConf({kStatusSerial, StatusAgo(1036789)}, fresh_channels, fresh_jobs),
       {},
       2,
       "ZARV CRITICAL - targets stale: last answer 11 days ago, due every 24 h |"},
      {"channels never",
       SyncedConf(fresh_targets, {"0", "0"}, fresh_jobs),
       {},
       2,
       "ZARV CRITICAL - channels never synced | targets_age=3600s;259197;1036788;0 "
       "channels_age=U;129597;518388;0 jobs_age=61s;1797;7188;0\n"
       "targets: fresh, last answer 2023-11-14 21:13:20 (3600 s ago), data serial 2023-11-14 "
       "19:26:40, next due 2023-11-15 21:13:19\n"
       "channels: never synced, last answer never, data serial never, due now\n"
       "jobs: fresh, last answer 2023-11-14 22:12:19 (61 s ago), data serial 2023-11-14 "
       "19:26:40, next due 2023-11-14 22:22:18\n"},
      {"owed hook",
       SyncedConf(fresh_targets, fresh_channels, fresh_jobs) + "[JOBS]\nactionPending=1;\n",
       {},
       1,
       "ZARV WARNING - JOBS.action owed | targets_age=3600s;259197;1036788;0 "
       "channels_age=7200s;129597;518388;0 jobs_age=61s;1797;7188;0\n"
       "targets: fresh, last answer 2023-11-14 21:13:20 (3600 s ago), data serial 2023-11-14 "
       "19:26:40, next due 2023-11-15 21:13:19\n"
       "channels: fresh, last answer 2023-11-14 20:13:20 (7200 s ago), data serial 2023-11-14 "
       "19:26:40, next due 2023-11-15 08:13:19\n"
       "jobs: fresh, last answer 2023-11-14 22:12:19 (61 s ago), data serial 2023-11-14 "
       "19:26:40, JOBS.action owed, next due 2023-11-14 22:22:18\n"},
      {"the worst of several",
       SyncedConf({kStatusSerial, StatusAgo(1036789)}, fresh_channels,
                  {kStatusSerial, StatusAgo(1798)}),
       {},
       2,
       "ZARV CRITICAL - targets stale: last answer 11 days ago, due every 24 h, jobs late: last "
       "answer 29 min ago, due every 10 min |"},
      {"channels late, hook owed",
       SyncedConf(fresh_targets, {kStatusSerial, StatusAgo(3 * 43199 + 60)}, fresh_jobs) +
           "[JOBS]\nactionPending=1;\n",
       {},
       1,
       "ZARV WARNING - channels late: last answer 36 h ago, due every 12 h, JOBS.action owed |"},
      {"refused by every sync",
       SyncedConf(fresh_targets, fresh_channels, fresh_jobs) + "[JOBS]\nlastSync=" + StatusAgo(30) +
           ";\n",
       {},
       2,
       "ZARV CRITICAL - every sync refuses it: zarv.conf gives lastSync twice in [JOBS] (lines 14 "
       "and 16), keep one of them |"},
      {"a selection",
       SyncedConf({kStatusSerial, "0"}, fresh_channels, fresh_jobs),
       {"-j", "-c"},
       0,
       "ZARV OK - channels, jobs fresh | channels_age=7200s;129597;518388;0 "
       "jobs_age=61s;1797;7188;0\n"
       "channels: fresh, last answer 2023-11-14 20:13:20 (7200 s ago), data serial 2023-11-14 "
       "19:26:40, next due 2023-11-15 08:13:19\n"
       "jobs: fresh, last answer 2023-11-14 22:12:19 (61 s ago), data serial 2023-11-14 "
       "19:26:40, next due 2023-11-14 22:22:18\n"},
      // A warning after 20 minutes: two of the job list's intervals.
      {"a warning threshold",
       SyncedConf(fresh_targets, fresh_channels, {kStatusSerial, StatusAgo(1199)}),
       {"-j", "--warning", "2"},
       1,
       "ZARV WARNING - jobs late: last answer 19 min ago, due every 10 min | "
       "jobs_age=1199s;1198;7188;0\n"
       "jobs: late, last answer 2023-11-14 21:53:21 (1199 s ago), data serial 2023-11-14 "
       "19:26:40, due now\n"},
      {"just inside both thresholds",
       SyncedConf(fresh_targets, fresh_channels, {kStatusSerial, StatusAgo(1198)}),
       {"-j", "--warning=2", "--crit", "4"},
       0,
       "ZARV OK - jobs fresh | jobs_age=1198s;1198;2396;0\n"
       "jobs: fresh, last answer 2023-11-14 21:53:22 (1198 s ago), data serial 2023-11-14 "
       "19:26:40, due now\n"},
      {"a critical threshold, equal to the warning",
       SyncedConf({kStatusSerial, StatusAgo(86399 + 1)}, fresh_channels, fresh_jobs),
       {"--warning", "1", "--critical", "1"},
       2,
       "ZARV CRITICAL - targets stale: last answer 24 h ago, due every 24 h | "
       "targets_age=86400s;86399;86399;0 channels_age=7200s;43199;43199;0 "
       "jobs_age=61s;599;599;0\n"
       "targets: stale, last answer 2023-11-13 22:13:20 (86400 s ago), data serial 2023-11-14 "
       "19:26:40, due now\n"
       "channels: fresh, last answer 2023-11-14 20:13:20 (7200 s ago), data serial 2023-11-14 "
       "19:26:40, next due 2023-11-15 08:13:19\n"
       "jobs: fresh, last answer 2023-11-14 22:12:19 (61 s ago), data serial 2023-11-14 "
       "19:26:40, next due 2023-11-14 22:22:18\n"},
      {"no zarv.conf",
       "",
       {},
       3,
       "ZARV UNKNOWN - not registered yet: run zarv -s (no @/zarv.conf)\n"},
      {"zarv.conf that does not parse",
       "[JOBS\n",
       {},
       3,
       "ZARV UNKNOWN - cannot parse @/zarv.conf\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a data directory, so nothing carries over from the one before, and
    // the case with an empty conf really has no zarv.conf.
    std::filesystem::remove_all(DataDir());
    if (!c.conf.empty()) WriteConf(c.conf);
    // Taken after the conf is in place, since removing and writing it changes modification times
    // as well.
    const auto before = StatusTree(home_.path());
    std::vector<std::string> args = c.args;
    args.push_back("--status");
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    std::string want = c.out;
    // Each "@" in the expected text stands for the data directory, known only at run time. The
    // search starts over after every replacement, so the directory's own path must not contain
    // "@".
    for (size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, DataDir());
    if (want.ends_with("|"))
      EXPECT_EQ(r.out.substr(0, want.size()), want) << r.out;
    else
      EXPECT_EQ(r.out, want);
    // Checked for the failing cases too: a missing or unparsable zarv.conf must not lead to
    // anything being created.
    EXPECT_EQ(StatusTree(home_.path()), before);
    EXPECT_FALSE(FileExists(LogPath()));
  }
}

// Under --status every failure of the command line is UNKNOWN, exit 3, in
// the plugin's one-line form; getopt's own message goes to standard error.
TEST_F(StatusTest, CommandLineErrorsAreUnknown) {
  // The conf is in perfect order, so a run that overlooked the bad option would report OK with
  // exit 0. The ages are those of kFreshReport, which the abbreviated option further down is
  // compared with.
  WriteConf(SyncedConf({kStatusSerial, StatusAgo(3600)}, {kStatusSerial, StatusAgo(7200)},
                       {kStatusSerial, StatusAgo(61)}));
  // One snapshot serves all the runs up to the comparison after the loops.
  const auto before = StatusTree(home_.path());
  const std::string usage =
      ", usage: zarv --status [-t] [-c] [-j] [--warning N] [--critical N] [-p DIR]\n";
  // The mistake comes before --status, after it, or with it abbreviated, and the plugin line must
  // come out each time. `out` is compared whole, while `err` is only searched for, because getopt
  // puts the program's name before its message.
  const struct {
    std::vector<std::string> args;
    std::string out;
    const char* err;  // part of standard error
  } cases[] = {
      {{"--status", "-s"},
       "ZARV UNKNOWN - --status does not go with -s or -i" + usage,
       "--status does not go with -s or -i"},
      {{"-i", "--status"},
       "ZARV UNKNOWN - --status does not go with -s or -i" + usage,
       "--status does not go with -s or -i"},
      {{"--st", "-i", "-j"},
       "ZARV UNKNOWN - --status does not go with -s or -i" + usage,
       "--status does not go with -s or -i"},
      {{"--status", "--bogus"},
       "ZARV UNKNOWN - command line not understood" + usage,
       "unrecognized option"},
      {{"--status", "-x", "-j"},
       "ZARV UNKNOWN - command line not understood" + usage,
       "invalid option"},
      {{"--status", "-p"},
       "ZARV UNKNOWN - command line not understood" + usage,
       "requires an argument"},
      {{"--status", "jobs"},
       "ZARV UNKNOWN - command line not understood" + usage,
       "--status takes no other arguments"},
      {{"--status", "--useProxy=1"},
       "ZARV UNKNOWN - command line not understood" + usage,
       "doesn't allow an argument"},
      {{"--status", "--warning"},
       "ZARV UNKNOWN - command line not understood" + usage,
       "requires an argument"},
  };
  // Thresholds that are not whole numbers of intervals, or a warning above
  // the critical one.
  const std::string range = " is not a whole number of intervals from 1 to 10000000";
  // A value must be digits alone: the blank in " 2" is refused and shows as two blanks in the
  // message, and twenty nines overflow 64 bits. The last rows give only one threshold or both, and
  // show the defaults at work: 13 is set against a critical of 12, and a critical of 2 against a
  // warning of 3.
  const struct {
    std::vector<std::string> args;
    std::string why;
  } thresholds[] = {
      {{"--warning", "x"}, "--warning x" + range},
      {{"--warning", ""}, "--warning " + range},
      {{"--warning", "2.5"}, "--warning 2.5" + range},
      {{"--warning", "-1"}, "--warning -1" + range},
      {{"--warning", " 2"}, "--warning  2" + range},
      {{"--critical", "0"}, "--critical 0" + range},
      {{"--critical", "10000001"}, "--critical 10000001" + range},
      {{"--critical", "99999999999999999999"}, "--critical 99999999999999999999" + range},
      {{"--warning", "13"}, "--warning 13 exceeds --critical 12"},
      {{"--warning", "5", "--critical", "4"}, "--warning 5 exceeds --critical 4"},
      {{"--critical", "2"}, "--warning 3 exceeds --critical 2"},
  };
  for (const auto& t : thresholds) {
    SCOPED_TRACE(testing::PrintToString(t.args));
    std::vector<std::string> args = {"--status"};
    args.insert(args.end(), t.args.begin(), t.args.end());
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "ZARV UNKNOWN - " + t.why + usage);
    // Unlike getopt's complaints, a bad threshold is reported in the plugin line alone.
    EXPECT_EQ(r.err, "");
  }
  // Without --status they would do nothing: a command-line error.
  for (const char* threshold : {"--warning", "--critical"}) {
    ProcessResult r = Run({"-j", threshold, "2"});
    // Without --status the usual exit status applies and standard output stays empty, as no
    // monitor is reading it.
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultCommandLine)) << threshold;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--warning and --critical go with --status only"), std::string::npos)
        << r.err;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_EQ(StatusTree(home_.path()), before);
  // Abbreviated as far as it is unique; "--s" could be --setup too, so it
  // is no --status, and an option error as ever.
  EXPECT_EQ(Run({"--stat"}).out, kFreshReport);
  // getopt rejects the ambiguous option before --status is recognised, hence the ordinary exit
  // status and not 3.
  ProcessResult ambiguous = Run({"--s"});
  EXPECT_EQ(ambiguous.exit_code, ExitStatusFor(kResultCommandLine));
  EXPECT_NE(ambiguous.err.find("ambiguous"), std::string::npos) << ambiguous.err;
  // Help still beats the rest.
  EXPECT_EQ(Run({"--status", "-h"}).exit_code, 0);
}

// A monitor's own user cannot read zarv.conf (mode 0600): the report says
// who can, and how.
TEST_F(StatusTest, ACheckThatMayNotReadSaysAsWhomToRunIt) {
  WriteConf(SyncedConf({kStatusSerial, StatusAgo(3600)}, {kStatusSerial, StatusAgo(7200)},
                       {kStatusSerial, StatusAgo(61)}));
  const bool root = getuid() == 0;
  // File modes do not hold root back, so a root run has to hand zarv to another user to be
  // refused.
  if (root) {
    // As the monitor's user, on root's directory.
    // setpriv last, right before zarv: it reaches a build below a
    // directory only root may pass (a clone under /root), faketime as
    // nobody would not.
    env_.wrapper.insert(env_.wrapper.end(), kAsNobody.begin(), kAsNobody.end());
    // The report names the owner of the data directory, and looking that up needs search
    // permission on the directory above it.
    chmod(home_.path().c_str(), 0755);
  } else {
    chmod(ConfPath().c_str(), 0);  // not even its owner may read it
  }
  ProcessResult r = Run({"--status"});
  EXPECT_EQ(r.exit_code, 3);
  const std::string me = root ? "root" : "nobody";
  if (root) {
    EXPECT_EQ(r.out, "ZARV UNKNOWN - cannot read " + ConfPath() +
                         ": Permission denied, run the check as root, the owner of " + DataDir() +
                         " (sudo zarv --status)\n");
  } else {
    EXPECT_EQ(r.out, "ZARV UNKNOWN - cannot read " + ConfPath() +
                         ": Permission denied, run the check as nobody, the owner of " + DataDir() +
                         ", or as root (sudo -u nobody zarv --status)\n");
  }
}

// The -p path is printed so that neither a "|" nor a line end in it can
// break the plugin's form.
TEST_F(StatusTest, APathCannotBreakThePluginForm) {
  // Printed raw, the "|" would start the performance data early and the line end would put a
  // forged "ZARV OK" line into the report. Each of the two becomes one "?", while blanks stay.
  const std::string base = home_ / "a|b\nZARV OK - x";
  MakeDirectories(base);
  ProcessResult r = Run({"--status", "-p", base});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "ZARV UNKNOWN - not registered yet: run zarv -s (no " + home_.path() +
                       "/a?b?ZARV OK - x/zarv/zarv.conf)\n");
}

TEST_F(StatusTest, NoDataDirectoryIsUnknown) {
  env_.home.clear();  // HOME unset, no -p
  ProcessResult r = Run({"--status"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "ZARV UNKNOWN - no data directory: HOME is not set and no -p given\n");
  // -p names the base directory; its zarv is not made.
  const std::string base = home_ / "base";
  // The base exists, so only the zarv directory below it is missing. HOME is still unset here,
  // which shows that -p is enough by itself.
  MakeDirectories(base);
  r = Run({"--status", "-p", base});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out,
            "ZARV UNKNOWN - not registered yet: run zarv -s (no " + base + "/zarv/zarv.conf)\n");
  EXPECT_FALSE(FileExists(base + "/zarv"));
}

}  // namespace
