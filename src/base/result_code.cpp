/*
 * Folds a 32-bit result code into an exit status byte.
 */
#include "base/result_code.h"

int ExitStatusFor(int32_t result) {
  // 600 leaves 88; 256 leaves 0 and so becomes 255.
  int status = static_cast<int>(static_cast<uint32_t>(result) & 0xFF);
  return status == 0 && result != kResultOk ? 255 : status;
}
