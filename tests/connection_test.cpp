// How zarv reaches the service: over HTTPS with the certificates it trusts,
// and over as few connections as the service allows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/certificates.h"
#include "support/zarv_test.h"

using testing::ElementsAre;
using testing::IsEmpty;
using testing::MatchesRegex;

namespace {

// Ends right after "proxyPort=" so that the test can append the port it learns at run time and the
// closing ";\n".
const char kProxyConf[] = "[Connect]\nuseProxy=1;\nproxyHost=127.0.0.1;\nproxyPort=";

// The answer to each data set's sync, in kDataSets' order.
const char* const kBodies[kDataSetCount] = {
    "0,11,csv,1\r\nsite,Site\r\n",
    "0,12,csv,1\r\n1,ARD\r\n",
    "0,13,csv,1\r\n7,job\r\n",
};

void ScriptAnswers(TestService& service) {
  for (const DataSet& set : kDataSets)
    service.Script(set.endpoint, 200, kBodies[DataSetIndex(set)]);
}

// A client keeps one local port for the life of a TCP connection, so the size of this set is the
// number of connections used: three requests from ports 5001, 5001 and 5002 give 2.
std::set<int> PeerPorts(const std::vector<RecordedRequest>& requests) {
  std::set<int> ports;
  for (const RecordedRequest& r : requests) ports.insert(r.peer_port);
  return ports;
}

class ConnectionTest : public ZarvTest {
 protected:
  // Starts an HTTPS service with `tls` and points zarv at it.
  TestService& HttpsService(const TlsFiles& tls) {
    // The new service is built before the old one is destroyed, so a second call in one test
    // leaves the earlier reference dangling; take the returned one afresh each time.
    https_ = std::make_unique<TestService>(tls);
    env_.service_url = https_->base_url();
    return *https_;
  }

  void ExpectAllStored() {
    for (const DataSet& set : kDataSets)
      EXPECT_EQ(ReadFile(At(set.file)), kBodies[DataSetIndex(set)]) << set.file;
  }

