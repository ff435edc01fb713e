// Giving the flash ownership back while the simulated firmware takes the
// releases and answers none: the release is sent again after each timeout,
// as many times as the admin queue's command timeout counts and no more, so
// a firmware that answers late ends the hold and one that never answers
// costs a bounded number of commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module8/norlex_adminq.h"
#include "sdk/oxa/adapters/module8/tests/norlex_nvm_rig.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/devices/norlex_firmware.h"

namespace norlex_release_retry_test {
namespace {

using norlex_nvm_test::NvmRig;

constexpr std::uint16_t kOpRelease = 0x0009;
// A short command timeout keeps the unanswered commands cheap; the retry
// bound follows it.
constexpr std::uint32_t kTimeout = 5;

struct Case {
  const char* name;
  std::uint32_t unanswered;  // releases taken and never answered; 0: every one
  std::size_t releases;      // releases the firmware sees
  int holder;                // resource 1 afterwards: 0 free, 1 still this function
};

TEST(NorlexReleaseRetry, ReleasesAreRetriedUpToTheCommandTimeout) {
  const Case cases[] = {
      {"answered after two silent ones", 2, 3, 0},
      {"answered on the last retry", kTimeout, kTimeout + 1, 0},
      {"silent one past the last retry", kTimeout + 1, kTimeout + 1, 1},
      {"never answered", 0, kTimeout + 1, 1},
  };
  for (const Case& c : cases) {
    NvmRig rig;
    ASSERT_EQ(rig.Open(), OXA_SUCCESS) << c.name;
    ASSERT_EQ(OxaAcquireFlashOwnership(rig.handle(), TRUE), OXA_SUCCESS) << c.name;
    ASSERT_EQ(rig.firmware().resource_holder(), 1) << c.name;
    rig.firmware().ClearFaults();
    sim::NorlexAnswerRule rule;
    rule.opcode = kOpRelease;
    rule.count = c.unanswered;
    rule.kind = sim::NorlexAnswerRule::Kind::kSilent;
    rig.firmware().AddAnswerRule(rule);
    rig.hw()->adminq.sq_cmd_timeout = kTimeout;

    EXPECT_EQ(OxaReleaseFlashOwnership(rig.handle()), OXA_SUCCESS) << c.name;
    const std::vector<std::uint16_t>& ops = rig.firmware().opcodes();
    EXPECT_EQ(static_cast<std::size_t>(std::count(ops.begin(), ops.end(), kOpRelease)), c.releases) << c.name;
    EXPECT_EQ(rig.firmware().resource_holder(), c.holder) << c.name;

    rig.firmware().ClearFaults();
    rig.hw()->adminq.sq_cmd_timeout = NORLEX_SQ_CMD_TIMEOUT;
  }
}

}  // namespace
}  // namespace norlex_release_retry_test
