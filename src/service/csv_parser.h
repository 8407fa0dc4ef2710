// Splits one CSV line of a service response into its cells.
#ifndef ZARV_SERVICE_CSV_PARSER_H_
#define ZARV_SERVICE_CSV_PARSER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "containers/value_list.h"

enum class csv_state : int32_t {
  CellStart,
  InCell,
  AfterSeparator,
  Quoted,
  QuoteSeen,
  QuotedComma,
  QuotedCommaSpace,
  QuotedCommaSpaceQuote,
  Error,
};

// A cell keeps at most this many bytes; the rest of it is dropped.
constexpr int32_t kCsvMaxCell = 4095;

struct csv_parser {
  csv_state state = csv_state::CellStart;
  std::array<char, kCsvMaxCell + 1> cell{};
  int32_t cell_length = 0;
  int32_t suppress = 0;  // the cell was begun by the end byte: never emitted
  std::unique_ptr<value_list> list;
  // Where a quoted cell returns to; the grammar never nests.
  std::array<csv_state, 1> return_stack{};
  int32_t return_count = 0;
};

// The cells as ntString nodes, or null after printing "ERROR csv_parser:
// parsing input\n" on standard error. `line` ends at its first zero byte.
std::unique_ptr<value_list> csv_parse_line(const char* line);
// The same without the message, for a caller that reports the rejection
// later with csv_report_error.
std::unique_ptr<value_list> csv_try_parse_line(const char* line);
void csv_report_error();

// The steps csv_parse_line is built from.
void csv_parser_init(csv_parser& parser);
// Feeds `length` bytes (the end byte, zero, included by csv_parse_line).
// -1 in Error, 1 in an accepting state, else 0.
int csv_parser_exec(csv_parser& parser, const char* bytes, size_t length);
int csv_parser_finish(csv_parser& parser);
std::unique_ptr<value_list> csv_parser_take_list(csv_parser& parser);

#endif  // ZARV_SERVICE_CSV_PARSER_H_
