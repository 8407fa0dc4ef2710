// The setup command through the built binary against the local test service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/zarv_test.h"

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// The second error line expected when the answer turns the account down: service codes 3 and -1
// and HTTP 401 and 403. Other failures must not log it, and since the tests compare the whole log,
// a stray hint fails them too.
const char kRegistrationRefused[] =
    "Error: the service refused the registration: check the login, the password and the target "
    "site (--login, --passwd, --target)";

// Runs the built binary's setup command with a scripted answer and compares what it leaves behind:
// exit status, log lines, zarv.conf and the requests received. A test scripts the answer first,
// then runs zarv, then reads the results. Failure tests that plant the old configuration
// beforehand can so tell an untouched file from a rewritten one.
class SetupTest : public ZarvTest {
 protected:
  // The base class is constructed before the members, so service() can be called here.
  SetupTest() : service_(service()) {}

  // Runs setup with one complete, valid set of account options and puts the extra ones behind
  // them. The request body and hash expected below belong to exactly these values; a test that
  // needs another login, password or target passes its whole argument list itself.
  ProcessResult Setup(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-s",     "--login",  "jane",        "--passwd",
                                     "s3cret", "--target", "site.example"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunZarvBinary(env_, args);
  }
  void WriteOldConf() { WriteConf(kOldConf); }

  // Short and unlike anything setup writes, so an exact comparison shows whether a failed run
  // touched the file.
  const std::string kOldConf = "[SETUP]\nlogin=old;\n";
  TestService& service_;
};

// The full path of a good registration: one request goes out, zarv.conf is written from the
// options and the answer, and a later -i reads it back.
TEST_F(SetupTest, RegistersAndWritesTheConfiguration) {
  service_.Script("setup", 200, kSetupAnswer);
  ProcessResult r = Setup({"-t"});  // a sync request given with -s is ignored
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
  EXPECT_EQ(r.out, "");
  // The whole file is compared, so the order of sections and keys counts as well as their values.
  // The account is stored with a hash where a password might be expected.
  EXPECT_EQ(
      ReadFile(ConfPath()),
      "[JOBS]\nserial=0;\nlastSync=0;\n"
      "[TARGETS]\nserial=0;\nlastSync=0;\n"
      "[CHANNELS]\nserial=0;\nlastSync=0;\n"
      "[SETUP]\nlogin=jane;\naboValidThrough=2009-12-31;\ndocType=csv;\ntarget=site.example;\n"
      "hash=" +
          std::string(kJaneHash) + ";\n");
  // Only the owner may read or write the file, as it holds the login and the hash.
  EXPECT_EQ(FileMode(ConfPath()), 0600);
  EXPECT_THAT(Messages(), ElementsAre("Info: setup started", "Info: leaving with error 0"));

  // Exactly one request also proves that the -t was ignored: a sync would have sent more.
  std::vector<RecordedRequest> requests = service_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/pvr/setup");
  // The form values are percent-encoded, even the dot in site.example, and the closing == of the
  // access value becomes %3D%3D.
  EXPECT_EQ(requests[0].body,
            "account=jane&product=35&target=site%2Eexample&doctype=csv&serviceid=257"
            "&access=2bmcfIqY6DFcfaoKVhDZhQ%3D%3D");

  // The password is nowhere on disk.
  for (const auto& e : std::filesystem::directory_iterator(DataDir()))
    EXPECT_THAT(ReadFile(e.path()), testing::Not(HasSubstr("s3cret"))) << e.path();

  // -i shows each serial as a time, and the serial=0 that setup wrote for all three data sets
  // reads as never.
  r = RunZarvBinary(env_, {"-i"});
  EXPECT_EQ(r.out,
            "         zarv login: jane\n"
            "          zarv site: site.example\n"
            " registered product: Vuded UVU\n"
            "service valid until: 2009-12-31\n"
            "   last target sync: never\n"
            "  last channel sync: never\n"
            "      last job sync: never\n");
}

// The value line ends in a comma, so its third cell is empty and may get lost in parsing. Two
// values for three names are therefore accepted, while a fourth value or a missing name is refused
// in the cases below.
TEST_F(SetupTest, ValueLineMayLoseItsEmptyLastCell) {
  service_.Script("setup", 200, "0,csv,1\r\nendtime,x,y\r\n2009-12-31,a,\r\n");
  EXPECT_EQ(Setup().exit_code, ExitStatusFor(kResultOk));
  EXPECT_THAT(ReadFile(ConfPath()), HasSubstr("aboValidThrough=2009-12-31;\n"));
}

