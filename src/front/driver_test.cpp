/*
 * Runs EnsureDirectory against a scratch directory, covering null, existing, missing and blocked
 * paths.
 */
#include "front/driver.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/process.h"

namespace {

TEST(EnsureDirectory, ExistsOrCreatesOneLevel) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  EXPECT_EQ(EnsureDirectory(nullptr, true), -1);
  EXPECT_EQ(EnsureDirectory(dir.path().c_str(), false), 0);
  EXPECT_EQ(EnsureDirectory((dir / "file").c_str(), true), -1);  // never replaced
  // Must come before the creating call on "new" below: once the directory exists, this call would
  // return 0 as well.
  EXPECT_EQ(EnsureDirectory((dir / "new").c_str(), false), -1);
  EXPECT_EQ(EnsureDirectory((dir / "a/b").c_str(), true), -1);     // no parents made
  EXPECT_EQ(EnsureDirectory((dir / "file/x").c_str(), true), -1);  // through a file
  EXPECT_EQ(EnsureDirectory((dir / "new").c_str(), true), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "new"));
}

}  // namespace
