// The embedded Mendo members' sideband window when the PHY syncs cannot be
// taken (the drivers' semaphore in front of the sync register never comes
// free): the
// access is refused before the window is touched, and no sync is given back
// that was never taken.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module3/tests/varn_port_rig.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_mendoem.h"
#include "sim/devices/varn_mendoem.h"

namespace varn_test {
namespace {

constexpr std::uint32_t kWindowSyncControl = 0x11144;
constexpr std::uint32_t kWindowSyncData = 0x11148;

TEST(VarnMendoemWindowSync, AnUnobtainableSyncRefusesTheAccessBeforeTheWindow) {
  // Another agent holds both PHY syncs; a release of ours would clear them.
  PortRig rig(VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR,
              {{"smbi_stuck", true}, {"firmware_sync_bits", VARN_SYNC_PHY0 | VARN_SYNC_PHY1}});
  const std::uint32_t before = rig.device().model().adapter().sync_bits();
  EXPECT_EQ(varn_write_gemdrak_sb_reg(&rig.hw, 0x420C, 0, 0x20040000), VARN_ERR_SWFW_SYNC);
  std::uint32_t value = 0xDEADBEEF;
  EXPECT_EQ(varn_read_gemdrak_sb_reg(&rig.hw, 0x420C, 0, &value), VARN_ERR_SWFW_SYNC);
  EXPECT_EQ(value, 0xDEADBEEFu);
  EXPECT_TRUE(rig.WritesTo(kWindowSyncControl).empty());
  EXPECT_TRUE(rig.WritesTo(kWindowSyncData).empty());
  EXPECT_TRUE(rig.device().model().mendoem()->accesses().empty());
  EXPECT_EQ(rig.device().model().adapter().sync_bits(), before);
}

}  // namespace
}  // namespace varn_test
