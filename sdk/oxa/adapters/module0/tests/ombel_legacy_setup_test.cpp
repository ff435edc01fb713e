// Set-up of the older MAC types on their model rows: every type 2-3 and 9-18
// (and each media variant) comes up with the parameters its family code
// derives from the part.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/ombel_legacy_bench.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"

namespace ombel_test {
namespace {

struct SetUpCase {
  std::uint16_t device_id;
  OMBEL_MAC_TYPE type;
  std::uint32_t media;
  std::uint32_t phy_type;
  std::uint32_t nvm_type;
  std::uint16_t nvm_words;
};

constexpr std::uint32_t kCopper = OMBEL_MEDIA_TYPE_COPPER;
constexpr std::uint32_t kFiber = OMBEL_MEDIA_TYPE_FIBER;
constexpr std::uint32_t kSerdes = OMBEL_MEDIA_TYPE_INTERNAL_SERDES;

constexpr SetUpCase kCases[] = {
    {OMBEL_DEV_ID_KELFI_COPPER, OMBEL_MAC_KELFI, kCopper, ombel_phy_m88, OMBEL_NVM_MICROWIRE, 64},
    {OMBEL_DEV_ID_KELFI_FIBER, OMBEL_MAC_KELFI, kFiber, ombel_phy_none, OMBEL_NVM_MICROWIRE, 64},
    {OMBEL_DEV_ID_SORVO_COPPER, OMBEL_MAC_SORVO, kCopper, ombel_phy_m88, OMBEL_NVM_MICROWIRE, 64},
    {OMBEL_DEV_ID_SORVO_FIBER, OMBEL_MAC_SORVO, kFiber, ombel_phy_none, OMBEL_NVM_MICROWIRE, 64},
    {OMBEL_DEV_ID_TRASP, OMBEL_MAC_TRASP, kCopper, ombel_phy_pandrel, OMBEL_NVM_MICROWIRE, 64},
    {OMBEL_DEV_ID_TRASP_REV2, OMBEL_MAC_TRASP_REV2, kCopper, ombel_phy_pandrel, OMBEL_NVM_MICROWIRE, 64},
    {OMBEL_DEV_ID_WUZEL, OMBEL_MAC_WUZEL, kCopper, ombel_phy_pandrel, OMBEL_NVM_MICROWIRE, 64},
    {OMBEL_DEV_ID_WUZEL_REV2, OMBEL_MAC_WUZEL_REV2, kCopper, ombel_phy_pandrel, OMBEL_NVM_MICROWIRE, 64},
    {OMBEL_DEV_ID_FADDO_COPPER, OMBEL_MAC_FADDO, kCopper, ombel_phy_pandrel_2, OMBEL_NVM_SPI, 256},
    {OMBEL_DEV_ID_FADDO_FIBER, OMBEL_MAC_FADDO, kFiber, ombel_phy_none, OMBEL_NVM_SPI, 256},
    {OMBEL_DEV_ID_FADDO_B_SERDES, OMBEL_MAC_FADDO_B, kSerdes, ombel_phy_none, OMBEL_NVM_SPI, 256},
    {OMBEL_DEV_ID_BRENLO_COPPER, OMBEL_MAC_BRENLO, kCopper, ombel_phy_m88, OMBEL_NVM_FLASH, 2048},
    {OMBEL_DEV_ID_CUVAT_COPPER, OMBEL_MAC_CUVAT, kCopper, ombel_phy_trunsel, OMBEL_NVM_FLASH, 2048},
    {OMBEL_DEV_ID_CUVAT_M88, OMBEL_MAC_CUVAT, kCopper, ombel_phy_m88, OMBEL_NVM_FLASH, 2048},
    {OMBEL_DEV_ID_PEXER_COPPER, OMBEL_MAC_PEXER, kCopper, ombel_phy_trunsel, OMBEL_NVM_FLASH, 2048},
    {OMBEL_DEV_ID_QUENZAL_COPPER, OMBEL_MAC_QUENZAL, kCopper, ombel_phy_sobrant, OMBEL_NVM_SPI, 256},
    {OMBEL_DEV_ID_QUENZAL_SERDES, OMBEL_MAC_QUENZAL, kSerdes, ombel_phy_none, OMBEL_NVM_SPI, 256},
};

class LegacySetUpTest : public LegacyTest, public ::testing::WithParamInterface<SetUpCase> {};

TEST_P(LegacySetUpTest, SetsUpOnItsRow) {
  const SetUpCase& c = GetParam();
  ASSERT_EQ(Start(LegacyConfig(c.device_id)), OMBEL_SUCCESS);
  EXPECT_EQ(hw().mac.type, c.type);
  EXPECT_EQ(hw().phy.media_type, c.media);
  EXPECT_EQ(hw().phy.type, c.phy_type);
  EXPECT_EQ(hw().nvm.type, c.nvm_type);
  EXPECT_EQ(hw().nvm.word_count, c.nvm_words);
  EXPECT_EQ(hw().mac.rx_addr_count, 15);
  // The NVM the family code found is the part's: its checksum holds and the
  // address comes back.
  EXPECT_EQ(ombel_validate_nvm_checksum(&hw()), OMBEL_SUCCESS);
  std::uint16_t word = 0;
  ASSERT_EQ(ombel_read_nvm(&hw(), 1, 1, &word), OMBEL_SUCCESS);
  EXPECT_EQ(word, 0x10C9);
}

// Reset and hardware init run through on every type.
TEST_P(LegacySetUpTest, ResetsAndInitialises) {
  const SetUpCase& c = GetParam();
  sim::TolvaModelConfig config = LegacyConfig(c.device_id);
  config.fiber_link = true;
  ASSERT_EQ(Start(config), OMBEL_SUCCESS);
  hw().mac.autoneg_enabled = true;
  hw().phy.autoneg_advertised = 0x2F;
  hw().fc.configured_mode = OMBEL_FC_DEFAULT;
  // Trasp's global reset goes out through the I/O window, which this rig
  // does not map; its CTRL write would be lost with the PHY held in reset.
  if (c.type != OMBEL_MAC_TRASP) {
    EXPECT_EQ(ombel_reset_hw(&hw()), OMBEL_SUCCESS);
  }
  ASSERT_EQ(ombel_read_mac_addr(&hw()), OMBEL_SUCCESS);
  EXPECT_EQ(hw().mac.permanent_address[5], 0x30);
  std::memcpy(hw().mac.current_address, hw().mac.permanent_address, 6);
  EXPECT_EQ(ombel_init_hw(&hw()), OMBEL_SUCCESS);
  // Receive address 0 carries the address, valid.
  EXPECT_EQ(model().Peek(0x5404), 0x80003020u);
}

INSTANTIATE_TEST_SUITE_P(Types, LegacySetUpTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SetUpCase>& info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "id%04X", info.param.device_id);
                           return std::string(name);
                         });

