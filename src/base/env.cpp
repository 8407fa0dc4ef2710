/*
 * Reads numeric settings from environment variables, with the caller's default to fall back on. An
 * unset or empty variable gives the default silently; a refused value gives it with a warning,
 * logged once per name while callers share one `warned`.
 */
#include "base/env.h"

#include <cstdlib>
#include <string>

#include "base/log.h"
#include "base/text.h"

namespace {

// Says once per variable in `warned` that its value is not taken and what
// is used instead, whatever reads it again.
void WarnNotTaken(const char* name, const char* text, const char* unit, uint64_t fallback,
                  const char* fallback_unit, EnvWarnings& warned) {
  // The insert both tests and records the name: `second` is true only the first time.
  if (warned.insert(name).second)
    WriteLog("Warning: ignoring %s=%s: not a number of %s; using the default of %llu %s\n", name,
             Printable(text).c_str(), unit, static_cast<unsigned long long>(fallback),
             fallback_unit);
}

}  // namespace

uint32_t TimeoutFromEnv(const char* name, uint32_t fallback, uint32_t minimum,
                        EnvWarnings& warned) {
  const char* text = getenv(name);
  if (!text || !*text) return fallback;
  uint32_t seconds = 0;
  // The fallback is returned as given, without being held against `minimum`.
  if (ParseWholeSeconds(text, kMaxTimeoutSeconds, &seconds) && seconds >= minimum) return seconds;
  WarnNotTaken(name, text, "whole seconds", fallback, "s", warned);
  return fallback;
}

uint64_t ByteSizeFromEnv(const char* name, uint64_t fallback, EnvWarnings& warned) {
  const char* text = getenv(name);
  if (!text || !*text) return fallback;
  uint64_t bytes = 0;
  // A size of 0 is refused like a malformed value.
  if (ParseWholeNumber(text, UINT64_MAX, &bytes) && bytes >= 1) return bytes;
  WarnNotTaken(name, text, "bytes", fallback, "bytes", warned);
  return fallback;
}
