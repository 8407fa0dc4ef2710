// The metrics file of ZARV_METRICS_FILE: the state of the data sets and the
// outcome of the last run that held the lock, in the Prometheus text format,
// for node_exporter's textfile collector (which wants the file replaced
// whole, never seen half-written).
#ifndef ZARV_COMMANDS_METRICS_H_
#define ZARV_COMMANDS_METRICS_H_

#include <cstdint>
#include <string>

// What a run tells of itself.
struct RunMetrics {
  int64_t started = 0;  // seconds since the epoch
  double duration = 0;  // seconds
  int32_t result = 0;   // the run's result code
};

// The file's text: HELP, TYPE and the gauges, the data sets' from the
// configuration held (0 where it has no value).
std::string MetricsText(const RunMetrics& run);

// Replaces `path` with MetricsText: a new file beside it (created
// exclusively, no link followed) renamed over it, mode 0644, not synced. On
// failure logs a Warning that names it; the old file stays.
bool WriteMetricsFile(const std::string& path, const RunMetrics& run);

#endif  // ZARV_COMMANDS_METRICS_H_
