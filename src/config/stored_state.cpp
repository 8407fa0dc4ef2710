#include "config/stored_state.h"

#include "base/text.h"
#include "config/conf.h"
#include "config/conf_keys.h"

StoredState ReadStoredState(const DataSet& set) {
  StoredState state;
  const std::string* serial = conf_get(kSerialKey, set.section);
  state.serial = ParseSerial(serial ? serial->c_str() : nullptr);
  state.last_sync = conf_get_last_sync(set);
  state.owed = conf_get_flag(kActionPendingKey, set.section);
  state.owed_key = conf_has(kActionPendingKey, set.section);
  state.section = conf_has_section(set.section);
  return state;
}

const std::string* StoredSerialText(const DataSet& set) {
  return conf_get(kSerialKey, set.section);
}

void StoreNeverSynced(const DataSet& set) {
  conf_set("0", kSerialKey, set.section);
  conf_set("0", kLastSyncKey, set.section);
}

void StoreSyncTime(const DataSet& set, uint32_t started) {
  conf_set(std::to_string(started).c_str(), kLastSyncKey, set.section);
}

void StoreSerial(const DataSet& set, uint32_t serial) {
  conf_set(std::to_string(serial).c_str(), kSerialKey, set.section);
}

void StoreOwed(const DataSet& set) {
  conf_set("1", kActionPendingKey, set.section);
}

void ClearOwed(const DataSet& set) {
  conf_unset(kActionPendingKey, set.section);
}
