/*
 * Builds each entry from a local-time stamp and the formatted message, opening and closing the log
 * file within the call so that no handle outlives it.
 */
#include "front/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "config/conf.h"

namespace {

// Paths of more characters than this send the entry to standard error.
constexpr size_t kMaxLogPath = 1023;
constexpr size_t kMaxMessage = 1023;

}  // namespace

void WriteLog(const char* format, ...) {
  FILE* out = stderr;
  const char* dir = conf_dir();
  if (dir) {
    std::string path = std::string(dir) + "/zarv.log";
    // "/zarv.log" adds 9 characters, so a directory path of 1014 still gets its file and one of
    // 1015 does not.
    if (path.size() <= kMaxLogPath) {
      FILE* f = fopen(path.c_str(), "a+");
      if (f) out = f;
    }
  }

  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[96];  // room for any int fields
  snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  fprintf(out, "%s ", stamp);

  char message[kMaxMessage + 1];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  fputs(message, out);

  fflush(out);
  // stderr belongs to the whole process and must stay open.
  if (out != stderr) fclose(out);
}
