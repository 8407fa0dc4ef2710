// Service requests: the scrambled address table, parameter encoding and the
// request record with its URL and proxy settings.
#ifndef ZARV_SERVICE_REQUEST_H_
#define ZARV_SERVICE_REQUEST_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "containers/dict_hash.h"

struct ResponseBuffer;

// Request types: 0 and 1 are issued by no command.
constexpr uint32_t kRequestPing = 0;
constexpr uint32_t kRequestProduct = 1;
constexpr uint32_t kRequestSetup = 2;
constexpr uint32_t kRequestTargets = 3;
constexpr uint32_t kRequestChannels = 4;
constexpr uint32_t kRequestJobs = 5;

// A stored text: length byte n (1 to 79), then n bytes XORed with the
// scramble key.
constexpr int kScrambledRecordSize = 80;

// The plain text of a stored record, in a process-wide buffer that the next
// call overwrites; null when `record` is null or its length byte is 0.
const char* UnscrambleText(const unsigned char* record);

// The stored record of the access-hash format.
const unsigned char* AccessHashFormatRecord();

// The service address for a type 0 to 5: the built-in table, or the base
// from a non-empty ZARV_SERVICE_URL followed by the type's endpoint.
std::string ServiceAddress(uint32_t type);

// Letters and digits stay, the six C white-space bytes become "+", every
// other byte "%XX" in upper-case hex. An absent input gives "".
std::string UrlEncode(const char* text);

// Adds a request parameter, key and value encoded with UrlEncode; an absent
// value is sent as the empty text.
void AddRequestParam(dict_hash& params, const char* key, const char* value);

// The address, then "?key=value" and "&key=value" in iteration order.
std::string BuildRequestUrl(uint32_t type, const dict_hash* params);

struct ServiceRequest {
  ServiceRequest();
  ~ServiceRequest();
  int32_t type = 0;
  int32_t serial = 0;
  std::string url;
  bool useProxy = false;
  std::optional<std::string> proxyHost;
  std::optional<std::string> proxyPort;
  std::unique_ptr<ResponseBuffer> response;
};

// Null when `params` is null for a type other than 0. Proxy settings come
// from section "Connect" when it holds "useProxy", else from "SETUP".
std::unique_ptr<ServiceRequest> CreateServiceRequest(uint32_t type, const dict_hash* params);

#endif  // ZARV_SERVICE_REQUEST_H_
