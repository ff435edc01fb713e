// Sending a loaded packet set on the switch: a missing count place or a
// queue the adapter does not have is refused before anything is touched.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module6/swiv_common.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/swiv_queues.h"
#include "sdk/oxa/adapters/module6/swiv_txrx.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/adapters/module6/tests/swiv_started_rig.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/devices/swiv_datapath.h"

namespace {

using swiv_test::kSwivFlagsFlash;
using swiv_test::SwivRig;

TEST(SwivTxPacketsArguments, NoCountPlaceOrNoQueueIsRefused) {
  SwivRig rig;
  ASSERT_NO_FATAL_FAILURE(swiv_test::SwivStartForTraffic(rig, kSwivFlagsFlash | 0x80000000u));
  OXA_ADAPTER_HANDLE h = rig.handle();
  std::vector<std::uint8_t> frame(60, 0x11);
  const std::uint32_t tail = rig.model().Bar0(SWIV_REG_TDT(0));
  EXPECT_EQ(_OxaSwivTransmitPackets(h, 0, frame.data(), 60, 60, nullptr), 0xC86A2014u);
  std::uint32_t count = 1;
  EXPECT_EQ(_OxaSwivTransmitPackets(h, _OxaSwivGetTxQueueCount(h), frame.data(), 60, 60, &count), 0xC86A2014u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(rig.model().Bar0(SWIV_REG_TDT(0)), tail);
  EXPECT_EQ(rig.model().datapath()->frames_sent, 0u);
  // The same queue with a count place sends.
  EXPECT_EQ(_OxaSwivTransmitPackets(h, 0, frame.data(), 60, 60, &count), OXA_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(rig.model().datapath()->frames_sent, 1u);
}

}  // namespace
