// The HTTP transfer of one service request through libcurl, the buffer that
// keeps a response body in memory, and the sink that takes one as it arrives.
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

// Where a response body goes while it arrives. Only the body of a status-200
// answer reaches it.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The next bytes. False when they cannot be taken: that ends the transfer
  // early, which still counts as a transfer done; the sink keeps the reason.
  virtual bool Take(const char* bytes, size_t length) = 0;
  // The transfer is over and succeeded; nothing more arrives.
  virtual void End() {}
};

// Once per process, before any transfer.
void InitTransfer();

// Each request must end within this many seconds in all (connect, send and
// receive), or it fails as every transfer failure does.
constexpr uint32_t kDefaultTransferDeadline = 600;
void SetTransferDeadline(uint32_t seconds);

// The certificates a transfer trusts.
struct CaSettings {
  bool replace_defaults = false;  // false: libcurl's built-in bundle and directory
  std::string bundle;             // else this file ("" for none)
  std::string directory;          // and this hashed directory ("" for none)
};

// SSL_CERT_FILE and SSL_CERT_DIR (the values given, null when unset) when
// either is set and not empty; else `system_dir` when it is a hashed
// certificate directory (it holds "*.0" entries), so that OpenSSL looks up
// the one issuer it needs instead of parsing a whole bundle; else libcurl's
// defaults.
CaSettings ChooseCaSettings(const char* cert_file, const char* cert_dir,
                            const std::string& system_dir);

struct TransferHandle;

// The libcurl handle the requests of one run share: they go over one
// connection and one TLS session while the service keeps it open, and the
// certificates to trust are chosen once. While a session exists every
// transfer uses it; without one each transfer has a handle of its own.
class TransferSession {
 public:
  TransferSession();
  ~TransferSession();
  TransferSession(const TransferSession&) = delete;
  TransferSession& operator=(const TransferSession&) = delete;

 private:
  std::unique_ptr<TransferHandle> handle_;
  TransferHandle* outer_;
};

// Sets *result (kResultBadRequestType for a type above 5, else what CallUrl
// gives) and, for a successful transfer with a non-empty body, moves the
// body into *response.
// A request refused by CreateServiceRequest leaves both alone.
void PerformRequest(uint32_t type, const dict_hash* params,
                    std::unique_ptr<ResponseBuffer>* response, int32_t* result, bool verbose);

// The same with the body handed to `sink` as it arrives, and sink.End()
// called after a successful transfer. The verbose echo shows the same text.
void PerformRequest(uint32_t type, const dict_hash* params, BodySink& sink, int32_t* result,
                    bool verbose);

// kResultOk, kResultTransferFailed (libcurl failure), kResultHttpStatus
// (status not 200) or kResultNoHttpStatus (no status).
int CallUrl(ServiceRequest& request);
// The same with the body of a status-200 answer handed to `sink`.
int CallUrl(ServiceRequest& request, BodySink& sink);

// Appends to a ResponseBuffer (`userdata`), in libcurl's write callback form.
size_t AppendResponseData(char* bytes, size_t size, size_t nitems, void* userdata);

// Drops the bytes and rewinds; the record stays. Null does nothing.
void ClearResponseBuffer(ResponseBuffer* buffer);
// Releases the record with its bytes and empties the handle, as scope exit
// of the handle would.
void FreeResponseBuffer(std::unique_ptr<ResponseBuffer>& buffer);
// Empties the request's URL, proxy fields and response; the record stays.
void ReleaseServiceRequest(ServiceRequest& request);

#endif  // ZARV_SERVICE_TRANSFER_H_
