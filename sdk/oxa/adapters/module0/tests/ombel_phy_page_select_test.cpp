// The page select of the 1G PHY family that pages through register 31, on
// the simulated controller: registers 0-15 are not paged, so reaching one of
// them leaves the selected page as it was.
#include <gtest/gtest.h>

#include <memory>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"
#include "sim/devices/tolva_model.h"
#include "sim/devices/tolva_phy.h"

namespace ombel_test {
namespace {

TEST(OmbelPhyPageSelect, UnpagedRegisterLeavesThePageAlone) {
  sim::TolvaModelConfig config;
  config.device_id = OMBEL_DEV_ID_HOSMI_COPPER;
  config.phy.id = OMBEL_PANDREL_PHY_ID;
  config.phy.page_register_at_1 = 31;
  ModelDevice device(config);
  Record record(device, config.device_id);
  OMBEL_HW& hw = record.hw;
  hw.mac.type = OMBEL_MAC_HOSMI;
  hw.phy.addr = 1;
  hw.phy.ops.acquire = &ombel_null_ops_generic;
  hw.phy.ops.release = &ombel_null_phy_generic;
  sim::TolvaPhy& phy = *device.model().phy();
  // Page 2, register 16.
  ASSERT_EQ(ombel_write_phy_reg_pandrel(&hw, 2u << 5 | 16, 0x0BAD), OMBEL_SUCCESS);
  EXPECT_EQ(phy.Peek(2, 16), 0x0BAD);
  const std::uint16_t page_select = phy.Peek(0, 31);
  ASSERT_EQ(ombel_write_phy_reg_pandrel(&hw, 15, 0x1234), OMBEL_SUCCESS);
  EXPECT_EQ(phy.Peek(0, 15), 0x1234);
  EXPECT_EQ(phy.Peek(0, 31), page_select);
  std::uint16_t value = 0;
  ASSERT_EQ(ombel_read_phy_reg_pandrel(&hw, 15, &value), OMBEL_SUCCESS);
  EXPECT_EQ(value, 0x1234);
  EXPECT_EQ(phy.Peek(0, 31), page_select);
}

}  // namespace
}  // namespace ombel_test
