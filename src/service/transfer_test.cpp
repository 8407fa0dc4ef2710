#include "service/transfer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include "base/data_dir.h"
#include "base/log.h"
#include "base/result_code.h"
#include "base/run_settings.h"
#include "config/conf.h"
#include "containers/dict_hash.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "service/request.h"
#include "support/process.h"
#include "support/test_service.h"

namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A loopback port that nothing listens on (right after this returns).
int UnusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

// The run's settings for requests to `service`.
RunSettings ServiceSettings(const TestService& service) {
  RunSettings settings;
  settings.service_base = service.base_url();
  return settings;
}

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // libcurl honours these; the tests talk to loopback directly.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
      unsetenv(name);
    ASSERT_NE(conf_create(conf_, data_dir_), nullptr);
    SetLogDirectory(&data_dir_);
  }
  void TearDown() override { SetLogDirectory(nullptr); }

  std::unique_ptr<ServiceRequest> Request(const std::string& url) {
    auto request = std::make_unique<ServiceRequest>();
    request->type = static_cast<int32_t>(kRequestJobs);
    SetRequestUrl(*request, url);
    return request;
  }

  std::string Log() const { return ReadFile(dir_ / "zarv.log"); }

  TempDir dir_;
  DataDir data_dir_{dir_.path()};
  Conf conf_;
  TestService service_;
  RunSettings settings_ = ServiceSettings(service_);
  TransferSession session_{settings_};
};

TEST_F(TransferTest, QueryPartIsPostedToTheAddressBeforeIt) {
  struct Case {
    const char* suffix;
    const char* method;
    const char* body;
  } cases[] = {
      {"/jobs?a=1&b=%3D2", "POST", "a=1&b=%3D2"},
      {"/jobs?", "POST", ""},
      {"/jobs?a=1?b=2", "POST", "a=1?b=2"},
      {"/jobs", "GET", ""},
  };
  service_.Script("jobs", 200, "0,csv,1\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    service_.ClearRequests();
    auto request = Request(service_.base_url() + c.suffix);

    EXPECT_EQ(CallUrl(session_, *request), 0);

    ASSERT_NE(request->response, nullptr);
    EXPECT_EQ(request->response->data, "0,csv,1\r\n");
    EXPECT_EQ(request->response->read_pos, 0u);
    std::vector<RecordedRequest> got = service_.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, c.method);
    EXPECT_EQ(got[0].target, "/pvr/jobs");
    EXPECT_EQ(got[0].body, c.body);
    if (std::string(c.method) == "POST") {
      EXPECT_EQ(got[0].header("Content-Length"), std::to_string(strlen(c.body)));
      EXPECT_EQ(got[0].header("Content-Type"), "application/x-www-form-urlencoded");
    } else {
      EXPECT_EQ(got[0].header("Content-Length"), "");
    }
  }
  EXPECT_THAT(Log(), Not(HasSubstr("Error")));
}

