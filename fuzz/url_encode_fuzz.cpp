// UrlEncode on the input up to its first zero byte. The output holds only
// letters, digits, "+" and "%XX" in upper-case hex, and decodes back to the
// input with each white-space byte turned into a blank.
#include <stdlib.h>

#include <cstdint>
#include <string>

#include "service/request.h"

namespace {

bool IsAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case included: the encoder writes upper case only
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string text(raw.c_str());
  const std::string encoded = UrlEncode(text.c_str());

  std::string decoded;
  for (size_t i = 0; i < encoded.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(encoded[i]);
    if (IsAlnum(c)) {
      decoded += static_cast<char>(c);
    } else if (c == '+') {
      decoded += ' ';
    } else if (c == '%') {
      if (i + 2 >= encoded.size()) abort();
      const int high = HexDigit(encoded[i + 1]);
      const int low = HexDigit(encoded[i + 2]);
      if (high < 0 || low < 0) abort();
      const unsigned char byte = static_cast<unsigned char>(high * 16 + low);
      // Bytes that have a shorter form never come as "%XX".
      if (IsAlnum(byte) || IsSpace(byte) || byte == 0) abort();
      decoded += static_cast<char>(byte);
      i += 2;
    } else {
      abort();
    }
  }

  std::string want = text;
  for (char& c : want) {
    if (IsSpace(static_cast<unsigned char>(c))) c = ' ';
  }
  if (decoded != want) abort();
  return 0;
}
