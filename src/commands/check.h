// zarv --check: what the next sync would meet, found out without changing
// anything. It asks the service for each data set as a sync would, judges
// the answers, and looks at the data directory, the hooks and the schedule;
// it stores nothing, writes no file, runs no hook and takes no lock. The
// report goes to standard output, one line a step; the Error lines a sync
// would log, with their next steps, go to standard error.
#ifndef ZARV_COMMANDS_CHECK_H_
#define ZARV_COMMANDS_CHECK_H_

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/data_dir.h"
#include "base/data_set.h"
#include "base/run_settings.h"

class Conf;

struct CheckQuery {
  const DataDir* data_dir;  // as opened, as the sync's user
  // The data sets to ask for; all three when none is named.
  std::array<bool, kDataSetCount> named{};
  int64_t now = 0;
};

// Checks the configuration `conf` (read from query.data_dir) and writes the
// report on `out`. Returns kResultOk when everything the next sync needs
// works, else the code of the first failure, as the sync would end with it
// (kResultConfWriteFailed for a data directory it cannot write in,
// kResultHookNotRunnable for a hook that is there but may not run).
int32_t RunCheck(FILE* out, const Conf& conf, const RunSettings& settings, const CheckQuery& query);

// How the report names a failure: "FAILED with error 601 (HTTP status other
// than 200)".
std::string CheckFailure(int32_t code);

#endif  // ZARV_COMMANDS_CHECK_H_
