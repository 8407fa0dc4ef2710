#include "base/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

namespace {

TEST(ParseInt32, CLibraryRules) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {{"42", 42},
               {"  -7x", -7},
               {"+5", 5},
               {"abc", 0},
               {"", 0},
               {"\t 12 3", 12},
               {"2147483648", INT32_MAX},
               {"-2147483649", INT32_MIN}};
  for (const Case& c : cases) EXPECT_EQ(ParseInt32(c.text), c.value) << c.text;
  EXPECT_EQ(ParseInt32(nullptr), 0);
}

TEST(ParseSerial, UnsignedRangeAsItIsNegativesSigned) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"2200000000", 2200000000}, {"99999999999", 4294967295}, {"-1", -1},
      {"-2147483648", INT32_MIN}, {"-99999999999", INT32_MIN}, {"+3000000000x", 3000000000}};
  for (const Case& c : cases) EXPECT_EQ(ParseSerial(c.text), c.value) << c.text;
  EXPECT_EQ(ParseSerial(nullptr), 0);
}

TEST(ParseUint32, StoredSerialsAndTimes) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {{"0", 0},
               {"2147483648", 2147483648u},  // 2038-01-19 and after
               {"4294967295", 4294967295u},
               {"4294967296", 4294967295u},
               {"-1", 4294967295u},
               {" 12x", 12},
               {"abc", 0}};
  for (const Case& c : cases) EXPECT_EQ(ParseUint32(c.text), c.value) << c.text;
  EXPECT_EQ(ParseUint32(nullptr), 0u);
}

TEST(SerialInRange, UnsignedThirtyTwoBitsOrNoSerial) {
  struct Case {
    const char* text;
    bool in_range;
  } cases[] = {{"0", true},
               {"4294967295", true},
               {" 42x", true},
               {"-1", true},
               {"abc", true},
               {"-0", true},
               {"4294967296", false},
               {"99999999999", false},
               {"-2", false},
               {"-4294967295", false},
               {"99999999999999999999999", false}};
  for (const Case& c : cases) EXPECT_EQ(SerialInRange(c.text), c.in_range) << c.text;
  EXPECT_TRUE(SerialInRange(nullptr));
}

