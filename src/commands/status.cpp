#include "commands/status.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/account.h"
#include "base/file_names.h"
#include "base/text.h"
#include "commands/schedule.h"
#include "commands/sync.h"
#include "config/conf.h"
#include "config/conf_keys.h"
#include "config/stored_state.h"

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

SetStatus Judge(const Conf& conf, const DataSet& set, const StatusQuery& q) {
  const int64_t now = q.now;
  const StoredState stored = ReadStoredState(conf, set);
  SetStatus s{&set, Health::kOk, "fresh", stored.last_sync, 0, stored.owed, stored.serial};
  const int64_t interval = set.min_interval;
  if (s.last_sync == 0) {
    s.health = Health::kCritical;
    s.freshness = "never synced";
  } else {
    s.age = std::max<int64_t>(0, now - s.last_sync);
    if (s.age > q.stale_intervals * interval) {
      s.health = Health::kCritical;
      s.freshness = "stale";
    } else if (s.age > q.late_intervals * interval) {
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

// A span as a person reads it on a pager: "45 s", "41 min", "13 h", "9 days",
// rounded down.
std::string Span(int64_t seconds) {
  if (seconds < 120) return std::to_string(seconds) + " s";
  if (seconds < 120 * 60) return std::to_string(seconds / 60) + " min";
  if (seconds < 48 * 3600) return std::to_string(seconds / 3600) + " h";
  return std::to_string(seconds / 86400) + " days";
}

// What the first line says of a data set that is not fresh: "jobs late:
// last answer 41 min ago, due every 10 min".
std::string Problem(const SetStatus& s) {
  std::string text = std::string(s.set->name) + " " + s.freshness;
  if (s.last_sync == 0) return text;
  // The interval is one second short of the round figure (599 s).
  return text + ": last answer " + Span(s.age) + " ago, due every " +
         Span(static_cast<int64_t>(s.set->min_interval) + 1);
}

// "jobs_age=61s;1797;7188;0"; "U" for the age of a data set never synced.
std::string PerfData(const SetStatus& s, const StatusQuery& q) {
  const uint64_t interval = s.set->min_interval;
  return std::string(s.set->name) +
         "_age=" + (s.last_sync == 0 ? std::string("U") : std::to_string(s.age) + "s") + ";" +
         std::to_string(q.late_intervals * interval) + ";" +
         std::to_string(q.stale_intervals * interval) + ";0";
}

// Takes a threshold's text: decimal digits only, 1 to kMaxThresholdIntervals.
bool ParseThreshold(const std::string& text, uint32_t* intervals) {
  if (text.empty() || text.size() > 8) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n < 1 || n > kMaxThresholdIntervals) return false;
  *intervals = static_cast<uint32_t>(n);
  return true;
}

// zarv.conf is its owner's alone (mode 0600): a monitor's own user cannot
// read it. Says who can, and how to ask as them: the owner of the data
// directory as it was opened, else of the base directory it lies in.
std::string WhoMayRead(const StatusQuery& q) {
  const std::string& dir = q.data_dir.path();
  bool known = q.data_dir.fd() >= 0;
  uid_t uid = q.data_dir.owner();
  struct stat st;
  if (!known && stat(q.base_dir.c_str(), &st) == 0) {
    known = true;
    uid = st.st_uid;
  }
  const std::string owner = known ? UserName(uid) : "OWNER";
  std::string command = "zarv --status";
  if (q.path_given) command += " -p " + q.base_dir;
  if (known && uid == 0)
    return "run the check as root, the owner of " + dir + " (sudo " + command + ")";
  return "run the check as " +
         (known ? owner + ", the owner of " + dir + "," : "the owner of " + dir) +
         " or as root (sudo -u " + owner + " " + command + ")";
}

}  // namespace

std::string TakeThresholds(const std::string* warning, const std::string* critical,
                           StatusQuery* q) {
  const struct {
    const char* option;
    const std::string* text;
    uint32_t* intervals;
  } given[] = {{"--warning", warning, &q->late_intervals},
               {"--critical", critical, &q->stale_intervals}};
  for (const auto& g : given) {
    if (g.text && !ParseThreshold(*g.text, g.intervals))
      return std::string(g.option) + " " + *g.text +
             " is not a whole number of intervals from 1 to " +
             std::to_string(kMaxThresholdIntervals);
  }
  if (q->late_intervals > q->stale_intervals)
    return "--warning " + std::to_string(q->late_intervals) + " exceeds --critical " +
           std::to_string(q->stale_intervals);
  return "";
}

std::string PluginText(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '|') c = '?';
    // Nagios keeps ";" for its own files and shows it as ":".
    if (c == ';') c = ',';
  }
  return out;
}

