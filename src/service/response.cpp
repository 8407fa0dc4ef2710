#include "service/response.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/data_set.h"
#include "base/log.h"
#include "base/result_code.h"
#include "base/text.h"
#include "containers/value_list.h"
#include "service/csv_parser.h"
#include "service/response_buffer.h"

namespace {

// Number of a cell by the C library's rules; an absent cell reads as 0.
int32_t CellNumber(const value_list* cells, uint32_t position) {
  const std::string* text = value_list_get_string(cells, position);
  return text ? ParseInt32(text->c_str()) : 0;
}

// The serial cell, wide enough for every unsigned 32-bit serial.
int64_t CellSerial(const value_list* cells, uint32_t position) {
  const std::string* text = value_list_get_string(cells, position);
  return text ? ParseSerial(text->c_str()) : 0;
}

// A cell as the zero-terminated text it was parsed into.
const char* CellText(const value_list* cells, uint32_t position) {
  const std::string* text = value_list_get_string(cells, position);
  return text ? text->c_str() : "";
}

// How much of a stray text an entry shows.
constexpr size_t kShownMax = 80;
// What a line cut for being too long keeps, enough to tell an HTML page.
constexpr size_t kKeptOfLongLine = 64;

// An HTML page (a captive portal's, a proxy's) begins with "<", after white
// space or a UTF-8 byte order mark at most; a service header never does.
bool LooksLikeHtml(const std::string& line) {
  // On a line shorter than three bytes, compare looks at what is there and finds no match, so an
  // empty line is no problem.
  size_t i = line.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n')) ++i;
  return i < line.size() && line[i] == '<';
}

}  // namespace

// Bad arguments and the end of the data both give 0. With 10 bytes, read_pos 8 and n 4, the call
// copies 2 bytes and moves read_pos to 10; the next one returns 0. The check on read_pos before
// the subtraction keeps the unsigned difference from wrapping.
size_t ReadResponseBytes(char* dest, size_t n, ResponseBuffer* buffer) {
  if (!dest || !buffer || buffer->data.empty()) return 0;
  const uint32_t length = buffer->length();
  if (buffer->read_pos >= length) return 0;
  const size_t k = std::min<size_t>(n, length - buffer->read_pos);
  memcpy(dest, buffer->data.data() + buffer->read_pos, k);
  buffer->read_pos += static_cast<uint32_t>(k);
  return k;
}

// The text stops at the first CR, but reading goes on through the next LF, so read_pos is left at
// the data behind the header. An LF before any CR is part of the text. If the data runs out first,
// what was gathered is returned.
std::string ReadResponseLine(ResponseBuffer* buffer) {
  std::string line;
  bool cr = false;
  // A zero byte ends the line's text; what follows it up to the line end
  // is read and dropped.
  bool ended = false;
  char byte;
  while (ReadResponseBytes(&byte, 1, buffer) == 1) {
    if (byte == '\r') cr = true;
    if (!cr && !ended) {
      if (byte == '\0') {
        ended = true;
      } else {
        line += byte;
      }
    }
    if (byte == '\n' && cr) break;
  }
  return line;
}

int32_t ReadResponseHeader(ResponseBuffer* buffer, uint32_t type, ResponseHeader* header) {
  return ReportResponseHeader(JudgeResponseHeader(ReadResponseLine(buffer), type), header);
}

HeaderVerdict JudgeResponseHeader(const std::string& line, uint32_t type) {
  using Rejection = HeaderVerdict::Rejection;
  using Warning = HeaderVerdict::Warning;
  const bool setup = type == kRequestSetup;
  HeaderVerdict verdict;
  if (line.empty()) {
    verdict.rejection = Rejection::kNoHeader;
    return verdict;
  }
  verdict.looks_like_html = LooksLikeHtml(line);

  std::unique_ptr<value_list> cells = csv_try_parse_line(line.c_str());
  if (!cells) {
    verdict.parser_failed = true;
    verdict.rejection = setup ? Rejection::kNoHeader : Rejection::kNotParsed;
    return verdict;
  }

  if (cells->count < 3) {
    verdict.cells = static_cast<int32_t>(cells->count);
    verdict.rejection = Rejection::kTooFewCells;
    return verdict;
  }

  int32_t code = CellNumber(cells.get(), 0);
  const DataSet* set = FindDataSet(type);
  if (code == 16) {
    verdict.warning = Warning::kForcedDoctype;
    code = 0;
  } else if (set && code != 0 && code == set->served_code) {
    if (set->served_warning) {
      verdict.warning = Warning::kDataSet;
      verdict.data_set_warning = set->served_warning;
    }
    code = 0;
  }
  if (code != 0) {
    verdict.code = code;
    verdict.rejection = Rejection::kServiceError;
    return verdict;
  }

  uint32_t doctype_cell = 1;
  if (setup) {
    verdict.header.count = CellNumber(cells.get(), 2);
  } else if (cells->count == 3) {
    // No serial in the header: the data counts as of now.
    verdict.header.serial = static_cast<uint32_t>(time(nullptr));
    verdict.header.count = CellNumber(cells.get(), 2);
  } else {
    verdict.header.serial = CellSerial(cells.get(), 1);
    doctype_cell = 2;
    verdict.header.count = CellNumber(cells.get(), 3);
  }
  verdict.has_serial = !setup;

  const char* doctype = CellText(cells.get(), doctype_cell);
  if (strcmp(doctype, "csv") != 0) {
    verdict.doctype = doctype;
    verdict.rejection = Rejection::kBadDoctype;
  } else if (!setup && cells->count > 3 && !SerialInRange(CellText(cells.get(), 1))) {
    verdict.serial = CellText(cells.get(), 1);
    verdict.rejection = Rejection::kBadSerial;
  }
  return verdict;
}

