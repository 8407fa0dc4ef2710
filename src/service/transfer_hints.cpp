#include "service/transfer_hints.h"

#include <strings.h>

#include <cstdlib>
#include <memory>

#include "base/log.h"
#include "base/text.h"
#include "base/wipe.h"
#include "service/request.h"

namespace {

// How much of a text from outside (an address, a Location) an entry shows.
constexpr size_t kShownMax = 200;

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The host of an address as libcurl reads it, else the address itself.
std::string HostOf(const std::string& address) {
  std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  char* host = nullptr;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host)
    return address;
  std::string text = host;
  curl_free(host);
  return text;
}

bool HasProxy(const ServiceRequest& request) {
  return request.useProxy && request.proxyHost && !request.proxyHost->empty();
}

// A part of an address as libcurl reads it ("" when it has none), the
// scheme's port when it names none.
std::string PartOf(const std::string& address, CURLUPart part) {
  std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  char* text = nullptr;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK ||
      curl_url_get(url.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK || !text)
    return "";
  std::string out = text;
  curl_free(text);
  return out;
}

const char* EnvValue(const char* name) {
  const char* value = getenv(name);
  return value && *value ? value : nullptr;
}

// Whether a NO_PROXY list ("*", or names and domains joined by ",")
// exempts `host`, as libcurl reads it.
bool Exempted(const char* list, const std::string& host) {
  std::string rest = list;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string name = rest.substr(0, comma);
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    if (name == "*") return true;
    if (!name.empty() && name[0] == '.') name.erase(0, 1);
    if (name.empty() || name.size() > host.size()) continue;
    const size_t start = host.size() - name.size();
    if (strcasecmp(host.c_str() + start, name.c_str()) == 0 &&
        (start == 0 || host[start - 1] == '.'))
      return true;
  }
  return false;
}

// The variable whose proxy libcurl takes for `scheme` and `host` when the
// configuration names none, or null.
const char* ProxyVariable(const std::string& scheme, const std::string& host) {
  const char* no_proxy = EnvValue("no_proxy") ? EnvValue("no_proxy") : EnvValue("NO_PROXY");
  if (no_proxy && Exempted(no_proxy, host)) return nullptr;
  // libcurl takes http_proxy in lower case only.
  const char* names[] = {scheme == "https" ? "https_proxy" : "http_proxy",
                         scheme == "https" ? "HTTPS_PROXY" : nullptr, "all_proxy", "ALL_PROXY"};
  for (const char* name : names) {
    if (name && EnvValue(name)) return name;
  }
  return nullptr;
}

// How the request went: "without a proxy", "through the proxy P port N",
// or through the one a variable names.
std::string ProxyUsed(const ServiceRequest& request, const std::string& scheme,
                      const std::string& host) {
  if (HasProxy(request)) {
    std::string text = "through the proxy " + Printable(MaskCredentials(*request.proxyHost), 200);
    if (request.proxyPort) text += " port " + Printable(*request.proxyPort, 20);
    return text;
  }
  if (const char* name = ProxyVariable(scheme, host))
    return std::string("through the proxy that ") + name + " names";
  return "without a proxy";
}

// After a name not found (5, 6) or nothing that answered (7): what was asked,
// how, and that it is tried again.
void LogUnreachableHint(const ServiceRequest& request) {
  const std::string address = AskedAddress(request);
  const std::string host = PartOf(address, CURLUPART_HOST);
  const std::string port = PartOf(address, CURLUPART_PORT);
  const std::string scheme = PartOf(address, CURLUPART_SCHEME);
  WriteLog("Error: the service was asked at %s port %s, %s; %s\n",
           Printable(host.empty() ? address : host, 200).c_str(), Printable(port, 20).c_str(),
           ProxyUsed(request, scheme, host).c_str(),
           request.type == static_cast<int32_t>(kRequestSetup)
               ? "run the setup again once it can be reached"
               : "the next run tries again");
}

// 407, or 401 through a proxy: the service asks for no HTTP credentials
// (the access hash goes in the request's body), and tinyproxy answers wrong
// ones with 401.
bool IsProxyRefusal(long status, const ServiceRequest& request) {
  return status == 407 || (status == 401 && HasProxy(request));
}

