#include "front/run_as_owner.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "base/account.h"
#include "base/file_names.h"
#include "base/log.h"
#include "base/result_code.h"
#include "base/text.h"

namespace {

// Below this a group is the system's (Debian's first user group is 1000).
constexpr gid_t kFirstUserGroup = 1000;

constexpr const char* kSafePath = "/usr/local/bin:/usr/bin:/bin";

// Groups first: once the user IDs are gone, the groups cannot be changed.
const char* SwitchTo(uid_t uid, gid_t gid, const std::optional<Account>& account) {
  if (account) {
    if (initgroups(account->name.c_str(), gid) != 0) return "initgroups";
  } else if (setgroups(0, nullptr) != 0) {
    return "setgroups";
  }
  if (setresgid(gid, gid, gid) != 0) return "setresgid";
  if (setresuid(uid, uid, uid) != 0) return "setresuid";
  return nullptr;
}

// True when the IDs are the owner's throughout and root is out of reach.
bool Verified(uid_t uid, gid_t gid) {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0) return false;
  if (ruid != uid || euid != uid || suid != uid) return false;
  if (rgid != gid || egid != gid || sgid != gid) return false;
  if (setresuid(0, 0, 0) == 0) return false;
  return gid == 0 || setresgid(0, 0, 0) != 0;
}

int32_t Refuse(const std::string& dir, const std::string& reason) {
  WriteLog("Error: cannot run as the owner of %s: %s\n", Printable(dir).c_str(),
           Printable(reason).c_str());
  return kResultLocked;
}

bool IsEnvironmentKept(const char* entry) {
  static const char* const kKept[] = {"LANG=", "TZ=", "JOURNAL_STREAM="};
  for (const char* kept : kKept)
    if (strncmp(entry, kept, strlen(kept)) == 0) return true;
  return strncmp(entry, "LC_", 3) == 0 || strncmp(entry, "ZARV_", 5) == 0;
}

// A directory others than its owner may write: group or others may, and
// for a base of root's the sticky bit does not make up for it.
bool OthersMayWrite(const DataDir& dir, bool sticky_allowed) {
  if (!(dir.mode() & (S_IWGRP | S_IWOTH))) return false;
  return !(sticky_allowed && dir.owner() == 0 && (dir.mode() & S_ISVTX));
}

}  // namespace

void CleanEnvironment(const std::string& name, const std::string& home, const std::string& shell) {
  std::vector<std::string> kept;
  for (char** e = environ; e && *e; ++e)
    if (IsEnvironmentKept(*e)) kept.emplace_back(*e);
  clearenv();
  for (const std::string& entry : kept) {
    const size_t equals = entry.find('=');
    setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
  }
  setenv("HOME", home.c_str(), 1);
  if (!name.empty()) {
    setenv("USER", name.c_str(), 1);
    setenv("LOGNAME", name.c_str(), 1);
  }
  setenv("SHELL", shell.empty() ? "/bin/sh" : shell.c_str(), 1);
  setenv("PATH", kSafePath, 1);
}

int32_t RunAsOwner(const DataDir& base, const DataDir& data, RunOwner* owner) {
  if (geteuid() != 0) return kResultOk;
  // A data directory of root's in a base directory of another user's counts
  // as that user's.
  const bool by_base = data.fd() < 0 || (data.owner() == 0 && base.owner() != 0);
  const DataDir& dir = by_base ? base : data;
  if (dir.fd() < 0) return Refuse(dir.path(), strerror(dir.error()));
  if (dir.owner() == 0) return kResultOk;

  const uid_t uid = dir.owner();
  struct stat st {};
  if (fstat(dir.fd(), &st) != 0) return Refuse(dir.path(), strerror(errno));
  const std::optional<Account> account = AccountOf(uid);
  const gid_t gid = account ? account->gid : st.st_gid;
  if (!account && (gid == 0 || gid < kFirstUserGroup)) {
    return Refuse(dir.path(), "uid " + std::to_string(uid) +
                                  " has no passwd entry and the directory's group " +
                                  std::to_string(gid) + " is a system group (chgrp it to " +
                                  "a group of the user's own)");
  }

  errno = 0;
  if (const char* step = SwitchTo(uid, gid, account))
    return Refuse(dir.path(), std::string(step) + ": " + strerror(errno));
  if (!Verified(uid, gid)) return Refuse(dir.path(), "root could be regained");

  const std::string name = account ? account->name : std::to_string(uid);
  // An older root run made the data directory root's: the owner's runs
  // cannot lock it, and only root can mend that.
  if (by_base && data.fd() >= 0 && data.owner() == 0) {
    WriteLog("Warning: %s is root's, not %s's: give it to them (chown -R %s %s)\n",
             Printable(data.path()).c_str(), Printable(name).c_str(), Printable(name).c_str(),
             Printable(data.path()).c_str());
  }
  CleanEnvironment(account ? account->name : "", account ? account->home : base.path(),
                   account ? account->shell : "");
  owner->user = name;
  owner->dir = dir.path();
  return kResultOk;
}

// An older root run's files, which the owner's run cannot use and only root
// can give away: said once each, with the command that does it.
void NameRootsFiles(const DataDir& data, const RunOwner& owner) {
  if (owner.user.empty() || data.fd() < 0 || data.owner() == 0) return;
  const std::string& name = owner.user;
  for (const char* file : {kLockFileName, kLogFileName, kConfFileName}) {
    struct stat st {};
    if (fstatat(data.fd(), file, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != 0)
      continue;
    const std::string path = data.PathOf(file);
    WriteLog("Warning: %s is root's, not %s's: give it to them (chown %s %s)\n",
             Printable(path).c_str(), Printable(name).c_str(), Printable(name).c_str(),
             Printable(path).c_str());
  }
}

int32_t RefuseDirectoriesOthersMayWrite(const DataDir& base, const DataDir& data) {
  for (const DataDir* dir : {&base, &data}) {
    if (dir->fd() < 0 || !OthersMayWrite(*dir, dir == &base)) continue;
    WriteLog(
        "Error: %s may be written by others than its owner, and a run as root works only "
        "where no one else may write (chmod go-w %s)\n",
        Printable(dir->path()).c_str(), Printable(dir->path()).c_str());
    return kResultLocked;
  }
  // zarv reaches the data directory through its descriptor, but a hook is
  // started by its path: no one else may be able to make that lead
  // elsewhere.
  if (data.fd() < 0) return kResultOk;
  std::string culprit;
  if (!OnlyRootMayChange(data.path(), &culprit)) {
    WriteLog(
        "Error: others than root may change %s, and a run as root works only where no one "
        "else may (chown root %s; chmod go-w %s)\n",
        Printable(culprit).c_str(), Printable(culprit).c_str(), Printable(culprit).c_str());
    return kResultLocked;
  }
  if (!PathLeadsTo(data.path(), data.fd())) {
    WriteLog("Error: %s was moved while zarv opened it\n", Printable(data.path()).c_str());
    return kResultLocked;
  }
  return kResultOk;
}
