#include "front/command.h"

Command DecideCommand(const RunOptions& o) {
  // --version is only ever the whole word, and then nothing else is parsed.
  if (o.version) return Command::kVersion;
  // A monitor reads one line and an exit status of 0 to 3: under --status
  // an option refused is UNKNOWN, not the usage text and 106.
  if (o.status && o.optionError) return Command::kStatusMisread;
  // Help beats everything else, an option refused included.
  if (o.help) return Command::kUsage;
  // --status reads zarv.conf and writes nothing; -s and -i would do
  // something else, so together they are a mistake. The syncs it names
  // are the data sets to report on.
  if (o.status) return o.setup || o.info ? Command::kStatusConflict : Command::kStatus;
  // The thresholds are the report's: on their own they would be ignored.
  if (o.warning || o.critical) return Command::kBareThreshold;
  // --check changes nothing; with -s or -i it is a mistake, said by its
  // runner. The syncs it names are the data sets to check.
  if (o.check) return Command::kCheck;
  // -i beats -s and the syncs.
  if (o.info) return Command::kInfo;
  // -s beats the syncs.
  if (o.setup) return Command::kSetup;
  if (o.WantsAnySync()) return Command::kSyncs;
  // No command: -f, -v, -p and the setup values alone do nothing.
  return Command::kHint;
}

bool WorksInDataDirectory(Command command) {
  return command == Command::kInfo || command == Command::kSetup || command == Command::kSyncs;
}
