// When a data set may be fetched again, and the action scripts that let the
// recorder react to new data.
#ifndef ZARV_COMMANDS_SCHEDULE_H_
#define ZARV_COMMANDS_SCHEDULE_H_

#include <cstdint>

// True when the type's minimum interval has passed since its lastSync; when
// not, sets *result (if given) to 104. Types outside 3 to 5 are never due.
bool IsSyncDue(uint32_t now, uint32_t type, int32_t* result);
// Runs <conf_dir>/<SECTION>.action when executable and logs its status.
void RunActionScript(uint32_t type);
bool IsExecutableByUser(const char* path);

#endif  // ZARV_COMMANDS_SCHEDULE_H_
