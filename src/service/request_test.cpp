#include "service/request.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "config/conf.h"
#include "containers/dict_hash.h"
#include "service/transfer.h"
#include "support/process.h"

namespace {

// The index is the request type, so the order has to match the type numbers 0 to 5.
const char* const kEndpoints[] = {"ping", "product", "setup", "targets", "channels", "jobs"};

// The service base the request tests name in place of the built-in one.
const std::string kTestBase = "http://127.0.0.1:1/s";

// Stores the values as given, without the encoding that AddRequestParam applies, so a test decides
// exactly what BuildRequestUrl gets to see. The 8 buckets fix the iteration order the URL tests
// expect.
std::unique_ptr<dict_hash> Params(std::initializer_list<std::pair<const char*, const char*>> kv) {
  std::unique_ptr<dict_hash> dict = dict_hash_new(8);
  for (const auto& [key, value] : kv) dict_hash_add(*dict, key, make_string_value(value));
  return dict;
}

// Covers the three outcomes for a byte: kept, turned into "+", or written as "%XX". A literal "+"
// has to become "%2B", since a bare one stands for white space. The bytes from 0x80 up also check
// that a signed char does not upset the hex digits.
TEST(UrlEncode, EncodesAllButLettersAndDigits) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {" ", "+"},
      {"\t\n\v\f\r", "+++++"},
      {".", "%2E"},
      {"=", "%3D"},
      {"&", "%26"},
      {"?", "%3F"},
      {"+", "%2B"},
      {"%", "%25"},
      {"-_~*/", "%2D%5F%7E%2A%2F"},
      {"\xC3\xBC", "%C3%BC"},
      {"\x01\x7F\x80\xFF", "%01%7F%80%FF"},
      {"azAZ09", "azAZ09"},
      {"a b=c", "a+b%3Dc"},
  };
  for (const auto& c : cases) {
    const std::string encoded = UrlEncode(c.in);
    EXPECT_EQ(encoded, c.out) << c.in;
    // UrlEncode reserves three bytes for each input byte, the worst case, as when "." becomes
    // "%2E".
    EXPECT_LE(encoded.size(), 3 * strlen(c.in));
  }
  EXPECT_EQ(UrlEncode(nullptr), "");
}

TEST(UnscrambleText, EachTextIsAValueOfItsOwn) {
  const unsigned char probe[] = {1, 0};
  const unsigned char key = static_cast<unsigned char>((*UnscrambleText(probe))[0]);
  auto record = [key](const std::string& text) {
    std::string r(1, static_cast<char>(text.size()));
    for (char c : text) r += static_cast<char>(static_cast<unsigned char>(c) ^ key);
    return r;
  };

  const unsigned char empty[] = {0, 'x'};
  EXPECT_EQ(UnscrambleText(empty), std::nullopt);
  EXPECT_EQ(UnscrambleText(nullptr), std::nullopt);

  const std::string first = record("a longer first text");
  const std::string second = record("short");
  const std::optional<std::string> a =
      UnscrambleText(reinterpret_cast<const unsigned char*>(first.data()));
  const std::optional<std::string> b =
      UnscrambleText(reinterpret_cast<const unsigned char*>(second.data()));
  EXPECT_EQ(a, "a longer first text");
  EXPECT_EQ(b, "short");
  // A zero byte ends the text.
  const std::string with_zero = record(std::string("ab\0cd", 5));
  EXPECT_EQ(UnscrambleText(reinterpret_cast<const unsigned char*>(with_zero.data())), "ab");

  EXPECT_EQ(UnscrambleText(AccessHashFormatRecord()), "%s:zarv1:%s");
}

// The common base is found by cutting "/ping" off the address of type 0; the other five types then
// have to share it. The length is asserted first because the subtraction would wrap on a shorter
// address.
TEST(ServiceAddress, TableOrEnvironment) {
  const std::string ping = ServiceAddress(kRequestPing, "");
  ASSERT_GT(ping.size(), strlen("/ping"));
  const std::string base = ping.substr(0, ping.size() - strlen("/ping"));
  for (uint32_t type = 0; type < 6; ++type) {
    const std::string address = ServiceAddress(type, "");
    EXPECT_EQ(address, base + "/" + kEndpoints[type]);
    EXPECT_LE(address.size(), 79u);
  }

  EXPECT_EQ(ServiceAddress(kRequestJobs, ""), base + "/jobs");
  const std::string svc = "http://127.0.0.1:8080/svc";
  EXPECT_EQ(ServiceAddress(kRequestJobs, svc), "http://127.0.0.1:8080/svc/jobs");
  EXPECT_EQ(ServiceAddress(kRequestSetup, svc), "http://127.0.0.1:8080/svc/setup");
  // A base of 117 bytes shows that a given base is not held to the 79 byte bound checked for the
  // built-in addresses.
  const std::string long_base = "http://127.0.0.1/" + std::string(100, 'p');
  EXPECT_EQ(ServiceAddress(kRequestTargets, long_base), long_base + "/targets");
}

