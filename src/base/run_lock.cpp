#include "base/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

  const double deadline = Seconds() + wait_seconds;
  bool waiting = false;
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
    struct timespec pause = {0, kRetryNanoseconds};
    nanosleep(&pause, nullptr);  // a stop signal ends it early
  }
  Release();
  // A stop is reported by the one who ends the run.
  if (StopSignal() == 0) WriteLog("Error: another zarv run holds the data directory\n");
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
