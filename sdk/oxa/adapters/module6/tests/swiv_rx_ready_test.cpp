// The count of received frames waiting on a queue, by head and tail, against
// the simulated switch in switch loopback: what came back and was not yet
// taken, whether or not the receive unit was turned on in between (which
// hands the controller the whole ring again).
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
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/devices/swiv_datapath.h"

namespace {

using swiv_test::kSwivFlagsFlash;
using swiv_test::SwivRig;

std::uint32_t SwrxWaiting(OXA_ADAPTER_HANDLE h) {
  std::uint32_t count = 777;
  EXPECT_EQ(OxaGetReceiveResourceCountOnQueue(h, 0, &count), OXA_SUCCESS);
  return count;
}

// Sends n frames of a type the switch does not parse to the PEP itself.
void SwrxSend(OXA_ADAPTER_HANDLE h, std::uint32_t n) {
  std::vector<std::uint8_t> frame(200, 0x5A);
  frame[12] = 0x88;
  frame[13] = 0xB5;
  for (std::uint32_t i = 0; i < n; ++i)
    ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(h, 0, frame.data(), 200, 100, nullptr), OXA_SUCCESS);
}

void SwrxTake(OXA_ADAPTER_HANDLE h, std::uint32_t n) {
  std::vector<std::uint8_t> buffer(2048);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t length = 2048;
    std::uint32_t flags = 0;
    ASSERT_EQ(OxaReceiveDataOnQueue(h, 0, buffer.data(), &length, &flags), OXA_SUCCESS);
  }
}

TEST(SwivRxReady, TheCountIsWhatCameBackAndWasNotTaken) {
  SwivRig rig;
  ASSERT_NO_FATAL_FAILURE(swiv_test::SwivStartForTraffic(rig, kSwivFlagsFlash | 0x80000000u));
  OXA_ADAPTER_HANDLE h = rig.handle();
  ASSERT_EQ(OxaSetReceiveUnit(h, TRUE), OXA_SUCCESS);
  OXA_LINK_SETTINGS settings = rig.record()->CachedLinkSettings;
  settings.LoopbackMode = 6;
  ASSERT_EQ(OxaResetLink(h, &settings, nullptr), OXA_SUCCESS);
  ASSERT_EQ(OxaSetResourceCalculationMethod(h, 2, FALSE), OXA_SUCCESS);

  EXPECT_EQ(SwrxWaiting(h), 0u);
  SwrxSend(h, 3);
  EXPECT_EQ(SwrxWaiting(h), 3u);
  SwrxTake(h, 2);
  EXPECT_EQ(SwrxWaiting(h), 1u);
  SwrxTake(h, 1);
  EXPECT_EQ(SwrxWaiting(h), 0u);
  // The unit turned on again moves the tail to the ring's end; the count
  // still starts where the frames not yet taken begin.
  ASSERT_EQ(OxaSetReceiveUnit(h, TRUE), OXA_SUCCESS);
  const std::uint32_t ring = rig.model().Bar0(SWIV_REG_RDLEN(0)) / 32;
  ASSERT_EQ(rig.model().Bar0(SWIV_REG_RDT(0)), ring - 1);
  EXPECT_EQ(SwrxWaiting(h), 0u);
  SwrxSend(h, 4);
  EXPECT_EQ(SwrxWaiting(h), 4u);
  SwrxTake(h, 4);
  EXPECT_EQ(SwrxWaiting(h), 0u);
  EXPECT_TRUE(rig.model().datapath()->misuse.empty());
}

}  // namespace
