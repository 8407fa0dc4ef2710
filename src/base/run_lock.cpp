#include "base/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/account.h"
#include "base/data_dir.h"
#include "base/env.h"
#include "base/file_names.h"
#include "base/log.h"
#include "base/result_code.h"
#include "base/stop.h"
#include "base/text.h"

namespace {

// How often a waiting run tries again.
constexpr long kRetryNanoseconds = 50 * 1000 * 1000;

// How long a run waits for the lock before it says so on standard error
// too: a person at a terminal would think it hangs.
constexpr double kWaitSaidAfterSeconds = 5;

// The name a zarv process goes by in /proc/PID/comm.
constexpr const char* kZarvCommand = "zarv";

// Who holds the lock, as far as this process may see: the processes with a
// descriptor open on the lock file (flock locks belong to the open file,
// so every process that inherited it holds it), other than this one.
struct LockHolder {
  bool zarv = false;  // one of them is a zarv run
  pid_t other = -1;   // else the lowest pid of them, -1 for none seen
  std::string command;
};

std::string CommandOf(const std::string& pid) {
  std::string comm;
  if (FILE* f = fopen(("/proc/" + pid + "/comm").c_str(), "re")) {
    char line[64] = {};
    if (fgets(line, sizeof line, f)) comm = line;
    fclose(f);
  }
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

LockHolder FindLockHolder(int lock_fd) {
  LockHolder holder;
  struct stat lock {};
  if (fstat(lock_fd, &lock) != 0) return holder;
  DIR* proc = opendir("/proc");
  if (!proc) return holder;
  const std::string self = std::to_string(getpid());
  while (const struct dirent* e = readdir(proc)) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    DIR* fds = opendir(("/proc/" + pid + "/fd").c_str());
    if (!fds) continue;  // gone, or not ours to look at
    bool holds = false;
    while (const struct dirent* f = readdir(fds)) {
      struct stat st {};
      if (f->d_name[0] != '.' && fstatat(dirfd(fds), f->d_name, &st, 0) == 0 &&
          st.st_dev == lock.st_dev && st.st_ino == lock.st_ino) {
        holds = true;
        break;
      }
    }
    closedir(fds);
    if (!holds) continue;
    const std::string command = CommandOf(pid);
    if (command == kZarvCommand) {
      holder.zarv = true;
    } else if (holder.other < 0 || std::stol(pid) < holder.other) {
      holder.other = static_cast<pid_t>(std::stol(pid));
      holder.command = command;
    }
  }
  closedir(proc);
  return holder;
}

// What keeps the lock when no zarv run holds it, and the mend; "" when a
// zarv run holds it or no holder could be seen.
std::string ForeignHolder(int lock_fd) {
  const LockHolder holder = FindLockHolder(lock_fd);
  if (holder.zarv || holder.other < 0) return "";
  return "zarv.lock is held by pid " + std::to_string(holder.other) + " (" +
         Printable(holder.command) +
         "), not by a zarv run: a background child of a hook keeps the lock on descriptor " +
         std::to_string(kHookLockDescriptor) + "; such a child must close it (" +
         std::to_string(kHookLockDescriptor) + ">&-)";
}

double Seconds() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// True when this run was started by a hook of the run that holds `dir`: that
// run waits for the hook, so waiting for it would only wait out the time.
// Compared as files, since the same directory has many spellings.
bool HeldByParentRun(const DataDir& dir) {
  const char* parent = getenv(kHookDataDirVariable);
  if (!parent || !*parent) return false;
  struct stat mine {};
  struct stat theirs {};
  return fstat(dir.fd(), &mine) == 0 && stat(parent, &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

// After a lock refused for want of permission: the run is not the data
// directory's owner's (say, a cron job of the wrong user), or the lock is
// someone else's in the user's own directory.
void SayWhoMayLock(const DataDir& dir) {
  const uid_t me = geteuid();
  const std::string path = Printable(dir.path());
  if (dir.owner() != me) {
    const std::string owner = Printable(UserName(dir.owner()));
    const std::string as = dir.owner() == 0 ? "sudo" : "sudo -u " + owner;
    WriteLog("Error: %s is %s's: run zarv as %s, with the same options (%s zarv ...)\n",
             path.c_str(), owner.c_str(), owner.c_str(), as.c_str());
    return;
  }
  struct stat st {};
  if (fstatat(dir.fd(), kLockFileName, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid != me) {
    const std::string lock = Printable(dir.PathOf(kLockFileName));
    WriteLog("Error: %s is %s's, not %s's: remove it (rm %s)\n", lock.c_str(),
             Printable(UserName(st.st_uid)).c_str(), Printable(UserName(me)).c_str(), lock.c_str());
  }
}

}  // namespace

RunLock::~RunLock() {
  if (fd_ >= 0) close(fd_);  // closing the last descriptor drops the lock
}

int32_t RunLock::Acquire(const DataDir& dir, uint32_t wait_seconds) {
  fd_ = OpenRegularAt(dir, kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (fd_ < 0 && errno != ENODEV) {
    const int create_error = errno;
    // A lock file that can be read is as good as one that can be written.
    fd_ = OpenRegularAt(dir, kLockFileName, O_RDONLY | O_NOFOLLOW);
    if (fd_ < 0 && errno != ENODEV) return Refuse(dir, create_error);
  }
  if (fd_ < 0) return Refuse(dir, ENODEV);

  const double started = Seconds();
  const double deadline = started + wait_seconds;
  bool waiting = false;
  bool said = false;
  for (;;) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return kResultOk;
    if (errno != EWOULDBLOCK && errno != EINTR) return Refuse(dir, errno);
    if (errno == EWOULDBLOCK && !waiting && HeldByParentRun(dir)) {
      Release();
      WriteLog("Error: zarv.lock is held by the run that started this hook\n");
      return kResultLocked;
    }
    if (StopSignal() != 0 || Seconds() >= deadline) break;
    if (!waiting) {
      WriteLog("Info: waiting for another zarv run\n");
      waiting = true;
    }
    if (!said && Seconds() - started >= kWaitSaidAfterSeconds) {
      said = true;
      const std::string foreign = ForeignHolder(fd_);
      if (foreign.empty())
        WriteLog("Warning: waiting for the zarv run that holds %s, for up to %u s\n",
                 Printable(dir.PathOf(kLockFileName)).c_str(), wait_seconds);
      else
        WriteLog("Warning: %s; waiting for up to %u s\n", foreign.c_str(), wait_seconds);
    }
    struct timespec pause = {0, kRetryNanoseconds};
    nanosleep(&pause, nullptr);  // a stop signal ends it early
  }
  // A stop is reported by the one who ends the run.
  if (StopSignal() == 0) {
    const std::string foreign = ForeignHolder(fd_);
    WriteLog("Error: another zarv run holds the data directory\n");
    if (!foreign.empty()) WriteLog("Error: %s\n", foreign.c_str());
  }
  Release();
  return kResultLocked;
}

int32_t RunLock::Refuse(const DataDir& dir, int error) {
  Release();
  // Without the lock another run could remove this one's temporaries and
  // rename half a file into place.
  if (error == ENODEV) {
    WriteLog("Error: cannot lock zarv.lock: it is not a regular file; remove it (rm %s)\n",
             Printable(dir.PathOf(kLockFileName)).c_str());
  } else {
    WriteLog("Error: cannot lock zarv.lock: %s\n", strerror(error));
    if (error == EACCES || error == EPERM) SayWhoMayLock(dir);
  }
  return kResultLocked;
}

void RunLock::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}
