/*
 * Exercises the configuration store against real files in a temporary directory. The tests bind a
 * Conf to the directory with conf_create or conf_read, change it with conf_set, and check the
 * exact bytes, mode and directory entries after conf_write. They also cover lookups, number
 * conversion at the 32-bit limits and failures that must leave the old file as it was.
 */
#include "config/conf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "base/result_code.h"
#include "support/process.h"

namespace {

// Exits 0 when conf_write reports the failure that a small file size limit
// makes, which holds for root as well.
void WriteWithFileSizeLimit(const Conf& conf, rlim_t bytes) {
  // By default SIGXFSZ kills the process when a write passes the limit. Ignored, the write fails
  // with an error that conf_write can report.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {bytes, bytes};
  // The limit holds for the whole process, so this function must run in the child of a death test.
  setrlimit(RLIMIT_FSIZE, &limit);
  // _exit skips destructors and exit handlers, so the child does not clean up objects it shares by
  // copy with the parent test.
  _exit(conf_write(conf) == kResultConfWriteFailed ? 0 : 1);
}

class ConfTest : public testing::Test {
 protected:
  std::string ConfPath() const { return dir_ / "zarv.conf"; }
  // The "::" picks the free function; the bare name would find this member.
  std::vector<std::string> DirEntries() const { return ::DirEntries(dir_.path()); }
  // What the setup command stores, in its order.
  void SetLikeSetup() {
    // conf_set takes value, key and section in that order, while conf_get takes key, then section.
    conf_set(conf_, "jane", "login", "SETUP");
    conf_set(conf_, "hash24hash24hash24hash==", "hash", "SETUP");
    conf_set(conf_, "site", "target", "SETUP");
    conf_set(conf_, "csv", "docType", "SETUP");
    for (const char* s : {"TARGETS", "CHANNELS", "JOBS"}) {
      conf_set(conf_, "0", "serial", s);
      conf_set(conf_, "0", "lastSync", s);
    }
  }

