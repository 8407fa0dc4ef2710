#include "base/text.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

bool IsLetterOrDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int32_t ParseInt32(const char* text) {
  if (!text) return 0;
  long v = strtol(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int64_t ParseSerial(const char* text) {
  if (!text) return 0;
  long long v = strtoll(text, nullptr, 10);
  if (v > static_cast<long long>(UINT32_MAX)) return UINT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return v;
}

bool SerialInRange(const char* text) {
  if (!text) return true;
  errno = 0;
  long long v = strtoll(text, nullptr, 10);
  if (errno == ERANGE) return false;
  return v == -1 || (v >= 0 && v <= static_cast<long long>(UINT32_MAX));
}

uint32_t ParseUint32(const char* text) {
  return static_cast<uint32_t>(ParseSerial(text));
}

bool ParseWholeNumber(const char* text, uint64_t max, uint64_t* number) {
  if (!text || !*text) return false;
  uint64_t value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    uint64_t digit = static_cast<uint64_t>(*p - '0');
    if (value > (max - digit) / 10) return false;  // also keeps the sum from overflowing
    value = value * 10 + digit;
  }
  *number = value;
  return true;
}

bool ParseWholeSeconds(const char* text, uint32_t max, uint32_t* seconds) {
  if (!text) return false;
  std::string digits = text;
  const size_t first = digits.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  digits.erase(0, first);
  digits.erase(digits.find_last_not_of(" \t") + 1);
  if (digits.back() == 's') digits.pop_back();
  uint64_t value = 0;
  if (!ParseWholeNumber(digits.c_str(), max, &value)) return false;
  *seconds = static_cast<uint32_t>(value);
  return true;
}

namespace {

// Where the password of "[scheme://]USER:PASSWORD@HOST..." begins and how
// long it is; false when the text names none.
bool FindPassword(const std::string& text, size_t* start, size_t* length) {
  size_t begin = text.find("://");
  begin = begin == std::string::npos ? 0 : begin + 3;
  const size_t at = text.rfind('@');
  if (at == std::string::npos || at < begin) return false;
  const size_t colon = text.find(':', begin);
  if (colon == std::string::npos || colon > at) return false;
  *start = colon + 1;
  *length = at - colon - 1;
  return true;
}

}  // namespace

std::string MaskCredentials(const std::string& text) {
  size_t start = 0;
  size_t length = 0;
  if (!FindPassword(text, &start, &length)) return text;
  return text.substr(0, start) + "***" + text.substr(start + length);
}

std::string PasswordIn(const std::string& text) {
  size_t start = 0;
  size_t length = 0;
  return FindPassword(text, &start, &length) ? text.substr(start, length) : std::string();
}

Credentials SplitCredentials(const std::string& text) {
  Credentials parts;
  size_t begin = text.find("://");
  begin = begin == std::string::npos ? 0 : begin + 3;
  const size_t at = text.rfind('@');
  if (at == std::string::npos || at < begin) {
    parts.address = text;
    return parts;
  }
  parts.address = text.substr(0, begin) + text.substr(at + 1);
  parts.has_user = true;
  const std::string userinfo = text.substr(begin, at - begin);
  const size_t colon = userinfo.find(':');
  parts.user = userinfo.substr(0, colon);
  if (colon != std::string::npos) {
    parts.has_password = true;
    parts.password = userinfo.substr(colon + 1);
  }
  return parts;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentDecoded(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string PercentEncoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(3 * text.size());
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (IsLetterOrDigit(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::string Printable(const std::string& text, size_t max) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == max) {
      out += "...";
      break;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  }
  return out;
}

std::string LocalTimeText(time_t seconds) {
  struct tm local {};
  localtime_r(&seconds, &local);
  char text[96];  // room for any int fields, though 19 characters are used
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}
