// The tests' lookups in the command line's option table: every spelling,
// and the option of each data set.
#ifndef ZARV_TESTS_SUPPORT_OPTION_ROWS_H_
#define ZARV_TESTS_SUPPORT_OPTION_ROWS_H_

#include <string>
#include <vector>

#include "base/data_set.h"
#include "front/option_table.h"

// Every spelling of every option: "-p", "-?", "--path", ...
std::vector<std::string> OptionSpellings();

// The row of a data set; null when there is none.
const OptionRow* OptionForDataSet(const DataSet& set);

// The data set of a command-line letter, else null; and the letter of one.
const DataSet* DataSetForLetter(int letter);
char DataSetLetter(const DataSet& set);

#endif  // ZARV_TESTS_SUPPORT_OPTION_ROWS_H_
