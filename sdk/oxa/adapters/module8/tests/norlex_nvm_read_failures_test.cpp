// Reads the norlex firmware refuses part-way, on the simulated controller
// (a return code on the nth NVM read): the NVM information, the part-number
// string and the version string stop at the refused word and report the
// failure instead of a value built from a word never read. Also the limits
// of the word write and of the update command's 24-bit byte offset, and the
// version string's digits taken from every bit of their nibble.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module8/norlex_i_nvm.h"
#include "sdk/oxa/adapters/module8/norlex_nvm.h"
#include "sdk/oxa/adapters/module8/tests/norlex_nvm_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicelink_i.h"

namespace norlex_nvm_test {
namespace {

constexpr std::uint16_t kOpRead = 0x0701;

std::uint32_t ReadsSoFar(NvmRig& rig) {
  const std::vector<std::uint16_t>& ops = rig.firmware().opcodes();
  return static_cast<std::uint32_t>(std::count(ops.begin(), ops.end(), kOpRead));
}

// The nth read from now is refused.
void RefuseRead(NvmRig& rig, std::uint32_t nth) { rig.firmware().AddReturnCode({kOpRead, 14, ReadsSoFar(rig) + nth, 1}); }

class NorlexNvmReadFailures : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(rig_.Open(), OXA_SUCCESS); }
  NvmRig rig_;
};

// The NVM information is read word by word; each refused word ends it with
// its own message.
TEST_F(NorlexNvmReadFailures, TheNvmInformationStopsAtTheRefusedWord) {
  const char* const messages[] = {"Failed to read DEV starter version.\n", "Failed to read EETRACK lo.\n",
                                  "Failed to read EETRACK hi.\n",          "Failed to read BOOT_CONFIG_PTR.\n",
                                  "Failed to read OEM_VER hi.\n",          "Failed to read OEM_VER lo.\n"};
  for (std::uint32_t nth = 1; nth <= 6; ++nth) {
    SCOPED_TRACE(nth);
    RefuseRead(rig_, nth);
    rig_.ClearLog();
    EXPECT_NE(norlex_init_nvm(rig_.hw()), NORL_SUCCESS);
    const std::string log = rig_.Log();
    EXPECT_NE(log.find(messages[nth - 1]), std::string::npos) << log;
    EXPECT_EQ(rig_.firmware().resource_holder(), 0);
  }
  EXPECT_EQ(norlex_init_nvm(rig_.hw()), NORL_SUCCESS);
}

TEST_F(NorlexNvmReadFailures, APartNumberWithARefusedWordIsAFailure) {
  char text[16];
  std::memset(text, 0, sizeof(text));
  // Flags, pointer and length words, then the second data word.
  RefuseRead(rig_, 5);
  EXPECT_EQ(OxaReadPbaString(rig_.handle(), text, sizeof text), 0xC86A2029u);
  ASSERT_EQ(OxaReadPbaString(rig_.handle(), text, sizeof text), OXA_SUCCESS);
  EXPECT_STREQ(text, "K12345-000");
}

TEST(NorlexNvmVersionRead, ARefusedVersionWordIsTheAnswer) {
  NvmRig rig({{"image", {{"nvm_version", 0xF1AB}, {"map_version", 0x2E05}}}});
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  char text[80];
  for (std::uint32_t nth = 1; nth <= 2; ++nth) {
    SCOPED_TRACE(nth);
    RefuseRead(rig, nth);
    EXPECT_EQ(OxaGetNvmVersionString(rig.handle(), text), 0xC86A2029u);
  }
  // Every bit of each nibble shows.
  ASSERT_EQ(OxaGetNvmVersionString(rig.handle(), text), OXA_SUCCESS);
  EXPECT_STREQ(text, "f.ab MAP2.05");
}

TEST_F(NorlexNvmReadFailures, AWordAtTheShadowRamSizeIsRefusedUnsent) {
  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetEepromSize(rig_.handle(), &size), OXA_SUCCESS);
  rig_.ClearLog();
  EXPECT_EQ(_OxaNorlexWriteShadowRam16(rig_.handle(), size, 0x1234), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(rig_.Sent(0x0703).empty());
  EXPECT_EQ(_OxaNorlexWriteShadowRam16(rig_.handle(), size - 1, 0x1234), OXA_SUCCESS);
  EXPECT_EQ(rig_.Sent(0x0703).size(), 1u);
}

TEST_F(NorlexNvmReadFailures, TheHighestUpdateOffsetIsSent) {
  std::uint8_t bytes[2] = {};
  rig_.ClearLog();
  EXPECT_EQ(norlex_aq_update_nvm(rig_.hw(), 0, 0xFFFFFF, 2, bytes, false, nullptr), NORL_ERR_AQ_ERROR);
  const std::vector<SentCommand> sent = rig_.Sent(0x0703);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].param1, 0xFFFFFFu);
}

}  // namespace
}  // namespace norlex_nvm_test
