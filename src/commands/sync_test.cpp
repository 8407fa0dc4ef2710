/*
 * Checks that the way a response body is split on arrival changes nothing in what SyncResponse
 * makes of it. Each table row is first fed in a single Take and checked against its expected
 * rejection and storage; the text OutcomeOf gives for that run is then the reference for the split
 * runs. CutPoints picks the offsets, and Feed builds a new response for each set of cuts and
 * returns the same kind of text. The runs of a row share one path, so each response's life ends
 * before the next one begins.
 */
#include "commands/sync.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/data_set.h"
#include "base/file_names.h"
#include "base/result_code.h"
#include "support/process.h"
#include "support/sync_feed.h"

namespace {

using Rejection = HeaderVerdict::Rejection;

// What SyncResponse made of a body: its verdict, whether it stores it, and
// the bytes that went into the data file's replacement.
std::string OutcomeOf(SyncResponse& response, const std::string& path) {
  const HeaderVerdict& v = response.verdict();
  // The split runs are compared by this text alone, so a field left out here could differ between
  // them unnoticed.
  std::string text = "ended=" + std::to_string(response.ended()) +
                     " rejection=" + std::to_string(static_cast<int>(v.rejection)) +
                     " warning=" + std::to_string(static_cast<int>(v.warning)) +
                     " parser_failed=" + std::to_string(v.parser_failed) +
                     " cells=" + std::to_string(v.cells) + " code=" + std::to_string(v.code) +
                     " doctype=" + v.doctype + " serial=" + std::to_string(v.header.serial) +
                     " count=" + std::to_string(v.header.count) +
                     " newer=" + std::to_string(response.newer()) +
                     " offered=" + std::to_string(response.offered_serial()) +
                     " write_failure=" + std::to_string(response.write_failure());
  // The hash stands in for the bytes to keep a mismatch message short; both sides are hashed in
  // the same process, as std::hash requires for comparable results.
  if (response.file()) {
    const std::string stored = ReadFile(TemporaryPathFor(path));
    text += " stored " + std::to_string(stored.size()) + " bytes, hash " +
            std::to_string(std::hash<std::string>()(stored));
  }
  return text;
}

// The outcome of `body` fed in the pieces that `cuts` make of it.
std::string Feed(const DataSet& set, uint32_t stored_serial, const std::string& path,
                 const std::string& body, const std::vector<size_t>& cuts) {
  SyncResponse response(set, stored_serial, path);
  ::Feed(response, body, cuts);
  return OutcomeOf(response, path);
}

// Where to cut: everywhere in a short body; in a long one around its first
// line's end, around the limit of a first line and at a stride.
std::vector<size_t> CutPoints(const std::string& body) {
  // Adds to the offset instead of subtracting from the mark, since size_t would wrap for a mark
  // below 3. A mark gives seven offsets, from 3 before it to 3 after it.
  auto near = [](size_t at, size_t mark) { return at + 3 >= mark && at <= mark + 3; };
  // The explicit length 2 keeps the zero byte in the set. With neither byte in the body this is
  // npos, which no offset comes near, so only the other conditions pick cuts.
  const size_t line_end = body.find_first_of(std::string("\r\0", 2));
  std::vector<size_t> points;
  for (size_t at = 0; at <= body.size(); ++at) {
    if (body.size() <= 4096 || near(at, line_end) || near(at, kMaxHeaderLine) || at % 4093 == 0 ||
        at + 2 >= body.size())
      points.push_back(at);
  }
  return points;
}

// The fixed start "0,5,csv,0," is 10 bytes, so the first line comes out exactly line_size long; a
// line_size below 10 would wrap the subtraction.
std::string Padded(size_t line_size, const std::string& rest) {
  return "0,5,csv,0," + std::string(line_size - 10, 'x') + rest;
}

struct BodyCase {
  const char* name;
  uint32_t type;
  uint32_t stored_serial;
  std::string body;
  // kNone does not imply stored: a serial equal to the stored one is no rejection, yet nothing is
  // written.
  Rejection rejection;
  bool stored;  // it goes into the data file
  bool has_file = true;
};

// The same body cut anywhere, in two pieces or byte by byte, comes out as
// it does in one piece, and that is what the header rules say of it.
TEST(SyncResponseTest, BodyCutAnywhereIsJudgedAndStoredAsWhole) {
  const BodyCase cases[] = {
      {"newer", kRequestJobs, 1000, "0,1300000000,csv,2\r\nrow one\r\nrow two\r\n",
       Rejection::kNone, true},
      {"not newer", kRequestJobs, 1300000000, "0,1300000000,csv,2\r\nrow\r\n", Rejection::kNone,
       false},
      {"empty", kRequestJobs, 0, "", Rejection::kNoHeader, false},
      {"first line ends at a zero byte", kRequestJobs, 0,
       std::string("0,5,csv,0\0junk", 14) + "\r\nrow\r\n", Rejection::kNone, true},
      {"first line ends at its CR only", kRequestJobs, 0, "0,5,csv,0\rjunk\nrow\r\n",
       Rejection::kNone, true},
      {"bare LF: one long first line", kRequestChannels, 0, "1,5,csv,0\nrow\n", Rejection::kNone,
       true},
      {"first line of 64 KiB", kRequestJobs, 0, Padded(kMaxHeaderLine, "\r\nrow\r\n"),
       Rejection::kNone, true},
      {"first line of 64 KiB + 1", kRequestJobs, 0, Padded(kMaxHeaderLine + 1, "\r\nrow\r\n"),
       Rejection::kNoHeader, false},
      {"first line without end beyond 64 KiB", kRequestJobs, 0, Padded(kMaxHeaderLine + 100, ""),
       Rejection::kNoHeader, false},
      {"service error", kRequestJobs, 0, "3,0,csv,0\r\n", Rejection::kServiceError, false},
      {"other doctype", kRequestTargets, 0, "0,5,xml,0\r\nrow\r\n", Rejection::kBadDoctype, false},
      {"too few cells", kRequestJobs, 0, "0,csv\r\n", Rejection::kTooFewCells, false},
      {"not parsable", kRequestJobs, 0, "0,\"csv\r\n", Rejection::kNotParsed, false},
      {"newer, no data file to write", kRequestJobs, 0, "0,5,csv,0\r\nrow\r\n", Rejection::kNone,
       false, false},
  };
  TempDir dir;
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Dereferenced unchecked, so a row's type must be one that has a data set.
    const DataSet& set = *FindDataSet(c.type);
    const std::string path = c.has_file ? PathIn(dir.path(), set.file) : "";
    std::string whole;
    {
      // The block ends this response before the loops below open others on the same path.
      SyncResponse response(set, c.stored_serial, path);
      response.Take(c.body.data(), c.body.size());
      response.End();
      EXPECT_EQ(response.verdict().rejection, c.rejection);
      EXPECT_EQ(response.file() != nullptr, c.stored);
      if (c.stored) {
        // The stored bytes include the header line. Comparing inside EXPECT_TRUE keeps a failure
        // from printing bodies of 64 KiB.
        EXPECT_TRUE(ReadFile(TemporaryPathFor(path)) == c.body);
      }
      if (!c.has_file) {
        EXPECT_EQ(response.write_failure(), kResultDataNotCreated);
      }
      whole = OutcomeOf(response, path);
    }

    for (size_t cut : CutPoints(c.body)) {
      // ASSERT stops the whole test at the first differing cut, so one fault does not repeat for
      // thousands of offsets; later rows are then not run.
      ASSERT_EQ(Feed(set, c.stored_serial, path, c.body, {cut}), whole) << "cut at " << cut;
    }
    std::vector<size_t> every_byte;
    // Starts at 1 to give one-byte pieces: a body of 7 bytes gets cuts 1 to 6, and an empty one
    // gets none.
    for (size_t at = 1; at < c.body.size(); ++at) every_byte.push_back(at);
    EXPECT_EQ(Feed(set, c.stored_serial, path, c.body, every_byte), whole) << "byte by byte";
  }
}

}  // namespace
