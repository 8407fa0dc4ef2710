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

#include <filesystem>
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
int FreePort() {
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
  explicit NodeExporter(const std::string& dir) : port_(FreePort()) {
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
  EXPECT_EQ(text, kJobsSynced);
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

}  // namespace
