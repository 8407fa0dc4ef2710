// Command lines that cannot be carried out, and how zarv names itself to the
// service, seen from outside: the built binary against the local test
// service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/zarv_test.h"

using testing::ElementsAre;
using testing::StartsWith;

namespace {

class UsageTest : public ZarvTest {};

TEST_F(UsageTest, OptionErrorsLeaveWith106AndDoNothingElse) {
  const std::string conf = SyncedConf();
  WriteConf(conf);
  service().Script("jobs", 200, "0,5,csv,0\r\njob\r\n");
  service().Script("setup", 200, kSetupAnswer);
  struct Case {
    std::vector<std::string> args;
    std::string said;  // the start of getopt's message after "zarv: "
  } cases[] = {
      {{"-j", "-x"}, "invalid option -- 'x'"},
      {{"--getjbos"}, "unrecognized option '--getjbos'"},
      {{"-j", "--path"}, "option '--path' requires an argument"},
      {{"-j", "-p"}, "option requires an argument -- 'p'"},
      {{"--get"}, "option '--get' is ambiguous"},
      {{"-j", "--force=yes"}, "option '--force' doesn't allow an argument"},
      {{"-s", "--login", "jane", "--passwd", "pw", "--target"},
       "option '--target' requires an argument"},
      // -? is help, but not when another letter of the word is an error.
      {{"-jx?"}, "invalid option -- 'x'"},
      {{"-?j", "-x"}, "invalid option -- 'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ProcessResult r = Run(c.args, "zarv");
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultCommandLine));
    EXPECT_THAT(r.out, StartsWith("zarv version 0.4.c3\nusage: zarv <commands> <options>\n"));
    // getopt's one line, nothing from the log.
    EXPECT_THAT(r.err, StartsWith("zarv: " + c.said));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_THAT(DirEntries(DataDir()), ElementsAre("zarv.conf"));
    EXPECT_EQ(ReadFile(ConfPath()), conf);
  }
  EXPECT_TRUE(service().Requests().empty());
}

TEST_F(UsageTest, EveryRequestNamesZarvAndItsVersion) {
  service().Script("setup", 200, kSetupAnswer);
  for (const char* endpoint : {"targets", "channels", "jobs"})
    service().Script(endpoint, 200, "0,5,csv,0\r\nrow\r\n");
  ASSERT_EQ(Run({"-s", "--login", "jane", "--passwd", "pw", "--target", "site"}).exit_code, 0);
  // One run, one handle: each request's options are set afresh.
  ASSERT_EQ(Run({"-t", "-c", "-j"}).exit_code, 0);

  std::vector<RecordedRequest> requests = service().Requests();
  ASSERT_EQ(requests.size(), 4u);
  const std::regex agent(R"(zarv/0\.4\.c3( libcurl/[0-9A-Za-z.-]+)?)");
  for (const RecordedRequest& request : requests)
    EXPECT_TRUE(std::regex_match(request.header("User-Agent"), agent))
        << request.target << ": " << request.header("User-Agent");
}

}  // namespace
