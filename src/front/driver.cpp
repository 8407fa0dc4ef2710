#include "front/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "base/account.h"
#include "base/data_dir.h"
#include "base/data_set.h"
#include "base/file_names.h"
#include "base/log.h"
#include "base/replace_file.h"
#include "base/result_code.h"
#include "base/run_lock.h"
#include "base/run_settings.h"
#include "base/std_fds.h"
#include "base/stop.h"
#include "base/text.h"
#include "base/wipe.h"
#include "commands/check.h"
#include "commands/hooks.h"
#include "commands/info.h"
#include "commands/metrics.h"
#include "commands/setup.h"
#include "commands/status.h"
#include "commands/sync.h"
#include "config/conf.h"
#include "config/stored_state.h"
#include "front/command.h"
#include "front/options.h"
#include "front/password_prompt.h"
#include "front/proxy_password.h"
#include "front/run_as_owner.h"
#include "service/transfer.h"

namespace {

// The longest data directory path the rest of zarv is built for.
constexpr size_t kMaxDataDir = 4096;

// What a run cut short may have left of a file replacement. Only for the
// holder of the lock: the temporaries may be another run's.
void RemoveTemporaries(const DataDir& data_dir) {
  RemoveStaleTemporary(data_dir, kConfFileName);
  for (const DataSet& set : kDataSets) RemoveStaleTemporary(data_dir, set.file);
}

// What the commands that work in the data directory share with the run
// around them.
struct RunState {
  RunSettings& settings;  // the limits are read when the lock is taken
  RunLock& lock;
  std::optional<DataDir> locked_dir{};  // the data directory, once its lock is held
  Conf conf{};                          // the configuration, created or read for the data directory
  // The data sets this run synced, for the metrics file.
  std::array<SetSync, kDataSetCount> syncs{};
};

// Takes the data directory's lock for a run that may write, then clears
// what a killed run may have left of a file replacement. The run's limits
// are read first: its transfer session is built with them.
int32_t LockDataDirectory(const DataDir& data_dir, RunState& run) {
  // Read here, not at the start, so that a value not taken is said in
  // zarv.log; only the runs that lock make requests.
  ReadRunLimits(run.settings);
  int32_t result = run.lock.Acquire(data_dir, run.settings.lock_wait);
  if (result != kResultOk) return result;
  RemoveTemporaries(data_dir);
  run.locked_dir = data_dir;
  return kResultOk;
}

// The end of a run that a signal asked to stop: the transfer, the wait or
// the hook has ended early, and every replacement in progress has been
// abandoned on the way back. No "leaving with error" line: the run did not
// end with its code.
void EndStoppedRun(int signal_number, RunState& run) {
  if (run.locked_dir) RemoveTemporaries(*run.locked_dir);
  WriteLog("Error: stopped by signal %d\n", signal_number);
  conf_release(run.conf);
  SetLogDirectory(nullptr);
  EndByStopSignal(signal_number);
}

// Where the options put the data directory: "zarv" in the -p directory,
// else ".zarv" in HOME; no base directory without either.
struct DataDirPlace {
  std::optional<std::string> base;
  const char* name;
  std::string path() const { return *base + "/" + name; }
};

DataDirPlace DataDirectoryOf(const RunOptions& o) {
  if (o.path) return {o.path, "zarv"};
  const char* home = getenv("HOME");
  return {home ? std::optional<std::string>(home) : std::nullopt, ".zarv"};
}

bool SetupValuesComplete(const RunOptions& o) {
  return o.login && o.passwd && o.target;
}

// The base directory, opened once; it must exist. Links are followed: the
// path is the caller's own.
int32_t OpenBaseDirectory(const DataDirPlace& place, DataDir* base) {
  const std::optional<std::string>& path = place.base;
  if (path && EnsureDirectory(path->c_str(), false) == 0) {
    *base = DataDir(*path, open(path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (base->fd() >= 0) return kResultOk;
  }
  WriteLog("Error: path at %s does not exist\n", path ? Printable(*path).c_str() : "null");
  if (!path) WriteLog("Error: HOME is not set: give the directory for zarv's data with -p\n");
  return kResultNoBaseDir;
}

// The steps every command in the data directory takes first: the base
// directory must exist; the base and the data directory are opened once,
// and every later step goes through what was opened; a root run on another
// user's directory goes on as that user before anything in the data
// directory is touched, one that stays root only where no one else may
// write; the data directory is made when missing. Sets *data_dir and sends
// the log there.
int32_t EnterDataDirectory(const RunOptions& o, DataDir* data_dir, bool* created = nullptr) {
  const DataDirPlace place = DataDirectoryOf(o);
  DataDir base;
  if (int32_t result = OpenBaseDirectory(place, &base); result != kResultOk) return result;

  const char* name = place.name;
  const std::optional<std::string> named_dir = place.path();
  const uid_t opener = geteuid();
  *data_dir = DataDir(*named_dir, OpenDataDirectoryAt(base.fd(), name));
  const bool stays_root = opener == 0;
  RunOwner owner;
  if (int32_t result = RunAsOwner(base, *data_dir, &owner); result != kResultOk) return result;
  bool made_here = false;
  bool& made = created ? *created : made_here;  // this run made the data directory
  made = false;
  if (data_dir->fd() < 0 && data_dir->error() == ENOENT && named_dir->size() <= kMaxDataDir &&
      mkdirat(base.fd(), name, 0755) == 0) {
    *data_dir = DataDir(*named_dir, OpenDataDirectoryAt(base.fd(), name));
    made = true;
  }
  if (named_dir->size() > kMaxDataDir || data_dir->fd() < 0) {
    // A link that was not followed is there all right; what to do instead.
    struct stat link {};
    if (named_dir->size() <= kMaxDataDir &&
        fstatat(base.fd(), name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) &&
        (opener == 0 || link.st_uid != opener)) {
      if (opener == 0) {
        WriteLog(
            "Error: %s is a symbolic link, and a run as root follows none: give the real "
            "directory with -p\n",
            Printable(*named_dir).c_str());
      } else {
        WriteLog(
            "Error: %s is a symbolic link of %s's, and zarv follows only the running user's "
            "own: give the real directory with -p\n",
            Printable(*named_dir).c_str(), Printable(UserName(link.st_uid)).c_str());
      }
      return kResultNoDataDir;
    }
    WriteLog("Error: path at %s does not exist or could not be created\n",
             Printable(*named_dir).c_str());
    return kResultNoDataDir;
  }
  if (stays_root && owner.user.empty()) {
    if (int32_t result = RefuseDirectoriesOthersMayWrite(base, *data_dir); result != kResultOk)
      return result;
  }
  // From here on the log is the data directory's, for every command in it.
  SetLogDirectory(data_dir);
  if (!owner.user.empty()) {
    // Said to the person too where the directory was there before the run:
    // its owner, not root, may have chosen what the run does there.
    (made ? WriteLog : WriteLogAndTell)("Info: running as %s, the owner of %s\n",
                                        Printable(owner.user).c_str(),
                                        Printable(owner.dir).c_str());
    NameRootsFiles(*data_dir, owner);
  }
  return kResultOk;
}

// Reads zarv.conf into `conf` for the commands that work on the stored
// configuration.
int32_t ReadConfiguration(Conf& conf, const DataDir& data_dir, bool verbose,
                          bool dir_created = false) {
  int open_error = 0;
  if (conf_read(conf, data_dir, verbose, &open_error)) return kResultOk;
  WriteLog("Error: failed reading/parsing config at %s\n", Printable(data_dir.path()).c_str());
  // What to do about it, when the file itself is the trouble.
  if (open_error == ENODEV) {
    WriteLog("Error: zarv.conf is not a regular file; remove it (rm %s)\n",
             Printable(data_dir.PathOf(kConfFileName)).c_str());
  } else if (open_error == EFBIG) {
    WriteLog("Error: %s\n", conf_too_big_problem(conf).c_str());
  } else if (open_error == ENOENT) {
    // A registration elsewhere (a -p forgotten: "sudo -u pvr zarv -j") is
    // likelier than none at all when the data directory was not there.
    if (dir_created)
      WriteLog(
          "Error: %s did not exist and this run created it: if zarv is registered in another "
          "directory, give its base directory with -p (for a data directory /var/lib/pvr/zarv, "
          "-p /var/lib/pvr)\n",
          Printable(data_dir.path()).c_str());
    WriteLog("Error: no zarv.conf yet; register first with zarv -s\n");
  } else if (open_error != 0) {
    WriteLog("Error: cannot open zarv.conf: %s\n", strerror(open_error));
  }
  return kResultConfReadFailed;
}

// Whether every line of the configuration read can be written back as it
// was read; logs what stands in the way when not.
bool ConfigurationWritesBack(const Conf& conf) {
  const std::string problem = conf_rewrite_problem(conf);
  if (problem.empty()) return true;
  WriteLog("Error: %s\n", Printable(problem).c_str());
  return false;
}

// Before the directories: the report reads zarv.conf and touches nothing.
int32_t RunStatusCommand(const RunOptions& o) {
  StatusQuery query;
  const std::string refused = TakeThresholds(o.warning ? &*o.warning : nullptr,
                                             o.critical ? &*o.critical : nullptr, &query);
  if (!refused.empty()) return ReportCommandLineError(stdout, refused);
  const DataDirPlace place = DataDirectoryOf(o);
  if (!place.base) return ReportNoDataDirectory(stdout);
  const std::optional<std::string> named_dir = place.path();
  // As root on another user's directory the report reads as that user, so
  // that a link planted as zarv.conf shows nothing of root's. What it reads
  // is what it opened first.
  DataDir base(*place.base, open(place.base->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  errno = base.error();  // a base that cannot be opened says why for the data directory too
  DataDir data_dir(*named_dir, base.fd() < 0 ? -1 : OpenDataDirectoryAt(base.fd(), place.name));
  if (base.fd() >= 0) {
    const bool stays_root = geteuid() == 0;
    RunOwner owner;
    if (RunAsOwner(base, data_dir, &owner) != kResultOk)
      return ReportUnknown(stdout, "cannot run as the owner of " + *named_dir);
    if (stays_root && owner.user.empty() &&
        RefuseDirectoriesOthersMayWrite(base, data_dir) != kResultOk)
      return ReportUnknown(stdout, "others than root may write " + *named_dir);
  }
  query.data_dir = data_dir;
  query.base_dir = *place.base;
  query.path_given = o.path.has_value();
  query.named = o.get;
  query.now = time(nullptr);
  return RunStatus(stdout, query);
}

// Before the directories, as --status: the check opens what a sync would
// and creates nothing, takes no lock and logs nothing (what the requests
// meet goes to standard error). As root on another user's directory it
// checks as that user, under the rules of a sync.
int32_t RunCheckCommand(const RunOptions& o, RunSettings& settings) {
  if (o.setup || o.info) {
    fprintf(stderr, "zarv: --check does not go with -s or -i\n");
    return kResultCommandLine;
  }
  // The last line of a check that stopped early.
  auto stop = [](int32_t code) {
    printf("check: %s\n", CheckFailure(code).c_str());
    return code;
  };
  const DataDirPlace place = DataDirectoryOf(o);
  if (!place.base) {
    printf("base directory: none, HOME is not set and no -p given: %s\n",
           CheckFailure(kResultNoBaseDir).c_str());
    return stop(kResultNoBaseDir);
  }
  const std::string named_dir = place.path();
  DataDir base(*place.base, open(place.base->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (base.fd() < 0) {
    printf("base directory: %s: %s: %s\n", Printable(*place.base).c_str(), strerror(base.error()),
           CheckFailure(kResultNoBaseDir).c_str());
    return stop(kResultNoBaseDir);
  }
  DataDir data_dir(named_dir, OpenDataDirectoryAt(base.fd(), place.name));
  const bool stays_root = geteuid() == 0;
  RunOwner owner;
  if (RunAsOwner(base, data_dir, &owner) != kResultOk ||
      (stays_root && owner.user.empty() &&
       RefuseDirectoriesOthersMayWrite(base, data_dir) != kResultOk)) {
    printf("data directory: %s: a sync would not work in it: %s\n", Printable(named_dir).c_str(),
           CheckFailure(kResultLocked).c_str());
    return stop(kResultLocked);
  }
  if (!owner.user.empty())
    printf("user: %s, the owner of %s\n", Printable(owner.user).c_str(),
           Printable(owner.dir).c_str());
  if (data_dir.fd() < 0) {
    // A sync would make a missing one, and then find no zarv.conf in it.
    const int32_t code = data_dir.error() == ENOENT ? kResultConfReadFailed : kResultNoDataDir;
    printf("data directory: %s: %s%s: %s\n", Printable(named_dir).c_str(),
           strerror(data_dir.error()),
           code == kResultConfReadFailed ? "; register first with zarv -s" : "",
           CheckFailure(code).c_str());
    return stop(code);
  }
  Conf conf;  // the check's own, gone when it returns
  int open_error = 0;
  if (!conf_read(conf, data_dir, false, &open_error)) {
    std::string why = open_error == ENOENT   ? "none yet; register first with zarv -s"
                      : open_error == ENODEV ? "not a regular file"
                      : open_error != 0      ? strerror(open_error)
                                             : "cannot be parsed";
    printf("zarv.conf: %s: %s: %s\n", Printable(data_dir.PathOf(kConfFileName)).c_str(),
           why.c_str(), CheckFailure(kResultConfReadFailed).c_str());
    return stop(kResultConfReadFailed);
  }
  ReadRunLimits(settings);
  return RunCheck(stdout, conf, settings, {&data_dir, o.get, time(nullptr)});
}

// -i only reads zarv.conf, which is only ever replaced whole: no lock.
int32_t RunInfoCommand(const RunOptions& o, Conf& conf) {
  DataDir data_dir;
  bool created = false;
  if (int32_t result = EnterDataDirectory(o, &data_dir, &created); result != kResultOk)
    return result;
  if (int32_t result = ReadConfiguration(conf, data_dir, o.verbose, created); result != kResultOk)
    return result;
  PrintInfo(stdout, conf);
  return kResultOk;
}

int32_t RunSetupCommand(RunOptions& o, RunState& run) {
  DataDir data_dir;
  if (int32_t result = EnterDataDirectory(o, &data_dir); result != kResultOk) return result;

  // Read, or asked, before the lock is taken: a person may take their time.
  if (int32_t result = ReadAccountPassword(o); result != kResultOk) return result;
  if (o.login && o.target && !o.passwd && StopSignal() == 0) {
    o.passwd.emplace();  // read straight into its place: no copies to wipe
    if (!AskPassword("Password: ", &*o.passwd)) o.passwd.reset();
  }

  // Refused before the lock and the new configuration: the old zarv.conf
  // and the data directory stay as they are, only zarv.log hears of it.
  if (!SetupValuesComplete(o)) {
    WriteLog("Error: setup needs --login, --passwd and --target\n");
    return kResultCommandLine;
  }
  // The proxy's, after the account's and before the lock as well.
  if (int32_t result = CompleteProxyPassword(o); result != kResultOk) return result;
  if (const std::string too_long = SetupValueTooLong(o); !too_long.empty()) {
    WriteLog("Error: %s\n", too_long.c_str());
    return kResultCommandLine;
  }

  if (int32_t result = LockDataDirectory(data_dir, run); result != kResultOk) return result;
  TransferSession transfers(run.settings);
  return RunSetup(transfers, run.conf, o, data_dir);
}

int32_t RunSyncsCommand(RunOptions& o, RunState& run) {
  DataDir data_dir;
  bool created = false;
  if (int32_t result = EnterDataDirectory(o, &data_dir, &created); result != kResultOk)
    return result;
  if (int32_t result = LockDataDirectory(data_dir, run); result != kResultOk) return result;
  if (int32_t result = ReadConfiguration(run.conf, data_dir, o.verbose, created);
      result != kResultOk)
    return result;
  if (!ConfigurationWritesBack(run.conf)) return kResultConfReadFailed;
  TransferSession transfers(run.settings);  // the syncs' requests share one connection

  // One data set's sync. A sync that asked the service counts for the
  // metrics, however it ended; one that was not due, or stopped before it
  // asked, leaves the last one standing.
  auto sync = [&](const DataSet& set) {
    std::optional<uint32_t> requested;
    const int32_t synced = RunDataSync(transfers, run.conf, run.settings, set, o.force, o.verbose,
                                       run.lock.fd(), &requested);
    if (requested) {
      const int stop = StopSignal();
      run.syncs[DataSetIndex(set)] = {true, *requested, stop ? 128 + stop : synced};
    }
    return synced;
  };
  int32_t result = kResultOk;
  for (const DataSet& set : kDataSets) {
    if (!o.Wants(set) || StopSignal() != 0) continue;
    if (o.all) {
      // Each data set on its own: one that is not due or fails keeps no
      // other from its sync, and only a failure counts against the run.
      const int32_t synced = sync(set);
      if (synced != kResultNotDue) KeepFirst(&result, synced);
      continue;
    }
    if (result != kResultOk) {
      // An earlier data set failed or was not due: this one is not synced,
      // but whatever the others do, a data set named gets the hook it is
      // owed.
      if (ReadStoredState(run.conf, set).owed)
        KeepFirst(&result, HandOverOwed(run.conf, set, run.settings.hook_deadline, run.lock.fd(),
                                        /*run_failed=*/true));
      continue;
    }
    result = sync(set);
  }
  return result;
}

// Runs the command's runner and returns the run's result code.
int32_t Perform(Command command, const char* program, RunOptions& o, RunState& run) {
  switch (command) {
    case Command::kVersion:
      PrintVersion();
      return kResultOk;
    case Command::kUsage:
      PrintUsage(program);
      // getopt_long has said on standard error what it refused; a run that
      // did nothing of what was asked must not count as a success for cron
      // or systemd. Nothing was touched, so nothing is logged.
      return o.optionError ? kResultCommandLine : kResultOk;
    case Command::kStatusConflict:
      fprintf(stderr, "%s: --status does not go with -s or -i\n", program);
      return ReportCommandLineError(stdout, "--status does not go with -s or -i");
    case Command::kStatusMisread:
      // getopt_long has said on standard error what it refused.
      return ReportCommandLineError(stdout, "command line not understood");
    case Command::kStatus:
      return RunStatusCommand(o);
    case Command::kCheck:
      return RunCheckCommand(o, run.settings);
    case Command::kBareThreshold:
      fprintf(stderr, "%s: --warning and --critical go with --status only\n", program);
      return kResultCommandLine;
    case Command::kHint:
      printf("use %s [-h|-?|--help] to get usage information\n", program);
      return kResultOk;
    case Command::kInfo:
      return RunInfoCommand(o, run.conf);
    case Command::kSetup:
      return RunSetupCommand(o, run);
    case Command::kSyncs:
      return RunSyncsCommand(o, run);
  }
  return kResultOk;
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
  // No core dump and no debugger of the same user may read a secret, from
  // the first moment one may be in memory (the argument vector) to the end:
  // a setup holds the password and then the access hash, every other run
  // that reads zarv.conf the hash and the proxy's password, and libcurl
  // keeps copies of its own. Unless asked otherwise, for debugging.
  if (!CoreDumpsAllowed()) KeepOutOfDumps();
  // From the start, so that a stop during the lock wait is seen too.
  InstallStopHandlers();
  // A closed standard output (-v into a pipe that is gone) must not end the
  // run half-way; the writes fail and the run goes on.
  signal(SIGPIPE, SIG_IGN);
  RunSettings settings = ReadRunSettings();
  // A write beyond the file size limit must fail and be reported, not end
  // the run with nothing logged.
  signal(SIGXFSZ, SIG_IGN);
  const int64_t started = time(nullptr);
  const auto started_steady = std::chrono::steady_clock::now();
  RunLock lock;  // held to the very end of the run
  RunState run{settings, lock};
  bool quiet = false;  // the runs that leave without a closing log line
  int32_t result = kResultOk;
  {
    RunOptions options;
    ParseCommandLine(argc, argv, options);
    const Command command = DecideCommand(options);
    quiet = !WorksInDataDirectory(command);
    result = Perform(command, argv[0], options, run);
    WipeSecretOptions(options);
  }  // the options, with the login and password, are gone before the end
  const int stop = StopSignal();
  // Every run that held the lock tells how it went, whatever the outcome; a
  // stopped one as a shell sees it, 128 and the signal's number.
  if (run.locked_dir && !settings.metrics_file.empty()) {
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started_steady;
    WriteMetricsFile(settings.metrics_file, *run.locked_dir, run.conf,
                     {started, took.count(), stop ? 128 + stop : result, run.syncs});
  }
  if (stop) EndStoppedRun(stop, run);
  if (!quiet) WriteLog("Info: leaving with error %d\n", result);
  conf_release(run.conf);
  SetLogDirectory(nullptr);
  // The run is over and has said so, but a stop that came after the last
  // look must still end it by the signal, or a calling shell takes the run
  // for one that handled the signal and goes on with its script. From here
  // on the default action sees to it.
  RemoveStopHandlers();
  if (int stop = StopSignal()) EndByStopSignal(stop);
  return result;
}
