// The action scripts that let the recorder react to new data:
// <data directory>/<SECTION>.action, run after a data set changed.
#ifndef ZARV_COMMANDS_HOOKS_H_
#define ZARV_COMMANDS_HOOKS_H_

#include <sys/stat.h>
#include <sys/types.h>

struct DataSet;

// Runs the data set's hook from conf_dir when executable and logs its status.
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
