// The data sync of one data set: fetch when due, store when newer, run the
// data set's action script when its serial changed.
#ifndef ZARV_COMMANDS_SYNC_H_
#define ZARV_COMMANDS_SYNC_H_

#include <cstdint>

struct ResponseBuffer;

void RunDataSync(uint32_t type, bool force, bool verbose, int32_t* result);
void HandleSyncResponse(ResponseBuffer* response, uint32_t type, int32_t* result);
// kResultOk, or kResultNoData, kResultNoDataSet (type outside 3 to 5),
// kResultDataNotCreated (not created or not renamed into place) or
// kResultDataShort (written short). The old file stays on failure.
int WriteDataFile(const ResponseBuffer* response, uint32_t type);

#endif  // ZARV_COMMANDS_SYNC_H_
