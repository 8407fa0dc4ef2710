// Answers far larger than a header: stored byte for byte with little memory,
// and first lines beyond the limit. (A data file that cannot be written while
// the answer arrives: reliability_test's file size limit.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/zarv_test.h"

namespace {

// A job list of at least `size` bytes: a header line, then rows ending in
// `line_end`.
std::string JobList(size_t size, const std::string& line_end) {
  std::string body = "0,5,csv,0\r\n";
  body.reserve(size + 100);
  for (int n = 0; body.size() < size; ++n)
    body += std::to_string(9000 + n) + ",12,2026-12-24 20:15,\"Programme " + std::to_string(n) +
            "\",record" + line_end;
  return body;
}

class LargeBodyTest : public ZarvTest {};

TEST_F(LargeBodyTest, StoredByteForByteWithMemoryFarBelowItsSize) {
  constexpr size_t kSize = 64 << 20;
  const std::string crlf = JobList(kSize, "\r\n");
  const std::string bare_lf = JobList(kSize, "\n");
  // The same kinds of body, 64 times smaller: the memory of a run that
  // holds no more of the body than it must.
  const std::string small_crlf = JobList(kSize / 64, "\r\n");
  const std::string small_bare_lf = JobList(kSize / 64, "\n");
  const struct {
    const char* name;
    const std::string& body;
    const std::string& small;
    int chunk;
    bool verbose;
    const char* coding;  // what the service compresses the body with
  } cases[] = {
      {"CR LF lines", crlf, small_crlf, 0, false, ""},
      {"bare LF lines, chunked", bare_lf, small_bare_lf, 1 << 16, false, ""},
      {"bare LF lines, echoed", bare_lf, small_bare_lf, 0, true, ""},
      // Some 10 times smaller on the wire: decoded as it arrives.
      {"CR LF lines, gzip", crlf, small_crlf, 0, false, "gzip"},
      {"bare LF lines, gzip, chunked, echoed", bare_lf, small_bare_lf, 1 << 12, true, "gzip"},
      {"CR LF lines, zstd", crlf, small_crlf, 0, false, "zstd"},
  };
  env_.measure_peak_rss = true;
  // libcurl takes and frees buffers as pieces arrive; the sanitizer's
  // quarantine of freed memory would count them all.
  env_.extra.push_back("ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The peak resident set of a run that fetches and stores `body`.
    auto sync = [&](const std::string& body) {
      WriteConf(SyncedConf());
      unlink(LogPath().c_str());
      service().Script("jobs", 200, body, c.chunk);
      service().Encode("jobs", c.coding);

      ProcessResult r =
          Run(c.verbose ? std::vector<std::string>{"-j", "-v"} : std::vector<std::string>{"-j"});
      EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
      EXPECT_THAT(Messages(), testing::ElementsAreArray(JobsSyncMessages()));
      const std::string stored = ReadFile(At(kJobsFileName));
      EXPECT_EQ(stored.size(), body.size());
      EXPECT_TRUE(stored == body);  // no dump of 64 MiB on failure
      if (c.verbose) {
        // After the configuration read, which -v shows too.
        const std::string echo = "CallUrl returned:\n" + body + "\n";
        EXPECT_TRUE(r.out.size() >= echo.size() &&
                    r.out.substr(r.out.size() - echo.size()) == echo);
      } else {
        EXPECT_EQ(r.out, "");
      }
      EXPECT_GT(r.max_rss_kb, 0);
      return r.max_rss_kb * 1024;
    };
    // The sanitizers' baseline is large and differs between compilers, so
    // what counts is what 63 MiB more of the body add to the peak: a run
    // that held the body would add all of it.
    const long small = sync(c.small);
    const long large = sync(c.body);
    EXPECT_LT(large - small, static_cast<long>(c.body.size() / 8)) << large << " vs " << small;
  }
}

TEST_F(LargeBodyTest, FirstLineLongerThan64KiBIsNoHeader) {
  // "0,5,csv,0," and padding: a first line of `size` bytes, which the
  // service accepts when it is short enough.
  auto first_line = [](size_t size) { return "0,5,csv,0," + std::string(size - 10, 'x'); };
  const struct {
    const char* name;
    std::string body;
    bool stored;
  } cases[] = {
      {"64 KiB", first_line(65536) + "\r\nrow\r\n", true},
      {"64 KiB + 1", first_line(65537) + "\r\nrow\r\n", false},
      {"bare LF only", "0,5,csv,0\n" + JobList(1 << 20, "\n").substr(11), false},
      // The line's text ends at a zero byte or at its CR; what follows up to
      // its LF does not count.
      {"zero byte", std::string("0,5,csv,0\0", 10) + std::string(100000, 'y') + "\r\nrow\r\n",
       true},
      {"CR long before LF", "0,5,csv,0\r" + std::string(100000, 'z') + "\nrow\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectJobsStoredOrNoHeader(c.body, "", c.stored);
  }
}

}  // namespace
