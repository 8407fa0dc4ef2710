// Whether a directory of certificates is hashed, that is usable as a CA
// path: OpenSSL finds a certificate there by the link "HASH.0" that
// c_rehash or update-ca-certificates makes.
#ifndef ZARV_BASE_HASHED_DIR_H_
#define ZARV_BASE_HASHED_DIR_H_

#include <string>

// True when `dir` holds an entry "*.0".
bool IsHashedDirectory(const std::string& dir);

#endif  // ZARV_BASE_HASHED_DIR_H_
