#include "support/zarv_run.h"

ProcessResult RunZarvBinary(const ZarvEnv& env, const std::vector<std::string>& args,
                            const std::string& argv0) {
  ProcessSpec command;
  command.argv = env.wrapper;
  if (!argv0.empty()) {
    // The program stays the binary; bash's exec -a hands it another argv[0].
    command.argv.insert(command.argv.end(), {"/bin/bash", "-c", "exec -a \"$0\" \"$@\"", argv0});
  }
  command.argv.push_back(ZARV_BINARY);
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.env = {"TZ=UTC", "PATH=/usr/bin:/bin"};
  bool own_asan_options = false;
  for (const std::string& e : env.extra) own_asan_options |= e.rfind("ASAN_OPTIONS=", 0) == 0;
  if (!own_asan_options) command.env.push_back("ASAN_OPTIONS=detect_leaks=1");
  if (!env.home.empty()) command.env.push_back("HOME=" + env.home);
  if (!env.service_url.empty()) command.env.push_back("ZARV_SERVICE_URL=" + env.service_url);
  command.env.insert(command.env.end(), env.extra.begin(), env.extra.end());
  command.measure_peak_rss = env.measure_peak_rss;
  return RunProcess(command);
}