// Every case must end in an error with zarv.conf byte for byte as before. The header line is read
// as code, doctype, count: "0,csv,2" fails for its count, "5,csv,1" for its code. The HTTP cases
// carry a good body, which shows that the status alone is enough to refuse an answer.
TEST_F(SetupTest, AnswersThatLeaveTheOldConfigurationAlone) {
  struct Case {
    std::string name;
    int status;
    // A std::string and not a C string, because one body begins with a zero byte and is built with
    // its explicit length of 9.
    std::string body;
    // Either one of zarv's own results or the code the service sent, such as 5 or -1.
    int32_t code;
    std::vector<std::string> log;  // between the start and closing lines
  } cases[] = {
      {"no value line",
       200,
       "0,csv,1\r\nendtime,x,y\r\n",
       kResultBadHeader,
       {"Error: failed parsing response values"}},
      {"four values",
       200,
       "0,csv,1\r\nendtime,x,y\r\n2009-12-31,a,b,c\r\n",
       kResultBadHeader,
       {"Error: failed parsing response values"}},
      {"two names",
       200,
       "0,csv,1\r\nendtime,x\r\n2009-12-31,a\r\n",
       kResultBadHeader,
       {"Error: failed parsing response values"}},
      {"endtime not first",
       200,
       "0,csv,1\r\nstart,endtime,x\r\n1,2,3\r\n",
       kResultBadHeader,
       {"Error: failed parsing response values"}},
      {"bad value line",
       200,
       "0,csv,1\r\nendtime,x,y\r\n\"2009\r\n",
       kResultBadHeader,
       {"Error: failed parsing response values"}},
      {"count 2",
       200,
       "0,csv,2\r\nendtime,x,y\r\n2009-12-31,a,b\r\n",
       kResultManyHardware,
       {"Error: zarv says user has more than one hardware"}},
      {"count 0",
       200,
       "0,csv,0\r\nendtime,x,y\r\n2009-12-31,a,b\r\n",
       kResultManyHardware,
       {"Error: zarv says user has more than one hardware"}},
      {"bad names",
       200,
       "0,csv,1\r\n\"endtime\r\n2009-12-31,a,b\r\n",
       kResultManyHardware,
       {"Error: zarv says user has more than one hardware"}},
      {"service error", 200, "5,csv,1\r\n", 5, {"Error: server returned error 5"}},
      // The service says no to the account: what to check is named.
      {"account refused",
       200,
       "3,csv,1\r\n",
       3,
       {"Error: server returned error 3", kRegistrationRefused}},
      {"no such account",
       200,
       "-1,csv,1\r\n",
       -1,
       {"Error: server returned error -1", kRegistrationRefused}},
      {"HTTP 401",
       401,
       kSetupAnswer,
       kResultHttpStatus,
       {"Error: server status received: 401", kRegistrationRefused}},
      {"HTTP 403",
       403,
       kSetupAnswer,
       kResultHttpStatus,
       {"Error: server status received: 403", kRegistrationRefused}},
      {"code 1 is an error here", 200, "1,csv,1\r\n", 1, {"Error: server returned error 1"}},
      {"doctype in second cell",
       200,
       "0,5,csv,1\r\n",
       kResultBadDoctype,
       {"Error: doctype 5 is not supported"}},
      {"short header",
       200,
       "0,csv\r\n",
       kResultBadHeader,
       {"Error: response header has only 2 values instead of 3 or more"}},
      {"unparsable header",
       200,
       "0,\"csv\r\n",
       kResultNoHeader,
       {"Error: failed getting response header"}},
      {"empty first line",
       200,
       "\r\nendtime,x,y\r\n2009-12-31,a,b\r\n",
       kResultNoHeader,
       {"Error: failed getting response header"}},
      {"empty body", 200, "", kResultNoHeader, {"Error: failed getting response header"}},
      {"body begins with a zero byte",
       200,
       std::string("\0,csv,1\r\n", 9),
       kResultNoHeader,
       {"Error: failed getting response header"}},
      // An end date that would plant keys and sections in zarv.conf.
      {"end date with a semicolon and line end",
       200,
       "0,csv,1\r\nendtime,x,y\r\n\"2009;\n[Connect]\nuseProxy=1;\",a,b\r\n",
       kResultBadHeader,
       {"Error: failed parsing response values"}},
      {"end date with a double quote",
       200,
       "0,csv,1\r\nendtime,x,y\r\n\"\"\"2009\",a,b\r\n",
       kResultBadHeader,
       {"Error: failed parsing response values"}},
      {"HTTP 404",
       404,
       kSetupAnswer,
       kResultHttpStatus,
       {"Error: server status received: 404",
        "Error: the address asked was " + service_.base_url() + "/setup"}},
      {"HTTP 502",
       502,
       kSetupAnswer,
       kResultHttpStatus,
       {"Error: server status received: 502",
        "Error: the service failed at " + service_.base_url() +
            "/setup (status 502), not zarv; run the setup again later"}},
      {"HTTP 302",
       302,
       kSetupAnswer,
       kResultHttpStatus,
       {"Error: server status received: 302",
        "Error: " + service_.base_url() + "/setup redirects without naming where to"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log lies in the data directory too, so clearing it leaves Messages() with this run's
    // lines only.
    RemoveTree(DataDir());
    WriteOldConf();
    service_.Script("setup", c.status, c.body);
    ProcessResult r = Setup();
    EXPECT_EQ(r.exit_code, ExitStatusFor(c.code));
    EXPECT_EQ(ReadFile(ConfPath()), kOldConf);
    std::vector<std::string> log = {"Info: setup started"};
    log.insert(log.end(), c.log.begin(), c.log.end());
    // The log gives the code as it is, for example -1 or 403, while the exit status has just 8
    // bits and goes through ExitStatusFor.
    log.push_back("Info: leaving with error " + std::to_string(c.code));
    EXPECT_EQ(Messages(), log);
  }
}

// In zarv.conf a semicolon ends a value and a line end could begin a new section, so such values
// would change the file's meaning. Each case spoils one value and keeps the others good, so the
// refusal can only come from that one.
TEST_F(SetupTest, CommandLineValuesThatDoNotFitAreRefusedBeforeSending) {
  const struct {
    std::string name;
    std::vector<std::string> args;
  } cases[] = {
      {"login with semicolon", {"--login", "jane;x", "--passwd", "p", "--target", "site"}},
      {"login with line end", {"--login", "jane\n[JOBS]", "--passwd", "p", "--target", "site"}},
      {"target with CR", {"--login", "jane", "--passwd", "p", "--target", "site\r"}},
      {"target with quote", {"--login", "jane", "--passwd", "p", "--target", "\"site"}},
      {"proxy host with semicolon",
       {"--login", "jane", "--passwd", "p", "--target", "site", "--useProxy", "--proxyHost",
        "h;useProxy=0", "--proxyPort", "3128"}},
  };
  // The service would accept the registration, so a failure below is zarv's own refusal.
  service_.Script("setup", 200, kSetupAnswer);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(DataDir());
    WriteOldConf();
    // The service lives on across the cases, and its record must be empty for the check that
    // nothing was sent.
    service_.ClearRequests();
    std::vector<std::string> args = {"-s"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultConfCreateFailed));
    EXPECT_EQ(ReadFile(ConfPath()), kOldConf);
    EXPECT_TRUE(service_.Requests().empty());
    // There is no "setup started" line: the values are checked before setup gets that far.
    EXPECT_THAT(Messages(),
                ElementsAre("Error: failed creating new config", "Info: leaving with error 102"));
  }
  // A password is never stored, so any bytes may stand in it.
  ProcessResult r = Run({"-s", "--login", "jane", "--passwd", "p;\"\n", "--target", "site"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
}

// Unlike the other nonzero codes tried here, 16 lets setup go on: the value line is still read and
// its end date stored.
TEST_F(SetupTest, Code16IsAWarningOnly) {
  service_.Script("setup", 200, "16,csv,1\r\nendtime,x,y\r\n2010-01-31,a,b\r\n");
  EXPECT_EQ(Setup().exit_code, ExitStatusFor(kResultOk));
  EXPECT_THAT(Messages(),
              ElementsAre("Info: setup started",
                          "Warning: server forced doctype to be csv, because an unknown "
                          "doctype was requested",
                          "Info: leaving with error 0"));
  EXPECT_THAT(ReadFile(ConfPath()), HasSubstr("aboValidThrough=2010-01-31;\n"));
}

TEST_F(SetupTest, RefusedConnectionFails) {
  // Nothing is expected to listen on port 1, so the connection is refused at once, which is curl's
  // error 7.
  env_.service_url = "http://127.0.0.1:1/pvr";
  WriteOldConf();
  ProcessResult r = Setup();
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultTransferFailed));
  std::vector<std::string> log = Messages();
  // An assertion that stops the test, since the lines are indexed below.
  ASSERT_EQ(log.size(), 4u);
  // Only the beginning is compared, as curl's own wording follows in the parentheses.
  EXPECT_THAT(log[1], testing::StartsWith("Error: curl returned error# 7 ("));
  // A person runs the setup: no next run will try again.
  EXPECT_EQ(log[2],
            "Error: the service was asked at 127.0.0.1 port 1, without a proxy; run the setup "
            "again once it can be reached");
  EXPECT_EQ(ReadFile(ConfPath()), kOldConf);
}

