#include "base/log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "base/file_names.h"
#include "base/owner.h"
#include "base/text.h"

namespace {

// Paths of more characters than this send the entry to standard error.
constexpr size_t kMaxLogPath = 1023;
constexpr size_t kMaxMessage = 1023;

std::optional<std::string> g_log_path;

// Writes one whole entry; false when any part of it did not reach `out`.
bool WriteEntry(FILE* out, const std::string& entry) {
  bool ok = fputs(entry.c_str(), out) >= 0;
  return fflush(out) == 0 && ok;
}

}  // namespace

void SetLogDirectory(const char* dir) {
  if (dir) {
    g_log_path = PathIn(dir, kLogFileName);
  } else {
    g_log_path.reset();
  }
}

void WriteLog(const char* format, ...) {
  char message[kMaxMessage + 1];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  const std::string entry = LocalTimeText(time(nullptr)) + "  " + message;

  if (g_log_path && g_log_path->size() <= kMaxLogPath) {
    const bool created = geteuid() == 0 && access(g_log_path->c_str(), F_OK) != 0;
    if (FILE* f = fopen(g_log_path->c_str(), "a+")) {
      if (created) GiveDirectoryOwner(fileno(f), *g_log_path);
      bool written = WriteEntry(f, entry);
      written = fclose(f) == 0 && written;
      if (written) return;
    }
  }
  // No log file, or it took the entry only in part (a full disk): standard
  // error then, so that cron mails what went wrong.
  WriteEntry(stderr, entry);
}
