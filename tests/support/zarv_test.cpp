#include "support/zarv_test.h"

#include <filesystem>

std::string OptionFor(const DataSet& set) {
  return std::string("-") + set.letter;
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
