// The parsed command line of one run: what to do and the values the setup
// stores. Filled by the front end, read by the commands.
#ifndef ZARV_COMMANDS_RUN_OPTIONS_H_
#define ZARV_COMMANDS_RUN_OPTIONS_H_

#include <array>
#include <optional>
#include <string>

#include "base/data_set.h"

struct RunOptions {
  bool help = false;
  // getopt refused an option (and `help` is set).
  bool optionError = false;
  bool version = false;  // the exact word --version: print the version only
  bool info = false;
  bool status = false;  // --status: the report for monitors
  bool check = false;   // --check: what the next sync would meet, changing nothing
  // --warning and --critical: its thresholds, in intervals, as given.
  std::optional<std::string> warning;
  std::optional<std::string> critical;
  bool setup = false;
  bool force = false;
  bool verbose = false;
  // -t, -c and -j: the data sets to sync, by their place in kDataSets.
  std::array<bool, kDataSetCount> get{};
  // -a: every data set, each tried whatever the others did.
  bool all = false;
  bool useProxy = false;
  std::optional<std::string> proxyHost;
  std::optional<std::string> proxyPort;
  // --proxyPasswdFile: where the setup reads the proxy's password ("-":
  // standard input).
  std::optional<std::string> proxyPasswdFile;
  // --passwdFile: where the setup reads the account's password ("-":
  // standard input).
  std::optional<std::string> passwdFile;
  std::optional<std::string> login;
  std::optional<std::string> passwd;
  std::optional<std::string> hash;
  std::optional<std::string> target;
  std::optional<std::string> path;  // -p, as given

  bool Wants(const DataSet& set) const { return all || get[DataSetIndex(set)]; }
  bool WantsAnySync() const {
    if (all) return true;
    for (bool wanted : get) {
      if (wanted) return true;
    }
    return false;
  }
};

#endif  // ZARV_COMMANDS_RUN_OPTIONS_H_
