// Small text helpers every layer uses: the C-locale letter-or-digit test,
// decimal numbers read by the C library's rules, the local-time stamp, and
// the forms in which texts that may hold secrets or stray bytes are shown.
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

// Whether a serial text names a serial at all: read as ParseSerial reads
// it, but unclamped, it is -1 (no serial) or from 0 to 4294967295. Null is
// 0, which is.
bool SerialInRange(const char* text);

// ParseSerial as unsigned 32 bits: negative numbers wrap as a conversion to
// unsigned does ("-1" reads as 4294967295).
uint32_t ParseUint32(const char* text);

// Decimal digits only, nothing else, at most `max`. False (and *number
// untouched) for anything else, the empty text and null included.
bool ParseWholeNumber(const char* text, uint64_t max, uint64_t* number);

// A number of whole seconds, at most `max`: decimal digits, optionally
// followed by "s", with blanks (spaces, tabs) around them allowed ("3",
// "3s", " 3 "). False (and *seconds untouched) for anything else ("1e1",
// "3 s", "-3"), the empty text and null included.
bool ParseWholeSeconds(const char* text, uint32_t max, uint32_t* seconds);

// A proxy host or an address as it may be shown: the password of
// "[scheme://]USER:PASSWORD@HOST..." becomes "***" ("USER:***@HOST...").
// Everything between the first ":" after the scheme and the last "@" is
// taken for the password, so that one holding ":", "@" or "/" is hidden
// whole. A text without both is returned as it is.
std::string MaskCredentials(const std::string& text);
// The password MaskCredentials hides, or "" when there is none.
std::string PasswordIn(const std::string& text);

// "[scheme://][USER[:PASSWORD]@]HOST..." taken apart by the rule of
// MaskCredentials: the host is what follows the last "@", the user what
// comes before the first ":" ahead of it, the password the rest. `address`
// is the text without the credentials ("scheme://HOST..."). The user and
// the password are as written, "%XX" escapes and all.
struct Credentials {
  std::string address;
  bool has_user = false;
  std::string user;
  bool has_password = false;  // a ":" after the user, even with nothing behind it
  std::string password;
};
Credentials SplitCredentials(const std::string& text);

// `text` with each "%XX" (two hex digits) read as the byte it stands for; a
// "%" not followed by two hex digits stays as it is.
std::string PercentDecoded(const std::string& text);
// Every byte but ASCII letters, digits and "-._~" written as "%XX", so that
// PercentDecoded gives `text` back and it holds nothing that zarv.conf or a
// credential's ":" and "@" would read otherwise.
std::string PercentEncoded(const std::string& text);

// A text from outside (an answer, a header, an environment value, a path, a
// name from a file) fit for one log line: control bytes and 0x7F become "?",
// and beyond `max` bytes it is cut and ends in "...". Every such text goes
// through it before it is logged, so that none can forge a line.
std::string Printable(const std::string& text, size_t max = SIZE_MAX);

// "YYYY-MM-DD hh:mm:ss" in local time.
std::string LocalTimeText(time_t seconds);

#endif  // ZARV_BASE_TEXT_H_
