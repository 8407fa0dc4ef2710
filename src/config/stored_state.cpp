/*
 * Turns three text keys in a data set's section of conf into one StoredState and back, keeping
 * nothing between calls.
 */
#include "config/stored_state.h"

#include "base/text.h"
#include "config/conf.h"
#include "config/conf_keys.h"

StoredState ReadStoredState(const Conf& conf, const DataSet& set) {
  StoredState state;
  const std::string* serial = conf_get(conf, kSerialKey, set.section);
  state.serial = ParseSerial(serial ? serial->c_str() : nullptr);
  state.last_sync = conf_get_last_sync(conf, set);
  state.owed = conf_get_flag(conf, kActionPendingKey, set.section);
  state.owed_key = conf_has(conf, kActionPendingKey, set.section);
  state.section = conf_has_section(conf, set.section);
  return state;
}

const std::string* StoredSerialText(const Conf& conf, const DataSet& set) {
  return conf_get(conf, kSerialKey, set.section);
}

void StoreNeverSynced(Conf& conf, const DataSet& set) {
  // The pending key is not touched, so an owed mark outlives this call.
  conf_set(conf, "0", kSerialKey, set.section);
  conf_set(conf, "0", kLastSyncKey, set.section);
}

void StoreSyncTime(Conf& conf, const DataSet& set, uint32_t started) {
  conf_set(conf, std::to_string(started).c_str(), kLastSyncKey, set.section);
}

void StoreSerial(Conf& conf, const DataSet& set, uint32_t serial) {
  // The unsigned conversion never writes a minus sign: kStoredNoSerial goes out as 4294967295, not
  // -1.
  conf_set(conf, std::to_string(serial).c_str(), kSerialKey, set.section);
}

void StoreOwed(Conf& conf, const DataSet& set) {
  conf_set(conf, "1", kActionPendingKey, set.section);
}

void ClearOwed(Conf& conf, const DataSet& set) {
  // Removes the key instead of writing "0", because owed_key is true for a key with any value.
  conf_unset(conf, kActionPendingKey, set.section);
}
