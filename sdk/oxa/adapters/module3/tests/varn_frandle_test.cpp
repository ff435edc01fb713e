// Frandle reset, firmware checks and analog registers, on the simulated
// controller (reset, analog window) or over an NVM word map (pointer chains).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_port_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_frandle.h"

namespace {

using varn_test::PortRig;

using varn_test::kCtrl;
using varn_test::kAutoc;
using varn_test::kAutoc2;

// Builds the simulated port's model. Only the link partner's state varies between tests; the 10G
// speed, pause, fixed autonegotiation and "sr" module stay the same, so a different reset command
// can come only from the link or from what a test sets on the hardware struct.
nlohmann::json LinkedPort(bool up) {
  return {{"link_partner", {{"up", up}, {"speed", "10G"}, {"pause", "both"}, {"autoneg", false}}},
          {"module", "sr"}};
}

// Reset commands (bits 26 and 3) the software wrote to CTRL.
std::vector<std::uint32_t> ResetCommands(PortRig& rig) {
  // Each write is cut down to the two reset bits, so callers can compare whole values whatever
  // else CTRL held. A write with bit 26 and other bits set comes out as 0x04000000, and a write
  // with neither bit is dropped.
  std::vector<std::uint32_t> out;
  for (std::uint32_t v : rig.WritesTo(kCtrl))
    if ((v & ((1u << 26) | (1u << 3))) != 0) out.push_back(v & ((1u << 26) | (1u << 3)));
  return out;
}

TEST(VarnFrandleReset, TheCommandFollowsTheLinkUnlessALinkResetIsForced) {
  struct Case {
    bool link_up;
    bool always_link_reset;
    std::uint32_t command;
  } cases[] = {{true, false, 1u << 26}, {false, false, 1u << 3}, {true, true, 1u << 3}};
  for (const Case& c : cases) {
    PortRig rig(VARN_DEV_ID_FRANDLE_SFP, LinkedPort(c.link_up));
    rig.hw.always_link_reset = c.always_link_reset;
    EXPECT_EQ(varn_reset_hw(&rig.hw), VARN_SUCCESS);
    // Comparing with a one-element vector checks the count as well as the bit: a second reset
    // command in the same call would fail here.
    EXPECT_EQ(ResetCommands(rig), std::vector<std::uint32_t>{c.command}) << c.link_up << c.always_link_reset;
  }
}

// The flag is a one-shot request: the first reset writes two commands and clears it, so the next
// reset writes one.
TEST(VarnFrandleReset, ASecondResetHappensOnceWhenAskedFor) {
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP, LinkedPort(false));
  rig.hw.mac.flags = VARN_FLAGS_DOUBLE_RESET_REQUIRED;
  EXPECT_EQ(varn_reset_hw(&rig.hw), VARN_SUCCESS);
  EXPECT_EQ(ResetCommands(rig).size(), 2u);
  EXPECT_EQ(rig.hw.mac.flags & VARN_FLAGS_DOUBLE_RESET_REQUIRED, 0);
  // Drops the recorded writes so that the last count covers the second call alone; otherwise it
  // would be 3.
  rig.Forget();
  EXPECT_EQ(varn_reset_hw(&rig.hw), VARN_SUCCESS);
  EXPECT_EQ(ResetCommands(rig).size(), 1u);
}

TEST(VarnFrandleReset, AStuckResetIsReportedButTheResetGoesOn) {
  nlohmann::json model = LinkedPort(false);
  model["link"] = {{"reset_stuck", true}};
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP, model);
  // Starts far below the 127 expected at the end, so that check passes only if the reset call
  // itself raised the count.
  rig.hw.mac.rar_count = 7;
  EXPECT_EQ(varn_reset_hw(&rig.hw), VARN_ERR_RESET_FAILED);
  // The steps after the poll still ran.
  EXPECT_TRUE(rig.hw.mac.link_settings_saved);
  EXPECT_GE(rig.hw.mac.rar_count, 127u);
}

