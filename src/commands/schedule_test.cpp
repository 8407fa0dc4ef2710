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
  void SetUp() override { conf_create(dir_.path()); }
  void TearDown() override { conf_release(); }
  TempDir dir_;
};

struct DueCase {
  const char* name;
  uint32_t type;
  const char* section;    // where lastSync is set; null: nothing set
  std::string last_sync;  // the stored text
  bool due;
  int32_t result;  // result code after the call, starting from kResultOk
};

TEST_F(ScheduleTest, IsSyncDueHonoursIntervals) {
  const DueCase cases[] = {
      {"jobs at interval", kRequestJobs, "JOBS", Num(kNow - 599), true, kResultOk},
      {"jobs a second early", 5, "JOBS", Num(kNow - 598), false, kResultNotDue},
      {"targets at interval", 3, "TARGETS", Num(kNow - 86399), true, kResultOk},
      {"targets a second early", 3, "TARGETS", Num(kNow - 86398), false, kResultNotDue},
      {"channels at interval", 4, "CHANNELS", Num(kNow - 43199), true, kResultOk},
      {"channels a second early", 4, "CHANNELS", Num(kNow - 43198), false, kResultNotDue},
      {"jobs synced just now", 5, "JOBS", Num(kNow), false, kResultNotDue},
      {"lastSync in the future", 5, "JOBS", Num(kNow + 1000), true, kResultOk},
      {"lastSync not a number", 4, "CHANNELS", "soon", true, kResultOk},
      {"fresh setup", 3, "TARGETS", "0", true, kResultOk},
      {"missing section", 5, nullptr, "", true, kResultOk},
      {"other section's lastSync", 5, "TARGETS", Num(kNow), true, kResultOk},
  };
  for (const DueCase& c : cases) {
    SCOPED_TRACE(c.name);
    conf_create(dir_.path());
    if (c.section) conf_set(c.last_sync.c_str(), "lastSync", c.section);
    int32_t result = kResultOk;
    EXPECT_EQ(IsSyncDue(kNow, *FindDataSet(c.type), &result), c.due);
    EXPECT_EQ(result, c.result);
  }
}

TEST_F(ScheduleTest, IsSyncDueWithoutResult) {
  conf_set(Num(kNow - 10).c_str(), "lastSync", "JOBS");
  EXPECT_FALSE(IsSyncDue(kNow, *FindDataSet(kRequestJobs), nullptr));
  EXPECT_TRUE(IsSyncDue(kNow + 589, *FindDataSet(kRequestJobs), nullptr));
}

}  // namespace