void LogProxyHint(const ServiceRequest& request) {
  if (!HasProxy(request)) {
    WriteLog(
        "Error: a proxy asks for credentials: give them in its URL in http_proxy or "
        "https_proxy, or set one up with -s --useProxy --proxyHost USER@HOST --proxyPort "
        "PORT\n");
    return;
  }
  const std::string shown = Printable(MaskCredentials(*request.proxyHost), kShownMax);
  Credentials given = SplitCredentials(*request.proxyHost);
  const bool has_password = !given.password.empty();
  Wipe(given.password);
  if (has_password) {
    WriteLog(
        "Error: the proxy %s refuses the credentials given: check USER:PASSWORD in its "
        "proxyHost\n",
        shown.c_str());
  } else {
    // The host alone: the hint shows where the credentials go.
    const std::string host = Printable(given.address, kShownMax);
    WriteLog(
        "Error: the proxy %s asks for credentials: run the setup again with --proxyHost "
        "USER@%s (it asks for the password, or reads it with --proxyPasswdFile), or write "
        "USER:PASSWORD@%s into proxyHost in zarv.conf\n",
        shown.c_str(), host.c_str(), host.c_str());
  }
}

}  // namespace

std::string AskedAddress(const ServiceRequest& request) {
  return MaskCredentials(request.url);
}

std::string WithoutProxyPassword(const std::string& text, const ServiceRequest& request) {
  std::string password = HasProxy(request) ? PasswordIn(*request.proxyHost) : "";
  if (password.empty()) return text;
  // Only where it stands as credentials, between the user's ":" and the
  // "@" of the host: masking every match of a short password would mangle
  // the message and show where its letters are.
  std::string given = ":" + password + "@";
  std::string out = text;
  for (size_t at = out.find(given); at != std::string::npos; at = out.find(given, at + 5))
    out.replace(at, given.size(), ":***@");
  Wipe(password);
  Wipe(given);
  return out;
}

void LogFailureHint(CURL* curl, CURLcode code, const ServiceRequest& request) {
  if (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_RESOLVE_HOST ||
      code == CURLE_COULDNT_CONNECT) {
    LogUnreachableHint(request);
    return;
  }
  if (code == CURLE_PEER_FAILED_VERIFICATION) {
    WriteLog(
        "Error: the certificate of %s is not trusted: install ca-certificates, or point "
        "SSL_CERT_FILE at the CA that signed it\n",
        Printable(HostOf(AskedAddress(request)), kShownMax).c_str());
    return;
  }
  // A proxy may refuse a tunnel with 407, or answer 407 (tinyproxy: 401 to
  // wrong credentials) and close before it has read the request's body,
  // which ends the transfer with a reset.
  long connect_code = 0;
  long status = 0;
  if ((curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connect_code) == CURLE_OK &&
       connect_code == 407) ||
      (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
       IsProxyRefusal(status, request)))
    LogProxyHint(request);
}

void LogStatusHint(CURL* curl, long status, const ServiceRequest& request) {
  if (IsProxyRefusal(status, request)) {
    LogProxyHint(request);
    return;
  }
  if (status >= 300 && status < 400) {
    char* location = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
      WriteLog("Error: %s redirects to %s, which zarv does not follow\n",
               Printable(AskedAddress(request), kShownMax).c_str(),
               Printable(MaskCredentials(location), kShownMax).c_str());
    } else {
      WriteLog("Error: %s redirects without naming where to\n",
               Printable(AskedAddress(request), kShownMax).c_str());
    }
    return;
  }
  if ((status == 401 || status == 403) && request.type == static_cast<int32_t>(kRequestSetup)) {
    LogRegistrationRefused();
    return;
  }
  if (status >= 500 && status < 600) {
    // The service's own failure: nothing in zarv or its settings to mend.
    WriteLog("Error: the service failed at %s (status %ld), not zarv; %s\n",
             Printable(AskedAddress(request), kShownMax).c_str(), status,
             request.type == static_cast<int32_t>(kRequestSetup) ? "run the setup again later"
                                                                 : "the next run tries again");
    return;
  }
  WriteLog("Error: the address asked was %s\n",
           Printable(AskedAddress(request), kShownMax).c_str());
}

void LogRegistrationRefused() {
  WriteLog(
      "Error: the service refused the registration: check the login, the password and the "
      "target site (--login, --passwd, --target)\n");
}
