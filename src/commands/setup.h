// The setup command: registers the installation and writes a new zarv.conf
// when the service confirms it.
#ifndef ZARV_COMMANDS_SETUP_H_
#define ZARV_COMMANDS_SETUP_H_

#include <cstdint>
#include <string>

class Conf;
class DataDir;
class TransferSession;
struct ResponseBuffer;
struct RunOptions;

// Makes `conf` a new empty configuration for `dir` (conf_create), registers and
// returns the run's result, its Error line logged.
int32_t RunSetup(TransferSession& session, Conf& conf, RunOptions& options, const DataDir& dir);
// What keeps a value the setup would store from the command line from
// reading back whole from zarv.conf (its length over kConfTokenMax), as a
// sentence naming the option and the limit; "" when every one fits. Asked
// before anything is sent: the registration must not happen and then fail
// to be stored.
std::string SetupValueTooLong(const RunOptions& options);
// Judges the setup's answer (none when null, as an empty one) and keeps the
// end date it brings; kResultOk, or the failure, logged.
int32_t GetSetupValuesFromResponse(Conf& conf, ResponseBuffer* response);

#endif  // ZARV_COMMANDS_SETUP_H_
