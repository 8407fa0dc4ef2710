#include "commands/schedule.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/conf.h"
#include "support/process.h"

namespace {

constexpr uint32_t kNow = 1700000000;

std::string Num(int64_t n) {
  return std::to_string(n);
}

// A configuration bound to a fresh data directory for each test.
class ScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override { conf_create(dir_.path()); }
  void TearDown() override { conf_release(); }
  TempDir dir_;
};

struct DueCase {
  const char* name;
  uint32_t type;
  const char* section;    // where lastSync is set; null: nothing set
  std::string last_sync;  // the stored text
  bool due;
  int32_t result;  // result code after the call, starting from 0 (untouched)
};

TEST_F(ScheduleTest, IsSyncDueHonoursIntervals) {
  const DueCase cases[] = {
      {"jobs at interval", 5, "JOBS", Num(kNow - 599), true, 0},
      {"jobs a second early", 5, "JOBS", Num(kNow - 598), false, 104},
      {"targets at interval", 3, "TARGETS", Num(kNow - 86399), true, 0},
      {"targets a second early", 3, "TARGETS", Num(kNow - 86398), false, 104},
      {"channels at interval", 4, "CHANNELS", Num(kNow - 43199), true, 0},
      {"channels a second early", 4, "CHANNELS", Num(kNow - 43198), false, 104},
      {"jobs synced just now", 5, "JOBS", Num(kNow), false, 104},
      {"lastSync in the future", 5, "JOBS", Num(kNow + 1000), true, 0},
      {"lastSync not a number", 4, "CHANNELS", "soon", true, 0},
      {"fresh setup", 3, "TARGETS", "0", true, 0},
      {"missing section", 5, nullptr, "", true, 0},
      {"other section's lastSync", 5, "TARGETS", Num(kNow), true, 0},
      {"type 2 never due", 2, "JOBS", Num(0), false, 0},
      {"type 6 never due", 6, "JOBS", Num(0), false, 0},
  };
  for (const DueCase& c : cases) {
    SCOPED_TRACE(c.name);
    conf_create(dir_.path());
    if (c.section) conf_set(c.last_sync.c_str(), "lastSync", c.section);
    int32_t result = 0;
    EXPECT_EQ(IsSyncDue(kNow, c.type, &result), c.due);
    EXPECT_EQ(result, c.result);
  }
}

TEST_F(ScheduleTest, IsSyncDueWithoutResult) {
  conf_set(Num(kNow - 10).c_str(), "lastSync", "JOBS");
  EXPECT_FALSE(IsSyncDue(kNow, 5, nullptr));
  EXPECT_TRUE(IsSyncDue(kNow + 589, 5, nullptr));
}

// Owners and groups that are not ours.
uid_t OtherUid() {
  return geteuid() == 12345 ? 12346 : 12345;
}
gid_t OtherGid() {
  return getegid() == 54321 ? 54322 : 54321;
}

enum class Kind { kFile, kDirectory, kMissing, kSymlinkToOwn0700 };

struct ExecCase {
  const char* name;
  Kind kind;
  bool own_user;
  bool own_group;
  mode_t mode;
  bool executable;
};

void PrintTo(const ExecCase& c, std::ostream* os) {
  *os << c.name;
}

class IsExecutableByUserTest : public ::testing::TestWithParam<ExecCase> {};

TEST_P(IsExecutableByUserTest, FollowsOwnerGroupOtherRule) {
  const ExecCase& c = GetParam();
  TempDir dir;
  std::string path = dir / "x.action";
  switch (c.kind) {
    case Kind::kFile:
      WriteFile(path, "#!/bin/sh\n", c.mode);
      break;
    case Kind::kDirectory:
      ASSERT_EQ(mkdir(path.c_str(), c.mode), 0);
      break;
    case Kind::kMissing:
      break;
    case Kind::kSymlinkToOwn0700:
      WriteFile(dir / "target", "#!/bin/sh\n", 0700);
      ASSERT_EQ(symlink((dir / "target").c_str(), path.c_str()), 0);
      break;
  }
  if (c.kind == Kind::kFile) {
    uid_t uid = c.own_user ? geteuid() : OtherUid();
    gid_t gid = c.own_group ? getegid() : OtherGid();
    if (chown(path.c_str(), uid, gid) != 0) GTEST_SKIP() << "cannot give the file away here";
    // chown may clear special bits; set the mode again.
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
  }
  EXPECT_EQ(IsExecutableByUser(path.c_str()), c.executable);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, IsExecutableByUserTest,
    ::testing::Values(ExecCase{"OwnMode0700", Kind::kFile, true, true, 0700, true},
                      ExecCase{"OwnMode0100", Kind::kFile, true, true, 0100, true},
                      ExecCase{"OwnMode0644", Kind::kFile, true, true, 0644, false},
                      ExecCase{"OwnMode0011", Kind::kFile, true, true, 0011, false},
                      ExecCase{"OtherOwnerMode0711", Kind::kFile, false, false, 0711, true},
                      ExecCase{"OtherOwnerMode0701", Kind::kFile, false, false, 0701, false},
                      ExecCase{"OtherOwnerMode0710", Kind::kFile, false, false, 0710, false},
                      ExecCase{"OtherOwnerOurGroupMode0750", Kind::kFile, false, true, 0750, true},
                      ExecCase{"OtherOwnerOurGroupMode0050", Kind::kFile, false, true, 0050, false},
                      ExecCase{"OtherOwnerOurGroupMode0705", Kind::kFile, false, true, 0705, false},
                      ExecCase{"Directory", Kind::kDirectory, true, true, 0755, false},
                      ExecCase{"Missing", Kind::kMissing, true, true, 0, false},
                      ExecCase{"SymlinkToExecutable", Kind::kSymlinkToOwn0700, true, true, 0,
                               true}),
    [](const ::testing::TestParamInfo<ExecCase>& info) { return std::string(info.param.name); });

