// The report of --status for monitors: how fresh each data set is, read from
// zarv.conf alone, in the form of a monitoring plugin (one line "ZARV STATE -
// text | performance data", then a line for each data set; exit status 0,
// 1, 2 or 3 for OK, WARNING, CRITICAL and UNKNOWN).
#ifndef ZARV_COMMANDS_STATUS_H_
#define ZARV_COMMANDS_STATUS_H_

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/data_dir.h"
#include "base/data_set.h"

// The states in their order of gravity; the values are the exit statuses.
enum class Health { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

// A data set is late past this many of its intervals, stale past the second.
constexpr uint32_t kLateIntervals = 3;
constexpr uint32_t kStaleIntervals = 12;

// Reads `data_dir`/zarv.conf (a regular file only: nothing that could
// block) and writes the report on `out` for the data sets `named`, all
// three when none is, as of `now`. Takes no lock and writes nothing else;
// the configuration is released again. Returns the Health as a number.
int32_t RunStatus(FILE* out, const DataDir& data_dir, const std::array<bool, kDataSetCount>& named,
                  int64_t now);

// The report when there is no data directory to look in.
int32_t ReportNoDataDirectory(FILE* out);

// The report when the state cannot be known, for the reason `why`.
int32_t ReportUnknown(FILE* out, const std::string& why);

#endif  // ZARV_COMMANDS_STATUS_H_
