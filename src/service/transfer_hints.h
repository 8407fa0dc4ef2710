// The next step after a failed transfer: one more Error entry, after the
// one that says what failed, that names the object (the host, the address,
// the redirect's target, the proxy) and what a person can do about it.
// Nothing shown holds the request's parameters or a proxy's password.
#ifndef ZARV_SERVICE_TRANSFER_HINTS_H_
#define ZARV_SERVICE_TRANSFER_HINTS_H_

#include <curl/curl.h>

#include <string>

struct ServiceRequest;

// The address a request goes to: its URL before the first "?", with the
// password of any credentials in it masked.
std::string AskedAddress(const ServiceRequest& request);

// `text` (libcurl's error text, say) with every occurrence of the password
// of the request's proxy host replaced by "***".
std::string WithoutProxyPassword(const std::string& text, const ServiceRequest& request);

// After "curl returned error#": for a name not found (5, 6) or nothing that
// answered (7) the host and port asked, whether through a proxy (the one
// configured, or one that libcurl takes from http_proxy and the like), and
// that the next run tries again; for a certificate that is not trusted (60);
// or a proxy that wants credentials (407 for its tunnel, or a 407 answer, or
// a 401 through a proxy, cut off by a reset).
void LogFailureHint(CURL* curl, CURLcode code, const ServiceRequest& request);

// After "server status received": a proxy that wants credentials (407, or
// 401 through a proxy), a redirect's Location (3xx), the service's own
// failure (5xx, and that the next run tries again), for the setup a
// refusal (401, 403: LogRegistrationRefused), else the address asked.
void LogStatusHint(CURL* curl, long status, const ServiceRequest& request);

// After a setup the service refused (its error code 3 or -1, or HTTP 401 or
// 403): that it did, and what to check.
void LogRegistrationRefused();

#endif  // ZARV_SERVICE_TRANSFER_HINTS_H_
