// The metrics file of ZARV_METRICS_FILE as Prometheus sees it: checked by
// promtool, and scraped with curl from a real node_exporter whose textfile
// collector reads the directory. And the paths it cannot be written to.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/zarv_test.h"

using testing::HasSubstr;

namespace {

const char kPromtool[] = "/usr/bin/promtool";
const char kNodeExporter[] = "/usr/bin/prometheus-node-exporter";
const char kCurl[] = "/usr/bin/curl";

// A free port of 127.0.0.1 at the moment of asking.
int MetricsFreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  close(fd);
  return ntohs(addr.sin_port);
}

// node_exporter with only its textfile collector, on `dir`, for the length
// of a test.
class NodeExporter {
 public:
  explicit NodeExporter(const std::string& dir) : port_(MetricsFreePort()) {
    const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port_);
    const std::string textfiles = "--collector.textfile.directory=" + dir;
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(kNodeExporter, kNodeExporter, "--collector.disable-defaults", "--collector.textfile",
            textfiles.c_str(), listen.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~NodeExporter() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  NodeExporter(const NodeExporter&) = delete;
  NodeExporter& operator=(const NodeExporter&) = delete;

  // What /metrics shows, once it answers; "" when it never did.
  std::string Scrape() const {
    ProcessResult r;
    ProcessSpec curl;
    curl.argv = {kCurl, "-sf", "http://127.0.0.1:" + std::to_string(port_) + "/metrics"};
    Eventually([&] {
      r = RunProcess(curl);
      return r.exit_code == 0;
    });
    return r.exit_code == 0 ? r.out : "";
  }

 private:
  int port_;
  pid_t pid_ = -1;
};

class MetricsTest : public ZarvTest {
 protected:
  MetricsTest() {
    WriteConf(SyncedConf({"1000", "1690000000"}));
    service().Script("jobs", 200, "0,5,csv,0\r\njob\r\n");
    MakeDirectories(dir_);
    env_.extra = {"ZARV_METRICS_FILE=" + path_};
  }
  // As the collector's directory is: root's, readable by all.
  const std::string dir_ = home_ / "textfiles";
  const std::string path_ = dir_ + "/zarv.prom";
};

// The lines of the file but the three that change from run to run.
const char kJobsSynced[] =
    "# HELP zarv_last_success_timestamp_seconds Time of the data set's last accepted answer from "
    "the service, 0 for never.\n"
    "# TYPE zarv_last_success_timestamp_seconds gauge\n"
    "zarv_last_success_timestamp_seconds{data_set=\"targets\"} 1690000000\n"
    "zarv_last_success_timestamp_seconds{data_set=\"channels\"} 0\n"
    "zarv_last_success_timestamp_seconds{data_set=\"jobs\"} NOW\n"
    "# HELP zarv_serial Serial of the data set's version stored last.\n"
    "# TYPE zarv_serial gauge\n"
    "zarv_serial{data_set=\"targets\"} 1000\n"
    "zarv_serial{data_set=\"channels\"} 0\n"
    "zarv_serial{data_set=\"jobs\"} 5\n"
    "# HELP zarv_action_pending 1 while the data set's hook is owed the version stored last.\n"
    "# TYPE zarv_action_pending gauge\n"
    "zarv_action_pending{data_set=\"targets\"} 0\n"
    "zarv_action_pending{data_set=\"channels\"} 0\n"
    "zarv_action_pending{data_set=\"jobs\"} 1\n"
    "# HELP zarv_sync_timestamp_seconds Start of the data set's last sync that sent a request.\n"
    "# TYPE zarv_sync_timestamp_seconds gauge\n"
    "zarv_sync_timestamp_seconds{data_set=\"jobs\"} NOW\n"
    "# HELP zarv_sync_result_code Result code of that sync, 0 for success.\n"
    "# TYPE zarv_sync_result_code gauge\n"
    "zarv_sync_result_code{data_set=\"jobs\"} 0\n"
    "# HELP zarv_run_timestamp_seconds Start of the last zarv run that held the lock.\n"
    "# TYPE zarv_run_timestamp_seconds gauge\n"
    "zarv_run_timestamp_seconds NOW\n"
    "# HELP zarv_run_result_code Result code of that run, 0 for success.\n"
    "# TYPE zarv_run_result_code gauge\n"
    "zarv_run_result_code 0\n"
    "# HELP zarv_run_duration_seconds How long that run took.\n"
    "# TYPE zarv_run_duration_seconds gauge\n"
    "zarv_run_duration_seconds TOOK\n";

TEST_F(MetricsTest, PromtoolAndNodeExporterReadIt) {
  if (access(kPromtool, X_OK) != 0 || access(kNodeExporter, X_OK) != 0 || access(kCurl, X_OK) != 0)
    SKIP_OR_FAIL_IN_CI("needs promtool, prometheus-node-exporter and curl");
  // A failing hook: owed, and shown so.
  WriteFile(At(kJobsSet.hook), LoggingHook(1), 0755);
  ProcessResult r = Run({"-j"});
  ASSERT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
  std::string text = ReadFile(path_);
  text = std::regex_replace(text, std::regex(R"(("jobs"\}|_run_timestamp_seconds) \d{10}\n)"),
                            "$1 NOW\n");
  text = std::regex_replace(text, std::regex(R"(duration_seconds \d+\.\d{3}\n)"),
                            "duration_seconds TOOK\n");
  // The first line names the installation the file tells of.
  EXPECT_EQ(text, "# zarv data directory " + DataDir() + "\n" + kJobsSynced);
  EXPECT_EQ(FileMode(path_), 0644);
  EXPECT_THAT(DirEntries(dir_), testing::ElementsAre("zarv.prom"));

  ProcessSpec check;
  check.argv = {kPromtool, "check", "metrics"};
  check.input = ReadFile(path_);
  ProcessResult checked = RunProcess(check);
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;

  // node_exporter drops privileges to none: it runs as whoever runs the test.
  NodeExporter exporter(dir_);
  const std::string scraped = exporter.Scrape();
  EXPECT_THAT(scraped, HasSubstr("\nzarv_serial{data_set=\"jobs\"} 5\n"));
  EXPECT_THAT(scraped, HasSubstr("\nzarv_action_pending{data_set=\"jobs\"} 1\n"));
  EXPECT_THAT(scraped, HasSubstr("\nnode_textfile_scrape_error 0\n"));
}

// The samples of `name` in a scraped or written text, by data set.
std::map<std::string, std::string> Samples(const std::string& text, const std::string& name) {
  std::map<std::string, std::string> samples;
  const std::regex line("(?:^|\n)" + name + "\\{data_set=\"(\\w+)\"\\} (\\S+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator();
       ++it)
    samples[(*it)[1]] = (*it)[2];
  return samples;
}

// The alert rules that docs/monitoring.md shows under the metrics file.
std::string DocumentedAlertRules() {
  const std::string page = ReadFile(ZARV_SOURCE_DIR "/docs/monitoring.md");
  size_t at = page.find("\n    groups:\n      - name: zarv\n");
  if (at == std::string::npos) return "";
  std::string block;
  for (const std::string& line : Lines(page.substr(at + 1))) {
    if (!line.empty() && !line.starts_with("    ")) break;
    block += (line.empty() ? line : line.substr(4)) + "\n";
  }
  return block;
}

// Each data set's last sync that asked the service, with its own result:
// a failed job list stays failed through runs that sync other data sets or
// find them not due, until a job list sync succeeds. As node_exporter
// serves it, promtool's parser takes it, and the documented alert fires on the
// failing data set only.
TEST_F(MetricsTest, EachDataSetsLastSyncKeepsItsOwnResult) {
  if (access(kPromtool, X_OK) != 0 || access(kNodeExporter, X_OK) != 0 || access(kCurl, X_OK) != 0)
    SKIP_OR_FAIL_IN_CI("needs promtool, prometheus-node-exporter and curl");
  const std::string now = std::to_string(time(nullptr));
  WriteConf(SyncedConf({"1000", now}, {"7", now}, {}));
  service().Script("jobs", 500, "");
  const time_t failed_at = time(nullptr);
  EXPECT_EQ(Run({"-j"}).exit_code, ExitStatusFor(kResultHttpStatus));
  std::string text = ReadFile(path_);
  EXPECT_THAT(Samples(text, "zarv_sync_result_code"),
              testing::ElementsAre(testing::Pair("jobs", "601")));
  const std::string jobs_started = Samples(text, "zarv_sync_timestamp_seconds")["jobs"];
  EXPECT_GE(std::stol(jobs_started), failed_at);
  EXPECT_THAT(text, HasSubstr("\nzarv_run_result_code 601\n"));

  // Channels not due (104) and targets not named: the jobs' failure stands.
  EXPECT_EQ(Run({"-c"}).exit_code, ExitStatusFor(kResultNotDue));
  text = ReadFile(path_);
  EXPECT_THAT(text, HasSubstr("\nzarv_run_result_code 104\n"));
  EXPECT_THAT(Samples(text, "zarv_sync_result_code"),
              testing::ElementsAre(testing::Pair("jobs", "601")));
  EXPECT_EQ(Samples(text, "zarv_sync_timestamp_seconds")["jobs"], jobs_started);

  // Channels forced, and fine: a line of its own, the jobs' stays.
  service().Script("channels", 200, "0,7,csv,0\r\n");
  EXPECT_EQ(Run({"-c", "-f"}).exit_code, ExitStatusFor(kResultOk));
  text = ReadFile(path_);
  EXPECT_THAT(Samples(text, "zarv_sync_result_code"),
              testing::ElementsAre(testing::Pair("channels", "0"), testing::Pair("jobs", "601")));

  NodeExporter exporter(dir_);
  const std::string scraped = exporter.Scrape();
  ASSERT_THAT(scraped, HasSubstr("\nnode_textfile_scrape_error 0\n"));
  ProcessSpec check;
  check.argv = {kPromtool, "check", "metrics"};
  check.input = scraped;
  ProcessResult checked = RunProcess(check);
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  const std::map<std::string, std::string> results = Samples(scraped, "zarv_sync_result_code");
  ASSERT_EQ(results.size(), 2u) << scraped;

  // The documented rules over 100 minutes of what was scraped, the run's 104 beside it.
  const std::string rule = DocumentedAlertRules();
  ASSERT_THAT(rule, HasSubstr("alert: ZarvSyncFailing"));
  TempDir rules;
  WriteFile(rules.path() + "/zarv.yml", rule, 0644);
  ASSERT_THAT(rule, HasSubstr("alert: ZarvDataStale"));
  std::string series;
  for (const auto& [set, value] : results)
    series += "      - series: 'zarv_sync_result_code{data_set=\"" + set +
              "\"}'\n        values: '" + value + "x100'\n";
  // A daily sync that failed once, healed by the next hourly run.
  series +=
      "      - series: 'zarv_sync_result_code{data_set=\"targets\"}'\n"
      "        values: '601x59 0x40'\n";
  series += "      - series: 'zarv_run_result_code'\n        values: '104x100'\n";
  // The job list synced at 0, 10 and 20 minutes, then zarv stopped: the
  // file keeps its last success. The others synced at 0, and fresh.
  series +=
      "      - series: 'zarv_last_success_timestamp_seconds{data_set=\"jobs\"}'\n"
      "        values: '0x9 600x9 1200x80'\n"
      "      - series: 'zarv_last_success_timestamp_seconds{data_set=\"channels\"}'\n"
      "        values: '0x100'\n"
      "      - series: 'zarv_last_success_timestamp_seconds{data_set=\"targets\"}'\n"
      "        values: '0x100'\n";
  const std::string test =
      "rule_files:\n  - zarv.yml\nevaluation_interval: 1m\ntests:\n  - interval: 1m\n"
      "    input_series:\n" +
      series +
      "    alert_rule_test:\n"
      // Stale only once the job list's last success is 30 minutes old, and
      // 5 minutes more.
      "      - eval_time: 54m\n        alertname: ZarvDataStale\n        exp_alerts: []\n"
      "      - eval_time: 56m\n        alertname: ZarvDataStale\n        exp_alerts:\n"
      "          - exp_labels: {severity: critical, data_set: jobs}\n"
      "            exp_annotations:\n"
      "              summary: \"zarv's jobs data has not been synced for three of its "
      "intervals\"\n"
      "      - eval_time: 70m\n        alertname: ZarvSyncFailing\n        exp_alerts: []\n"
      "      - eval_time: 80m\n        alertname: ZarvSyncFailing\n        exp_alerts:\n"
      "          - exp_labels: {severity: warning, data_set: jobs}\n"
      "            exp_annotations:\n"
      "              summary: \"zarv's jobs sync fails with code " +
      results.at("jobs") + "\"\n";
  WriteFile(rules.path() + "/zarv_test.yml", test, 0644);
  ProcessSpec rule_test;
  rule_test.argv = {kPromtool, "test", "rules", rules.path() + "/zarv_test.yml"};
  rule_test.cwd = rules.path();
  ProcessResult tested = RunProcess(rule_test);
  EXPECT_EQ(tested.exit_code, 0) << test << tested.out << tested.err;

  // A job list sync that succeeds clears it.
  service().Script("jobs", 200, "0,5,csv,0\r\njob\r\n");
  EXPECT_EQ(Run({"-j"}).exit_code, ExitStatusFor(kResultOk));
  EXPECT_EQ(Samples(ReadFile(path_), "zarv_sync_result_code")["jobs"], "0");
}

// The syncs are read back only from a regular file at PATH itself: a link
// planted there is not followed for them, a FIFO does not hold the run up.
TEST_F(MetricsTest, TheFileReadBackIsNeverALinkOrAFifo) {
  const std::string lines =
      "zarv_sync_timestamp_seconds{data_set=\"targets\"} 1600000000\n"
      "zarv_sync_result_code{data_set=\"targets\"} 600\n";
  const std::string elsewhere = home_ / "elsewhere.prom";
  WriteFile(elsewhere, lines, 0644);
  for (const char* planted : {"link", "fifo", "file"}) {
    SCOPED_TRACE(planted);
    WriteConf(SyncedConf());
    unlink(path_.c_str());
    if (std::string(planted) == "link") {
      ASSERT_EQ(symlink(elsewhere.c_str(), path_.c_str()), 0);
    } else if (std::string(planted) == "fifo") {
      ASSERT_EQ(mkfifo(path_.c_str(), 0644), 0);
    }
    if (std::string(planted) == "file") WriteFile(path_, lines, 0644);
    ProcessResult r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
    const std::string text = ReadFile(path_);
    EXPECT_EQ(std::string(planted) == "file",
              text.find("zarv_sync_result_code{data_set=\"targets\"} 600\n") != std::string::npos)
        << text;
    EXPECT_THAT(text, HasSubstr("zarv_sync_result_code{data_set=\"jobs\"} 0\n"));
  }
  EXPECT_EQ(ReadFile(elsewhere), lines);
}

TEST_F(MetricsTest, EveryRunThatHoldsTheLockWritesItNoOtherDoes) {
  // Not due: a run that fails still tells so.
  WriteConf(SyncedConf({}, {}, {"5", std::to_string(time(nullptr))}));
  ProcessResult r = Run({"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultNotDue));
  EXPECT_THAT(ReadFile(path_), HasSubstr("\nzarv_run_result_code 104\n"));
  unlink(path_.c_str());

  // Stopped during its transfer: it ends by the signal, and says so here.
  WriteConf(SyncedConf());
  service().Script("jobs", 200, "0,5,csv,0\r\n" + std::string(6000, 'x'), 16, 160);
  {
    BackgroundRun run(env_, {"-j"});
    ASSERT_TRUE(Eventually([&] { return FileExists(TemporaryPathFor(At(kJobsFileName))); }));
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait().term_signal, SIGTERM);
  }
  EXPECT_THAT(ReadFile(path_), HasSubstr("\nzarv_run_result_code 143\n"));
  unlink(path_.c_str());

  // A setup holds the lock too.
  service().Script("setup", 200, kSetupAnswer);
  r = Run({"-s", "--login", "jane", "--passwd", "s3cret", "--target", "site"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
  EXPECT_THAT(ReadFile(path_), HasSubstr("\nzarv_run_result_code 0\n"));
  unlink(path_.c_str());

  // A run that could not get the lock has nothing to tell of.
  {
    HeldLock holder(At(kLockFileName));
    env_.extra.push_back("ZARV_LOCK_TIMEOUT=0");
    EXPECT_EQ(Run({"-j"}).exit_code, ExitStatusFor(kResultLocked));
    env_.extra.pop_back();
  }
  EXPECT_FALSE(FileExists(path_));

  for (const std::vector<std::string>& args : {std::vector<std::string>{"-i"}, {"--status"}, {}}) {
    Run(args);
    EXPECT_FALSE(FileExists(path_)) << (args.empty() ? "" : args[0]);
  }
}

TEST_F(MetricsTest, APathThatCannotBeWrittenIsAWarningOnly) {
  const std::string elsewhere = home_ / "elsewhere";
  WriteFile(elsewhere, "not to be touched", 0644);
  const struct {
    const char* name;
    std::string path;
    std::string error;  // "" when it is written
  } cases[] = {
      {"no such directory", home_ / "missing/zarv.prom", "No such file or directory"},
      {"a directory", dir_, "Is a directory"},
      // A link planted at PATH is replaced, never followed.
      {"a symbolic link", path_, ""},
  };
  ASSERT_EQ(symlink(elsewhere.c_str(), path_.c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConf(SyncedConf());
    unlink(LogPath().c_str());
    env_.extra = {"ZARV_METRICS_FILE=" + c.path};
    ProcessResult r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
    std::vector<std::string> hook_lines;
    if (!c.error.empty())
      hook_lines = {"Warning: cannot write the metrics file " + c.path + ": " + c.error};
    EXPECT_THAT(Messages(), testing::ElementsAreArray(JobsSyncMessages(hook_lines)));
  }
  EXPECT_EQ(ReadFile(elsewhere), "not to be touched");
  struct stat st;
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_THAT(DirEntries(dir_), testing::ElementsAre("zarv.prom"));
}

// In a collector directory several users share (sticky, group-writable),
// a file another user made first cannot be replaced: the Warning says whose
// it is and what to do. A killed run's temporary is removed by the next
// run. A file another data directory wrote is left to it.
TEST_F(MetricsTest, ASharedDirectoryKeepsEachInstallationToItsOwnFile) {
  // A temporary of a run long gone, and one of a run still going (this
  // test's pid).
  const std::string stale = path_ + ".999999999.tmp";
  const std::string live = path_ + "." + std::to_string(getpid()) + ".tmp";
  WriteFile(stale, "zarv_sync_result_code{data_set=\"jobs\"} 0\n", 0644);
  WriteFile(live, "", 0644);
  ProcessResult r = Run({"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
  EXPECT_THAT(DirEntries(dir_), testing::UnorderedElementsAre(
                                    "zarv.prom", "zarv.prom." + std::to_string(getpid()) + ".tmp"));
  unlink(live.c_str());

  // Another installation's file: left as it is.
  const std::string other = "# zarv data directory /srv/other/zarv\nzarv_run_result_code 0\n";
  WriteFile(path_, other, 0644);
  WriteConf(SyncedConf({"1000", "1690000000"}));
  unlink(LogPath().c_str());
  r = Run({"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
  const std::string refused =
      "Warning: not writing the metrics file " + path_ +
      ": it tells of the data directory /srv/other/zarv; give each installation a file of its "
      "own (ZARV_METRICS_FILE), or remove it once that one is gone (rm " +
      path_ + ")";
  EXPECT_THAT(Messages(), testing::ElementsAreArray(JobsSyncMessages({refused})));
  EXPECT_THAT(r.err, HasSubstr(refused));
  EXPECT_EQ(ReadFile(path_), other);
  // The same directory by another spelling is this one.
  const std::string link = home_ / "data-link";
  ASSERT_EQ(symlink(DataDir().c_str(), link.c_str()), 0);
  WriteFile(path_, "# zarv data directory " + link + "\n", 0644);
  WriteConf(SyncedConf({"1000", "1690000000"}));
  EXPECT_EQ(Run({"-j"}).exit_code, ExitStatusFor(kResultOk));
  EXPECT_THAT(ReadFile(path_), testing::StartsWith("# zarv data directory " + DataDir() + "\n"));

  if (getuid() != 0) {
    if (MissingRootFails()) ADD_FAILURE() << kNeedsRoot;
    return;
  }
  // A file nobody planted first in a sticky directory open to all: this
  // root run... runs as the data directory's owner, nobody below.
  chmod(home_.path().c_str(), 0755);
  chmod(dir_.c_str(), 01777);
  WriteFile(path_, "zarv_sync_result_code{data_set=\"jobs\"} 0\n", 0644);
  ASSERT_EQ(chown(path_.c_str(), 0, 0), 0);
  for (const std::string& name : DirEntries(DataDir()))
    ASSERT_EQ(lchown(At(name).c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(lchown(DataDir().c_str(), kNobody, kNobody), 0);
  WriteConf(SyncedConf({"1000", "1690000000"}));
  ASSERT_EQ(lchown(ConfPath().c_str(), kNobody, kNobody), 0);
  unlink(LogPath().c_str());
  env_.wrapper = kAsNobody;
  r = Run({"-j"});
  env_.wrapper.clear();
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
  const std::string whose = "Warning: cannot write the metrics file " + path_ +
                            ": it is root's, not nobody's; give each installation a file of its "
                            "own (ZARV_METRICS_FILE), or remove this one (rm " +
                            path_ + ")";
  EXPECT_THAT(r.err, HasSubstr(whose));
  EXPECT_THAT(Messages(), testing::Contains(whose));
}

}  // namespace

namespace {

// ZARV_METRICS_FILE naming one of zarv's own files: the run leaves it as
// the sync made it, and says why.
TEST_F(MetricsTest, NeverReplacesAFileOfTheDataDirectory) {
  for (const char* name : {kConfFileName, kJobsFileName, "zarv.prom"}) {
    SCOPED_TRACE(name);
    WriteConf(SyncedConf());
    unlink(LogPath().c_str());
    const std::string path = At(name);
    env_.extra = {"ZARV_METRICS_FILE=" + path};
    ProcessResult r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
    EXPECT_THAT(
        Messages(),
        testing::ElementsAreArray(JobsSyncMessages(
            {"Warning: the metrics file " + path + " is not written: it is in the data directory " +
             DataDir() + ", whose files are zarv's own (give ZARV_METRICS_FILE a path " +
             "outside it)"})));
    EXPECT_EQ(ConfValue(ReadFile(ConfPath()), "JOBS", "serial"), "5");
    EXPECT_EQ(ReadFile(At(kJobsFileName)), "0,5,csv,0\r\njob\r\n");
    EXPECT_FALSE(FileExists(At("zarv.prom")));
    // The next run reads what the sync stored.
    r = Run({"-i"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
  }
}

// A run that stays root writes only where no one else may lead it: not
// through another user's link into a directory only root may enter.
TEST_F(MetricsTest, ARootRunWritesNoWhereOthersMayLeadIt) {
  REQUIRE_ROOT();
  TempDir roots;  // root's, mode 0700
  TempDir theirs;
  ASSERT_EQ(chmod(theirs.path().c_str(), 0755), 0);
  ASSERT_EQ(chown(theirs.path().c_str(), kNobody, kNobody), 0);
  const std::string link = theirs / "textfiles";
  ASSERT_EQ(symlink(roots.path().c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), kNobody, kNobody), 0);
  const std::string path = link + "/zarv.prom";
  env_.extra = {"ZARV_METRICS_FILE=" + path};
  ProcessResult r = Run({"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
  EXPECT_THAT(Messages(), testing::ElementsAreArray(JobsSyncMessages(
                              {"Warning: the metrics file " + path +
                               " is not written: others than root may change " + theirs.path() +
                               ", and a run as root writes only where root alone may change the "
                               "path (chown root " +
                               theirs.path() + "; chmod go-w " + theirs.path() + ")"})));
  EXPECT_TRUE(DirEntries(roots.path()).empty());
}

}  // namespace
