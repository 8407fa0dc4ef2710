// When a data set may be fetched again.
#ifndef ZARV_COMMANDS_SCHEDULE_H_
#define ZARV_COMMANDS_SCHEDULE_H_

#include <cstdint>

struct DataSet;

// True when the data set's minimum interval has passed since its lastSync.
bool IsSyncDue(uint32_t now, const DataSet& set);

#endif  // ZARV_COMMANDS_SCHEDULE_H_
