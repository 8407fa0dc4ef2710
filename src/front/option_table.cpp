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
    {"force", 'f', kNone, false, 0, false, &RunOptions::force, nullptr},
    {"help", 'h', kNone, false, 0, false, &RunOptions::help, nullptr},
    {"info", 'i', kNone, false, 0, false, &RunOptions::info, nullptr},
    {"verbose", 'v', kNone, false, 0, false, &RunOptions::verbose, nullptr},
    // Long only, and after the others: "--s" is ambiguous now, "--se" is
    // still --setup.
    {"status", 0, kNone, false, 0, false, &RunOptions::status, nullptr},
    {"proxyPasswdFile", 0, kValue, false, 0, false, nullptr, &RunOptions::proxyPasswdFile},
    // "--ver" and "--verb" still abbreviate --verbose.
    {"version", 0, kNone, false, 0, true, &RunOptions::version, nullptr},
};
const size_t kOptionCount = sizeof kOptionTable / sizeof kOptionTable[0];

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

std::vector<std::string> OptionSpellings() {
  std::vector<std::string> spellings;
  for (const OptionRow& row : kOptionTable) {
    if (row.letter) spellings.push_back(std::string("-") + row.letter);
    if (row.flag == &RunOptions::help) spellings.push_back(std::string("-") + kHelpMark);
    spellings.push_back(std::string("--") + row.name);
  }
  return spellings;
}

const OptionRow* OptionForLetter(int letter) {
  for (const OptionRow& row : kOptionTable) {
    if (row.letter && row.letter == letter) return &row;
  }
  return nullptr;
}

const OptionRow* OptionForDataSet(const DataSet& set) {
  for (const OptionRow& row : kOptionTable) {
    if (row.data_set == set.type) return &row;
  }
  return nullptr;
}

const DataSet* DataSetForLetter(int letter) {
  const OptionRow* row = OptionForLetter(letter);
  return row && row->data_set ? FindDataSet(row->data_set) : nullptr;
}

char DataSetLetter(const DataSet& set) {
  const OptionRow* row = OptionForDataSet(set);
  return row ? row->letter : 0;
}
