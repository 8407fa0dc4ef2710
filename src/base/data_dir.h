// The data directory as the run holds it: its path, for messages and for
// the hooks' environment, and a descriptor opened once, through which every
// file in it is reached. A rename of the path, or a link put in its place,
// after the directory was opened changes nothing for the run.
#ifndef ZARV_BASE_DATA_DIR_H_
#define ZARV_BASE_DATA_DIR_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

class DataDir {
 public:
  DataDir() = default;
  // Takes `fd`, a directory opened by the caller (-1: none, every file in
  // it then fails to open as it would in a missing directory).
  DataDir(std::string path, int fd);
  // Opens `path` itself, following no link as its last level. For callers
  // that have nothing but a path.
  DataDir(const std::string& path);                          // NOLINT: a path names a directory
  DataDir(const char* path) : DataDir(std::string(path)) {}  // NOLINT
  // Copies share the one descriptor, closed with the last of them.

  const std::string& path() const { return path_; }
  int fd() const { return descriptor_ ? descriptor_->fd : -1; }
  // The directory's owner and mode, as its descriptor says at opening.
  uid_t owner() const { return owner_; }
  mode_t mode() const { return mode_; }
  // Why it could not be opened (the errno), else 0.
  int error() const { return error_; }
  // `path`/`name`, for messages.
  std::string PathOf(const char* name) const;

 private:
  struct Descriptor {
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
  };

  std::string path_;
  std::shared_ptr<const Descriptor> descriptor_;
  uid_t owner_ = static_cast<uid_t>(-1);
  mode_t mode_ = 0;
  int error_ = 0;
};

// Opens `name` in `dir_fd` as a directory, following no link.
int OpenDirectoryAt(int dir_fd, const char* name);

// Opens the data directory `name` in the base directory `dir_fd`. A link
// there is followed only for a run that is not root's, and only when the
// link is that user's own: a user's ~/.zarv may lead elsewhere, but no link
// another user planted (in a sticky /tmp, say) is ever followed, and a run
// as root follows none.
int OpenDataDirectoryAt(int dir_fd, const char* name);

// Opens `name` in `dir` without blocking (a FIFO would stop the run for
// good) and keeps it only when it is a regular file. The descriptor, or -1
// with errno set: ENODEV for anything that is not a regular file.
int OpenRegularAt(const DataDir& dir, const char* name, int flags, mode_t mode = 0);

// Whether no one but root and `user` can change what `path` leads to,
// resolved as the kernel resolves it: every directory on the way, as
// written and as each link met resolves (the directories of links that
// lead to links included), and every link, is root's or the user's, and no
// directory may be written by group or others unless it is sticky and the
// entry taken from it is root's or the user's (others cannot move it then).
// The file at the end is not judged, only the way to it. A run that starts
// or writes something by its path relies on this. When not, *culprit names
// the first level at fault.
bool OnlyUserOrRootMayChange(const std::string& path, uid_t user, std::string* culprit);
// The same for root alone.
bool OnlyRootMayChange(const std::string& path, std::string* culprit);

// Whether `path`, looked up now (links followed), is still the file of
// status `held`, or the one open as `fd`: what was judged by its
// descriptor is what the name gives.
bool PathLeadsTo(const std::string& path, const struct stat& held);
bool PathLeadsTo(const std::string& path, int fd);

#endif  // ZARV_BASE_DATA_DIR_H_
