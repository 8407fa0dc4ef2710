// The HTTP transfer of one service request through libcurl, and the buffer
// that keeps a response body.
#ifndef ZARV_SERVICE_TRANSFER_H_
#define ZARV_SERVICE_TRANSFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "containers/dict_hash.h"
#include "service/request.h"

struct ResponseBuffer {
  std::string data;       // the bytes received; c_str() adds the zero byte
  uint32_t read_pos = 0;  // next byte for the response reader
  uint32_t length() const { return static_cast<uint32_t>(data.size()); }
};

// Once per process, before any transfer.
void InitTransfer();

// Sets *result (300 for a type above 5, else what CallUrl gives) and, for a
// successful transfer with a non-empty body, moves the body into *response.
// A request refused by CreateServiceRequest leaves both alone.
void PerformRequest(uint32_t type, const dict_hash* params,
                    std::unique_ptr<ResponseBuffer>* response, int32_t* result, bool verbose);

// 0, 600 (libcurl failure), 601 (status not 200) or 602 (no status).
int CallUrl(ServiceRequest& request);

// libcurl's write and header callback; `userdata` is a ResponseBuffer.
size_t AppendResponseData(char* bytes, size_t size, size_t nitems, void* userdata);

void ClearResponseBuffer(ResponseBuffer* buffer);
void FreeResponseBuffer(std::unique_ptr<ResponseBuffer>& buffer);
void ReleaseServiceRequest(ServiceRequest& request);

#endif  // ZARV_SERVICE_TRANSFER_H_
