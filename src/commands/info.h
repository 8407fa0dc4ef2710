// The information report of -i: account, site and the last data of each set.
#ifndef ZARV_COMMANDS_INFO_H_
#define ZARV_COMMANDS_INFO_H_

#include <cstdio>

void PrintInfo(FILE* out);
// The configuration's value, or `fallback`.
const char* GetOrDefault(const char* key, const char* section, const char* fallback);

#endif  // ZARV_COMMANDS_INFO_H_
