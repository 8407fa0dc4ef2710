// The run's log: one timestamped entry per call, appended to zarv.log in the
// data directory, or written to standard error while no data directory is
// bound or the log cannot be opened. Errors and warnings that reach zarv.log
// go to standard error as well, in the same form. When standard error is the
// systemd journal (JOURNAL_STREAM), every entry goes there instead, without
// the time and with the journal's priority prefix.
#ifndef ZARV_BASE_LOG_H_
#define ZARV_BASE_LOG_H_

class DataDir;

// The directory whose zarv.log takes the entries from now on (the log keeps
// its own copy); null sends them to standard error. Only the run driver
// calls it: once it has entered the data directory, and at the run's end.
// The destination is the process's one piece of state here, as every layer
// logs and none is handed a log to write to.
void SetLogDirectory(const DataDir* dir);

// Formats like printf; the message supplies its own "\n" and is cut at 1023
// characters. Failures are ignored.
void WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for an Info entry that the person running zarv must hear as
// well: it goes to standard error too, as errors and warnings do.
void WriteLogAndTell(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif  // ZARV_BASE_LOG_H_
