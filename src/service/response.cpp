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
#include "service/transfer.h"

namespace {

// Number of a cell by the C library's rules; an absent cell reads as 0.
int32_t CellNumber(const value_list* cells, uint32_t position) {
  const std::string* text = value_list_get_string(cells, position);
  return text ? ParseInt32(text->c_str()) : 0;
}

// A cell as the zero-terminated text it was parsed into.
const char* CellText(const value_list* cells, uint32_t position) {
  const std::string* text = value_list_get_string(cells, position);
  return text ? text->c_str() : "";
}

void Fail(int32_t* result, int32_t code) {
  if (result) *result = code;
}

}  // namespace

size_t ReadResponseBytes(char* dest, size_t n, ResponseBuffer* buffer) {
  if (!dest || !buffer || buffer->data.empty()) return 0;
  const uint32_t length = buffer->length();
  if (buffer->read_pos >= length) return 0;
  const size_t k = std::min<size_t>(n, length - buffer->read_pos);
  memcpy(dest, buffer->data.data() + buffer->read_pos, k);
  buffer->read_pos += static_cast<uint32_t>(k);
  return k;
}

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

bool ReadResponseHeader(ResponseBuffer* buffer, uint32_t type, int32_t* result,
                        ResponseHeader* header) {
  const bool setup = type == kRequestSetup;
  const std::string line = ReadResponseLine(buffer);
  if (line.empty()) {
    WriteLog("Error: failed getting response header\n");
    Fail(result, kResultNoHeader);
    return false;
  }

  std::unique_ptr<value_list> cells = csv_parse_line(line.c_str());
  if (!cells) {
    if (setup) {
      WriteLog("Error: failed getting response header\n");
      Fail(result, kResultNoHeader);
    } else {
      WriteLog("Error: response header could not be parsed\n");
      Fail(result, kResultBadHeader);
    }
    return false;
  }

  if (cells->count < 3) {
    WriteLog("Error: response header has only %d values instead of 3 or more\n",
             static_cast<int>(cells->count));
    Fail(result, kResultBadHeader);
    return false;
  }

  int32_t code = CellNumber(cells.get(), 0);
  if (code == 16) {
    WriteLog(
        "Warning: server forced doctype to be csv, because an unknown doctype was requested\n");
    code = 0;
  } else if (code == 1 && type == kRequestChannels) {
    code = 0;
  } else if (code == 2 && type == kRequestJobs) {
    WriteLog(
        "Warning: server truncated list of active jobs or list of deleted jobs to a maximum "
        "number of entries\n");
    code = 0;
  }
  if (code != 0) {
    WriteLog("Error: server returned error %d\n", code);
    Fail(result, code);
    return false;
  }

  ResponseHeader parsed;
  uint32_t doctype_cell = 1;
  if (setup) {
    parsed.count = CellNumber(cells.get(), 2);
  } else if (cells->count == 3) {
    // No serial in the header: the data counts as of now.
    parsed.serial = static_cast<int32_t>(static_cast<uint32_t>(time(nullptr)));
    parsed.count = CellNumber(cells.get(), 2);
  } else {
    parsed.serial = CellNumber(cells.get(), 1);
    doctype_cell = 2;
    parsed.count = CellNumber(cells.get(), 3);
  }

  const char* doctype = CellText(cells.get(), doctype_cell);
  if (strcmp(doctype, "csv") != 0) {
    WriteLog("Error: doctype %s is not supported\n", doctype);
    Fail(result, kResultBadDoctype);
    return false;
  }

  if (header) {
    header->count = parsed.count;
    if (!setup) header->serial = parsed.serial;
  }
  return true;
}
