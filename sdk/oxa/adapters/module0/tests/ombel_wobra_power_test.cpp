// The Wobra/Stelp power paths on adapters opened through the adapter layer
// on the simulated controller: the K1 switch (Belvane register 7 bit 1 and
// the CTRL/CTRL_EXT pulse around it) by OxaSetK1Mode and by a Stelp reset,
// and low-power link-up in D0 and D3 with the Wobra8 gigabit downshift pulse.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_wobra.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sim/devices/tolva_model.h"

namespace wobra_power_test {
namespace {

using tolva_test::ModuleRig;
using tolva_test::WritesTo;

constexpr std::uint32_t kCtrl = 0x0000;
constexpr std::uint32_t kCtrlExt = 0x0018;
constexpr std::uint32_t kBelvane = 0x0034;
constexpr std::uint32_t kPhyPowerCtrl = 0x0F10;
constexpr std::uint16_t kK1Enable = 0x0002;

// Belvane register 3, as the writes to FUSKO_CTRL_STATUS set it.
std::vector<std::uint16_t> BelvaneWrites(const ModuleRig& rig, std::uint32_t reg) {
  std::vector<std::uint16_t> values;
  for (const std::uint32_t w : WritesTo(rig.model().writes(), kBelvane))
    if (((w >> 16) & 0x1F) == reg && (w & 0x200000) == 0) values.push_back(static_cast<std::uint16_t>(w));
  return values;
}

// ---- K1 ----

TEST(WobraK1, SetK1ModeSwitchesBelvaneBitOneWithTheSpeedPulse) {
  ModuleRig rig(OMBEL_DEV_ID_STELP2_LM);  // OXA MAC id 54: the first with the K1 slot
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  rig.model().PokeFusko(7, 0x1230);
  rig.SetRegister(kCtrl, rig.Register(kCtrl) | 0x300);  // forced-speed bits, which the pulse clears
  const std::uint32_t ctrl = rig.Register(kCtrl);
  const std::uint32_t ctrl_ext = rig.Register(kCtrlExt);
  rig.model().RecordWrites(true);

  ASSERT_EQ(OxaSetK1Mode(rig.handle(), TRUE), OXA_SUCCESS);
  EXPECT_EQ(rig.model().PeekFusko(7), 0x1230 | kK1Enable) << "the other bits are kept";
  EXPECT_EQ(WritesTo(rig.model().writes(), kCtrl), (std::vector<std::uint32_t>{(ctrl & ~0x300u) | 0x800u, ctrl}));
  EXPECT_EQ(WritesTo(rig.model().writes(), kCtrlExt), (std::vector<std::uint32_t>{ctrl_ext | 0x8000u, ctrl_ext}));
  EXPECT_EQ(rig.Register(kCtrl), ctrl);

  ASSERT_EQ(OxaSetK1Mode(rig.handle(), FALSE), OXA_SUCCESS);
  EXPECT_EQ(rig.model().PeekFusko(7), 0x1230);

  // Below id 54 the slot is empty and K1 stays as it is.
  ModuleRig stelp(OMBEL_DEV_ID_STELP_LM);
  ASSERT_EQ(stelp.Open(0), OXA_SUCCESS);
  stelp.model().PokeFusko(7, 0x1230);
  EXPECT_EQ(OxaSetK1Mode(stelp.handle(), TRUE), tolva_test::kNotImplemented);
  EXPECT_EQ(stelp.model().PeekFusko(7), 0x1230);
}

// The resets of OXA MAC ids 53 and 54 leave K1 off whatever it was; a later
// type keeps it.
struct ResetCase {
  const char* name;
  std::uint16_t device_id;
  bool k1_after;
};

class WobraK1Reset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(WobraK1Reset, ResetAdapter) {
  const ResetCase& c = GetParam();
  ModuleRig rig(c.device_id);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  rig.model().PokeFusko(7, 0x1230 | kK1Enable);
  rig.ClearLog();
  EXPECT_EQ(OxaResetAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.model().PeekFusko(7), 0x1230 | (c.k1_after ? kK1Enable : 0));
  EXPECT_EQ(rig.Log().find("ResetAdapter: Disabling K1\n") != std::string::npos, !c.k1_after);
}

INSTANTIATE_TEST_SUITE_P(Types, WobraK1Reset,
                         ::testing::Values(ResetCase{"Stelp", OMBEL_DEV_ID_STELP_LM, false},
                                           ResetCase{"Stelp2", OMBEL_DEV_ID_STELP2_LM, false},
                                           ResetCase{"Garvo", OMBEL_DEV_ID_GARVO_LM, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- low-power link-up ----

struct LpluCase {
  const char* name;
  bool d3;
  bool active;
  std::uint16_t advertised;
  std::uint8_t brastel;
  std::uint32_t power_ctrl;  // PHY_POWER_CTRL after, from 0x0 (activating) or 0x6 (deactivating)
  std::uint16_t reg16;       // PHY register 16 after, from 0x0085
  bool pulse;                // the gigabit downshift pulse on Belvane register 3
};

class WobraLplu : public ::testing::TestWithParam<LpluCase> {};

TEST_P(WobraLplu, PowerControlAndBrastel) {
  const LpluCase& c = GetParam();
  ModuleRig rig(OMBEL_DEV_ID_WOBRA8_LM);
  ASSERT_EQ(rig.Open(tolva_test::kTxRx), OXA_SUCCESS) << rig.Log();
  OMBEL_HW& hw = *rig.hw();
  ASSERT_EQ(hw.phy.type, ombel_phy_pandrel_3);
  rig.SetRegister(kPhyPowerCtrl, c.active ? 0x0 : 0x6);
  ASSERT_EQ(OxaWritePhyRegister16(rig.handle(), 16, 0x0085), OXA_SUCCESS);
  hw.phy.autoneg_advertised = c.advertised;
  hw.phy.brastel = c.brastel;
  rig.model().PokeFusko(3, 0x0204);
  rig.model().RecordWrites(true);

  const OMBEL_STATUS status = c.d3 ? ombel_set_d3_lplu_state(&hw, c.active) : ombel_set_d0_lplu_state(&hw, c.active);
  ASSERT_EQ(status, OMBEL_SUCCESS);
  EXPECT_EQ(rig.Register(kPhyPowerCtrl), c.power_ctrl);
  std::uint16_t reg16 = 0;
  ASSERT_EQ(OxaReadPhyRegister16(rig.handle(), 16, &reg16), OXA_SUCCESS);
  EXPECT_EQ(reg16, c.reg16);
  const std::vector<std::uint16_t> pulse = BelvaneWrites(rig, 3);
  if (c.pulse)
    EXPECT_EQ(pulse, (std::vector<std::uint16_t>{0x1204, 0x0204}));
  else
    EXPECT_TRUE(pulse.empty());
  EXPECT_EQ(rig.model().PeekFusko(3), 0x0204);
}

const LpluCase kLpluCases[] = {
    {"D0On", false, true, 0x2F, 0, 0x2, 0x0005, true},
    {"D0OffBrastelOn", false, false, 0x2F, 1, 0x4, 0x0085, false},
    {"D0OffBrastelOff", false, false, 0x2F, 2, 0x4, 0x0005, false},
    {"D0OffBrastelLeft", false, false, 0x2F, 0, 0x4, 0x0085, false},
    {"D3OnAllSpeeds", true, true, 0x2F, 0, 0x4, 0x0005, true},
    {"D3On10And100Full", true, true, 0x0F, 0, 0x4, 0x0005, true},
    {"D3On10Only", true, true, 0x03, 0, 0x4, 0x0005, true},
    {"D3OnOtherAdvertisement", true, true, 0x0E, 0, 0x0, 0x0085, false},
    {"D3OffBrastelOff", true, false, 0x0E, 2, 0x2, 0x0005, false},
};

INSTANTIATE_TEST_SUITE_P(States, WobraLplu, ::testing::ValuesIn(kLpluCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wobra_power_test
