#include "base/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/log.h"

namespace {

TEST(TimeoutFromEnv, TakesWholeSecondsAndSaysOnceWhatItIgnores) {
  SetLogDirectory(nullptr);  // the log goes to standard error
  struct Case {
    const char* value;  // null: unset
    uint32_t minimum;
    uint32_t seconds;
    bool warned;
  } cases[] = {
      {nullptr, 1, 600, false}, {"", 1, 600, false},        {"0", 0, 0, false},
      {"0", 1, 600, true},      {"86400", 1, 86400, false}, {"86401", 1, 600, true},
      {"12 ", 1, 600, true},    {"0012", 1, 12, false},
  };
  int variable = 0;
  for (const Case& c : cases) {
    // A fresh name each time: a warning is given once per variable.
    const std::string name = "ZARV_TEST_TIMEOUT_" + std::to_string(variable++);
    SCOPED_TRACE(name + "=" + (c.value ? c.value : "<unset>"));
    if (c.value) setenv(name.c_str(), c.value, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(TimeoutFromEnv(name.c_str(), 600, c.minimum), c.seconds);
    EXPECT_EQ(TimeoutFromEnv(name.c_str(), 600, c.minimum), c.seconds);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string warning = std::string("  Warning: ignoring ") + name + "=" +
                                (c.value ? c.value : "") + ": not a number of whole seconds\n";
    if (c.warned) {
      // One entry: a timestamp, then the message.
      EXPECT_EQ(err.find(warning), err.size() - warning.size()) << err;
      EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    } else {
      EXPECT_EQ(err, "");
    }
    unsetenv(name.c_str());
  }
}

}  // namespace
