// A run as root on a data directory that another user owns does that
// user's work with that user's rights, as cron does: it switches to the
// owner before it opens, creates or reads anything there and before any
// hook, so that nothing planted in the directory (a link to a root file, a
// hook) reaches root. The decision is made once, on the descriptors of the
// base and the data directory, and every later step goes through them: a
// link swapped in for either afterwards changes nothing. A run as root on
// root's own directory stays root, but only where no one else may write;
// every run that is not root's stays as it is.
#ifndef ZARV_FRONT_RUN_AS_OWNER_H_
#define ZARV_FRONT_RUN_AS_OWNER_H_

#include <cstdint>
#include <string>

#include "base/data_dir.h"

// Whom a run switched to; `user` is empty when it stayed as it was.
struct RunOwner {
  std::string user;  // the passwd name, or the uid in decimal without one
  std::string dir;   // the directory whose owner it is
};

// As root, when the owner of `data` (or of `base` when `data` is not open,
// or is root's in a base of another user's: they may rename it and put
// anything in its place at any moment) is another user: takes the user's
// groups (the passwd entry's; without one the directory's group alone, and
// only when it is no system group), and the user's IDs, real, effective and
// saved, checks that root cannot be regained, and gives the run a clean
// environment from the passwd entry (see CleanEnvironment). Fills *owner.
// kResultOk, or
// kResultLocked with "Error: cannot run as the owner of %s: %s\n" logged
// when the switch failed part-way, root could be regained or the owner has
// no passwd entry and the group is a system group.
int32_t RunAsOwner(const DataDir& base, const DataDir& data, RunOwner* owner);

// After a switch, in a data directory of the owner's: a Warning for each of
// zarv.lock, zarv.log and zarv.conf that an older root run left as root's,
// with the chown that gives it to the owner. Nothing is chowned: a file of
// root's that the owner renamed to one of these names stays root's.
void NameRootsFiles(const DataDir& data, const RunOwner& owner);

// For a run that stays root: kResultOk when neither `base` nor `data` (when
// open) may be written by group or others (a base of root's with the sticky
// bit excepted), and no one but root may change where the data directory's
// path leads (OnlyRootMayChange); else kResultLocked with a line that
// names the directory and the chmod that mends it.
int32_t RefuseDirectoriesOthersMayWrite(const DataDir& base, const DataDir& data);

// The environment a switched run goes on with: HOME, USER, LOGNAME and
// SHELL of the user (HOME `home`, the others unset without a passwd entry
// name), PATH a safe default, and of the old one only LANG, LC_*, TZ, the
// ZARV_* variables and JOURNAL_STREAM (which says where standard error goes).
void CleanEnvironment(const std::string& name, const std::string& home, const std::string& shell);

#endif  // ZARV_FRONT_RUN_AS_OWNER_H_
