#include "base/text.h"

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
  uint64_t value = 0;
  if (!ParseWholeNumber(text, max, &value)) return false;
  *seconds = static_cast<uint32_t>(value);
  return true;
}

std::string LocalTimeText(time_t seconds) {
  struct tm local {};
  localtime_r(&seconds, &local);
  char text[96];  // room for any int fields, though 19 characters are used
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}
