#include "front/driver.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "base/data_set.h"
#include "base/env.h"
#include "base/file_names.h"
#include "base/log.h"
#include "base/replace_file.h"
#include "base/result_code.h"
#include "base/run_lock.h"
#include "base/std_fds.h"
#include "base/stop.h"
#include "base/text.h"
#include "base/wipe.h"
#include "commands/hooks.h"
#include "commands/info.h"
#include "commands/metrics.h"
#include "commands/setup.h"
#include "commands/status.h"
#include "commands/sync.h"
#include "config/conf.h"
#include "front/options.h"
#include "front/password_prompt.h"
#include "front/run_as_owner.h"
#include "service/request.h"
#include "service/transfer.h"

namespace {

// The longest data directory path the rest of zarv is built for.
constexpr size_t kMaxDataDir = 4096;

// What a run cut short may have left of a file replacement. Only for the
// holder of the lock: the temporaries may be another run's.
void RemoveTemporaries(const std::string& data_dir) {
  RemoveStaleTemporary(PathIn(data_dir, kConfFileName));
  for (const DataSet& set : kDataSets) RemoveStaleTemporary(PathIn(data_dir, set.file));
}

// Takes the data directory's lock for a run that may write, then clears
// what a killed run may have left of a file replacement.
int32_t LockDataDirectory(const std::string& data_dir, RunLock& lock) {
  SetLogDirectory(data_dir.c_str());  // the wait is worth a line in zarv.log
  // Read here, not at the start, so that a value not taken is said in
  // zarv.log; only the runs that lock make requests.
  uint32_t wait = TimeoutFromEnv("ZARV_LOCK_TIMEOUT", kDefaultLockWait, 0);
  SetTransferDeadline(TimeoutFromEnv("ZARV_TRANSFER_TIMEOUT", kDefaultTransferDeadline, 1));
  SetHookDeadline(TimeoutFromEnv("ZARV_HOOK_TIMEOUT", kDefaultHookDeadline, 1));
  SetMaxDataSize(ByteSizeFromEnv("ZARV_MAX_DATA_SIZE", kDefaultMaxDataSize));
  int32_t result = lock.Acquire(data_dir, wait);
  if (result != kResultOk) return result;
  RemoveTemporaries(data_dir);
  return kResultOk;
}

// Whether the command line may hold a password or lead to the prompt: a
// setup (-s in a cluster of short options, --s...), --passwd or a proxy
// option (--proxyHost may hold the proxy's password) however abbreviated.
// Read before the options are, and erring towards yes.
bool MayHoldPassword(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!arg || arg[0] != '-') continue;
    if (arg[1] == '-') {
      if (strncmp(arg, "--pa", 4) == 0 || strncmp(arg, "--pr", 4) == 0 ||
          strncmp(arg, "--s", 3) == 0)
        return true;
    } else if (strchr(arg + 1, 's')) {
      return true;
    }
  }
  return false;
}

// The end of a run that a signal asked to stop: the transfer, the wait or
// the hook has ended early, and every replacement in progress has been
// abandoned on the way back. No "leaving with error" line: the run did not
// end with its code.
void EndStoppedRun(int signal_number, const std::string& locked_dir) {
  if (!locked_dir.empty()) RemoveTemporaries(locked_dir);
  WriteLog("Error: stopped by signal %d\n", signal_number);
  conf_release();
  EndByStopSignal(signal_number);
}

// The data directory the options name: "zarv" in the -p directory, else
// ".zarv" in HOME (which becomes the options' path); none without either.
std::optional<std::string> DataDirectoryOf(RunOptions& o) {
  if (!o.pathGiven || !o.path) {
    const char* home = getenv("HOME");
    if (home) o.path = home;
  }
  if (!o.path) return std::nullopt;
  return *o.path + "/" + (o.pathGiven ? "zarv" : ".zarv");
}

bool SetupValuesComplete(const RunOptions& o) {
  return o.loginGiven && o.login && o.passwdGiven && o.passwd && o.targetGiven && o.target;
}

