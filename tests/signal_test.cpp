// A run stopped by SIGTERM, SIGINT or SIGHUP (systemd, timeout, a person at
// the terminal): it ends at once by that signal, says so in zarv.log and
// leaves the data directory as it was. And a closed standard output, which
// does not end a run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/zarv_test.h"

using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

const std::string kSignalConf = SyncedConf({}, {}, {"1"});
const char kOldJobs[] = "0,1,csv,0\r\nold job\r\n";
// Notes its pid and a background child's, then waits long. Its output goes
// nowhere: whatever of it outlived the stop would hold the run's pipes open
// until it ends, and the test would see it ended.
const char kSignalHook[] =
    "#!/bin/sh\nexec >/dev/null 2>&1\nd=${0%/*}\nsleep 60 &\necho $! > \"$d/child\"\n"
    "echo $$ > \"$d/hook\"\nsleep 60\n";

class SignalTest : public ZarvTest {
 protected:
  SignalTest() {
    WriteConf(kSignalConf);
    WriteFile(At(kJobsFileName), kOldJobs);
  }
};

TEST_F(SignalTest, StopDuringATransferEndsAtOnceAndLeavesTheOldFiles) {
  // A newer job list, trickling for a minute: the temporary is open when
  // the signal comes. Were the transfer not ended at once, its deadline
  // would end it, and say so.
  service().Script("jobs", 200, "0,5,csv,0\r\n" + std::string(6000, 'x'), 16, 160);
  env_.extra = {"ZARV_TRANSFER_TIMEOUT=15"};
  WriteFile(At(kJobsSet.hook), "#!/bin/sh\n: > \"${0%/*}/hook ran\"\n", 0755);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    unlink(LogPath().c_str());
    BackgroundRun run(env_, {"-j"});
    ASSERT_TRUE(Eventually([&] { return FileExists(TemporaryPathFor(At(kJobsFileName))); }));
    run.Signal(signal_number);
    ProcessResult r = run.Wait();
    EXPECT_EQ(r.term_signal, signal_number) << r.exit_code << r.err;
    EXPECT_THAT(Messages(), ElementsAre("Info: syncing jobs", "Error: stopped by signal " +
                                                                  std::to_string(signal_number)));
    EXPECT_THAT(DirEntries(DataDir()),
                ElementsAre("JOBS.action", "zarv.conf", "zarv.lock", "zarv.log", "zarvJobs.csv"));
    EXPECT_EQ(ReadFile(At(kJobsFileName)), kOldJobs);
    EXPECT_EQ(ReadFile(ConfPath()), kSignalConf);
  }
}

TEST_F(SignalTest, StopDuringTheLockWaitLeavesTheHoldersFilesAlone) {
  // Another run holds the lock and is writing zarv.conf's replacement.
  auto holder = std::make_unique<HeldLock>(At(kLockFileName));
  WriteFile(TemporaryPathFor(ConfPath()), "the other run's");
  env_.extra = {"ZARV_LOCK_TIMEOUT=30"};
  service();

  BackgroundRun run(env_, {"-j"});
  ASSERT_TRUE(Eventually([&] { return !Messages().empty(); }));
  run.Signal(SIGTERM);
  ProcessResult r = run.Wait();
  holder.reset();
  EXPECT_EQ(r.term_signal, SIGTERM) << r.exit_code << r.err;
  // The wait was cut short, not run out.
  EXPECT_THAT(Messages(),
              ElementsAre("Info: waiting for another zarv run", "Error: stopped by signal 15"));
  EXPECT_EQ(ReadFile(TemporaryPathFor(ConfPath())), "the other run's");
  EXPECT_EQ(ReadFile(ConfPath()), kSignalConf);
  EXPECT_TRUE(service().Requests().empty());
}

TEST_F(SignalTest, StopWhileAHookRunsStopsItsGroup) {
  service().Script("jobs", 200, "0,5,csv,0\r\nnew job\r\n");
  WriteFile(At(kJobsSet.hook), kSignalHook, 0755);
  BackgroundRun run(env_, {"-j"});
  ASSERT_TRUE(Eventually([&] { return ReadFile(At("hook")).ends_with("\n"); }));
  run.Signal(SIGTERM);
  ProcessResult r = run.Wait();
  EXPECT_EQ(r.term_signal, SIGTERM) << r.exit_code << r.err;
  // The sync was done when the hook started; only the hook is cut short.
  EXPECT_THAT(
      Messages(),
      ElementsAre("Info: syncing jobs", "Info: data written", "Info: changed zarv.conf written",
                  "Info: calling JOBS.action returned 15",
                  "Warning: JOBS.action was killed by signal 15; it runs again at the next run "
                  "of that data set",
                  "Error: stopped by signal 15"));
  EXPECT_EQ(ReadFile(At(kJobsFileName)), "0,5,csv,0\r\nnew job\r\n");
  EXPECT_EQ(ConfValue(ReadFile(ConfPath()), "JOBS", "actionPending"), "1");
  EXPECT_TRUE(ProcessEnded(PidIn(At("hook"))));
  EXPECT_TRUE(ProcessEnded(PidIn(At("child"))));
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
  EXPECT_THAT(Messages(), ElementsAreArray(JobsSyncMessages()));
  EXPECT_EQ(ReadFile(At(kJobsFileName)), "0,5,csv,0\r\nnew job\r\n");
}

}  // namespace
