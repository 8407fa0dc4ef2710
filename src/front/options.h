// The parsed command line of one run, and the usage text.
#ifndef ZARV_FRONT_OPTIONS_H_
#define ZARV_FRONT_OPTIONS_H_

#include <optional>
#include <string>

struct RunOptions {
  bool help = false;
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

// Fills `options` from the whole argument vector with getopt_long; prints
// leftover arguments on standard output. An option error sets `help`.
void ParseCommandLine(int argc, char** argv, RunOptions& options);
// The usage text on standard output; `program` is argv[0] unchanged.
void PrintUsage(const char* program);

#endif  // ZARV_FRONT_OPTIONS_H_