TEST_F(TransferTest, StatusOtherThan200FailsWith601) {
  struct Case {
    int status;
    const char* body;
  } cases[] = {{404, "not here"}, {201, "0,csv,1\r\n"}, {302, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    service_.ClearRequests();
    service_.Script("jobs", c.status, c.body);
    auto request = Request(service_.base_url() + "/jobs?a=1");

    EXPECT_EQ(CallUrl(session_, *request), kResultHttpStatus);

    EXPECT_EQ(request->response, nullptr);
    EXPECT_THAT(Log(),
                HasSubstr("  Error: server status received: " + std::to_string(c.status) + "\n"));
    EXPECT_EQ(service_.Requests().size(), 1u);
  }
}

TEST_F(TransferTest, TransferFailureFailsWith600AndLogsLibcurlsText) {
  struct Case {
    std::string url;
    int curl_code;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(UnusedPort()) + "/pvr/jobs?a=1", 7},  // refused
      {"file:///etc/hostname", 1},                                                // protocol
      {"ftp://127.0.0.1:" + std::to_string(service_.port()) + "/pvr/jobs", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto request = Request(c.url);

    EXPECT_EQ(CallUrl(session_, *request), kResultTransferFailed);

    EXPECT_EQ(request->response, nullptr);
    EXPECT_THAT(Log(), ContainsRegex("  Error: curl returned error# " +
                                     std::to_string(c.curl_code) + " \\([^\n]+\\)\n"));
  }
  EXPECT_THAT(service_.Requests(), IsEmpty());
}

TEST_F(TransferTest, BodyInManyChunksArrivesWhole) {
  std::string body;
  for (int i = 0; i < (1 << 20); ++i) body += static_cast<char>(1 + i % 255);
  service_.Script("jobs", 200, body, 1000);
  auto request = Request(service_.base_url() + "/jobs?a=1");

  EXPECT_EQ(CallUrl(session_, *request), 0);

  ASSERT_NE(request->response, nullptr);
  EXPECT_EQ(request->response->length(), body.size());
  EXPECT_TRUE(request->response->data == body);  // no 1 MB dump on failure
  EXPECT_EQ(request->response->data.c_str()[body.size()], '\0');
}

TEST_F(TransferTest, ProxyHostAndPortFromTheRequest) {
  const std::string port = std::to_string(service_.port());
  struct Case {
    std::optional<std::string> host;
    std::optional<std::string> port;
    const char* url;
    const char* target;
  } cases[] = {
      {"127.0.0.1", port, "http://zarv.invalid/pvr/jobs?x=1", "http://zarv.invalid/pvr/jobs"},
      {"127.0.0.1", " +" + port + "xyz", "http://zarv.invalid/pvr/jobs?x=1",
       "http://zarv.invalid/pvr/jobs"},
      // No port text: the port in the host text stands.
      {"127.0.0.1:" + port, std::nullopt, "http://zarv.invalid/pvr/jobs?x=1",
       "http://zarv.invalid/pvr/jobs"},
      // No host: no proxy at all.
      {std::nullopt, "1", "", "/pvr/jobs"},
  };
  service_.Script("jobs", 200, "0,csv,1\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    service_.ClearRequests();
    auto request = Request(*c.url ? c.url : service_.base_url() + "/jobs?x=1");
    request->useProxy = true;
    request->proxyHost = c.host;
    request->proxyPort = c.port;

    EXPECT_EQ(CallUrl(session_, *request), 0);

    std::vector<RecordedRequest> got = service_.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, c.target);
    EXPECT_EQ(got[0].body, "x=1");
  }
}

TEST_F(TransferTest, RequestsOfOneSessionShareAConnectionWhileTheServiceKeepsIt) {
  const struct {
    bool session;
    bool close;
    size_t connections;
  } cases[] = {{true, false, 1}, {true, true, 3}, {false, false, 3}};
  // A new session for each request stands for runs of their own.
  service_.Script("jobs", 200, "0,csv,1\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "session " << c.session << ", close " << c.close);
    service_.ClearRequests();
    service_.CloseAfterEachAnswer(c.close);
    std::optional<TransferSession> shared;
    if (c.session) shared.emplace(settings_);
    for (int i = 0; i < 3; ++i) {
      std::optional<TransferSession> own;
      TransferSession& session = c.session ? *shared : own.emplace(settings_);
      auto request = Request(service_.base_url() + "/jobs?n=" + std::to_string(i));
      EXPECT_EQ(CallUrl(session, *request), 0);
      ASSERT_NE(request->response, nullptr);
      EXPECT_EQ(request->response->data, "0,csv,1\r\n");
    }
    std::vector<RecordedRequest> got = service_.Requests();
    ASSERT_EQ(got.size(), 3u);
    std::set<int> ports;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].body, "n=" + std::to_string(i));
      ports.insert(got[i].peer_port);
    }
    EXPECT_EQ(ports.size(), c.connections);
  }
  EXPECT_THAT(Log(), Not(HasSubstr("Error")));
}

