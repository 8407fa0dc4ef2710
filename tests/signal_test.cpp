// A run stopped by SIGTERM, SIGINT or SIGHUP (systemd, timeout, a person at
// the terminal): it ends at once by that signal, says so in zarv.log and
// leaves the data directory as it was. And a closed standard output, which
// does not end a run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/result_code.h"
#include "support/zarv_test.h"

using testing::ElementsAre;

namespace {

const char kConf[] =
    "[SETUP]\nlogin=jane;\nhash=aGFzaA==;\ntarget=site;\ndocType=csv;\n"
    "[JOBS]\nserial=1;\nlastSync=0;\n";
const char kOldJobs[] = "0,1,csv,0\r\nold job\r\n";
// Notes its pid and a background child's, then waits long.
const char kHook[] =
    "#!/bin/sh\nd=${0%/*}\nsleep 60 &\necho $! > \"$d/child\"\necho $$ > \"$d/hook\"\nsleep 60\n";

// Polls `done` until it holds; false when it never did in half a minute.
bool Eventually(const std::function<bool()>& done) {
  for (int attempt = 0; attempt < 3000; ++attempt) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A zarv run in the background, for a test to signal. The shell that starts
// it notes its pid (exec keeps it) and gives zarv every signal at its
// default, as cron and systemd do.
class BackgroundRun {
 public:
  BackgroundRun(ZarvEnv env, const std::vector<std::string>& args, const std::string& pid_file)
      : pid_file_(pid_file) {
    env.wrapper = {"/bin/sh", "-c", "echo $$ > \"$0\" && exec env --default-signal \"$@\"",
                   pid_file};
    result_ = std::async(std::launch::async, [env, args] { return RunZarvBinary(env, args); });
  }
  ~BackgroundRun() {
    if (result_.valid()) result_.wait();
  }

  // Sends `signal_number` to zarv.
  void Signal(int signal_number) {
    std::string pid;
    ASSERT_TRUE(Eventually([&] {
      pid = ReadFile(pid_file_);
      return !pid.empty() && pid.back() == '\n';
    }));
    ASSERT_EQ(kill(std::stoi(pid), signal_number), 0);
  }

  ProcessResult Wait() { return result_.get(); }

 private:
  std::string pid_file_;
  std::future<ProcessResult> result_;
};

// True when the process whose pid stands in `pid_file` runs no more (a
// zombie nobody reaped counts as ended).
bool Ended(const std::string& pid_file) {
  std::string pid = ReadFile(pid_file);
  if (pid.empty()) return false;
  std::string stat_path = "/proc/" + std::to_string(std::stoi(pid)) + "/stat";
  return Eventually([&] {
    std::string stat = ReadFile(stat_path);
    size_t close = stat.rfind(") ");
    return stat.empty() || (close != std::string::npos && stat[close + 2] == 'Z');
  });
}

class SignalTest : public ZarvTest {
 protected:
  SignalTest() {
    WriteConf(kConf);
    WriteFile(At("zarvJobs.csv"), kOldJobs);
    pid_file_ = home_ / "zarv.pid";
  }
  void Reset() {
    unlink(At("zarv.log").c_str());
    unlink(pid_file_.c_str());
  }
  std::string pid_file_;
};

TEST_F(SignalTest, StopDuringATransferEndsAtOnceAndLeavesTheOldFiles) {
  // A newer job list, trickling for a minute: the temporary is open when
  // the signal comes. Were the transfer not ended at once, its deadline
  // would end it, and say so.
  service().Script("jobs", 200, "0,5,csv,0\r\n" + std::string(6000, 'x'), 16, 160);
  env_.extra = {"ZARV_TRANSFER_TIMEOUT=15"};
  WriteFile(At("JOBS.action"), "#!/bin/sh\n: > \"${0%/*}/hook ran\"\n", 0755);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    Reset();
    BackgroundRun run(env_, {"-j"}, pid_file_);
    ASSERT_TRUE(Eventually([&] { return FileExists(At(".zarvJobs.csv.tmp")); }));
    run.Signal(signal_number);
    ProcessResult r = run.Wait();
    EXPECT_EQ(r.term_signal, signal_number) << r.exit_code << r.err;
    EXPECT_THAT(Messages(), ElementsAre("Info: syncing jobs", "Error: stopped by signal " +
                                                                  std::to_string(signal_number)));
    EXPECT_THAT(DirEntries(DataDir()),
                ElementsAre("JOBS.action", "zarv.conf", "zarv.lock", "zarv.log", "zarvJobs.csv"));
    EXPECT_EQ(ReadFile(At("zarvJobs.csv")), kOldJobs);
    EXPECT_EQ(ReadFile(ConfPath()), kConf);
  }
}

TEST_F(SignalTest, StopDuringTheLockWaitLeavesTheHoldersFilesAlone) {
  // Another run holds the lock and is writing zarv.conf's replacement.
  int holder = open(At("zarv.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  WriteFile(At(".zarv.conf.tmp"), "the other run's");
  env_.extra = {"ZARV_LOCK_TIMEOUT=30"};
  service();

  BackgroundRun run(env_, {"-j"}, pid_file_);
  ASSERT_TRUE(Eventually([&] { return !Messages().empty(); }));
  run.Signal(SIGTERM);
  ProcessResult r = run.Wait();
  close(holder);
  EXPECT_EQ(r.term_signal, SIGTERM) << r.exit_code << r.err;
  // The wait was cut short, not run out.
  EXPECT_THAT(Messages(),
              ElementsAre("Info: waiting for another zarv run", "Error: stopped by signal 15"));
  EXPECT_EQ(ReadFile(At(".zarv.conf.tmp")), "the other run's");
  EXPECT_EQ(ReadFile(ConfPath()), kConf);
  EXPECT_TRUE(service().Requests().empty());
}

TEST_F(SignalTest, StopWhileAHookRunsStopsItsGroup) {
  service().Script("jobs", 200, "0,5,csv,0\r\nnew job\r\n");
  WriteFile(At("JOBS.action"), kHook, 0755);
  BackgroundRun run(env_, {"-j"}, pid_file_);
  ASSERT_TRUE(Eventually([&] { return ReadFile(At("hook")).ends_with("\n"); }));
  run.Signal(SIGTERM);
  ProcessResult r = run.Wait();
  EXPECT_EQ(r.term_signal, SIGTERM) << r.exit_code << r.err;
  // The sync was done when the hook started; only the hook is cut short.
  EXPECT_THAT(
      Messages(),
      ElementsAre("Info: syncing jobs", "Info: data written", "Info: changed zarv.conf written",
                  "Info: calling JOBS.action returned 15", "Error: stopped by signal 15"));
  EXPECT_EQ(ReadFile(At("zarvJobs.csv")), "0,5,csv,0\r\nnew job\r\n");
  EXPECT_TRUE(Ended(At("hook")));
  EXPECT_TRUE(Ended(At("child")));
}

TEST_F(SignalTest, ClosedStandardOutputDoesNotEndAVerboseRun) {
  service().Script("jobs", 200, "0,5,csv,0\r\nnew job\r\n");
  // Standard output is a pipe whose reader has ended: every write there
  // raises SIGPIPE, which zarv gets at its default.
  env_.wrapper = {"/bin/bash", "-c", "exec 1> >(:); wait $!; exec env --default-signal=PIPE \"$@\"",
                  "bash"};
  ProcessResult r = Run({"-v", "-j"});
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
  EXPECT_THAT(Messages(),
              ElementsAre("Info: syncing jobs", "Info: data written",
                          "Info: changed zarv.conf written", "Info: leaving with error 0"));
  EXPECT_EQ(ReadFile(At("zarvJobs.csv")), "0,5,csv,0\r\nnew job\r\n");
}

}  // namespace
