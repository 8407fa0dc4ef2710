// One run at a time per data directory: an exclusive flock on zarv.lock,
// held from before zarv.conf is read until the run ends, hooks included.
#ifndef ZARV_BASE_RUN_LOCK_H_
#define ZARV_BASE_RUN_LOCK_H_

#include <cstdint>
#include <string>

class DataDir;

// The descriptor through which a hook holds the data directory's lock, as
// flock(1) hands its command the lock: no other run starts on the
// directory until the hook, and whatever keeps a copy of it, has ended,
// also when zarv itself is gone.
constexpr int kHookLockDescriptor = 3;

class RunLock {
 public:
  RunLock() = default;
  ~RunLock();  // releases the lock
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Takes the lock of `dir`, in zarv.lock there (a regular file only: a FIFO
  // or a device is refused at once), waiting up to `wait_seconds` (0: not at all)
  // for a run that holds it; logs "Info: waiting for another zarv run\n" once
  // when it has to wait, and a Warning once it has waited a few seconds,
  // which names the holder when it is no zarv run (a hook's background
  // child that kept kHookLockDescriptor), as the Error of a wait that ran
  // out does. kResultOk, or kResultLocked (logged) when the wait
  // ran out, when the run holding the lock started this one as a hook (see
  // kHookDataDirVariable), when zarv.lock cannot be opened or created or
  // flock fails otherwise (no run goes on unlocked), or at once, unlogged,
  // when a stop signal arrives (StopSignal()).
  int32_t Acquire(const DataDir& dir, uint32_t wait_seconds);

  // The descriptor that holds the lock, or -1. A process that inherits it
  // holds the lock too, until it and every copy of it are closed.
  int fd() const { return fd_; }

 private:
  int32_t Refuse(const DataDir& dir, int error);
  void Release();

  int fd_ = -1;
};

#endif  // ZARV_BASE_RUN_LOCK_H_
