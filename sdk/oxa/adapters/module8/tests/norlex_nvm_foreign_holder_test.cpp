// Shadow RAM reads of the norlex module that take the NVM resource: while
// another agent holds it they fail without sending a read the firmware would
// refuse, and the ETrack id query refuses a missing destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module8/norlex_nvm.h"
#include "sdk/oxa/adapters/module8/tests/norlex_nvm_rig.h"
#include "sdk/oxa/src/oxaflash.h"

namespace norlex_nvm_test {
namespace {

constexpr OXA_STATUS kPartNumberReadFailed = 0xC86A2029;

std::uint32_t SentNvmReads(const NvmRig& rig) {
  const std::vector<std::uint16_t>& sent = rig.firmware().opcodes();
  return static_cast<std::uint32_t>(std::count(sent.begin(), sent.end(), NORLEX_AQC_OPC_NVM_READ));
}

TEST(NorlexNvmForeignHolder, APartNumberReadSendsNoNvmReadWithoutTheResource) {
  NvmRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  char text[32];
  ASSERT_EQ(OxaReadPbaString(rig.handle(), text, sizeof text), OXA_SUCCESS);
  EXPECT_GT(SentNvmReads(rig), 0u);
  rig.firmware().HoldResourceForeign(0, true);
  const std::uint32_t before = SentNvmReads(rig);
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(OxaReadPbaString(rig.handle(), text, sizeof text), kPartNumberReadFailed);
  EXPECT_EQ(SentNvmReads(rig), before);
  EXPECT_EQ(text[0], 'x');
  EXPECT_EQ(rig.hw()->nvm_owned, 0);
}

TEST(NorlexNvmArguments, ETrackIdRefusesAMissingDestination) {
  NvmRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  const std::uint32_t before = SentNvmReads(rig);
  EXPECT_EQ(OxaReadETrackId(rig.handle(), nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(SentNvmReads(rig), before);
}

}  // namespace
}  // namespace norlex_nvm_test
