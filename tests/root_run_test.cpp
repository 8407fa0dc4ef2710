// A run as root on another user's data directory, seen from outside: it
// does the owner's work with the owner's rights, so that nothing the owner
// planted there (links to root's files, hard links, a hook) reaches root;
// and standard descriptors closed at the start take no file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/result_code.h"
#include "config/conf_keys.h"
#include "support/file_calls.h"
#include "support/zarv_conf.h"
#include "support/zarv_test.h"

using testing::Contains;
using testing::HasSubstr;
using testing::Not;

namespace {

// What a hook sees of its user, one line per run.
const char kIdentityHook[] =
    "#!/bin/sh\necho \"$(id -u) $(id -g) $(id -G) $HOME $USER $LOGNAME\" >> \"${0%/*}/hook.out\"\n";

const char kRootJobs[] = "0,5,csv,1\r\njob\r\n";

// A file's owner, group, mode and bytes, to see that a root file is left
// as it was.
struct FileState {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  std::string bytes;
  bool operator==(const FileState&) const = default;
  friend void PrintTo(const FileState& s, std::ostream* os) {
    *os << s.uid << ":" << s.gid << " mode " << std::oct << s.mode << std::dec << " \"" << s.bytes
        << "\"";
  }
};

FileState StateOf(const std::string& path) {
  FileState state;
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  state.uid = st.st_uid;
  state.gid = st.st_gid;
  state.mode = st.st_mode;
  state.bytes = ReadFile(path);
  return state;
}

// The line kIdentityHook writes when run as nobody with its passwd entry.
std::string NobodyIdentity() {
  struct passwd* pw = getpwuid(kNobody);
  EXPECT_NE(pw, nullptr);
  if (!pw) return "";
  const std::string gid = std::to_string(pw->pw_gid);
  return std::to_string(kNobody) + " " + gid + " " + gid + " " + pw->pw_dir + " " + pw->pw_name +
         " " + pw->pw_name + "\n";
}

class RootRunTest : public ZarvTest {
 protected:
  RootRunTest() {
    chmod(root_files_.path().c_str(), 0755);
    chmod(root_only_.path().c_str(), 0700);
    WriteFile(RootFile(), "root's own\n", 0644);
    WriteFile(RootConf(), "[SETUP]\nlogin=rootsecret;\nhash=c2VjcmV0;\n", 0600);
  }

  // Root's files: one anyone may read, and a configuration in a directory
  // only root may enter.
  std::string RootFile() const { return root_files_ / "file"; }
  std::string RootConf() const { return root_only_ / "secret.conf"; }

  // nobody's HOME and data directory, ready for a sync of the jobs.
  void PrepareNobodysDirectory() {
    RemoveTree(DataDir());
    WriteConf(SyncedConf());
    WriteFile(At(kJobsFileName), "old\r\n", 0644);
    WriteFile(At(kJobsSet.hook), kIdentityHook, 0755);
    GiveToNobody(home_.path());
  }

