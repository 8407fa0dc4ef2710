/*
 * Opens directories and the files in them by descriptor, and judges whether a path is under root's
 * control alone. A DataDir holds the opened descriptor, which OpenRegularAt hands to openat, so a
 * lookup starts from that directory whatever its path leads to by then. OnlyRootMayChange works on
 * paths instead and walks the levels of the written path first, then those of the resolved one.
 */
#include "base/data_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "base/file_names.h"

namespace {

// One level: root's, and a directory that group and others may not write
// unless it is sticky, a file that they may not write at all.
bool LevelIsRootsAlone(const std::string& level) {
  struct stat st {};
  if (lstat(level.c_str(), &st) != 0 || st.st_uid != 0) return false;
  // This must come before the mode test: Linux gives a link the mode 0777, which that test would
  // refuse.
  if (S_ISLNK(st.st_mode)) return true;  // its target is checked as resolved
  if (!(st.st_mode & (S_IWGRP | S_IWOTH))) return true;
  return S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
}

// Every level of the absolute path `path`, from "/" down.
bool LevelsAreRootsAlone(const std::string& path, std::string* culprit) {
  for (size_t end = 0; end != std::string::npos;) {
    end = path.find('/', end + 1);
    // "/usr/bin" gives "/usr" and "/usr/bin" but not "/", which the caller therefore checks by
    // itself.
    std::string level = path.substr(0, end == 0 ? 1 : end);
    // "/usr/" ends with a level "/usr/", already checked as "/usr".
    if (level.empty() || (level.size() > 1 && level.back() == '/')) continue;
    if (!LevelIsRootsAlone(level)) {
      *culprit = level;
      return false;
    }
  }
  return true;
}

int OpenDirectory(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

DataDir::DataDir(std::string path, int fd) : path_(std::move(path)), error_(fd < 0 ? errno : 0) {
  struct stat st {};
  if (fd < 0) return;
  descriptor_ = std::make_shared<const Descriptor>(fd);
  // If fstat fails the descriptor is kept, while the owner stays uid -1 and the mode 0.
  if (fstat(fd, &st) == 0) {
    owner_ = st.st_uid;
    mode_ = st.st_mode;
  }
}

DataDir::DataDir(const std::string& path) : DataDir(path, OpenDirectory(path)) {}

DataDir::Descriptor::~Descriptor() {
  close(fd);
}

std::string DataDir::PathOf(const char* name) const {
  return PathIn(path_, name);
}

int OpenDirectoryAt(int dir_fd, const char* name) {
  return openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int OpenDataDirectoryAt(int dir_fd, const char* name) {
  int fd = OpenDirectoryAt(dir_fd, name);
  // Either error can mean that O_NOFOLLOW stopped at a link; any other failure is final.
  if (fd >= 0 || (errno != ENOTDIR && errno != ELOOP)) return fd;
  const int error = errno;
  const uid_t me = geteuid();
  struct stat link {};
  if (me == 0 || fstatat(dir_fd, name, &link, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(link.st_mode) || link.st_uid != me) {
    // The calls above may have changed errno, so the first open's error is put back.
    errno = error;
    return -1;
  }
  return openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int OpenRegularAt(const DataDir& dir, const char* name, int flags, mode_t mode) {
  if (dir.fd() < 0) {
    errno = ENOENT;
    return -1;
  }
  int fd = openat(dir.fd(), name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    // Set after close, which could overwrite it.
    errno = ENODEV;
    return -1;
  }
  // Reads and writes of a regular file never block; the flag only kept the
  // open from waiting.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool OnlyRootMayChange(const std::string& path, std::string* culprit) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
      *culprit = ".";
      return false;
    }
    absolute = std::string(cwd) + "/" + path;
  }
  if (!LevelsAreRootsAlone("/", culprit) || !LevelsAreRootsAlone(absolute, culprit)) return false;
  char resolved[PATH_MAX];
  if (!realpath(absolute.c_str(), resolved)) {
    *culprit = path;
    return false;
  }
  // The first walk judged a link by its owner only; this one judges the levels of its target.
  return LevelsAreRootsAlone(resolved, culprit);
}
