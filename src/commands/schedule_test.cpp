/*
 * Checks IsSyncDue on both sides of each data set's interval and on odd or absent lastSync values.
 * Each check stores a lastSync in a configuration in memory and passes a fixed time as now, so the
 * real clock plays no part.
 */
#include "commands/schedule.h"

#include <gtest/gtest.h>

#include <string>

#include "base/data_set.h"
#include "base/result_code.h"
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
  // dir_ is declared before conf_ and so outlives it.
  void SetUp() override { conf_create(conf_, dir_.path()); }
  TempDir dir_;
  Conf conf_;
};

// One stored lastSync and whether the data set of this type is then due at kNow.
struct DueCase {
  const char* name;
  uint32_t type;
  const char* section;    // where lastSync is set; null: nothing set
  std::string last_sync;  // the stored text
  bool due;
};

TEST_F(ScheduleTest, IsSyncDueHonoursIntervals) {
  // Elapsed time equal to the interval is already due: 599 s for jobs, 86399 s for targets, 43199
  // s for channels. A lastSync 1000 s ahead wraps to 4294966296 elapsed seconds, so it is due too.
  const DueCase cases[] = {
      {"jobs at interval", kRequestJobs, "JOBS", Num(kNow - 599), true},
      {"jobs a second early", 5, "JOBS", Num(kNow - 598), false},
      {"targets at interval", 3, "TARGETS", Num(kNow - 86399), true},
      {"targets a second early", 3, "TARGETS", Num(kNow - 86398), false},
      {"channels at interval", 4, "CHANNELS", Num(kNow - 43199), true},
      {"channels a second early", 4, "CHANNELS", Num(kNow - 43198), false},
      {"jobs synced just now", 5, "JOBS", Num(kNow), false},
      {"lastSync in the future", 5, "JOBS", Num(kNow + 1000), true},
      {"lastSync not a number", 4, "CHANNELS", "soon", true},
      {"fresh setup", 3, "TARGETS", "0", true},
      {"missing section", 5, nullptr, "", true},
      {"other section's lastSync", 5, "TARGETS", Num(kNow), true},
  };
  for (const DueCase& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table; without a new configuration here, a lastSync from an
    // earlier case would still be set in "missing section".
    conf_create(conf_, dir_.path());
    if (c.section) conf_set(conf_, c.last_sync.c_str(), "lastSync", c.section);
    EXPECT_EQ(IsSyncDue(conf_, kNow, *FindDataSet(c.type)), c.due);
  }
}

TEST_F(ScheduleTest, IsSyncDueWithoutResult) {
  conf_set(conf_, Num(kNow - 10).c_str(), "lastSync", "JOBS");
  EXPECT_FALSE(IsSyncDue(conf_, kNow, *FindDataSet(kRequestJobs)));
  // 10 s + 589 s is exactly the 599 s interval.
  EXPECT_TRUE(IsSyncDue(conf_, kNow + 589, *FindDataSet(kRequestJobs)));
}

}  // namespace
