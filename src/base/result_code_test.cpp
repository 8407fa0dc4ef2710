#include "base/result_code.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace {

// The expected values are the remainders by 256: 300 gives 44, 501 gives 245, 602 gives 90. -1 has
// all low bits set and gives 255 without the special case.
TEST(ExitStatusFor, LowEightBitsButNeverZeroForAFailure) {
  struct Case {
    int32_t result;
    int status;
  } cases[] = {{kResultOk, 0},
               {kResultNoBaseDir, 100},
               {kResultNotDue, 104},
               {kResultBadRequestType, 44},
               {kResultNoData, 144},
               {kResultDataShort, 245},
               {kResultConfWriteFailed, 246},
               {kResultTransferFailed, 88},
               {kResultNoHttpStatus, 90},
               // service codes pass through; multiples of 256 must not read as success
               {256, 255},
               {512, 255},
               {-1, 255},
               {257, 1}};
  for (const Case& c : cases) EXPECT_EQ(ExitStatusFor(c.result), c.status) << c.result;
}

// The last case matters as well: a later success must not clear a failure already kept.
TEST(KeepFirst, TheFirstFailureWins) {
  struct Case {
    int32_t kept;
    int32_t code;
    int32_t result;
  } cases[] = {{kResultOk, kResultOk, kResultOk},
               {kResultOk, kResultNotDue, kResultNotDue},
               {kResultNotDue, kResultConfWriteFailed, kResultNotDue},
               {kResultNotDue, kResultOk, kResultNotDue}};
  for (const Case& c : cases) {
    int32_t kept = c.kept;
    KeepFirst(&kept, c.code);
    EXPECT_EQ(kept, c.result) << c.kept << " then " << c.code;
  }
}

// A row of the man page's table: its exit status and its meaning, with the
// page's "\-" read as "-".
struct ManRow {
  int status;
  std::string meaning;
  bool operator==(const ManRow&) const = default;
};

std::string Unescaped(std::string text) {
  // Erasing the backslash moves the "-" to `at`, and ++at then steps past it, so "0\-1" becomes
  // "0-1".
  for (size_t at = 0; (at = text.find("\\-", at)) != std::string::npos; ++at) text.erase(at, 1);
  return text;
}

// The rows of the table in the section EXIT STATUS, by code; the row for
// the service's own codes ("other") is not one of zarv's.
std::map<int32_t, ManRow> ManPageCodes(const std::string& page) {
  // If a code has two rows in the page, the later one wins.
  std::map<int32_t, ManRow> rows;
  std::istringstream in(page);
  std::string line;
  // Skips to the section first, so that a table earlier in the page is not taken. Without the
  // heading the stream runs out and the map stays empty.
  while (std::getline(in, line) && line != ".SH EXIT STATUS") {
  }
  while (std::getline(in, line) && line != ".TS") {
  }
  std::getline(in, line);  // the column format
  std::getline(in, line);  // the column heads
  while (std::getline(in, line) && line != ".TE") {
    std::istringstream cells(line);
    std::string code, status, meaning;
    std::getline(cells, code, '\t');
    std::getline(cells, status, '\t');
    std::getline(cells, meaning);
    // A long meaning is a text block: "T{" ends the row's line, the text follows on lines of its
    // own, and "T}" closes it. The lines are joined with single spaces to match the one-line
    // string in the table.
    if (meaning == "T{") {
      meaning.clear();
      while (std::getline(in, line) && line != "T}") meaning += (meaning.empty() ? "" : " ") + line;
    }
    // Must come before std::stoi, which throws on a word. It also comes after the text block is
    // read, so that the block's lines are not taken for rows.
    if (code == "other") continue;
    rows[std::stoi(code)] = {std::stoi(status), Unescaped(meaning)};
  }
  return rows;
}

// The rows of the markdown table of docs/result-codes.md ("| 300 | 44 |
// meaning |"); the row for the service's own codes ("any other") is not one
// of zarv's.
std::map<int32_t, ManRow> MarkdownCodes(const std::string& page) {
  std::map<int32_t, ManRow> rows;
  std::istringstream in(page);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("| ") || line.size() < 3 || !isdigit(static_cast<unsigned char>(line[2])))
      continue;
    std::istringstream cells(line.substr(2));
    std::string code, status, meaning;
    std::getline(cells, code, '|');
    std::getline(cells, status, '|');
    std::getline(cells, meaning);
    // " meaning |": one blank before, " |" after.
    if (meaning.size() >= 3) meaning = meaning.substr(1, meaning.size() - 3);
    rows[std::stoi(code)] = {std::stoi(status), meaning};
  }
  return rows;
}

std::string FileText(const char* path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// kResultCodes is the one home of the codes' meanings: the man page and
// docs/result-codes.md show them word for word.
TEST(ResultCodes, AreTheTablesOfTheManPageAndTheDocs) {
  std::map<int32_t, ManRow> table;
  for (const ResultCodeRow& row : kResultCodes) {
    EXPECT_FALSE(table.count(row.code)) << row.name << " is in the table twice";
    table[row.code] = {ExitStatusFor(row.code), row.meaning};
  }
  const struct {
    const char* name;
    std::map<int32_t, ManRow> described;
  } documents[] = {{"the man page", ManPageCodes(FileText(ZARV_MAN_PAGE))},
                   {"docs/result-codes.md", MarkdownCodes(FileText(ZARV_RESULT_CODES_PAGE))}};
  for (const auto& document : documents) {
    SCOPED_TRACE(document.name);
    const std::map<int32_t, ManRow>& described = document.described;
    // The parse found them.
    ASSERT_THAT(described, testing::Contains(testing::Key(kResultLocked)));
    for (const auto& [code, row] : described) {
      SCOPED_TRACE(code);
      ASSERT_TRUE(table.count(code)) << "not in kResultCodes";
      EXPECT_EQ(row.status, table[code].status);
      EXPECT_EQ(row.meaning, table[code].meaning);
    }
    for (const ResultCodeRow& row : kResultCodes)
      EXPECT_TRUE(described.count(row.code)) << row.name << " is not in " << document.name;
  }
}

}  // namespace
