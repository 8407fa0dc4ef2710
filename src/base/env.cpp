#include "base/env.h"

#include <cstdlib>
#include <set>
#include <string>

#include "base/log.h"
#include "base/text.h"

uint32_t TimeoutFromEnv(const char* name, uint32_t fallback, uint32_t minimum) {
  static std::set<std::string> warned;  // a value read at each hook is worth one line
  const char* text = getenv(name);
  if (!text || !*text) return fallback;
  uint32_t seconds = 0;
  if (ParseWholeSeconds(text, kMaxTimeoutSeconds, &seconds) && seconds >= minimum) return seconds;
  if (warned.insert(name).second)
    WriteLog("Warning: ignoring %s=%s: not a number of whole seconds\n", name, text);
  return fallback;
}
