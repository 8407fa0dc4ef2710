// Tests whose tool cannot run here (strace injection, faketime, a
// pseudo-terminal): skipped on a developer's machine, failed on a CI machine,
// which has every tool installed and must run every test.
#ifndef ZARV_TESTS_SUPPORT_CI_H_
#define ZARV_TESTS_SUPPORT_CI_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// CI=true, as CI systems set it.
inline bool RunningInCi() {
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

// Ends the test: a skip, or under CI=true a failure. `message` may be a
// stream chain ("needs " << tool).
#define SKIP_OR_FAIL_IN_CI(message)       \
  do {                                    \
    if (RunningInCi()) FAIL() << message; \
    GTEST_SKIP() << message;              \
  } while (0)

#endif  // ZARV_TESTS_SUPPORT_CI_H_
