// A response body as the commands read it: the header line judged for each
// request type that reads one, then every further line.
#include <stdlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "containers/value_list.h"
#include "service/csv_parser.h"
#include "service/request.h"
#include "service/response.h"
#include "service/transfer.h"

namespace {

void ReadBody(const uint8_t* data, size_t size, uint32_t type) {
  ResponseBuffer buffer;
  buffer.data.assign(reinterpret_cast<const char*>(data), size);
  int32_t result = 0;
  ResponseHeader header;
  const bool accepted = ReadResponseHeader(&buffer, type, &result, &header);
  // A rejected header always says why.
  if (!accepted && result == 0) abort();
  if (buffer.read_pos > buffer.length()) abort();
  while (buffer.read_pos < buffer.length()) {
    const uint32_t before = buffer.read_pos;
    const std::string line = ReadResponseLine(&buffer);
    if (buffer.read_pos <= before || buffer.read_pos > buffer.length()) abort();
    if (line.find_first_of(std::string("\r\0", 2)) != std::string::npos) abort();
    std::unique_ptr<value_list> cells = csv_parse_line(line.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (uint32_t type : {kRequestSetup, kRequestTargets, kRequestChannels, kRequestJobs}) {
    ReadBody(data, size, type);
  }
  return 0;
}
