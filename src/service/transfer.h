// The HTTP transfer of one service request through libcurl, and the buffer
// that keeps a response body.
#ifndef ZARV_SERVICE_TRANSFER_H_
#define ZARV_SERVICE_TRANSFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct dict_hash;
struct ServiceRequest;

struct ResponseBuffer {
  std::string data;       // the bytes received; c_str() adds the zero byte
  uint32_t read_pos = 0;  // next byte for the response reader
  uint32_t length() const { return static_cast<uint32_t>(data.size()); }
};

// Once per process, before any transfer.
void InitTransfer();

// Each request must end within this many seconds in all (connect, send and
// receive), or it fails as every transfer failure does.
constexpr uint32_t kDefaultTransferDeadline = 600;
void SetTransferDeadline(uint32_t seconds);

// Sets *result (kResultBadRequestType for a type above 5, else what CallUrl
// gives) and, for a
// successful transfer with a non-empty body, moves the body into *response.
// A request refused by CreateServiceRequest leaves both alone.
void PerformRequest(uint32_t type, const dict_hash* params,
                    std::unique_ptr<ResponseBuffer>* response, int32_t* result, bool verbose);

// kResultOk, kResultTransferFailed (libcurl failure), kResultHttpStatus
// (status not 200) or kResultNoHttpStatus (no status).
int CallUrl(ServiceRequest& request);

// libcurl's write and header callback; `userdata` is a ResponseBuffer.
size_t AppendResponseData(char* bytes, size_t size, size_t nitems, void* userdata);

// Drops the bytes and rewinds; the record stays. Null does nothing.
void ClearResponseBuffer(ResponseBuffer* buffer);
// Releases the record with its bytes and empties the handle, as scope exit
// of the handle would.
void FreeResponseBuffer(std::unique_ptr<ResponseBuffer>& buffer);
// Empties the request's URL, proxy fields and response; the record stays.
void ReleaseServiceRequest(ServiceRequest& request);

#endif  // ZARV_SERVICE_TRANSFER_H_
