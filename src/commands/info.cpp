/*
 * Prints a short report from the stored configuration: account lines first, then one line per data
 * set with the local time of its serial, or "never" when that is 0. It only reads the
 * configuration.
 */
#include "commands/info.h"

#include "base/data_set.h"
#include "base/text.h"
#include "config/conf.h"
#include "config/conf_keys.h"
#include "config/stored_state.h"

namespace {

void PrintSyncLine(FILE* out, const Conf& conf, const DataSet& set) {
  // Read as the sync reads it, so that serials past 2147483647 (time-based
  // ones after 2038-01-19) show as the times they are.
  const int64_t serial = ReadStoredState(conf, set).serial;
  if (serial != 0) {
    fprintf(out, "%s: %s\n", set.info_label, LocalTimeText(static_cast<time_t>(serial)).c_str());
  } else {
    fprintf(out, "%s: never\n", set.info_label);
  }
}

}  // namespace

// The fallback stands in only for a missing value; an empty one is returned as it is. Nothing is
// copied: the result points into the string conf_get found, so use it before that string changes.
const char* GetOrDefault(const Conf& conf, const char* key, const char* section,
                         const char* fallback) {
  const std::string* value = conf_get(conf, key, section);
  return value ? value->c_str() : fallback;
}

void PrintInfo(FILE* out, const Conf& conf) {
  if (!out) return;
  fprintf(out, "         zarv login: %s\n",
          GetOrDefault(conf, kLoginKey, kSetupSection, "unknown"));
  fprintf(out, "          zarv site: %s\n",
          GetOrDefault(conf, kTargetKey, kSetupSection, "unknown"));
  fprintf(out, " registered product: %s\n", "Vuded UVU");
  fprintf(out, "service valid until: %s\n",
          GetOrDefault(conf, kAboValidThroughKey, kSetupSection, "unknown"));
  for (const DataSet& set : kDataSets) PrintSyncLine(out, conf, set);
}