  TempDir dir_;
  Conf conf_;
};

TEST_F(ConfTest, FreshConfigurationWritesSectionsInBucketOrder) {
  conf_create(conf_, dir_.path());
  SetLikeSetup();
  ASSERT_EQ(conf_write(conf_), 0);
  const std::string written = ReadFile(ConfPath());
  EXPECT_EQ(written,
            "[JOBS]\nserial=0;\nlastSync=0;\n"
            "[TARGETS]\nserial=0;\nlastSync=0;\n"
            "[CHANNELS]\nserial=0;\nlastSync=0;\n"
            "[SETUP]\nlogin=jane;\ndocType=csv;\ntarget=site;\nhash=hash24hash24hash24hash==;\n");
  EXPECT_EQ(FileMode(ConfPath()), 0600);

  // Read back into 16 buckets, the same content comes out in another order.
  ASSERT_NE(conf_read(conf_, dir_.path(), false), nullptr);
  EXPECT_EQ(*conf_get(conf_, "hash", "SETUP"), "hash24hash24hash24hash==");
  ASSERT_EQ(conf_write(conf_), 0);
  // Only SETUP changes place, from last to first; the three data set sections keep their order
  // among themselves.
  EXPECT_THAT(ReadFile(ConfPath()), testing::StartsWith("[SETUP]\n"));
  EXPECT_THAT(
      ReadFile(ConfPath()),
      testing::HasSubstr("[JOBS]\nserial=0;\nlastSync=0;\n[TARGETS]\nserial=0;\nlastSync=0;\n"
                         "[CHANNELS]\nserial=0;\nlastSync=0;\n"));
  EXPECT_THAT(DirEntries(), testing::ElementsAre("zarv.conf"));  // no temporary left
}

TEST_F(ConfTest, RoundTripKeepsEveryValue) {
  conf_create(conf_, dir_.path());
  SetLikeSetup();
  conf_set(conf_, "2009-12-31", "aboValidThrough", "SETUP");
  // Blanks, "=", brackets and "#" are plain bytes inside a value, which runs up to its ";".
  conf_set(conf_, " spaced = [x] #y ", "note", "Extra1");
  conf_set(conf_, "", "empty", "Extra1");
  // Thirty pairs outgrow the 8 buckets the parser gives a section, so the values must survive its
  // growth.
  for (int i = 0; i < 30; ++i)
    conf_set(conf_, std::to_string(i).c_str(), ("k" + std::to_string(i)).c_str(), "Many");
  ASSERT_EQ(conf_write(conf_), 0);
  ASSERT_NE(conf_read(conf_, dir_.path(), false), nullptr);
  EXPECT_EQ(*conf_get(conf_, "note", "Extra1"), " spaced = [x] #y ");
  EXPECT_EQ(*conf_get(conf_, "empty", "Extra1"), "");
  EXPECT_EQ(*conf_get(conf_, "aboValidThrough", "SETUP"), "2009-12-31");
  for (int i = 0; i < 30; ++i)
    EXPECT_EQ(*conf_get(conf_, ("k" + std::to_string(i)).c_str(), "Many"), std::to_string(i));
}

TEST_F(ConfTest, LookupsAndNumbers) {
  EXPECT_EQ(conf_get(conf_, "login", "SETUP"), nullptr);  // no configuration at all
  EXPECT_FALSE(conf_get_flag(conf_, "useProxy", "Connect"));
  EXPECT_EQ(conf_dir(conf_), nullptr);

  conf_create(conf_, dir_.path());
  EXPECT_STREQ(conf_dir(conf_), dir_.path().c_str());
  conf_set(conf_, "a", "k", "S");
  conf_set(conf_, "b", "k", "S");  // replaces
  EXPECT_EQ(*conf_get(conf_, "k", "S"), "b");
  EXPECT_TRUE(conf_has(conf_, "k", "S"));
  EXPECT_FALSE(conf_has(conf_, "k", "T"));
  // A null value leaves the stored one in place.
  conf_set(conf_, nullptr, "k", "S");
  EXPECT_EQ(*conf_get(conf_, "k", "S"), "b");

  struct FlagCase {
    const char* text;
    // The flag is set when the number at the start of the text is positive: "2x" reads as 2 and "
    // +3" as 3, while "yes" and the empty text have no number and count as 0.
    bool flag;
  } flags[] = {{"1", true},   {"2x", true},   {" +3", true}, {"0", false},
               {"-1", false}, {"yes", false}, {"", false}};
  for (const FlagCase& c : flags) {
    conf_set(conf_, c.text, "useProxy", "Connect");
    EXPECT_EQ(conf_get_flag(conf_, "useProxy", "Connect"), c.flag) << c.text;
  }

  conf_set(conf_, "17", "serial", "TARGETS");
  conf_set(conf_, "99999999999", "serial", "CHANNELS");
  conf_set(conf_, "-99999999999", "lastSync", "CHANNELS");
  conf_set(conf_, "12abc", "lastSync", "JOBS");
  // The index selects the data set's section: 3 is TARGETS, 4 is CHANNELS and 5 is JOBS.
  EXPECT_EQ(conf_get_serial(conf_, 3), 17u);
  EXPECT_EQ(conf_get_serial(conf_, 4), UINT32_MAX);  // stored unsigned, read back so
  // 2147483648 is the lowest signed 32-bit number seen as unsigned, so a value below that range
  // ends at this limit.
  EXPECT_EQ(conf_get_last_sync(conf_, 4), 2147483648u);
  EXPECT_EQ(conf_get_last_sync(conf_, 5), 12u);
  // JOBS has a lastSync but no serial here, and a missing number reads as 0.
  EXPECT_EQ(conf_get_serial(conf_, 5), 0u);
  // Index 2 must still give 0 although SETUP now holds a serial.
  conf_set(conf_, "5", "serial", "SETUP");
  EXPECT_EQ(conf_get_serial(conf_, 2), 0u);
  EXPECT_EQ(conf_get_serial(conf_, 6), 0u);
}

TEST_F(ConfTest, ReadFailuresKeepTheDirectoryBound) {
  EXPECT_EQ(conf_read(conf_, dir_.path(), false), nullptr);  // no zarv.conf
  EXPECT_STREQ(conf_dir(conf_), dir_.path().c_str());
  EXPECT_EQ(conf_write(conf_), 0);  // no configuration: nothing written
  EXPECT_FALSE(FileExists(ConfPath()));

  std::filesystem::create_directory(ConfPath());  // unreadable as a file
  EXPECT_EQ(conf_read(conf_, dir_.path(), false), nullptr);
}

TEST_F(ConfTest, FailedWriteLeavesOldFileIntact) {
  const std::string old = "[SETUP]\nlogin=old;\n";
  WriteFile(ConfPath(), old, 0600);
  conf_create(conf_, dir_.path());
  SetLikeSetup();

  // The file cannot be written at all: the data directory is gone.
  {
    TempDir gone;
    // The path is copied first, so it can still be used once the directory is removed.
    std::string path = gone.path();
    RemoveTree(path);
    conf_create(conf_, path);
    SetLikeSetup();
    EXPECT_EQ(conf_write(conf_), kResultConfWriteFailed);
  }

  // The disk fills up half way through the file.
  conf_create(conf_, dir_.path());
  SetLikeSetup();
  // 16 bytes are too few even for "[JOBS]" and its serial line, which take 17. The limit applies
  // only in the child, so the parent can go on writing.
  EXPECT_EXIT(WriteWithFileSizeLimit(conf_, 16), testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile(ConfPath()), old);
  EXPECT_THAT(DirEntries(), testing::ElementsAre("zarv.conf"));

  // A directory stands where zarv.conf must go.
  std::filesystem::remove(ConfPath());
  // The subdirectory makes zarv.conf a directory with content, and its survival shows that the
  // failed write removed nothing.
  std::filesystem::create_directories(ConfPath() + "/keep");
  EXPECT_EQ(conf_write(conf_), kResultConfWriteFailed);
  EXPECT_TRUE(std::filesystem::is_directory(ConfPath() + "/keep"));
  EXPECT_THAT(DirEntries(), testing::ElementsAre("zarv.conf"));
}

TEST_F(ConfTest, RewriteTightensMode) {
  WriteFile(ConfPath(), "[SETUP]\n", 0644);
  // The file holds just a header, which reads as an empty section, so the rewrite contains only
  // the login set here.
  conf_read(conf_, dir_.path(), false);
  conf_set(conf_, "x", "login", "SETUP");
  ASSERT_EQ(conf_write(conf_), 0);
  EXPECT_EQ(FileMode(ConfPath()), 0600);
  EXPECT_EQ(ReadFile(ConfPath()), "[SETUP]\nlogin=x;\n");
}

}  // namespace
