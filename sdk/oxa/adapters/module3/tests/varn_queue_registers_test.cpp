// The per-queue registers the start, relaxed-ordering and stop steps walk,
// on the simulated 10G controller: every queue of the port is reached at its
// own register (the first sixteen receive queues in their low block), and no
// register past the last queue is written.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module3/tests/varn_port_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"

namespace varn_test {
namespace {

// The tests' own copy of the queue register layout.
std::uint32_t RxDcaControl(std::uint32_t q) {
  if (q < 16) return 0x2200 + 4 * q;
  if (q < 64) return 0x100C + 0x40 * q;
  return 0xD00C + 0x40 * (q - 64);
}
std::uint32_t TxDcaControl(std::uint32_t q) { return 0x600C + 0x40 * q; }
std::uint32_t RxQueueControl(std::uint32_t q) { return q < 64 ? 0x1028 + 0x40 * q : 0xD028 + 0x40 * (q - 64); }
std::uint32_t TxQueueControl(std::uint32_t q) { return 0x6028 + 0x40 * q; }

constexpr std::uint32_t kRxRelaxed = 0xA000;
constexpr std::uint32_t kTxRelaxed = 0x800;
constexpr std::uint32_t kQueues = 128;
// Queue 15's register in the upper block's spacing: not a register of queue 15.
constexpr std::uint32_t kNotQueue15 = 0x100C + 0x40 * 15;

TEST(VarnQueueRegisters, RelaxedOrderingSetsEveryQueueAndNothingBeyond) {
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(rig.hw.mac.max_rx_queues, kQueues);
  ASSERT_EQ(rig.hw.mac.max_tx_queues, kQueues);
  for (std::uint32_t q = 0; q < kQueues; ++q) {
    rig.Wr(RxDcaControl(q), 0x1);
    rig.Wr(TxDcaControl(q), 0x1);
  }
  rig.Forget();
  varn_enable_relaxed_ordering(&rig.hw);
  for (std::uint32_t q = 0; q < kQueues; ++q) {
    EXPECT_EQ(rig.Rd(RxDcaControl(q)), kRxRelaxed | 0x1) << q;
    EXPECT_EQ(rig.Rd(TxDcaControl(q)), kTxRelaxed | 0x1) << q;
  }
  EXPECT_TRUE(rig.WritesTo(kNotQueue15).empty());
  EXPECT_TRUE(rig.WritesTo(RxDcaControl(kQueues)).empty());
  EXPECT_TRUE(rig.WritesTo(TxDcaControl(kQueues)).empty());
  EXPECT_EQ(rig.WriteCount(), 2 * kQueues);
}

TEST(VarnQueueRegisters, StartClearsRelaxedOrderingOfEveryQueueAndNothingBeyond) {
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP);
  for (std::uint32_t q = 0; q < kQueues; ++q) {
    rig.Wr(RxDcaControl(q), kRxRelaxed | 0x2);
    rig.Wr(TxDcaControl(q), kTxRelaxed | 0x2);
  }
  rig.Forget();
  ASSERT_EQ(varn_start_hw_gen2(&rig.hw), VARN_SUCCESS);
  for (std::uint32_t q = 0; q < kQueues; ++q) {
    EXPECT_EQ(rig.Rd(RxDcaControl(q)), 0x2u) << q;
    EXPECT_EQ(rig.Rd(TxDcaControl(q)), 0x2u) << q;
  }
  EXPECT_TRUE(rig.WritesTo(kNotQueue15).empty());
  EXPECT_TRUE(rig.WritesTo(RxDcaControl(kQueues)).empty());
  EXPECT_TRUE(rig.WritesTo(TxDcaControl(kQueues)).empty());
}

TEST(VarnQueueRegisters, StopDisablesEveryQueueAndNothingBeyond) {
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP);
  constexpr std::uint32_t kEnable = 1u << 25;
  constexpr std::uint32_t kFlush = 1u << 26;
  for (std::uint32_t q = 0; q < kQueues; ++q) rig.Wr(RxQueueControl(q), kEnable | 0x10);
  rig.Forget();
  (void)varn_stop_adapter(&rig.hw);
  for (std::uint32_t q = 0; q < kQueues; ++q) {
    EXPECT_EQ(rig.Rd(RxQueueControl(q)) & (kEnable | kFlush | 0x10), kFlush | 0x10) << q;
    EXPECT_EQ(rig.WritesTo(TxQueueControl(q)).size(), 1u) << q;
  }
  EXPECT_TRUE(rig.WritesTo(RxQueueControl(kQueues)).empty());
  EXPECT_TRUE(rig.WritesTo(TxQueueControl(kQueues)).empty());
}

}  // namespace
}  // namespace varn_test
