// Service requests: the scrambled address table, parameter encoding and the
// request record with its URL and proxy settings.
#ifndef ZARV_SERVICE_REQUEST_H_
#define ZARV_SERVICE_REQUEST_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/data_set.h"
#include "service/response_buffer.h"

class Conf;
struct dict_hash;

// The product id every request names.
constexpr const char* kProductId = "35";

// The plain text of a stored record, up to a zero byte if it holds one;
// none when `record` is null or its length byte is 0.
std::optional<std::string> UnscrambleText(const unsigned char* record);

// The stored record of the access-hash format.
const unsigned char* AccessHashFormatRecord();

// The service address for a type 0 to 5: the built-in table when `base` is
// empty, else `base` followed by the type's endpoint (the run's
// RunSettings::service_base).
std::string ServiceAddress(uint32_t type, const std::string& base);

// Letters and digits stay, the six C white-space bytes become "+", every
// other byte "%XX" in upper-case hex. An absent input gives "".
std::string UrlEncode(const char* text);

// Adds a request parameter, key and value encoded with UrlEncode; an absent
// value is sent as the empty text. A stored text is a lookup's result.
void AddRequestParam(dict_hash& params, const char* key, const char* value);
void AddRequestParam(dict_hash& params, const char* key, const std::string* value);

// The address on `base`, then "?key=value" and "&key=value" in iteration
// order.
std::string BuildRequestUrl(uint32_t type, const dict_hash* params, const std::string& base);

struct ServiceRequest {
  // The body holds the access hash, the proxy host maybe the proxy's
  // password: they are wiped with the request.
  ~ServiceRequest();
  int32_t type = 0;
  std::string url;  // the address alone
  // The form-encoded parameters, sent as the body of a POST; a request
  // without them is a GET.
  std::optional<std::string> post_body;
  bool useProxy = false;
  std::optional<std::string> proxyHost;
  std::optional<std::string> proxyPort;
  std::unique_ptr<ResponseBuffer> response;
};

// Sets the request's address and body from a URL as BuildRequestUrl makes
// it: what follows the first "?" is the body of a POST, a URL without one is
// fetched with a GET.
void SetRequestUrl(ServiceRequest& request, std::string url);

// Null when `params` is null for a type other than 0. Proxy settings come
// from section "Connect" when it holds "useProxy", else from "SETUP". The
// address is on `base`, as for ServiceAddress.
std::unique_ptr<ServiceRequest> CreateServiceRequest(const Conf& conf, uint32_t type,
                                                     const dict_hash* params,
                                                     const std::string& base);

#endif  // ZARV_SERVICE_REQUEST_H_
