// Every result code a run can end with, what it means, and the exit status
// it leaves with. A code the service reports in a response header is passed
// on unchanged and may be any number, so codes are plain int32_t values.
#ifndef ZARV_BASE_RESULT_CODE_H_
#define ZARV_BASE_RESULT_CODE_H_

#include <cstdint>

constexpr int32_t kResultOk = 0;
constexpr int32_t kResultNoBaseDir = 100;
constexpr int32_t kResultNoDataDir = 101;
constexpr int32_t kResultConfCreateFailed = 102;
constexpr int32_t kResultConfReadFailed = 103;
constexpr int32_t kResultNotDue = 104;
constexpr int32_t kResultLocked = 105;
constexpr int32_t kResultCommandLine = 106;
constexpr int32_t kResultBadDoctype = 200;
constexpr int32_t kResultBadRequestType = 300;
constexpr int32_t kResultNoData = 400;
constexpr int32_t kResultNoDataSet = 401;
constexpr int32_t kResultNoHeader = 402;
constexpr int32_t kResultBadHeader = 403;
constexpr int32_t kResultManyHardware = 404;
constexpr int32_t kResultDataNotCreated = 500;
constexpr int32_t kResultDataShort = 501;
constexpr int32_t kResultConfWriteFailed = 502;
constexpr int32_t kResultHookNotRunnable = 503;
constexpr int32_t kResultTransferFailed = 600;
constexpr int32_t kResultHttpStatus = 601;
constexpr int32_t kResultNoHttpStatus = 602;

// What each code means, in the words of the man page's table of exit
// statuses (a unit test holds the two together).
struct ResultCodeRow {
  int32_t code;
  const char* name;
  const char* meaning;
};

inline constexpr ResultCodeRow kResultCodes[] = {
    {kResultOk, "kResultOk", "success, or nothing to do"},
    {kResultNoBaseDir, "kResultNoBaseDir", "base directory absent or not a directory"},
    {kResultNoDataDir, "kResultNoDataDir",
     "data directory not a directory and not creatable (or its path is over 4096 characters)"},
    {kResultConfCreateFailed, "kResultConfCreateFailed", "creating a new configuration failed"},
    {kResultConfReadFailed, "kResultConfReadFailed",
     "zarv.conf not opened or not parsed (also: for a sync, it cannot be written back as it was "
     "read, or a data set's serial, lastSync or actionPending is given twice in its section)"},
    {kResultNotDue, "kResultNotDue", "sync requested but not due yet"},
    {kResultLocked, "kResultLocked",
     "another zarv run holds the data directory, or the lock could not be taken (zarv.lock "
     "not a regular file included), or a root run could not become the owner of another user's "
     "data directory, or a run that stays root found a directory or path that others may change"},
    {kResultCommandLine, "kResultCommandLine",
     "command line not understood or incomplete (an option error, -s without all its values; "
     "with --status, these and --status with -s or -i are UNKNOWN, status 3)"},
    {kResultBadDoctype, "kResultBadDoctype", "the response's data type is not \"csv\""},
    {kResultBadRequestType, "kResultBadRequestType",
     "request type outside the service address table"},
    {kResultNoData, "kResultNoData", "data file: the response holds no data"},
    {kResultNoDataSet, "kResultNoDataSet", "data file: request type outside 3 to 5"},
    {kResultNoHeader, "kResultNoHeader",
     "no usable response header (also: an empty answer, or a sync's answer with more than 64 KiB, "
     "65536 bytes, before its first CR or zero byte: a bare LF does not end the line, and what "
     "follows a zero byte up to the CR is not counted)"},
    {kResultBadHeader, "kResultBadHeader",
     "response header with fewer than three values, or not parsable, or with a serial outside 0 "
     "to 4294967295 other than -1; for -s, also a value line it cannot use (not \"endtime\" as the "
     "first of three columns with two or three values, or a first value zarv.conf cannot hold)"},
    {kResultManyHardware, "kResultManyHardware", "the account has more than one hardware"},
    {kResultDataNotCreated, "kResultDataNotCreated",
     "data file could not be created or renamed into place, or its directory not synced after"},
    {kResultDataShort, "kResultDataShort",
     "data file written short (also: a full disk or the file-size limit while the answer "
     "arrives), or the answer larger than ZARV_MAX_DATA_SIZE (the setup's: 1 MiB)"},
    {kResultConfWriteFailed, "kResultConfWriteFailed", "zarv.conf could not be written"},
    {kResultHookNotRunnable, "kResultHookNotRunnable",
     "for --check: a hook is there but may not run"},
    {kResultTransferFailed, "kResultTransferFailed",
     "HTTP transfer failed (also: connect time-out of 30 seconds, a transfer stalled for 60 "
     "seconds, the deadline of ZARV_TRANSFER_TIMEOUT, or a compressed answer that does not "
     "decode whole)"},
    {kResultHttpStatus, "kResultHttpStatus", "HTTP status other than 200"},
    {kResultNoHttpStatus, "kResultNoHttpStatus", "HTTP status not obtainable"},
};

// The process exit status for a result code: its low 8 bits, but never 0 for
// a nonzero code (255 then), so that no failure looks like success.
int ExitStatusFor(int32_t result);

// For a run that goes on after a failure: the first failure is the run's
// result, and later ones (already logged) do not replace it.
inline void KeepFirst(int32_t* kept, int32_t code) {
  if (*kept == kResultOk) *kept = code;
}

#endif  // ZARV_BASE_RESULT_CODE_H_