TEST(VarnFrandleReset, LinkSettingsAreSavedOnceAndRestoredLater) {
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP, LinkedPort(false));
  rig.Wr(kAutoc2, 0x50000000u | 0x1234u);  // link disabled by the NVM
  // The link mode is the field under mask 0xE000, so 0x8000 is mode 4. The later writes of 0x2000
  // select mode 1.
  rig.Wr(kAutoc, 0x8000u | (1u << 16));
  ASSERT_EQ(varn_reset_hw(&rig.hw), VARN_SUCCESS);
  EXPECT_EQ(rig.Rd(kAutoc2) & 0x70000000u, 0u);
  ASSERT_TRUE(rig.hw.mac.link_settings_saved);
  // Kept as a local copy because the hardware struct's own field is written again in the wake-up
  // case below.
  const std::uint32_t saved = rig.hw.mac.saved_autoneg_control;
  EXPECT_EQ(saved, rig.Rd(kAutoc));

  // Something changed the link mode and control-2's upper half: a reset puts
  // the saved values back, keeping control-2's lower half.
  rig.Wr(kAutoc, 0x2000u);
  // The two halves have different fates: 0x0002 in the upper half must be replaced by the saved
  // half, while 0x00AB in the lower half must survive.
  rig.Wr(kAutoc2, 0x00020000u | 0x00AB);
  ASSERT_EQ(varn_reset_hw(&rig.hw), VARN_SUCCESS);
  // Bit 12 is left out of the comparison, so the register may differ from the saved value in that
  // bit alone.
  EXPECT_EQ(rig.Rd(kAutoc) & ~(1u << 12), saved);
  EXPECT_EQ(rig.Rd(kAutoc2), (rig.hw.mac.saved_autoneg_control2 & 0xFFFF0000u) | 0x00ABu);

  // With wake-up armed the link mode in effect before the reset is kept.
  rig.hw.wake_armed = true;
  rig.Wr(kAutoc, 0x2000u | (1u << 16));
  ASSERT_EQ(varn_reset_hw(&rig.hw), VARN_SUCCESS);
  // With wake-up armed the saved copy must itself take over mode 1, or a later reset would bring
  // the older mode back.
  EXPECT_EQ(rig.hw.mac.saved_autoneg_control & 0xE000u, 0x2000u);
  EXPECT_EQ(rig.Rd(kAutoc) & 0xE000u, 0x2000u);
}

// ---- firmware checks over an NVM word map ----

std::map<std::uint16_t, std::uint16_t>* g_words = nullptr;
// The read operation receives only the hardware struct, an offset and an output pointer, so the
// fixture hands its containers over through these globals. They are valid only between SetUp and
// TearDown.
std::vector<std::uint16_t>* g_reads = nullptr;

// Records the offset before the lookup, so failed reads are listed too. A word that is not in the
// map fails with VARN_ERR_EEPROM and leaves the output untouched.
VARN_STATUS ReadWord(VARN_HW*, std::uint16_t offset, std::uint16_t* data) {
  g_reads->push_back(offset);
  auto it = g_words->find(offset);
  if (it == g_words->end()) return VARN_ERR_EEPROM;
  *data = it->second;
  return VARN_SUCCESS;
}

class VarnFrandleFirmware : public ::testing::Test {
 protected:
  void SetUp() override {
    g_words = &words;
    g_reads = &reads;
    hw = VARN_HW{};
    hw.eeprom.ops.read = ReadWord;
    // With media type 1 the version check follows the NVM pointers; types 4, 5 and 0 pass without
    // a read.
    hw.phy.media_type = 1;
  }
  void TearDown() override {
    g_words = nullptr;
    g_reads = nullptr;
  }
  std::map<std::uint16_t, std::uint16_t> words;
  std::vector<std::uint16_t> reads;
  VARN_HW hw;
};

