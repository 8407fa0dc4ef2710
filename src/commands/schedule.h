// When a data set may be fetched again.
#ifndef ZARV_COMMANDS_SCHEDULE_H_
#define ZARV_COMMANDS_SCHEDULE_H_

#include <cstdint>

// True when the type's minimum interval has passed since its lastSync; when
// not, sets *result (if given) to kResultNotDue. Types outside 3 to 5 are
// never due.
bool IsSyncDue(uint32_t now, uint32_t type, int32_t* result);

#endif  // ZARV_COMMANDS_SCHEDULE_H_