  void GiveToNobody(const std::string& dir) {
    ASSERT_EQ(lchown(dir.c_str(), kNobody, kNobody), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
      ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
  }

  // Every name in the data directory but `except` is nobody's.
  void ExpectAllNobodys(const std::vector<std::string>& except) {
    for (const std::string& name : DirEntries(DataDir())) {
      if (std::find(except.begin(), except.end(), name) != except.end()) continue;
      SCOPED_TRACE(name);
      struct stat st {};
      ASSERT_EQ(lstat(At(name).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kNobody);
      EXPECT_EQ(st.st_gid, kNobody);
    }
  }

  TempDir root_files_;
  TempDir root_only_;
};

TEST_F(RootRunTest, PlantedFilesReachNothingOfRoots) {
  REQUIRE_ROOT();
  const std::string dangling = root_only_ / "made-by-zarv";
  const struct {
    const char* name;
    std::function<void()> plant;
    std::vector<std::string> args;
    int32_t code;
    std::vector<std::string> planted;  // names left as they were planted
  } cases[] = {
      {"zarv.log a link to a root file",
       [&] { ASSERT_EQ(symlink(RootFile().c_str(), LogPath().c_str()), 0); },
       {"-j"},
       kResultOk,
       {kLogFileName}},
      {"zarv.log a link into a root-only directory",
       [&] { ASSERT_EQ(symlink(dangling.c_str(), LogPath().c_str()), 0); },
       {"-j"},
       kResultOk,
       {kLogFileName}},
      {"zarv.conf a link to a root-only configuration, -i",
       [&] {
         unlink(ConfPath().c_str());
         ASSERT_EQ(symlink(RootConf().c_str(), ConfPath().c_str()), 0);
       },
       {"-i"},
       kResultConfReadFailed,
       {kConfFileName}},
      {"zarv.conf a link to a root-only configuration, -j",
       [&] {
         unlink(ConfPath().c_str());
         ASSERT_EQ(symlink(RootConf().c_str(), ConfPath().c_str()), 0);
       },
       {"-j"},
       kResultConfReadFailed,
       {kConfFileName}},
      // Made by root: fs.protected_hardlinks keeps the owner from linking
      // a file that is not theirs, but not every kernel has it on.
      {"zarv.lock a hard link to a root file",
       [&] { ASSERT_EQ(link(RootFile().c_str(), At(kLockFileName).c_str()), 0); },
       {"-j"},
       kResultOk,
       {kLockFileName}},
      {"the job list a hard link to a root file",
       [&] {
         unlink(At(kJobsFileName).c_str());
         ASSERT_EQ(link(RootFile().c_str(), At(kJobsFileName).c_str()), 0);
       },
       {"-j"},
       kResultOk,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileState root_file = StateOf(RootFile());
    const FileState root_conf = StateOf(RootConf());
    PrepareNobodysDirectory();
    c.plant();
    service().Script("jobs", 200, kRootJobs);

    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, ExitStatusFor(c.code)) << r.err;
    EXPECT_EQ(StateOf(RootFile()), root_file);
    EXPECT_EQ(StateOf(RootConf()), root_conf);
    EXPECT_THAT(DirEntries(root_only_.path()), testing::ElementsAre("secret.conf"));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("rootsecret")));
    ExpectAllNobodys(c.planted);
    if (c.code == kResultOk) {
      EXPECT_EQ(ReadFile(At("hook.out")), NobodyIdentity());
      EXPECT_EQ(ReadFile(At(kJobsFileName)), kRootJobs);
    } else {
      EXPECT_FALSE(FileExists(At("hook.out")));
    }
    // The log names whom the run became, in zarv.log or, where zarv.log is
    // no file, on standard error.
    const bool log_planted = c.planted == std::vector<std::string>{kLogFileName};
    const std::string said = log_planted ? r.err : Log();
    EXPECT_THAT(LogMessages(said), Contains("Info: running as nobody, the owner of " + DataDir()));
  }
}

// Root's files as zarv.lock, zarv.log or zarv.conf in the owner's
// directory, left by an older root run or renamed there by the owner: the
// run gives none of them away, keeps their bytes and says who may.
TEST_F(RootRunTest, RootsFilesInTheOwnersDirectoryStayRootsAndAreNamed) {
  REQUIRE_ROOT();
  const struct {
    const char* name;
    int32_t code;  // a log the owner cannot open sends the entries to standard error
  } cases[] = {{kLockFileName, kResultLocked},
               {kLogFileName, kResultOk},
               {kConfFileName, kResultConfReadFailed}};
  for (const auto& c : cases) {
    const char* name = c.name;
    SCOPED_TRACE(name);
    PrepareNobodysDirectory();
    // A root-only file of root's, renamed by the owner.
    const std::string path = At(name);
    unlink(path.c_str());
    WriteFile(path, "[SETUP]\nlogin=rootsecret;\n", 0600);
    const FileState before = StateOf(path);
    service().Script("jobs", 200, kRootJobs);
    ProcessResult r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(c.code)) << r.err;
    EXPECT_EQ(StateOf(path), before);
    EXPECT_THAT(r.err, HasSubstr("  Warning: " + path + " is root's, not nobody's: give it to " +
                                 "them (chown nobody " + path + ")\n"));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("rootsecret")));
    EXPECT_EQ(FileExists(At("hook.out")), c.code == kResultOk);
  }
}

// The base directory's owner may put a link to a directory of root's where
// the data directory belongs: root's zarv.lock and zarv.log there stay root's.
TEST_F(RootRunTest, DataDirectoryLinkedToRootsGivesNothingAway) {
  REQUIRE_ROOT();
  WriteFile(root_files_ / kLockFileName, "", 0600);
  WriteFile(root_files_ / kLogFileName, "root's log\n", 0600);
  const FileState lock = StateOf(root_files_ / kLockFileName);
  const FileState log = StateOf(root_files_ / kLogFileName);
  RemoveTree(DataDir());
  GiveToNobody(home_.path());
  ASSERT_EQ(symlink(root_files_.path().c_str(), DataDir().c_str()), 0);
  ASSERT_EQ(lchown(DataDir().c_str(), kNobody, kNobody), 0);
  ProcessResult r = Run({"-j"});
  EXPECT_NE(r.exit_code, ExitStatusFor(kResultOk));
  EXPECT_EQ(StateOf(root_files_ / kLockFileName), lock);
  EXPECT_EQ(StateOf(root_files_ / kLogFileName), log);
}

// The report for monitors reads as the owner too, and, writing nothing,
// gives nothing away either.
TEST_F(RootRunTest, StatusReadsAsTheOwnerAndRepairsNothing) {
  REQUIRE_ROOT();
  PrepareNobodysDirectory();
  WriteFile(LogPath(), "", 0600);
  ASSERT_EQ(chown(LogPath().c_str(), 0, 0), 0);
  ProcessResult r = Run({"--status"});
  EXPECT_THAT(r.out, testing::StartsWith("ZARV ")) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("UNKNOWN")));
  EXPECT_EQ(StateOf(LogPath()).uid, 0u);

  // A link to a configuration only root may read: as nobody, it cannot be.
  WriteFile(RootConf(), "[JOBS]\nserial=1;\nlastSync=1;\n", 0600);
  ASSERT_EQ(unlink(ConfPath().c_str()), 0);
  ASSERT_EQ(symlink(RootConf().c_str(), ConfPath().c_str()), 0);
  r = Run({"--status", "-j"});
  EXPECT_EQ(r.exit_code, 3) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Permission denied"));
}

