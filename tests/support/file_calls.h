// What a run did to its files, from the system calls strace saw: the calls
// themselves, the replacements they make up, and a model of the disk that
// tells what a power cut at any point could leave, by dropping what was
// never synced (file bytes not fsynced, directory entries whose directory
// was not fsynced since they changed).
#ifndef ZARV_TESTS_SUPPORT_FILE_CALLS_H_
#define ZARV_TESTS_SUPPORT_FILE_CALLS_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

constexpr const char* kStrace = "/usr/bin/strace";

// The file system calls strace traces in a run.
constexpr const char* kTracedFileCalls =
    "openat,?open,?creat,write,fsync,fdatasync,?rename,renameat,renameat2,?unlink,unlinkat,"
    "close";

// strace and its options, to put before a command: traces the file system
// calls of that process (not of its children) into `trace`, every byte of
// paths and written data shown.
std::vector<std::string> FileCallTracer(const std::string& trace);

// One traced call, as far as the disk is concerned.
struct FileCall {
  std::string name;                // "openat", "write", "fsync", "rename", ...
  std::vector<std::string> paths;  // the path arguments, absolute
  int fd = -1;                     // the descriptor argument, -1 for none
  std::string fd_path;             // what strace says that descriptor names
  std::string data;                // the bytes of a write
  bool creates = false;            // an open with O_CREAT
  bool appends = false;            // an open with O_APPEND
  bool truncates = false;          // an open with O_TRUNC
  long result = -1;                // the return value; -1 for a failure
  std::string Text() const;        // for messages: "rename(/d/.a.tmp, /d/a)"
};

// The calls of a trace of FileCallTracer, in order; signals and exits are
// left out.
std::vector<FileCall> ParseFileCalls(const std::string& trace);

// One replacement of a file: its target and its steps in the order they
// came, "create write fsync close rename dirsync" when complete.
struct Replacement {
  std::string target;
  std::string steps;
};

// The replacements of `targets` the calls make: each begins with the
// creation of a target's temporary (TemporaryPathFor) and takes the calls on
// that descriptor, the rename of the temporary over the target and the
// fsync of the target's directory that follow, up to the next replacement's
// start.
std::vector<Replacement> Replacements(const std::vector<FileCall>& calls,
                                      const std::vector<std::string>& targets);

// The files of one directory, by name.
using Files = std::map<std::string, std::string>;

// A directory's files, followed call by call. Only the files the model
// holds are followed; others (the log, the lock, files elsewhere) are not.
class DiskModel {
 public:
  // `dir` with `files`, all of them on disk.
  DiskModel(std::string dir, const Files& files, std::vector<std::string> ignored);

  void Apply(const FileCall& call);

  // What a power cut now could leave. A file's bytes are those of its last
  // fsync, none when it never had one; each name whose entry changed since
  // the directory was last synced may show the old entry or the new one,
  // independently of the others (no file system promises an order).
  std::vector<Files> PowerCutStates() const;

 private:
  struct Inode {
    std::string bytes;
    std::optional<std::string> synced;
  };
  struct Open {
    int inode = -1;  // -1: the directory itself
    size_t offset = 0;
    bool appends = false;
  };

  bool Followed(const std::string& path, std::string* name) const;

  std::string dir_;
  std::vector<std::string> ignored_;
  std::vector<Inode> inodes_;
  std::map<std::string, int> names_;         // the current entries
  std::map<std::string, int> synced_names_;  // the entries on disk
  std::map<int, Open> open_;
};

#endif  // ZARV_TESTS_SUPPORT_FILE_CALLS_H_
