#include "front/run_as_owner.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "base/file_names.h"
#include "base/log.h"
#include "base/result_code.h"

namespace {

// The passwd entry of `uid`, copied out of the C library's buffer.
struct Account {
  std::string name;
  std::string home;
  gid_t gid = 0;
};

std::optional<Account> AccountOf(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return Account{found->pw_name, found->pw_dir, found->pw_gid};
}

bool IsDirectory(const std::string& path, struct stat* st) {
  return stat(path.c_str(), st) == 0 && S_ISDIR(st->st_mode);
}

// Gives `name` in the directory open as `dir_fd` to uid:gid when it is
// root's and plainly a file of its own: a regular file of one link, seen so
// both by name and through a descriptor that followed no link. Anything else
// (a link, a hard link to a file elsewhere, a FIFO) is left alone; the
// owner's run then meets it with the owner's rights.
void GiveRootFileToOwner(int dir_fd, const char* name, uid_t uid, gid_t gid) {
  struct stat named {};
  if (fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
      named.st_nlink != 1 || named.st_uid != 0)
    return;
  int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 1 &&
      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino && opened.st_uid == 0)
    (void)!fchown(fd, uid, gid);
  close(fd);
}

// The repairs happen only in a data directory that is the owner's own,
// reached without a link: the base directory's owner may swap the name for
// a link to a directory of root's at any moment, so the directory is opened
// once and its files are found through that descriptor.
void GiveRootFilesToOwner(const std::string& data_dir, uid_t uid, gid_t gid) {
  int dir_fd = open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return;
  struct stat st {};
  if (fstat(dir_fd, &st) == 0 && st.st_uid == uid) {
    GiveRootFileToOwner(dir_fd, kLockFileName, uid, gid);
    GiveRootFileToOwner(dir_fd, kLogFileName, uid, gid);
  }
  close(dir_fd);
}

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

int32_t Refuse(const std::string& dir, const char* reason) {
  WriteLog("Error: cannot run as the owner of %s: %s\n", dir.c_str(), reason);
  return kResultLocked;
}

}  // namespace

std::string OwnerDirectory(const std::string& base_dir, const std::string& data_dir) {
  struct stat data {};
  struct stat base {};
  if (!IsDirectory(data_dir, &data)) return base_dir;
  if (data.st_uid == 0 && stat(base_dir.c_str(), &base) == 0 && base.st_uid != 0) return base_dir;
  return data_dir;
}

int32_t RunAsOwner(const std::string& base_dir, const std::string& data_dir, RunOwner* owner,
                   bool repair) {
  if (geteuid() != 0) return kResultOk;
  const std::string dir = OwnerDirectory(base_dir, data_dir);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return Refuse(dir, strerror(errno));
  if (st.st_uid == 0) return kResultOk;

  const uid_t uid = st.st_uid;
  const std::optional<Account> account = AccountOf(uid);
  const gid_t gid = account ? account->gid : st.st_gid;
  if (repair) GiveRootFilesToOwner(data_dir, uid, gid);

  errno = 0;
  if (const char* step = SwitchTo(uid, gid, account)) {
    const std::string reason = std::string(step) + ": " + strerror(errno);
    return Refuse(dir, reason.c_str());
  }
  if (!Verified(uid, gid)) return Refuse(dir, "root could be regained");
  // An older root run made the data directory root's: the owner's runs
  // cannot lock it, and only root can mend that.
  struct stat data {};
  const std::string name = account ? account->name : std::to_string(uid);
  if (dir != data_dir && IsDirectory(data_dir, &data) && data.st_uid == 0) {
    WriteLog("Warning: %s is root's, not %s's: give it to them (chown -R %s %s)\n",
             data_dir.c_str(), name.c_str(), name.c_str(), data_dir.c_str());
  }

  if (account) {
    setenv("HOME", account->home.c_str(), 1);
    setenv("USER", account->name.c_str(), 1);
    setenv("LOGNAME", account->name.c_str(), 1);
  }
  owner->user = name;
  owner->dir = dir;
  return kResultOk;
}
