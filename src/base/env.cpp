#include "base/env.h"

#include <cstdlib>
#include <set>
#include <string>

#include "base/log.h"
#include "base/text.h"

namespace {

// Variables warned about in this run: a value read at each hook is worth one line.
std::set<std::string>& Warned() {
  static std::set<std::string> warned;
  return warned;
}

}  // namespace

uint32_t TimeoutFromEnv(const char* name, uint32_t fallback, uint32_t minimum) {
  const char* text = getenv(name);
  if (!text || !*text) return fallback;
  uint32_t seconds = 0;
  if (ParseWholeSeconds(text, kMaxTimeoutSeconds, &seconds) && seconds >= minimum) return seconds;
  if (Warned().insert(name).second)
    WriteLog("Warning: ignoring %s=%s: not a number of whole seconds\n", name, text);
  return fallback;
}

uint64_t ByteSizeFromEnv(const char* name, uint64_t fallback) {
  const char* text = getenv(name);
  if (!text || !*text) return fallback;
  uint64_t bytes = 0;
  if (ParseWholeNumber(text, UINT64_MAX, &bytes) && bytes >= 1) return bytes;
  if (Warned().insert(name).second)
    WriteLog("Warning: ignoring %s=%s: not a number of bytes\n", name, text);
  return fallback;
}
