// The run lock seen from outside: no run goes on without it, a hook's own
// zarv does not wait for its parent, the timeouts from the environment are
// checked, and a root run leaves the data directory to its owner (see
// root_run_test.cpp for how it does so).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/file_calls.h"
#include "support/log_lines.h"
#include "support/zarv_test.h"

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

namespace {

bool StraceInjects() {
  if (!FileExists(kStrace)) return false;
  ProcessSpec probe;
  probe.argv = {kStrace,
                "-f",
                "-qq",
                "-o",
                "/dev/null",
                "-e",
                "inject=flock:error=ENOLCK",
                "--",
                "/usr/bin/flock",
                "/dev/null",
                "/bin/true"};
  probe.env = {"PATH=/usr/bin:/bin"};
  ProcessResult r = RunProcess(probe);
  return r.exit_code != 0 && r.err.find("No locks available") != std::string::npos;
}

const char kLockJobs[] = "0,5,csv,1\r\njob\r\n";

const std::vector<std::string> kSynced = JobsSyncMessages({"Info: calling JOBS.action returned 0"});

class LockTest : public ZarvTest {
 protected:
  // A data directory a run may sync: zarv.conf, an old job list, a hook and
  // an empty zarv.log anyone may append to.
  void Prepare() {
    WriteConf(SyncedConf());
    WriteFile(At(kJobsFileName), "old\r\n", 0644);
    WriteFile(At(kJobsSet.hook), LoggingHook(), 0755);
    WriteFile(LogPath(), "", 0666);
    service().Script("jobs", 200, kLockJobs);
  }

  // Every name in the data directory with its content (a link's target).
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : DirEntries(DataDir())) {
      std::error_code error;
      std::filesystem::path link = std::filesystem::read_symlink(At(name), error);
      files[name] = error ? ReadFile(At(name)) : "-> " + link.string();
    }
    return files;
  }

  void Chown(const std::string& path, uid_t uid) {
    ASSERT_EQ(lchown(path.c_str(), uid, uid), 0) << path;
  }
};

TEST_F(LockTest, NoRunWithoutTheLock) {
  const bool root = geteuid() == 0;
  const bool strace = StraceInjects();
  // strace reads the paths of a run only while it is dumpable.
  const std::vector<std::string> strace_run = {
      kStrace, "-f", "-qq", "-o", "/dev/null", "-E", "ZARV_ALLOW_CORE_DUMPS=1"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const struct {
    const char* name;
    bool needs_root;
    bool needs_strace;
    std::function<void()> arrange;
    std::vector<std::string> wrapper;
    const char* error;
    std::string hint = "";  // the line after it, "" for none
  } cases[] = {
      {"a dangling symbolic link",
       false,
       false,
       [&] { ASSERT_EQ(symlink("elsewhere", At(kLockFileName).c_str()), 0); },
       {},
       "Too many levels of symbolic links"},
      {"another user's lock", true, false,
       [&] {
         // nobody's data directory with root's zarv.lock, mode 0600.
         for (const std::string& name : DirEntries(DataDir())) Chown(At(name), kNobody);
         Chown(DataDir(), kNobody);
         WriteFile(At(kLockFileName), "", 0600);
       },
       kAsNobody, "Permission denied",
       "Error: " + At(kLockFileName) + " is root's, not nobody's: remove it (rm " +
           At(kLockFileName) + ")"},
      {"a data directory where it cannot be created", false, false,
       [&] {
         // As root: root's directory, entered by nobody.
         chmod(DataDir().c_str(), root ? 0755 : 0555);
       },
       root ? kAsNobody : std::vector<std::string>{}, "Permission denied",
       // Run by the wrong user: the owner is named, and how to run as them.
       root ? "Error: " + DataDir() +
                  " is root's: run zarv as root, with the same options (sudo zarv ...)"
            : ""},
      {"a full disk while it is created", false, true, [] {},
       // zarv.lock is opened through the data directory's descriptor: the
       // first two opens there are the lock's, for writing and for reading.
       with(strace_run, {"-P", DataDir(), "-e", "inject=openat:error=ENOSPC:when=1..2", "--"}),
       "No space left on device"},
      {"a file system without locks", false, true, [] {},
       with(strace_run, {"-e", "inject=flock:error=ENOLCK", "--"}), "No locks available"},
  };
  chmod(home_.path().c_str(), 0755);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) {
      if (MissingRootFails()) ADD_FAILURE() << kNeedsRoot;
      continue;
    }
    if (c.needs_strace && !strace) {
      if (RunningInCi()) ADD_FAILURE() << "strace cannot inject errors here";
      continue;
    }
    RemoveTree(DataDir());
    Prepare();
    c.arrange();
    const std::map<std::string, std::string> before = Snapshot();
    service().ClearRequests();
    env_.wrapper = c.wrapper;
    // LeakSanitizer cannot run under ptrace.
    env_.extra = {c.needs_strace ? "ASAN_OPTIONS=detect_leaks=0" : "ASAN_OPTIONS=detect_leaks=1"};

    ProcessResult r = Run({"-j"});
    env_.wrapper.clear();
    chmod(DataDir().c_str(), 0755);
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultLocked)) << r.err;
    std::vector<std::string> expected = {std::string("Error: cannot lock zarv.lock: ") + c.error};
    if (!c.hint.empty()) expected.push_back(c.hint);
    expected.push_back("Info: leaving with error 105");
    EXPECT_THAT(Messages(), ElementsAreArray(expected));
    EXPECT_TRUE(service().Requests().empty());
    // Only what was logged, and maybe an empty zarv.lock made before flock
    // failed.
    std::map<std::string, std::string> after = Snapshot();
    after[kLogFileName] = "";
    if (!before.count(kLockFileName) && after.count(kLockFileName) && after[kLockFileName].empty())
      after.erase(kLockFileName);
    EXPECT_EQ(after, before);
  }
}

