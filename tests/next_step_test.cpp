// What a person is told after a failure: the entry that says what failed,
// then one more that names the object and what to do, and never a secret
// of the request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/certificates.h"
#include "support/zarv_test.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

namespace {

class NextStepTest : public ZarvTest {};

TEST_F(NextStepTest, EachFailureNamesItsObjectAndTheNextStep) {
  TempDir pki;
  TestCertificates certs(pki.path());
  certs.Ca("untrusted-ca");  // not among the system's certificates
  TestService https(certs.Server("untrusted-ca", "service", "IP:127.0.0.1"));
  https.Script("jobs", 200, "0,5,csv,1\r\njob\r\n");
  TestService& http = service();
  const std::string jobs_url = http.base_url() + "/jobs";

  const struct {
    const char* name;
    std::string service_url;  // "" for the plain service
    int status;
    std::string body;
    std::string location;
    bool home;
    int32_t result;
    std::string failure;  // a regular expression
    std::string next_step;
  } cases[] = {
      {"untrusted certificate", https.base_url(), 200, "", "", true, kResultTransferFailed,
       "Error: curl returned error# 60 \\(.+\\)",
       "Error: the certificate of 127.0.0.1 is not trusted: install ca-certificates, or point "
       "SSL_CERT_FILE at the CA that signed it"},
      {"redirect", "", 301, "moved", "https://elsewhere.example/pvr/jobs?x=1", true,
       kResultHttpStatus, "Error: server status received: 301",
       "Error: " + jobs_url +
           " redirects to https://elsewhere.example/pvr/jobs?x=1, which zarv does not follow"},
      {"another status", "", 404, "not here", "", true, kResultHttpStatus,
       "Error: server status received: 404", "Error: the address asked was " + jobs_url},
      {"an HTML page", "", 200, "<!DOCTYPE html>\r\n<html><body>Log in, please</body></html>\r\n",
       "", true, kResultBadHeader, "Error: response header has only 1 values instead of 3 or more",
       "Error: the answer is an HTML page, not the service's: something else answered (a captive "
       "portal, or a proxy in the way)"},
      {"HOME unset", "", 200, "", "", false, kResultNoBaseDir, "Error: path at null does not exist",
       "Error: HOME is not set: give the directory for zarv's data with -p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(DataDir());
    WriteConf(SyncedConf());
    http.Script("jobs", c.status, c.body);
    http.Locate("jobs", c.location);
    env_.service_url = c.service_url.empty() ? http.base_url() : c.service_url;
    env_.home = c.home ? home_.path() : "";

    ProcessResult r = Run({"-j", "-f"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(c.result)) << r.err;
    // Without HOME there is no data directory: the entries go to standard
    // error alone.
    const std::vector<std::string> messages = c.home ? Messages() : LogMessages(r.err);
    const std::string leaving = "Info: leaving with error " + std::to_string(c.result);
    if (c.home) {
      EXPECT_THAT(messages,
                  ElementsAre("Info: syncing jobs", MatchesRegex(c.failure), c.next_step, leaving));
    } else {
      EXPECT_THAT(messages, ElementsAre(MatchesRegex(c.failure), c.next_step, leaving));
    }
    for (const std::string& shown : {r.out, r.err, c.home ? Log() : std::string()}) {
      EXPECT_THAT(shown, Not(HasSubstr("aGFzaA==")));  // the access hash
      EXPECT_THAT(shown, Not(HasSubstr("access=")));   // the POST body
      EXPECT_THAT(shown, Not(HasSubstr("account=")));
    }
    EXPECT_EQ(ReadFile(ConfPath()), SyncedConf());
    EXPECT_FALSE(FileExists(At(kJobsFileName)));
  }
  env_.home = home_.path();
}

}  // namespace
