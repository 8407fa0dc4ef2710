// The sequence of one run: options, directories, configuration, the command,
// the closing log line, and the result code.
#ifndef ZARV_FRONT_DRIVER_H_
#define ZARV_FRONT_DRIVER_H_

#include <cstdint>

// 0 when `path` names a directory afterwards, -1 otherwise. With `create`, a
// missing last level is made with mode 0755.
int EnsureDirectory(const char* path, bool create);

// Runs zarv and returns the result code.
int32_t RunZarv(int argc, char** argv);

#endif  // ZARV_FRONT_DRIVER_H_
