// Reading a response body line by line and judging its header line.
#ifndef ZARV_SERVICE_RESPONSE_H_
#define ZARV_SERVICE_RESPONSE_H_

#include <cstddef>
#include <cstdint>
#include <string>

struct ResponseBuffer;

// The serial cell that says the service names no serial.
constexpr int64_t kNoSerial = -1;

struct ResponseHeader {
  // Not set for the setup request. Read as ParseSerial does: a serial from
  // 0 to 4294967295 as it is, kNoSerial, or another negative number, which
  // counts as its unsigned 32-bit wrap.
  int64_t serial = 0;
  int32_t count = 0;
};

// Copies up to `n` bytes from the read position; returns how many.
size_t ReadResponseBytes(char* dest, size_t n, ResponseBuffer* buffer);

// The next line: the bytes before the first CR, up to and including the
// first LF after a CR. "" at the end of the data.
std::string ReadResponseLine(ResponseBuffer* buffer);

// Reads and judges the first line for request `type` (2, or 3 to 5), as
// ReportResponseHeader reports it. No buffer reads as an empty answer.
int32_t ReadResponseHeader(ResponseBuffer* buffer, uint32_t type, ResponseHeader* header);

// What the check of a header line found, kept for reporting later: a body
// that streams in has its header judged as soon as the line is complete, but
// the verdict counts only once the transfer has succeeded.
struct HeaderVerdict {
  // kDataSet: the data set's own warning for a code its row serves.
  enum class Warning { kNone, kForcedDoctype, kDataSet };
  enum class Rejection {
    kNone,
    kNoHeader,
    kNotParsed,
    kTooFewCells,
    kServiceError,
    kBadDoctype,
    kBadSerial
  };

  bool accepted() const { return rejection == Rejection::kNone; }

  Warning warning = Warning::kNone;
  const char* data_set_warning = nullptr;  // kDataSet: its text, from the row
  Rejection rejection = Rejection::kNone;
  bool parser_failed = false;  // the CSV parser's own message comes first
  int32_t cells = 0;           // kTooFewCells: how many there were
  int32_t code = 0;            // kServiceError: the service's code
  std::string doctype;         // kBadDoctype: the one received
  std::string serial;          // kBadSerial: the serial cell as received
  // The line begins like an HTML page ("<"): something other than the
  // service answered.
  bool looks_like_html = false;
  bool has_serial = false;  // a sync header: header.serial is set
  ResponseHeader header;    // when accepted
};

// Judges the text of a first line for request `type`, silently. The serial
// of a three-cell sync header is the time of this call. A sync header whose
// serial is outside 0 to 4294967295 and not -1 (SerialInRange) is rejected:
// stored clamped or wrapped, it would hold the data set at a serial no
// later answer passes.
HeaderVerdict JudgeResponseHeader(const std::string& line, uint32_t type);

// Logs what the verdict found, in the order of the checks; on rejection
// returns its code, on acceptance fills *header and returns kResultOk. A
// rejected line that looks like an HTML page gets one more Error entry
// saying so.
int32_t ReportResponseHeader(const HeaderVerdict& verdict, ResponseHeader* header);

// The longest first line a streamed body may have; beyond it there is no
// usable header.
constexpr size_t kMaxHeaderLine = 64 * 1024;

// The first line of a body that arrives in pieces, as ReadResponseLine would
// give it: the bytes before the first CR and before the first zero byte. It
// keeps at most kMaxHeaderLine bytes, so that a body of one endless line
// costs no more memory than a short one.
class HeaderLine {
 public:
  // Takes the next bytes of the body. Returns how many of them belong to
  // the text: all of them until the text is final, then the position of the
  // byte that ended it.
  size_t Take(const char* bytes, size_t length);
  // The body ended; the text is final.
  void End() { complete_ = true; }

  bool complete() const { return complete_; }
  // More than kMaxHeaderLine bytes before the line's end: no usable header.
  bool too_long() const { return too_long_; }
  const std::string& text() const { return text_; }
  // The first bytes of a line too long, enough to tell what it is.
  const std::string& start_of_long_line() const { return start_; }

 private:
  std::string text_;
  std::string start_;
  bool complete_ = false;
  bool too_long_ = false;
};

// JudgeResponseHeader for a streamed first line.
HeaderVerdict JudgeResponseHeader(const HeaderLine& line, uint32_t type);

#endif  // ZARV_SERVICE_RESPONSE_H_
