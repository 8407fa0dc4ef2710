/*
 * Checks how the two environment readers turn a variable's text into a number, and that a refused
 * value is logged just once. Each test walks a table of cases: it sets a variable, captures
 * standard error, reads the variable twice with one set of warnings, then compares both results
 * and the captured text. The log is sent to standard error first, as the capture sees nothing
 * else.
 */
#include "base/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/log.h"
#include "base/text.h"

namespace {

TEST(TimeoutFromEnv, TakesWholeSecondsAndSaysOnceWhatItIgnores) {
  SetLogDirectory(nullptr);  // the log goes to standard error
  // With a minimum of 0, "0" is a value like any other; with 1 it falls back to 600 and warns.
  // "0012" gives 12: leading zeros do not make it octal.
  struct Case {
    const char* value;  // null: unset
    uint32_t minimum;
    uint32_t seconds;
    bool warned;
  } cases[] = {
      {nullptr, 1, 600, false}, {"", 1, 600, false},        {"0", 0, 0, false},
      {"0", 1, 600, true},      {"86400", 1, 86400, false}, {"86401", 1, 600, true},
      {"12 ", 1, 12, false},    {"0012", 1, 12, false},     {"3s", 1, 3, false},
      {" 3", 1, 3, false},      {"1e1", 1, 600, true},      {"3\nWarning: x", 1, 600, true},
  };
  int variable = 0;
  for (const Case& c : cases) {
    // A fresh name each time: a warning is given once per variable.
    const std::string name = "ZARV_TEST_TIMEOUT_" + std::to_string(variable++);
    SCOPED_TRACE(name + "=" + (c.value ? c.value : "<unset>"));
    if (c.value) setenv(name.c_str(), c.value, 1);
    // Fresh for each case but shared by its two reads, so the second read must stay silent.
    EnvWarnings warned;
    testing::internal::CaptureStderr();
    EXPECT_EQ(TimeoutFromEnv(name.c_str(), 600, c.minimum, warned), c.seconds);
    EXPECT_EQ(TimeoutFromEnv(name.c_str(), 600, c.minimum, warned), c.seconds);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string warning = std::string("  Warning: ignoring ") + name + "=" +
                                Printable(c.value ? c.value : "") +
                                ": not a number of whole seconds; using the default of 600 s\n";
    if (c.warned) {
      // One entry: a timestamp, then the message.
      EXPECT_EQ(err.find(warning), err.size() - warning.size()) << err;
      // The first newline is also the last character: the second read added no entry, and the
      // newline inside "3\nWarning: x" did not start a line of its own.
      EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    } else {
      EXPECT_EQ(err, "");
    }
    unsetenv(name.c_str());
  }
}

TEST(ByteSizeFromEnv, TakesWholeBytesAndSaysOnceWhatItIgnores) {
  SetLogDirectory(nullptr);
  // Unlike a timeout, a size takes no blanks or unit: " 7" and "64k" fall back to 1024.
  // 18446744073709551615 is the largest uint64_t; one more must be refused, not wrapped round to
  // 0.
  struct Case {
    const char* value;  // null: unset
    uint64_t bytes;
    bool warned;
  } cases[] = {
      {nullptr, 1024, false},
      {"", 1024, false},
      {"1", 1, false},
      {"0", 1024, true},
      {"18446744073709551615", 18446744073709551615u, false},
      {"18446744073709551616", 1024, true},
      {"99999999999999999999", 1024, true},
      {"64k", 1024, true},
      {"-5", 1024, true},
      {" 7", 1024, true},
      {"007", 7, false},
  };
  int variable = 0;
  for (const Case& c : cases) {
    const std::string name = "ZARV_TEST_SIZE_" + std::to_string(variable++);
    SCOPED_TRACE(name + "=" + (c.value ? c.value : "<unset>"));
    if (c.value) setenv(name.c_str(), c.value, 1);
    EnvWarnings warned;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ByteSizeFromEnv(name.c_str(), 1024, warned), c.bytes);
    EXPECT_EQ(ByteSizeFromEnv(name.c_str(), 1024, warned), c.bytes);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string warning = std::string("  Warning: ignoring ") + name + "=" +
                                Printable(c.value ? c.value : "") +
                                ": not a number of bytes; using the default of 1024 bytes\n";
    if (c.warned) {
      EXPECT_EQ(err.find(warning), err.size() - warning.size()) << err;
      EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    } else {
      EXPECT_EQ(err, "");
    }
    unsetenv(name.c_str());
  }
}

}  // namespace
