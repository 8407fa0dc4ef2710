#include "front/option_table.h"

namespace {

constexpr OptionArg kNone = OptionArg::kNone;
constexpr OptionArg kValue = OptionArg::kValue;

}  // namespace

const OptionRow kOptionTable[] = {
    {"login", 0, kValue, false, 0, false, nullptr, &RunOptions::login},
    {"passwd", 0, kValue, true, 0, false, nullptr, &RunOptions::passwd},
    {"target", 0, kValue, false, 0, false, nullptr, &RunOptions::target},
    {"useProxy", 0, kNone, false, 0, false, &RunOptions::useProxy, nullptr},
    // It may hold the proxy's password (USER:PASSWORD@HOST).
    {"proxyHost", 0, kValue, true, 0, false, nullptr, &RunOptions::proxyHost},
    {"proxyPort", 0, kValue, false, 0, false, nullptr, &RunOptions::proxyPort},
    {"path", 'p', kValue, false, 0, false, nullptr, &RunOptions::path},
    {"setup", 's', kNone, false, 0, false, &RunOptions::setup, nullptr},
    {"gettargets", 't', kNone, false, kRequestTargets, false, nullptr, nullptr},
    {"getchannels", 'c', kNone, false, kRequestChannels, false, nullptr, nullptr},
    {"getjobs", 'j', kNone, false, kRequestJobs, false, nullptr, nullptr},
    {"all", 'a', kNone, false, 0, false, &RunOptions::all, nullptr},
    {"force", 'f', kNone, false, 0, false, &RunOptions::force, nullptr},
    {"help", 'h', kNone, false, 0, false, &RunOptions::help, nullptr},
    {"info", 'i', kNone, false, 0, false, &RunOptions::info, nullptr},
    {"verbose", 'v', kNone, false, 0, false, &RunOptions::verbose, nullptr},
    // Long only, and after the others: "--s" is ambiguous now, "--se" is
    // still --setup.
    {"status", 0, kNone, false, 0, false, &RunOptions::status, nullptr},
    {"proxyPasswdFile", 0, kValue, false, 0, false, nullptr, &RunOptions::proxyPasswdFile},
    // After --passwd, which "--pas" and "--passw" keep meaning. Its value
    // is a path, not a secret.
    {"passwdFile", 0, kValue, false, 0, false, nullptr, &RunOptions::passwdFile},
    // Long only: -c names the channels.
    {"warning", 0, kValue, false, 0, false, nullptr, &RunOptions::warning},
    {"critical", 0, kValue, false, 0, false, nullptr, &RunOptions::critical},
    // Long only; "--c" is ambiguous now, "--ch" is --check.
    {"check", 0, kNone, false, 0, false, &RunOptions::check, nullptr},
    // "--ver" and "--verb" still abbreviate --verbose.
    {"version", 0, kNone, false, 0, true, &RunOptions::version, nullptr},
};
// Counted here because the header declares the array without its size, so sizeof works just where
// the rows are visible.
const size_t kOptionCount = sizeof kOptionTable / sizeof kOptionTable[0];

// With the rows above and the mark this gives "p:stcjfhiv?"; long-only rows have letter 0 and add
// nothing.
std::string ShortOptions(bool with_help_mark) {
  std::string letters;
  for (const OptionRow& row : kOptionTable) {
    if (!row.letter) continue;
    letters += row.letter;
    if (row.arg == OptionArg::kValue) letters += ':';
  }
  if (with_help_mark) letters += kHelpMark;
  return letters;
}

const OptionRow* OptionForLetter(int letter) {
  for (const OptionRow& row : kOptionTable) {
    // getopt_long reports a long-only option as 0; without the first test that 0 would match the
    // first such row, --login.
    if (row.letter && row.letter == letter) return &row;
  }
  return nullptr;
}
