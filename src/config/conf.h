// The run's configuration: a tree of section dictionaries of text values,
// bound to the data directory it was created for or read from, and its
// writer for zarv.conf. Lookups name the key before the section.
#ifndef ZARV_CONFIG_CONF_H_
#define ZARV_CONFIG_CONF_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "containers/dict_hash.h"

// Result of conf_write when zarv.conf could not be replaced.
constexpr int kConfWriteFailed = 502;

// Drops the configuration and conf_dir.
void conf_release();
// A new empty configuration of 32 buckets bound to `dir`.
dict_hash* conf_create(const std::string& dir);
// Binds `dir` (even on failure) and reads `dir`/zarv.conf; null when the file
// cannot be opened or parsed.
dict_hash* conf_read(const std::string& dir, bool verbose);

// The value text, owned by the store, or null.
const std::string* conf_get(const char* key, const char* section);
bool conf_has(const char* key, const char* section);
// True when the value reads as a decimal number greater than 0.
bool conf_get_flag(const char* key, const char* section);
// "serial" / "lastSync" of the section of request type 3 to 5, else 0.
int32_t conf_get_serial(uint32_t type);
int32_t conf_get_last_sync(uint32_t type);
// Stores copies; replaces the most recently added entry of an existing key.
void conf_set(const char* value, const char* key, const char* section);
// Replaces zarv.conf atomically (temporary file, fsync, rename, mode 0600).
// 0 on success or when there is no configuration, kConfWriteFailed otherwise;
// the previous zarv.conf is then untouched.
int conf_write();
// The data directory the store is bound to, or null.
const char* conf_dir();

// "TARGETS", "CHANNELS" and "JOBS" for request types 3, 4 and 5, else null.
const char* conf_section_name(uint32_t type);

// Writes `dict` in the zarv.conf layout: "[name]\n" for a nested dictionary,
// followed by its entries, "key=value;\n" for a text, in iteration order.
void conf_write_dict(FILE* out, const dict_hash& dict);

// Reads a number the way the C library's strtol does in base 10, clamped to
// the signed 32-bit range: leading blanks and a sign, stops at the first
// non-digit, no digits give 0.
int32_t conf_parse_int(const char* text);

#endif  // ZARV_CONFIG_CONF_H_
