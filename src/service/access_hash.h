// The access hash sent instead of the password: Base64 of the MD5 digest of
// login and password put into the access-hash format.
#ifndef ZARV_SERVICE_ACCESS_HASH_H_
#define ZARV_SERVICE_ACCESS_HASH_H_

#include <optional>
#include <string>

// 24 characters, the last two "=".
std::string MakeAccessHash(const char* login, const char* passwd);

// Standard Base64 with padding and no line breaks; nothing when `bytes` is
// null or `count` is 0 or less.
std::optional<std::string> Base64Encode(const unsigned char* bytes, int count);

#endif  // ZARV_SERVICE_ACCESS_HASH_H_
