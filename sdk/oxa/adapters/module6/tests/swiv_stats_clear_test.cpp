// Clearing the switch statistics: traffic between the clear and the next
// update is counted, on the global and the per-queue counters alike.
#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module6/swiv_slots.h"
#include "sdk/oxa/adapters/module6/tests/swiv_regs_rig.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sim/devices/swiv_regs.h"

namespace {

using swiv_regs_test::SwivRegsRig;

TEST(SwivStatsClear, TrafficRightAfterAClearIsCounted) {
  SwivRegsRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  swiv_counters s{};
  ASSERT_EQ(OxaGetAdapterStatistics(rig.handle(), &s, sizeof s), OXA_SUCCESS);
  sim::SwivRegsCountTransmit(rig.model(), 1, 9, 900);
  sim::SwivRegsCountGlobal(rig.model(), 4, 2);
  ASSERT_EQ(OxaClearAdapterStatistics(rig.handle()), OXA_SUCCESS);
  // Sent after the clear, before any update.
  sim::SwivRegsCountTransmit(rig.model(), 1, 5, 500);
  sim::SwivRegsCountReceive(rig.model(), 1, 4, 256);
  sim::SwivRegsCountGlobal(rig.model(), 4, 3);
  ASSERT_EQ(OxaGetAdapterStatistics(rig.handle(), &s, sizeof s), OXA_SUCCESS);
  EXPECT_EQ(s.q[1].tx_packets.count, 5u);
  EXPECT_EQ(s.q[1].tx_bytes.count, 500u);
  EXPECT_EQ(s.q[1].rx_packets.count, 4u);
  EXPECT_EQ(s.q[1].rx_bytes.count, 256u);
  EXPECT_EQ(s.global[4].count, 3u);
}

}  // namespace
