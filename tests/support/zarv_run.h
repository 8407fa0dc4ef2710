// Running the built zarv binary the way cron would: a controlled HOME, TZ=UTC
// and nothing else from the test's environment.
#ifndef ZARV_TESTS_SUPPORT_ZARV_RUN_H_
#define ZARV_TESTS_SUPPORT_ZARV_RUN_H_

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
};

// Runs zarv with `args`; argv[0] is the binary's path unless `argv0` is set.
ProcessResult RunZarvBinary(const ZarvEnv& env, const std::vector<std::string>& args,
                            const std::string& argv0 = "");

#endif  // ZARV_TESTS_SUPPORT_ZARV_RUN_H_
