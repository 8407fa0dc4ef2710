// The run's log: one timestamped entry per call, appended to zarv.log in the
// data directory, or written to standard error while no data directory is
// bound or the log cannot be opened.
#ifndef ZARV_FRONT_LOG_H_
#define ZARV_FRONT_LOG_H_

// Formats like printf; the message supplies its own "\n" and is cut at 1023
// characters. Failures are ignored.
void WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif  // ZARV_FRONT_LOG_H_
