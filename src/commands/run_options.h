// The parsed command line of one run: what to do and the values the setup
// stores. Filled by the front end, read by the commands.
#ifndef ZARV_COMMANDS_RUN_OPTIONS_H_
#define ZARV_COMMANDS_RUN_OPTIONS_H_

#include <optional>
#include <string>

struct RunOptions {
  bool help = false;
  bool version = false;  // the exact word --version: print the version only
  bool info = false;
  bool setup = false;
  bool pathGiven = false;
  bool force = false;
  bool verbose = false;
  bool loginGiven = false;
  bool passwdGiven = false;
  bool targetGiven = false;
  bool getTargets = false;
  bool getChannels = false;
  bool getJobs = false;
  bool useProxy = false;
  std::optional<std::string> proxyHost;
  std::optional<std::string> proxyPort;
  std::optional<std::string> login;
  std::optional<std::string> passwd;
  std::optional<std::string> hash;
  std::optional<std::string> target;
  std::optional<std::string> path;
};

#endif  // ZARV_COMMANDS_RUN_OPTIONS_H_
