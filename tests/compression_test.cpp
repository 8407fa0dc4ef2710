// Compressed answers: the decoded body is what zarv judges, stores and
// echoes; a body whose coding is broken fails like any transfer.
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include <string>
#include <vector>

#include "base/result_code.h"
#include "service/content_decoder.h"
#include "service/transfer.h"
#include "support/zarv_test.h"
#include "support/zstd_frames.h"

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

const std::string kConf = SyncedConf();

// What zarv asks for: every coding it decodes and checks to the end itself,
// as libcurl's own list named them.
constexpr const char* kAcceptEncoding = "deflate, gzip, br, zstd";

// The codings the service may apply, stacked ones too.
const std::vector<std::string> kCodings = {"gzip", "deflate", "br", "zstd", "gzip, br"};

// Repeated rows, so that a coding really shrinks them.
std::string Rows(int count, const std::string& line_end) {
  std::string rows;
  for (int n = 0; n < count; ++n)
    rows += std::to_string(9000 + n) + ",12,2026-12-24 20:15,\"Programme " + std::to_string(n) +
            "\",record" + line_end;
  return rows;
}

class CompressionTest : public ZarvTest {
 protected:
  // A job list run that must fail for its body: `code`, the log says
  // `error`, and the old list, zarv.conf and the directory stay as they were.
  void ExpectFailedSync(const ProcessResult& r, int32_t code, const std::string& error,
                        const std::string& conf) {
    EXPECT_EQ(r.exit_code, ExitStatusFor(code));
    std::vector<std::string> log = Messages();
    ASSERT_EQ(log.size(), 3u) << testing::PrintToString(log);
    EXPECT_EQ(log[0], "Info: syncing jobs");
    EXPECT_THAT(log[1], StartsWith("Error: " + error));
    EXPECT_EQ(log[2], "Info: leaving with error " + std::to_string(code));
    EXPECT_THAT(r.out, testing::Not(HasSubstr("CallUrl returned:")));
    EXPECT_EQ(ReadFile(At(kJobsFileName)), "old\r\n");
    EXPECT_EQ(ReadFile(ConfPath()), conf);
    EXPECT_THAT(DirEntries(DataDir()),
                ElementsAre("zarv.conf", "zarv.lock", "zarv.log", "zarvJobs.csv"));
  }
};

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
  std::vector<std::string> codings = kCodings;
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
      EXPECT_EQ(sent[0].header("Accept-Encoding"), kAcceptEncoding);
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
  EXPECT_EQ(sent[0].header("Accept-Encoding"), kAcceptEncoding);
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
    const char* accepted;
    const char* sent;
  } cases[] = {
      {"", kAcceptEncoding, ""},
      {"gzip", kAcceptEncoding, "gzip"},
      {"br", "br", "br"},
      {"zstd", "zstd", "zstd"},
      {"deflate", kAcceptEncoding, "deflate"},
      {"gzip, br", kAcceptEncoding, "gzip, br"},
      {"gzip, br", "gzip", ""},
      {"gzip", "identity", ""},
      {"gzip", "gzip;q=0, br", ""},
      {"gzip-broken", "identity", "gzip"},
      {"raw:zstd", "identity", "zstd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scripted) + " for \"" + c.accepted + "\"");
    service().Script("jobs", 200, body);
    service().Encode("jobs", c.scripted);
    WireAnswer answer = Fetch(service().base_url() + "/jobs", c.accepted);
    EXPECT_EQ(answer.coding, c.sent);
    const bool plain_bytes = answer.coding.empty() || std::string(c.scripted) == "gzip-broken" ||
                             std::string(c.scripted).compare(0, 4, "raw:") == 0;
    EXPECT_EQ(answer.body == body, plain_bytes);
    if (!plain_bytes) {
      EXPECT_LT(answer.body.size(), body.size() / 2);
    }
  }
}

// The bytes the service sends for `body` in `coding`, as zarv gets them.
std::string Wire(TestService& service, const std::string& body, const std::string& coding) {
  service.Script("wire", 200, body);
  service.Encode("wire", coding);
  WireAnswer answer = Fetch(service.base_url() + "/wire", kAcceptEncoding);
  EXPECT_EQ(answer.coding, coding);
  return answer.body;
}

