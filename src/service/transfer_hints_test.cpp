#include "service/transfer_hints.h"

#include <gtest/gtest.h>

#include <string>

#include "service/request.h"

namespace {

TEST(WithoutProxyPassword, MasksTheCredentialsOnly) {
  ServiceRequest request;
  request.useProxy = true;
  const struct {
    const char* proxy_host;
    const char* text;
    const char* shown;
  } cases[] = {
      // A short password is also a letter of libcurl's words: they stay.
      {"u:o@127.0.0.1", "Failed to connect to 127.0.0.1 port 1: Couldn't connect to server",
       "Failed to connect to 127.0.0.1 port 1: Couldn't connect to server"},
      {"u:o@127.0.0.1", "Unsupported proxy syntax in 'u:o@127.0.0.1'",
       "Unsupported proxy syntax in 'u:***@127.0.0.1'"},
      {"http://u:p:w@d@host", "Could not resolve proxy: http://u:p:w@d@host, again u:p:w@d@host",
       "Could not resolve proxy: http://u:***@host, again u:***@host"},
      {"host", "Could not resolve proxy: host", "Could not resolve proxy: host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy_host);
    request.proxyHost = c.proxy_host;
    EXPECT_EQ(WithoutProxyPassword(c.text, request), c.shown);
  }
}

}  // namespace
