// The HTTP transfer of one service request through libcurl, and the sinks
// that take a response body as it arrives.
#ifndef ZARV_SERVICE_TRANSFER_H_
#define ZARV_SERVICE_TRANSFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "service/response_buffer.h"

class Conf;
struct dict_hash;
struct RunSettings;
struct ServiceRequest;

// Where a response body goes while it arrives. Only the body of a status-200
// answer reaches it.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The next bytes. False when they cannot be taken: that ends the transfer
  // early. Unless RefusalFailsTransfer(), that still counts as a transfer
  // done: the sink keeps the reason and it is reported with its verdict.
  virtual bool Take(const char* bytes, size_t length) = 0;
  // The transfer is over and succeeded; nothing more arrives.
  virtual void End() {}
  // True when a refused Take is a failure of the transfer itself.
  virtual bool RefusalFailsTransfer() const { return false; }
  // The most bytes the body may have, decoded. One that grows past it ends
  // the transfer with kResultDataShort and an Error entry that calls it by
  // LimitLabel().
  virtual uint64_t MaxBytes() const { return UINT64_MAX; }
  virtual std::string LimitLabel() const { return "the answer"; }
};

// The limit of a body kept whole in memory: the setup's answer is a few lines.
constexpr uint64_t kMaxBufferedBody = 1048576;

// The body kept whole in a ResponseBuffer. Bytes that cannot be kept fail
// the transfer.
class BufferSink : public BodySink {
 public:
  BufferSink() : buffer_(std::make_unique<ResponseBuffer>()) {}
  bool Take(const char* bytes, size_t length) override;
  void End() override { ended_ = true; }
  bool RefusalFailsTransfer() const override { return true; }
  uint64_t MaxBytes() const override { return kMaxBufferedBody; }
  // The body of a transfer that succeeded, unless it is empty or begins
  // with a zero byte: a body that holds no text is no body.
  std::unique_ptr<ResponseBuffer> TakeBody();

 private:
  std::unique_ptr<ResponseBuffer> buffer_;
  bool ended_ = false;
};

// Once per process, before any transfer.
void InitTransfer();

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
// certificates to trust are chosen once. Every transfer is made through one.
// Each request goes to the service address on settings.service_base and
// must end within settings.transfer_deadline seconds in all (connect, send,
// receive, decode and hand over the body), or it fails as every transfer
// failure does. Both are taken when the session is built, so a run builds
// it once its limits are read.
class TransferSession {
 public:
  explicit TransferSession(const RunSettings& settings);
  ~TransferSession();
  TransferSession(const TransferSession&) = delete;
  TransferSession& operator=(const TransferSession&) = delete;

  TransferHandle& handle() { return *handle_; }
  const std::string& service_base() const { return service_base_; }
  uint32_t deadline_seconds() const { return deadline_seconds_; }

 private:
  std::string service_base_;
  uint32_t deadline_seconds_;
  std::unique_ptr<TransferHandle> handle_;
};

// Returns kResultBadRequestType for a type above 5, else what CallUrl gives
// and, for a successful transfer with a non-empty body, moves the body into
// *response. A request refused by CreateServiceRequest makes no transfer,
// leaves *response alone and returns kResultOk.
// The proxy settings come from `conf` (CreateServiceRequest).
int32_t PerformRequest(TransferSession& session, const Conf& conf, uint32_t type,
                       const dict_hash* params, std::unique_ptr<ResponseBuffer>* response,
                       bool verbose);

// The same with the body handed to `sink` as it arrives, and sink.End()
// called after a successful transfer. The verbose echo shows the same text.
int32_t PerformRequest(TransferSession& session, const Conf& conf, uint32_t type,
                       const dict_hash* params, BodySink& sink, bool verbose);

// kResultOk, kResultTransferFailed (libcurl failure, a content coding not
// decoded to its end, the deadline passed), kResultHttpStatus (status not
// 200), kResultNoHttpStatus (no status) or kResultDataShort (the body over
// its sink's limit). The body of a successful transfer goes into
// request.response when it is not empty.
int CallUrl(TransferSession& session, ServiceRequest& request);
// The same with the body of a status-200 answer handed to `sink`.
int CallUrl(TransferSession& session, ServiceRequest& request, BodySink& sink);

#endif  // ZARV_SERVICE_TRANSFER_H_
