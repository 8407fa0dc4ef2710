// zarv --check against the local service: what it reports for an
// installation that works and for each failure the suite can make, and that
// it changes no byte of the data directory (no log, no lock, no data file,
// no hook run).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/zarv_test.h"

using testing::HasSubstr;

namespace {

// Every path under `dir` with its modification time, size and mode.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st;
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    tree[entry.path()] = std::to_string(st.st_mtim.tv_sec) + "." +
                         std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_size) +
                         " " + std::to_string(st.st_mode);
  }
  return tree;
}

class CheckTest : public ZarvTest {
 protected:
  CheckTest() {
    for (const DataSet& set : kDataSets)
      service().Script(set.endpoint, 200, "0,10,csv,0\r\ndata\r\n");
  }
};

TEST_F(CheckTest, AWorkingInstallationIsOkAndNothingChanges) {
  const std::string now = std::to_string(time(nullptr));
  WriteConf(SyncedConf({"10", now}, {"3", "0"}, {"12", now}) + "[JOBS]\nactionPending=1;\n");
  WriteFile(At(kJobsSet.hook), LoggingHook(0), 0755);
  const auto before = Tree(home_.path());
  ProcessResult r = Run({"--check"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.out << r.err;
  const std::string base = service().base_url();
  EXPECT_THAT(r.out, HasSubstr("data directory: " + DataDir() + ": writable\n"));
  EXPECT_THAT(r.out, HasSubstr("zarv.conf: read, login jane, site site\n"));
  EXPECT_THAT(r.out, HasSubstr("service: no proxy\n"));
  EXPECT_THAT(r.out, HasSubstr("targets: asked " + base +
                               "/targets: HTTP 200, accepted, serial 10: no newer data\n"));
  EXPECT_THAT(r.out, HasSubstr("channels: asked " + base +
                               "/channels: HTTP 200, accepted, serial 10: newer data waiting\n"));
  EXPECT_THAT(r.out, HasSubstr("jobs: JOBS.action runnable, owed the data stored last\n"));
  EXPECT_THAT(r.out, HasSubstr("targets: TARGETS.action none\n"));
  EXPECT_THAT(r.out, HasSubstr("channels: due now\n"));
  EXPECT_THAT(r.out, HasSubstr("jobs: next due "));
  EXPECT_TRUE(r.out.ends_with("check: OK, the next sync has what it needs\n")) << r.out;
  EXPECT_EQ(r.err, "");
  // Asked as the syncs ask: with the stored serials.
  ASSERT_EQ(service().Requests().size(), 3u);
  EXPECT_THAT(service().Requests()[2].body, HasSubstr("serial=12"));
  EXPECT_EQ(Tree(home_.path()), before);
  EXPECT_FALSE(FileExists(At("hooks.log")));
  EXPECT_FALSE(FileExists(LogPath()));
}

// Each failure: the report names the step, the exit status is the code a
// sync would end with, and nothing in the data directory changes.
TEST_F(CheckTest, EveryFailureIsNamedAndChangesNothing) {
  const bool root = getuid() == 0;
  const struct {
    const char* name;
    std::function<void()> make;
    int32_t code;
    std::string said;
  } cases[] = {
      {"wrong password", [&] { service().Script("jobs", 200, "7,0,csv,0\r\n"); }, 7,
       "answer refused: FAILED with error 7"},
      {"service down", [&] { env_.service_url = "http://127.0.0.1:9/pvr"; }, kResultTransferFailed,
       "jobs: asked http://127.0.0.1:9/pvr/jobs: FAILED with error 600"},
      {"proxy refusing",
       [&] {
         WriteConf(SyncedConf() +
                   "[Connect]\nuseProxy=1;\nproxyHost=jane:s3cret@127.0.0.1;\n"
                   "proxyPort=9;\n");
       },
       kResultTransferFailed, "service: through the proxy jane:***@127.0.0.1 port 9\n"},
      {"5xx", [&] { service().Script("channels", 503, "busy"); }, kResultHttpStatus,
       "channels: asked "},
      {"HTML answer",
       [&] { service().Script("targets", 200, "<!DOCTYPE html>\r\n<html></html>\r\n"); },
       kResultBadHeader, "targets: asked "},
      {"non-executable hook", [&] { WriteFile(At(kJobsSet.hook), LoggingHook(0), 0644); },
       kResultHookNotRunnable,
       "jobs: JOBS.action is not executable: FAILED with error 503 (for --check: a hook is there "
       "but may not run)\n"},
      {"unwritable directory", [&] { chmod(DataDir().c_str(), 0555); }, kResultConfWriteFailed,
       "data directory: " + DataDir() +
           ": not writable (Permission denied): FAILED with error "
           "502"},
      {"no zarv.conf", [&] { unlink(ConfPath().c_str()); }, kResultConfReadFailed,
       "zarv.conf: " + ConfPath() +
           ": none yet; register first with zarv -s: FAILED with error "
           "103"},
      {"no data directory", [&] { std::filesystem::remove_all(DataDir()); }, kResultConfReadFailed,
       "; register first with zarv -s: FAILED with error 103"},
  };
  const std::string url = service().base_url();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (root && std::string(c.name) == "unwritable directory") continue;  // root may write
    chmod(DataDir().c_str(), 0755);
    std::filesystem::remove_all(DataDir());
    WriteConf(SyncedConf());
    env_.service_url = url;
    for (const DataSet& set : kDataSets)
      service().Script(set.endpoint, 200, "0,10,csv,0\r\ndata\r\n");
    c.make();
    const auto before = Tree(home_.path());
    ProcessResult r = Run({"--check"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(c.code)) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.said));
    EXPECT_THAT(r.out, HasSubstr("check: FAILED with error " + std::to_string(c.code)));
    EXPECT_EQ(Tree(home_.path()), before);
  }
  chmod(DataDir().c_str(), 0755);
}

TEST_F(CheckTest, CommandLineMistakes) {
  WriteConf(SyncedConf());
  for (const char* other : {"-s", "-i"}) {
    ProcessResult r = Run({"--check", other});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultCommandLine)) << other;
    EXPECT_THAT(r.err, HasSubstr("--check does not go with -s or -i"));
  }
  // "--c" could be --critical too; "--ch" is --check.
  EXPECT_EQ(Run({"--c"}).exit_code, ExitStatusFor(kResultCommandLine));
  EXPECT_EQ(Run({"--ch"}).exit_code, ExitStatusFor(kResultOk));
  // The data sets named are the ones asked for.
  service().ClearRequests();
  EXPECT_EQ(Run({"--check", "-j"}).exit_code, ExitStatusFor(kResultOk));
  ASSERT_EQ(service().Requests().size(), 1u);
  EXPECT_TRUE(service().Requests()[0].target.ends_with("/jobs"));
}

}  // namespace
