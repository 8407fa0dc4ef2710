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

// A data set is late past this many of its intervals, stale past the second,
// unless --warning and --critical say otherwise.
constexpr uint32_t kLateIntervals = 3;
constexpr uint32_t kStaleIntervals = 12;
// The most intervals a threshold may be: more than a century of job lists.
constexpr uint32_t kMaxThresholdIntervals = 10000000;

// Where the report looks, and how the monitor asked for it.
struct StatusQuery {
  DataDir data_dir;  // as opened
  // The -p directory, or HOME; and whether -p named it, so that the report
  // can show how to run the check as it was meant.
  std::string base_dir;
  bool path_given = false;
  // The data sets named; all three when none is.
  std::array<bool, kDataSetCount> named{};
  int64_t now = 0;
  // The thresholds, in intervals of each data set.
  uint32_t late_intervals = kLateIntervals;
  uint32_t stale_intervals = kStaleIntervals;
};

// The thresholds of --warning and --critical (null: not given) into
// `query`. An empty text on success; else why they are refused: not a whole
// number from 1 to kMaxThresholdIntervals, or the warning above the
// critical one.
std::string TakeThresholds(const std::string* warning, const std::string* critical,
                           StatusQuery* query);

// Reads the data directory's zarv.conf (a regular file only: nothing that
// could block) and writes the report on `out`. Takes no lock and writes
// nothing else; the configuration is released again. Returns the Health as
// a number.
int32_t RunStatus(FILE* out, const StatusQuery& query);

// The report when there is no data directory to look in.
int32_t ReportNoDataDirectory(FILE* out);

// The report when the command line is not understood: under --status every
// failure is UNKNOWN, for the monitor to show as such.
int32_t ReportCommandLineError(FILE* out, const std::string& why);

// The report when the state cannot be known, for the reason `why`.
int32_t ReportUnknown(FILE* out, const std::string& why);

// `text` fit for a plugin's output: a "|" (which begins the performance
// data) or a control byte (a line end above all) becomes "?", and a ";"
// (which Nagios keeps for its own files and turns into ":") a ",".
std::string PluginText(const std::string& text);

#endif  // ZARV_COMMANDS_STATUS_H_
