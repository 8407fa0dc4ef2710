// Small text helpers every layer uses: the C-locale letter-or-digit test,
// decimal numbers read by the C library's rules, and the local-time stamp.
#ifndef ZARV_BASE_TEXT_H_
#define ZARV_BASE_TEXT_H_

#include <cstdint>
#include <ctime>
#include <string>

// ASCII letters and digits only, whatever the locale.
bool IsLetterOrDigit(unsigned char c);

// A decimal number the way strtol reads it in base 10, clamped to the signed
// 32-bit range: leading blanks and a sign, stops at the first non-digit, no
// digits give 0. Null reads as 0.
int32_t ParseInt32(const char* text);

// A serial, which is stored as unsigned 32 bits ("%u") but may come signed:
// the same reading into a wide type, clamped to the range from INT32_MIN to
// 4294967295 (UINT32_MAX), so that every stored serial reads as itself and
// a negative one as it always did. Null reads as 0.
int64_t ParseSerial(const char* text);

// ParseSerial as unsigned 32 bits: negative numbers wrap as a conversion to
// unsigned does ("-1" reads as 4294967295).
uint32_t ParseUint32(const char* text);

// Decimal digits only, nothing else, at most `max`. False (and *number
// untouched) for anything else, the empty text and null included.
bool ParseWholeNumber(const char* text, uint64_t max, uint64_t* number);

// A number of whole seconds: decimal digits only, nothing else, at most
// `max`. False (and *seconds untouched) for anything else, the empty text
// and null included.
bool ParseWholeSeconds(const char* text, uint32_t max, uint32_t* seconds);

// "YYYY-MM-DD hh:mm:ss" in local time.
std::string LocalTimeText(time_t seconds);

#endif  // ZARV_BASE_TEXT_H_
