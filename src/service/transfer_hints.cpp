#include "service/transfer_hints.h"

#include <memory>

#include "base/log.h"
#include "base/text.h"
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

void LogProxyHint(const ServiceRequest& request) {
  if (!HasProxy(request)) {
    WriteLog(
        "Error: a proxy asks for credentials: give them in its URL in http_proxy or "
        "https_proxy, or set one up with -s --useProxy --proxyHost USER:PASSWORD@HOST "
        "--proxyPort PORT\n");
    return;
  }
  const std::string shown = Printable(MaskCredentials(*request.proxyHost), kShownMax);
  if (!PasswordIn(*request.proxyHost).empty()) {
    WriteLog(
        "Error: the proxy %s refuses the credentials given: check USER:PASSWORD in its "
        "proxyHost\n",
        shown.c_str());
  } else {
    WriteLog(
        "Error: the proxy %s asks for credentials: run the setup again with --proxyHost "
        "USER:PASSWORD@%s, or write them so into proxyHost in zarv.conf\n",
        shown.c_str(), shown.c_str());
  }
}

}  // namespace

std::string AskedAddress(const ServiceRequest& request) {
  return MaskCredentials(request.url);
}

std::string WithoutProxyPassword(const std::string& text, const ServiceRequest& request) {
  const std::string password = HasProxy(request) ? PasswordIn(*request.proxyHost) : "";
  if (password.empty()) return text;
  // Only where it stands as credentials, between the user's ":" and the
  // "@" of the host: masking every match of a short password would mangle
  // the message and show where its letters are.
  const std::string given = ":" + password + "@";
  std::string out = text;
  for (size_t at = out.find(given); at != std::string::npos; at = out.find(given, at + 5))
    out.replace(at, given.size(), ":***@");
  return out;
}

void LogFailureHint(CURL* curl, CURLcode code, const ServiceRequest& request) {
  if (code == CURLE_PEER_FAILED_VERIFICATION) {
    WriteLog(
        "Error: the certificate of %s is not trusted: install ca-certificates, or point "
        "SSL_CERT_FILE at the CA that signed it\n",
        Printable(HostOf(AskedAddress(request)), kShownMax).c_str());
    return;
  }
  // A proxy may refuse a tunnel with 407, or answer 407 and close before
  // it has read the request's body, which ends the transfer with a reset.
  long connect_code = 0;
  long status = 0;
  if ((curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connect_code) == CURLE_OK &&
       connect_code == 407) ||
      (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 407))
    LogProxyHint(request);
}

void LogStatusHint(CURL* curl, long status, const ServiceRequest& request) {
  if (status == 407) {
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
  WriteLog("Error: the address asked was %s\n",
           Printable(AskedAddress(request), kShownMax).c_str());
}
