// One CSV line of a response, as the response reader hands it over: a
// zero-terminated text. The parser accepts exactly the lines the reference
// of the dialect accepts, with the same cells byte for byte.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "containers/value_list.h"
#include "csv_reference.h"
#include "service/csv_parser.h"

namespace {

void Show(const char* title, const std::optional<std::vector<std::string>>& cells) {
  fprintf(stderr, "%s:", title);
  if (!cells) fprintf(stderr, " rejected");
  for (const std::string& cell : cells.value_or(std::vector<std::string>())) {
    if (cell.size() > 60) {
      fprintf(stderr, " [%.20s... %zu bytes]", cell.c_str(), cell.size());
    } else {
      fprintf(stderr, " [%s]", cell.c_str());
    }
  }
  fprintf(stderr, "\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  std::optional<std::vector<std::string>> got;
  if (std::unique_ptr<value_list> cells = csv_try_parse_line(line.c_str())) {
    got.emplace();
    uint32_t seen = 0;
    for (const value_list_node* n = cells->head.get(); n; n = n->next.get(), ++seen) {
      if (!n->value.text()) abort();
      got->push_back(*n->value.text());
    }
    if (seen != cells->count) abort();
  }
  const std::optional<std::vector<std::string>> want = ReferenceCsvCells(line);
  if (got == want) return 0;
  Show("parser", got);
  Show("reference", want);
  abort();
}
