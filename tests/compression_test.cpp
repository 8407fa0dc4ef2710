// Compressed answers: the decoded body is what zarv judges, stores and
// echoes; a body whose coding is broken fails like any transfer.
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/zarv_test.h"

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

const std::string kConf = SyncedConf();

// The codings this libcurl decodes, and so zarv must accept.
std::vector<std::string> DecodedCodings() {
  std::vector<std::string> codings = {"gzip"};
  if (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_BROTLI) codings.push_back("br");
  return codings;
}

// Repeated rows, so that a coding really shrinks them.
std::string Rows(int count, const std::string& line_end) {
  std::string rows;
  for (int n = 0; n < count; ++n)
    rows += std::to_string(9000 + n) + ",12,2026-12-24 20:15,\"Programme " + std::to_string(n) +
            "\",record" + line_end;
  return rows;
}

class CompressionTest : public ZarvTest {};

TEST_F(CompressionTest, CompressedAndPlainAnswersStoreTheSameBytes) {
  const struct {
    const char* name;
    std::string body;
    int chunk;  // pieces of the bytes on the wire, compressed or not
  } bodies[] = {
      {"CR LF lines", "0,5,csv,3\r\n" + Rows(3, "\r\n"), 0},
      {"bare LF lines", "0,5,csv,200\n" + Rows(200, "\n"), 0},
      // Three bytes a piece: the decoded header line arrives in pieces too.
      {"header split across pieces", "0,5,csv,40\r\n" + Rows(40, "\r\n"), 3},
  };
  std::vector<std::string> codings = DecodedCodings();
  codings.insert(codings.begin(), "");
  for (const auto& b : bodies) {
    for (const std::string& coding : codings) {
      SCOPED_TRACE(std::string(b.name) + ", coding \"" + coding + "\"");
      WriteConf(kConf);
      unlink(At(kJobsFileName).c_str());
      unlink(LogPath().c_str());
      service().ClearRequests();
      service().Script("jobs", 200, b.body, b.chunk);
      service().Encode("jobs", coding);

      ProcessResult r = Run({"-j", "-v"});
      EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
      EXPECT_THAT(Messages(), ElementsAreArray(JobsSyncMessages()));
      EXPECT_EQ(ReadFile(At(kJobsFileName)), b.body);
      EXPECT_THAT(r.out, testing::EndsWith("CallUrl returned:\n" + b.body + "\n"));
      EXPECT_THAT(ReadFile(ConfPath()), HasSubstr("[JOBS]\nserial=5;\n"));
      std::vector<RecordedRequest> sent = service().Requests();
      ASSERT_EQ(sent.size(), 1u);
      for (const std::string& accepted : DecodedCodings())
        EXPECT_THAT(sent[0].header("Accept-Encoding"), HasSubstr(accepted));
    }
  }
}

TEST_F(CompressionTest, TheDecodedFirstLineIsJudged) {
  // Compressed, either first line fits in a few hundred bytes; decoded, the
  // longer one is beyond the limit of 64 KiB.
  auto first_line = [](size_t size) { return "0,5,csv,0," + std::string(size - 10, 'x'); };
  const struct {
    size_t size;
    bool stored;
  } cases[] = {{65536, true}, {65537, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ExpectJobsStoredOrNoHeader(first_line(c.size) + "\r\nrow\r\n", "gzip", c.stored);
  }
}

TEST_F(CompressionTest, BrokenCodingFailsTheTransferAndStoresNothing) {
  const std::string body = "0,5,csv,40\r\n" + Rows(40, "\r\n");
  const struct {
    const char* name;
    int chunk;
  } cases[] = {{"whole", 0}, {"chunked", 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConf(kConf);
    WriteFile(At(kJobsFileName), "old\r\n");
    unlink(LogPath().c_str());
    service().Script("jobs", 200, body, c.chunk);
    service().Encode("jobs", "gzip-broken");

    ProcessResult r = Run({"-j", "-v"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultTransferFailed));
    std::vector<std::string> log = Messages();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "Info: syncing jobs");
    EXPECT_THAT(log[1], StartsWith("Error: curl returned error# 61 ("));
    EXPECT_EQ(log[2], "Info: leaving with error 600");
    EXPECT_THAT(r.out, testing::Not(HasSubstr("CallUrl returned:")));
    EXPECT_EQ(ReadFile(At(kJobsFileName)), "old\r\n");
    EXPECT_EQ(ReadFile(ConfPath()), kConf);
    EXPECT_THAT(DirEntries(DataDir()),
                ElementsAre("zarv.conf", "zarv.lock", "zarv.log", "zarvJobs.csv"));
  }
}

TEST_F(CompressionTest, SetupAnswerMayBeCompressed) {
  service().Script("setup", 200, kSetupAnswer);
  service().Encode("setup", "gzip");
  ProcessResult r =
      Run({"-s", "--login", "jane", "--passwd", "s3cret", "--target", "site.example", "-v"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
  EXPECT_THAT(r.out, HasSubstr("CallUrl returned:\n" + kSetupAnswer + "\n"));
  EXPECT_THAT(ReadFile(ConfPath()), HasSubstr("aboValidThrough=2009-12-31;\n"));
  std::vector<RecordedRequest> sent = service().Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0].header("Accept-Encoding"), HasSubstr("gzip"));
}

// What goes on the wire, undecoded, for a request that accepts what zarv's
// does: the other tests rely on plain answers unless a coding is scripted.
struct WireAnswer {
  std::string coding;  // the Content-Encoding sent, "" for none
  std::string body;    // the bytes as sent
};

size_t KeepBytes(char* bytes, size_t size, size_t nitems, void* out) {
  static_cast<std::string*>(out)->append(bytes, size * nitems);
  return size * nitems;
}

size_t KeepCoding(char* bytes, size_t size, size_t nitems, void* out) {
  std::string line(bytes, size * nitems);
  const std::string name = "content-encoding:";
  if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
    std::string value = line.substr(name.size());
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of("\r\n") + 1);
    *static_cast<std::string*>(out) = value;
  }
  return size * nitems;
}

WireAnswer Fetch(const std::string& url, const char* accept_encoding) {
  WireAnswer answer;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "x");
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, accept_encoding);
  curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBytes);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, KeepCoding);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.coding);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  curl_easy_cleanup(curl);
  return answer;
}

TEST_F(CompressionTest, ServiceCompressesOnlyWhatIsScripted) {
  const std::string body = "0,5,csv,40\r\n" + Rows(40, "\r\n");
  const struct {
    const char* scripted;
    const char* accepted;  // "" is every coding this libcurl decodes
    const char* sent;
  } cases[] = {
      {"", "", ""},
      {"gzip", "", "gzip"},
      {"br", "br", "br"},
      {"gzip", "identity", ""},
      {"gzip", "gzip;q=0, br", ""},
      {"gzip-broken", "identity", "gzip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scripted) + " for \"" + c.accepted + "\"");
    service().Script("jobs", 200, body);
    service().Encode("jobs", c.scripted);
    WireAnswer answer = Fetch(service().base_url() + "/jobs", c.accepted);
    EXPECT_EQ(answer.coding, c.sent);
    const bool plain_bytes = answer.coding.empty() || std::string(c.scripted) == "gzip-broken";
    EXPECT_EQ(answer.body == body, plain_bytes);
    if (!plain_bytes) {
      EXPECT_LT(answer.body.size(), body.size() / 2);
    }
  }
}

}  // namespace
