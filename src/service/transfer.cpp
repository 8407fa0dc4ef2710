#include "service/transfer.h"

#include <curl/curl.h>

#include <strings.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/hashed_dir.h"
#include "base/log.h"
#include "base/result_code.h"
#include "base/run_settings.h"
#include "base/stop.h"
#include "base/text.h"
#include "base/wipe.h"
#include "service/content_decoder.h"
#include "service/request.h"
#include "service/transfer_hints.h"

namespace {

// Limits that keep an unattended run from hanging on a dead peer.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kLowSpeedBytesPerSecond = 1;
constexpr long kLowSpeedSeconds = 60;
constexpr const char* kProtocols = "http,https";
// Where update-ca-certificates keeps the trusted certificates, one file per
// certificate with links named by subject hash.
constexpr const char* kSystemCertDir = "/etc/ssl/certs";

struct EasyCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct FileClose {
  void operator()(FILE* file) const { fclose(file); }
};

bool IsSet(const char* value) {
  return value && value[0];
}

// "zarv/VERSION libcurl/VERSION", so that the service can tell zarv's
// versions apart from other clients.
const char* UserAgent() {
  static const std::string agent = std::string("zarv/") + ZARV_VERSION + " libcurl/" +
                                   curl_version_info(CURLVERSION_NOW)->version;
  return agent.c_str();
}

void LogCurlError(CURLcode code, const char* error_text) {
  const char* text = error_text && error_text[0] ? error_text : curl_easy_strerror(code);
  WriteLog("Error: curl returned error# %d (%s)\n", static_cast<int>(code),
           Printable(text).c_str());
}

using Clock = std::chrono::steady_clock;

// The body of a transfer on its way to a sink; libcurl's write and header
// callback data. libcurl hands over the body as it came (its own decoders
// do not tell a stream cut short from a whole one), and it is decoded here.
struct SinkFeed {
  CURL* curl = nullptr;
  BodySink* sink = nullptr;
  long status = 0;               // 0 until the first body bytes arrive
  std::string content_encoding;  // of the last answer's headers, items joined by ", "
  ContentDecoder decoder;
  bool configured = false;  // the decoder is set up for the answer's codings
  uint64_t delivered = 0;   // decoded bytes the sink was given
  Clock::time_point deadline;
  // Why the body was not all taken; at most one is set.
  bool ended = false;          // the sink refused bytes, with a verdict of its own
  bool decode_failed = false;  // decoder.error() says why
  bool over_limit = false;     // the body grew past sink->MaxBytes()
  bool timed_out = false;      // the deadline passed while the body was taken
  bool stopped = false;        // a stop signal came while the body was taken
};

// One decoded piece to the sink, unless the run is to stop, the deadline
// has passed or the piece takes the body past its limit.
bool Deliver(SinkFeed* feed, const char* bytes, size_t length) {
  if (StopSignal() != 0) {
    feed->stopped = true;
    return false;
  }
  if (Clock::now() >= feed->deadline) {
    feed->timed_out = true;
    return false;
  }
  if (length > feed->sink->MaxBytes() - feed->delivered) {
    feed->over_limit = true;
    return false;
  }
  feed->delivered += length;
  if (!feed->sink->Take(bytes, length)) {
    feed->ended = !feed->sink->RefusalFailsTransfer();
    return false;
  }
  return true;
}

// Sets the decoder up for the answer's codings, once.
bool Configure(SinkFeed* feed) {
  if (feed->configured) return true;
  feed->configured = true;
  if (feed->decoder.Configure(feed->content_encoding)) return true;
  feed->decode_failed = true;
  return false;
}

size_t FeedSink(char* bytes, size_t size, size_t nitems, void* userdata) {
  auto* feed = static_cast<SinkFeed*>(userdata);
  size_t n = size * nitems;
  if (feed->status == 0 &&
      curl_easy_getinfo(feed->curl, CURLINFO_RESPONSE_CODE, &feed->status) != CURLE_OK)
    feed->status = -1;
  // The body of any other answer is read and dropped.
  if (feed->status != 200) return n;
  if (!Configure(feed)) return 0;
  if (feed->decoder.plain()) return Deliver(feed, bytes, n) ? n : 0;
  ContentDecoder::Status status = feed->decoder.Feed(
      bytes, n, [feed](const char* piece, size_t length) { return Deliver(feed, piece, length); });
  if (status == ContentDecoder::Status::kFailed) feed->decode_failed = true;
  // Refused: Deliver has said why. Either way libcurl ends the transfer with
  // a write error.
  return status == ContentDecoder::Status::kOk ? n : 0;
}

// Keeps the Content-Encoding of the answer whose body follows; the rest of
// the headers is dropped. A status line begins the headers of another
// answer (an interim one, or a proxy's), and trailers after the body do
// not count.
size_t KeepCoding(char* bytes, size_t size, size_t nitems, void* userdata) {
  auto* feed = static_cast<SinkFeed*>(userdata);
  size_t n = size * nitems;
  if (feed->status != 0) return n;
  std::string line(bytes, n);
  constexpr const char* kName = "content-encoding:";
  const size_t name_length = strlen(kName);
  if (line.compare(0, 5, "HTTP/") == 0) {
    feed->content_encoding.clear();
  } else if (line.size() >= name_length && strncasecmp(line.c_str(), kName, name_length) == 0) {
    line.erase(line.find_last_not_of("\r\n") + 1);
    if (!feed->content_encoding.empty()) feed->content_encoding += ", ";
    feed->content_encoding += line.substr(name_length);
  }
  return n;
}

// Ends the transfer of a run asked to stop. libcurl calls it whenever data
// moves and about once a second while none does.
int StopCheck(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return StopSignal() != 0 ? 1 : 0;
}

// A copy of the body's text, up to its first zero byte, for the verbose
// echo. It goes into an unnamed scratch file, so that a large body costs no
// memory; whatever the file does not take is kept in memory.
class BodyEcho : public BodySink {
 public:
  BodyEcho(BodySink& sink, bool on) : sink_(sink), on_(on) {
    if (on_) file_.reset(tmpfile());
    // Unbuffered, so that a failed write shows at once and its bytes spill.
    if (file_) setvbuf(file_.get(), nullptr, _IONBF, 0);
  }