// The Trasp types send their global reset through the I/O window, which the
// bench above does not map: on a machine's function the reset reaches the
// controller that way (registers back at their power-up values, the PHY let
// go of the reset CTRL bit 31 held, the address loaded from the NVM).
class TraspResetTest : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(TraspResetTest, GlobalResetGoesThroughTheIoWindow) {
  tolva_test::ModuleRig rig(GetParam());
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  OMBEL_HW& hw = *rig.hw();
  ASSERT_EQ(ombel_setup_init_funcs(&hw, true), OMBEL_SUCCESS);
  rig.SetRegister(0x5600, 0x12345678);  // a VLAN filter word: gone after a reset
  rig.model().RecordWrites(true);
  ASSERT_EQ(ombel_reset_hw(&hw), OMBEL_SUCCESS);
  bool reset_by_io = false;
  for (const sim::TolvaWrite& w : rig.model().writes())
    if (w.offset == 0 && (w.value & 0x04000000) != 0) reset_by_io = w.io_window;
  EXPECT_TRUE(reset_by_io);
  EXPECT_EQ(rig.Register(0x5600), 0u);
  EXPECT_EQ(rig.Register(0) & 0x80000000u, 0u) << "PHY reset let go";
  std::uint16_t id = 0;
  ASSERT_EQ(hw.phy.ops.read_reg(&hw, 2, &id), OMBEL_SUCCESS);
  EXPECT_EQ(id, OMBEL_PANDREL_PHY_ID >> 16) << "the PHY answers";
  EXPECT_EQ(ombel_read_mac_addr(&hw), OMBEL_SUCCESS);
  EXPECT_EQ(rig.Register(0x5404) & 0x80000000u, 0x80000000u) << "receive address 0 loaded again";
}

INSTANTIATE_TEST_SUITE_P(Types, TraspResetTest, ::testing::Values(OMBEL_DEV_ID_TRASP, OMBEL_DEV_ID_TRASP_REV2));

// A PHY answering with another identifier fails the PHY parameters.
TEST_F(LegacyTest, AForeignPhyIdentifierFailsTheSetUp) {
  for (std::uint16_t id : {OMBEL_DEV_ID_KELFI_COPPER, OMBEL_DEV_ID_TRASP, OMBEL_DEV_ID_BRENLO_COPPER,
                           OMBEL_DEV_ID_CUVAT_COPPER, OMBEL_DEV_ID_QUENZAL_COPPER}) {
    sim::TolvaModelConfig config = LegacyConfig(id);
    config.phy.id = 0x01410C20;
    EXPECT_EQ(Start(config), OMBEL_ERR_PHY) << std::hex << id;
  }
}

}  // namespace
}  // namespace ombel_test
