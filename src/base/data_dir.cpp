#include "base/data_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/file_names.h"

namespace {

// The most links a path may pass through, as the kernel allows.
constexpr int kMaxLinks = 40;

bool Trusted(uid_t owner, uid_t user) {
  return owner == 0 || owner == user;
}

bool OthersMayWrite(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A directory whose entries only root and `user` may add, remove or
// rename: theirs, and one that group and others may not write unless it is
// sticky (then they cannot move entries that are not their own).
bool DirectoryIsTrusted(const struct stat& st, uid_t user) {
  return Trusted(st.st_uid, user) && (!OthersMayWrite(st) || (st.st_mode & S_ISVTX));
}

// The names of `path` between its slashes, in order.
std::vector<std::string> Names(const std::string& path) {
  std::vector<std::string> names;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string Parent(const std::string& dir) {
  const size_t slash = dir.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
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
  if (fd >= 0 || (errno != ENOTDIR && errno != ELOOP)) return fd;
  const int error = errno;
  const uid_t me = geteuid();
  struct stat link {};
  if (me == 0 || fstatat(dir_fd, name, &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode) ||
      link.st_uid != me) {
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

bool OnlyUserOrRootMayChange(const std::string& path, uid_t user, std::string* culprit) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
      *culprit = ".";
      return false;
    }
    absolute = std::string(cwd) + "/" + path;
  }
  // Resolved as the kernel does, one name at a time: `dir` is the directory
  // reached so far (no link in it, every level of it checked), `left` the
  // names still to go, a link's target put in front of the rest.
  std::string dir = "/";
  struct stat dir_st {};
  if (lstat("/", &dir_st) != 0 || !DirectoryIsTrusted(dir_st, user)) {
    *culprit = "/";
    return false;
  }
  std::vector<std::string> left = Names(absolute);
  std::reverse(left.begin(), left.end());  // the next name last
  int links = 0;
  while (!left.empty()) {
    const std::string name = left.back();
    left.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      dir = Parent(dir);
      if (lstat(dir.c_str(), &dir_st) != 0) {
        *culprit = dir;
        return false;
      }
      continue;
    }
    const std::string level = dir == "/" ? "/" + name : dir + "/" + name;
    *culprit = level;
    struct stat st {};
    if (lstat(level.c_str(), &st) != 0) return false;
    // In a sticky directory that others may write, they may move their own
    // entries, and only those.
    if (OthersMayWrite(dir_st) && !Trusted(st.st_uid, user)) return false;
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      const ssize_t n = readlink(level.c_str(), target, sizeof target);
      if (!Trusted(st.st_uid, user) || n <= 0 || n == sizeof target || ++links > kMaxLinks)
        return false;
      const std::string to(target, static_cast<size_t>(n));
      std::vector<std::string> names = Names(to);
      left.insert(left.end(), names.rbegin(), names.rend());
      if (to[0] == '/') {
        dir = "/";
        if (lstat("/", &dir_st) != 0) return false;
      }
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!DirectoryIsTrusted(st, user)) return false;
      dir = level;
      dir_st = st;
      continue;
    }
    // A file: whoever may write it is the hook's or the caller's concern;
    // only the way to it counts here.
    if (!left.empty()) {
      return false;
    }
  }
  culprit->clear();
  return true;
}

bool OnlyRootMayChange(const std::string& path, std::string* culprit) {
  return OnlyUserOrRootMayChange(path, 0, culprit);
}

bool PathLeadsTo(const std::string& path, const struct stat& held) {
  struct stat named {};
  return stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

bool PathLeadsTo(const std::string& path, int fd) {
  struct stat held {};
  return fstat(fd, &held) == 0 && PathLeadsTo(path, held);
}