  bool Take(const char* bytes, size_t length) override {
    if (length > 0 && length_ == 0) first_ = bytes[0];
    length_ += length;
    if (on_ && !text_ended_) {
      const void* zero = memchr(bytes, '\0', length);
      size_t text = zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : length;
      text_ended_ = zero != nullptr;
      size_t filed = 0;
      if (file_ && spill_.empty()) filed = fwrite(bytes, 1, text, file_.get());
      spill_.append(bytes + filed, text - filed);
    }
    return sink_.Take(bytes, length);
  }

  bool RefusalFailsTransfer() const override { return sink_.RefusalFailsTransfer(); }
  uint64_t MaxBytes() const override { return sink_.MaxBytes(); }
  std::string LimitLabel() const override { return sink_.LimitLabel(); }

  // "CallUrl returned:", the text and a line break, for a body that has any.
  void Print() {
    if (!on_ || length_ == 0 || first_ == '\0') return;
    fputs("CallUrl returned:\n", stdout);
    if (file_ && fflush(file_.get()) == 0 && fseek(file_.get(), 0, SEEK_SET) == 0) {
      char buffer[65536];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, file_.get())) > 0) fwrite(buffer, 1, n, stdout);
    }
    fwrite(spill_.data(), 1, spill_.size(), stdout);
    fputs("\n", stdout);
    fflush(stdout);
  }

 private:
  BodySink& sink_;
  bool on_;
  std::unique_ptr<FILE, FileClose> file_;
  std::string spill_;
  bool text_ended_ = false;
  uint64_t length_ = 0;
  char first_ = '\0';
};

