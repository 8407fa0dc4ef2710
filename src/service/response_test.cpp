/*
 * Checks how the first line of a response is found, cut and judged. A body held whole is read
 * through its buffer's read position, which the reads move on; a body in pieces goes through
 * HeaderLine, whose text must not depend on the cuts. The judging tests run over a table of first
 * lines and compare the returned code, the header values and the log text captured from standard
 * error.
 */
#include "service/response.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "base/data_set.h"
#include "base/log.h"
#include "base/result_code.h"
#include "service/transfer.h"

namespace {

ResponseBuffer Buffer(const std::string& body) {
  ResponseBuffer buffer;
  buffer.data = body;
  return buffer;
}

// The read position goes 0, 3, 5, 5: the second read asks for 8 bytes but gets the 2 that are
// left, and the third gets none.
TEST(ReadResponseBytes, CopiesFromReadPosition) {
  ResponseBuffer buffer = Buffer("abcde");
  char out[8] = {};
  EXPECT_EQ(ReadResponseBytes(out, 3, &buffer), 3u);
  EXPECT_EQ(std::string(out, 3), "abc");
  EXPECT_EQ(ReadResponseBytes(out, 8, &buffer), 2u);
  // The length is needed: out[2] still holds the c of the first read, so out taken as a C string
  // would be dec.
  EXPECT_EQ(std::string(out, 2), "de");
  EXPECT_EQ(ReadResponseBytes(out, 8, &buffer), 0u);
  EXPECT_EQ(buffer.read_pos, 5u);

  ResponseBuffer fresh = Buffer("abc");
  EXPECT_EQ(ReadResponseBytes(nullptr, 1, &fresh), 0u);
  EXPECT_EQ(ReadResponseBytes(out, 1, nullptr), 0u);
  ResponseBuffer empty;
  EXPECT_EQ(ReadResponseBytes(out, 1, &empty), 0u);
  EXPECT_EQ(fresh.read_pos, 0u);
}

// The text ends at the first CR, while the line runs on to the next LF. So in ab CR cd LF ef, cd
// is dropped and ef is the next line; in abc LF def the LF is text, as no CR came before it. A
// zero byte cuts the text too, yet the rest of its line is still consumed: the last case gives ab,
// then x.
TEST(ReadResponseLine, SplitsAtCrLf) {
  struct {
    std::string body;
    std::vector<std::string> lines;
  } cases[] = {
      {"0,csv,1\r\nendtime\r\n", {"0,csv,1", "endtime"}},
      {"abc\ndef\r\nx", {"abc\ndef", "x"}},
      {"ab\rcd\nef\r\n", {"ab", "ef"}},
      {"ab\r\r\n\r\nc\r", {"ab", "", "c"}},
      {"\nx\r\n", {"\nx"}},
      {std::string(3000, 'L') + "\r\n" + std::string(1024, 'M'),
       {std::string(3000, 'L'), std::string(1024, 'M')}},
      {std::string("ab\0cd\r\nx", 8), {"ab", "x"}},
  };
  for (const auto& c : cases) {
    ResponseBuffer buffer = Buffer(c.body);
    std::vector<std::string> lines;
    // An empty line before the end of the data counts; stop at the end.
    while (buffer.read_pos < buffer.length()) lines.push_back(ReadResponseLine(&buffer));
    EXPECT_EQ(lines, c.lines) << c.body.substr(0, 40);
    EXPECT_EQ(ReadResponseLine(&buffer), "");
    EXPECT_EQ(ReadResponseLine(&buffer), "");
  }
  EXPECT_EQ(ReadResponseLine(nullptr), "");
}

// The different piece sizes move the end of the text to different places within a piece. Text of
// exactly kMaxHeaderLine bytes is kept, with or without a line end after it; one byte more makes
// the line too long and its text empty.
TEST(HeaderLine, KeepsTheTextOfTheFirstLineWhateverThePieces) {
  const std::string at_limit(kMaxHeaderLine, 'a');
  const struct {
    std::string body;
    std::string text;
    size_t end;  // where the text ended; the body's size when it did not
    bool too_long;
  } cases[] = {
      {"0,5,csv,0\r\nrow\r\n", "0,5,csv,0", 9, false},
      {"0,5,csv,0\nrow\nrow\r\n", "0,5,csv,0\nrow\nrow", 17, false},
      {std::string("0,5\0x\r\n", 8), "0,5", 3, false},
      {"\r\n0,5,csv,0\r\n", "", 0, false},
      {"0,5,csv,0", "0,5,csv,0", 9, false},
      {at_limit + "\r\n", at_limit, kMaxHeaderLine, false},
      {at_limit, at_limit, kMaxHeaderLine, false},
      {at_limit + "a\r\n", "", 0, true},
      {at_limit + "a", "", 0, true},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, c.body.size()}) {
      SCOPED_TRACE(testing::Message() << c.body.substr(0, 20) << " in pieces of " << piece);
      HeaderLine line;
      size_t pos = 0;
      size_t end = c.body.size();
      while (pos < c.body.size() && !line.complete()) {
        size_t n = std::min(piece, c.body.size() - pos);
        size_t taken = line.Take(c.body.data() + pos, n);
        // Take counts from the start of its piece, so the piece's position is added. With pieces
        // of 7, the text 0,5,csv,0 ends in the second one: 7 + 2 = 9.
        if (line.complete()) end = pos + taken;
        pos += n;
      }
      if (!line.complete()) line.End();
      EXPECT_TRUE(line.complete());
      EXPECT_EQ(line.too_long(), c.too_long);
      EXPECT_EQ(line.text(), c.text);
      if (!c.too_long) {
        EXPECT_EQ(end, c.end);
      }
    }
  }
}

