#include "support/zarv_run.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

ProcessResult RunZarvBinary(const ZarvEnv& env, const std::vector<std::string>& args,
                            const std::string& argv0) {
  ProcessSpec spec;
  spec.argv = env.wrapper;
  if (!argv0.empty()) {
    // The program stays the binary; bash's exec -a hands it another argv[0].
    spec.argv.insert(spec.argv.end(), {"/bin/bash", "-c", "exec -a \"$0\" \"$@\"", argv0});
  }
  spec.argv.push_back(ZARV_BINARY);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = {"TZ=UTC", "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=1"};
  if (!env.home.empty()) spec.env.push_back("HOME=" + env.home);
  if (!env.service_url.empty()) spec.env.push_back("ZARV_SERVICE_URL=" + env.service_url);
  spec.env.insert(spec.env.end(), env.extra.begin(), env.extra.end());
  return RunProcess(spec);
}

std::vector<std::string> LogMessages(const std::string& log_text) {
  static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  )");
  std::vector<std::string> messages;
  std::istringstream in(log_text);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, stamp)) << "bad log line: " << line;
    messages.push_back(m.empty() ? line : line.substr(m.length()));
  }
  return messages;
}
