// The CSV dialect of a response line written out plainly, cell by cell, as a
// reference for the parser's state machine to be held against:
//
// 1. Cells are separated by commas, and nothing is trimmed.
// 2. An unquoted cell is a run of bytes without comma or double quote; a
//    double quote in it rejects the line.
// 3. A quoted cell opens with a double quote as its very first byte; inside,
//    every byte is text and two double quotes stand for one. It closes at a
//    double quote followed by a comma or by the end of the line; followed by
//    anything else, that quote rejects the line, and so does a line ending
//    inside the cell.
// 4. Inside a quoted cell, a double quote right after a comma and a blank
//    can only be the first of a pair.
// 5. A comma at the very end of the line opens no cell; the empty line has
//    none.
// 6. A cell keeps its first kCsvMaxCell bytes; the line ends at its first
//    zero byte.
#ifndef ZARV_FUZZ_CSV_REFERENCE_H_
#define ZARV_FUZZ_CSV_REFERENCE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "service/csv_parser.h"

// The cells of `line` up to its first zero byte, or nothing when the line is
// rejected.
inline std::optional<std::vector<std::string>> ReferenceCsvCells(const std::string& input) {
  const std::string line = input.substr(0, input.find('\0'));
  const size_t n = line.size();
  std::vector<std::string> cells;
  size_t at = 0;
  while (at < n) {
    std::string cell;
    if (line[at] == '"') {
      const size_t text_start = ++at;
      for (;;) {
        if (at >= n) return std::nullopt;  // ends inside the quotes
        if (line[at] != '"') {
          cell += line[at++];
          continue;
        }
        const bool after_comma_blank =
            at >= text_start + 2 && line[at - 2] == ',' && line[at - 1] == ' ';
        if (at + 1 < n && line[at + 1] == '"') {
          cell += '"';
          at += 2;
          continue;
        }
        if (after_comma_blank) return std::nullopt;
        ++at;
        if (at < n && line[at] != ',') return std::nullopt;
        break;
      }
    } else {
      while (at < n && line[at] != ',') {
        if (line[at] == '"') return std::nullopt;
        cell += line[at++];
      }
    }
    if (cell.size() > static_cast<size_t>(kCsvMaxCell)) cell.resize(kCsvMaxCell);
    cells.push_back(std::move(cell));
    if (at < n) ++at;  // the comma; one at the very end opens no cell
  }
  return cells;
}

#endif  // ZARV_FUZZ_CSV_REFERENCE_H_
