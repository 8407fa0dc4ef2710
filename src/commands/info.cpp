#include "commands/info.h"

#include <ctime>

#include "config/conf.h"

namespace {

void PrintSyncLine(FILE* out, const char* label, const char* section) {
  int32_t serial = conf_parse_int(GetOrDefault("serial", section, "0"));
  if (serial != 0) {
    fprintf(out, "%s: %s\n", label, FormatLocalTime(serial).c_str());
  } else {
    fprintf(out, "%s: never\n", label);
  }
}

}  // namespace

const char* GetOrDefault(const char* key, const char* section, const char* fallback) {
  const std::string* value = conf_get(key, section);
  return value ? value->c_str() : fallback;
}

std::string FormatLocalTime(int32_t seconds) {
  time_t t = seconds;
  struct tm local {};
  localtime_r(&t, &local);
  char text[96];  // room for any int fields, though only 19 characters are used
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

void PrintInfo(FILE* out) {
  if (!out) return;
  fprintf(out, "         zarv login: %s\n", GetOrDefault("login", "SETUP", "unknown"));
  fprintf(out, "          zarv site: %s\n", GetOrDefault("target", "SETUP", "unknown"));
  fprintf(out, " registered product: %s\n", "Vuded UVU");
  fprintf(out, "service valid until: %s\n", GetOrDefault("aboValidThrough", "SETUP", "unknown"));
  PrintSyncLine(out, "   last target sync", "TARGETS");
  PrintSyncLine(out, "  last channel sync", "CHANNELS");
  PrintSyncLine(out, "      last job sync", "JOBS");
}
