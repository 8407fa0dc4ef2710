#include "base/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "base/text.h"

namespace {

// Paths of more characters than this send the entry to standard error.
constexpr size_t kMaxLogPath = 1023;
constexpr size_t kMaxMessage = 1023;

std::optional<std::string> g_log_path;

}  // namespace

void SetLogDirectory(const char* dir) {
  if (dir) {
    g_log_path = std::string(dir) + "/zarv.log";
  } else {
    g_log_path.reset();
  }
}

void WriteLog(const char* format, ...) {
  FILE* out = stderr;
  if (g_log_path && g_log_path->size() <= kMaxLogPath) {
    FILE* f = fopen(g_log_path->c_str(), "a+");
    if (f) out = f;
  }

  fprintf(out, "%s  ", LocalTimeText(time(nullptr)).c_str());

  char message[kMaxMessage + 1];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  fputs(message, out);

  fflush(out);
  if (out != stderr) fclose(out);
}
