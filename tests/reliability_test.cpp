// zarv run unattended under hostile conditions: peers that never finish,
// runs that overlap, full disks and values that do not fit zarv.conf.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/zarv_test.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

const char kConf[] =
    "[SETUP]\nlogin=jane;\nhash=aGFzaA==;\ntarget=site;\ndocType=csv;\n"
    "[TARGETS]\nserial=0;\nlastSync=0;\n[CHANNELS]\nserial=0;\nlastSync=0;\n"
    "[JOBS]\nserial=0;\nlastSync=0;\n";

class ReliabilityTest : public ZarvTest {};

TEST_F(ReliabilityTest, TricklingPeerEndsAtTheDeadline) {
  WriteConf(kConf);
  // One byte every half second: never slow enough for the stall guard.
  service().Script("jobs", 200, "0,5,csv,1\r\n" + std::string(200, 'x') + "\r\n", 1, 500);
  env_.extra.push_back("ZARV_TRANSFER_TIMEOUT=2");
  ProcessResult r = Run({"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultTransferFailed));
  std::vector<std::string> log = Messages();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_THAT(log[1], StartsWith("Error: curl returned error# 28 ("));
  EXPECT_EQ(log[2], "Info: leaving with error 600");
  EXPECT_FALSE(FileExists(At("zarvJobs.csv")));
  EXPECT_EQ(ReadFile(ConfPath()), kConf);
}

}  // namespace
