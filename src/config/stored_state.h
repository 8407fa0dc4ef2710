// A data set's state as zarv.conf keeps it between runs: the serial of the
// data stored last, the start of the last sync that counted, and whether
// its hook is still owed that data. The one place that reads and writes
// those keys; the sync, the schedule, the hooks, -i, --status and the
// metrics all see the state through it.
#ifndef ZARV_CONFIG_STORED_STATE_H_
#define ZARV_CONFIG_STORED_STATE_H_

#include <cstdint>
#include <string>

#include "base/data_set.h"

class Conf;

// A stored serial that reads as none: the service's -1 in 32 bits.
constexpr uint32_t kStoredNoSerial = UINT32_MAX;

struct StoredState {
  // The serial text as read (ParseSerial): 0 when there is none, a
  // hand-edited -1 stays -1.
  int64_t serial = 0;
  uint32_t last_sync = 0;  // seconds since the epoch; 0: never
  // The hook is owed the data stored last (the key's value reads above 0).
  bool owed = false;
  // The owed key is there, whatever its value says.
  bool owed_key = false;
  bool section = false;  // the data set has a section at all

  // The serial as the sync compares it: unsigned 32 bits, as it is written.
  uint32_t serial_bits() const { return static_cast<uint32_t>(serial); }
};

// The data set's state in `conf`; all zero without a configuration.
StoredState ReadStoredState(const Conf& conf, const DataSet& set);
// The serial text as stored, for the request that names it; null when
// there is none.
const std::string* StoredSerialText(const Conf& conf, const DataSet& set);

// Changes in `conf` (on disk with the next conf_write).
// A setup's data set: serial and lastSync 0, never synced.
void StoreNeverSynced(Conf& conf, const DataSet& set);
// A sync that counted, started at `started`.
void StoreSyncTime(Conf& conf, const DataSet& set, uint32_t started);
// The serial of the data now stored.
void StoreSerial(Conf& conf, const DataSet& set, uint32_t serial);
// The hook is owed the data stored last, or no longer.
void StoreOwed(Conf& conf, const DataSet& set);
void ClearOwed(Conf& conf, const DataSet& set);

#endif  // ZARV_CONFIG_STORED_STATE_H_
