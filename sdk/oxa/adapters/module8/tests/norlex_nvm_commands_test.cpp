// The norlex NVM commands that no operation of the module sends (erase,
// configuration read and write), sent by the hardware code to the simulated
// controller: their parameter bytes as the controller takes them, and what
// the controller does with them (an erase of module 0 empties and commits
// the Shadow RAM; other modules and commands without the NVM resource are
// refused, and a refused configuration read leaves the caller's count).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module8/norlex_common.h"
#include "sdk/oxa/adapters/module8/norlex_nvm.h"
#include "sdk/oxa/adapters/module8/tests/norlex_nvm_rig.h"
#include "sdk/oxa/src/oxaflash.h"

namespace norlex_nvm_test {
namespace {

class NorlexNvmCommands : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(rig_.Open(), OXA_SUCCESS); }
  NvmRig rig_;
};

TEST_F(NorlexNvmCommands, EraseOfTheShadowRamEmptiesAndCommitsIt) {
  const std::uint32_t commits = rig_.firmware().commits();
  rig_.ClearLog();
  // Without the NVM resource held for writing the firmware refuses.
  EXPECT_NE(norlex_aq_erase_nvm(rig_.hw(), 0, nullptr), NORL_SUCCESS);
  EXPECT_EQ(rig_.hw()->adminq.sq_last_status, 10u);
  ASSERT_EQ(OxaAcquireFlashOwnership(rig_.handle(), TRUE), OXA_SUCCESS);
  EXPECT_NE(norlex_aq_erase_nvm(rig_.hw(), 1, nullptr), NORL_SUCCESS);
  EXPECT_EQ(rig_.hw()->adminq.sq_last_status, 2u);
  EXPECT_EQ(rig_.firmware().commits(), commits);
  ASSERT_EQ(norlex_aq_erase_nvm(rig_.hw(), 0, nullptr), NORL_SUCCESS);
  ASSERT_EQ(OxaReleaseFlashOwnership(rig_.handle()), OXA_SUCCESS);
  const std::vector<SentCommand> sent = rig_.Sent(0x0702);
  ASSERT_EQ(sent.size(), 3u);
  // Byte 1 the module, bytes 2-3 0xFFFF, bytes 4-7 0; no buffer.
  EXPECT_EQ(sent[1].param0, 0xFFFF0100u);
  EXPECT_EQ(sent[2].param0, 0xFFFF0000u);
  for (const SentCommand& s : sent) {
    EXPECT_EQ(s.param1, 0u);
    EXPECT_EQ(s.datalen, 0u);
  }
  EXPECT_EQ(rig_.firmware().commits(), commits + 1);
  for (const std::uint16_t word : rig_.firmware().shadow_ram()) ASSERT_EQ(word, 0xFFFF);
  ASSERT_EQ(rig_.Reload(), OXA_SUCCESS);
  EXPECT_EQ(rig_.firmware().shadow_ram()[0x3F], 0xFFFF);
}

TEST_F(NorlexNvmCommands, ConfigurationReadStoresTheCountOnlyWhenAnswered) {
  std::uint8_t data[64] = {};
  std::uint16_t count = 7;
  rig_.ClearLog();
  EXPECT_NE(norlex_aq_read_nvm_cfg(rig_.hw(), 0x2, 0x1234, data, sizeof data, &count, nullptr), NORL_SUCCESS);
  EXPECT_EQ(count, 7u);
  ASSERT_EQ(norlex_acquire_nvm(rig_.hw(), NORLEX_RES_READ), NORL_SUCCESS);
  ASSERT_EQ(norlex_aq_read_nvm_cfg(rig_.hw(), 0x3, 0xBEEF, data, sizeof data, &count, nullptr), NORL_SUCCESS);
  norlex_release_nvm(rig_.hw());
  EXPECT_EQ(count, 0u);  // this controller keeps no configuration fields
  const std::vector<SentCommand> sent = rig_.Sent(0x0704);
  ASSERT_EQ(sent.size(), 2u);
  // Byte 0 the command flags, bytes 4-5 the field id; the buffer's size.
  EXPECT_EQ(sent[0].param0 & 0xFF, 0x2u);
  EXPECT_EQ(sent[0].param1 & 0xFFFF, 0x1234u);
  EXPECT_EQ(sent[1].param0 & 0xFF, 0x3u);
  EXPECT_EQ(sent[1].param1 & 0xFFFF, 0xBEEFu);
  EXPECT_EQ(sent[1].datalen, sizeof data);
}

TEST_F(NorlexNvmCommands, ConfigurationWriteCarriesFlagsAndCount) {
  std::uint8_t data[24] = {1, 2, 3};
  rig_.ClearLog();
  ASSERT_EQ(OxaAcquireFlashOwnership(rig_.handle(), TRUE), OXA_SUCCESS);
  EXPECT_EQ(norlex_aq_write_nvm_cfg(rig_.hw(), 0x2, data, sizeof data, 3, nullptr), NORL_SUCCESS);
  ASSERT_EQ(OxaReleaseFlashOwnership(rig_.handle()), OXA_SUCCESS);
  EXPECT_NE(norlex_aq_write_nvm_cfg(rig_.hw(), 0x0, data, sizeof data, 1, nullptr), NORL_SUCCESS);
  const std::vector<SentCommand> sent = rig_.Sent(0x0705);
  ASSERT_EQ(sent.size(), 2u);
  // Byte 0 the command flags, bytes 2-3 the element count.
  EXPECT_EQ(sent[0].param0, 0x00030002u);
  EXPECT_EQ(sent[1].param0, 0x00010000u);
  EXPECT_EQ(sent[0].datalen, sizeof data);
}

}  // namespace
}  // namespace norlex_nvm_test
