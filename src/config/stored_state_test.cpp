#include "config/stored_state.h"

#include <gtest/gtest.h>

#include "config/conf.h"
#include "config/conf_keys.h"
#include "support/process.h"

namespace {

class StoredStateTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a configuration.
  void SetUp() override { ASSERT_NE(conf_create(conf_, dir_.path()), nullptr); }

  // Declared before conf_, so it is destroyed after it.
  TempDir dir_;
  Conf conf_;
  const DataSet& jobs_ = *FindDataSet(kRequestJobs);
};

// Every reader sees the texts of zarv.conf the same way.
TEST_F(StoredStateTest, ReadsTheTextsAsTheSyncDoes) {
  const struct {
    const char* serial;  // null: no such key
    const char* last_sync;
    const char* owed;
    int64_t want_serial;
    uint32_t want_bits;
    bool no_serial;
    uint32_t want_last_sync;
    bool want_owed;
  } cases[] = {
      {nullptr, nullptr, nullptr, 0, 0, false, 0, false},
      {"17", "12abc", "1", 17, 17, false, 12, true},
      {"-1", "0", "0", -1, UINT32_MAX, true, 0, false},
      {"4294967295", "2147483648", "2", UINT32_MAX, UINT32_MAX, true, 2147483648u, true},
      {"99999999999", "-99999999999", "yes", UINT32_MAX, UINT32_MAX, true, 2147483648u, false},
      {"-5", "", "", -5, 4294967291u, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial ? c.serial : "none");
    conf_unset(conf_, kSerialKey, jobs_.section);
    conf_unset(conf_, kLastSyncKey, jobs_.section);
    conf_unset(conf_, kActionPendingKey, jobs_.section);
    if (c.serial) conf_set(conf_, c.serial, kSerialKey, jobs_.section);
    if (c.last_sync) conf_set(conf_, c.last_sync, kLastSyncKey, jobs_.section);
    if (c.owed) conf_set(conf_, c.owed, kActionPendingKey, jobs_.section);
    const StoredState state = ReadStoredState(conf_, jobs_);
    EXPECT_EQ(state.serial, c.want_serial);
    EXPECT_EQ(state.serial_bits(), c.want_bits);
    // The service's "no serial": -1, stored as 4294967295.
    EXPECT_EQ(state.serial_bits() == kStoredNoSerial, c.no_serial);
    EXPECT_EQ(state.last_sync, c.want_last_sync);
    EXPECT_EQ(state.owed, c.want_owed);
    EXPECT_EQ(state.owed_key, c.owed != nullptr);  // "0" is still a mark to remove
    EXPECT_EQ(state.section, &c != &cases[0]);     // the section stays once made
  }
  EXPECT_FALSE(ReadStoredState(conf_, *FindDataSet(kRequestTargets)).section);
}

TEST_F(StoredStateTest, WritesWhatItReads) {
  StoreNeverSynced(conf_, jobs_);
  EXPECT_EQ(*StoredSerialText(conf_, jobs_), "0");
  EXPECT_EQ(*conf_get(conf_, kLastSyncKey, jobs_.section), "0");
  // Above 2147483647, so a signed 32-bit step on the way would show.
  StoreSyncTime(conf_, jobs_, 4000000000u);
  // One below kStoredNoSerial, the largest serial that still counts as one.
  StoreSerial(conf_, jobs_, 4294967294u);
  StoreOwed(conf_, jobs_);
  StoredState state = ReadStoredState(conf_, jobs_);
  EXPECT_EQ(state.last_sync, 4000000000u);
  EXPECT_EQ(state.serial_bits(), 4294967294u);
  EXPECT_EQ(*StoredSerialText(conf_, jobs_), "4294967294");  // written with "%u"
  EXPECT_TRUE(state.owed);
  ClearOwed(conf_, jobs_);
  EXPECT_FALSE(ReadStoredState(conf_, jobs_).owed_key);
}

}  // namespace
