// The one command a run performs, decided from its options in one place.
#ifndef ZARV_FRONT_COMMAND_H_
#define ZARV_FRONT_COMMAND_H_

#include "commands/run_options.h"

enum class Command {
  kVersion,         // --version: the version line
  kUsage,           // -h, or an option getopt refused: the usage text
  kStatusConflict,  // --status with -s or -i: a command-line error
  kStatusMisread,   // --status with an option getopt refused
  kStatus,          // --status: the report for monitors
  kBareThreshold,   // --warning or --critical without --status
  kCheck,           // --check: what the next sync would meet
  kHint,            // nothing to do: the hint to ask for the usage
  kInfo,            // -i
  kSetup,           // -s
  kSyncs,           // -t, -c, -j
};

// Each rule of precedence between the commands, in one place.
Command DecideCommand(const RunOptions& o);

// Whether the command works in the data directory. Only those log, and
// end with the closing line; the others touch nothing.
bool WorksInDataDirectory(Command command);

#endif  // ZARV_FRONT_COMMAND_H_