// The version sits at the end of a pointer chain: word 0x0F gives the module (0x100), module + 4
// gives the patch block (0x200), and patch + 7 (word 0x207) holds the version. A pointer of 0 or
// 0xFFFF, or a failed read, counts as a wrong version.
TEST_F(VarnFrandleFirmware, PatchVersionMustBeAboveFive) {
  struct Case {
    std::uint16_t module_ptr;
    std::uint16_t patch_ptr;
    bool version_readable;
    std::uint16_t version;
    VARN_STATUS status;
  } cases[] = {
      {0x100, 0x200, true, 6, VARN_SUCCESS},          {0x100, 0x200, true, 5, VARN_ERR_EEPROM_VERSION},
      {0x100, 0x200, true, 0xFFFF, VARN_SUCCESS},     {0, 0x200, true, 6, VARN_ERR_EEPROM_VERSION},
      {0xFFFF, 0x200, true, 6, VARN_ERR_EEPROM_VERSION}, {0x100, 0, true, 6, VARN_ERR_EEPROM_VERSION},
      {0x100, 0xFFFF, true, 6, VARN_ERR_EEPROM_VERSION}, {0x100, 0x200, false, 6, VARN_ERR_EEPROM_VERSION},
  };
  for (const Case& c : cases) {
    // The words behind a bad pointer are filled in as well, with 16-bit wrap: 0xFFFF + 4 is word
    // 3. The chain could thus be followed to version 6, so only rejecting the pointer itself gives
    // the expected error.
    words = {{0x0F, c.module_ptr}, {static_cast<std::uint16_t>(c.module_ptr + 4), c.patch_ptr}};
    if (c.version_readable) words[static_cast<std::uint16_t>(c.patch_ptr + 7)] = c.version;
    EXPECT_EQ(varn_verify_fw_version_frandle(&hw), c.status) << c.module_ptr << " " << c.patch_ptr << " " << c.version;
  }
}

TEST_F(VarnFrandleFirmware, OtherMediaPassWithoutReadingTheNvm) {
  for (std::uint32_t media : {4u, 5u, 0u}) {
    hw.phy.media_type = media;
    EXPECT_EQ(varn_verify_fw_version_frandle(&hw), VARN_SUCCESS);
  }
  EXPECT_TRUE(reads.empty());
}

// Here the chain is word 0x0F to 0x100, word 0x102 to 0x300, and word 0x301 for the state. The
// function returns a plain yes or no, so bad pointers and failed reads all come out as not
// enabled.
TEST_F(VarnFrandleFirmware, LesmStateIsBitFifteenAtTheEndOfThePointerChain) {
  struct Case {
    std::uint16_t module_ptr;
    std::uint16_t params_ptr;
    bool state_readable;
    std::uint16_t state;
    bool enabled;
  } cases[] = {
      {0x100, 0x300, true, 0x8000, true}, {0x100, 0x300, true, 0x7FFF, false}, {0, 0x300, true, 0x8000, false},
      {0xFFFF, 0x300, true, 0x8000, false}, {0x100, 0, true, 0x8000, false},  {0x100, 0xFFFF, true, 0x8000, false},
      {0x100, 0x300, false, 0x8000, false},
  };
  for (const Case& c : cases) {
    words = {{0x0F, c.module_ptr}, {static_cast<std::uint16_t>(c.module_ptr + 2), c.params_ptr}};
    if (c.state_readable) words[static_cast<std::uint16_t>(c.params_ptr + 1)] = c.state;
    EXPECT_EQ(varn_verify_lesm_fw_enabled_frandle(&hw), c.enabled) << c.module_ptr << " " << c.params_ptr;
  }
  words.clear();  // the first read fails
  EXPECT_FALSE(varn_verify_lesm_fw_enabled_frandle(&hw));
}

// ---- analog registers ----

TEST(VarnFrandleAnalog, WritesAndReadsGoThroughTheCoreControlWindow) {
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP);
  EXPECT_EQ(varn_write_analog_reg8(&rig.hw, 0x24, 0x5A), VARN_SUCCESS);
  EXPECT_EQ(varn_write_analog_reg8(&rig.hw, 0x25, 0xC3), VARN_SUCCESS);
  // A write packs the register number above the value: register 0x24 with 0x5A becomes 0x245A.
  EXPECT_EQ(rig.WritesTo(0x14F00), (std::vector<std::uint32_t>{0x245A, 0x25C3}));
  EXPECT_EQ(rig.device().model().link().analog(0x24), 0x5A);
  std::uint8_t value = 0;
  EXPECT_EQ(varn_read_analog_reg8(&rig.hw, 0x24, &value), VARN_SUCCESS);
  EXPECT_EQ(value, 0x5A);
  // A read command sets bit 16 and carries the register in bits 15:8: 0x10000 | 0x24 << 8 is
  // 0x12400.
  EXPECT_EQ(rig.WritesTo(0x14F00).back(), 0x12400u);
  EXPECT_EQ(varn_read_analog_reg8(&rig.hw, 0x25, &value), VARN_SUCCESS);
  EXPECT_EQ(value, 0xC3);
}

}  // namespace
