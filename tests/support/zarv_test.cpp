/*
 * Prepares a scratch data directory, points zarv at a service started on demand, and checks one
 * jobs sync by its log, its stored list and zarv.conf.
 */
#include "support/zarv_test.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <filesystem>

#include "base/result_code.h"
#include "support/option_rows.h"

std::string OptionFor(const DataSet& set) {
  return std::string("-") + DataSetLetter(set);
}

std::vector<std::string> JobsSyncMessages(const std::vector<std::string>& hook_lines) {
  std::vector<std::string> messages = {"Info: syncing jobs", "Info: data written",
                                       "Info: changed zarv.conf written"};
  messages.insert(messages.end(), hook_lines.begin(), hook_lines.end());
  messages.push_back("Info: leaving with error 0");
  return messages;
}

std::string LoggingHook(int status) {
  return "#!/bin/sh\necho \"$0\" >> \"${0%/*}/hooks.log\"\nexit " + std::to_string(status) + "\n";
}

void ZarvTest::WriteConf(const std::string& text) {
  MakeDirectories(DataDir());
  WriteFile(ConfPath(), text, 0600);
}

TestService& ZarvTest::service() {
  // The first call also sets env_.service_url, so a run started before it is not pointed at this
  // service.
  if (!service_) {
    service_ = std::make_unique<TestService>();
    env_.service_url = service_->base_url();
  }
  return *service_;
}

void ZarvTest::ExpectJobsStoredOrNoHeader(const std::string& body, const std::string& coding,
                                          bool stored) {
  const std::string conf = SyncedConf();
  WriteConf(conf);
  // Both files go first, so that the messages and the list found afterwards can only come from
  // this run.
  unlink(LogPath().c_str());
  unlink(At(kJobsFileName).c_str());
  service().Script("jobs", 200, body);
  service().Encode("jobs", coding);

  ProcessResult r = Run({"-j"});
  if (stored) {
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
    EXPECT_THAT(Messages(), testing::ElementsAreArray(JobsSyncMessages()));
    EXPECT_TRUE(ReadFile(At(kJobsFileName)) == body);  // no dump of a long body on failure
  } else {
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultNoHeader));
    EXPECT_THAT(Messages(),
                testing::ElementsAre("Info: syncing jobs", "Error: failed getting response header",
                                     "Info: leaving with error 402"));
    EXPECT_FALSE(FileExists(At(kJobsFileName)));
    // A refused answer leaves lastSync alone too.
    EXPECT_EQ(ReadFile(ConfPath()), conf);
  }
}