TEST(ChooseCaSettings, EnvironmentFirstThenAHashedSystemDirectory) {
  TempDir dirs;
  const std::string hashed = dirs / "hashed", plain = dirs / "plain";
  mkdir(hashed.c_str(), 0755);
  mkdir(plain.c_str(), 0755);
  WriteFile(hashed + "/ca.pem", "");
  ASSERT_EQ(symlink("ca.pem", (hashed + "/5ed36f99.0").c_str()), 0);
  WriteFile(plain + "/ca.pem", "");
  const struct {
    const char* file;
    const char* dir;
    std::string system;
    bool replace;
    std::string bundle, directory;
  } cases[] = {
      {nullptr, nullptr, hashed, true, "", hashed},
      {nullptr, nullptr, plain, false, "", ""},
      {nullptr, nullptr, dirs / "missing", false, "", ""},
      {"/t/ca.pem", nullptr, hashed, true, "/t/ca.pem", ""},
      {nullptr, "/t/certs", hashed, true, "", "/t/certs"},
      {"/t/ca.pem", "/t/certs", plain, true, "/t/ca.pem", "/t/certs"},
      {"", "", hashed, true, "", hashed},  // empty counts as unset
      {"", "/t/certs", plain, true, "", "/t/certs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.file ? c.file : "-") << " " << (c.dir ? c.dir : "-") << " " << c.system);
    CaSettings ca = ChooseCaSettings(c.file, c.dir, c.system);
    EXPECT_EQ(ca.replace_defaults, c.replace);
    EXPECT_EQ(ca.bundle, c.bundle);
    EXPECT_EQ(ca.directory, c.directory);
  }
}

// Keeps what it is given, up to `limit` bytes; refuses what goes beyond.
class KeepingSink : public BodySink {
 public:
  explicit KeepingSink(size_t limit = SIZE_MAX) : limit_(limit) {}
  bool Take(const char* bytes, size_t length) override {
    if (length > limit_ - kept.size()) return false;
    kept.append(bytes, length);
    return true;
  }
  void End() override { ++ends; }

  std::string kept;
  int ends = 0;

 private:
  size_t limit_;
};

TEST_F(TransferTest, StreamedBodyReachesTheSinkOnlyFromA200Answer) {
  std::string body;
  for (int i = 0; i < (1 << 20); ++i) body += static_cast<char>(i % 256);
  const struct {
    int status;
    size_t limit;
    int32_t result;
    size_t kept;
  } cases[] = {
      {200, SIZE_MAX, kResultOk, body.size()},
      {404, SIZE_MAX, kResultHttpStatus, 0},
      // A sink that cannot take more ends the transfer; no transfer failure.
      {200, 100000, kResultOk, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.limit);
    service_.Script("jobs", c.status, body, 1000);
    unlink((dir_ / "zarv.log").c_str());
    auto request = Request(service_.base_url() + "/jobs?a=1");
    KeepingSink sink(c.limit);

    EXPECT_EQ(CallUrl(session_, *request, sink), c.result);

    EXPECT_EQ(request->response, nullptr);
    EXPECT_EQ(sink.ends, 0);
    if (c.limit == SIZE_MAX) {
      EXPECT_EQ(sink.kept.size(), c.kept);
      EXPECT_TRUE(sink.kept == body.substr(0, c.kept));
    } else {
      EXPECT_LE(sink.kept.size(), c.limit);
      EXPECT_TRUE(sink.kept == body.substr(0, sink.kept.size()));
    }
    EXPECT_EQ(Log().find("curl returned"), std::string::npos) << Log();
  }
}

class PerformRequestTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    params_ = dict_hash_new(8);
    dict_hash_add(*params_, "login", make_string_value("a%2Eb"));
  }
  void TearDown() override {
    dict_hash_free(params_);
    TransferTest::TearDown();
  }

  std::unique_ptr<dict_hash> params_;
};

