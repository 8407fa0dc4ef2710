#include "base/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_names.h"
#include "base/log.h"
#include "base/result_code.h"

namespace {

// How often a waiting run tries again.
constexpr long kRetryNanoseconds = 50 * 1000 * 1000;

double Seconds() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

RunLock::~RunLock() {
  if (fd_ >= 0) close(fd_);  // closing the last descriptor drops the lock
}

int32_t RunLock::Acquire(const std::string& dir, uint32_t wait_seconds) {
  const std::string path = PathIn(dir, kLockFileName);
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) fd_ = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) return kResultOk;

  const double deadline = Seconds() + wait_seconds;
  bool waiting = false;
  for (;;) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return kResultOk;
    if (errno != EWOULDBLOCK && errno != EINTR) return kResultOk;  // no locks here
    if (Seconds() >= deadline) break;
    if (!waiting) {
      WriteLog("Info: waiting for another zarv run\n");
      waiting = true;
    }
    struct timespec pause = {0, kRetryNanoseconds};
    nanosleep(&pause, nullptr);
  }
  close(fd_);
  fd_ = -1;
  WriteLog("Error: another zarv run holds the data directory\n");
  return kResultLocked;
}
