#include "commands/hooks.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/account.h"
#include "base/data_dir.h"
#include "base/data_set.h"
#include "base/env.h"
#include "base/file_names.h"
#include "base/log.h"
#include "base/result_code.h"
#include "base/stop.h"
#include "base/text.h"
#include "config/conf.h"
#include "config/conf_keys.h"
#include "config/stored_state.h"

namespace {

// Longest script path we run; longer ones are skipped.
constexpr size_t kMaxScriptPath = 4096;

// How often a wait without a pidfd looks again: for the rest of a stopped
// hook's group, and for the hook itself on a kernel before 5.3.
constexpr std::chrono::milliseconds kPollStep{50};

using Clock = std::chrono::steady_clock;

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// zarv's environment, with the data directory named for a zarv the hook
// may start (that one must not wait for the lock its parent holds), and
// what the hook got: the data set, its file and serials. Values of those
// names that zarv itself inherited are dropped.
std::vector<std::string> HookEnvironment(const DataDir& dir, const DataSet& set,
                                         const HookSerials& serials) {
  const std::pair<const char*, std::string> told[] = {
      {kHookDataDirVariable, dir.path()},
      {kHookDataSetVariable, set.name},
      {kHookFileVariable, dir.PathOf(set.file)},
      {kHookSerialVariable, serials.serial},
      {kHookPreviousSerialVariable, serials.previous},
  };
  auto named = [&](const char* entry) {
    for (const auto& [name, value] : told) {
      const size_t length = strlen(name);
      if (strncmp(entry, name, length) == 0 && entry[length] == '=') return true;
    }
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (!named(*e)) env.emplace_back(*e);
  }
  for (const auto& [name, value] : told) env.push_back(std::string(name) + "=" + value);
  return env;
}

// The attributes and file actions of a hook's start, released on every path.
class SpawnSettings {
 public:
  explicit SpawnSettings(int lock_fd) {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
    // zarv ignores both (a closed output must not end a run, nor a write
    // past the file size limit); ignored signals would survive exec.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    // A group of its own, so that the deadline and a stop reach the hook's
    // children too.
    posix_spawnattr_setpgroup(&attr_, 0);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    // The lock, so that it stays held while the hook runs, whatever
    // becomes of zarv (a dup2 onto itself clears close-on-exec).
    int first_closed = STDERR_FILENO + 1;
    if (lock_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions_, lock_fd, kHookLockDescriptor);
      first_closed = kHookLockDescriptor + 1;
    }
    // Else the standard streams only: libcurl's socket pair, for one, is not
    // close-on-exec, and a hook's background children would keep it.
    posix_spawn_file_actions_addclosefrom_np(&actions_, first_closed);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // 0 and the child's pid, or the error of its start (exec's included).
  int Spawn(pid_t* pid, char* const* argv, char* const* envp) const {
    return posix_spawn(pid, argv[0], &actions_, &attr_, argv, envp);
  }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// Starts the file open as `exec_fd` (one the kernel runs itself, not a
// script) as SpawnSettings would start it by its path: the same process
// group, signals, lock and descriptors, and `argv` as given. 0 and the
// child's pid, or the error of its start (exec's included), which a pipe
// that exec closes brings back.
int SpawnThrough(int exec_fd, int lock_fd, pid_t* pid, char* const* argv, char* const* envp) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return error;
  }
  if (child == 0) {
    // Only calls that are safe after a fork from here on.
    int report_fd = report[1];
    if (exec_fd <= kHookLockDescriptor)
      exec_fd = fcntl(exec_fd, F_DUPFD_CLOEXEC, kHookLockDescriptor + 1);
    if (report_fd <= kHookLockDescriptor)
      report_fd = fcntl(report_fd, F_DUPFD_CLOEXEC, kHookLockDescriptor + 1);
    int error = 0;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    sigaction(SIGXFSZ, &dfl, nullptr);
    if (exec_fd < 0 || report_fd < 0 || setpgid(0, 0) != 0) error = errno;
    unsigned first_closed = STDERR_FILENO + 1;
    if (error == 0 && lock_fd >= 0) {
      // As the spawn's dup2: the copy is not closed at the exec.
      const int done = lock_fd == kHookLockDescriptor ? fcntl(lock_fd, F_SETFD, 0)
                                                      : dup2(lock_fd, kHookLockDescriptor);
      if (done < 0) error = errno;
      first_closed = kHookLockDescriptor + 1;
    }
    // Everything else goes at the exec, the file's own descriptor too.
    if (error == 0 && close_range(first_closed, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      struct rlimit limit {};
      const rlim_t end = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
      for (rlim_t fd = first_closed; fd < end && fd < (1 << 20); ++fd)
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
    if (error == 0) {
      fexecve(exec_fd, argv, envp);
      error = errno;
    }
    ssize_t ignored = write(report_fd, &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int error = 0;
  ssize_t n;
  while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n != static_cast<ssize_t>(sizeof error)) {
    *pid = child;
    return 0;
  }
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return error;
}

// The wait status a shell's child leaves for a command it cannot run: exit
// code 127 when the file (or its interpreter) is not there, else 126.
int StatusForExecError(int error) {
  int code = error == ENOENT || error == ENOTDIR ? 127 : 126;
  return code << 8;
}

// Blocks the stop signals for the length of a wait; ppoll lets them in.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    sigset_t stops;
    sigemptyset(&stops);
    AddStopSignals(&stops);
    sigprocmask(SIG_BLOCK, &stops, &old_);
  }
  ~StopSignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;
  const sigset_t* old() const { return &old_; }

 private:
  sigset_t old_;
};

#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
// A 32-bit system with 64-bit times: ppoll's 64-bit-time entry point, by
// its name. glibc 2.36's fortified <poll.h> (Debian 12's) sends ppoll to the
// 32-bit-time symbol even then, which reads this timespec as a zero timeout.
extern "C" int __ppoll64(struct pollfd* fds, nfds_t count, const struct timespec* timeout,
                         const sigset_t* mask);
int PollWithMask(struct pollfd* fds, nfds_t count, const struct timespec* timeout,
                 const sigset_t* mask) {
  return __ppoll64(fds, count, timeout, mask);
}
#else
int PollWithMask(struct pollfd* fds, nfds_t count, const struct timespec* timeout,
                 const sigset_t* mask) {
  return ppoll(fds, count, timeout, mask);
}
#endif

// Sleeps until `pidfd` is readable (its process ended), `until` has come or
// a signal arrived (`mask` lets them in); at most kPollStep without a pidfd.
void Pause(int pidfd, Clock::time_point until, const sigset_t* mask) {
  auto left = std::max(until - Clock::now(), Clock::duration::zero());
  if (pidfd < 0) left = std::min<Clock::duration>(left, kPollStep);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  struct timespec timeout = {static_cast<time_t>(ns / 1000000000),
                             static_cast<long>(ns % 1000000000)};
  struct pollfd p = {pidfd, POLLIN, 0};
  PollWithMask(&p, pidfd >= 0 ? 1 : 0, &timeout, mask);
}

// A descriptor that polls readable once `pid` has ended, or -1 (a kernel
// before 5.3). Through syscall: glibc 2.36's <sys/pidfd.h> has no C++
// linkage.
int OpenPidfd(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// True once the hook has ended and *status holds its wait status (-1
// when there is none to have).
bool Reaped(pid_t pid, int* status) {
  pid_t got = waitpid(pid, status, WNOHANG);
  if (got == pid) return true;
  if (got < 0 && errno != EINTR) {
    *status = -1;
    return true;
  }
  return false;
}

// Stops the hook's process group: SIGTERM, then SIGKILL for whatever of it
// is left kHookKillGraceSeconds later. What ends on SIGTERM has that time
// to end cleanly (a zarv the hook started removes its temporaries).
void StopGroup(pid_t pid, int* status, const sigset_t* mask) {
  kill(-pid, SIGTERM);
  kill(-pid, SIGCONT);  // a stopped process (one that read the terminal) sees SIGTERM only then
  const Clock::time_point kill_at = Clock::now() + std::chrono::seconds(kHookKillGraceSeconds);
  bool reaped = false;
  for (;;) {
    if (!reaped) reaped = Reaped(pid, status);
    // Once the hook is reaped its number may only come back when nothing
    // of its group is left.
    if (reaped && kill(-pid, 0) != 0 && errno == ESRCH) return;
    if (Clock::now() >= kill_at) break;
    Pause(-1, kill_at, mask);
  }
  kill(-pid, SIGKILL);
  if (reaped) return;
  while (waitpid(pid, status, 0) < 0) {
    if (errno != EINTR) {
      *status = -1;
      return;
    }
  }
}

// Waits for the hook and returns its wait status (-1 when it cannot be
// had). At the deadline, or when the run is asked to stop, its group is
// stopped. Background children of a hook that ends by itself are not
// waited for.
int WaitForHook(pid_t pid, const char* hook, uint32_t deadline_seconds) {
  StopSignalsBlocked blocked;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(deadline_seconds);
  int pidfd = OpenPidfd(pid);
  int status = -1;
  bool reaped = false;
  while (!(reaped = Reaped(pid, &status))) {
    if (StopSignal() != 0 || Clock::now() >= deadline) break;
    Pause(pidfd, deadline, blocked.old());
  }
  if (pidfd >= 0) close(pidfd);
  if (reaped) return status;

  if (StopSignal() == 0)
    WriteLog("Error: %s did not end within %u s and was stopped\n", hook, deadline_seconds);
  StopGroup(pid, &status, blocked.old());
  return status;
}

// The wait status of the script, or -1 when it could not be started.
// *not_executed tells a status made up for an exec that failed from one the
// hook ended with. The hook is started by its path, which no one but root
// and the run's user may change (StartsByPath), or else, when it is no
// script, through `exec_fd`, the file that was judged; its $0 is the path
// either way.
int RunAndWait(const std::string& path, std::vector<std::string> env_strings, const char* hook,
               uint32_t deadline_seconds, int lock_fd, int exec_fd, bool* not_executed) {
  std::string shell = "/bin/sh";
  std::string script = path;
  std::vector<char*> argv = {script.data(), nullptr};
  std::vector<char*> shell_argv = {shell.data(), script.data(), nullptr};
  std::vector<char*> env = CStrings(env_strings);

  // What zarv wrote comes before what the hook writes.
  fflush(stdout);
  fflush(stderr);

  pid_t pid = -1;
  int error = 0;
  if (exec_fd >= 0) {
    error = SpawnThrough(exec_fd, lock_fd, &pid, argv.data(), env.data());
  } else {
    SpawnSettings settings(lock_fd);
    error = settings.Spawn(&pid, argv.data(), env.data());
    // A file without an interpreter line goes to the shell as its argument,
    // never as a command line.
    if (error == ENOEXEC) error = settings.Spawn(&pid, shell_argv.data(), env.data());
  }
  if (error == EAGAIN || error == ENOMEM) return -1;  // no process to run it in
  *not_executed = error != 0;
  if (error != 0) return StatusForExecError(error);
  return WaitForHook(pid, hook, deadline_seconds);
}

// How a hook that did not succeed ended, in words.
std::string HowItEnded(int status, bool not_executed) {
  if (status == -1) return "could not be started";
  if (not_executed)
    return "could not be executed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended with exit status " + std::to_string(WEXITSTATUS(status));
}

// The hook's path, or "" when it is too long to be run.
std::string HookPath(const DataDir& dir, const DataSet& set) {
  std::string path = dir.PathOf(set.hook);
  return path.size() > kMaxScriptPath ? "" : path;
}

// Whether there is a hook this process may execute, judged in the data
// directory held open. Fills *st with the file's status (links followed).
bool HookMayRun(const DataDir& dir, const DataSet& set, struct stat* st) {
  if (HookPath(dir, set).empty() || fstatat(dir.fd(), set.hook, st, 0) != 0) return false;
  return MayExecute(*st, geteuid(), getegid());
}

// The same for the directory `conf` is bound to; false when it is bound to
// none.
bool HookMayRun(const Conf& conf, const DataSet& set) {
  struct stat st {};
  const DataDir* dir = conf_data_dir(conf);
  return dir && HookMayRun(*dir, set, &st);
}

// What stands in the way of a hook that may not run, in words, judged in
// the data directory held open; "" when it is gone (nothing there, not even
// a link) and when it may run after all.
std::string WhyNotRunnable(const DataDir* dir, const DataSet& set, bool* gone) {
  *gone = false;
  if (!dir) return "";
  if (HookPath(*dir, set).empty()) return "has a path over 4096 characters";
  struct stat st {};
  if (fstatat(dir->fd(), set.hook, &st, 0) != 0) {
    const int error = errno;
    if (error != ENOENT && error != ENOTDIR)
      return std::string("cannot be looked at: ") + strerror(error);
    struct stat link {};
    if (fstatat(dir->fd(), set.hook, &link, AT_SYMLINK_NOFOLLOW) == 0)
      return "is a symbolic link to nothing";
    *gone = true;
    return "";
  }
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (!MayExecute(st, geteuid(), getegid())) return "is not executable";
  return "";
}

// The hook as the run holds it: opened once through the data directory
// (a link in its name followed), and judged and started as what was opened.
class HeldHook {
 public:
  HeldHook(const DataDir& dir, const char* name) : fd_(openat(dir.fd(), name, O_PATH | O_CLOEXEC)) {
    if (fd_ >= 0 && fstat(fd_, &st_) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~HeldHook() {
    if (fd_ >= 0) close(fd_);
  }
  HeldHook(const HeldHook&) = delete;
  HeldHook& operator=(const HeldHook&) = delete;
  int fd() const { return fd_; }
  const struct stat& status() const { return st_; }

 private:
  int fd_;
  struct stat st_ {};
};

// Whether the held file is a script: one with an interpreter line, or any
// other that the kernel does not run itself and the shell would read by
// its path. A file this process cannot read is none: no interpreter could
// read it either.
bool IsScript(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int readable = open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (readable < 0) return false;
  char head[4] = {};
  const ssize_t n = pread(readable, head, sizeof head, 0);
  close(readable);
  return n != static_cast<ssize_t>(sizeof head) || memcmp(head,
                                                          "\x7f"
                                                          "ELF",
                                                          sizeof head) != 0;
}

// Whether the hook may be started by its path: no one but root and the
// run's user may change where it leads, and it leads to the file held.
// Else *where names the level others may change.
bool StartsByPath(const std::string& path, const struct stat& held, std::string* where) {
  if (!OnlyUserOrRootMayChange(path, geteuid(), where)) return false;
  if (PathLeadsTo(path, held)) return true;
  *where = path;
  return false;
}

bool OnlyRootMayWrite(const struct stat& st) {
  return st.st_uid == 0 && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// For a run as root: whether it may run the hook of status `st`. Only a
// hook that is root's and that no one else may write, in a directory no one
// else may write (the data directory, and the one a link leads to); else a
// Warning that names the file, its owner and the mend.
bool RootMayRun(const DataDir& dir, const DataSet& set, const struct stat& st) {
  const std::string path = dir.PathOf(set.hook);
  if (!OnlyRootMayWrite(st)) {
    WriteLog(
        "Warning: %s is not run: it is %s's with mode %04o, and a run as root runs only "
        "hooks that root alone may write (chown root:root %s; chmod go-w %s); it stays "
        "owed\n",
        Printable(path).c_str(), Printable(UserName(st.st_uid)).c_str(),
        static_cast<unsigned>(st.st_mode & 07777), Printable(path).c_str(),
        Printable(path).c_str());
    return false;
  }
  // The path must lead to this file for as long as the run lasts: every
  // level of it, as written and as every link on the way resolves, root's
  // alone.
  std::string where;
  if (StartsByPath(path, st, &where)) return true;
  WriteLog(
      "Warning: %s is not run: others than root may change %s, and a run as root runs "
      "only hooks that root alone may change (chown root %s; chmod go-w %s); it stays "
      "owed\n",
      Printable(path).c_str(), Printable(where).c_str(), Printable(where).c_str(),
      Printable(where).c_str());
  return false;
}

}  // namespace

HookRun RunActionScript(const DataDir& dir, const DataSet& set, uint32_t deadline_seconds,
                        int lock_fd, const HookSerials& serials) {
  if (StopSignal() != 0) return HookRun::kNotStarted;  // a run asked to stop starts nothing new
  struct stat st {};
  if (!HookMayRun(dir, set, &st)) return HookRun::kNotThere;
  // What starts is what is judged here, whatever becomes of the path.
  const HeldHook held(dir, set.hook);
  if (held.fd() < 0 || !MayExecute(held.status(), geteuid(), getegid())) return HookRun::kNotThere;
  if (geteuid() == 0 && !RootMayRun(dir, set, held.status())) return HookRun::kRefused;
  const std::string path = HookPath(dir, set);
  int exec_fd = -1;
  std::string where;
  if (geteuid() != 0 && !StartsByPath(path, held.status(), &where)) {
    // An interpreter would open the script by its path again, and a script
    // started through the descriptor would see /dev/fd/N as its $0.
    if (IsScript(held.fd())) {
      const std::string user = Printable(UserName(geteuid()));
      WriteLog(
          "Warning: %s is not run: others than %s and root may change %s, and a script runs "
          "only where no one else may change its path (chown %s %s; chmod go-w %s); it stays "
          "owed\n",
          Printable(path).c_str(), user.c_str(), Printable(where).c_str(), user.c_str(),
          Printable(where).c_str(), Printable(where).c_str());
      return HookRun::kRefused;
    }
    exec_fd = held.fd();
  }

  bool not_executed = false;
  int status = RunAndWait(path, HookEnvironment(dir, set, serials), set.hook, deadline_seconds,
                          lock_fd, exec_fd, &not_executed);
  WriteLog("Info: calling %s returned %d\n", set.hook, status);
  if (status == 0) return HookRun::kSucceeded;
  WriteLog("Warning: %s %s; it runs again at the next run of that data set\n", set.hook,
           HowItEnded(status, not_executed).c_str());
  return HookRun::kFailed;
}

void MarkHookOwed(Conf& conf, const DataSet& set) {
  // A hook that is there but may not run yet (not executable, not a
  // regular file, a link to nothing) is owed as well, so that the data
  // reaches it once it is mended; only a hook with no entry owes nothing.
  const DataDir* dir = conf_data_dir(conf);
  bool gone = false;
  WhyNotRunnable(dir, set, &gone);
  if (dir && !gone) StoreOwed(conf, set);
}

int32_t HandOver(Conf& conf, const DataSet& set, uint32_t deadline_seconds, int lock_fd,
                 bool run_failed, uint32_t previous_serial) {
  const DataDir* dir = conf_data_dir(conf);
  const HookSerials serials{HookSerialText(ReadStoredState(conf, set).serial_bits()),
                            HookSerialText(previous_serial)};
  const HookRun run =
      dir ? RunActionScript(*dir, set, deadline_seconds, lock_fd, serials) : HookRun::kNotThere;
  if (!ReadStoredState(conf, set).owed_key) return kResultOk;
  if (run == HookRun::kNotThere) {
    // Only a hook that is really gone is owed no more: one made
    // non-executable for a while still has data to take.
    bool gone = false;
    const std::string why = WhyNotRunnable(dir, set, &gone);
    if (!gone) {
      if (!why.empty())
        WriteLog("Warning: %s %s; it stays owed the data of [%s]\n", set.hook, why.c_str(),
                 set.section);
      return kResultOk;
    }
    WriteLog("Info: %s is gone; it is no longer owed the data of [%s]\n", set.hook, set.section);
  } else if (run != HookRun::kSucceeded) {
    return kResultOk;
  }
  ClearOwed(conf, set);
  // After a failed write of the serial, the file on disk owes nothing yet.
  // A mark lost in a power cut costs a hook run more.
  return run_failed ? kResultOk : conf_write_or_fail(conf, Durability::kRenameUnsynced);
}

int32_t HandOverOwed(Conf& conf, const DataSet& set, uint32_t deadline_seconds, int lock_fd,
                     bool run_failed) {
  if (HookMayRun(conf, set))
    WriteLog("Info: %s is still owed the data of [%s]; calling it first\n", set.hook, set.section);
  return HandOver(conf, set, deadline_seconds, lock_fd, run_failed);
}

std::string HookSerialText(uint32_t serial) {
  return serial == 0 || serial == kStoredNoSerial ? "" : std::to_string(serial);
}

std::string DescribeHook(const DataDir& dir, const DataSet& set, bool* usable) {
  *usable = true;
  struct stat st {};
  if (HookMayRun(dir, set, &st)) return "runnable";
  bool gone = false;
  const std::string why = WhyNotRunnable(&dir, set, &gone);
  if (gone) return "none";
  *usable = false;
  return why;
}

bool IsExecutableByUser(const char* path) {
  if (!path) return false;
  struct stat st;
  if (stat(path, &st) != 0) return false;
  return MayExecute(st, geteuid(), getegid());
}

bool MayExecute(const struct stat& st, uid_t euid, gid_t egid) {
  if (!S_ISREG(st.st_mode)) return false;
  mode_t mode = st.st_mode;
  if (st.st_uid == euid && (mode & S_IXUSR)) return true;
  if (st.st_gid == egid && (mode & S_IXGRP) && (mode & S_IXUSR)) return true;
  return (mode & S_IXUSR) && (mode & S_IXGRP) && (mode & S_IXOTH);
}
