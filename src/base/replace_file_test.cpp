/*
 * Runs replacements in temporary directories and checks three things after each: the status, the
 * target's content and mode, and which names remain in the directory. The last shows whether a
 * temporary was left behind. Failures are real ones, made with an absent directory, a file size
 * limit and a directory standing at the target's name.
 */
#include "base/replace_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

// Exits 0 when the replacement reports the short write that a small file
// size limit makes (root is bound by it too).
void ReplaceWithFileSizeLimit(const std::string& path, rlim_t bytes) {
  // Exceeding the limit raises SIGXFSZ, which by default ends the process; ignored, it lets
  // write() fail with EFBIG instead.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
  // With a limit of 16, the first write can take 16 of the 4096 bytes and the next one fails, so
  // this also covers a partial write.
  ReplaceStatus status = ReplaceFile(path, std::string(4096, 'n'), 0600);
  // Ends the child process without running the test program's exit handlers.
  _exit(status == ReplaceStatus::kWriteFailed ? 0 : 1);
}

TEST(ReplaceFile, ReplacesWholeWithTheGivenMode) {
  TempDir dir;
  const std::string path = dir / "data.csv";
  // A fixed umask makes the expected mode certain: 0666 less 022 is 0644.
  mode_t old_mask = umask(022);
  EXPECT_EQ(ReplaceFile(path, "first\n", 0666), ReplaceStatus::kOk);
  EXPECT_EQ(FileMode(path), 0644);
  EXPECT_EQ(ReplaceFile(path, "second\n", 0600), ReplaceStatus::kOk);
  umask(old_mask);
  EXPECT_EQ(ReadFile(path), "second\n");
  EXPECT_EQ(FileMode(path), 0600);  // the new file's mode, not the old one's
  // Empty content is a valid replacement: no write happens, yet the commit still puts an empty
  // file in place.
  EXPECT_EQ(ReplaceFile(path, "", 0600), ReplaceStatus::kOk);
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_THAT(DirEntries(dir.path()), testing::ElementsAre("data.csv"));
}

TEST(ReplaceFile, EveryFailureKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  const std::string path = dir / "zarv.conf";
  WriteFile(path, "old\n", 0600);

  // The directory is gone: nothing can be created.
  EXPECT_EQ(ReplaceFile(dir / "gone/zarv.conf", "new\n", 0600), ReplaceStatus::kNotCreated);

  // The disk fills up half way through.
  EXPECT_EXIT(ReplaceWithFileSizeLimit(path, 16), testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile(path), "old\n");
  EXPECT_THAT(DirEntries(dir.path()), testing::ElementsAre("zarv.conf"));

  // A directory stands where the file goes: the rename fails.
  const std::string blocked = dir / "blocked";
  // The temporary sits beside "blocked", not in it, so creating and writing succeed and only the
  // rename fails.
  std::filesystem::create_directories(blocked + "/keep");
  EXPECT_EQ(ReplaceFile(blocked, "new\n", 0600), ReplaceStatus::kNotRenamed);
  EXPECT_TRUE(std::filesystem::is_directory(blocked + "/keep"));
  EXPECT_THAT(DirEntries(dir.path()), testing::ElementsAre("blocked", "zarv.conf"));
}

TEST(FileReplacement, AbandonedWithoutCommit) {
  TempDir dir;
  const std::string path = dir / "jobs.csv";
  WriteFile(path, "old\n");
  {
    // The scope ends without Commit(), which leaves the removal to the destructor.
    FileReplacement replacement(path, 0666);
    ASSERT_EQ(replacement.status(), ReplaceStatus::kOk);
    EXPECT_TRUE(replacement.Write("par", 3));
    EXPECT_EQ(DirEntries(dir.path()).size(), 2u);  // the temporary sits beside it
  }
  EXPECT_EQ(ReadFile(path), "old\n");
  EXPECT_THAT(DirEntries(dir.path()), testing::ElementsAre("jobs.csv"));
}

TEST(FileReplacement, WritesInPiecesThenCommits) {
  TempDir dir;
  const std::string path = dir / "jobs.csv";
  FileReplacement replacement(path, 0600);
  EXPECT_TRUE(replacement.Write("a,b\r\n", 5));
  EXPECT_TRUE(replacement.Write("c,d\r\n", 5));
  EXPECT_FALSE(FileExists(path));  // nothing visible before the commit
  EXPECT_EQ(replacement.Commit(), ReplaceStatus::kOk);
  EXPECT_EQ(ReadFile(path), "a,b\r\nc,d\r\n");
  // The descriptor is -1 after the commit, so the write fails; the file already in place is not
  // touched.
  EXPECT_FALSE(replacement.Write("x", 1));  // committed: no more writes
}

TEST(FileReplacement, RulesNameTheTemporaryAndFixTheMode) {
  TempDir dir;
  ReplaceRules rules;
  rules.mode = 0644;
  rules.exact_mode = true;
  rules.temp_name = "m.prom.7.tmp";
  // A leftover under the very name the rules give; had it been opened instead of removed, the
  // exclusive create would fail.
  WriteFile(dir / rules.temp_name, "a killed run's", 0600);
  // This umask would cut 0644 down to 0600, so the mode check below passes only if the mode is set
  // explicitly after creation.
  mode_t old_mask = umask(077);
  {
    FileReplacement replacement(DataDir(dir.path()), "m.prom", rules);
    EXPECT_TRUE(replacement.Write("m 1\n", 4));
    EXPECT_THAT(DirEntries(dir.path()), testing::ElementsAre("m.prom.7.tmp"));
    EXPECT_EQ(replacement.Commit(Durability::kNone), ReplaceStatus::kOk);
  }
  // The umask belongs to the whole process, so it is put back before later tests create files.
  umask(old_mask);
  EXPECT_EQ(ReadFile(dir / "m.prom"), "m 1\n");
  EXPECT_EQ(FileMode(dir / "m.prom"), 0644);  // the umask notwithstanding
  EXPECT_THAT(DirEntries(dir.path()), testing::ElementsAre("m.prom"));
}

TEST(FileReplacement, TellsTheErrorOfTheFirstFailure) {
  TempDir dir;
  // The constructor has no descriptor to work with and reports the error that opening the
  // directory gave.
  FileReplacement missing(DataDir(dir / "gone"), "f", 0600);
  EXPECT_EQ(missing.status(), ReplaceStatus::kNotCreated);
  EXPECT_EQ(missing.error(), ENOENT);

  std::filesystem::create_directories(dir / "blocked/keep");
  FileReplacement blocked(DataDir(dir.path()), "blocked", 0600);
  // The constructor does not look at the target, so the directory in its place goes unnoticed
  // until the rename.
  EXPECT_EQ(blocked.error(), 0);
  EXPECT_EQ(blocked.Commit(), ReplaceStatus::kNotRenamed);
  EXPECT_EQ(blocked.error(), EISDIR);
}

}  // namespace
