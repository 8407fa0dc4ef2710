// Every result code a run can end with, and the exit status it leaves with.
// A code the service reports in a response header is passed on unchanged and
// may be any number, so codes are plain int32_t values.
#ifndef ZARV_BASE_RESULT_CODE_H_
#define ZARV_BASE_RESULT_CODE_H_

#include <cstdint>

constexpr int32_t kResultOk = 0;
constexpr int32_t kResultNoBaseDir = 100;         // base directory absent or no directory
constexpr int32_t kResultNoDataDir = 101;         // data directory not usable
constexpr int32_t kResultConfCreateFailed = 102;  // a new configuration could not be made
constexpr int32_t kResultConfReadFailed = 103;    // zarv.conf not opened or not parsed
constexpr int32_t kResultNotDue = 104;            // sync asked for before its interval passed
constexpr int32_t kResultLocked = 105;            // another run held the data directory too long
constexpr int32_t kResultCommandLine = 106;       // command line not understood or incomplete
constexpr int32_t kResultBadDoctype = 200;        // response data type is not "csv"
constexpr int32_t kResultBadRequestType = 300;    // type outside the service address table
constexpr int32_t kResultNoData = 400;            // data file: the response holds no data
constexpr int32_t kResultNoDataSet = 401;         // data file: type outside 3 to 5
constexpr int32_t kResultNoHeader = 402;          // no usable response header
constexpr int32_t kResultBadHeader = 403;         // header too short or not parsable
constexpr int32_t kResultManyHardware = 404;      // the account has more than one hardware
constexpr int32_t kResultDataNotCreated = 500;    // data file not created or not renamed
constexpr int32_t kResultDataShort = 501;         // data file written short
constexpr int32_t kResultConfWriteFailed = 502;   // zarv.conf could not be written
constexpr int32_t kResultTransferFailed = 600;    // the HTTP transfer failed
constexpr int32_t kResultHttpStatus = 601;        // HTTP status other than 200
constexpr int32_t kResultNoHttpStatus = 602;      // HTTP status not obtainable

// The process exit status for a result code: its low 8 bits, but never 0 for
// a nonzero code (255 then), so that no failure looks like success.
int ExitStatusFor(int32_t result);

#endif  // ZARV_BASE_RESULT_CODE_H_
