// Running the built zarv binary the way cron would: a controlled HOME, TZ=UTC
// and nothing else from the test's environment.
#ifndef ZARV_TESTS_SUPPORT_ZARV_RUN_H_
#define ZARV_TESTS_SUPPORT_ZARV_RUN_H_

#include <sys/types.h>

#include <future>
#include <string>
#include <vector>

#include "support/log_lines.h"
#include "support/process.h"

struct ZarvEnv {
  std::string home;                  // empty: HOME is unset
  std::string service_url;           // empty: ZARV_SERVICE_URL is unset
  std::vector<std::string> extra;    // more "NAME=value" entries
  std::vector<std::string> wrapper;  // runs zarv through this, e.g. setpriv
  bool measure_peak_rss = false;     // fills ProcessResult::max_rss_kb
  std::string input;                 // written to standard input
};

// The built zarv binary's path.
extern const char* const kZarvBinary;

// Runs zarv with `args`; argv[0] is the binary's path unless `argv0` is set.
ProcessResult RunZarvBinary(const ZarvEnv& env, const std::vector<std::string>& args,
                            const std::string& argv0 = "");

// A wrapper that runs zarv as kNobody, without groups; root's tests only.
extern const std::vector<std::string> kAsNobody;

// A zarv run in the background, for a test to signal or to wait for while
// it looks at the run. A shell ahead of `env`'s wrapper notes zarv's pid
// (exec keeps it) and hands zarv every signal at its default, as cron and
// systemd do. The destructor waits for the run to end.
class BackgroundRun {
 public:
  BackgroundRun(ZarvEnv env, const std::vector<std::string>& args);
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  // zarv's pid once the shell has noted it; -1 when it never did.
  pid_t Pid() const;
  // Sends `signal_number` to zarv.
  void Signal(int signal_number) const;
  // The run's result, once it ended.
  ProcessResult Wait();

 private:
  TempDir dir_;
  std::string pid_file_;
  std::future<ProcessResult> result_;
};

#endif  // ZARV_TESTS_SUPPORT_ZARV_RUN_H_
