/*
 * Splits a CSV line into text cells with a state machine driven byte by byte. Step classifies a
 * byte, collects cell text in the parser's buffer and picks the next state; finished cells are
 * appended to the list. Call csv_parser_init first, then csv_parser_exec with the line and its
 * zero byte, then csv_parser_finish, and take the list last. State survives between
 * csv_parser_exec calls, so a line may be fed in pieces.
 */
#include "service/csv_parser.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum class ByteClass { Quote, Comma, End, Blank, Other };

ByteClass Classify(unsigned char byte) {
  switch (byte) {
    case '"':
      return ByteClass::Quote;
    case ',':
      return ByteClass::Comma;
    case '\0':
      return ByteClass::End;
    case ' ':
      return ByteClass::Blank;
    default:
      return ByteClass::Other;
  }
}

// A cell begun by the end byte does not count: "a," and its zero byte give one cell, not two, and
// an empty line gives none.
void Begin(csv_parser& p, unsigned char byte) {
  p.cell_length = 0;
  if (byte == '\0') p.suppress = 1;
}

void Put(csv_parser& p, unsigned char byte) {
  if (p.cell_length < kCsvMaxCell) p.cell[p.cell_length++] = static_cast<char>(byte);
}

// Put stops at kCsvMaxCell, so the terminator lands at index 4095 at the latest, the last place in
// the array.
void Close(csv_parser& p) {
  if (p.cell_length > kCsvMaxCell) p.cell_length = kCsvMaxCell;
  p.cell[p.cell_length++] = '\0';
}

void Emit(csv_parser& p) {
  if (!p.suppress) {
    // The cell is a text: a zero byte put inside quotes ends it.
    p.cell[kCsvMaxCell] = '\0';
    value_list_append(*p.list, value_list_node_new(make_string_value(std::string(p.cell.data()))));
    p.cell_length = 0;
    p.cell[0] = '\0';
  }
  p.suppress = 0;
}

// The Quoted state adds bytes without a Begin, so within a line it relies on csv_parser_init or
// the preceding Emit having left cell_length at 0.
void Call(csv_parser& p) {
  if (p.return_count < static_cast<int32_t>(p.return_stack.size())) {
    p.return_stack[p.return_count++] = csv_state::CellStart;
    p.state = csv_state::Quoted;
  } else {
    p.state = csv_state::Error;
  }
}

void Return(csv_parser& p) {
  p.state = p.return_count > 0 ? p.return_stack[--p.return_count] : csv_state::Error;
}

void Step(csv_parser& p, unsigned char byte) {
  const ByteClass c = Classify(byte);
  switch (p.state) {
    case csv_state::CellStart:
      if (c == ByteClass::Quote) {
        Call(p);
      } else if (c == ByteClass::Comma || c == ByteClass::End) {
        Begin(p, byte);
        Close(p);
        p.state = csv_state::AfterSeparator;
      } else {
        Begin(p, byte);
        Put(p, byte);
        p.state = csv_state::InCell;
      }
      break;
    case csv_state::InCell:
      if (c == ByteClass::Quote) {
        p.state = csv_state::Error;
      } else if (c == ByteClass::Comma || c == ByteClass::End) {
        Close(p);
        p.state = csv_state::AfterSeparator;
      } else {
        Put(p, byte);
      }
      break;
    case csv_state::AfterSeparator:
      // An unquoted cell waits here until the byte after its separator arrives. Emit has to run
      // before Begin, which would reset the length for the next cell.
      Emit(p);
      if (c == ByteClass::Quote) {
        Call(p);
      } else if (c == ByteClass::Comma || c == ByteClass::End) {
        Begin(p, byte);
        Close(p);
      } else {
        Begin(p, byte);
        Put(p, byte);
        p.state = csv_state::InCell;
      }
      break;
    case csv_state::Quoted:
      if (c == ByteClass::Quote) {
        p.state = csv_state::QuoteSeen;
      } else {
        Put(p, byte);
        if (c == ByteClass::Comma) p.state = csv_state::QuotedComma;
      }
      break;
    case csv_state::QuoteSeen:
      if (c == ByteClass::Quote) {
        Put(p, byte);
        p.state = csv_state::Quoted;
      } else if (c == ByteClass::Comma || c == ByteClass::End) {
        // The separator after the closing quote is used up here, so a quoted cell is appended at
        // once and parsing resumes in CellStart.
        Close(p);
        Emit(p);
        Return(p);
      } else {
        p.state = csv_state::Error;
      }
      break;
    case csv_state::QuotedComma:
      if (c == ByteClass::Quote) {
        p.state = csv_state::QuoteSeen;
      } else {
        Put(p, byte);
        if (c == ByteClass::Blank) {
          p.state = csv_state::QuotedCommaSpace;
        } else if (c != ByteClass::Comma) {
          p.state = csv_state::Quoted;
        }
      }
      break;
    case csv_state::QuotedCommaSpace:
      if (c == ByteClass::Quote) {
        p.state = csv_state::QuotedCommaSpaceQuote;
      } else {
        Put(p, byte);
        p.state = c == ByteClass::Comma ? csv_state::QuotedComma : csv_state::Quoted;
      }
      break;
    // After a comma and exactly one blank inside quotes, a quote has to be doubled: "a, """ is
    // accepted and "a, " is not. A second blank leads back to Quoted, where a single quote may
    // close the cell again.
    case csv_state::QuotedCommaSpaceQuote:
      if (c == ByteClass::Quote) {
        Put(p, byte);
        p.state = csv_state::Quoted;
      } else {
        p.state = csv_state::Error;
      }
      break;
    case csv_state::Error:
      break;
  }
}

int Verdict(const csv_parser& p) {
  if (p.state == csv_state::Error) return -1;
  if (p.state == csv_state::CellStart || p.state == csv_state::AfterSeparator) return 1;
  return 0;
}

}  // namespace

void csv_parser_init(csv_parser& parser) {
  parser.state = csv_state::CellStart;
  parser.cell_length = 0;
  parser.cell[0] = '\0';
  parser.suppress = 0;
  parser.return_count = 0;
  parser.list = value_list_new();
}

int csv_parser_exec(csv_parser& parser, const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) Step(parser, static_cast<unsigned char>(bytes[i]));
  return Verdict(parser);
}

int csv_parser_finish(csv_parser& parser) {
  // The last unquoted cell is still waiting at this point. The state stays AfterSeparator, so
  // finish a line once: a second call would append an empty cell.
  if (parser.state == csv_state::AfterSeparator) Emit(parser);
  return Verdict(parser);
}

std::unique_ptr<value_list> csv_parser_take_list(csv_parser& parser) {
  return std::move(parser.list);
}

std::unique_ptr<value_list> csv_try_parse_line(const char* line) {
  csv_parser parser;
  csv_parser_init(parser);
  // The + 1 feeds the terminator, which closes the last cell.
  if (line) csv_parser_exec(parser, line, strlen(line) + 1);
  // An unclosed quote gives the verdict 0 rather than -1, hence the test against 1.
  if (!line || csv_parser_finish(parser) != 1) return nullptr;
  return csv_parser_take_list(parser);
}

void csv_report_error() {
  fputs("ERROR csv_parser: parsing input\n", stderr);
}

std::unique_ptr<value_list> csv_parse_line(const char* line) {
  std::unique_ptr<value_list> cells = csv_try_parse_line(line);
  if (!cells) csv_report_error();
  return cells;
}