// An overlong line counts as no header at all; its kept start serves only to recognise an HTML
// page.
HeaderVerdict JudgeResponseHeader(const HeaderLine& line, uint32_t type) {
  if (line.too_long()) {
    HeaderVerdict verdict;
    verdict.rejection = HeaderVerdict::Rejection::kNoHeader;
    verdict.looks_like_html = LooksLikeHtml(line.start_of_long_line());
    return verdict;
  }
  return JudgeResponseHeader(line.text(), type);
}

int32_t ReportResponseHeader(const HeaderVerdict& verdict, ResponseHeader* header) {
  using Rejection = HeaderVerdict::Rejection;
  using Warning = HeaderVerdict::Warning;
  if (verdict.parser_failed) csv_report_error();
  switch (verdict.warning) {
    case Warning::kNone:
      break;
    case Warning::kForcedDoctype:
      WriteLog(
          "Warning: server forced doctype to be csv, because an unknown doctype was requested\n");
      break;
    case Warning::kDataSet:
      WriteLog("%s", verdict.data_set_warning);
      break;
  }

  int32_t code = kResultOk;
  switch (verdict.rejection) {
    case Rejection::kNone:
      if (header) {
        header->count = verdict.header.count;
        if (verdict.has_serial) header->serial = verdict.header.serial;
      }
      return kResultOk;
    case Rejection::kNoHeader:
      WriteLog("Error: failed getting response header\n");
      code = kResultNoHeader;
      break;
    case Rejection::kNotParsed:
      WriteLog("Error: response header could not be parsed\n");
      code = kResultBadHeader;
      break;
    case Rejection::kTooFewCells:
      WriteLog("Error: response header has only %d values instead of 3 or more\n",
               static_cast<int>(verdict.cells));
      code = kResultBadHeader;
      break;
    case Rejection::kServiceError:
      WriteLog("Error: server returned error %d\n", verdict.code);
      code = verdict.code;
      break;
    case Rejection::kBadDoctype:
      WriteLog("Error: doctype %s is not supported\n", Printable(verdict.doctype).c_str());
      code = kResultBadDoctype;
      break;
    case Rejection::kBadSerial:
      WriteLog("Error: response header has serial %s, outside 0 to 4294967295; nothing stored\n",
               Printable(verdict.serial, kShownMax).c_str());
      code = kResultBadHeader;
      break;
  }
  if (verdict.looks_like_html) {
    WriteLog(
        "Error: the answer is an HTML page, not the service's: something else answered (a "
        "captive portal, or a proxy in the way)\n");
  }
  return code;
}

// Takes header text from one chunk and returns how many bytes belonged to it, not counting the CR
// or zero byte that ends it. If a chunk stops just before the CR, the line stays open and the next
// call completes it with 0 bytes taken. Once complete, further calls take nothing.
size_t HeaderLine::Take(const char* bytes, size_t length) {
  if (complete_) return 0;
  // The text ends at the first CR or zero byte.
  size_t end = 0;
  while (end < length && bytes[end] != '\r' && bytes[end] != '\0') ++end;
  // text_ never grows past kMaxHeaderLine, so the difference cannot wrap.
  if (end > kMaxHeaderLine - text_.size()) {
    too_long_ = true;
    complete_ = true;
    start_ = text_.substr(0, kKeptOfLongLine);
    // The start may span chunks: with 50 bytes already held, up to 14 more come from this one.
    if (start_.size() < kKeptOfLongLine)
      start_.append(bytes, std::min(end, kKeptOfLongLine - start_.size()));
    // Swapping with an empty string gives up the storage, which clear() need not do.
    std::string().swap(text_);
    return end;
  }
  text_.append(bytes, end);
  if (end < length) complete_ = true;
  return end;
}
