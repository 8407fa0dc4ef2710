// The action scripts that let the recorder react to new data:
// <data directory>/<SECTION>.action, run after a data set changed.
#ifndef ZARV_COMMANDS_HOOKS_H_
#define ZARV_COMMANDS_HOOKS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "base/run_lock.h"  // kHookLockDescriptor

class Conf;
class DataDir;
struct DataSet;

// How long after SIGTERM, sent to the process group of a hook that ran past
// its deadline, the group gets SIGKILL.
constexpr uint32_t kHookKillGraceSeconds = 5;

// What a hook is told, besides kHookDataDirVariable, in its environment:
// the data set ("targets", "channels", "jobs"), the path of its data file,
// and the serial of the data stored now and of the data stored before, in
// decimal ("" for none, and for the one before when it is not known: a
// hook still owed from an earlier run).
constexpr const char* kHookDataSetVariable = "ZARV_HOOK_DATA_SET";
constexpr const char* kHookFileVariable = "ZARV_HOOK_FILE";
constexpr const char* kHookSerialVariable = "ZARV_HOOK_SERIAL";
constexpr const char* kHookPreviousSerialVariable = "ZARV_HOOK_PREVIOUS_SERIAL";

struct HookSerials {
  std::string serial;
  std::string previous;
};

// A stored serial as a hook is told it: decimal, "" for none (0, or the
// service's -1 as stored).
std::string HookSerialText(uint32_t serial);

// How a hook's run went.
enum class HookRun {
  kNotThere,    // no executable hook: nothing ran, nothing logged
  kNotStarted,  // the run was asked to stop first
  kRefused,     // may not be started (see RunActionScript): a Warning says why
  kSucceeded,   // ended with status 0
  kFailed,      // any other end, logged as a Warning
};

// Runs the data set's hook in `dir` when executable and logs its
// status, and when it did not end with status 0, a Warning that says how it
// ended. The hook is opened once through `dir` and judged on what was
// opened; that file is what starts. Where no one but root and the run's
// user may change any level of the hook's path (OnlyUserOrRootMayChange)
// and the path leads to that file, it is started by its path; elsewhere a
// program the kernel runs itself is started through the descriptor held,
// with the path still as its argv[0], and a script (which its interpreter
// would open by the path again) is not started. A run as root runs only a
// hook of root's that no one else may write, by a path that only root may
// change. A hook that is not started gets a Warning that says why and
// names the mend, and stays owed.
// The hook runs in a process group of its own with descriptors 0 to 2 and,
// when `lock_fd` is the run's lock (RunLock::fd()), a copy of it as
// kHookLockDescriptor, and nothing else; zarv's environment plus
// kHookDataDirVariable and the variables above (with `serials`), and
// SIGPIPE and SIGXFSZ at their defaults. After
// `deadline_seconds` (the run's RunSettings::hook_deadline) its group gets
// SIGTERM. A run asked to stop (base/stop.h) starts no hook, and stops a
// running one's group as the deadline does.
HookRun RunActionScript(const DataDir& dir, const DataSet& set, uint32_t deadline_seconds,
                        int lock_fd = -1, const HookSerials& serials = {});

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
// The hook is the one in the data directory `conf` is bound to; it is told
// the serial stored in `conf` and `previous_serial`, the one before (0:
// none or not known).
int32_t HandOver(Conf& conf, const DataSet& set, uint32_t deadline_seconds, int lock_fd,
                 bool run_failed, uint32_t previous_serial = 0);
// HandOver for a mark found at the start of a sync, with a line that says so.
int32_t HandOverOwed(Conf& conf, const DataSet& set, uint32_t deadline_seconds, int lock_fd,
                     bool run_failed);

// What the data set's hook in `dir` is, in words, for a check: "none",
// "runnable", or what stands in the way ("is not executable", ...), with
// *usable false then.
std::string DescribeHook(const DataDir& dir, const DataSet& set, bool* usable);

// Whether this process may run `path`, by the rule of MayExecute for the
// effective user and group.
bool IsExecutableByUser(const char* path);

// The execute rule on a file's status: a regular file whose owner is `euid`
// with the owner bit; or whose group is `egid` with the group and owner
// bits; or with all three execute bits. Supplementary groups do not count
// and root gets no exception.
bool MayExecute(const struct stat& st, uid_t euid, gid_t egid);

#endif  // ZARV_COMMANDS_HOOKS_H_
