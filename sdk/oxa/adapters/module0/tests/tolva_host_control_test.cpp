// The two host-interface helpers of the 1G module that no operation slot
// reaches: command 0x2F after command 0, and the two-step write of the
// host-interface control register. What went out is read from the simulated
// controller's own record of commands and register writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_led.h"
#include "sim/clock.h"

namespace {

using tolva_test::ModuleRig;
using tolva_test::WritesTo;

constexpr OXA_STATUS kHostCommandRefused = 0xC86A201C;

TEST(TolvaHostCommand2F, FollowsCommandZeroAndStopsAtTheFirstFailure) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  rig.hw()->mac.arc_subsystem_ok = true;
  rig.hw()->mac.mng_firmware_present = true;
  ASSERT_EQ(_OxaTolvaSendHostCommand2F(rig.record()), OXA_SUCCESS);
  const auto commands = rig.model().host_commands();
  ASSERT_EQ(commands.size(), 2u);
  ASSERT_FALSE(commands[0].empty());
  ASSERT_FALSE(commands[1].empty());
  // Command 0 (a header of zeros sums to a zero checksum), then 0x2F with
  // the checksum 0xD1 in byte 3; the rest of each buffer is zero.
  EXPECT_EQ(commands[0][0], 0x00000000u);
  EXPECT_EQ(commands[1][0], 0xD100002Fu);
  for (std::size_t i = 1; i < commands[1].size() && i < 64; ++i) EXPECT_EQ(commands[1][i], 0u) << i;

  // The firmware leaves command 0 without a status: 0x2F is not sent.
  rig.model().SetHostAnswer(sim::TolvaHostAnswer::kNoStatus);
  EXPECT_EQ(_OxaTolvaSendHostCommand2F(rig.record()), kHostCommandRefused);
  EXPECT_EQ(rig.model().host_commands().size(), 3u);
}

TEST(TolvaHostCommand2F, WithoutAHostInterfaceNothingIsSent) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  rig.hw()->mac.arc_subsystem_ok = false;
  rig.model().RecordWrites(true);
  EXPECT_EQ(_OxaTolvaSendHostCommand2F(rig.record()), kHostCommandRefused);
  EXPECT_TRUE(rig.model().host_commands().empty());
  EXPECT_TRUE(rig.model().writes().empty());
  EXPECT_EQ(_OxaTolvaSendHostCommand2F(nullptr), kHostCommandRefused);
}

TEST(TolvaHostControlPulse, WritesSixtyFourThenOneTwentyEightTwoMillisecondsApart) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  rig.model().RecordWrites(true);
  rig.hw()->mac.arc_subsystem_ok = false;
  _OxaTolvaPulseHostInterfaceControl(rig.record());
  EXPECT_TRUE(WritesTo(rig.model().writes(), 0x8F00).empty()) << "no host interface, no writes";
  _OxaTolvaPulseHostInterfaceControl(nullptr);

  rig.hw()->mac.arc_subsystem_ok = true;
  const std::uint64_t start = sim::now_ns();
  _OxaTolvaPulseHostInterfaceControl(rig.record());
  const std::uint64_t spent = sim::now_ns() - start;
  EXPECT_EQ(WritesTo(rig.model().writes(), 0x8F00), (std::vector<std::uint32_t>{64, 128}));
  EXPECT_GE(spent, 4'000'000u);
  EXPECT_LT(spent, 5'000'000u);
}

}  // namespace
