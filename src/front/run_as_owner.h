// A run as root on a data directory that another user owns does that
// user's work with that user's rights, as cron does: it switches to the
// owner before it opens, creates or reads anything there and before any
// hook, so that nothing planted in the directory (a link to a root file, a
// hook) reaches root. A run as root on root's own directory, and every run
// that is not root's, stay as they are.
#ifndef ZARV_FRONT_RUN_AS_OWNER_H_
#define ZARV_FRONT_RUN_AS_OWNER_H_

#include <cstdint>
#include <string>

// Whom a run switched to; `user` is empty when it stayed as it was.
struct RunOwner {
  std::string user;  // the passwd name, or the uid in decimal without one
  std::string dir;   // the directory whose owner it is
};

// The directory whose owner a root run becomes: the data directory when it
// is a directory, else the base directory it will be made in. A data
// directory of root's in a base directory of another user's counts as that
// user's: they may rename it and put anything in its place at any moment.
std::string OwnerDirectory(const std::string& base_dir, const std::string& data_dir);

// As root, when OwnerDirectory() is another user's: gives that user a
// zarv.lock and zarv.log an older root run left as root's (a regular file
// with one link only), then takes the user's groups (the passwd entry's, or
// the directory's group alone without one) and the user's IDs, real,
// effective and saved, checks that root cannot be regained, and sets HOME,
// USER and LOGNAME from the passwd entry for the hooks. Fills *owner.
// Without `repair` nothing is given away: for a run that writes nothing.
// kResultOk, or kResultLocked with "Error: cannot run as the owner of %s:
// %s\n" logged when the switch failed part-way or root could be regained.
int32_t RunAsOwner(const std::string& base_dir, const std::string& data_dir, RunOwner* owner,
                   bool repair = true);

#endif  // ZARV_FRONT_RUN_AS_OWNER_H_