// What a run that gives up says of the lock this test process holds: it is
// no zarv run.
std::string HeldByThisTest() {
  return "Error: zarv.lock is held by pid " + std::to_string(getpid()) +
         " (zarv_e2e_tests), not by a zarv run: a background child of a hook keeps the lock on "
         "descriptor 3; such a child must close it (3>&-)";
}

TEST_F(LockTest, HookOfTheHoldingRunDoesNotWait) {
  // A second spelling of the data directory, through a link to HOME.
  const std::string other_spelling = home_ / "link/./.zarv/";
  ASSERT_EQ(symlink(home_.path().c_str(), (home_ / "link").c_str()), 0);
  TempDir elsewhere;
  const struct {
    const char* name;
    bool held;
    std::vector<std::string> env;
    std::vector<std::string> args;
    std::vector<std::string> messages;
  } cases[] = {
      {"a hook's zarv on its parent's directory",
       true,
       {"ZARV_HOOK_DATA_DIR=" + other_spelling, "ZARV_LOCK_TIMEOUT=1"},
       {"-j"},
       {"Error: zarv.lock is held by the run that started this hook",
        "Info: leaving with error 105"}},
      {"a hook's zarv on another directory",
       true,
       {"ZARV_HOOK_DATA_DIR=" + elsewhere.path(), "ZARV_LOCK_TIMEOUT=1"},
       {"-j"},
       {"Info: waiting for another zarv run", "Error: another zarv run holds the data directory",
        HeldByThisTest(), "Info: leaving with error 105"}},
      {"a hook's zarv -i on its parent's directory",
       true,
       {"ZARV_HOOK_DATA_DIR=" + other_spelling},
       {"-i"},
       {"Info: leaving with error 0"}},
      {"no wait asked for",
       true,
       {"ZARV_LOCK_TIMEOUT=0"},
       {"-j"},
       {"Error: another zarv run holds the data directory", HeldByThisTest(),
        "Info: leaving with error 105"}},
      {"the variable with the lock free",
       false,
       {"ZARV_HOOK_DATA_DIR=" + DataDir()},
       {"-j"},
       kSynced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(DataDir());
    Prepare();
    service().ClearRequests();
    env_.extra = c.env;
    std::unique_ptr<HeldLock> lock;
    if (c.held) lock = std::make_unique<HeldLock>(At(kLockFileName));
    ProcessResult r = Run(c.args);
    lock.reset();
    EXPECT_EQ(r.exit_code, c.messages.back() == "Info: leaving with error 0"
                               ? ExitStatusFor(kResultOk)
                               : ExitStatusFor(kResultLocked));
    EXPECT_THAT(Messages(), ElementsAreArray(c.messages));
    EXPECT_EQ(service().Requests().size(), c.messages == kSynced ? 1u : 0u);
    if (c.args[0] == "-i") {
      EXPECT_THAT(r.out, HasSubstr("zarv login: jane\n"));
    }
  }
}

// A hook's background child that kept descriptor 3 holds the lock after
// its zarv has gone. A run that waits for it says so on standard error
// after a few seconds, naming the child and the mend, and again when it
// gives up; a run that waits for a zarv run says only that it waits.
TEST_F(LockTest, AWaitIsSaidAndAHolderThatIsNoZarvRunIsNamed) {
  Prepare();
  const std::string pid_file = home_ / "child.pid";
  ProcessSpec child;
  child.argv = {"/bin/sh", "-c", "exec 3>>\"$0\" && flock -x 3 && echo $$ >\"$1\" && exec sleep 30",
                At(kLockFileName), pid_file};
  child.env = {"PATH=/usr/bin:/bin"};
  auto holding = std::async(std::launch::async, [&] { return RunProcess(child); });
  ASSERT_TRUE(Eventually([&] { return ReadFile(pid_file).ends_with("\n"); }));
  const std::string pid = ReadFile(pid_file).substr(0, ReadFile(pid_file).size() - 1);
  const std::string named = "zarv.lock is held by pid " + pid +
                            " (sleep), not by a zarv run: a background child of a hook keeps the "
                            "lock on descriptor 3; such a child must close it (3>&-)";
  env_.extra = {"ZARV_LOCK_TIMEOUT=7"};
  ProcessResult r = Run({"-j"});
  kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
  holding.wait();
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultLocked));
  const std::vector<std::string> said = {"Warning: " + named + "; waiting for up to 7 s",
                                         "Error: another zarv run holds the data directory",
                                         "Error: " + named, "Info: leaving with error 105"};
  std::vector<std::string> logged = {"Info: waiting for another zarv run"};
  logged.insert(logged.end(), said.begin(), said.end());
  EXPECT_THAT(Messages(), ElementsAreArray(logged));
  EXPECT_THAT(LogMessages(r.err), ElementsAreArray(said.begin(), said.end() - 1));
  EXPECT_TRUE(service().Requests().empty());

  // A zarv run that holds it for longer than a few seconds: the wait is said.
  unlink(LogPath().c_str());
  service().Script("jobs", 200, "0,5,csv,1\r\njob\r\n", 0, 7000);
  env_.extra = {};
  std::future<ProcessResult> first = std::async(std::launch::async, [&] { return Run({"-j"}); });
  ASSERT_TRUE(service().AwaitRequests("jobs", 1));
  r = Run({"-j", "-f"});
  EXPECT_EQ(first.get().exit_code, ExitStatusFor(kResultOk));
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
  EXPECT_THAT(LogMessages(r.err), ElementsAre("Warning: waiting for the zarv run that holds " +
                                              At(kLockFileName) + ", for up to 900 s"));
}

