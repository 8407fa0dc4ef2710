// Running real child processes and handling scratch files in tests.
#ifndef ZARV_TESTS_SUPPORT_PROCESS_H_
#define ZARV_TESTS_SUPPORT_PROCESS_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct ProcessResult {
  int exit_code = -1;    // exit status, or -1 when ended by a signal
  int term_signal = 0;   // the signal that ended it, else 0
  std::string out;       // everything written on standard output
  std::string err;       // everything written on standard error
  long max_rss_kb = -1;  // measure_peak_rss: the child's peak resident set in KiB
};

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is the program path
  std::vector<std::string> env;   // the whole environment, "NAME=value"
  std::string cwd;                // empty: the test's own
  std::string input;              // written to standard input
  // Runs it through a launcher that forks it afresh and reports wait4's
  // ru_maxrss: a child spawned directly counts the test's own peak too.
  bool measure_peak_rss = false;
};

// Runs to completion and collects both output streams.
ProcessResult RunProcess(const ProcessSpec& command);

// A fresh directory under TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool FileExists(const std::string& path);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644);
// Permission bits of a file, or -1 when it cannot be queried.
int FileMode(const std::string& path);
void RemoveTree(const std::string& path);
// create_directories, with every level it makes given mode 0755 whatever
// the umask: a run as root works only where no one else may write.
void MakeDirectories(const std::string& path);
// The names in a directory, sorted.
std::vector<std::string> DirEntries(const std::string& dir);

// Polls `done` every 10 ms until it holds; false when it did not within
// 30 s.
bool Eventually(const std::function<bool()>& done);

// The pid a file holds in decimal (as `echo $$` writes it), or -1.
pid_t PidIn(const std::string& path);

// True when process `pid` runs no more (gone, or a zombie nobody reaped),
// waiting Eventually for a signal sent to it to take effect; false for a
// pid below 1.
bool ProcessEnded(pid_t pid);

// Holds an exclusive flock on a file, created if need be, as another zarv
// run holds zarv.lock; released when it goes.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path);
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

#endif  // ZARV_TESTS_SUPPORT_PROCESS_H_
