// Answers far larger than a header: stored byte for byte with little memory,
// first lines beyond the limit, and data files that cannot be written while
// the answer arrives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/zarv_test.h"

using testing::ElementsAre;

namespace {

const char kSetup[] = "[SETUP]\nlogin=jane;\nhash=aGFzaA==;\ntarget=site;\ndocType=csv;\n";

std::string Conf(const std::string& jobs_serial = "0") {
  return std::string(kSetup) + "[JOBS]\nserial=" + jobs_serial + ";\nlastSync=0;\n";
}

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

const std::vector<std::string> kStored = {"Info: syncing jobs", "Info: data written",
                                          "Info: changed zarv.conf written",
                                          "Info: leaving with error 0"};

class LargeBodyTest : public ZarvTest {};

TEST_F(LargeBodyTest, StoredByteForByteWithMemoryFarBelowItsSize) {
  constexpr size_t kSize = 64 << 20;
  const std::string crlf = JobList(kSize, "\r\n");
  const std::string bare_lf = JobList(kSize, "\n");
  const struct {
    const char* name;
    const std::string& body;
    int chunk;
    bool verbose;
    const char* coding;  // what the service compresses the body with
  } cases[] = {
      {"CR LF lines", crlf, 0, false, ""},
      {"bare LF lines, chunked", bare_lf, 1 << 16, false, ""},
      {"bare LF lines, echoed", bare_lf, 0, true, ""},
      // Some 10 times smaller on the wire: decoded as it arrives.
      {"CR LF lines, gzip", crlf, 0, false, "gzip"},
      {"bare LF lines, gzip, chunked, echoed", bare_lf, 1 << 12, true, "gzip"},
  };
  env_.measure_peak_rss = true;
  // libcurl's decoder takes and frees a buffer for every piece that arrives;
  // the sanitizer's quarantine of freed memory would count them all.
  env_.extra.push_back("ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConf(Conf());
    unlink(At("zarv.log").c_str());
    service().Script("jobs", 200, c.body, c.chunk);
    service().Encode("jobs", c.coding);

    ProcessResult r =
        Run(c.verbose ? std::vector<std::string>{"-j", "-v"} : std::vector<std::string>{"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
    EXPECT_THAT(Messages(), testing::ElementsAreArray(kStored));
    const std::string stored = ReadFile(At("zarvJobs.csv"));
    EXPECT_EQ(stored.size(), c.body.size());
    EXPECT_TRUE(stored == c.body);  // no dump of 64 MiB on failure
    if (c.verbose) {
      // After the configuration read, which -v shows too.
      const std::string echo = "CallUrl returned:\n" + c.body + "\n";
      EXPECT_TRUE(r.out.size() >= echo.size() && r.out.substr(r.out.size() - echo.size()) == echo);
    } else {
      EXPECT_EQ(r.out, "");
    }
    // The sanitizers' baseline is large, so compare with the body itself.
    EXPECT_GT(r.max_rss_kb, 0);
    EXPECT_LT(r.max_rss_kb * 1024, static_cast<long>(c.body.size() / 2));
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
    const std::string conf = Conf();
    WriteConf(conf);
    unlink(At("zarv.log").c_str());
    unlink(At("zarvJobs.csv").c_str());
    service().Script("jobs", 200, c.body);

    ProcessResult r = Run({"-j"});
    if (c.stored) {
      EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
      EXPECT_THAT(Messages(), testing::ElementsAreArray(kStored));
      EXPECT_TRUE(ReadFile(At("zarvJobs.csv")) == c.body);
    } else {
      EXPECT_EQ(r.exit_code, ExitStatusFor(kResultNoHeader));
      EXPECT_THAT(Messages(),
                  ElementsAre("Info: syncing jobs", "Error: failed getting response header",
                              "Info: leaving with error 402"));
      EXPECT_FALSE(FileExists(At("zarvJobs.csv")));
      EXPECT_EQ(ReadFile(ConfPath()), conf);
    }
  }
}

TEST_F(LargeBodyTest, DataFileBeyondTheFileSizeLimitFailsAsAShortWrite) {
  // A limit of 256 KiB per file; writes beyond it fail with EFBIG.
  env_.wrapper = {"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 256 && exec \"$@\"", "limited"};
  const struct {
    const char* name;
    std::string stored_serial;
    size_t size;
    int32_t code;
    std::vector<std::string> messages;
  } cases[] = {
      {"newer",
       "0",
       4 << 20,
       kResultDataShort,
       {"Info: syncing jobs", "Error: writing data failed with error 501",
        "Info: changed zarv.conf written", "Info: leaving with error 501"}},
      // Not newer: the body is never written, so the limit is never met.
      {"not newer",
       "5",
       4 << 20,
       kResultOk,
       {"Info: syncing jobs", "Info: no new data available", "Info: changed zarv.conf written",
        "Info: leaving with error 0"}},
      {"within the limit", "0", 100 << 10, kResultOk, kStored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConf(Conf(c.stored_serial));
    WriteFile(At("zarvJobs.csv"), "old\r\n");
    unlink(At("zarv.log").c_str());
    const std::string body = JobList(c.size, "\r\n");
    service().Script("jobs", 200, body);

    ProcessResult r = Run({"-j"});
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, ExitStatusFor(c.code)) << r.err;
    EXPECT_THAT(Messages(), testing::ElementsAreArray(c.messages));
    const std::string conf = ReadFile(ConfPath());
    if (c.code == kResultOk && c.stored_serial == "0") {
      EXPECT_TRUE(ReadFile(At("zarvJobs.csv")) == body);
      EXPECT_NE(conf.find("serial=5;"), std::string::npos) << conf;
    } else {
      EXPECT_EQ(ReadFile(At("zarvJobs.csv")), "old\r\n");
      EXPECT_NE(conf.find("serial=" + c.stored_serial + ";"), std::string::npos) << conf;
    }
    EXPECT_EQ(conf.find("lastSync=0;"), std::string::npos) << conf;
    EXPECT_THAT(DirEntries(DataDir()),
                ElementsAre("zarv.conf", "zarv.lock", "zarv.log", "zarvJobs.csv"));
  }
}

}  // namespace
