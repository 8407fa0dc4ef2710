// The command line's options, one row each: the one home of what an option
// is called, its letter, whether it takes a value, whether that value is a
// secret, and what it sets. The parser's tables, the wiping of secrets from
// argv and the tests' lists of options are all made from it.
#ifndef ZARV_FRONT_OPTION_TABLE_H_
#define ZARV_FRONT_OPTION_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/data_set.h"
#include "commands/run_options.h"

enum class OptionArg { kNone, kValue };

struct OptionRow {
  const char* name;  // the long name, without "--"
  char letter;       // the short letter, 0 for a long-only option
  OptionArg arg;
  // Its value may hold a password: wiped from argv once copied, so that ps
  // and /proc/PID/cmdline do not show it while the run goes on.
  bool secret;
  uint32_t data_set;  // the request type of the data set it syncs, 0 for none
  // Only the exact word counts, and nothing else is parsed then; getopt
  // never sees it, so that its prefixes stay another option's.
  bool whole_word;
  bool RunOptions::*flag;                         // what it sets, or null
  std::optional<std::string> RunOptions::*value;  // where its value goes, or null
};

// The rows in the order getopt_long is given them, which decides what an
// abbreviation means.
extern const OptionRow kOptionTable[];
extern const size_t kOptionCount;

// -? asks for the usage text, as -h does.
constexpr char kHelpMark = '?';

// getopt_long's short-option string: every letter, ":" after one that takes
// a value, and kHelpMark last unless `with_help_mark` is false.
std::string ShortOptions(bool with_help_mark);

// The row of a short letter; null when there is none.
const OptionRow* OptionForLetter(int letter);

#endif  // ZARV_FRONT_OPTION_TABLE_H_
