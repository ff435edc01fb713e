// Bounds of fixed-size walks of the 10G code on the simulated controller:
// the pause-timer registers the flow-control enable fills (four, and not the
// register after them), and the MDI command poll (100 polls of 10 us, then
// the command has failed).
#include <gtest/gtest.h>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/tests/varn_port_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"

namespace varn_test {
namespace {

TEST(VarnTimerBounds, FlowControlFillsTheFourPauseTimersOnly) {
  constexpr std::uint32_t kPauseTimers = 0x3200;  // four registers, two classes each
  constexpr std::uint32_t kAfterTimers = kPauseTimers + 4 * 4;
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP);
  rig.Wr(kAfterTimers, 0x5A5A5A5A);
  rig.hw.flow_control.requested_mode = VARN_FC_NONE;
  rig.hw.flow_control.current_mode = VARN_FC_NONE;
  rig.hw.flow_control.autoneg_disabled = true;
  rig.hw.flow_control.pause_time = 0x680;
  rig.Forget();
  ASSERT_EQ(varn_fc_enable(&rig.hw), VARN_SUCCESS);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(rig.Rd(kPauseTimers + 4 * i), 0x06800680u) << i;
  EXPECT_TRUE(rig.WritesTo(kAfterTimers).empty());
  EXPECT_EQ(rig.Rd(kAfterTimers), 0x5A5A5A5Au);
}

TEST(VarnTimerBounds, MdiCommandGivesUpAfterAHundredPolls) {
  PortRig rig(VARN_DEV_ID_FRANDLE_COPPER,
              {{"phys", nlohmann::json::array({{{"model", "tn"}, {"address", 0}}})}, {"phy_silent", true}});
  ASSERT_EQ(varn_init_phy_ops_generic(&rig.hw), VARN_SUCCESS);
  std::uint16_t value = 0x1234;
  const std::uint64_t start = rig.device().NowUs();
  EXPECT_EQ(varn_read_phy_reg_mdi(&rig.hw, 2, 1, &value), VARN_ERR_PHY);
  EXPECT_EQ(rig.device().NowUs() - start, 100u * 10u);
  EXPECT_EQ(value, 0x1234);
}

}  // namespace
}  // namespace varn_test
