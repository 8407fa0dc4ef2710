/*
 * Grows, empties and frees an in-memory body; an append that is refused leaves the bytes already
 * held as they were.
 */
#include "service/response_buffer.h"

#include <limits>
#include <new>

size_t AppendResponseData(char* bytes, size_t size, size_t nitems, void* userdata) {
  auto* buffer = static_cast<ResponseBuffer*>(userdata);
  size_t n = size * nitems;
  if (!buffer) return 0;
  // The length is kept in 32 bits; anything beyond fails the transfer.
  if (n > std::numeric_limits<uint32_t>::max() - buffer->data.size()) return 0;
  try {
    buffer->data.append(bytes, n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return n;
}

void ClearResponseBuffer(ResponseBuffer* buffer) {
  if (!buffer) return;
  // Swapping with a temporary gives the memory back; clear() would usually keep the capacity.
  std::string().swap(buffer->data);
  buffer->read_pos = 0;
}

void FreeResponseBuffer(std::unique_ptr<ResponseBuffer>& buffer) {
  buffer.reset();
}
