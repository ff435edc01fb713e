// The loopback mode of a 1G chipset MAC (Wobra8) with its maker PHY, read
// from the interconnect's register 3 (bits 13:12): 1 and 3 are the MAC's
// loopback, 2 the PHY's; 0 leaves the mode the adapter last set.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_i_ops.h"
#include "sim/devices/tolva_model.h"

namespace tolva_chipset_loopback_mode_test {
namespace {

using tolva_test::ModuleRig;

TEST(TolvaChipsetLoopbackMode, ReadFromTheInterconnectsRegisterThree) {
  ModuleRig rig(OMBEL_DEV_ID_WOBRA8_LM);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  struct Case {
    std::uint16_t value;
    std::uint32_t mode;
  } cases[] = {{0x1000, 1}, {0x2000, 2}, {0x3000, 1}, {0x0000, 0}, {0xCFFF, 0}};
  for (const Case& c : cases) {
    rig.model().PokeFusko(3, c.value);
    std::uint32_t mode = 99;
    ASSERT_EQ(_OxaTolvaGetLoopbackMode(rig.record(), &mode, 0), OXA_SUCCESS);
    EXPECT_EQ(mode, c.mode) << std::hex << c.value;
  }
}

}  // namespace
}  // namespace tolva_chipset_loopback_mode_test