// Null and an empty dictionary both give the bare address without "?". The stored "%3D" comes out
// unchanged, which shows that joining does not encode a second time.
TEST(BuildRequestUrl, JoinsParametersInIterationOrder) {
  EXPECT_EQ(BuildRequestUrl(kRequestJobs, nullptr, kTestBase), "http://127.0.0.1:1/s/jobs");
  EXPECT_EQ(BuildRequestUrl(kRequestJobs, Params({}).get(), kTestBase),
            "http://127.0.0.1:1/s/jobs");
  EXPECT_EQ(BuildRequestUrl(kRequestTargets, Params({{"k", "v"}}).get(), kTestBase),
            "http://127.0.0.1:1/s/targets?k=v");
  // One byte keys land in bucket key & 7: iteration gives a, b, c.
  EXPECT_EQ(BuildRequestUrl(kRequestSetup, Params({{"c", "3"}, {"a", "1"}, {"b", "%3D"}}).get(),
                            kTestBase),
            "http://127.0.0.1:1/s/setup?a=1&b=%3D&c=3");
}

// Gives each test a configuration in its own temporary directory. dir_ is declared before conf_
// and so is destroyed after it.
class CreateServiceRequestTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(conf_create(conf_, dir_.path()), nullptr); }

  TempDir dir_;
  Conf conf_;
};

TEST_F(CreateServiceRequestTest, NeedsParametersExceptForType0) {
  std::unique_ptr<ServiceRequest> ping =
      CreateServiceRequest(conf_, kRequestPing, nullptr, kTestBase);
  ASSERT_NE(ping, nullptr);
  EXPECT_EQ(ping->type, 0);
  EXPECT_EQ(ping->url, "http://127.0.0.1:1/s/ping");
  EXPECT_EQ(ping->post_body, std::nullopt);  // a GET
  EXPECT_FALSE(ping->useProxy);
  EXPECT_EQ(ping->response, nullptr);
  // Types 1 to 5 are refused without parameters, while type 0 above becomes a GET.
  for (uint32_t type = 1; type < 6; ++type) {
    EXPECT_EQ(CreateServiceRequest(conf_, type, nullptr, kTestBase), nullptr) << type;
  }

  std::unique_ptr<ServiceRequest> jobs =
      CreateServiceRequest(conf_, kRequestJobs, Params({{"a", "1"}}).get(), kTestBase);
  ASSERT_NE(jobs, nullptr);
  EXPECT_EQ(jobs->type, 5);
  EXPECT_EQ(jobs->url, "http://127.0.0.1:1/s/jobs");
  // The "?" belongs to neither part: the address ends before it and the body starts after it.
  EXPECT_EQ(jobs->post_body, "a=1");
}

// Each case writes its settings into a fresh configuration and then builds a type 0 request, which
// needs no parameters. Optional values tell an absent host or port from an empty one.
TEST_F(CreateServiceRequestTest, ProxySettings) {
  struct Setting {
    const char* section;
    const char* key;
    const char* value;
  };
  struct Case {
    const char* name;
    std::vector<Setting> settings;
    bool use;
    std::optional<std::string> host;
    std::optional<std::string> port;
  };
  // The cases cover three rules: any non-zero number switches the proxy on, while "yes" counts as
  // off; with the proxy off, host and port are not read; and "Connect" replaces "SETUP" as a
  // whole, but only if it names "useProxy" itself, even with "0".
  const Case cases[] = {
      {"none", {}, false, std::nullopt, std::nullopt},
      {"setup",
       {{"SETUP", "useProxy", "1"},
        {"SETUP", "proxyHost", "proxy"},
        {"SETUP", "proxyPort", "3128"}},
       true,
       "proxy",
       "3128"},
      {"setup off",
       {{"SETUP", "useProxy", "0"},
        {"SETUP", "proxyHost", "proxy"},
        {"SETUP", "proxyPort", "3128"}},
       false,
       std::nullopt,
       std::nullopt},
      {"setup not a number",
       {{"SETUP", "useProxy", "yes"}, {"SETUP", "proxyHost", "proxy"}},
       false,
       std::nullopt,
       std::nullopt},
      {"setup host only",
       {{"SETUP", "useProxy", "1"}, {"SETUP", "proxyHost", "proxy"}},
       true,
       "proxy",
       std::nullopt},
      {"setup port only",
       {{"SETUP", "useProxy", "2"}, {"SETUP", "proxyPort", "80"}},
       true,
       std::nullopt,
       "80"},
      {"connect wins",
       {{"SETUP", "useProxy", "1"},
        {"SETUP", "proxyHost", "setup-proxy"},
        {"SETUP", "proxyPort", "1"},
        {"Connect", "useProxy", "1"},
        {"Connect", "proxyHost", "connect-proxy"},
        {"Connect", "proxyPort", "2"}},
       true,
       "connect-proxy",
       "2"},
      {"connect off overrides setup",
       {{"SETUP", "useProxy", "1"},
        {"SETUP", "proxyHost", "setup-proxy"},
        {"Connect", "useProxy", "0"}},
       false,
       std::nullopt,
       std::nullopt},
      {"connect without useProxy",
       {{"Connect", "proxyHost", "connect-proxy"},
        {"SETUP", "useProxy", "1"},
        {"SETUP", "proxyHost", "setup-proxy"}},
       true,
       "setup-proxy",
       std::nullopt},
      {"connect host missing",
       {{"Connect", "useProxy", "1"}, {"SETUP", "proxyHost", "setup-proxy"}},
       true,
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(conf_create(conf_, dir_.path()), nullptr);  // a fresh one for each case
    for (const Setting& s : c.settings) conf_set(conf_, s.value, s.key, s.section);
    // The empty base selects the built-in address; only the proxy fields are checked.
    std::unique_ptr<ServiceRequest> request =
        CreateServiceRequest(conf_, kRequestPing, nullptr, "");
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->useProxy, c.use);
    EXPECT_EQ(request->proxyHost, c.host);
    EXPECT_EQ(request->proxyPort, c.port);
  }
}

}  // namespace
