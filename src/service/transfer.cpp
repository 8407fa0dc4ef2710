#include "service/transfer.h"

#include <curl/curl.h>
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/result_code.h"
#include "base/stop.h"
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

uint32_t g_deadline_seconds = kDefaultTransferDeadline;

struct EasyCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct FileClose {
  void operator()(FILE* file) const { fclose(file); }
};

bool IsSet(const char* value) {
  return value && value[0];
}

// True when `dir` holds an entry "*.0", a link of a hashed directory.
bool IsHashedDirectory(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool hashed = false;
  while (const dirent* entry = readdir(d)) {
    size_t n = strlen(entry->d_name);
    if (n > 2 && strcmp(entry->d_name + n - 2, ".0") == 0) {
      hashed = true;
      break;
    }
  }
  closedir(d);
  return hashed;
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
  WriteLog("Error: curl returned error# %d (%s)\n", static_cast<int>(code), text);
}

// The body of a transfer on its way to a sink; libcurl's write callback data.
struct SinkFeed {
  CURL* curl = nullptr;
  BodySink* sink = nullptr;
  long status = 0;     // 0 until the first body bytes arrive
  bool ended = false;  // the sink refused bytes
};

size_t FeedSink(char* bytes, size_t size, size_t nitems, void* userdata) {
  auto* feed = static_cast<SinkFeed*>(userdata);
  size_t n = size * nitems;
  if (feed->status == 0 &&
      curl_easy_getinfo(feed->curl, CURLINFO_RESPONSE_CODE, &feed->status) != CURLE_OK)
    feed->status = -1;
  // The body of any other answer is read and dropped.
  if (feed->status != 200) return n;
  if (!feed->sink->Take(bytes, n)) {
    feed->ended = !feed->sink->RefusalFailsTransfer();
    return 0;  // libcurl ends the transfer with a write error
  }
  return n;
}

// Response headers are read and dropped.
size_t DropHeader(char*, size_t size, size_t nitems, void*) {
  return size * nitems;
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
// `post_url` keeps the address of a POST (the request URL before its first
// "?") for the length of the transfer. The body goes to `feed`.
CURLcode SetOptions(CURL* curl, ServiceRequest& request, const CaSettings& ca,
                    std::string* post_url, SinkFeed* feed, char* error_text) {
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, option, value);
  };

  size_t query = request.url.find('?');
  if (query != std::string::npos) {
    // The body stays in place in the request URL, which outlives the transfer.
    *post_url = request.url.substr(0, query);
    set(CURLOPT_URL, post_url->c_str());
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, request.url.c_str() + query + 1);
    set(CURLOPT_POSTFIELDSIZE, static_cast<long>(request.url.size() - query - 1));
  } else {
    set(CURLOPT_URL, request.url.c_str());
  }

  set(CURLOPT_WRITEFUNCTION, FeedSink);
  set(CURLOPT_WRITEDATA, feed);
  set(CURLOPT_HEADERFUNCTION, DropHeader);
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_USERAGENT, UserAgent());
  // Every encoding this libcurl can decode, so that a service may compress;
  // the sinks and the echo see the decoded body.
  set(CURLOPT_ACCEPT_ENCODING, "");

  if (request.useProxy && request.proxyHost) {
    set(CURLOPT_PROXY, request.proxyHost->c_str());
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
  set(CURLOPT_TIMEOUT, static_cast<long>(g_deadline_seconds));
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

  std::string post_url;
  CURLcode rc = SetOptions(curl, request, handle.ca, &post_url, &feed, handle.error_text);
  if (rc == CURLE_OK) rc = curl_easy_perform(curl);
  // Whatever arrived, a stopped run judges and stores none of it. The stop
  // itself is reported at the run's end; a transfer that failed by itself
  // in the meantime is reported as always.
  if (StopSignal() != 0) {
    if (rc != CURLE_OK && rc != CURLE_ABORTED_BY_CALLBACK) LogCurlError(rc, handle.error_text);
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

TransferSession::TransferSession() {
  InitTransfer();
  handle_ = std::make_unique<TransferHandle>();
}

TransferSession::~TransferSession() = default;

void SetTransferDeadline(uint32_t seconds) {
  g_deadline_seconds = seconds;
}

void InitTransfer() {
  static const bool initialized = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialized;
}

namespace {

// The request of a type the commands may send, else null: a type above 5
// sets kResultBadRequestType, one refused by CreateServiceRequest nothing.
std::unique_ptr<ServiceRequest> NewRequest(uint32_t type, const dict_hash* params,
                                           int32_t* result) {
  if (type > kRequestJobs) {
    if (result) *result = kResultBadRequestType;
    return nullptr;
  }
  return CreateServiceRequest(type, params);
}

}  // namespace

void PerformRequest(TransferSession& session, uint32_t type, const dict_hash* params,
                    std::unique_ptr<ResponseBuffer>* response, int32_t* result, bool verbose) {
  BufferSink sink;
  PerformRequest(session, type, params, sink, result, verbose);
  std::unique_ptr<ResponseBuffer> body = sink.TakeBody();
  if (body && response) *response = std::move(body);
}

void PerformRequest(TransferSession& session, uint32_t type, const dict_hash* params,
                    BodySink& sink, int32_t* result, bool verbose) {
  std::unique_ptr<ServiceRequest> request = NewRequest(type, params, result);
  if (!request) return;

  BodyEcho echo(sink, verbose);
  int code = CallUrl(session, *request, echo);
  if (result) *result = code;
  if (code != kResultOk) return;
  echo.Print();
  sink.End();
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

void ReleaseServiceRequest(ServiceRequest& request) {
  std::string().swap(request.url);
  request.proxyHost.reset();
  request.proxyPort.reset();
  request.response.reset();
}
