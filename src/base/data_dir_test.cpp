#include "base/data_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/process.h"

namespace {

TEST(OpenRegularAt, OpensOnlyRegularFilesAndNeverWaits) {
  TempDir dir;
  WriteFile(dir / "file", "bytes", 0600);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "dir").c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  DataDir held(dir.path());
  ASSERT_GE(held.fd(), 0);
  const struct {
    const char* name;
    int flags;
    int error;  // 0: opened
  } cases[] = {
      {"file", O_RDONLY, 0},
      {"fifo", O_RDONLY, ENODEV},  // would wait for a writer without O_NONBLOCK
      {"fifo", O_RDWR, ENODEV},
      {"dir", O_RDONLY, ENODEV},
      {"link", O_RDONLY, 0},  // links are followed unless the caller says not to
      {"link", O_RDWR | O_NOFOLLOW, ELOOP},
      {"missing", O_RDONLY, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    int fd = OpenRegularAt(held, c.name, c.flags);
    EXPECT_EQ(fd >= 0 ? 0 : errno, c.error);
    if (fd >= 0) {
      // Blocking again: the flag only kept the open from waiting.
      EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
      close(fd);
    }
  }
  EXPECT_EQ(OpenRegularAt(DataDir(dir / "missing"), "file", O_RDONLY), -1);
}

// A rename of the directory, or a link put in its place, changes nothing
// for what was opened.
TEST(DataDir, FilesAreReachedThroughWhatWasOpened) {
  TempDir dir;
  MakeDirectories(dir / "data");
  WriteFile(dir / "data/file", "first", 0600);
  DataDir held(dir / "data");
  ASSERT_EQ(rename((dir / "data").c_str(), (dir / "moved").c_str()), 0);
  MakeDirectories(dir / "data");
  WriteFile(dir / "data/file", "planted", 0600);
  int fd = OpenRegularAt(held, "file", O_RDONLY);
  ASSERT_GE(fd, 0);
  char bytes[16] = {};
  EXPECT_EQ(read(fd, bytes, sizeof bytes), 5);
  EXPECT_EQ(std::string(bytes), "first");
  close(fd);
  EXPECT_EQ(held.PathOf("file"), dir / "data/file");  // messages name the path as given
  // The last level is never a link.
  ASSERT_EQ(symlink((dir / "moved").c_str(), (dir / "link").c_str()), 0);
  EXPECT_LT(DataDir(dir / "link").fd(), 0);
}

TEST(OnlyRootMayChange, EveryLevelIsRootsAlone) {
  std::string culprit;
  EXPECT_TRUE(OnlyRootMayChange("/", &culprit));
  EXPECT_TRUE(OnlyRootMayChange("/usr/bin", &culprit));
  // /tmp is sticky: others cannot move root's entries in it.
  TempDir dir;
  if (geteuid() == 0) {
    EXPECT_TRUE(OnlyRootMayChange(dir.path(), &culprit)) << culprit;
    ASSERT_EQ(chmod(dir.path().c_str(), 0775), 0);
    EXPECT_FALSE(OnlyRootMayChange(dir / "below", &culprit));
    EXPECT_EQ(culprit, dir.path());
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    // A link of root's is followed and its target checked as well.
    MakeDirectories(dir / "open");
    chmod((dir / "open").c_str(), 0777);
    ASSERT_EQ(symlink((dir / "open").c_str(), (dir / "link").c_str()), 0);
    EXPECT_FALSE(OnlyRootMayChange(dir / "link", &culprit));
    EXPECT_EQ(culprit, dir / "open");
  } else {
    // Not root's: whoever owns it may change it.
    EXPECT_FALSE(OnlyRootMayChange(dir.path(), &culprit));
    EXPECT_EQ(culprit, dir.path());
  }
}

}  // namespace