TEST_F(PerformRequestTest, HandsOutTheBodyAndEchoesItWhenVerbose) {
  const std::string body("0,csv,1\r\nab\0cd", 14);
  service_.Script("jobs", 200, body);
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose);
    service_.ClearRequests();
    std::unique_ptr<ResponseBuffer> response;

    testing::internal::CaptureStdout();
    const int32_t result =
        PerformRequest(session_, conf_, kRequestJobs, params_.get(), &response, verbose);
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, 0);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->data, body);
    EXPECT_EQ(response->read_pos, 0u);
    EXPECT_EQ(out, verbose ? "CallUrl returned:\n0,csv,1\r\nab\n" : "");
    std::vector<RecordedRequest> got = service_.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, "/pvr/jobs");
    EXPECT_EQ(got[0].body, "login=a%2Eb");
    ClearResponseBuffer(response.get());
    FreeResponseBuffer(response);
    EXPECT_EQ(response, nullptr);
  }
}

TEST_F(PerformRequestTest, EmptyBodyIsSuccessWithoutResponse) {
  for (const std::string& body : {std::string(), std::string("\0abc", 4)}) {
    SCOPED_TRACE(body.size());
    service_.Script("jobs", 200, body);
    std::unique_ptr<ResponseBuffer> response;

    testing::internal::CaptureStdout();
    const int32_t result =
        PerformRequest(session_, conf_, kRequestJobs, params_.get(), &response, true);
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(response, nullptr);
    EXPECT_EQ(out, "");
  }
}

TEST_F(PerformRequestTest, StreamedBodyIsEchoedAsAKeptOneWouldBe) {
  const struct {
    std::string body;
    int status;
    std::string out;
  } cases[] = {
      {std::string("0,csv,1\r\nab\0cd", 14), 200, "CallUrl returned:\n0,csv,1\r\nab\n"},
      {std::string(200000, 'x') + "\r\n", 200,
       "CallUrl returned:\n" + std::string(200000, 'x') + "\r\n\n"},
      {"", 200, ""},
      {std::string("\0abc", 4), 200, ""},
      {"not here", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 20));
    service_.Script("jobs", c.status, c.body, 4096);
    for (bool verbose : {false, true}) {
      KeepingSink sink;
      testing::internal::CaptureStdout();
      const int32_t result =
          PerformRequest(session_, conf_, kRequestJobs, params_.get(), sink, verbose);
      std::string out = testing::internal::GetCapturedStdout();

      EXPECT_EQ(result, c.status == 200 ? kResultOk : kResultHttpStatus);
      EXPECT_EQ(out, verbose ? c.out : "");
      EXPECT_EQ(sink.ends, c.status == 200 ? 1 : 0);
      EXPECT_TRUE(sink.kept == (c.status == 200 ? c.body : ""));
    }
  }
}

TEST_F(PerformRequestTest, RefusedRequestsMakeNoTransfer) {
  struct Case {
    uint32_t type;
    bool with_params;
    int32_t want;
  } cases[] = {
      {6, true, kResultBadRequestType},
      {static_cast<uint32_t>(-1), true, kResultBadRequestType},
      {kRequestJobs, false, kResultOk},  // no parameters: refused without a failure
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto response = std::make_unique<ResponseBuffer>();
    ResponseBuffer* before = response.get();

    const int32_t result = PerformRequest(session_, conf_, c.type,
                                          c.with_params ? params_.get() : nullptr, &response, true);

    EXPECT_EQ(result, c.want);
    EXPECT_EQ(response.get(), before);
  }
  EXPECT_THAT(service_.Requests(), IsEmpty());
  EXPECT_FALSE(FileExists(dir_ / "zarv.log"));
}

}  // namespace
