#include "base/owner.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/file_names.h"

namespace {

// A failed change is not worse than none: the file is written either way,
// and root can still read it.
void GiveOwnerOf(int fd, const struct stat& model) {
  struct stat own {};
  if (fstat(fd, &own) != 0) return;
  if (own.st_uid == model.st_uid && own.st_gid == model.st_gid) return;
  (void)!fchown(fd, model.st_uid, model.st_gid);
}

}  // namespace

void KeepOwner(int fd, const std::string& path) {
  if (fd < 0 || geteuid() != 0) return;
  struct stat model {};
  if (lstat(path.c_str(), &model) == 0) {
    GiveOwnerOf(fd, model);
  } else if (stat(DirectoryOf(path).c_str(), &model) == 0) {
    GiveOwnerOf(fd, model);
  }
}

void GiveDirectoryOwner(int fd, const std::string& path) {
  if (fd < 0 || geteuid() != 0) return;
  struct stat model {};
  if (stat(DirectoryOf(path).c_str(), &model) == 0) GiveOwnerOf(fd, model);
}