int32_t ReportUnknown(FILE* out, const std::string& why) {
  fprintf(out, "ZARV UNKNOWN - %s\n", PluginText(why).c_str());
  return static_cast<int32_t>(Health::kUnknown);
}

int32_t ReportNoDataDirectory(FILE* out) {
  return ReportUnknown(out, "no data directory: HOME is not set and no -p given");
}

int32_t ReportCommandLineError(FILE* out, const std::string& why) {
  return ReportUnknown(
      out, why + "; usage: zarv --status [-t] [-c] [-j] [--warning N] [--critical N] [-p DIR]");
}

int32_t RunStatus(FILE* out, const StatusQuery& q) {
  const std::string path = q.data_dir.PathOf(kConfFileName);
  // No zarv.conf before the setup; none either where the directory is not.
  const std::string not_registered = "not registered yet: run zarv -s (no " + path + ")";
  if (q.data_dir.fd() < 0) {
    const int error = q.data_dir.error();
    if (error == ENOENT) return ReportUnknown(out, not_registered);
    std::string why = "cannot read " + path + ": " + strerror(error);
    if (error == EACCES) why += "; " + WhoMayRead(q);
    return ReportUnknown(out, why);
  }
  // A FIFO would block the monitor, a directory reads as nothing: the file
  // is judged as it is opened.
  int open_error = 0;
  Conf conf;  // the report's own, gone when it returns
  const bool read = conf_read(conf, q.data_dir, false, &open_error) != nullptr;
  if (!read) {
    if (open_error == ENODEV) return ReportUnknown(out, path + " is not a regular file");
    if (open_error == ENOENT) return ReportUnknown(out, not_registered);
    if (open_error == EFBIG) return ReportUnknown(out, conf_too_big_problem(conf));
    if (open_error == EACCES)
      return ReportUnknown(
          out, "cannot read " + path + ": " + strerror(open_error) + "; " + WhoMayRead(q));
    return ReportUnknown(out, open_error != 0 ? "cannot read " + path + ": " + strerror(open_error)
                                              : "cannot parse " + path);
  }
  // What every sync refuses before it asks for anything: no data set can
  // get fresher until a person edits the file.
  std::string refused = conf_rewrite_problem(conf);
  if (refused.empty()) refused = MissingRegistration(conf);

  const bool any = std::find(q.named.begin(), q.named.end(), true) != q.named.end();
  std::vector<SetStatus> sets;
  for (const DataSet& set : kDataSets)
    if (!any || q.named[DataSetIndex(set)]) sets.push_back(Judge(conf, set, q));

  Health worst = Health::kOk;
  std::string problems, fresh, perf;
  auto add = [](std::string& list, const std::string& item) {
    list += (list.empty() ? "" : ", ") + item;
  };
  if (!refused.empty()) {
    worst = Health::kCritical;
    add(problems, "every sync refuses it: " + refused);
  }
  for (const SetStatus& s : sets) {
    worst = std::max(worst, s.health);
    if (s.freshness != std::string("fresh")) add(problems, Problem(s));
    if (s.owed) add(problems, std::string(s.set->hook) + " owed");
    if (s.health == Health::kOk) add(fresh, s.set->name);
    perf += (perf.empty() ? "" : " ") + PerfData(s, q);
  }
  fprintf(out, "ZARV %s - %s | %s\n", kHealthWords[static_cast<int>(worst)],
          PluginText(worst == Health::kOk ? fresh + " fresh" : problems).c_str(), perf.c_str());
  for (const SetStatus& s : sets) {
    std::string line =
        std::string(s.set->name) + ": " + s.freshness + ", last answer " + TimeOrNever(s.last_sync);
    if (s.last_sync != 0) line += " (" + std::to_string(s.age) + " s ago)";
    // -1 is the service's "no serial", not a second before 1970; stored in
    // 32 bits it is 4294967295, which the sync reads as none too.
    const bool none = s.serial < 0 || s.serial == UINT32_MAX;
    line += ", data serial " + (none ? std::string("none") : TimeOrNever(s.serial));
    if (s.owed) line += ", " + std::string(s.set->hook) + " owed";
    line += ", " + NextDueText(conf, *s.set, q.now);
    fprintf(out, "%s\n", line.c_str());
  }
  return static_cast<int32_t>(worst);
}
