// The information report of -i: account, site and the last data of each set.
#ifndef ZARV_COMMANDS_INFO_H_
#define ZARV_COMMANDS_INFO_H_

#include <cstdio>

class Conf;

// The report on `out` from `conf`.
void PrintInfo(FILE* out, const Conf& conf);
// The configuration's value, or `fallback`.
const char* GetOrDefault(const Conf& conf, const char* key, const char* section,
                         const char* fallback);

#endif  // ZARV_COMMANDS_INFO_H_