// One command of a run. Returns the result code; sets *quiet for the help
// and hint paths, which leave without a closing log line, and *locked_dir
// once the data directory's lock is held.
int32_t RunCommand(int argc, char** argv, RunOptions& o, TransferSession& transfers, RunLock& lock,
                   bool* quiet, std::string* locked_dir) {
  ParseCommandLine(argc, argv, o);
  if (o.version) {
    PrintVersion();
    *quiet = true;
    return kResultOk;
  }
  if (o.help) {
    PrintUsage(argv[0]);
    // getopt_long has said on standard error what it refused; a run that
    // did nothing of what was asked must not count as a success for cron
    // or systemd. Nothing was touched, so nothing is logged.
    *quiet = true;
    return o.optionError ? kResultCommandLine : kResultOk;
  }
  // Before the directories: the report reads zarv.conf and touches nothing.
  if (o.status) {
    *quiet = true;
    if (o.setup || o.info) {
      fprintf(stderr, "%s: --status does not go with -s or -i\n", argv[0]);
      return kResultCommandLine;
    }
    std::optional<std::string> data_dir = DataDirectoryOf(o);
    if (!data_dir) return ReportNoDataDirectory(stdout);
    return RunStatus(stdout, *data_dir, o.get, time(nullptr));
  }
  if (!o.setup && !o.info && !o.WantsAnySync()) {
    printf("use %s [-h|-?|--help] to get usage information\n", argv[0]);
    *quiet = true;
    return kResultOk;
  }

  std::optional<std::string> named_dir = DataDirectoryOf(o);
  if (!o.path || EnsureDirectory(o.path->c_str(), false) != 0) {
    WriteLog("Error: path at %s does not exist\n", o.path ? o.path->c_str() : "null");
    if (!o.path) WriteLog("Error: HOME is not set: give the directory for zarv's data with -p\n");
    return kResultNoBaseDir;
  }

  std::string data_dir = *named_dir;
  // Before anything in the data directory is touched: a root run on another
  // user's directory goes on as that user.
  RunOwner owner;
  if (int32_t result = RunAsOwner(*o.path, data_dir, &owner); result != kResultOk) return result;
  if (data_dir.size() > kMaxDataDir || EnsureDirectory(data_dir.c_str(), true) != 0) {
    WriteLog("Error: path at %s does not exist or could not be created\n", data_dir.c_str());
    return kResultNoDataDir;
  }
  if (!owner.user.empty()) {
    SetLogDirectory(data_dir.c_str());
    WriteLog("Info: running as %s, the owner of %s\n", owner.user.c_str(), owner.dir.c_str());
  }

  // Asked before the lock is taken: a person may take their time.
  if (o.setup && !o.info && o.loginGiven && o.login && o.targetGiven && o.target &&
      !o.passwdGiven && StopSignal() == 0) {
    o.passwd.emplace();  // read straight into its place: no copies to wipe
    o.passwdGiven = AskPassword(&*o.passwd);
    if (!o.passwdGiven) o.passwd.reset();
  }

  // Refused before the lock and the new configuration: the old zarv.conf
  // and the data directory stay as they are, only zarv.log hears of it.
  if (o.setup && !o.info && !SetupValuesComplete(o)) {
    SetLogDirectory(data_dir.c_str());
    WriteLog("Error: setup needs --login, --passwd and --target\n");
    return kResultCommandLine;
  }

  // -i only reads zarv.conf, which is only ever replaced whole.
  int32_t result = kResultOk;
  if (!o.info) {
    result = LockDataDirectory(data_dir, lock);
    if (result != kResultOk) return result;
    *locked_dir = data_dir;
  }

  // -i wins over -s and the syncs; -s over the syncs.
  if (o.setup && !o.info) {
    if (!conf_create(data_dir)) {
      WriteLog("Error: failed creating new config\n");
      return kResultConfCreateFailed;
    }
    RunSetup(transfers, o, &result);
    return result;
  }

  int open_error = 0;
  if (!conf_read(data_dir, o.verbose, &open_error)) {
    WriteLog("Error: failed reading/parsing config at %s\n", data_dir.c_str());
    // What to do about it, when the file itself is the trouble.
    if (open_error == ENOENT) {
      WriteLog("Error: no zarv.conf yet; register first with zarv -s\n");
    } else if (open_error != 0) {
      WriteLog("Error: cannot open zarv.conf: %s\n", strerror(open_error));
    }
    return kResultConfReadFailed;
  }
  if (o.info) {
    PrintInfo(stdout);
    return kResultOk;
  }
  std::string section;
  std::string key;
  bool twice = false;
  if (!conf_check_rewrite(&section, &key, &twice)) {
    if (twice) {
      WriteLog("Error: zarv.conf gives %s twice in [%s]; keep one of them\n", key.c_str(),
               section.c_str());
    } else {
      WriteLog("Error: zarv.conf cannot be written back: the value of %s in [%s]; edit it\n",
               key.c_str(), section.c_str());
    }
    return kResultConfReadFailed;
  }
  for (const DataSet& set : kDataSets) {
    if (o.Wants(set) && result == kResultOk && StopSignal() == 0)
      RunDataSync(transfers, set, o.force, o.verbose, &result);
  }
  return result;
}

}  // namespace

