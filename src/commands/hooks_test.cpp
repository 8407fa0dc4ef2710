/*
 * Checks which hook files may run, what a run of one logs, and how a hand-over settles the owed
 * mark. The execute rule is tested on made-up file statuses and then on real files. The other
 * tests write small shell scripts as hooks into a temporary data directory, run them, and compare
 * zarv.log, marker files or zarv.conf with the exact text expected. The log goes to the directory
 * last given to SetLogDirectory, a setting shared by the whole process, so each test that reads it
 * sets it first and clears it afterwards.
 */
#include "commands/hooks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/data_dir.h"
#include "base/data_set.h"
#include "base/log.h"
#include "base/result_code.h"
#include "base/run_settings.h"
#include "config/conf.h"
#include "config/stored_state.h"
#include "support/log_lines.h"
#include "support/process.h"

namespace {

// Passed to MayExecute in place of the process's real ids, so the table gives the same results
// whoever runs the tests.
constexpr uid_t kMe = 1000;
constexpr gid_t kMyGroup = 1000;
constexpr uid_t kOther = 2000;
constexpr gid_t kOtherGroup = 2000;

struct ExecCase {
  const char* name;
  mode_t type;  // S_IFREG, S_IFDIR
  uid_t owner;
  gid_t group;
  mode_t mode;
  bool executable;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ExecCase& c, std::ostream* os) {
  *os << c.name;
}

class MayExecuteTest : public ::testing::TestWithParam<ExecCase> {};

TEST_P(MayExecuteTest, FollowsOwnerGroupOtherRule) {
  const ExecCase& c = GetParam();
  // Zeroed first, as only the three fields the rule reads are filled in. File type and permission
  // bits share st_mode, hence the OR.
  struct stat st {};
  st.st_mode = c.type | c.mode;
  st.st_uid = c.owner;
  st.st_gid = c.group;
  EXPECT_EQ(MayExecute(st, kMe, kMyGroup), c.executable);
}

// The owner bit is needed in every accepted case. A group member is let in by 0750 but not by
// 0050, which lacks the owner's bit, nor by 0705, which lacks the group's. A stranger needs all
// three: 0711 passes, 0701 and 0710 do not.
INSTANTIATE_TEST_SUITE_P(
    Modes, MayExecuteTest,
    ::testing::Values(
        ExecCase{"OwnMode0700", S_IFREG, kMe, kMyGroup, 0700, true},
        ExecCase{"OwnMode0100", S_IFREG, kMe, kMyGroup, 0100, true},
        ExecCase{"OwnMode0644", S_IFREG, kMe, kMyGroup, 0644, false},
        ExecCase{"OwnMode0011", S_IFREG, kMe, kMyGroup, 0011, false},
        ExecCase{"OtherOwnerMode0711", S_IFREG, kOther, kOtherGroup, 0711, true},
        ExecCase{"OtherOwnerMode0701", S_IFREG, kOther, kOtherGroup, 0701, false},
        ExecCase{"OtherOwnerMode0710", S_IFREG, kOther, kOtherGroup, 0710, false},
        ExecCase{"OtherOwnerOurGroupMode0750", S_IFREG, kOther, kMyGroup, 0750, true},
        ExecCase{"OtherOwnerOurGroupMode0050", S_IFREG, kOther, kMyGroup, 0050, false},
        ExecCase{"OtherOwnerOurGroupMode0705", S_IFREG, kOther, kMyGroup, 0705, false},
        ExecCase{"RootGetsNoException", S_IFREG, kOther, kOtherGroup, 0644, false},
        ExecCase{"Directory", S_IFDIR, kMe, kMyGroup, 0755, false}),
    [](const ::testing::TestParamInfo<ExecCase>& info) { return std::string(info.param.name); });

// The rule applied to real files of this process's own user.
TEST(IsExecutableByUserTest, StatsTheFileForThisProcess) {
  // Each file is created by this process and so belongs to its effective user, which leaves the
  // mode and the file type to decide.
  TempDir dir;
  WriteFile(dir / "run", "#!/bin/sh\n", 0700);
  WriteFile(dir / "plain", "#!/bin/sh\n", 0644);
  ASSERT_EQ(mkdir((dir / "dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink((dir / "run").c_str(), (dir / "link").c_str()), 0);
  EXPECT_TRUE(IsExecutableByUser((dir / "run").c_str()));
  EXPECT_TRUE(IsExecutableByUser((dir / "link").c_str()));  // links are followed
  EXPECT_FALSE(IsExecutableByUser((dir / "plain").c_str()));
  EXPECT_FALSE(IsExecutableByUser((dir / "dir").c_str()));
  EXPECT_FALSE(IsExecutableByUser((dir / "missing").c_str()));
  EXPECT_FALSE(IsExecutableByUser(nullptr));
}

// A configuration bound to a fresh data directory for each test.
class HooksTest : public ::testing::Test {
 protected:
  // The log keeps being written through this fixture's data_dir_, so TearDown unsets it while the
  // member still exists.
  void SetUp() override { SetLogDirectory(&data_dir_); }
  void TearDown() override { SetLogDirectory(nullptr); }
  // Must stay declared before data_dir_, whose initializer uses its path.
  TempDir dir_;
  DataDir data_dir_{dir_.path()};
};

// Every message logged to the data directory's zarv.log, each with its "\n".
std::string LoggedIn(const std::string& dir) {
  std::string messages;
  for (const std::string& m : LogMessages(ReadFile(dir + "/zarv.log"))) messages += m + "\n";
  return messages;
}

// The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, since an empty string matches at every position and the loop
// would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

struct RunCase {
  const char* name;
  uint32_t type;
  const char* script;  // "@" stands for the data directory
  std::string logged;
};

// The number logged after "returned" is the raw wait status: an exit status sits in the high byte,
// so 3 gives 3 * 256 = 768, 126 gives 32256 and 127 gives 32512. A death by signal 15 leaves plain
// 15.
TEST_F(HooksTest, RunActionScriptLogsWaitStatus) {
  const std::string kAgain = "; it runs again at the next run of that data set\n";
  const RunCase cases[] = {
      {"exit code 3", 5, "#!/bin/sh\nexit 3\n",
       "Info: calling JOBS.action returned 768\n"
       "Warning: JOBS.action ended with exit status 3" +
           kAgain},
      {"exit code 0", 3, "#!/bin/sh\nexit 0\n", "Info: calling TARGETS.action returned 0\n"},
      {"killed by a signal", 4, "#!/bin/sh\nkill -TERM $$\n",
       "Info: calling CHANNELS.action returned 15\n"
       "Warning: CHANNELS.action was killed by signal 15" +
           kAgain},
      {"interpreter missing", 5, "#!@/no-such-shell\n",
       "Info: calling JOBS.action returned 32512\n"
       "Warning: JOBS.action could not be executed (exit status 127)" +
           kAgain},
      {"interpreter not executable", 5, "#!@/not-executable\n",
       "Info: calling JOBS.action returned 32256\n"
       "Warning: JOBS.action could not be executed (exit status 126)" +
           kAgain},
  };
  // Present but without execute bits, so a script naming it as interpreter ends with 126, where a
  // missing interpreter gives 127.
  WriteFile(dir_ / "not-executable", "#!/bin/sh\n", 0644);
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_ / (std::string(FindDataSet(c.type)->section) + ".action");
    WriteFile(path, Replace(c.script, "@", dir_.path()), 0755);
    // Starts each case with no log, as the comparison below is with the whole file.
    unlink((dir_ / "zarv.log").c_str());
    RunActionScript(data_dir_, *FindDataSet(c.type), kDefaultHookDeadline);
    EXPECT_EQ(LoggedIn(dir_.path()), c.logged);
    unlink(path.c_str());
  }
}

TEST_F(HooksTest, RunActionScriptSkipsWhatItMayNotRun) {
  const std::string script = "#!/bin/sh\n: > \"${0%/*}/ran\"\n";
  const std::string path = dir_ / "JOBS.action";
  struct {
    const char* name;
    void (*make)(const std::string& path, const std::string& script);
  } cases[] = {
      {"missing", [](const std::string&, const std::string&) {}},
      {"mode 0644", [](const std::string& p, const std::string& s) { WriteFile(p, s, 0644); }},
      {"a directory",
       [](const std::string& p, const std::string&) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears whatever the previous case left, be it a file, a directory or nothing.
    std::filesystem::remove_all(path);
    c.make(path, script);
    RunActionScript(data_dir_, *FindDataSet(kRequestJobs), kDefaultHookDeadline);
    EXPECT_FALSE(FileExists(dir_ / "ran"));
    // Being skipped is silent: not even an empty log may appear.
    EXPECT_FALSE(FileExists(dir_ / "zarv.log"));
  }
}

TEST_F(HooksTest, RunActionScriptRunsPlainCommandsThroughShell) {
  // No interpreter line: the kernel refuses it and the shell runs it.
  WriteFile(dir_ / "JOBS.action", "printf '%s\\n%s\\n' \"$0\" \"$#\" > \"${0%/*}/args\"\n", 0755);
  RunActionScript(data_dir_, *FindDataSet(kRequestJobs), kDefaultHookDeadline);
  // The script sees its full path as $0 and gets no arguments.
  EXPECT_EQ(ReadFile(dir_ / "args"), dir_ / "JOBS.action\n0\n");
  EXPECT_EQ(LoggedIn(dir_.path()), "Info: calling JOBS.action returned 0\n");
}

// The owed mark after a hand-over, in memory and on disk: it goes only when
// the hook succeeded or is gone, and a run that has failed already (its
// serial never reached zarv.conf) writes nothing.
TEST_F(HooksTest, HandOverSettlesTheMarkAndWritesItOnlyForARunThatWent) {
  const std::string owed = "[JOBS]\nserial=7;\nlastSync=0;\nactionPending=1;\n";
  const std::string settled = "[JOBS]\nserial=7;\nlastSync=0;\n";
  const std::string hook = dir_ / "JOBS.action";
  const struct {
    const char* name;
    const char* script;  // null: no hook at all
    mode_t mode;
    bool run_failed;
    bool owed_after;
    const std::string& on_disk;
  } cases[] = {
      {"succeeds", "#!/bin/sh\nexit 0\n", 0755, false, false, settled},
      {"succeeds after a failed write", "#!/bin/sh\nexit 0\n", 0755, true, false, owed},
      {"fails", "#!/bin/sh\nexit 1\n", 0755, false, true, owed},
      {"not executable", "#!/bin/sh\nexit 0\n", 0644, false, true, owed},
      {"gone", nullptr, 0, false, false, settled},
      {"gone after a failed write", nullptr, 0, true, false, owed},
  };
  const DataSet& jobs = *FindDataSet(kRequestJobs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(hook.c_str());
    if (c.script) WriteFile(hook, c.script, c.mode);
    // Put back for each case, because a hand-over that settles the mark rewrites the file.
    WriteFile(dir_ / "zarv.conf", owed, 0600);
    Conf conf;
    ASSERT_NE(conf_read(conf, data_dir_, false), nullptr);
    // kResultOk even where the hook fails or may not run: the result reports the rewrite of
    // zarv.conf, not the hook's end.
    EXPECT_EQ(HandOver(conf, jobs, kDefaultHookDeadline, -1, c.run_failed), kResultOk);
    // Memory and disk are checked apart because they differ after a failed write: the mark is gone
    // from `conf`, while the file still has actionPending=1.
    EXPECT_EQ(ReadStoredState(conf, jobs).owed, c.owed_after);
    EXPECT_EQ(ReadFile(dir_ / "zarv.conf"), c.on_disk);
  }
}

// Restores the working directory on scope exit.
class ScopedChdir {
 public:
  // The old directory is saved in the initializer list, before chdir changes it. EXPECT is used
  // here and in the destructor because gtest's ASSERT macros return a value-less result, which
  // constructors and destructors do not allow.
  explicit ScopedChdir(const std::string& dir) : old_(std::filesystem::current_path()) {
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~ScopedChdir() { EXPECT_EQ(chdir(old_.c_str()), 0); }

 private:
  std::filesystem::path old_;
};

TEST(RunActionScriptTest, ShellCharactersInDataDirectoryAreNotInterpreted) {
  TempDir base;
  // Were the path split on blanks, base/a would run; were it parsed by a
  // shell, pwned would appear in the working directory.
  const std::string dir = base / "a b;$(touch pwned);c";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  WriteFile(base / "a", "#!/bin/sh\n: > \"${0%/*}/decoy\"\n", 0755);
  WriteFile(dir + "/JOBS.action",
            "#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$#\" > \"${0%/*}/args\"\n", 0755);
  {
    // A stray `touch pwned` would act in the working directory, so that is moved to where the
    // check below looks. The block ends before `base` goes, so the process is never left in a
    // removed directory.
    ScopedChdir cd(base.path());
    const DataDir data_dir(dir);
    SetLogDirectory(&data_dir);
    RunActionScript(data_dir, *FindDataSet(kRequestJobs), kDefaultHookDeadline);
    EXPECT_EQ(LoggedIn(dir), "Info: calling JOBS.action returned 0\n");
    // Unset before data_dir, local to this block, is destroyed.
    SetLogDirectory(nullptr);
  }
  EXPECT_EQ(ReadFile(dir + "/args"), dir + "/JOBS.action\n0\n");
  EXPECT_FALSE(FileExists(base / "pwned"));
  EXPECT_FALSE(FileExists(base / "decoy"));
}

}  // namespace