TEST_F(LockTest, TimeoutsFromTheEnvironmentAreChecked) {
  // The value as the log shows it, and the default that is used instead.
  auto warning = [](const std::string& setting, const std::string& fallback) {
    return "Warning: ignoring " + setting +
           ": not a number of whole seconds; using the default of " + fallback + " s";
  };
  auto bytes_warning = [](const std::string& setting) {
    return "Warning: ignoring " + setting +
           ": not a number of bytes; using the default of 1073741824 bytes";
  };
  const struct {
    std::vector<std::string> env;
    std::vector<std::string> warnings;
  } cases[] = {
      {{"ZARV_LOCK_TIMEOUT=5s", "ZARV_TRANSFER_TIMEOUT= 30 ", "ZARV_HOOK_TIMEOUT=\t60s"}, {}},
      {{"ZARV_LOCK_TIMEOUT=-1"}, {warning("ZARV_LOCK_TIMEOUT=-1", "900")}},
      {{"ZARV_LOCK_TIMEOUT=86401"}, {warning("ZARV_LOCK_TIMEOUT=86401", "900")}},
      {{"ZARV_TRANSFER_TIMEOUT=0"}, {warning("ZARV_TRANSFER_TIMEOUT=0", "600")}},
      {{"ZARV_TRANSFER_TIMEOUT=1.5", "ZARV_LOCK_TIMEOUT=1e1"},
       {warning("ZARV_LOCK_TIMEOUT=1e1", "900"), warning("ZARV_TRANSFER_TIMEOUT=1.5", "600")}},
      {{"ZARV_HOOK_TIMEOUT=5 s"}, {warning("ZARV_HOOK_TIMEOUT=5 s", "600")}},
      {{"ZARV_LOCK_TIMEOUT=", "ZARV_TRANSFER_TIMEOUT=86400"}, {}},
      {{"ZARV_LOCK_TIMEOUT=0", "ZARV_TRANSFER_TIMEOUT=007"}, {}},
      {{"ZARV_MAX_DATA_SIZE=1M"}, {bytes_warning("ZARV_MAX_DATA_SIZE=1M")}},
      {{"ZARV_MAX_DATA_SIZE=0", "ZARV_TRANSFER_TIMEOUT=x"},
       {warning("ZARV_TRANSFER_TIMEOUT=x", "600"), bytes_warning("ZARV_MAX_DATA_SIZE=0")}},
      // A value cannot forge a line of its own in zarv.log.
      {{"ZARV_MAX_DATA_SIZE=5\n2024-01-01 00:00:00  Error: forged"},
       {bytes_warning("ZARV_MAX_DATA_SIZE=5?2024-01-01 00:00:00  Error: forged")}},
      {{"ZARV_MAX_DATA_SIZE=", "ZARV_HOOK_TIMEOUT=60"}, {}},
      {{"ZARV_MAX_DATA_SIZE=1073741824"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env));
    RemoveTree(DataDir());
    Prepare();
    env_.extra = c.env;
    ProcessResult r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
    std::vector<std::string> expected = c.warnings;
    expected.insert(expected.end(), kSynced.begin(), kSynced.end());
    EXPECT_THAT(Messages(), ElementsAreArray(expected));
  }
}

