/*
 * Writes new contents to a temporary file and renames it over the target, both named relative to
 * one directory descriptor. A FileReplacement opens the temporary in its constructor, takes bytes
 * through Write and finishes in Commit. The first failure is kept in status_ and error_, removes
 * the temporary and turns later steps into no-ops that report it.
 */
#include "base/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/text.h"

namespace {

// "/a/b.conf" gives "b.conf", a bare "b.conf" gives itself, and "a/" gives an empty name.
std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void RemoveStaleTemporary(const DataDir& dir, const char* name) {
  if (dir.fd() >= 0) unlinkat(dir.fd(), TemporaryPathFor(name).c_str(), 0);
}

FileReplacement::FileReplacement(const DataDir& dir, std::string name, mode_t mode)
    : FileReplacement(dir, std::move(name), ReplaceRules{mode, false, {}}) {}

FileReplacement::FileReplacement(const DataDir& dir, std::string name, const ReplaceRules& rules)
    : dir_(dir), name_(std::move(name)) {
  // A new file: a leftover of the same name is removed first, so that the
  // file gets `mode` and no link is followed.
  temp_ = rules.temp_name.empty() ? TemporaryPathFor(name_) : rules.temp_name;
  if (dir_.fd() < 0) {
    temp_.clear();
    status_ = ReplaceStatus::kNotCreated;
    error_ = dir_.error();
    return;
  }
  unlinkat(dir_.fd(), temp_.c_str(), 0);
  // O_EXCL makes the open fail if the name has come back since the unlink. The umask applies here:
  // 0644 under umask 077 gives 0600, which fchmod then corrects when exact_mode is set.
  fd_ = openat(dir_.fd(), temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               rules.mode);
  if (fd_ < 0) {
    temp_.clear();  // not ours to remove
    Fail(ReplaceStatus::kNotCreated, errno);
  } else if (rules.exact_mode && fchmod(fd_, rules.mode) != 0) {
    Fail(ReplaceStatus::kWriteFailed, errno);
  }
}

FileReplacement::FileReplacement(const std::string& path, mode_t mode)
    : FileReplacement(DataDir(DirectoryOf(path)), BaseName(path), mode) {}

FileReplacement::~FileReplacement() {
  Abandon();
}

// May run more than once: each member is reset once dealt with, so the destructor finds nothing
// left to do after Commit or Fail.
void FileReplacement::Abandon() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    unlinkat(dir_.fd(), temp_.c_str(), 0);
    temp_.clear();
  }
}

// The error comes in as a value because Abandon's close and unlinkat may change errno.
void FileReplacement::Fail(ReplaceStatus status, int error) {
  if (status_ == ReplaceStatus::kOk) {
    status_ = status;
    error_ = error;
  }
  Abandon();
}

bool FileReplacement::Write(const char* bytes, size_t length) {
  if (status_ != ReplaceStatus::kOk) return false;
  size_t done = 0;
  while (done < length) {
    // write may take only a part: if 4 of 10 bytes go in, the next turn offers the 6 from bytes +
    // 4.
    ssize_t n = write(fd_, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing has no room.
      Fail(ReplaceStatus::kWriteFailed, n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

ReplaceStatus FileReplacement::Commit(Durability durability) {
  if (status_ != ReplaceStatus::kOk) return status_;
  // A file system may find out only now that the data has no room.
  bool complete = durability == Durability::kNone || fsync(fd_) == 0;
  // Saved before close can overwrite errno; an error from close counts only when the sync went
  // well.
  int error = complete ? 0 : errno;
  if (close(fd_) != 0 && complete) {
    complete = false;
    error = errno;
  }
  // Reset before Fail, whose Abandon would otherwise close the same number again.
  fd_ = -1;
  if (!complete) {
    Fail(ReplaceStatus::kWriteFailed, error);
  } else if (renameat(dir_.fd(), temp_.c_str(), dir_.fd(), name_.c_str()) != 0) {
    Fail(ReplaceStatus::kNotRenamed, errno);
  } else {
    temp_.clear();  // it is the target now
    // The new file is already in the target's place here, so on kDirNotSynced the old contents are
    // no longer under that name.
    if (durability == Durability::kFull && fsync(dir_.fd()) != 0)
      Fail(ReplaceStatus::kDirNotSynced, errno);
  }
  Abandon();
  return status_;
}

ReplaceStatus ReplaceFile(const DataDir& dir, const char* name, const std::string& bytes,
                          mode_t mode, Durability durability, int* error) {
  FileReplacement replacement(dir, name, mode);
  // The result can go unchecked: after a failed write Commit renames nothing and returns the
  // stored status.
  replacement.Write(bytes.data(), bytes.size());
  ReplaceStatus status = replacement.Commit(durability);
  if (error) *error = replacement.error();
  return status;
}

ReplaceStatus ReplaceFile(const std::string& path, const std::string& bytes, mode_t mode,
                          Durability durability) {
  FileReplacement replacement(path, mode);
  replacement.Write(bytes.data(), bytes.size());
  return replacement.Commit(durability);
}

void ReportWriteFailure(const DataDir& dir, const char* name, int error) {
  if (error == 0) return;
  const std::string shown_dir = Printable(dir.path());
  // Stays empty for an error with no advice below, and the entry then ends after strerror's text.
  std::string step;
  if (error == ENOSPC) step = "; free space in " + shown_dir;
  if (error == EDQUOT) step = "; free space in " + shown_dir + " or raise the quota";
  if (error == EFBIG) step = "; raise the file size limit (ulimit -f) that zarv runs with";
  if (error == EIO) step = "; the disk or file system failed: see the kernel's log (dmesg)";
  // A file renamed into place must be on the file system of its directory.
  if (error == EXDEV)
    step = "; " + Printable(name) + " is mounted from another file system than " + shown_dir +
           ": unmount it";
  WriteLog("Error: %s could not be written: %s%s\n", Printable(name).c_str(), strerror(error),
           step.c_str());
}
