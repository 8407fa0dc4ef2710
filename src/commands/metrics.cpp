#include "commands/metrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/data_set.h"
#include "base/log.h"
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

// Writes all of `text` to `fd`, retrying after signals.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool Fail(const std::string& path, int error) {
  WriteLog("Warning: cannot write the metrics file %s: %s\n", Printable(path).c_str(),
           strerror(error));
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
  // Not *.prom, so the collector never reads it half-written; the pid keeps
  // runs on different data directories apart.
  const std::string temp = path + "." + std::to_string(getpid()) + ".tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    // A killed run's, whose pid came back: a name is removed, never followed.
    unlink(temp.c_str());
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) return Fail(path, errno);
  // Exactly 0644 whatever the umask: the collector runs as a user of its own.
  bool ok = fchmod(fd, 0644) == 0 && WriteAll(fd, MetricsText(run));
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (ok) return true;
  unlink(temp.c_str());
  return Fail(path, error);
}
