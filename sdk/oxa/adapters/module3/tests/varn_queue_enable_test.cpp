// Selecting a queue on the simulated 10G controller, whose queue enables read
// set only some time after they are written: the selection returns once the
// queue runs, so a frame sent at once is neither lost nor left unfetched, and
// the wait is bounded by the time the enable takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_traffic.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/clock.h"

namespace varn_test {
namespace {

struct EnableCase {
  std::uint32_t enable_us;  // the model's enable time
  std::uint32_t queue;
};

TEST(VarnQueueEnable, ReceiveSelectionReturnsWithTheQueueRunning) {
  for (const EnableCase c : {EnableCase{10, 5}, EnableCase{400, 15}}) {
    SCOPED_TRACE(::testing::Message() << c.enable_us << " us, queue " << c.queue);
    ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP, {{"datapath", {{"enable_us", c.enable_us}}}});
    ASSERT_EQ(rig.Open(VARN_INIT_TXRX), OXA_SUCCESS);
    const OXA_ADAPTER_HANDLE h = rig.handle();
    ASSERT_EQ(OxaStartAdapter(h), OXA_SUCCESS);
    EXPECT_TRUE(OxaIsQueueEnabled(h, 0, FALSE)) << "queue 0 as the start programmed it";
    const std::uint64_t before = sim::now_ns();
    ASSERT_EQ(OxaSetCurrentRxQueue(h, c.queue), OXA_SUCCESS);
    const std::uint64_t waited = sim::now_ns() - before;
    EXPECT_TRUE(OxaIsQueueEnabled(h, c.queue, FALSE));
    EXPECT_GE(waited, std::uint64_t{c.enable_us} * 1000);
    EXPECT_LT(waited, std::uint64_t{c.enable_us} * 1000 + 50'000) << "the wait ends once the enable reads set";
  }
}

TEST(VarnQueueEnable, TransmitSelectionReturnsWithTheQueueRunning) {
  for (const EnableCase c : {EnableCase{10, 3}, EnableCase{400, 31}}) {
    SCOPED_TRACE(::testing::Message() << c.enable_us << " us, queue " << c.queue);
    ModuleRig rig(VARN_DEV_ID_SULVEK_FIBER_A, {{"datapath", {{"enable_us", c.enable_us}}}});
    ASSERT_EQ(rig.Open(VARN_INIT_TXRX), OXA_SUCCESS);
    const OXA_ADAPTER_HANDLE h = rig.handle();
    ASSERT_EQ(OxaStartAdapter(h), OXA_SUCCESS);
    ASSERT_FALSE(OxaIsQueueEnabled(h, c.queue, TRUE));
    const std::uint64_t before = sim::now_ns();
    ASSERT_EQ(OxaSetCurrentTxQueue(h, c.queue), OXA_SUCCESS);
    const std::uint64_t waited = sim::now_ns() - before;
    EXPECT_TRUE(OxaIsQueueEnabled(h, c.queue, TRUE));
    EXPECT_GE(waited, std::uint64_t{c.enable_us} * 1000);
    EXPECT_LT(waited, std::uint64_t{c.enable_us} * 1000 + 50'000) << "the wait ends once the enable reads set";
  }
}

// In MAC loopback, queue 0 disabled, freed and selected again: the frames
// sent at once all come back on it.
TEST(VarnQueueEnable, FramesSentRightAfterTheSelectionArrive) {
  ModuleRig rig(VARN_DEV_ID_SULVEK_FIBER_A, {{"datapath", {{"enable_us", 200}}}});
  ASSERT_EQ(rig.Open(VARN_INIT_TXRX), OXA_SUCCESS);
  const OXA_ADAPTER_HANDLE h = rig.handle();
  ASSERT_EQ(OxaStartAdapter(h), OXA_SUCCESS);
  LoopAndEnableUnits(rig, h);
  ASSERT_EQ(OxaDisableRxQueue(h, 0), OXA_SUCCESS);
  ASSERT_EQ(OxaFreeReceiveResources(h), OXA_SUCCESS);
  ASSERT_EQ(OxaSetCurrentRxQueue(h, 0), OXA_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(ExpectReceivedInOrder(h, SendFrames(h, 3)));
}

}  // namespace
}  // namespace varn_test