TEST_F(CompressionTest, AnswerNotDecodedWholeStoresNothing) {
  const std::string body = "0,5,csv,400\r\n" + Rows(400, "\r\n");
  const std::string gzip = Wire(service(), body, "gzip");
  const std::string deflate = Wire(service(), body, "deflate");
  const std::string br = Wire(service(), body, "br");
  const std::string zstd = Wire(service(), body, "zstd");
  const std::string no_trailer = gzip.substr(0, gzip.size() - 8);
  // libzstd checks a frame's declared size itself only where its last block
  // holds data.
  const std::string zstd_empty_last = ZstdEndingInAnEmptyBlock(body, false);
  std::string flipped = gzip;
  for (size_t at = 100; at < 140; ++at) flipped[at] = static_cast<char>(flipped[at] ^ 0x55);
  const struct {
    const char* name;
    const char* coding;  // the Content-Encoding sent
    std::string wire;
    int chunk;
    const char* error;  // how the Error entry begins
  } cases[] = {
      {"gzip, header only", "gzip", gzip.substr(0, 10), 0, "gzip stream ended early"},
      {"gzip, half", "gzip", gzip.substr(0, gzip.size() / 2), 0, "gzip stream ended early"},
      {"gzip, half, chunked", "gzip", gzip.substr(0, gzip.size() / 2), 97,
       "gzip stream ended early"},
      {"gzip without its trailer", "gzip", no_trailer, 0, "gzip stream ended early"},
      {"gzip one byte short", "gzip", gzip.substr(0, gzip.size() - 1), 0,
       "gzip stream ended early"},
      {"gzip, 40 bytes flipped", "gzip", flipped, 0, "gzip stream is corrupt ("},
      {"gzip and more", "gzip", gzip + "0,6,csv,1\r\n", 0,
       "gzip stream is corrupt (incorrect header check)"},
      {"gzip, second member cut", "gzip", gzip + gzip.substr(0, gzip.size() - 1), 0,
       "gzip stream ended early"},
      {"zstd and more", "zstd", zstd + "0,6,csv,1\r\n", 0, "zstd stream is corrupt ("},
      {"gzip, empty", "gzip", "", 0, "gzip stream ended early"},
      {"plain bytes called gzip", "gzip", body, 7,
       "gzip stream is corrupt (incorrect header check)"},
      {"deflate, 90 %", "deflate", deflate.substr(0, deflate.size() * 9 / 10), 0,
       "deflate stream ended early"},
      {"br, half", "br", br.substr(0, br.size() / 2), 0, "br stream ended early"},
      {"zstd, half", "zstd", zstd.substr(0, zstd.size() / 2), 0, "zstd stream ended early"},
      {"zstd declaring more than it holds, chunked", "zstd",
       WithDeclaredSize(zstd_empty_last, body.size() + 1), 97, "zstd stream is corrupt ("},
      {"zstd declaring less than it holds, chunked", "zstd",
       WithDeclaredSize(zstd_empty_last, body.size() - 1), 97, "zstd stream is corrupt ("},
      // brotli around gzip: the brotli stream is whole, the gzip one inside it cut.
      {"stacked, inner stream cut", "gzip, br", Wire(service(), no_trailer, "br"), 0,
       "gzip stream ended early"},
      {"unknown coding", "compress", body, 0, "unknown content encoding \"compress\""},
  };
  const std::string conf = SyncedConf();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConf(conf);
    WriteFile(At(kJobsFileName), "old\r\n");
    unlink(LogPath().c_str());
    service().Script("jobs", 200, c.wire, c.chunk);
    service().Encode("jobs", std::string("raw:") + c.coding);
    ExpectFailedSync(Run({"-j", "-v"}), kResultTransferFailed, c.error, conf);
  }
}

