// The action scripts that let the recorder react to new data:
// <data directory>/<SECTION>.action, run after a data set changed.
#ifndef ZARV_COMMANDS_HOOKS_H_
#define ZARV_COMMANDS_HOOKS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

struct DataSet;

// How long a hook may run, in whole seconds, before its process group gets
// SIGTERM, and SIGKILL kHookKillGraceSeconds later.
constexpr uint32_t kDefaultHookDeadline = 600;
constexpr uint32_t kHookKillGraceSeconds = 5;
void SetHookDeadline(uint32_t seconds);

// Runs the data set's hook from conf_dir when executable and logs its status.
// The hook runs in a process group of its own with descriptors 0 to 2 only,
// zarv's environment plus kHookDataDirVariable, and SIGPIPE and SIGXFSZ at
// their defaults. A run asked to stop (base/stop.h) starts no hook, and
// stops a running one's group as the deadline does.
void RunActionScript(const DataSet& set);

// Whether this process may run `path`, by the rule of MayExecute for the
// effective user and group.
bool IsExecutableByUser(const char* path);

// The execute rule on a file's status: a regular file whose owner is `euid`
// with the owner bit; or whose group is `egid` with the group and owner
// bits; or with all three execute bits. Supplementary groups do not count
// and root gets no exception.
bool MayExecute(const struct stat& st, uid_t euid, gid_t egid);

#endif  // ZARV_COMMANDS_HOOKS_H_
