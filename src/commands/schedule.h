// When a data set may be fetched again.
#ifndef ZARV_COMMANDS_SCHEDULE_H_
#define ZARV_COMMANDS_SCHEDULE_H_

#include <cstdint>
#include <string>

class Conf;
struct DataSet;

// True when the data set's minimum interval has passed since its lastSync
// in `conf`.
bool IsSyncDue(const Conf& conf, uint32_t now, const DataSet& set);

// When the data set is next due, as a person reads it: "due now", or "next
// due 2023-11-14 22:22:18" (local time), one minimum interval after its
// lastSync.
std::string NextDueText(const Conf& conf, const DataSet& set, int64_t now);

#endif  // ZARV_COMMANDS_SCHEDULE_H_
