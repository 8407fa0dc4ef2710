#include "commands/metrics.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/account.h"
#include "base/data_dir.h"
#include "base/data_set.h"
#include "base/file_names.h"
#include "base/log.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "config/conf.h"
#include "config/conf_keys.h"
#include "config/stored_state.h"

namespace {

void Gauge(std::string& out, const char* name, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
}

constexpr const char* kSyncTimestamp = "zarv_sync_timestamp_seconds";
constexpr const char* kSyncResult = "zarv_sync_result_code";
// The most of an old metrics file that is read back.
constexpr size_t kMaxOldFile = 65536;
// The file's first line, before the data directory that wrote it.
constexpr const char* kDataDirComment = "# zarv data directory ";

// "NAME{data_set="jobs"} "
std::string SetLabel(const char* name, const DataSet& set) {
  return std::string(name) + "{data_set=\"" + set.name + "\"} ";
}

std::string SetSample(const char* name, const DataSet& set, int64_t value) {
  return SetLabel(name, set) + std::to_string(value) + "\n";
}

void PerDataSet(std::string& out, const char* name, const char* help, const Conf& conf,
                int64_t (*value)(const StoredState&)) {
  Gauge(out, name, help);
  for (const DataSet& set : kDataSets)
    out += SetSample(name, set, value(ReadStoredState(conf, set)));
}

// The value of the first sample of `name` for `set` in `text`, when it is
// a decimal number from `low` to `high` on a line of its own.
bool FindSample(const std::string& text, const char* name, const DataSet& set, int64_t low,
                int64_t high, int64_t* value) {
  const std::string label = "\n" + SetLabel(name, set);
  const size_t at = ("\n" + text).find(label);
  if (at == std::string::npos) return false;
  const size_t start = at + label.size() - 1;  // in `text`
  const size_t end = text.find('\n', start);
  if (end == std::string::npos) return false;
  const std::string number = text.substr(start, end - start);
  if (number.empty() || number.size() > 20) return false;
  const size_t digits = number[0] == '-' ? 1 : 0;
  if (digits == number.size()) return false;
  for (size_t i = digits; i < number.size(); ++i)
    if (number[i] < '0' || number[i] > '9') return false;
  errno = 0;
  const long long parsed = strtoll(number.c_str(), nullptr, 10);
  if (errno != 0 || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

// What `name` in `dir` holds, when it is a regular file reached without a
// link; "" otherwise. Never blocks on a FIFO.
std::string ReadOldFile(const DataDir& dir, const std::string& name) {
  int fd = openat(dir.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[4096];
    while (text.size() < kMaxOldFile) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return text;
}

int64_t LastSync(const StoredState& stored) {
  return stored.last_sync;
}

int64_t Serial(const StoredState& stored) {
  return stored.serial;
}

int64_t Owed(const StoredState& stored) {
  return stored.owed ? 1 : 0;
}

bool Fail(const std::string& path, int error) {
  WriteLog("Warning: cannot write the metrics file %s: %s\n", Printable(path).c_str(),
           strerror(error));
  return false;
}

bool SameFile(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Whether the run may write the metrics file in `dir`, opened from
// `dir_path`: never among the data directory's own files, and for a run
// that stays root only where no one else may change any level of the way
// there. Else a Warning says why not.
bool MayWriteIn(const std::string& path, const std::string& dir_path, const DataDir& dir,
                const DataDir& data_dir) {
  if (dir.fd() < 0) return true;  // the replacement says why it cannot be written
  if (data_dir.fd() >= 0 && SameFile(dir.fd(), data_dir.fd())) {
    WriteLog(
        "Warning: the metrics file %s is not written: it is in the data directory %s, whose "
        "files are zarv's own (give ZARV_METRICS_FILE a path outside it)\n",
        Printable(path).c_str(), Printable(data_dir.path()).c_str());
    return false;
  }
  if (geteuid() != 0) return true;
  std::string culprit;
  if (OnlyRootMayChange(dir_path, &culprit)) {
    if (PathLeadsTo(dir_path, dir.fd())) return true;
    culprit = dir_path;
  }
  WriteLog(
      "Warning: the metrics file %s is not written: others than root may change %s, and a run "
      "as root writes only where root alone may change the path (chown root %s; chmod go-w "
      "%s)\n",
      Printable(path).c_str(), Printable(culprit).c_str(), Printable(culprit).c_str(),
      Printable(culprit).c_str());
  return false;
}

// The data directory named in the first line of an old file, or "".
std::string WriterOf(const std::string& text) {
  const std::string comment = kDataDirComment;
  if (text.compare(0, comment.size(), comment) != 0) return "";
  const size_t end = text.find('\n');
  if (end == std::string::npos) return "";
  return text.substr(comment.size(), end - comment.size());
}

// Whether `named` (as a file's first line has it) is `dir`: the same text,
// or a path to the same directory.
bool IsDirectory(const std::string& named, const DataDir& dir) {
  return named == Printable(dir.path()) || PathLeadsTo(named, dir.fd());
}

// The temporaries "NAME.PID.tmp" in `dir` that a run of this user left
// when it was killed before its rename: its pid is gone.
void RemoveStaleTemporaries(const DataDir& dir, const std::string& name) {
  const int fd = openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* entries = fdopendir(fd);
  if (!entries) {
    close(fd);
    return;
  }
  const std::string prefix = name + ".";
  const std::string suffix = ".tmp";
  while (const struct dirent* e = readdir(entries)) {
    const std::string entry = e->d_name;
    if (entry.size() <= prefix.size() + suffix.size() || entry.compare(0, prefix.size(), prefix) ||
        !entry.ends_with(suffix))
      continue;
    const std::string pid =
        entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
    if (pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat st {};
    if (fstatat(dirfd(entries), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != geteuid())
      continue;
    if (kill(static_cast<pid_t>(std::stol(pid)), 0) == 0 || errno != ESRCH) continue;
    unlinkat(dirfd(entries), entry.c_str(), 0);
  }
  closedir(entries);
}

// After a replacement that was refused: when the file there is another
// user's (a sticky directory lets only its owner replace it), says so.
bool OthersFile(const DataDir& dir, const std::string& name, const std::string& path) {
  struct stat st {};
  if (fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid == geteuid())
    return false;
  WriteLog(
      "Warning: cannot write the metrics file %s: it is %s's, not %s's; give each installation "
      "a file of its own (ZARV_METRICS_FILE), or remove this one (rm %s)\n",
      Printable(path).c_str(), Printable(UserName(st.st_uid)).c_str(),
      Printable(UserName(geteuid())).c_str(), Printable(path).c_str());
  return true;
}

}  // namespace

std::string MetricsText(const Conf& conf, const RunMetrics& run) {
  std::string out;
  if (run.data_dir) out += kDataDirComment + Printable(run.data_dir->path()) + "\n";
  PerDataSet(out, "zarv_last_success_timestamp_seconds",
             "Time of the data set's last accepted answer from the service, 0 for never.", conf,
             LastSync);
  PerDataSet(out, "zarv_serial", "Serial of the data set's version stored last.", conf, Serial);
  PerDataSet(out, "zarv_action_pending",
             "1 while the data set's hook is owed the version stored last.", conf, Owed);
  Gauge(out, kSyncTimestamp, "Start of the data set's last sync that sent a request.");
  for (const DataSet& set : kDataSets) {
    const SetSync& sync = run.syncs[DataSetIndex(set)];
    if (sync.known) out += SetSample(kSyncTimestamp, set, sync.started);
  }
  Gauge(out, kSyncResult, "Result code of that sync, 0 for success.");
  for (const DataSet& set : kDataSets) {
    const SetSync& sync = run.syncs[DataSetIndex(set)];
    if (sync.known) out += SetSample(kSyncResult, set, sync.result);
  }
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

std::array<SetSync, kDataSetCount> SyncsInMetricsText(const std::string& text) {
  std::array<SetSync, kDataSetCount> syncs{};
  for (const DataSet& set : kDataSets) {
    int64_t started = 0;
    int64_t result = 0;
    if (FindSample(text, kSyncTimestamp, set, 0, UINT32_MAX, &started) &&
        FindSample(text, kSyncResult, set, INT32_MIN, INT32_MAX, &result))
      syncs[DataSetIndex(set)] = {true, started, static_cast<int32_t>(result)};
  }
  return syncs;
}

bool WriteMetricsFile(const std::string& path, const DataDir& data_dir, const Conf& conf,
                      const RunMetrics& this_run) {
  // The directory is the administrator's choice, reached as the path says
  // (links included); only the file's own name is never followed.
  const std::string dir_path = DirectoryOf(path);
  const DataDir dir(dir_path, open(dir_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!MayWriteIn(path, dir_path, dir, data_dir)) return false;
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

  // What this run did not sync, the file it replaces still tells.
  RunMetrics run = this_run;
  run.data_dir = &data_dir;
  const std::string old = ReadOldFile(dir, name);
  // One file tells of one installation: another's, replaced, would lose
  // its series, and the collector would show this one's for it.
  const std::string writer = WriterOf(old);
  if (!writer.empty() && !IsDirectory(writer, data_dir)) {
    WriteLog(
        "Warning: not writing the metrics file %s: it tells of the data directory %s; give each "
        "installation a file of its own (ZARV_METRICS_FILE), or remove it once that one is gone "
        "(rm %s)\n",
        Printable(path).c_str(), writer.c_str(), Printable(path).c_str());
    return false;
  }
  const std::array<SetSync, kDataSetCount> before = SyncsInMetricsText(old);
  for (size_t i = 0; i < kDataSetCount; ++i)
    if (!run.syncs[i].known) run.syncs[i] = before[i];
  if (dir.fd() >= 0) RemoveStaleTemporaries(dir, name);

  ReplaceRules rules;
  rules.mode = 0644;  // exactly: the collector runs as a user of its own
  rules.exact_mode = true;
  // Not *.prom, so the collector never reads it half-written; the pid keeps
  // runs on different data directories apart.
  rules.temp_name = name + "." + std::to_string(getpid()) + ".tmp";
  FileReplacement replacement(dir, name, rules);
  const std::string text = MetricsText(conf, run);
  replacement.Write(text.data(), text.size());
  // Rewritten at every run and only sampled: nothing is synced.
  if (replacement.Commit(Durability::kNone) == ReplaceStatus::kOk) return true;
  const int error = replacement.error();
  if ((error == EPERM || error == EACCES) && OthersFile(dir, name, path)) return false;
  return Fail(path, error);
}