  // Declared before certs_, which is initialised from its path and is destroyed first.
  TempDir pki_;
  TestCertificates certs_{pki_.path()};
  std::unique_ptr<TestService> https_;
};

TEST_F(ConnectionTest, FullSyncUsesOneConnectionWhileTheServiceKeepsIt) {
  const struct {
    const char* name;
    bool close;
    bool proxy;
  } cases[] = {
      {"keep-alive", false, false},
      {"closed after each answer", true, false},
      {"through a proxy", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestService& service = this->service();
    ScriptAnswers(service);
    service.CloseAfterEachAnswer(c.close);
    // The counts below are of this case's run alone.
    service.ClearRequests();
    std::string conf = SyncedConf();
    if (c.proxy) {
      // The service's own host does not resolve: only the proxy reaches it.
      env_.service_url = "http://zarv.invalid/pvr";
      conf += kProxyConf + std::to_string(service.port()) + ";\n";
    }
    WriteConf(conf);
    unlink(LogPath().c_str());

    ProcessResult r = Run({"-t", "-c", "-j", "-f"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
    ExpectAllStored();
    std::vector<RecordedRequest> requests = service.Requests();
    ASSERT_EQ(requests.size(), 3u);
    // A client sends a proxy the absolute URL as request target, but a server only the path, so
    // this shows that the proxy was really used.
    EXPECT_EQ(requests[2].target, c.proxy ? "http://zarv.invalid/pvr/jobs" : "/pvr/jobs");
    EXPECT_EQ(PeerPorts(requests).size(), c.close ? 3u : 1u);
    // Undoes the proxy case's unresolvable URL, so the cases can stand in any order.
    env_.service_url = service.base_url();
  }
}

TEST_F(ConnectionTest, HttpsServiceTrustedThroughTheEnvironment) {
  const std::string ca = certs_.Ca("zarv-ca");
  const std::string ca_dir = pki_ / "trusted";
  MakeDirectories(ca_dir);
  std::filesystem::copy_file(ca, ca_dir + "/zarv-ca.pem");
  ProcessSpec rehash;
  rehash.argv = {"/usr/bin/openssl", "rehash", ca_dir};
  // OpenSSL looks up a CA in a directory by a file name made from the subject's hash; without
  // these links the copied certificate would not be found.
  ASSERT_EQ(RunProcess(rehash).exit_code, 0);

  TestService& service = HttpsService(certs_.Server("zarv-ca", "service", "IP:127.0.0.1"));
  ScriptAnswers(service);
  const std::vector<std::string> trusts[] = {
      {"SSL_CERT_FILE=" + ca},
      {"SSL_CERT_DIR=" + ca_dir},
      {"SSL_CERT_FILE=", "SSL_CERT_DIR=" + ca_dir},  // empty counts as unset
  };
  for (const auto& trust : trusts) {
    SCOPED_TRACE(trust.back());
    // Replaces the whole list, so a variable from the previous case cannot supply the trust.
    env_.extra = trust;
    WriteConf(SyncedConf());
    service.ClearRequests();

    ProcessResult r = Run({"-t", "-c", "-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
    ExpectAllStored();
    std::vector<RecordedRequest> requests = service.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].body, "product=35&doctype=csv");
    EXPECT_EQ(PeerPorts(requests).size(), 1u);
  }
}

TEST_F(ConnectionTest, CertificateThatDoesNotVerifyFailsWith600) {
  // Both CAs must exist before the loop, where Server() names them as issuers and `trusted` points
  // at the first one's file.
  certs_.Ca("zarv-ca");
  certs_.Ca("other-ca");
  const std::string trusted = "SSL_CERT_FILE=" + pki_.path() + "/zarv-ca.pem";
  // Each case spoils one thing and keeps the rest valid: the issuer, the dates (-1 days puts the
  // end in the past), the host name, or the trust setting.
  const struct {
    const char* name;
    std::string ca, alt_name;
    int days;
    std::vector<std::string> env;
  } cases[] = {
      {"another CA", "other-ca", "IP:127.0.0.1", 2, {trusted}},
      {"expired", "zarv-ca", "IP:127.0.0.1", -1, {trusted}},
      {"another host", "zarv-ca", "DNS:www.zarv.example", 2, {trusted}},
      // The system's certificates do not hold the test's CA.
      {"not trusted by the system", "zarv-ca", "IP:127.0.0.1", 2, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestService& service =
        HttpsService(certs_.Server(c.ca, "service" + std::to_string(++n), c.alt_name, c.days));
    ScriptAnswers(service);
    env_.extra = c.env;
    WriteConf(SyncedConf());
    unlink(LogPath().c_str());

    ProcessResult r = Run({"-t", "-c", "-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultTransferFailed));
    std::vector<std::string> log = Messages();
    // Three data sets are asked for, yet only the targets sync is logged: the first failure ends
    // the run.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "Info: syncing targets");
    // 60 is curl's code for a peer certificate that fails verification, whatever the cause, so all
    // four cases share it.
    EXPECT_THAT(log[1], MatchesRegex("Error: curl returned error# 60 \\(.+\\)"));
    EXPECT_THAT(log[2], MatchesRegex("Error: the certificate of .+ is not trusted: .+"));
    EXPECT_EQ(log[3], "Info: leaving with error 600");
    // The handshake fails before any HTTP is sent, so the service must not see even the first
    // request.
    EXPECT_THAT(service.Requests(), IsEmpty());
    // Byte for byte as written: a failed sync may not record a new serial.
    EXPECT_EQ(ReadFile(ConfPath()), SyncedConf());
    for (const DataSet& set : kDataSets) EXPECT_FALSE(FileExists(At(set.file))) << set.file;
  }
}

}  // namespace