TEST(IsExecutableByUserNullTest, NoPath) {
  EXPECT_FALSE(IsExecutableByUser(nullptr));
}

// Everything in the log after the timestamp of each entry.
std::string LogMessages(const std::string& dir) {
  std::string log = ReadFile(dir + "/zarv.log");
  std::string messages;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t end = log.find('\n', pos);
    end = end == std::string::npos ? log.size() : end + 1;
    std::string line = log.substr(pos, end - pos);
    size_t gap = line.find("  ");
    messages += gap == std::string::npos ? line : line.substr(gap + 2);
    pos = end;
  }
  return messages;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

struct RunCase {
  const char* name;
  uint32_t type;
  const char* script;  // "@" stands for the data directory
  const char* logged;
};

TEST_F(ScheduleTest, RunActionScriptLogsWaitStatus) {
  const RunCase cases[] = {
      {"exit code 3", 5, "#!/bin/sh\nexit 3\n", "Info: calling JOBS.action returned 768\n"},
      {"exit code 0", 3, "#!/bin/sh\nexit 0\n", "Info: calling TARGETS.action returned 0\n"},
      {"killed by a signal", 4, "#!/bin/sh\nkill -TERM $$\n",
       "Info: calling CHANNELS.action returned 15\n"},
      {"interpreter missing", 5, "#!@/no-such-shell\n",
       "Info: calling JOBS.action returned 32512\n"},
      {"interpreter not executable", 5, "#!@/not-executable\n",
       "Info: calling JOBS.action returned 32256\n"},
  };
  WriteFile(dir_ / "not-executable", "#!/bin/sh\n", 0644);
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_ / (std::string(conf_section_name(c.type)) + ".action");
    WriteFile(path, Replace(c.script, "@", dir_.path()), 0755);
    unlink((dir_ / "zarv.log").c_str());
    RunActionScript(c.type);
    EXPECT_EQ(LogMessages(dir_.path()), c.logged);
    unlink(path.c_str());
  }
}

TEST_F(ScheduleTest, RunActionScriptSkipsWhatItMayNotRun) {
  const std::string script = "#!/bin/sh\n: > \"${0%/*}/ran\"\n";
  const std::string path = dir_ / "JOBS.action";
  struct {
    const char* name;
    void (*make)(const std::string& path, const std::string& script);
  } cases[] = {
      {"missing", [](const std::string&, const std::string&) {}},
      {"mode 0644", [](const std::string& p, const std::string& s) { WriteFile(p, s, 0644); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(path.c_str());
    c.make(path, script);
    RunActionScript(5);
    EXPECT_FALSE(FileExists(dir_ / "ran"));
    EXPECT_FALSE(FileExists(dir_ / "zarv.log"));
  }
}

TEST_F(ScheduleTest, RunActionScriptSkipsDirectoryNamedLikeScript) {
  ASSERT_EQ(mkdir((dir_ / "TARGETS.action").c_str(), 0755), 0);
  RunActionScript(3);
  EXPECT_FALSE(FileExists(dir_ / "zarv.log"));
}

TEST_F(ScheduleTest, RunActionScriptIgnoresTypesWithoutScript) {
  WriteFile(dir_ / "SETUP.action", "#!/bin/sh\n", 0755);
  RunActionScript(2);
  RunActionScript(6);
  EXPECT_FALSE(FileExists(dir_ / "zarv.log"));
}

TEST_F(ScheduleTest, RunActionScriptRunsPlainCommandsThroughShell) {
  // No interpreter line: the kernel refuses it and the shell runs it.
  WriteFile(dir_ / "JOBS.action", "printf '%s\\n%s\\n' \"$0\" \"$#\" > \"${0%/*}/args\"\n", 0755);
  RunActionScript(5);
  EXPECT_EQ(ReadFile(dir_ / "args"), dir_ / "JOBS.action\n0\n");
  EXPECT_EQ(LogMessages(dir_.path()), "Info: calling JOBS.action returned 0\n");
}

// Restores the working directory on scope exit.
class ScopedChdir {
 public:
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
    ScopedChdir cd(base.path());
    conf_create(dir);
    RunActionScript(5);
    EXPECT_EQ(LogMessages(dir), "Info: calling JOBS.action returned 0\n");
    conf_release();
  }
  EXPECT_EQ(ReadFile(dir + "/args"), dir + "/JOBS.action\n0\n");
  EXPECT_FALSE(FileExists(base / "pwned"));
  EXPECT_FALSE(FileExists(base / "decoy"));
}

}  // namespace