// The line starts like an acceptable sync header, so a verdict drawn from its first bytes alone
// would accept it. Its 10 bytes before the filler take it past the limit, without a call of End.
TEST(HeaderLine, TooLongIsNoHeader) {
  HeaderLine line;
  const std::string text = "0,5,csv,0," + std::string(kMaxHeaderLine, 'x');
  line.Take(text.data(), text.size());
  ASSERT_TRUE(line.too_long());
  HeaderVerdict verdict = JudgeResponseHeader(line, kRequestJobs);
  EXPECT_FALSE(verdict.accepted());
  EXPECT_EQ(verdict.rejection, HeaderVerdict::Rejection::kNoHeader);
}

// One first line, the request type it answers and the outcome it must have. On a rejection serial
// and count are not compared; the result of a service error is the service's own number, such as
// 7.
struct HeaderCase {
  uint32_t type;
  std::string first_line;
  bool accepted;
  int32_t result;  // expected result code of a rejection; -1 when accepted
  int64_t serial;  // 0: current time for a sync; untouched (-7) for setup
  int32_t count;
  std::string log;  // expected message, "" for none
};

// A sync line has the cells code, serial, doctype and count, or leaves the serial out. A setup
// line has no serial, so in 0,5,csv,1 its doctype is 5 and it is rejected. A code can pass for one
// type and fail for another: 1 passes for channels only, 2 for jobs with a warning but not for
// channels or setup. Numbers are read leniently: the code abc counts as 0, the serial +7x as 7. A
// line that does not parse returns kResultBadHeader for jobs but kResultNoHeader for setup.
const HeaderCase kHeaderCases[] = {
    {kRequestJobs, "0,1170000000,csv,250", true, -1, 1170000000, 250, ""},
    {kRequestTargets, "0,-1,csv,3,extra", true, -1, -1, 3, ""},
    {kRequestJobs, "0,csv,250", true, -1, 0, 250, ""},
    {kRequestSetup, "0,csv,1", true, -1, -7, 1, ""},
    {kRequestSetup, "0,csv,1,ignored", true, -1, -7, 1, ""},
    {kRequestSetup, "16,csv,1", true, -1, -7, 1,
     "Warning: server forced doctype to be csv, because an unknown doctype was requested\n"},
    {kRequestTargets, "16,5,csv,0", true, -1, 5, 0,
     "Warning: server forced doctype to be csv, because an unknown doctype was requested\n"},
    {kRequestChannels, "1,5,csv,0", true, -1, 5, 0, ""},
    {kRequestTargets, "1,5,csv,0", false, 1, 0, 0, "Error: server returned error 1\n"},
    {kRequestJobs, "1,5,csv,0", false, 1, 0, 0, "Error: server returned error 1\n"},
    {kRequestSetup, "1,csv,1", false, 1, 0, 0, "Error: server returned error 1\n"},
    {kRequestJobs, "2,5,csv,0", true, -1, 5, 0,
     "Warning: server truncated list of active jobs or list of deleted jobs to a maximum number "
     "of entries\n"},
    {kRequestChannels, "2,5,csv,0", false, 2, 0, 0, "Error: server returned error 2\n"},
    {kRequestSetup, "2,csv,1", false, 2, 0, 0, "Error: server returned error 2\n"},
    {kRequestJobs, "7,5,csv,0", false, 7, 0, 0, "Error: server returned error 7\n"},
    {kRequestSetup, "7,csv,1", false, 7, 0, 0, "Error: server returned error 7\n"},
    {kRequestJobs, "0,5,xml,0", false, 200, 0, 0, "Error: doctype xml is not supported\n"},
    {kRequestJobs, "0,5,csv ,0", false, 200, 0, 0, "Error: doctype csv  is not supported\n"},
    {kRequestSetup, "0,5,csv,1", false, 200, 0, 0, "Error: doctype 5 is not supported\n"},
    {kRequestJobs, "0,csv", false, kResultBadHeader, 0, 0,
     "Error: response header has only 2 values instead of 3 or more\n"},
    {kRequestSetup, ",", false, kResultBadHeader, 0, 0,
     "Error: response header has only 1 values instead of 3 or more\n"},
    {kRequestJobs, "0,\"csv", false, kResultBadHeader, 0, 0,
     "Error: response header could not be parsed\n"},
    {kRequestSetup, "0,\"csv", false, kResultNoHeader, 0, 0,
     "Error: failed getting response header\n"},
    {kRequestJobs, "", false, kResultNoHeader, 0, 0, "Error: failed getting response header\n"},
    {kRequestSetup, "", false, kResultNoHeader, 0, 0, "Error: failed getting response header\n"},
    {kRequestTargets, "abc,csv,1", true, -1, 0, 1, ""},
    {kRequestJobs, "0, 42,csv,0", true, -1, 42, 0, ""},
    {kRequestJobs, "0,2147483650,csv,1", true, -1, 2147483650, 1, ""},
    {kRequestJobs, "0,4294967295,csv,1", true, -1, 4294967295, 1, ""},
    {kRequestJobs, "0,+7x,csv,1", true, -1, 7, 1, ""},
    // A serial no unsigned 32 bits hold, and no -1, would freeze the data set.
    {kRequestJobs, "0,99999999999,csv,+12", false, kResultBadHeader, 0, 0,
     "Error: response header has serial 99999999999, outside 0 to 4294967295; nothing stored\n"},
    {kRequestJobs, "0,4294967296,csv,1", false, kResultBadHeader, 0, 0,
     "Error: response header has serial 4294967296, outside 0 to 4294967295; nothing stored\n"},
    {kRequestJobs, "0,-2,csv,1", false, kResultBadHeader, 0, 0,
     "Error: response header has serial -2, outside 0 to 4294967295; nothing stored\n"},
    {kRequestChannels, "0, -99999999999,csv,1", false, kResultBadHeader, 0, 0,
     "Error: response header has serial  -99999999999, outside 0 to 4294967295; nothing "
     "stored\n"},
    // The doctype is judged first.
    {kRequestJobs, "0,-2,xml,1", false, 200, 0, 0, "Error: doctype xml is not supported\n"},
    // A page of something else: one more entry says so (the last one).
    {kRequestJobs, "<!DOCTYPE html><title>Login</title>", false, kResultBadHeader, 0, 0,
     "Error: the answer is an HTML page, not the service's: something else answered (a captive "
     "portal, or a proxy in the way)\n"},
    {kRequestSetup, " <HTML><body>a,b,c</body>", false, 200, 0, 0,
     "Error: the answer is an HTML page, not the service's: something else answered (a captive "
     "portal, or a proxy in the way)\n"},
};