// Sets every option of one transfer; the first libcurl code that is not
// CURLE_OK, else CURLE_OK.
// The request's body goes to libcurl in place: the request outlives the
// transfer. The answer's body goes to `feed`.
CURLcode SetOptions(CURL* curl, ServiceRequest& request, const CaSettings& ca,
                    uint32_t deadline_seconds, SinkFeed* feed, char* error_text) {
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, option, value);
  };

  set(CURLOPT_URL, request.url.c_str());
  if (request.post_body) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, request.post_body->c_str());
    set(CURLOPT_POSTFIELDSIZE, static_cast<long>(request.post_body->size()));
  }

  set(CURLOPT_WRITEFUNCTION, FeedSink);
  set(CURLOPT_WRITEDATA, feed);
  set(CURLOPT_HEADERFUNCTION, KeepCoding);
  set(CURLOPT_HEADERDATA, feed);
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_USERAGENT, UserAgent());
  // The codings zarv decodes itself, so that a service may compress; the
  // sinks and the echo see the decoded body.
  set(CURLOPT_ACCEPT_ENCODING, kAcceptedEncodings);
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);

  if (request.useProxy && request.proxyHost) {
    // The credentials go to libcurl on their own, taken apart here: a raw
    // "%", "#" or "@" in them would spoil the proxy's URL. "%XX" escapes
    // read as before. libcurl keeps copies; these are wiped at once.
    Credentials parts = SplitCredentials(*request.proxyHost);
    set(CURLOPT_PROXY, parts.address.c_str());
    if (parts.has_user) {
      std::string user = PercentDecoded(parts.user);
      std::string password = PercentDecoded(parts.password);
      set(CURLOPT_PROXYUSERNAME, user.c_str());
      set(CURLOPT_PROXYPASSWORD, password.c_str());
      Wipe(user);
      Wipe(password);
    }
    Wipe(parts.password);
    if (request.proxyPort) set(CURLOPT_PROXYPORT, strtol(request.proxyPort->c_str(), nullptr, 10));
  }

  if (ca.replace_defaults) {
    set(CURLOPT_CAINFO, ca.bundle.empty() ? static_cast<const char*>(nullptr) : ca.bundle.c_str());
    set(CURLOPT_CAPATH,
        ca.directory.empty() ? static_cast<const char*>(nullptr) : ca.directory.c_str());
  }

  set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  set(CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
  set(CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  set(CURLOPT_TIMEOUT, static_cast<long>(deadline_seconds));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_XFERINFOFUNCTION, StopCheck);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_PROTOCOLS_STR, kProtocols);
  set(CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  return rc;
}

}  // namespace

// One easy handle and what its transfers need beside it. libcurl keeps the
// open connection, the TLS session and the DNS answers in the handle; a
// reset before each request clears only the options.
struct TransferHandle {
  TransferHandle()
      : ca(ChooseCaSettings(getenv("SSL_CERT_FILE"), getenv("SSL_CERT_DIR"), kSystemCertDir)) {}

  // The handle, ready for a new request's options; null when libcurl has
  // none to give.
  CURL* Fresh() {
    if (curl) {
      curl_easy_reset(curl.get());
    } else {
      curl.reset(curl_easy_init());
    }
    error_text[0] = '\0';
    return curl.get();
  }

  std::unique_ptr<CURL, EasyCleanup> curl;
  CaSettings ca;
  char error_text[CURL_ERROR_SIZE] = {};
};

