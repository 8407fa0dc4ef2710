// The metrics file of ZARV_METRICS_FILE: the state of the data sets and the
// outcome of the last run that held the lock, in the Prometheus text format,
// for node_exporter's textfile collector (which wants the file replaced
// whole, never seen half-written).
#ifndef ZARV_COMMANDS_METRICS_H_
#define ZARV_COMMANDS_METRICS_H_

#include <array>
#include <cstdint>
#include <string>

#include "base/data_set.h"

class Conf;
class DataDir;

// A data set's last sync that sent a request: when it began and how it
// ended. Kept from run to run in the metrics file itself, since a run that
// does not sync a data set (not named, not due, after an earlier failure)
// has nothing new to say of it.
struct SetSync {
  bool known = false;
  int64_t started = 0;  // seconds since the epoch
  int32_t result = 0;   // 0 for success
};

// What a run tells of itself.
struct RunMetrics {
  int64_t started = 0;  // seconds since the epoch
  double duration = 0;  // seconds
  int32_t result = 0;   // the run's result code
  // By the data set's place in kDataSets; known for those it synced.
  std::array<SetSync, kDataSetCount> syncs{};
  // The data directory the run held, which the file names as its own; null
  // for none.
  const DataDir* data_dir = nullptr;
};

// The file's text: a comment naming the data directory (when `run` has
// one), then HELP, TYPE and the gauges, the data sets' from `conf` (0 where
// it has no value) and from `run.syncs` (no line for a data set whose sync
// is not known).
std::string MetricsText(const Conf& conf, const RunMetrics& run);

// The data sets' syncs that `text`, an earlier MetricsText, tells of.
std::array<SetSync, kDataSetCount> SyncsInMetricsText(const std::string& text);

// Replaces `path` with MetricsText: a new file beside it (created
// exclusively, no link followed) renamed over it, mode 0644, not synced.
// The syncs of the data sets that this run did not sync are taken from the
// file it replaces (a regular file, no link followed). A file another data
// directory wrote is left alone: its series would be lost, and two
// installations' series mixed. Temporaries that a killed run of this user
// left beside it are removed first. Not in `data_dir` itself, whose files
// are zarv's, and for a run that stays root only where no one but root may
// change any level of the directory's path (OnlyRootMayChange). On failure,
// or where it may not be written, logs a Warning that names it, and who
// owns it when that is not this user; the old file stays.
bool WriteMetricsFile(const std::string& path, const DataDir& data_dir, const Conf& conf,
                      const RunMetrics& run);

#endif  // ZARV_COMMANDS_METRICS_H_
