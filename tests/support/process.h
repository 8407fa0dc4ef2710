// Running real child processes and handling scratch files in tests.
#ifndef ZARV_TESTS_SUPPORT_PROCESS_H_
#define ZARV_TESTS_SUPPORT_PROCESS_H_

#include <sys/types.h>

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
// The names in a directory, sorted.
std::vector<std::string> DirEntries(const std::string& dir);

#endif  // ZARV_TESTS_SUPPORT_PROCESS_H_
