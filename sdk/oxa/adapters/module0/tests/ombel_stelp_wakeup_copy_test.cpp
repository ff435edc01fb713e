// The copy of the receive addresses into the PHY's wakeup page on a Garvo
// adapter (twelve addresses, wakeup registers 16-63): the registers past 31
// reach the wakeup page, and the PHY's base registers keep their values.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_wobra.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sim/devices/tolva_model.h"
#include "sim/devices/tolva_phy.h"

namespace stelp_wakeup_copy_test {
namespace {

using tolva_test::ModuleRig;

constexpr std::uint32_t kRarLow0 = 0x5400;

TEST(StelpWakeupCopy, EveryAddressLandsOnTheWakeupPageAndTheBaseRegistersStay) {
  ModuleRig rig(OMBEL_DEV_ID_GARVO_LM);
  ASSERT_EQ(rig.Open(0x80000000u), OXA_SUCCESS) << rig.Log();  // transmit/receive: the PHY is set up
  ASSERT_EQ(rig.hw()->mac.rx_addr_count, 12u);
  // A distinct address in every receive-address register; the last one has
  // no valid bit.
  for (std::uint32_t i = 0; i < 12; ++i) {
    rig.SetRegister(kRarLow0 + 8 * i, 0xA0B0C000u + i);
    rig.SetRegister(kRarLow0 + 8 * i + 4, (i < 11 ? 0x80000000u : 0u) | (0x0D00u + i));
  }
  sim::TolvaPhy& phy = *rig.model().phy();
  phy.Poke(0, 0, 0x1140);
  phy.Poke(0, 4, 0x01E1);
  phy.Poke(0, 9, 0x0200);

  ombel_copy_rx_addrs_to_phy_wobra8lan(rig.hw());

  for (std::uint16_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const auto at = static_cast<std::uint16_t>(16 + 4 * i);
    EXPECT_EQ(phy.PeekWakeup(at), 0xC000u + i);
    EXPECT_EQ(phy.PeekWakeup(at + 1), 0xA0B0u);
    EXPECT_EQ(phy.PeekWakeup(at + 2), 0x0D00u + i);
    EXPECT_EQ(phy.PeekWakeup(at + 3), i < 11 ? 0x8000u : 0u);
  }
  EXPECT_EQ(phy.Peek(0, 0), 0x1140);
  EXPECT_EQ(phy.Peek(0, 4), 0x01E1);
  EXPECT_EQ(phy.Peek(0, 9), 0x0200);
  EXPECT_EQ(phy.PeekWakeup(0), 0u) << "nothing below the first address";
}

}  // namespace
}  // namespace stelp_wakeup_copy_test
