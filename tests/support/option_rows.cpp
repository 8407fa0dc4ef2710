/*
 * Joins the command line's options to the data sets through the data_set type an option row may
 * carry, so that tests follow the tables instead of repeating letters and names.
 */
#include "support/option_rows.h"

std::vector<std::string> OptionSpellings() {
  std::vector<std::string> spellings;
  for (size_t i = 0; i < kOptionCount; ++i) {
    const OptionRow& row = kOptionTable[i];
    if (row.letter) spellings.push_back(std::string("-") + row.letter);
    if (row.flag == &RunOptions::help) spellings.push_back(std::string("-") + kHelpMark);
    spellings.push_back(std::string("--") + row.name);
  }
  return spellings;
}

const OptionRow* OptionForDataSet(const DataSet& set) {
  for (size_t i = 0; i < kOptionCount; ++i) {
    if (kOptionTable[i].data_set == set.type) return &kOptionTable[i];
  }
  return nullptr;
}

const DataSet* DataSetForLetter(int letter) {
  const OptionRow* row = OptionForLetter(letter);
  return row && row->data_set ? FindDataSet(row->data_set) : nullptr;
}

// Gives 0 for a set without a row, as for a row without a letter.
char DataSetLetter(const DataSet& set) {
  const OptionRow* row = OptionForDataSet(set);
  return row ? row->letter : 0;
}
