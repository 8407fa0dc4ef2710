#include "base/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
  }
  return kResultLocked;
}

void RunLock::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}
