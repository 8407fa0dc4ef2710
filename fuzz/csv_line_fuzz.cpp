// One CSV line of a response, as the response reader hands it over: a
// zero-terminated text.
#include <stdlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "containers/value_list.h"
#include "service/csv_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<value_list> cells = csv_parse_line(line.c_str());
  if (!cells) return 0;
  // The count matches the cells, and each is a text no longer than a cell
  // may be.
  uint32_t seen = 0;
  for (const value_list_node* n = cells->head.get(); n; n = n->next.get()) {
    if (!n->value.text()) abort();
    if (n->value.text()->size() > static_cast<size_t>(kCsvMaxCell)) abort();
    ++seen;
  }
  if (seen != cells->count) abort();
  return 0;
}
