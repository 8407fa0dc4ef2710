// The run's settings from the environment, read once into one record that
// the driver passes down: the service address, the limits of a run, and the
// metrics file.
#ifndef ZARV_BASE_RUN_SETTINGS_H_
#define ZARV_BASE_RUN_SETTINGS_H_

#include <cstdint>
#include <string>

#include "base/env.h"

// How long a run waits for another one by default: 15 minutes.
constexpr uint32_t kDefaultLockWait = 900;
// How long a request may take in all by default (connect, send, receive,
// decode and hand over the body).
constexpr uint32_t kDefaultTransferDeadline = 600;
// How long a hook may run by default before its process group is stopped.
constexpr uint32_t kDefaultHookDeadline = 600;
// The largest data set zarv stores by default, in bytes after decoding: 1 GiB.
constexpr uint64_t kDefaultMaxDataSize = 1073741824;

struct RunSettings {
  // ZARV_SERVICE_URL: the base that replaces the built-in service addresses;
  // "" for the built-in table.
  std::string service_base;
  // ZARV_METRICS_FILE: the file a run that holds the lock replaces; "" for none.
  std::string metrics_file;

  // The limits, read by ReadRunLimits.
  uint32_t lock_wait = kDefaultLockWait;                  // ZARV_LOCK_TIMEOUT
  uint32_t transfer_deadline = kDefaultTransferDeadline;  // ZARV_TRANSFER_TIMEOUT
  uint32_t hook_deadline = kDefaultHookDeadline;          // ZARV_HOOK_TIMEOUT
  uint64_t max_data_size = kDefaultMaxDataSize;           // ZARV_MAX_DATA_SIZE
  // The limits whose values the run has said it does not take.
  EnvWarnings env_warnings;
};

// The settings read at the start of a run, which log nothing; the limits at
// their defaults.
RunSettings ReadRunSettings();

// ZARV_ALLOW_CORE_DUMPS=1: the run stays dumpable, for a debugger or a
// tracer of the same user (strace needs it to name a descriptor's file),
// although it holds secrets. Read before anything else, logs nothing.
bool CoreDumpsAllowed();

// Reads the limits into `settings`. A value not taken is logged as a
// Warning, so a run reads them once the log goes to the data directory.
void ReadRunLimits(RunSettings& settings);

#endif  // ZARV_BASE_RUN_SETTINGS_H_