// Log entries go to standard error only while no data directory is bound.
class ReadResponseHeaderTest : public testing::Test {
 protected:
  void SetUp() override { SetLogDirectory(nullptr); }
};

TEST_F(ReadResponseHeaderTest, JudgesFirstLine) {
  for (const HeaderCase& c : kHeaderCases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + ": [" + c.first_line + "]");
    // The second line lets the last check see that exactly one line was consumed, even when the
    // first is empty.
    ResponseBuffer buffer = Buffer(c.first_line + "\r\nsecond\r\n");
    ResponseHeader header;
    // No row expects a count of -7, so an accepted row proves that the count was written; for a
    // setup request the serial must still be -7 afterwards.
    header.serial = -7;
    header.count = -7;
    testing::internal::CaptureStderr();
    // The clock is read on both sides of the call, as a serial taken from the time may fall into
    // the next second.
    const uint32_t before = static_cast<uint32_t>(time(nullptr));
    const int32_t result = ReadResponseHeader(&buffer, c.type, &header);
    const uint32_t after = static_cast<uint32_t>(time(nullptr));
    const std::string err = testing::internal::GetCapturedStderr();

    const bool accepted = result == kResultOk;
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(result, c.accepted ? kResultOk : c.result);
    if (c.log.empty()) {
      EXPECT_EQ(err, "");
    } else {
      // Entries carry a timestamp, then two blanks, then the message.
      EXPECT_NE(err.find("  " + c.log), std::string::npos) << err;
      // The message must also come last: for an HTML page the entry about the page follows the one
      // for the rejected header.
      EXPECT_EQ(err.substr(err.size() - c.log.size()), c.log);
    }
    if (accepted) {
      EXPECT_EQ(header.count, c.count);
      // A serial of 0 in the table stands for the current time, so a sync row cannot ask for a
      // real serial 0.
      if (c.type != kRequestSetup && c.serial == 0) {
        EXPECT_GE(static_cast<uint32_t>(header.serial), before);
        EXPECT_LE(static_cast<uint32_t>(header.serial), after);
      } else {
        EXPECT_EQ(header.serial, c.serial);
      }
    }
    // The header line is consumed either way.
    EXPECT_EQ(ReadResponseLine(&buffer), "second");
  }
}

TEST_F(ReadResponseHeaderTest, NoBody) {
  for (uint32_t type : {kRequestSetup, kRequestTargets}) {
    ResponseBuffer empty;
    ResponseHeader header;
    for (ResponseBuffer* buffer : {&empty, static_cast<ResponseBuffer*>(nullptr)}) {
      testing::internal::CaptureStderr();
      EXPECT_EQ(ReadResponseHeader(buffer, type, &header), kResultNoHeader);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_NE(err.find("Error: failed getting response header\n"), std::string::npos);
    }
  }
}

}  // namespace