TEST_F(LockTest, RootRunLeavesTheDirectoryToItsOwner) {
  REQUIRE_ROOT();
  chmod(home_.path().c_str(), 0755);
  service().Script("channels", 200, "0,7,csv,1\r\nchannel\r\n");
  // A lock an older root run left is named, not given away (RootRunTest).
  {
    RemoveTree(DataDir());
    Prepare();
    unlink(LogPath().c_str());
    WriteFile(At(kChannelsFileName), "old\r\n", 0640);
    for (const std::string& name : DirEntries(DataDir())) Chown(At(name), kNobody);
    Chown(DataDir(), kNobody);

    // sudo zarv -c -j -f: replaces zarv.conf and the channels, creates the
    // job list, zarv.log and maybe zarv.lock.
    ProcessResult r = Run({"-c", "-j", "-f"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
    const mode_t mask = umask(0);
    umask(mask);
    const int shared = static_cast<int>(0666 & ~mask);
    const std::map<std::string, int> modes = {
        {"zarv.conf", 0600},          {"zarv.lock", 0600},      {"zarv.log", shared},
        {"zarvChannels.csv", shared}, {"zarvJobs.csv", shared}, {"JOBS.action", 0755},
        {"hooks.log", shared}};
    for (const std::string& name : DirEntries(DataDir())) {
      SCOPED_TRACE(name);
      struct stat st {};
      ASSERT_EQ(lstat(At(name).c_str(), &st), 0);
      // hooks.log too: the hook ran as the owner.
      EXPECT_EQ(st.st_uid, kNobody);
      EXPECT_EQ(st.st_gid, kNobody);
      ASSERT_TRUE(modes.count(name));
      EXPECT_EQ(static_cast<int>(st.st_mode & 07777), modes.at(name));
    }

    // The owner's next run works.
    unlink(At("hooks.log").c_str());
    service().Script("jobs", 200, "0,6,csv,1\r\njob\r\n");
    env_.wrapper = kAsNobody;
    r = Run({"-j", "-f"});
    env_.wrapper.clear();
    service().Script("jobs", 200, kLockJobs);
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
    EXPECT_EQ(ReadFile(At(kJobsFileName)), "0,6,csv,1\r\njob\r\n");
    EXPECT_THAT(Messages(), testing::Contains("Info: calling JOBS.action returned 0"));
  }
}

}  // namespace
