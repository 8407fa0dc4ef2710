#include "commands/metrics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/data_set.h"
#include "base/file_names.h"
#include "base/log.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "config/conf.h"
#include "config/conf_keys.h"

namespace {

void Gauge(std::string& out, const char* name, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
}

void PerDataSet(std::string& out, const char* name, const char* help,
                int64_t (*value)(const DataSet&)) {
  Gauge(out, name, help);
  for (const DataSet& set : kDataSets)
    out +=
        std::string(name) + "{data_set=\"" + set.name + "\"} " + std::to_string(value(set)) + "\n";
}

int64_t LastSync(const DataSet& set) {
  return conf_get_last_sync(set);
}

int64_t Serial(const DataSet& set) {
  const std::string* text = conf_get(kSerialKey, set.section);
  return ParseSerial(text ? text->c_str() : nullptr);
}

int64_t Pending(const DataSet& set) {
  return conf_get_flag(kActionPendingKey, set.section) ? 1 : 0;
}

bool Fail(const std::string& path, int error) {
  WriteLog("Warning: cannot write the metrics file %s: %s\n", path.c_str(), strerror(error));
  return false;
}

}  // namespace

std::string MetricsText(const RunMetrics& run) {
  std::string out;
  PerDataSet(out, "zarv_last_success_timestamp_seconds",
             "Time of the data set's last accepted answer from the service, 0 for never.",
             LastSync);
  PerDataSet(out, "zarv_serial", "Serial of the data set's version stored last.", Serial);
  PerDataSet(out, "zarv_action_pending",
             "1 while the data set's hook is owed the version stored last.", Pending);
  Gauge(out, "zarv_run_timestamp_seconds", "Start of the last zarv run that held the lock.");
  out += "zarv_run_timestamp_seconds " + std::to_string(run.started) + "\n";
  Gauge(out, "zarv_run_result_code", "Result code of that run, 0 for success.");
  out += "zarv_run_result_code " + std::to_string(run.result) + "\n";
  Gauge(out, "zarv_run_duration_seconds", "How long that run took.");
  char duration[32];
  snprintf(duration, sizeof duration, "%.3f", run.duration);
  out += std::string("zarv_run_duration_seconds ") + duration + "\n";
  return out;
}

bool WriteMetricsFile(const std::string& path, const RunMetrics& run) {
  // The directory is the administrator's choice, reached as the path says
  // (links included); only the file's own name is never followed.
  const std::string dir_path = DirectoryOf(path);
  const DataDir dir(dir_path, open(dir_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  ReplaceRules rules;
  rules.mode = 0644;  // exactly: the collector runs as a user of its own
  rules.exact_mode = true;
  // Not *.prom, so the collector never reads it half-written; the pid keeps
  // runs on different data directories apart.
  rules.temp_name = name + "." + std::to_string(getpid()) + ".tmp";
  FileReplacement replacement(dir, name, rules);
  const std::string text = MetricsText(run);
  replacement.Write(text.data(), text.size());
  // Rewritten at every run and only sampled: nothing is synced.
  if (replacement.Commit(Durability::kNone) == ReplaceStatus::kOk) return true;
  return Fail(path, replacement.error());
}