TEST(MaskCredentials, PasswordHiddenWhateverItHolds) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {{"jane:s3cret@proxy.lan", "jane:***@proxy.lan"},
               {"http://jane:s3cret@proxy.lan:3128", "http://jane:***@proxy.lan:3128"},
               {"jane:a:b@c/d@proxy.lan", "jane:***@proxy.lan"},
               {"proxy.lan", "proxy.lan"},
               {"proxy.lan:3128", "proxy.lan:3128"},
               {"jane@proxy.lan", "jane@proxy.lan"},
               {"http://127.0.0.1:8080/pvr", "http://127.0.0.1:8080/pvr"},
               {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(MaskCredentials(c.text), c.shown) << c.text;
  EXPECT_EQ(PasswordIn("http://jane:a:b@c@proxy.lan"), "a:b@c");
  EXPECT_EQ(PasswordIn("jane@proxy.lan"), "");
}

TEST(SplitCredentials, HostAfterTheLastAtUserBeforeTheFirstColon) {
  struct Case {
    const char* text;
    const char* address;
    const char* user;      // null: none
    const char* password;  // null: none
  } cases[] = {
      {"jane:s3cret@proxy.lan", "proxy.lan", "jane", "s3cret"},
      {"http://jane:s3cret@proxy.lan:3128", "http://proxy.lan:3128", "jane", "s3cret"},
      {"jane:a:b@c/d%#@proxy.lan", "proxy.lan", "jane", "a:b@c/d%#"},
      {"jane@proxy.lan", "proxy.lan", "jane", nullptr},
      {"jane:@proxy.lan", "proxy.lan", "jane", ""},
      {"proxy.lan:3128", "proxy.lan:3128", nullptr, nullptr},
      {"http://proxy.lan", "http://proxy.lan", nullptr, nullptr},
      {"j%40ne:p%3Ass@proxy.lan", "proxy.lan", "j%40ne", "p%3Ass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Credentials parts = SplitCredentials(c.text);
    EXPECT_EQ(parts.address, c.address);
    EXPECT_EQ(parts.has_user, c.user != nullptr);
    EXPECT_EQ(parts.user, c.user ? c.user : "");
    EXPECT_EQ(parts.has_password, c.password != nullptr);
    EXPECT_EQ(parts.password, c.password ? c.password : "");
    // What is hidden when shown is just the password taken here.
    EXPECT_EQ(PasswordIn(c.text), c.password ? c.password : "");
  }
}

TEST(PercentCoding, EscapesReadBackAndRawPercentSignsStay) {
  EXPECT_EQ(PercentDecoded("p%40ss%3a%2F%25"), "p@ss:/%");
  EXPECT_EQ(PercentDecoded("100%"), "100%");
  EXPECT_EQ(PercentDecoded("%zz%4"), "%zz%4");
  EXPECT_EQ(PercentDecoded("a%00b"), std::string("a\0b", 3));
  const std::string raw = "p@ss:w/o%rd#;\"\n x~";
  EXPECT_EQ(PercentEncoded(raw), "p%40ss%3Aw%2Fo%25rd%23%3B%22%0A%20x~");
  EXPECT_EQ(PercentDecoded(PercentEncoded(raw)), raw);
}

TEST(Printable, ControlBytesShownAndLongTextsCut) {
  EXPECT_EQ(Printable("http://a/b", 40), "http://a/b");
  EXPECT_EQ(Printable(std::string("a\r\nb\0c\x7f", 7), 40), "a??b?c?");
  EXPECT_EQ(Printable("abcdef", 3), "abc...");
  EXPECT_EQ(Printable("12\nWarning: forged"), "12?Warning: forged");
}

TEST(IsLetterOrDigit, AsciiOnly) {
  int count = 0;
  for (int c = 0; c < 256; ++c) count += IsLetterOrDigit(static_cast<unsigned char>(c));
  EXPECT_EQ(count, 62);
  EXPECT_TRUE(IsLetterOrDigit('z'));
  EXPECT_FALSE(IsLetterOrDigit('_'));
  EXPECT_FALSE(IsLetterOrDigit(0xE9));
}

TEST(ParseWholeSeconds, DigitsWithATrailingSAndBlanksUpToTheBound) {
  struct Case {
    const char* text;
    bool taken;
    uint32_t value;
  } cases[] = {{"5", true, 5},         {"0", true, 0},      {"007", true, 7},
               {"86400", true, 86400}, {"86401", false, 0}, {"99999999999999999999", false, 0},
               {"", false, 0},         {"-5", false, 0},    {"+5", false, 0},
               {" 5", true, 5},        {"5 ", true, 5},     {"5s", true, 5},
               {"\t 5s \t", true, 5},  {"5 s", false, 0},   {"5ss", false, 0},
               {"s", false, 0},        {"  ", false, 0},    {"1e1", false, 0},
               {"1.5", false, 0},      {"0x10", false, 0},  {"5\n", false, 0}};
  for (const Case& c : cases) {
    uint32_t seconds = 4242;
    EXPECT_EQ(ParseWholeSeconds(c.text, 86400, &seconds), c.taken) << c.text;
    EXPECT_EQ(seconds, c.taken ? c.value : 4242u) << c.text;
  }
  uint32_t seconds = 1;
  EXPECT_FALSE(ParseWholeSeconds(nullptr, 86400, &seconds));
}

TEST(LocalTimeText, ZeroFilledFields) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(LocalTimeText(1704099903), "2024-01-01 09:05:03");
  EXPECT_EQ(LocalTimeText(0), "1970-01-01 00:00:00");
}

}  // namespace
