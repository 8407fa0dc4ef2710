// Reading a response body line by line and judging its header line.
#ifndef ZARV_SERVICE_RESPONSE_H_
#define ZARV_SERVICE_RESPONSE_H_

#include <cstddef>
#include <cstdint>
#include <string>

struct ResponseBuffer;

struct ResponseHeader {
  int32_t serial = 0;  // not set for the setup request
  int32_t count = 0;
};

// Copies up to `n` bytes from the read position; returns how many.
size_t ReadResponseBytes(char* dest, size_t n, ResponseBuffer* buffer);

// The next line: the bytes before the first CR, up to and including the
// first LF after a CR. "" at the end of the data.
std::string ReadResponseLine(ResponseBuffer* buffer);

// Reads and judges the first line for request `type` (2, or 3 to 5). On
// rejection logs the reason, sets *result and returns false.
bool ReadResponseHeader(ResponseBuffer* buffer, uint32_t type, int32_t* result,
                        ResponseHeader* header);

#endif  // ZARV_SERVICE_RESPONSE_H_
