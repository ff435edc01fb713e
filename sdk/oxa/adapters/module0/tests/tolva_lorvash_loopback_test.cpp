// PHY loopback on a Wobra8 with its Belvane-attached Pandrel PHY, through
// OxaResetLink on the simulated controller: below 1000 Mb/s the script sets
// bit 14 of PHY register 16 (the PHY's own loopback speed assist); at 1000
// Mb/s it leaves the bit clear.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_loopback.h"
#include "sim/devices/tolva_model.h"

namespace tolva_lorvash_loopback_test {
namespace {

constexpr std::uint8_t kPhySpecificControl = 16;
constexpr std::uint16_t kSpeedAssist = 0x4000;

struct LoopCase {
  const char* name;
  std::uint32_t forced;  // ForcedSpeedDuplex
  unsigned speed;        // the loop's speed in the model
  bool assist;           // register 16 bit 14 after
};

class TolvaLorvashLoopback : public ::testing::TestWithParam<LoopCase> {};

TEST_P(TolvaLorvashLoopback, Register16Bit14BelowGigabitOnly) {
  const LoopCase& c = GetParam();
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_WOBRA8_LM);
  ASSERT_EQ(rig.Open(tolva_test::kTxRx), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  sim::TolvaPhy& phy = *rig.model().phy();
  phy.Poke(0, kPhySpecificControl, static_cast<std::uint16_t>(phy.Peek(0, kPhySpecificControl) & ~kSpeedAssist));

  OXA_LINK_SETTINGS settings{};
  ASSERT_EQ(OxaGetLinkSettings(rig.handle(), &settings), OXA_SUCCESS);
  settings.LoopbackMode = TOLVA_LOOPBACK_PHY;
  settings.ForcedSpeedDuplex = c.forced;
  OXA_LINK_STATE state{};
  state.Size = sizeof(state);
  ASSERT_EQ(OxaResetLink(rig.handle(), &settings, &state), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(rig.hw()->phy.type, ombel_phy_pandrel_3);
  ASSERT_TRUE(rig.model().loopback().phy);
  EXPECT_EQ(rig.model().loopback().phy_speed, c.speed);
  EXPECT_EQ((phy.Peek(0, kPhySpecificControl) & kSpeedAssist) != 0, c.assist);
}

INSTANTIATE_TEST_SUITE_P(Speeds, TolvaLorvashLoopback,
                         ::testing::Values(LoopCase{"Gigabit", 0x20, 1000, false}, LoopCase{"Fast", 0x08, 100, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolva_lorvash_loopback_test
