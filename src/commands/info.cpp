#include "commands/info.h"

#include "base/data_set.h"
#include "base/text.h"
#include "config/conf.h"

namespace {

void PrintSyncLine(FILE* out, const DataSet& set) {
  int32_t serial = ParseInt32(GetOrDefault("serial", set.section, "0"));
  if (serial != 0) {
    fprintf(out, "%s: %s\n", set.info_label, FormatLocalTime(serial).c_str());
  } else {
    fprintf(out, "%s: never\n", set.info_label);
  }
}

}  // namespace

const char* GetOrDefault(const char* key, const char* section, const char* fallback) {
  const std::string* value = conf_get(key, section);
  return value ? value->c_str() : fallback;
}

std::string FormatLocalTime(int32_t seconds) {
  return LocalTimeText(seconds);
}

void PrintInfo(FILE* out) {
  if (!out) return;
  fprintf(out, "         zarv login: %s\n", GetOrDefault("login", "SETUP", "unknown"));
  fprintf(out, "          zarv site: %s\n", GetOrDefault("target", "SETUP", "unknown"));
  fprintf(out, " registered product: %s\n", "Vuded UVU");
  fprintf(out, "service valid until: %s\n", GetOrDefault("aboValidThrough", "SETUP", "unknown"));
  for (const DataSet& set : kDataSets) PrintSyncLine(out, set);
}
