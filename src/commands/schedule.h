// When a data set may be fetched again.
#ifndef ZARV_COMMANDS_SCHEDULE_H_
#define ZARV_COMMANDS_SCHEDULE_H_

#include <cstdint>

class Conf;
struct DataSet;

// True when the data set's minimum interval has passed since its lastSync
// in `conf`.
bool IsSyncDue(const Conf& conf, uint32_t now, const DataSet& set);

#endif  // ZARV_COMMANDS_SCHEDULE_H_
