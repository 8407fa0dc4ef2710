// The setup command: registers the installation and writes a new zarv.conf
// when the service confirms it.
#ifndef ZARV_COMMANDS_SETUP_H_
#define ZARV_COMMANDS_SETUP_H_

#include <cstdint>

class TransferSession;
struct ResponseBuffer;
struct RunOptions;

// Runs on the new empty configuration made by conf_create.
void RunSetup(TransferSession& session, RunOptions& options, int32_t* result);
void GetSetupValuesFromResponse(ResponseBuffer* response, int32_t* result);

#endif  // ZARV_COMMANDS_SETUP_H_
