/*
 * Checks which lines the CSV parser accepts, the cells it yields and what it prints on rejection.
 * A table drives whole lines through csv_parse_line; separate tests cover overlong cells and the
 * zero byte that ends a line. The last test drives the steps by hand: init, exec for each chunk,
 * finish, then taking the list.
 */
#include "service/csv_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct CsvCase {
  std::string line;
  bool accepted;
  std::vector<std::string> cells;
};

std::vector<std::string> Cells(const value_list& list) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < list.count; ++i) {
    // A node that gives no string becomes a marker text, so the comparison fails readably instead
    // of dereferencing null.
    const std::string* text = value_list_get_string(&list, i);
    out.push_back(text ? *text : "<not a string>");
  }
  return out;
}

// A trailing comma adds no cell: "," gives one empty cell and ",," two. Inside quotes, a comma and
// exactly one space before the closing quote reject the line, while two spaces, or a doubled quote
// there, are accepted.
const CsvCase kCsvCases[] = {
    {"", true, {}},
    {"a", true, {"a"}},
    {"a,b", true, {"a", "b"}},
    {"a,b,", true, {"a", "b"}},
    {"a,,b", true, {"a", "", "b"}},
    {",", true, {""}},
    {",,", true, {"", ""}},
    {",a", true, {"", "a"}},
    {" a , b ", true, {" a ", " b "}},
    {"a;b", true, {"a;b"}},
    {"\"a,b\",c", true, {"a,b", "c"}},
    {"\"a\"\"b\"", true, {"a\"b"}},
    {"\"\"", true, {""}},
    {"\"\"\"\"", true, {"\""}},
    {"\"a\",b,\"c\"", true, {"a", "b", "c"}},
    {"\"a\",", true, {"a"}},
    {"\"a\",,", true, {"a", ""}},
    {"\"a,\"", true, {"a,"}},
    {"\"a,  \"", true, {"a,  "}},
    {"\"a, b\"", true, {"a, b"}},
    {"\"a, \"\"\"", true, {"a, \""}},
    {"\"a,,\"", true, {"a,,"}},
    {"a,\"b\"", true, {"a", "b"}},
    {"\t\xC3\xBC\n,\"\t\xFF\n\"", true, {"\t\xC3\xBC\n", "\t\xFF\n"}},
    {"\"a, \"", false, {}},
    {"\"a\"b", false, {}},
    {"\"a\" ", false, {}},
    {" \"a\"", false, {}},
    {"a\"b", false, {}},
    {"\"a\", \"b\"", false, {}},
    {"\"a", false, {}},
    {"\"a, \",", false, {}},
    {"\"a,", false, {}},
    {"\"a, , \"", false, {}},
    {"\"a, , x\"", true, {"a, , x"}},
};

TEST(CsvParseLine, Dialect) {
  for (const CsvCase& c : kCsvCases) {
    SCOPED_TRACE("line: [" + c.line + "]");
    testing::internal::CaptureStderr();
    std::unique_ptr<value_list> list = csv_parse_line(c.line.c_str());
    // Fetched before the assertions, since a failing ASSERT_NE returns at once and would leave the
    // capture running.
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.accepted) {
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(Cells(*list), c.cells);
      EXPECT_EQ(list->count, c.cells.size());
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(list, nullptr);
      EXPECT_EQ(err, "ERROR csv_parser: parsing input\n");
    }
  }
}

TEST(CsvParseLine, LongCellsAreCutAt4095Bytes) {
  const std::string exact(4095, 'x');
  const std::string big(5000, 'y');
  for (const std::string& prefix : {std::string(), std::string("\"")}) {
    const std::string suffix = prefix.empty() ? "" : "\"";
    std::string line = prefix + exact + suffix + "," + prefix + big + suffix + ",z";
    std::unique_ptr<value_list> list = csv_parse_line(line.c_str());
    ASSERT_NE(list, nullptr);
    // 4095 bytes survive whole, 5000 lose their last 905, and "z" shows that the next cell still
    // starts at its separator.
    EXPECT_EQ(Cells(*list), (std::vector<std::string>{exact, big.substr(0, 4095), "z"}));
  }
}

TEST(CsvParseLine, StopsAtZeroByte) {
  // Were the quote after the zero read, it would follow a bare "b" and reject the line.
  const char line[] = "a,b\0\"";
  std::unique_ptr<value_list> list = csv_parse_line(line);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Cells(*list), (std::vector<std::string>{"a", "b"}));
}

TEST(CsvParser, StepsReportState) {
  auto parser = std::make_unique<csv_parser>();
  csv_parser_init(*parser);
  EXPECT_EQ(csv_parser_exec(*parser, "a,", 2), 1);
  EXPECT_EQ(csv_parser_exec(*parser, "\"b", 2), 0);
  // Not accepting yet: the next byte may be a second quote, which would continue the cell.
  EXPECT_EQ(csv_parser_exec(*parser, "\"", 1), 0);
  // Length 1 of an empty literal feeds its terminating zero, the end byte.
  EXPECT_EQ(csv_parser_exec(*parser, "", 1), 1);
  EXPECT_EQ(csv_parser_finish(*parser), 1);
  std::unique_ptr<value_list> list = csv_parser_take_list(*parser);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Cells(*list), (std::vector<std::string>{"a", "b"}));

  csv_parser_init(*parser);
  EXPECT_EQ(csv_parser_exec(*parser, "a\"b,c", 5), -1);
  EXPECT_EQ(csv_parser_finish(*parser), -1);
}

}  // namespace
