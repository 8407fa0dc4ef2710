// The fixture the end-to-end tests share: a scratch HOME with its data
// directory, the environment zarv runs in, a known umask, and the local test
// service, started the first time a test asks for it.
#ifndef ZARV_TESTS_SUPPORT_ZARV_TEST_H_
#define ZARV_TESTS_SUPPORT_ZARV_TEST_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "base/data_set.h"
#include "base/file_names.h"
#include "support/ci.h"
#include "support/log_lines.h"
#include "support/process.h"
#include "support/test_service.h"
#include "support/zarv_conf.h"
#include "support/zarv_run.h"

// The umask zarv runs with in these tests: none, so that a file's mode is
// the one zarv asks for (0666 for a data file, not the 0644 a umask of 022
// would make of it too).
constexpr mode_t kTestUmask = 0;

// The option that syncs a data set: "-j".
std::string OptionFor(const DataSet& set);

// The jobs' row of kDataSets.
inline const DataSet& kJobsSet = *FindDataSet(kRequestJobs);

// The messages of a run that syncs the jobs, stores a newer list and
// writes zarv.conf, with what its hook logs before the end.
std::vector<std::string> JobsSyncMessages(const std::vector<std::string>& hook_lines = {});

// A hook that appends its own path to hooks.log beside it, then exits with
// `status`.
std::string LoggingHook(int status = 0);

// The service's answer to a setup it accepts: csv, a subscription valid
// through 2009-12-31.
inline const std::string kSetupAnswer = "0,csv,1\r\nendtime,x,y\r\n2009-12-31,a,b\r\n";
// The access hash of login jane with password s3cret: MD5 of
// "jane:zarv1:s3cret" in Base64, computed with openssl.
constexpr const char* kJaneHash = "2bmcfIqY6DFcfaoKVhDZhQ==";

class ZarvTest : public testing::Test {
 protected:
  ZarvTest() : old_umask_(umask(kTestUmask)) { env_.home = home_.path(); }
  ~ZarvTest() override { umask(old_umask_); }

  ProcessResult Run(const std::vector<std::string>& args, const std::string& argv0 = "") {
    return RunZarvBinary(env_, args, argv0);
  }

  // $HOME/.zarv, where zarv keeps its files without -p.
  std::string DataDir() const { return home_ / ".zarv"; }
  std::string At(const std::string& name) const { return PathIn(DataDir(), name.c_str()); }
  std::string ConfPath() const { return At(kConfFileName); }
  std::string LogPath() const { return At(kLogFileName); }
  std::string Log() const { return ReadFile(LogPath()); }
  std::vector<std::string> Messages() const { return LogMessages(Log()); }
  // Writes zarv.conf, making the data directory first if needed.
  void WriteConf(const std::string& text);

  // The service, started on first use; zarv is pointed at it from then on.
  TestService& service();

  // Syncs the jobs afresh (zarv.conf as SyncedConf(), no log, no job list)
  // against `body`, sent in `coding` (as TestService::Encode has it), and
  // checks that the list was stored as it came or, unless `stored`, refused
  // for its header line with nothing stored and zarv.conf as it was.
  void ExpectJobsStoredOrNoHeader(const std::string& body, const std::string& coding, bool stored);

  TempDir home_;
  ZarvEnv env_;

 private:
  mode_t old_umask_;
  std::unique_ptr<TestService> service_;
};

#endif  // ZARV_TESTS_SUPPORT_ZARV_TEST_H_