// A directory that is not empty stands where zarv.conf belongs, so the file cannot be put in its
// place. The registration itself succeeds; the failure comes only when the result is written.
TEST_F(SetupTest, UnwritableConfigurationIsReported) {
  service_.Script("setup", 200, kSetupAnswer);
  MakeDirectories(ConfPath() + "/keep");  // holds for root too
  ProcessResult r = Setup();
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultConfWriteFailed));
  EXPECT_THAT(Messages(), ElementsAre("Info: setup started", "Error: writing zarv.conf failed",
                                      "Error: zarv.conf could not be written: Is a directory",
                                      "Info: leaving with error 502"));
  EXPECT_TRUE(std::filesystem::is_directory(ConfPath() + "/keep"));
}

// Encoding is for the request alone: "a b&c" is sent as a+b%26c and "x=y?" as x%3Dy%3F, but
// zarv.conf keeps both as typed.
TEST_F(SetupTest, ValuesAreEncodedButStoredAsGiven) {
  service_.Script("setup", 200, kSetupAnswer);
  ProcessResult r =
      RunZarvBinary(env_, {"-s", "--login", "a b&c", "--passwd", "pw", "--target", "x=y?"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
  std::vector<RecordedRequest> requests = service_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            "account=a+b%26c&product=35&target=x%3Dy%3F&doctype=csv&serviceid=257"
            "&access=HYr7Jsuz4KNxhaq3JpqNXA%3D%3D");
  std::string conf = ReadFile(ConfPath());
  EXPECT_THAT(conf, HasSubstr("login=a b&c;\n"));
  EXPECT_THAT(conf, HasSubstr("target=x=y?;\n"));
}

TEST_F(SetupTest, ProxyIsStoredAndUsedForSetupAndSync) {
  service_.Script("setup", 200, kSetupAnswer);
  service_.Script("jobs", 200, "0,1200000000,csv,1\r\njob\r\n");
  // The service's own host does not resolve: only the proxy can reach it.
  env_.service_url = "http://zarv.invalid/pvr";
  // The test service plays the proxy, so its own port is given as the proxy's.
  const std::string port = std::to_string(service_.port());
  ProcessResult r = Setup({"--useProxy", "--proxyHost", "127.0.0.1", "--proxyPort", port});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
  std::string conf = ReadFile(ConfPath());
  EXPECT_THAT(conf, HasSubstr("useProxy=1;\n"));
  EXPECT_THAT(conf, HasSubstr("proxyHost=127.0.0.1;\n"));
  EXPECT_THAT(conf, HasSubstr("proxyPort=" + port + ";\n"));

  // No proxy options this time: the sync has to take the proxy from zarv.conf.
  r = RunZarvBinary(env_, {"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
  std::vector<RecordedRequest> requests = service_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // A client asks a proxy for the full URL, but a server directly for the path alone, so the form
  // of the target shows which way the request went.
  EXPECT_EQ(requests[0].target, "http://zarv.invalid/pvr/setup");
  EXPECT_EQ(requests[1].target, "http://zarv.invalid/pvr/jobs");
  EXPECT_EQ(ReadFile(DataDir() + "/zarvJobs.csv"), "0,1200000000,csv,1\r\njob\r\n");
}

// Without --proxyPort the other two proxy options are dropped as well: none of them is stored, and
// the request goes straight to the service.
TEST_F(SetupTest, IncompleteProxyOptionsAreIgnored) {
  service_.Script("setup", 200, kSetupAnswer);
  ProcessResult r = Setup({"--useProxy", "--proxyHost", "127.0.0.1"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
  EXPECT_THAT(ReadFile(ConfPath()), testing::Not(HasSubstr("proxy")));
  // Needs its own check, because the search is case-sensitive and "proxy" does not match inside
  // "useProxy".
  EXPECT_THAT(ReadFile(ConfPath()), testing::Not(HasSubstr("useProxy")));
  ASSERT_EQ(service_.Requests().size(), 1u);
  EXPECT_EQ(service_.Requests()[0].target, "/pvr/setup");
}

TEST_F(SetupTest, VerboseEchoesTheAnswer) {
  service_.Script("setup", 200, kSetupAnswer);
  ProcessResult r = Setup({"-v"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
  // The answer is echoed unchanged between a heading and a line end. Without -v standard output
  // stays empty, as the first test checks.
  EXPECT_EQ(r.out, "CallUrl returned:\n" + kSetupAnswer + "\n");
}

}  // namespace
