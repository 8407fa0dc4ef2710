#include "base/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/text.h"

namespace {

// A new file: a leftover of the same name is removed first, so that the
// file gets `mode` and no link is followed.
int CreateTemporary(const std::string& path, mode_t mode, std::string* temp) {
  *temp = TemporaryPathFor(path);
  RemoveStaleTemporary(path);
  return open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool SyncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

}  // namespace

void RemoveStaleTemporary(const std::string& path) {
  unlink(TemporaryPathFor(path).c_str());
}

FileReplacement::FileReplacement(std::string path, mode_t mode) : path_(std::move(path)) {
  fd_ = CreateTemporary(path_, mode, &temp_);
  if (fd_ < 0) {
    status_ = ReplaceStatus::kNotCreated;
    error_ = errno;
  }
}

FileReplacement::~FileReplacement() {
  Abandon();
}

void FileReplacement::Abandon() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
}

bool FileReplacement::Write(const char* bytes, size_t length) {
  if (status_ != ReplaceStatus::kOk) return false;
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd_, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      status_ = ReplaceStatus::kWriteFailed;
      error_ = n < 0 ? errno : ENOSPC;  // a write that takes nothing has no room
      Abandon();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

ReplaceStatus FileReplacement::Commit(Durability durability) {
  if (status_ != ReplaceStatus::kOk) return status_;
  // A file system may find out only now that the data has no room.
  bool complete = fsync(fd_) == 0;
  if (!complete) error_ = errno;
  if (close(fd_) != 0 && complete) {
    complete = false;
    error_ = errno;
  }
  fd_ = -1;
  if (!complete) {
    status_ = ReplaceStatus::kWriteFailed;
  } else if (rename(temp_.c_str(), path_.c_str()) != 0) {
    status_ = ReplaceStatus::kNotRenamed;
    error_ = errno;
  } else {
    temp_.clear();  // it is the target now
    if (durability == Durability::kFull && !SyncDirectory(DirectoryOf(path_))) {
      status_ = ReplaceStatus::kDirNotSynced;
      error_ = errno;
    }
  }
  Abandon();
  return status_;
}

ReplaceStatus ReplaceFile(const std::string& path, const std::string& bytes, mode_t mode,
                          Durability durability, int* error) {
  FileReplacement replacement(path, mode);
  replacement.Write(bytes.data(), bytes.size());
  ReplaceStatus status = replacement.Commit(durability);
  if (error) *error = replacement.error();
  return status;
}

void ReportWriteFailure(const std::string& path, int error) {
  if (error != ENOSPC && error != EDQUOT && error != EFBIG) return;
  // The step is the same for every file of the run: said once.
  static bool step_said = false;
  const std::string dir = Printable(DirectoryOf(path));
  std::string step;
  if (!step_said) {
    if (error == ENOSPC) step = "; free space in " + dir;
    if (error == EDQUOT) step = "; free space in " + dir + " or raise the quota";
    if (error == EFBIG) step = "; raise the file size limit (ulimit -f) that zarv runs with";
    step_said = true;
  }
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  WriteLog("Error: %s could not be written: %s%s\n", Printable(name).c_str(), strerror(error),
           step.c_str());
}
