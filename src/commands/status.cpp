#include "commands/status.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/file_names.h"
#include "base/text.h"
#include "config/conf.h"
#include "config/conf_keys.h"

namespace {

const char* const kHealthWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

struct SetStatus {
  const DataSet* set;
  Health health;
  const char* freshness;  // "fresh", "late", "stale", "never synced"
  uint32_t last_sync;     // 0: never
  int64_t age;            // seconds since last_sync, 0 for one in the future
  bool owed;
  int64_t serial;  // of the data stored last, read as the sync reads it
};

SetStatus Judge(const DataSet& set, int64_t now) {
  SetStatus s{&set,    Health::kOk,
              "fresh", conf_get_last_sync(set),
              0,       conf_get_flag(kActionPendingKey, set.section),
              0};
  const std::string* serial = conf_get(kSerialKey, set.section);
  s.serial = ParseSerial(serial ? serial->c_str() : "0");
  const int64_t interval = set.min_interval;
  if (s.last_sync == 0) {
    s.health = Health::kCritical;
    s.freshness = "never synced";
  } else {
    s.age = std::max<int64_t>(0, now - s.last_sync);
    if (s.age > kStaleIntervals * interval) {
      s.health = Health::kCritical;
      s.freshness = "stale";
    } else if (s.age > kLateIntervals * interval) {
      s.health = Health::kWarning;
      s.freshness = "late";
    }
  }
  if (s.owed) s.health = std::max(s.health, Health::kWarning);
  return s;
}

std::string TimeOrNever(int64_t seconds) {
  return seconds == 0 ? "never" : LocalTimeText(static_cast<time_t>(seconds));
}

// "jobs_age=61s;1797;7188;0"; "U" for the age of a data set never synced.
std::string PerfData(const SetStatus& s) {
  const uint64_t interval = s.set->min_interval;
  return std::string(s.set->name) +
         "_age=" + (s.last_sync == 0 ? std::string("U") : std::to_string(s.age) + "s") + ";" +
         std::to_string(kLateIntervals * interval) + ";" +
         std::to_string(kStaleIntervals * interval) + ";0";
}

}  // namespace

int32_t ReportUnknown(FILE* out, const std::string& why) {
  fprintf(out, "ZARV UNKNOWN - %s\n", why.c_str());
  return static_cast<int32_t>(Health::kUnknown);
}

int32_t ReportNoDataDirectory(FILE* out) {
  return ReportUnknown(out, "no data directory: HOME is not set and no -p given");
}

int32_t RunStatus(FILE* out, const DataDir& data_dir, const std::array<bool, kDataSetCount>& named,
                  int64_t now) {
  const std::string path = data_dir.PathOf(kConfFileName);
  if (data_dir.fd() < 0)
    return ReportUnknown(out, "cannot read " + path + ": " + strerror(data_dir.error()));
  // A FIFO would block the monitor, a directory reads as nothing: the file
  // is judged as it is opened.
  int open_error = 0;
  const bool read = conf_read(data_dir, false, &open_error) != nullptr;
  if (!read) {
    conf_release();
    if (open_error == ENODEV) return ReportUnknown(out, path + " is not a regular file");
    return ReportUnknown(out, open_error != 0 ? "cannot read " + path + ": " + strerror(open_error)
                                              : "cannot parse " + path);
  }

  const bool any = std::find(named.begin(), named.end(), true) != named.end();
  std::vector<SetStatus> sets;
  for (const DataSet& set : kDataSets)
    if (!any || named[DataSetIndex(set)]) sets.push_back(Judge(set, now));
  conf_release();

  Health worst = Health::kOk;
  std::string problems, fresh, perf;
  auto add = [](std::string& list, const std::string& item) {
    list += (list.empty() ? "" : ", ") + item;
  };
  for (const SetStatus& s : sets) {
    worst = std::max(worst, s.health);
    if (s.freshness != std::string("fresh"))
      add(problems, std::string(s.set->name) + " " + s.freshness);
    if (s.owed) add(problems, std::string(s.set->hook) + " owed");
    if (s.health == Health::kOk) add(fresh, s.set->name);
    perf += (perf.empty() ? "" : " ") + PerfData(s);
  }
  fprintf(out, "ZARV %s - %s | %s\n", kHealthWords[static_cast<int>(worst)],
          worst == Health::kOk ? (fresh + " fresh").c_str() : problems.c_str(), perf.c_str());
  for (const SetStatus& s : sets) {
    std::string line =
        std::string(s.set->name) + ": " + s.freshness + ", last answer " + TimeOrNever(s.last_sync);
    if (s.last_sync != 0) line += " (" + std::to_string(s.age) + " s ago)";
    // -1 is the service's "no serial", not a second before 1970.
    line += ", data serial " + (s.serial < 0 ? std::string("none") : TimeOrNever(s.serial));
    if (s.owed) line += ", " + std::string(s.set->hook) + " owed";
    fprintf(out, "%s\n", line.c_str());
  }
  return static_cast<int32_t>(worst);
}
