// Tests whose tool cannot run here (strace injection, faketime, a
// pseudo-terminal) or that need root: skipped on a developer's machine,
// failed on a CI machine, which has every tool installed and must run every
// test.
#ifndef ZARV_TESTS_SUPPORT_CI_H_
#define ZARV_TESTS_SUPPORT_CI_H_

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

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

// The second user a root test plays (uid and gid), and the one
// scripts/test.sh runs every test as once more.
constexpr uid_t kNobody = 65534;

// Whether a test that needs root and runs without it fails rather than
// skips: under CI=true, except as kNobody, where the rerun of
// scripts/test.sh meets these tests on purpose.
inline bool MissingRootFails() {
  return RunningInCi() && getuid() != kNobody;
}

// Why such a test did not run.
constexpr const char* kNeedsRoot = "needs root to play another user";

// Ends the test unless it runs as root: a skip, or a failure where
// MissingRootFails().
#define REQUIRE_ROOT()                              \
  do {                                              \
    if (geteuid() != 0) {                           \
      if (MissingRootFails()) FAIL() << kNeedsRoot; \
      GTEST_SKIP() << kNeedsRoot;                   \
    }                                               \
  } while (0)

#endif  // ZARV_TESTS_SUPPORT_CI_H_
