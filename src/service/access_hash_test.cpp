/*
 * Compares Base64Encode and MakeAccessHash with fixed expected strings, from partial groups and
 * refused input up to a login of 1500 characters.
 */
#include "service/access_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64Encode, PadsPartialGroups) {
  // The counts stop at 16, so the literal's closing NUL is never encoded; 16 is also the size of
  // an MD5 digest, five full groups and one byte over, hence "==".
  const unsigned char text[] = "0123456789abcdef";
  struct {
    int count;
    const char* expected;
  } cases[] = {
      {1, "MA=="},
      {2, "MDE="},
      {3, "MDEy"},
      {16, "MDEyMzQ1Njc4OWFiY2RlZg=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(text, c.count), std::optional<std::string>(c.expected)) << c.count;
  }
  // Bits regroup as 63, 63, 56, 0, giving "//4A"; sign-extended bytes would spoil this, and the
  // zero byte must not end the input.
  const unsigned char high[] = {0xFF, 0xFE, 0x00};
  EXPECT_EQ(Base64Encode(high, 3), std::optional<std::string>("//4A"));
}

TEST(Base64Encode, NothingForNoBytes) {
  const unsigned char text[] = "abc";
  EXPECT_EQ(Base64Encode(text, 0), std::nullopt);
  EXPECT_EQ(Base64Encode(text, -1), std::nullopt);
  // The count is positive here, so only the null pointer can cause the refusal.
  EXPECT_EQ(Base64Encode(nullptr, 3), std::nullopt);
}

// Expected values: printf '%s' 'login:zarv1:pw' | openssl md5 -binary | base64
TEST(MakeAccessHash, MatchesDigestOfFormattedText) {
  struct {
    // A std::string owns the text built at run time, keeping c_str() valid during the call.
    std::string login;
    std::string passwd;
    const char* expected;
  } cases[] = {
      {"login", "pw", "xUbkftLyAEpFPd7xeSqi2g=="},
      {"login", "px", "5Bz798jhYHIRrFGpKaB6SQ=="},
      {"logim", "pw", "iodVYaURKqHy8E0UC26H8g=="},
      {"", "", "EBpWiBPJXCuePCxZjgt1Pg=="},
      // Longer than any fixed formatting area: the whole text is hashed.
      {std::string(1500, 'a'), "pw", "FIbekMTQFg73aj5zUPvFKQ=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeAccessHash(c.login.c_str(), c.passwd.c_str()), c.expected) << c.login;
  }
}

}  // namespace
