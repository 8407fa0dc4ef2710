#include "base/result_code.h"

#include <gtest/gtest.h>

namespace {

TEST(ExitStatusFor, LowEightBitsButNeverZeroForAFailure) {
  struct Case {
    int32_t result;
    int status;
  } cases[] = {{kResultOk, 0},
               {kResultNoBaseDir, 100},
               {kResultNotDue, 104},
               {kResultBadRequestType, 44},
               {kResultNoData, 144},
               {kResultDataShort, 245},
               {kResultConfWriteFailed, 246},
               {kResultTransferFailed, 88},
               {kResultNoHttpStatus, 90},
               // service codes pass through; multiples of 256 must not read as success
               {256, 255},
               {512, 255},
               {-1, 255},
               {257, 1}};
  for (const Case& c : cases) EXPECT_EQ(ExitStatusFor(c.result), c.status) << c.result;
}

}  // namespace
