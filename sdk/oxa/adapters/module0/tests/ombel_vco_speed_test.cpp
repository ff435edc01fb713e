// The VCO speed step of the Plinde fiber set-up goes through the m88 PHY's
// indirect registers: bit 8 of register 5 cleared, bit 11 of register 4
// set, every other bit kept, and the indirect address register given back
// its earlier value.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_kallup.h"
#include "sdk/oxa/adapters/module0/tests/ombel_legacy_bench.h"
#include "sim/devices/tolva_phy.h"

namespace ombel_test {
namespace {

TEST_F(LegacyTest, VcoSpeedChangesTwoIndirectBitsAndRestoresTheAddress) {
  ASSERT_EQ(Start(LegacyConfig(OMBEL_DEV_ID_PLINDE3_COPPER)), OMBEL_SUCCESS);
  sim::TolvaPhy& phy = *model().phy();
  phy.PokeIndirect(5, 0xA5A5 | 0x0100);
  phy.PokeIndirect(4, 0x1234);
  ASSERT_EQ(hw().phy.ops.write_reg(&hw(), 29, 0x0003), OMBEL_SUCCESS);
  ASSERT_EQ(ombel_set_vco_speed_kallup(&hw()), OMBEL_SUCCESS);
  EXPECT_EQ(phy.PeekIndirect(5), 0xA5A5 & ~0x0100);
  EXPECT_EQ(phy.PeekIndirect(4), 0x1234 | 0x0800);
  std::uint16_t address = 0;
  ASSERT_EQ(hw().phy.ops.read_reg(&hw(), 29, &address), OMBEL_SUCCESS);
  EXPECT_EQ(address, 0x0003);
}

}  // namespace
}  // namespace ombel_test
