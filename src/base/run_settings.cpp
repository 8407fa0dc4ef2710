#include "base/run_settings.h"

#include <cstdlib>

#include "base/env.h"

namespace {

std::string TextOf(const char* name) {
  const char* text = getenv(name);
  return text ? text : "";
}

}  // namespace

RunSettings ReadRunSettings() {
  RunSettings settings;
  settings.service_base = TextOf("ZARV_SERVICE_URL");
  settings.metrics_file = TextOf("ZARV_METRICS_FILE");
  return settings;
}

bool CoreDumpsAllowed() {
  return TextOf("ZARV_ALLOW_CORE_DUMPS") == "1";
}

void ReadRunLimits(RunSettings& settings) {
  EnvWarnings& warned = settings.env_warnings;
  settings.lock_wait = TimeoutFromEnv("ZARV_LOCK_TIMEOUT", kDefaultLockWait, 0, warned);
  settings.transfer_deadline =
      TimeoutFromEnv("ZARV_TRANSFER_TIMEOUT", kDefaultTransferDeadline, 1, warned);
  settings.hook_deadline = TimeoutFromEnv("ZARV_HOOK_TIMEOUT", kDefaultHookDeadline, 1, warned);
  settings.max_data_size = ByteSizeFromEnv("ZARV_MAX_DATA_SIZE", kDefaultMaxDataSize, warned);
}