int EnsureDirectory(const char* path, bool create) {
  if (!path) return -1;
  struct stat st;
  if (stat(path, &st) == 0) return S_ISDIR(st.st_mode) ? 0 : -1;
  if (errno == ENOENT && create) return mkdir(path, 0755) == 0 ? 0 : -1;
  return -1;
}

int32_t RunZarv(int argc, char** argv) {
  // First of all: a closed standard descriptor would become the first file
  // opened, and error lines or the verbose echo would land in it.
  // Without /dev/null nothing can be said either: exit status 255.
  if (!OpenClosedStandardDescriptors()) return -1;
  // No core dump and no debugger of the same user may read a password:
  // from the first moment it is in memory (the argument vector) until the
  // setup has wiped it.
  if (MayHoldPassword(argc, argv)) KeepOutOfDumps();
  // From the start, so that a stop during the lock wait is seen too.
  InstallStopHandlers();
  // A closed standard output (-v into a pipe that is gone) must not end the
  // run half-way; the writes fail and the run goes on.
  signal(SIGPIPE, SIG_IGN);
  TransferSession transfers;  // the run's requests share one connection
  SetServiceBase(getenv("ZARV_SERVICE_URL"));
  // A write beyond the file size limit must fail and be reported, not end
  // the run with nothing logged.
  signal(SIGXFSZ, SIG_IGN);
  const int64_t started = time(nullptr);
  const auto started_steady = std::chrono::steady_clock::now();
  bool quiet = false;
  int32_t result = kResultOk;
  RunLock lock;  // held to the very end of the run
  std::string locked_dir;
  {
    RunOptions options;
    result = RunCommand(argc, argv, options, transfers, lock, &quiet, &locked_dir);
    if (options.passwd) Wipe(*options.passwd);
  }  // the options, with the login and password, are gone before the end
  if (int stop = StopSignal()) EndStoppedRun(stop, locked_dir);
  // Every run that held the lock tells how it went, whatever the outcome.
  const char* metrics = getenv(kMetricsFileVariable);
  if (!locked_dir.empty() && metrics && *metrics) {
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started_steady;
    WriteMetricsFile(metrics, {started, took.count(), result});
  }
  if (!quiet) WriteLog("Info: leaving with error %d\n", result);
  conf_release();
  // The run is over and has said so, but a stop that came after the last
  // look must still end it by the signal, or a calling shell takes the run
  // for one that handled the signal and goes on with its script. From here
  // on the default action sees to it.
  RemoveStopHandlers();
  if (int stop = StopSignal()) EndByStopSignal(stop);
  return result;
}
