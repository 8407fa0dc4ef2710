#include "base/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/env.h"
#include "base/file_names.h"
#include "base/log.h"
#include "base/result_code.h"
#include "base/stop.h"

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
bool HeldByParentRun(const std::string& dir) {
  const char* parent = getenv(kHookDataDirVariable);
  if (!parent || !*parent) return false;
  struct stat mine {};
  struct stat theirs {};
  return stat(dir.c_str(), &mine) == 0 && stat(parent, &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

}  // namespace

RunLock::~RunLock() {
  if (fd_ >= 0) close(fd_);  // closing the last descriptor drops the lock
}

int32_t RunLock::Acquire(const std::string& dir, uint32_t wait_seconds) {
  const std::string path = PathIn(dir, kLockFileName);
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    const int create_error = errno;
    // A lock file that can be read is as good as one that can be written.
    fd_ = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) return Refuse(create_error);
  }

  const double deadline = Seconds() + wait_seconds;
  bool waiting = false;
  for (;;) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return kResultOk;
    if (errno != EWOULDBLOCK && errno != EINTR) return Refuse(errno);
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

int32_t RunLock::Refuse(int error) {
  Release();
  // Without the lock another run could remove this one's temporaries and
  // rename half a file into place.
  WriteLog("Error: cannot lock zarv.lock: %s\n", strerror(error));
  return kResultLocked;
}

void RunLock::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}
