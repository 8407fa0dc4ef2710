#include "support/zarv_test.h"

#include <filesystem>

std::string OptionFor(const DataSet& set) {
  return std::string("-") + set.letter;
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
  std::filesystem::create_directories(DataDir());
  WriteFile(ConfPath(), text, 0600);
}

TestService& ZarvTest::service() {
  if (!service_) {
    service_ = std::make_unique<TestService>();
    env_.service_url = service_->base_url();
  }
  return *service_;
}
