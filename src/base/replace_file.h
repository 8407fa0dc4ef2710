// Replacing a file whole, the one routine for every file zarv replaces: the
// new bytes go into a temporary file beside the target, created exclusively
// (no link followed, a leftover of the same name removed first), and are
// renamed over the target. Readers see the old file or the new one, never a
// part of one, and a failure at any step leaves the old file as it was. How
// far the new file is on disk when that succeeds is the caller's to state.
#ifndef ZARV_BASE_REPLACE_FILE_H_
#define ZARV_BASE_REPLACE_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "base/data_dir.h"
#include "base/file_names.h"

enum class ReplaceStatus {
  kOk,
  kNotCreated,    // the temporary file could not be created
  kWriteFailed,   // written short, or not synced or closed cleanly
  kNotRenamed,    // the rename over the target failed
  kDirNotSynced,  // renamed, but the directory could not be synced
};

// How far a replacement is on disk when it reports success.
enum class Durability {
  // The new bytes are synced before the rename and the directory after it:
  // the new file stays. For the data files and zarv.conf.
  kFull,
  // The new bytes are synced, the rename is not: a power cut leaves the old
  // file or the whole new one. For a change whose loss costs nothing but a
  // repeated step (a time stamp).
  kRenameUnsynced,
  // Nothing is synced: a power cut may leave an empty or old file. For a
  // file rewritten at every run that its reader only samples (the metrics).
  kNone,
};

// How the temporary file is made, beyond its name's directory.
struct ReplaceRules {
  mode_t mode = 0600;
  // The mode exactly, whatever the umask (for a file another user reads);
  // else as open(2) gives it, less the umask.
  bool exact_mode = false;
  // The temporary's name in the directory; empty for TemporaryPathFor's.
  std::string temp_name;
};

// Removes what a killed run may have left of a replacement of `name` in
// `dir`.
void RemoveStaleTemporary(const DataDir& dir, const char* name);

// One replacement in progress, of a file in a directory held open: the
// temporary, the rename and the sync all go through its descriptor. The
// temporary file is made by the constructor; it is removed again unless
// Commit() renames it into place.
class FileReplacement {
 public:
  // `mode` is given to the new file as open(2) does (less the umask).
  FileReplacement(const DataDir& dir, std::string name, mode_t mode);
  FileReplacement(const DataDir& dir, std::string name, const ReplaceRules& rules);
  // The same for `path`, in the directory that holds it.
  FileReplacement(const std::string& path, mode_t mode);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // kOk while every step so far succeeded, else the first failure.
  ReplaceStatus status() const { return status_; }
  // The system's error number of that failure, or 0.
  int error() const { return error_; }
  // Appends bytes, retrying after signals; false once anything failed.
  bool Write(const char* bytes, size_t length);
  // Closes and renames over the target, syncing as `durability` says.
  ReplaceStatus Commit(Durability durability = Durability::kFull);

 private:
  void Abandon();
  void Fail(ReplaceStatus status, int error);

  DataDir dir_;
  std::string name_;
  std::string temp_;
  int fd_ = -1;
  ReplaceStatus status_ = ReplaceStatus::kOk;
  int error_ = 0;
};

// The whole replacement for bytes already at hand; *error, when given, gets
// the system's error number of a failure.
ReplaceStatus ReplaceFile(const DataDir& dir, const char* name, const std::string& bytes,
                          mode_t mode, Durability durability = Durability::kFull,
                          int* error = nullptr);
ReplaceStatus ReplaceFile(const std::string& path, const std::string& bytes, mode_t mode,
                          Durability durability = Durability::kFull);

// After a failed replacement of `name` in `dir` with the system's error
// `error`: logs "Error: NAME could not be written: REASON", with the next
// step where there is one (for want of room, "; free space in DIR"). A run
// meets at most one: the first failure ends its work. Nothing for an error
// of 0 (no system call failed).
void ReportWriteFailure(const DataDir& dir, const char* name, int error);

#endif  // ZARV_BASE_REPLACE_FILE_H_
