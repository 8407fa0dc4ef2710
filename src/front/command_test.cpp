#include "front/command.h"

#include <gtest/gtest.h>

#include <string>

#include "base/data_set.h"

namespace {

// RunOptions from letters: V --version, h help, E an option refused, S
// --status, W --warning, a -a, i, s, t, c, j, f, v.
RunOptions Options(const std::string& letters) {
  RunOptions o;
  for (char c : letters) {
    switch (c) {
      case 'V':
        o.version = true;
        break;
      case 'h':
        o.help = true;
        break;
      case 'E':
        o.optionError = o.help = true;
        break;
      case 'S':
        o.status = true;
        break;
      case 'W':
        o.warning = "2";
        break;
      case 'a':
        o.all = true;
        break;
      case 'i':
        o.info = true;
        break;
      case 's':
        o.setup = true;
        break;
      case 't':
        o.get[DataSetIndex(*FindDataSet(kRequestTargets))] = true;
        break;
      case 'c':
        o.get[DataSetIndex(*FindDataSet(kRequestChannels))] = true;
        break;
      case 'j':
        o.get[DataSetIndex(*FindDataSet(kRequestJobs))] = true;
        break;
      case 'f':
        o.force = true;
        break;
      case 'v':
        o.verbose = true;
        break;
    }
  }
  return o;
}

TEST(DecideCommand, EachRuleOfPrecedence) {
  const struct {
    const char* options;
    Command command;
  } cases[] = {
      {"", Command::kHint},
      {"fv", Command::kHint},  // no command in them
      {"V", Command::kVersion},
      {"VhSist", Command::kVersion},  // --version beats everything
      {"h", Command::kUsage},
      {"hSisj", Command::kUsage},  // help beats the rest
      {"E", Command::kUsage},
      {"SE", Command::kStatusMisread},  // a monitor's UNKNOWN, not the usage
      {"SEsi", Command::kStatusMisread},
      {"S", Command::kStatus},
      {"Stcj", Command::kStatus},  // the data sets to report on
      {"SW", Command::kStatus},
      {"W", Command::kBareThreshold},
      {"Wj", Command::kBareThreshold},  // the thresholds are the report's
      {"hW", Command::kUsage},
      {"a", Command::kSyncs},
      {"Ss", Command::kStatusConflict},
      {"Si", Command::kStatusConflict},
      {"i", Command::kInfo},
      {"isj", Command::kInfo},  // -i beats -s and the syncs
      {"s", Command::kSetup},
      {"stcj", Command::kSetup},  // -s beats the syncs
      {"t", Command::kSyncs},
      {"c", Command::kSyncs},
      {"jfv", Command::kSyncs},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecideCommand(Options(c.options)), c.command) << c.options;
  }
}

TEST(WorksInDataDirectory, OnlyInfoSetupAndSyncs) {
  for (Command command :
       {Command::kVersion, Command::kUsage, Command::kStatusConflict, Command::kStatusMisread,
        Command::kStatus, Command::kBareThreshold, Command::kHint})
    EXPECT_FALSE(WorksInDataDirectory(command));
  for (Command command : {Command::kInfo, Command::kSetup, Command::kSyncs})
    EXPECT_TRUE(WorksInDataDirectory(command));
}

}  // namespace
