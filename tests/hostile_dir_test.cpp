// What the owner of a data directory may put in it, seen from outside: a
// FIFO, a device or a directory where zarv expects one of its files is
// refused at once, with a line that says what to do, and nothing else is
// touched. Runs as whoever runs the tests: root, and nobody in the second
// pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/zarv_test.h"

using testing::HasSubstr;

namespace {

// Long enough for a run that is refused at once, far below any deadline of
// zarv's own (a lock wait, a transfer).
constexpr std::chrono::seconds kAtOnce{5};

class HostileDirTest : public ZarvTest {};

TEST_F(HostileDirTest, FifoInPlaceOfLockOrConfigurationIsRefusedAtOnce) {
  const std::vector<std::string> setup = {"-s",     "--login",  "jane", "--passwd",
                                          "s3cret", "--target", "site"};
  const std::string lock_line =
      "Error: cannot lock zarv.lock: it is not a regular file; remove "
      "it (rm " +
      At(kLockFileName) + ")";
  const std::string conf_line = "Error: failed reading/parsing config at " + DataDir() +
                                "\nError: zarv.conf is not a regular file; remove it (rm " +
                                ConfPath() + ")";
  const struct {
    const char* name;
    const char* fifo;
    std::vector<std::string> args;
    int exit_code;
    std::string said;  // in zarv.log, or for --status the start of standard output
  } cases[] = {
      {"zarv.lock, a sync", kLockFileName, {"-j"}, ExitStatusFor(kResultLocked), lock_line},
      {"zarv.lock, a setup", kLockFileName, setup, ExitStatusFor(kResultLocked), lock_line},
      // Neither takes the lock: they only read zarv.conf.
      {"zarv.lock, -i", kLockFileName, {"-i"}, ExitStatusFor(kResultOk), ""},
      // Never synced: the report says so, and reads on.
      {"zarv.lock, --status", kLockFileName, {"--status"}, 2, "ZARV CRITICAL - "},
      {"zarv.conf, a sync", kConfFileName, {"-j"}, ExitStatusFor(kResultConfReadFailed), conf_line},
      {"zarv.conf, -i", kConfFileName, {"-i"}, ExitStatusFor(kResultConfReadFailed), conf_line},
      {"zarv.conf, --status",
       kConfFileName,
       {"--status"},
       3,
       "ZARV UNKNOWN - " + ConfPath() + " is not a regular file"},
      // A setup reads no zarv.conf: it replaces whatever stands there.
      {"zarv.conf, a setup", kConfFileName, setup, ExitStatusFor(kResultOk), ""},
  };
  service().Script("setup", 200, kSetupAnswer);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(DataDir());
    WriteConf(SyncedConf());
    const std::string fifo = At(c.fifo);
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    service().ClearRequests();
    // Killed should it block after all, so that the test ends.
    env_.wrapper = {"/usr/bin/timeout", "-s", "KILL", "30"};
    const auto started = std::chrono::steady_clock::now();
    ProcessResult r = Run(c.args);
    const auto took = std::chrono::steady_clock::now() - started;
    env_.wrapper.clear();
    EXPECT_LT(took, kAtOnce);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    if (c.args.front() == "--status") {
      EXPECT_THAT(r.out, testing::StartsWith(c.said));
    } else if (!c.said.empty()) {
      EXPECT_THAT(Messages(),
                  testing::ElementsAreArray(
                      Lines(c.said + "\nInfo: leaving with error " + std::to_string(c.exit_code))));
      EXPECT_TRUE(service().Requests().empty());
    }
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    // Left as it was, but where a setup replaced zarv.conf whole.
    const bool replaced = c.fifo == std::string(kConfFileName) && c.args == setup;
    EXPECT_EQ(S_ISFIFO(st.st_mode), !replaced);
  }
}

}  // namespace
