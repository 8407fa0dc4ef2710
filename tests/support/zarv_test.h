// The fixture the end-to-end tests share: a scratch HOME with its data
// directory, the environment zarv runs in, and the local test service,
// started the first time a test asks for it.
#ifndef ZARV_TESTS_SUPPORT_ZARV_TEST_H_
#define ZARV_TESTS_SUPPORT_ZARV_TEST_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/log_lines.h"
#include "support/process.h"
#include "support/test_service.h"
#include "support/zarv_run.h"

class ZarvTest : public testing::Test {
 protected:
  ZarvTest() { env_.home = home_.path(); }

  ProcessResult Run(const std::vector<std::string>& args, const std::string& argv0 = "") {
    return RunZarvBinary(env_, args, argv0);
  }

  // $HOME/.zarv, where zarv keeps its files without -p.
  std::string DataDir() const { return home_ / ".zarv"; }
  std::string At(const std::string& name) const { return DataDir() + "/" + name; }
  std::string ConfPath() const { return At("zarv.conf"); }
  std::string Log() const { return ReadFile(At("zarv.log")); }
  std::vector<std::string> Messages() const { return LogMessages(Log()); }
  // Writes zarv.conf, making the data directory first if needed.
  void WriteConf(const std::string& text);

  // The service, started on first use; zarv is pointed at it from then on.
  TestService& service();

  TempDir home_;
  ZarvEnv env_;

 private:
  std::unique_ptr<TestService> service_;
};

#endif  // ZARV_TESTS_SUPPORT_ZARV_TEST_H_
