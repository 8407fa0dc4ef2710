// The action scripts that let the recorder react to new data:
// <data directory>/<SECTION>.action, run after a data set changed.
#ifndef ZARV_COMMANDS_HOOKS_H_
#define ZARV_COMMANDS_HOOKS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include "base/run_lock.h"  // kHookLockDescriptor

class Conf;
class DataDir;
struct DataSet;

// How long after SIGTERM, sent to the process group of a hook that ran past
// its deadline, the group gets SIGKILL.
constexpr uint32_t kHookKillGraceSeconds = 5;

// How a hook's run went.
enum class HookRun {
  kNotThere,    // no executable hook: nothing ran, nothing logged
  kNotStarted,  // the run was asked to stop first
  kRefused,     // a run as root that may not run it: a Warning says why
  kSucceeded,   // ended with status 0
  kFailed,      // any other end, logged as a Warning
};

// Runs the data set's hook in `dir` when executable and logs its
// status, and when it did not end with status 0, a Warning that says how it
// ended. A run as root runs only a hook of root's that no one else may
// write, in a directory no one else may write; for any other a Warning
// says why it is not run, and it stays owed.
// The hook runs in a process group of its own with descriptors 0 to 2 and,
// when `lock_fd` is the run's lock (RunLock::fd()), a copy of it as
// kHookLockDescriptor, and nothing else; zarv's environment plus
// kHookDataDirVariable, and SIGPIPE and SIGXFSZ at their defaults. After
// `deadline_seconds` (the run's RunSettings::hook_deadline) its group gets
// SIGTERM. A run asked to stop (base/stop.h) starts no hook, and stops a
// running one's group as the deadline does.
HookRun RunActionScript(const DataDir& dir, const DataSet& set, uint32_t deadline_seconds,
                        int lock_fd = -1);

// The hand-over is at least once: the replacement of zarv.conf that stores
// a new serial also marks the hook owed (StoredState::owed), and the mark
// goes only once the hook has succeeded. A crash, a stop or a failing hook
// leaves it, and the next run of that data set calls the hook again.

// Marks the hook owed in `conf` (not on disk yet), when there is a hook in
// its data directory, whether or not it may run: only a data set without
// any hook entry owes nothing.
void MarkHookOwed(Conf& conf, const DataSet& set);
// Runs the hook and settles its mark: removed after a success (zarv.conf
// rewritten as cheaply as for a new lastSync, nothing logged) or when the
// hook is gone (with an Info line); kept otherwise, also while the hook is
// there but may not run (a Warning names what was found: not executable,
// not a regular file). Returns kResultOk, or the failed rewrite, logged.
// A run that has failed already (`run_failed`) only settles the mark in
// memory: after a failed write of the serial, the file on disk owes nothing
// yet. The hook runs as RunActionScript runs it.
// The hook is the one in the data directory `conf` is bound to.
int32_t HandOver(Conf& conf, const DataSet& set, uint32_t deadline_seconds, int lock_fd,
                 bool run_failed);
// HandOver for a mark found at the start of a sync, with a line that says so.
int32_t HandOverOwed(Conf& conf, const DataSet& set, uint32_t deadline_seconds, int lock_fd,
                     bool run_failed);

// Whether this process may run `path`, by the rule of MayExecute for the
// effective user and group.
bool IsExecutableByUser(const char* path);

// The execute rule on a file's status: a regular file whose owner is `euid`
// with the owner bit; or whose group is `egid` with the group and owner
// bits; or with all three execute bits. Supplementary groups do not count
// and root gets no exception.
bool MayExecute(const struct stat& st, uid_t euid, gid_t egid);

#endif  // ZARV_COMMANDS_HOOKS_H_