namespace {

// Runs the request with the session's handle; the body of a status-200
// answer goes to `sink`.
int Transfer(TransferSession& session, ServiceRequest& request, BodySink& sink) {
  TransferHandle& handle = session.handle();
  CURL* curl = handle.Fresh();
  if (!curl) {
    LogCurlError(CURLE_FAILED_INIT, nullptr);
    return kResultTransferFailed;
  }
  SinkFeed feed;
  feed.curl = curl;
  feed.sink = &sink;
  const uint32_t deadline_seconds = session.deadline_seconds();
  feed.deadline = Clock::now() + std::chrono::seconds(deadline_seconds);

  CURLcode rc = SetOptions(curl, request, handle.ca, deadline_seconds, &feed, handle.error_text);
  if (rc == CURLE_OK) rc = curl_easy_perform(curl);
  // The write error of a body that the feed stopped taking is reported by
  // what stopped it, not as libcurl's.
  const bool feed_stopped = rc == CURLE_WRITE_ERROR && (feed.stopped || feed.timed_out ||
                                                        feed.over_limit || feed.decode_failed);
  // Whatever arrived, a stopped run judges and stores none of it. The stop
  // itself is reported at the run's end; a transfer that failed by itself
  // in the meantime is reported as always.
  if (StopSignal() != 0) {
    if (rc != CURLE_OK && rc != CURLE_ABORTED_BY_CALLBACK && !feed_stopped)
      LogCurlError(rc, WithoutProxyPassword(handle.error_text, request).c_str());
    return kResultTransferFailed;
  }
  if (feed_stopped) {
    if (feed.over_limit) {
      WriteLog("Error: %s is larger than its limit of %llu bytes\n", sink.LimitLabel().c_str(),
               static_cast<unsigned long long>(sink.MaxBytes()));
      return kResultDataShort;
    }
    if (feed.timed_out) {
      WriteLog("Error: transfer timed out after %u seconds\n", deadline_seconds);
    } else {
      WriteLog("Error: %s\n", Printable(feed.decoder.error()).c_str());
    }
    return kResultTransferFailed;
  }
  // A sink that could not take the body has its own verdict to give.
  if (rc == CURLE_WRITE_ERROR && feed.ended) rc = CURLE_OK;

  long status = 0;
  if (rc != CURLE_OK) {
    LogCurlError(rc, WithoutProxyPassword(handle.error_text, request).c_str());
    LogFailureHint(curl, rc, request);
    return kResultTransferFailed;
  }
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
    WriteLog("Error: requesting server status failed\n");
    return kResultNoHttpStatus;
  }
  if (status != 200) {
    WriteLog("Error: server status received: %ld\n", status);
    LogStatusHint(curl, status, request);
    return kResultHttpStatus;
  }
  // Only a whole stream counts, an empty one included: each coding must
  // have reached its end. A sink that stopped early gave its own verdict.
  if (!feed.ended && (!Configure(&feed) || !feed.decoder.Finish())) {
    WriteLog("Error: %s\n", Printable(feed.decoder.error()).c_str());
    return kResultTransferFailed;
  }
  return kResultOk;
}

}  // namespace

bool BufferSink::Take(const char* bytes, size_t length) {
  return AppendResponseData(const_cast<char*>(bytes), 1, length, buffer_.get()) == length;
}

std::unique_ptr<ResponseBuffer> BufferSink::TakeBody() {
  if (!ended_ || !buffer_ || buffer_->data.empty() || buffer_->data[0] == '\0') return nullptr;
  return std::move(buffer_);
}

CaSettings ChooseCaSettings(const char* cert_file, const char* cert_dir,
                            const std::string& system_dir) {
  CaSettings ca;
  if (IsSet(cert_file) || IsSet(cert_dir)) {
    ca.replace_defaults = true;
    if (IsSet(cert_file)) ca.bundle = cert_file;
    if (IsSet(cert_dir)) ca.directory = cert_dir;
  } else if (IsHashedDirectory(system_dir)) {
    ca.replace_defaults = true;
    ca.directory = system_dir;
  }
  return ca;
}

TransferSession::TransferSession(const RunSettings& settings)
    : service_base_(settings.service_base), deadline_seconds_(settings.transfer_deadline) {
  InitTransfer();
  handle_ = std::make_unique<TransferHandle>();
}

TransferSession::~TransferSession() = default;

void InitTransfer() {
  static const bool initialized = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialized;
}

int32_t PerformRequest(TransferSession& session, const Conf& conf, uint32_t type,
                       const dict_hash* params, std::unique_ptr<ResponseBuffer>* response,
                       bool verbose) {
  BufferSink sink;
  const int32_t result = PerformRequest(session, conf, type, params, sink, verbose);
  std::unique_ptr<ResponseBuffer> body = sink.TakeBody();
  if (body && response) *response = std::move(body);
  return result;
}

int32_t PerformRequest(TransferSession& session, const Conf& conf, uint32_t type,
                       const dict_hash* params, BodySink& sink, bool verbose) {
  if (type >= kRequestTypeCount) return kResultBadRequestType;
  std::unique_ptr<ServiceRequest> request =
      CreateServiceRequest(conf, type, params, session.service_base());
  if (!request) return kResultOk;

  BodyEcho echo(sink, verbose);
  const int32_t code = CallUrl(session, *request, echo);
  if (code != kResultOk) return code;
  echo.Print();
  sink.End();
  return kResultOk;
}

int CallUrl(TransferSession& session, ServiceRequest& request) {
  BufferSink sink;
  int result = CallUrl(session, request, sink);
  if (result == kResultOk) {
    sink.End();
    request.response = sink.TakeBody();
  }
  return result;
}

int CallUrl(TransferSession& session, ServiceRequest& request, BodySink& sink) {
  return Transfer(session, request, sink);
}