// A data directory an older root run made in the owner's base directory:
// the run goes on as the owner, who cannot lock it, and is told why.
TEST_F(RootRunTest, RootsDataDirectoryInTheOwnersBaseIsNamed) {
  REQUIRE_ROOT();
  PrepareNobodysDirectory();
  ASSERT_EQ(chown(DataDir().c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(DataDir().c_str(), 0755), 0);
  ProcessResult r = Run({"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultLocked)) << r.err;
  EXPECT_THAT(r.err, HasSubstr("  Warning: " + DataDir() +
                               " is root's, not nobody's: give it to "
                               "them (chown -R nobody " +
                               DataDir() + ")\n"));
  EXPECT_EQ(StateOf(ConfPath()).uid, kNobody);
}

TEST_F(RootRunTest, RootSetupMakesTheOwnersDirectory) {
  REQUIRE_ROOT();
  // sudo zarv -s ... in nobody's HOME, where .zarv is not there yet.
  GiveToNobody(home_.path());
  service().Script("setup", 200, kSetupAnswer);
  ProcessResult r = Run({"-s", "--login", "jane", "--passwd", "s3cret", "--target", "site"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
  ExpectAllNobodys({});
  struct stat st {};
  ASSERT_EQ(stat(DataDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(Messages().front(), "Info: running as nobody, the owner of " + home_.path());

  // The owner's own next run.
  WriteFile(At(kJobsSet.hook), kIdentityHook, 0755);
  ASSERT_EQ(chown(At(kJobsSet.hook).c_str(), kNobody, kNobody), 0);
  service().Script("jobs", 200, kRootJobs);
  env_.wrapper = kAsNobody;
  r = Run({"-j"});
  env_.wrapper.clear();
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
  EXPECT_EQ(ReadFile(At(kJobsFileName)), kRootJobs);
  EXPECT_THAT(Messages(), Not(Contains(HasSubstr("Error:"))));
  ExpectAllNobodys({});
}

TEST_F(RootRunTest, OwnerWithoutPasswdEntryGetsTheDirectorysGroupAlone) {
  REQUIRE_ROOT();
  uid_t uid = 4242;
  while (getpwuid(uid)) ++uid;
  const gid_t gid = 4343;
  WriteConf(SyncedConf());
  WriteFile(At(kJobsSet.hook), kIdentityHook, 0755);
  ASSERT_EQ(chown(home_.path().c_str(), uid, gid), 0);
  for (const std::string& name : DirEntries(DataDir()))
    ASSERT_EQ(chown(At(name).c_str(), uid, gid), 0);
  ASSERT_EQ(chown(DataDir().c_str(), uid, gid), 0);
  service().Script("jobs", 200, kRootJobs);
  // Root with a supplementary group, which the owner must not keep.
  env_.wrapper = {"/usr/bin/setpriv", "--groups=1234", "--"};
  ProcessResult r = Run({"-j"});
  env_.wrapper.clear();
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
  // No entry to take HOME, USER and LOGNAME from: the run's own stay.
  const std::string ids = std::to_string(uid) + " " + std::to_string(gid) + " ";
  EXPECT_EQ(ReadFile(At("hook.out")), ids + std::to_string(gid) + " " + home_.path() + "  \n");
  EXPECT_EQ(Messages().front(),
            "Info: running as " + std::to_string(uid) + ", the owner of " + DataDir());
}

TEST_F(RootRunTest, FailedSwitchTouchesNothing) {
  REQUIRE_ROOT();
  if (!FileExists(kStrace)) SKIP_OR_FAIL_IN_CI("needs strace");
  const struct {
    const char* name;
    const char* inject;
    std::string reason;
  } cases[] = {
      {"setresuid refused", "inject=setresuid:error=EPERM:when=1",
       std::string("setresuid: ") + strerror(EPERM)},
      // The check's own attempt to become root again, seen to succeed.
      {"root regained", "inject=setresuid:retval=0:when=2", "root could be regained"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrepareNobodysDirectory();
    const std::vector<std::string> before = DirEntries(DataDir());
    service().ClearRequests();
    env_.wrapper = {kStrace, "-f", "-qq", "-o", "/dev/null", "-e", c.inject, "--"};
    env_.extra = {"ASAN_OPTIONS=detect_leaks=0"};  // LeakSanitizer cannot run under ptrace
    ProcessResult r = Run({"-j"});
    env_.wrapper.clear();
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultLocked)) << r.err;
    EXPECT_THAT(LogMessages(r.err), testing::ElementsAre("Error: cannot run as the owner of " +
                                                             DataDir() + ": " + c.reason,
                                                         "Info: leaving with error 105"));
    EXPECT_EQ(DirEntries(DataDir()), before);
    EXPECT_TRUE(service().Requests().empty());
  }
}

TEST_F(RootRunTest, RunOnRootsOwnDirectoryStaysRoot) {
  REQUIRE_ROOT();
  WriteConf(SyncedConf());
  WriteFile(At(kJobsSet.hook), kIdentityHook, 0755);
  service().Script("jobs", 200, kRootJobs);
  ProcessResult r = Run({"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
  EXPECT_THAT(ReadFile(At("hook.out")), testing::StartsWith("0 0 "));
  EXPECT_EQ(Messages(), JobsSyncMessages({"Info: calling JOBS.action returned 0"}));
}

// zarv.conf with the hook of the jobs owed and the jobs just synced: every
// run calls the hook first and then leaves with 104, asking for nothing.
std::string OwedConf() {
  return "[JOBS]\nserial=5;\nlastSync=" + std::to_string(time(nullptr)) + ";\n" +
         kActionPendingKey + "=1;\n";
}

// A hook that notes who ran it and fails, so that it stays owed.
const char kOwedIdentityHook[] = "#!/bin/sh\necho \"$(id -u)\" >> \"${0%/*}/hook.out\"\nexit 1\n";

// Every entry below `dir` with its owner, mode and bytes.
std::map<std::string, FileState> TreeState(const std::string& dir) {
  std::map<std::string, FileState> states;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    FileState state;
    struct stat st {};
    lstat(entry.path().c_str(), &st);
    state.uid = st.st_uid;
    state.gid = st.st_gid;
    state.mode = st.st_mode;
    if (S_ISREG(st.st_mode)) state.bytes = ReadFile(entry.path());
    states[entry.path()] = state;
  }
  return states;
}

// Swaps `a` and `b` (a directory and a link to another) in one step.
bool Exchange(const std::string& a, const std::string& b) {
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// nobody's base directory as -p names it, HOME/pvr, with its data
// directory; and beside each a link to root's directory of the same name,
// for the owner to swap in.
class RootRaceTest : public RootRunTest {
 protected:
  std::string Base() const { return home_ / "pvr"; }
  std::string Data() const { return home_ / "pvr/zarv"; }

  void Prepare() {
    RemoveTree(Base());
    MakeDirectories(Data());
    WriteFile(Data() + "/" + kConfFileName, OwedConf(), 0600);
    WriteFile(Data() + "/" + kJobsSet.hook, kOwedIdentityHook, 0755);
    GiveToNobody(home_.path());
    // Root's own: a base with its data directory, with a zarv.conf of its own.
    MakeDirectories(root_files_ / "zarv");
    WriteFile(PathIn(root_files_ / "zarv", kConfFileName), OwedConf(), 0600);
    unlink((home_ / "pvr.root").c_str());
    unlink((Base() + "/zarv.root").c_str());
    ASSERT_EQ(symlink(root_files_.path().c_str(), (home_ / "pvr.root").c_str()), 0);
    ASSERT_EQ(symlink((root_files_ / "zarv").c_str(), (Base() + "/zarv.root").c_str()), 0);
    GiveToNobody(home_.path());
  }

  // What must never happen: the owner's hook run as root, a file of root's
  // in the owner's directories, a change to root's.
  void ExpectNothingOfRoots(const std::map<std::string, FileState>& roots_before) {
    for (const std::string& dir : {Base(), Data(), home_ / "pvr.root"}) {
      if (!std::filesystem::is_directory(std::filesystem::symlink_status(dir))) continue;
      for (const auto& [path, state] : TreeState(dir)) {
        if (path.find("zarv.root") == std::string::npos) {
          EXPECT_EQ(state.uid, kNobody) << path;
        }
      }
    }
    const std::string hooked = ReadFile(Data() + "/hook.out");
    EXPECT_THAT(hooked, Not(testing::StartsWith("0\n")));
    EXPECT_THAT(hooked, Not(HasSubstr("\n0\n")));
    EXPECT_EQ(TreeState(root_files_.path()), roots_before);
  }
};

// The owner swaps the data directory, and the base, for a link to root's
// own in a loop while root runs zarv again and again.
TEST_F(RootRaceTest, SwapsWhileRootRunsGainNothing) {
  REQUIRE_ROOT();
  const struct {
    const char* name;
    std::string a, b;
  } swaps[] = {{"the data directory", Data(), Base() + "/zarv.root"},
               {"the base directory", Base(), home_ / "pvr.root"}};
  for (const auto& swap : swaps) {
    SCOPED_TRACE(swap.name);
    Prepare();
    const auto roots_before = TreeState(root_files_.path());
    std::atomic<bool> stop{false};
    std::atomic<long> swapped{0};
    std::thread swapper([&] {
      while (!stop) swapped += Exchange(swap.a, swap.b) ? 1 : 0;
    });
    // Bounded both ways: enough runs for a plain loop to win on the old
    // code many times over, three seconds at most (a loaded machine with
    // the sanitizers manages a handful).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int runs = 0;
    for (; runs < 300 && std::chrono::steady_clock::now() < until; ++runs)
      Run({"-p", Base(), "-j"});
    stop = true;
    swapper.join();
    // Back as it was, if the loop stopped mid-swap.
    if (swapped % 2 != 0) {
      ASSERT_TRUE(Exchange(swap.a, swap.b));
    }
    EXPECT_GE(runs, 3);
    ExpectNothingOfRoots(roots_before);
  }
}

// The same, with the calls between the decision and the switch slowed down
// so that the swap always lands between them: the first two looks at the
// data directory (by name or through its descriptor) return 0.7 s late.
// strace writes each such look to its trace as the delay begins; the swap
// follows the first, and is undone after the second (or once the run is
// over), however long the run took to get there.
TEST_F(RootRaceTest, SwapBetweenDecisionAndSwitchGainsNothing) {
  REQUIRE_ROOT();
  if (!FileExists(kStrace)) SKIP_OR_FAIL_IN_CI("needs strace");
  Prepare();
  const auto roots_before = TreeState(root_files_.path());
  TempDir traces;
  const std::string trace = traces / "strace.out";
  env_.wrapper = {kStrace, "-f",  "-qq",
                  "-o",    trace, "-P",
                  Data(),  "-e",  "inject=newfstatat:delay_exit=700000:when=1..2",
                  "--"};
  env_.extra = {"ASAN_OPTIONS=detect_leaks=0"};  // LeakSanitizer cannot run under ptrace
  std::atomic<bool> over{false};
  // Whether `count` delayed looks have begun; false once the run is over
  // without them.
  auto delays_begun = [&](size_t count) {
    for (;;) {
      const std::string text = ReadFile(trace);
      size_t seen = 0;
      for (size_t at = text.find("(DELAYED)"); at != std::string::npos;
           at = text.find("(DELAYED)", at + 1))
        ++seen;
      if (seen >= count) return true;
      if (over) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  std::thread swapper([&] {
    const bool first = delays_begun(1);
    EXPECT_TRUE(first) << "no delayed look at the data directory";
    if (!first) return;
    EXPECT_TRUE(Exchange(Data(), Base() + "/zarv.root"));
    delays_begun(2);
    EXPECT_TRUE(Exchange(Data(), Base() + "/zarv.root"));
  });
  ProcessResult r = Run({"-p", Base(), "-j"});
  over = true;
  swapper.join();
  env_.wrapper.clear();
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultNotDue)) << r.err;
  ExpectNothingOfRoots(roots_before);
}

// Runs zarv with the start of `hook` (the exec of its path) held back
// 0.7 s, and calls `swap` once that exec has begun, and again after the
// run when it did; strace writes the exec to its trace as the delay
// begins. A run that never starts the hook by that path is not delayed.
ProcessResult RunWithStartSlowed(ZarvEnv& env, const std::vector<std::string>& args,
                                 const std::string& hook, const std::function<void()>& swap,
                                 std::string* trace_text = nullptr) {
  TempDir traces;
  const std::string trace = traces / "strace.out";
  env.wrapper = {kStrace,
                 "-f",
                 "-qq",
                 "-s",
                 "4096",
                 "-o",
                 trace,
                 "-e",
                 "trace=execve,execveat",
                 "-e",
                 "inject=execve:delay_enter=700000:when=1",
                 "--"};
  env.extra.push_back("ASAN_OPTIONS=detect_leaks=0");  // LeakSanitizer cannot run under ptrace
  std::atomic<bool> over{false};
  std::atomic<bool> swapped{false};
  const std::string begun = "execve(\"" + hook + "\"";
  std::thread swapper([&] {
    while (!over) {
      if (ReadFile(trace).find(begun) != std::string::npos) {
        swap();
        swapped = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  ProcessResult r = RunZarvBinary(env, args);
  over = true;
  swapper.join();
  if (swapped) swap();
  if (trace_text) *trace_text = ReadFile(trace);
  env.wrapper.clear();
  env.extra.pop_back();
  return r;
}

// Root's hook is a link to another user's link, in their directory, to
// root's own hook: they may re-point theirs at any moment, so it is not
// run, and the same chain is refused as the base (-p).
class RootChainTest : public RootRunTest {
 protected:
  RootChainTest() {
    chmod(home_.path().c_str(), 0755);
    chmod(theirs_.path().c_str(), 0755);
    EXPECT_EQ(chown(theirs_.path().c_str(), kNobody, kNobody), 0);
    WriteConf(OwedConf());
    WriteFile(root_files_ / "hook", kOwedIdentityHook, 0755);
    // Theirs: a script that says it ran, and links to either.
    WriteFile(theirs_ / "script", "#!/bin/sh\necho \"theirs $(id -u)\" >> " + Out() + "\n", 0755);
    EXPECT_EQ(chown((theirs_ / "script").c_str(), kNobody, kNobody), 0);
    PlantLink(root_files_ / "hook", theirs_ / "link");
    PlantLink(theirs_ / "script", theirs_ / "link.other");
    EXPECT_EQ(symlink((theirs_ / "link").c_str(), At(kJobsSet.hook).c_str()), 0);
  }
  void PlantLink(const std::string& to, const std::string& link) {
    unlink(link.c_str());
    ASSERT_EQ(symlink(to.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), kNobody, kNobody), 0);
  }
  // Where root's hook (by its $0) and theirs write.
  std::string Out() const { return At("hook.out"); }
  std::string Refused() const {
    const std::string hook = At(kJobsSet.hook);
    const std::string level = theirs_.path();
    return "Warning: " + hook + " is not run: others than root may change " + level +
           ", and a run as root runs only hooks that root alone may change (chown root " + level +
           "; chmod go-w " + level + "); it stays owed";
  }
  void ExpectNotRun() {
    EXPECT_EQ(ReadFile(Out()), "");
    EXPECT_EQ(ConfValue(ReadFile(ConfPath()), "JOBS", kActionPendingKey), "1");
  }
  TempDir theirs_;
};

TEST_F(RootChainTest, ThroughAnotherUsersLinkNothingRuns) {
  REQUIRE_ROOT();
  ProcessResult r = Run({"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultNotDue)) << r.err;
  EXPECT_THAT(LogMessages(r.err), Contains(Refused()));
  ExpectNotRun();

  // The base the same way: root's link to their link to root's base.
  MakeDirectories(root_files_ / "base/zarv");
  WriteFile(root_files_ / "base/zarv/zarv.conf", OwedConf(), 0600);
  PlantLink(root_files_ / "base", theirs_ / "base");
  const std::string base = root_files_ / "base.link";
  ASSERT_EQ(symlink((theirs_ / "base").c_str(), base.c_str()), 0);
  r = Run({"-p", base, "-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultLocked)) << r.err;
  const std::string level = theirs_.path();
  EXPECT_THAT(LogMessages(r.err),
              testing::ElementsAre("Error: others than root may change " + level +
                                       ", and a run as root works only where no one else may "
                                       "(chown root " +
                                       level + "; chmod go-w " + level + ")",
                                   "Info: leaving with error 105"));
}

// They re-point their link in a loop while root runs zarv again and again.
TEST_F(RootChainTest, RepointedWhileRootRunsNothingOfTheirsRuns) {
  REQUIRE_ROOT();
  std::atomic<bool> stop{false};
  std::atomic<long> swapped{0};
  std::thread swapper([&] {
    while (!stop) swapped += Exchange(theirs_ / "link", theirs_ / "link.other") ? 1 : 0;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int runs = 0;
  for (; runs < 300 && std::chrono::steady_clock::now() < until; ++runs) Run({"-j"});
  stop = true;
  swapper.join();
  EXPECT_GE(runs, 3);
  EXPECT_THAT(ReadFile(Out()), Not(HasSubstr("theirs")));
  ExpectNotRun();
}

// The same with the start slowed down, so that the swap always lands
// between the check and the exec.
TEST_F(RootChainTest, RepointedAsTheHookStartsNothingOfTheirsRuns) {
  REQUIRE_ROOT();
  if (!FileExists(kStrace)) SKIP_OR_FAIL_IN_CI("needs strace");
  ProcessResult r = RunWithStartSlowed(env_, {"-j"}, At(kJobsSet.hook), [&] {
    EXPECT_TRUE(Exchange(theirs_ / "link", theirs_ / "link.other"));
  });
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultNotDue)) << r.err;
  EXPECT_THAT(LogMessages(r.err), Contains(Refused()));
  ExpectNotRun();
}

// A run as the owner of a data directory in a base that someone else may
// rename entries in: a member of the base's group, or the base's owner,
// swaps another directory in while the hook starts. What starts is the
// held directory's program, or nothing.
class SwappedDataDirTest : public RootRunTest {
 protected:
  struct Case {
    const char* name;
    uid_t base_owner;
    mode_t base_mode;
  };
  static uid_t NoPasswdUid() {
    uid_t uid = 4242;
    while (getpwuid(uid)) ++uid;
    return uid;
  }
  std::string Base() const { return home_ / "base"; }
  std::string Data() const { return Base() + "/zarv"; }
  std::string Other() const { return Base() + "/other"; }
  std::string Out() const { return out_ / "hook.out"; }

  // nobody's data directory with `held` as its hook, and beside it the
  // other directory with `other`, of the base's owner.
  void Prepare(const Case& c, const std::function<void(const std::string&)>& held,
               const std::function<void(const std::string&)>& other) {
    RemoveTree(Base());
    MakeDirectories(Data());
    MakeDirectories(Other());
    chmod(home_.path().c_str(), 0755);
    chmod(out_.path().c_str(), 0777);
    unlink(Out().c_str());
    WriteFile(Data() + "/" + kConfFileName, OwedConf(), 0600);
    held(Data() + "/" + kJobsSet.hook);
    GiveToNobody(Data());
    ASSERT_EQ(lchown(Data().c_str(), kNobody, kNobody), 0);
    WriteFile(Other() + "/" + kConfFileName, OwedConf(), 0600);
    other(Other() + "/" + kJobsSet.hook);
    for (const std::string& path :
         {Other(), Other() + "/" + kJobsSet.hook, Other() + "/" + kConfFileName, Base()})
      ASSERT_EQ(lchown(path.c_str(), c.base_owner, c.base_owner), 0);
    ASSERT_EQ(chmod(Base().c_str(), c.base_mode), 0);
  }
  static void Script(const std::string& path, const std::string& says, const std::string& out) {
    WriteFile(path, "#!/bin/sh\necho \"" + says + " $(id -u)\" >> " + out + "\nexit 1\n", 0755);
  }
  static void Copy(const std::string& from, const std::string& to) {
    WriteFile(to, ReadFile(from), 0755);
  }
  std::vector<Case> Cases() const {
    return {{"a base its group may write", kNobody, 0775},
            {"another user's base", NoPasswdUid(), 0755}};
  }
  TempDir out_;
};

TEST_F(SwappedDataDirTest, AScriptIsNotStartedWhereOthersMayChangeItsPath) {
  REQUIRE_ROOT();
  if (!FileExists(kStrace)) SKIP_OR_FAIL_IN_CI("needs strace");
  const std::string hook = Data() + "/" + kJobsSet.hook;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Prepare(
        c, [&](const std::string& p) { Script(p, "held", Out()); },
        [&](const std::string& p) { Script(p, "other", Out()); });
    ProcessResult r = RunWithStartSlowed(env_, {"-p", Base(), "-j"}, hook,
                                         [&] { EXPECT_TRUE(Exchange(Data(), Other())); });
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultNotDue)) << r.err;
    EXPECT_EQ(ReadFile(Out()), "");
    EXPECT_THAT(LogMessages(r.err),
                Contains("Warning: " + hook + " is not run: others than nobody and root may " +
                         "change " + Base() + ", and a script runs only where no one else may " +
                         "change its path (chown nobody " + Base() + "; chmod go-w " + Base() +
                         "); it stays owed"));
    EXPECT_EQ(ConfValue(ReadFile(Data() + "/" + kConfFileName), "JOBS", kActionPendingKey), "1");
  }
}

TEST_F(SwappedDataDirTest, AProgramStartsThroughWhatWasChecked) {
  REQUIRE_ROOT();
  if (!FileExists(kStrace)) SKIP_OR_FAIL_IN_CI("needs strace");
  const std::string hook = Data() + "/" + kJobsSet.hook;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Which of the two ran, its wait status tells.
    Prepare(
        c, [](const std::string& p) { Copy("/bin/true", p); },
        [](const std::string& p) { Copy("/bin/false", p); });
    std::string trace;
    ProcessResult r = RunWithStartSlowed(
        env_, {"-p", Base(), "-j"}, hook, [&] { EXPECT_TRUE(Exchange(Data(), Other())); }, &trace);
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultNotDue)) << r.err;
    EXPECT_THAT(LogMessages(ReadFile(Data() + "/" + kLogFileName)),
                Contains("Info: calling JOBS.action returned 0"));
    EXPECT_NE(ConfValue(ReadFile(Data() + "/" + kConfFileName), "JOBS", kActionPendingKey), "1");
    // Through its descriptor, with its path as argv[0].
    EXPECT_THAT(trace, HasSubstr("execveat("));
    EXPECT_THAT(trace, HasSubstr(", \"\", [\"" + hook + "\"]"));
  }
}

// A root run that becomes the owner of a directory it found there says so
// to the person, for a setup before it sends anything: the owner chose
// what the run does there. One it made itself, only zarv.log hears of.
TEST_F(RootRunTest, BecomingTheOwnerOfADirectoryFoundIsSaidOnStandardError) {
  REQUIRE_ROOT();
  service().Script("setup", 200, kSetupAnswer);
  const std::string base = home_ / "shared";
  const std::vector<std::string> setup = {"-p",       base,     "-s",       "--login", "jane",
                                          "--passwd", "s3cret", "--target", "site"};
  for (const bool found : {true, false}) {
    SCOPED_TRACE(found ? "found" : "made");
    RemoveTree(base);
    MakeDirectories(base);
    chmod(home_.path().c_str(), 0755);
    if (found) {
      ASSERT_EQ(chmod(base.c_str(), 01777), 0);  // a sticky base, as /tmp
      MakeDirectories(base + "/zarv");
      ASSERT_EQ(chown((base + "/zarv").c_str(), kNobody, kNobody), 0);
    } else {
      ASSERT_EQ(chown(base.c_str(), kNobody, kNobody), 0);
    }
    ProcessResult r = Run(setup);
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
    const std::string said =
        "Info: running as nobody, the owner of " + base + (found ? "/zarv" : "");
    EXPECT_THAT(LogMessages(ReadFile(base + "/zarv/" + kLogFileName)), Contains(said));
    if (found) {
      EXPECT_THAT(LogMessages(r.err), Contains(said));
    } else {
      EXPECT_THAT(LogMessages(r.err), Not(Contains(said)));
    }
  }
}

// A run that stays root: only where no one else may write, and only hooks
// of root's that no one else may write.
TEST_F(RootRunTest, StayingRootNeedsDirectoriesAndHooksOfRootsAlone) {
  REQUIRE_ROOT();
  chmod(home_.path().c_str(), 0755);
  const std::string hook = At(kJobsSet.hook);
  const std::string not_run = "Warning: " + hook + " is not run: it is nobody's with mode 0755, " +
                              "and a run as root runs only hooks that root alone may write " +
                              "(chown root:root " + hook + "; chmod go-w " + hook +
                              "); it stays owed";
  const struct {
    const char* name;
    mode_t base_mode;
    mode_t data_mode;
    uid_t hook_owner;
    mode_t hook_mode;
    int32_t code;
    std::string said;  // "": the hook runs
  } cases[] = {
      {"root's, 0755 throughout", 0755, 0755, 0, 0755, kResultNotDue, ""},
      {"a sticky base for all", 01777, 0755, 0, 0755, kResultNotDue, ""},
      {"a hook of another user's", 0755, 0755, kNobody, 0755, kResultNotDue, not_run},
      {"a hook the group may write", 0755, 0755, 0, 0775, kResultNotDue,
       "Warning: " + hook + " is not run: it is root's with mode 0775, and a run as root runs " +
           "only hooks that root alone may write (chown root:root " + hook + "; chmod go-w " +
           hook + "); it stays owed"},
      {"a data directory the group may write, another user's hook", 0755, 0775, kNobody, 0755,
       kResultLocked,
       "Error: " + DataDir() + " may be written by others than its owner, and a run as root " +
           "works only where no one else may write (chmod go-w " + DataDir() + ")"},
      {"a base others may write", 0757, 0755, 0, 0755, kResultLocked,
       "Error: " + home_.path() + " may be written by others than its owner, and a run as " +
           "root works only where no one else may write (chmod go-w " + home_.path() + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(DataDir());
    WriteConf(OwedConf());
    WriteFile(hook, kOwedIdentityHook, c.hook_mode);
    ASSERT_EQ(chmod(hook.c_str(), c.hook_mode), 0);
    ASSERT_EQ(chown(hook.c_str(), c.hook_owner, c.hook_owner ? kNobody : 0), 0);
    ASSERT_EQ(chmod(DataDir().c_str(), c.data_mode), 0);
    ASSERT_EQ(chmod(home_.path().c_str(), c.base_mode), 0);
    ProcessResult r = Run({"-j"});
    chmod(home_.path().c_str(), 0755);
    EXPECT_EQ(r.exit_code, ExitStatusFor(c.code)) << r.err;
    EXPECT_EQ(ReadFile(At("hook.out")), c.said.empty() ? "0\n" : "");
    if (!c.said.empty()) {
      EXPECT_THAT(r.err, HasSubstr("  " + c.said + "\n"));
    }
    // Still owed: it runs once it is mended.
    EXPECT_THAT(ReadFile(ConfPath()), HasSubstr(std::string(kActionPendingKey) + "=1;"));
  }
}

// After the switch the hook sees the owner's environment, as cron gives it,
// and nothing of root's but the locale, the time zone and zarv's own.
TEST_F(RootRunTest, HookEnvironmentAfterTheSwitchHoldsNothingOfRoots) {
  REQUIRE_ROOT();
  PrepareNobodysDirectory();
  WriteFile(At(kJobsSet.hook), "#!/bin/sh\nenv > \"${0%/*}/hook.env\"\n", 0755);
  ASSERT_EQ(chown(At(kJobsSet.hook).c_str(), kNobody, kNobody), 0);
  service().Script("jobs", 200, kRootJobs);
  env_.extra = {"SSH_AUTH_SOCK=/root/.ssh/agent",
                "API_TOKEN=rootsecret",
                "LANG=C.UTF-8",
                "LC_TIME=C",
                "ZARV_TEST_MARK=kept",
                "PATH=/root/bin:/usr/bin"};
  ProcessResult r = Run({"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
  struct passwd* pw = getpwuid(kNobody);
  ASSERT_NE(pw, nullptr);
  std::vector<std::string> env;
  for (std::string line : Lines(ReadFile(At("hook.env")))) {
    // The shell's own.
    if (line.starts_with("PWD=") || line.starts_with("OLDPWD=") || line.starts_with("SHLVL=") ||
        line.starts_with("_="))
      continue;
    env.push_back(line);
  }
  std::sort(env.begin(), env.end());
  const std::string name = pw->pw_name;
  std::vector<std::string> want = {"HOME=" + std::string(pw->pw_dir),
                                   "LANG=C.UTF-8",
                                   "LC_TIME=C",
                                   "LOGNAME=" + name,
                                   "PATH=/usr/local/bin:/usr/bin:/bin",
                                   "SHELL=" + std::string(pw->pw_shell),
                                   "TZ=UTC",
                                   "USER=" + name,
                                   "ZARV_HOOK_DATA_DIR=" + DataDir(),
                                   "ZARV_HOOK_DATA_SET=jobs",
                                   "ZARV_HOOK_FILE=" + At(kJobsFileName),
                                   "ZARV_HOOK_PREVIOUS_SERIAL=",
                                   "ZARV_HOOK_SERIAL=5",
                                   "ZARV_SERVICE_URL=" + service().base_url(),
                                   "ZARV_TEST_MARK=kept"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(env, want);
}

// An owner without a passwd entry gets the directory's group only when it
// is no system group: else the run refuses, and says why.
TEST_F(RootRunTest, OwnerWithoutPasswdEntryAndASystemGroupIsRefused) {
  REQUIRE_ROOT();
  uid_t uid = 4242;
  while (getpwuid(uid)) ++uid;
  WriteConf(SyncedConf());
  WriteFile(At(kJobsSet.hook), kIdentityHook, 0755);
  for (gid_t gid : {gid_t{0}, gid_t{42}}) {
    SCOPED_TRACE(gid);
    ASSERT_EQ(chown(home_.path().c_str(), uid, gid), 0);
    ASSERT_EQ(chown(DataDir().c_str(), uid, gid), 0);
    ProcessResult r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultLocked)) << r.err;
    EXPECT_THAT(
        LogMessages(r.err),
        testing::ElementsAre(
            "Error: cannot run as the owner of " + DataDir() + ": uid " + std::to_string(uid) +
                " has no passwd entry and the directory's group " + std::to_string(gid) +
                " is a system group (chgrp it to a group of the user's "
                "own)",
            "Info: leaving with error 105"));
    EXPECT_FALSE(FileExists(At("hook.out")));
  }
}

// Runs as whoever runs the tests: root, and nobody in the second pass.
TEST_F(RootRunTest, ClosedStandardDescriptorsTakeNoFile) {
  // Enough for -v to fill the output buffer, so that the echo is written
  // while zarv.lock is open, not only at the exit.
  std::string extra = "[Extra]\n";
  for (int i = 0; i < 300; ++i) extra += "key" + std::to_string(i) + "=value;\n";
  WriteConf(SyncedConf() + extra);
  service().Script("jobs", 404, "");
  const struct {
    const char* name;
    const char* closing;
    std::vector<std::string> args;
    int32_t code;
  } cases[] = {
      {"standard error closed", "2>&-", {"-j"}, kResultHttpStatus},
      {"standard output closed, verbose", ">&-", {"-v", "-j"}, kResultHttpStatus},
      {"all three closed, verbose", "<&- >&- 2>&-", {"-v", "-j"}, kResultHttpStatus},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(At(kLockFileName).c_str());
    unlink(LogPath().c_str());
    env_.wrapper = {"/bin/sh", "-c", std::string("exec \"$@\" ") + c.closing, "sh"};
    ProcessResult r = Run(c.args);
    env_.wrapper.clear();
    EXPECT_EQ(r.exit_code, ExitStatusFor(c.code));
    ASSERT_TRUE(FileExists(At(kLockFileName)));
    EXPECT_EQ(ReadFile(At(kLockFileName)), "");
    EXPECT_THAT(Messages(), Contains("Error: server status received: 404"));
  }
}

}  // namespace
