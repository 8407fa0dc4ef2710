#include "service/transfer.h"

#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

#include "base/log.h"
#include "base/result_code.h"
#include "service/request.h"

namespace {

// Limits that keep an unattended run from hanging on a dead peer.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kLowSpeedBytesPerSecond = 1;
constexpr long kLowSpeedSeconds = 60;
constexpr const char* kProtocols = "http,https";

uint32_t g_deadline_seconds = kDefaultTransferDeadline;

struct EasyCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Sets every option of one transfer; the first libcurl code that is not
// CURLE_OK, else CURLE_OK.
// `post_url` keeps the address of a POST (the request URL before its first
// "?") for the length of the transfer.
CURLcode SetOptions(CURL* curl, ServiceRequest& request, std::string* post_url,
                    ResponseBuffer* body, ResponseBuffer* header, char* error_text) {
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

  set(CURLOPT_WRITEFUNCTION, AppendResponseData);
  set(CURLOPT_HEADERFUNCTION, AppendResponseData);
  set(CURLOPT_WRITEDATA, static_cast<void*>(body));
  set(CURLOPT_HEADERDATA, static_cast<void*>(header));
  set(CURLOPT_ERRORBUFFER, error_text);

  if (request.useProxy && request.proxyHost) {
    set(CURLOPT_PROXY, request.proxyHost->c_str());
    if (request.proxyPort) set(CURLOPT_PROXYPORT, strtol(request.proxyPort->c_str(), nullptr, 10));
  }

  set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  set(CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
  set(CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  set(CURLOPT_TIMEOUT, static_cast<long>(g_deadline_seconds));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, kProtocols);
  set(CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  return rc;
}

void LogCurlError(CURLcode code, const char* error_text) {
  const char* text = error_text && error_text[0] ? error_text : curl_easy_strerror(code);
  WriteLog("Error: curl returned error# %d (%s)\n", static_cast<int>(code), text);
}

}  // namespace

void SetTransferDeadline(uint32_t seconds) {
  g_deadline_seconds = seconds;
}

void InitTransfer() {
  static const bool initialized = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialized;
}

void PerformRequest(uint32_t type, const dict_hash* params,
                    std::unique_ptr<ResponseBuffer>* response, int32_t* result, bool verbose) {
  if (type > kRequestJobs) {
    if (result) *result = kResultBadRequestType;
    return;
  }
  std::unique_ptr<ServiceRequest> request = CreateServiceRequest(type, params);
  if (!request) return;

  int code = CallUrl(*request);
  if (result) *result = code;
  if (code == 0 && request->response && request->response->length() != 0) {
    if (verbose) {
      printf("CallUrl returned:\n%s\n", request->response->data.c_str());
      fflush(stdout);
    }
    if (response) *response = std::move(request->response);
  }
}

int CallUrl(ServiceRequest& request) {
  InitTransfer();
  auto body = std::make_unique<ResponseBuffer>();
  ResponseBuffer header;
  char error_text[CURL_ERROR_SIZE] = {};

  std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
  if (!curl) {
    LogCurlError(CURLE_FAILED_INIT, nullptr);
    return kResultTransferFailed;
  }

  std::string post_url;
  CURLcode rc = SetOptions(curl.get(), request, &post_url, body.get(), &header, error_text);
  if (rc == CURLE_OK) rc = curl_easy_perform(curl.get());

  int result = kResultOk;
  long status = 0;
  if (rc != CURLE_OK) {
    LogCurlError(rc, error_text);
    result = kResultTransferFailed;
  } else if (curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
    WriteLog("Error: requesting server status failed\n");
    result = kResultNoHttpStatus;
  } else if (status != 200) {
    WriteLog("Error: server status received: %ld\n", status);
    result = kResultHttpStatus;
  }

  if (result == kResultOk && !body->data.empty() && body->data[0] != '\0')
    request.response = std::move(body);
  return result;
}

size_t AppendResponseData(char* bytes, size_t size, size_t nitems, void* userdata) {
  auto* buffer = static_cast<ResponseBuffer*>(userdata);
  size_t n = size * nitems;
  if (!buffer) return 0;
  // The length is kept in 32 bits; anything beyond fails the transfer.
  if (n > std::numeric_limits<uint32_t>::max() - buffer->data.size()) return 0;
  try {
    buffer->data.append(bytes, n);
  } catch (const std::bad_alloc&) {
    return 0;  // libcurl ends the transfer with a write error
  }
  return n;
}

void ClearResponseBuffer(ResponseBuffer* buffer) {
  if (!buffer) return;
  std::string().swap(buffer->data);
  buffer->read_pos = 0;
}

void FreeResponseBuffer(std::unique_ptr<ResponseBuffer>& buffer) {
  buffer.reset();
}

void ReleaseServiceRequest(ServiceRequest& request) {
  std::string().swap(request.url);
  request.proxyHost.reset();
  request.proxyPort.reset();
  request.response.reset();
}
