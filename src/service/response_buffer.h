// A response body kept whole in memory, as the setup's answer is: the
// response reader reads it line by line from its read position.
#ifndef ZARV_SERVICE_RESPONSE_BUFFER_H_
#define ZARV_SERVICE_RESPONSE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct ResponseBuffer {
  std::string data;       // the bytes received; c_str() adds the zero byte
  uint32_t read_pos = 0;  // next byte for the response reader
  uint32_t length() const { return static_cast<uint32_t>(data.size()); }
};

// Appends size * nitems bytes to the buffer `userdata` points to and returns
// how many it took: all of them, or 0 when they cannot be kept (no buffer,
// beyond 32 bits of length, no memory), which ends a transfer with a write
// error.
size_t AppendResponseData(char* bytes, size_t size, size_t nitems, void* userdata);
// Releases the buffer's bytes and rewinds it; the record stays. Null: nothing.
void ClearResponseBuffer(ResponseBuffer* buffer);
// Releases the record with its bytes and empties the handle, as scope exit
// of the handle would.
void FreeResponseBuffer(std::unique_ptr<ResponseBuffer>& buffer);

#endif  // ZARV_SERVICE_RESPONSE_BUFFER_H_