TEST_F(CompressionTest, WholeAnswersAreStoredWhateverTheirSize) {
  // Decoded sizes that fill the decoder's pieces exactly, and one byte
  // either side; the answer as the service codes it, once whole and once
  // in pieces of 5 bytes on the wire.
  const std::string header = "0,5,csv,1\r\n";
  auto body_of = [&header](size_t size) {
    std::string body = header + Rows(static_cast<int>(size / 40) + 1, "\r\n");
    body.resize(size - 2);
    return body + "\r\n";
  };
  for (size_t size : {kDecodedPieceBytes - 1, kDecodedPieceBytes, kDecodedPieceBytes + 1,
                      2 * kDecodedPieceBytes, 16 * kDecodedPieceBytes}) {
    const std::string body = body_of(size);
    for (const std::string& coding : kCodings) {
      for (int chunk : {0, 5}) {
        SCOPED_TRACE(std::to_string(size) + " bytes, " + coding + ", pieces of " +
                     std::to_string(chunk));
        WriteConf(kConf);
        unlink(At(kJobsFileName).c_str());
        unlink(LogPath().c_str());
        service().Script("jobs", 200, body, chunk);
        service().Encode("jobs", coding);
        ProcessResult r = Run({"-j"});
        EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
        EXPECT_THAT(Messages(), ElementsAreArray(JobsSyncMessages()));
        EXPECT_TRUE(ReadFile(At(kJobsFileName)) == body);
      }
    }
  }
  // Nothing new, at a whole piece: no new data, no failure.
  const std::string same = "0,0,csv,1\r\n" + body_of(kDecodedPieceBytes).substr(header.size());
  WriteConf(kConf);
  unlink(LogPath().c_str());
  service().Script("jobs", 200, same);
  service().Encode("jobs", "zstd");
  ProcessResult r = Run({"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
  EXPECT_THAT(Messages(), testing::Contains("Info: no new data available"));
}

TEST_F(CompressionTest, GzipAnswerOfSeveralMembersIsStoredWhole) {
  // As some servers and proxies send it: each part a member of its own.
  const std::string head = "0,5,csv,3\r\n";
  const std::string rows = Rows(300, "\r\n");
  const std::string wire =
      Wire(service(), head, "gzip") + Wire(service(), rows, "gzip") + Wire(service(), "", "gzip");
  for (int chunk : {0, 3}) {
    SCOPED_TRACE(chunk);
    WriteConf(kConf);
    unlink(At(kJobsFileName).c_str());
    unlink(LogPath().c_str());
    service().Script("jobs", 200, wire, chunk);
    service().Encode("jobs", "raw:gzip");
    ProcessResult r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
    EXPECT_THAT(Messages(), ElementsAreArray(JobsSyncMessages()));
    EXPECT_EQ(ReadFile(At(kJobsFileName)), head + rows);
  }
}

TEST_F(CompressionTest, BodyPastTheLimitEndsTheTransfer) {
  constexpr size_t kLimit = 1 << 20;
  env_.extra.push_back("ZARV_MAX_DATA_SIZE=" + std::to_string(kLimit));
  const std::string header = "0,5,csv,0\r\n";
  const std::string exact = header + std::string(kLimit - header.size(), 'x');
  // 64 MiB decoded from some 64 KiB or less.
  const std::string bomb = header + std::string(64 << 20, '\0');
  const struct {
    const char* name;
    std::string body;
    const char* coding;
    int chunk;
    bool stored;
  } cases[] = {
      {"plain, at the limit", exact, "", 0, true},
      {"gzip, at the limit", exact, "gzip", 0, true},
      {"plain, one byte more", exact + "y", "", 0, false},
      {"plain, one byte more, chunked", exact + "y", "", 4096, false},
      // Not newer, so dropped as it comes: bounded all the same.
      {"plain, not newer", "0,0,csv,0\r\n" + exact, "", 0, false},
      {"gzip bomb", bomb, "gzip", 0, false},
      {"br bomb", bomb, "br", 0, false},
      {"zstd bomb, chunked", bomb, "zstd", 1000, false},
  };
  const std::string conf = SyncedConf();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConf(conf);
    WriteFile(At(kJobsFileName), "old\r\n");
    unlink(LogPath().c_str());
    service().Script("jobs", 200, c.body, c.chunk);
    service().Encode("jobs", c.coding);
    ProcessResult r = Run({"-j"});
    if (c.stored) {
      EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
      EXPECT_TRUE(ReadFile(At(kJobsFileName)) == c.body);
    } else {
      ExpectFailedSync(r, kResultDataShort,
                       "data set JOBS is larger than its limit of 1048576 bytes", conf);
    }
  }
}

TEST_F(CompressionTest, SetupAnswerHasALimitOfItsOwn) {
  // Far below the data sets' limit, which does not count here.
  env_.extra.push_back("ZARV_MAX_DATA_SIZE=1073741824");
  service().Script("setup", 200, kSetupAnswer + std::string(64 << 20, '\0'));
  service().Encode("setup", "gzip");
  ProcessResult r =
      Run({"-s", "--login", "jane", "--passwd", "s3cret", "--target", "site.example"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultDataShort));
  EXPECT_THAT(Messages(), testing::Contains("Error: the answer is larger than its limit of " +
                                            std::to_string(kMaxBufferedBody) + " bytes"));
  EXPECT_FALSE(FileExists(ConfPath()));
}

TEST_F(CompressionTest, DeadlineHoldsWhileABombIsDecoded) {
  // zstd frames follow one another in a stream: a thousand of 64 MiB of
  // zeros each, some 2 MiB on the wire. The header is not newer, so nothing
  // is written; the decoding alone must stop at the deadline.
  const std::string zeros(64 << 20, '\0');
  std::string wire = Wire(service(), "0,0,csv,0\r\n" + zeros, "zstd");
  const std::string frame = Wire(service(), zeros, "zstd");
  for (int n = 0; n < 1000; ++n) wire += frame;
  env_.extra.push_back("ZARV_TRANSFER_TIMEOUT=1");
  env_.extra.push_back("ZARV_MAX_DATA_SIZE=1000000000000000");
  const std::string conf = SyncedConf();
  WriteConf(conf);
  WriteFile(At(kJobsFileName), "old\r\n");
  service().Script("jobs", 200, wire);
  service().Encode("jobs", "raw:zstd");
  // Decoded whole, the stream would take far longer than the deadline.
  ExpectFailedSync(Run({"-j"}), kResultTransferFailed, "transfer timed out after 1 seconds", conf);
}

// A stop signal ends a transfer while its body is decoded and written, as
// it does one that trickles in: the run ends by the signal and leaves the
// old files. A stopped run says nothing of how its transfer ended, so the
// one sign of a signal not seen is the run going on to its deadline.
TEST_F(CompressionTest, StopWhileABombIsDecodedEndsTheRun) {
  const std::string zeros(64 << 20, '\0');
  std::string wire = Wire(service(), "0,5,csv,0\r\n" + zeros, "zstd");
  const std::string frame = Wire(service(), zeros, "zstd");
  for (int n = 0; n < 1000; ++n) wire += frame;
  constexpr int kDeadline = 60;
  env_.extra.push_back("ZARV_TRANSFER_TIMEOUT=" + std::to_string(kDeadline));
  env_.extra.push_back("ZARV_MAX_DATA_SIZE=1000000000000000");
  service().Script("jobs", 200, wire);
  service().Encode("jobs", "raw:zstd");
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    WriteConf(kConf);
    WriteFile(At(kJobsFileName), "old\r\n");
    unlink(LogPath().c_str());
    BackgroundRun run(env_, {"-j"});
    ASSERT_TRUE(Eventually([&] { return FileExists(TemporaryPathFor(At(kJobsFileName))); }));
    const auto signalled = std::chrono::steady_clock::now();
    run.Signal(signal_number);
    ProcessResult r = run.Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(kDeadline / 2));
    EXPECT_EQ(r.term_signal, signal_number) << r.exit_code << r.err;
    EXPECT_THAT(Messages(), ElementsAre("Info: syncing jobs", "Error: stopped by signal " +
                                                                  std::to_string(signal_number)));
    EXPECT_EQ(ReadFile(At(kJobsFileName)), "old\r\n");
    EXPECT_EQ(ReadFile(ConfPath()), kConf);
    EXPECT_THAT(DirEntries(DataDir()),
                ElementsAre("zarv.conf", "zarv.lock", "zarv.log", "zarvJobs.csv"));
  }
}

}  // namespace
