// VF register operations on a simulated switch VF: stop leaving the address
// and interrupt scale in the base registers, reset through the control
// register, the queue count of initialisation and the MAC address read back.
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/oxa/adapters/module6/swiv_api.h"
#include "sdk/oxa/adapters/module6/swiv_pf.h"
#include "sdk/oxa/adapters/module6/swiv_vf.h"
#include "sdk/oxa/adapters/module6/tests/swiv_regs_rig.h"
#include "sim/devices/swiv_regs.h"

namespace {

using swiv_regs_test::SwivRegsRig;

// Takes the options by value and forces "vf" to true, so callers can add switches such as
// reset_stuck without losing them and cannot turn the VF setting off.
nlohmann::json SwivRegsVfModel(nlohmann::json extra = nlohmann::json::object()) {
  extra["vf"] = true;
  return extra;
}

// The reset has to carry the address and interrupt scale across in registers, because the next
// initialisation reads them from there rather than from hw.
TEST(SwivRegsVfReset, ResetLeavesAddressAndScaleForTheNextInitialisation) {
  SwivRegsRig rig(SwivRegsVfModel());
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  swiv_hw* hw = rig.hw();
  ASSERT_EQ(hw->mac_type, SWIV_MAC_VF);
  const std::uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::memcpy(hw->perm_addr, mac, 6);
  hw->itr_scale = 2;
  rig.Write(0x8006, 0x4000);  // queue 0 running
  EXPECT_EQ(OxaResetAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.model().regs_state().resets, 1u);
  // Counts resets issued while queues were still running. It stays 0 here because queue 0 could be
  // stopped first; the stuck queue test below gets 1.
  EXPECT_EQ(hw->reset_while_pending, 0u);
  // Queues 0 and 15 are the two ends of the sixteen queue range, so a loop that stops early shows
  // up.
  for (std::uint32_t q : {0u, 15u}) {
    // The low word holds address bytes 3 to 5 above a zero marker byte: 33 44 55 00. The high word
    // holds 0xFF and then bytes 0 to 2: FF 02 11 22. The transmit and receive bases get the same
    // pair.
    EXPECT_EQ(rig.Read(0x8000 + 0x40 * q), 0x33445500u) << q;
    EXPECT_EQ(rig.Read(0x8001 + 0x40 * q), 0xFF021122u) << q;
    EXPECT_EQ(rig.Read(0x4000 + 0x40 * q), 0x33445500u) << q;
    EXPECT_EQ(rig.Read(0x4001 + 0x40 * q), 0xFF021122u) << q;
    // The scale sits from bit 9 up, so 2 << 9 gives 0x400.
    EXPECT_EQ(rig.Read(0x8002 + 0x40 * q), 0x400u) << q;
  }
  EXPECT_EQ(rig.Read(0x8006) & 0x4000, 0u);
  // The address comes back from the base registers.
  std::memset(hw->perm_addr, 0, 6);
  // perm_addr was zeroed just before, so a match below can only come from the registers.
  ASSERT_EQ(swiv_read_mac_addr(hw), 0);
  EXPECT_EQ(std::memcmp(hw->perm_addr, mac, 6), 0);
  EXPECT_EQ(std::memcmp(hw->addr, mac, 6), 0);
}

TEST(SwivRegsVfReset, NoUsableAddressLeavesZeroBasesThatReadBackAsMissing) {
  SwivRegsRig rig(SwivRegsVfModel());
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  swiv_hw* hw = rig.hw();
  const std::uint8_t multicast[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
  std::memcpy(hw->perm_addr, multicast, 6);
  // A nonzero leftover, so the zero read after the reset proves that the base was written.
  rig.Write(0x8000, 0x12345600);
  EXPECT_EQ(swiv_reset_hw(hw), 0);
  EXPECT_EQ(rig.Read(0x8000), 0u);
  EXPECT_EQ(rig.Read(0x8001), 0u);
  EXPECT_EQ(swiv_read_mac_addr(hw), SWIV_BAD_MAC_ADDRESS);
  // A refused read leaves the earlier perm_addr untouched.
  EXPECT_EQ(std::memcmp(hw->perm_addr, multicast, 6), 0);
  // A low word with its marker byte set is refused as well.
  rig.Write(0x8000, 0x33445510);
  // The high word is well formed here, so the refusal rests on the 0x10 in the low word alone.
  rig.Write(0x8001, 0xFF021122);
  EXPECT_EQ(swiv_read_mac_addr(hw), SWIV_BAD_MAC_ADDRESS);
}

TEST(SwivRegsVfReset, StopWritesOnlyOwnedQueuesAndNoAddressFromZero) {
  SwivRegsRig rig(SwivRegsVfModel());
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  swiv_hw* hw = rig.hw();
  std::memset(hw->perm_addr, 0, 6);
  // Nonzero on purpose: a zero check that ran past the six address bytes would see it and take the
  // empty address for a real one.
  hw->default_vid = 0x0505;  // the field after the address
  hw->max_queues = 2;
  hw->itr_scale = 1;
  // Queue 2 is the first one beyond max_queues, and its marker value must survive the stop.
  rig.Write(0x8000 + 0x40 * 2, 0xABCD);
  EXPECT_EQ(swiv_stop_hw(hw), 0);
  EXPECT_EQ(rig.Read(0x8000), 0u);
  EXPECT_EQ(rig.Read(0x8001 + 0x40), 0u);
  // The scale is written even when there is no address to leave: 1 << 9 is 0x200.
  EXPECT_EQ(rig.Read(0x8002 + 0x40), 0x200u);
  EXPECT_EQ(rig.Read(0x8000 + 0x40 * 2), 0xABCDu);
  EXPECT_EQ(rig.Read(0x8002 + 0x40 * 2), 0u);
}

TEST(SwivRegsVfReset, StuckResetAndStuckQueues) {
  {
    SwivRegsRig rig(SwivRegsVfModel(nlohmann::json{{"reset_stuck", true}}));
    ASSERT_EQ(rig.Open(), OXA_SUCCESS);
    // Drops what opening logged, so the message found below comes from the reset.
    rig.ClearLog();
    EXPECT_EQ(OxaResetAdapter(rig.handle()), 0xC86A2005u);
    EXPECT_NE(rig.Log().find("Failed to reset HW: -7"), std::string::npos);
  }
  {
    SwivRegsRig rig(SwivRegsVfModel(nlohmann::json{{"queues_stuck", true}}));
    ASSERT_EQ(rig.Open(), OXA_SUCCESS);
    rig.Write(0x8006 + 0x40 * 3, 0x4000);
    EXPECT_EQ(swiv_reset_hw(rig.hw()), 0);
    // Queues that will not stop do not fail the reset: it goes ahead, returns 0 and records the
    // event here.
    EXPECT_EQ(rig.hw()->reset_while_pending, 1u);
    EXPECT_EQ(rig.Read(0x8006 + 0x40 * 3) & 0x4000, 0u);  // the reset stopped it
  }
}

// One register layout and the status and queue count that swiv_init_hw must report for it.
struct SwivRegsVfInitCase {
  const char* name;
  std::uint32_t locations;          // queues 0..n-1 get distinct cache locations
  std::int32_t repeat_at;           // queue whose location repeats queue 0's (-1: none)
  std::int32_t absent_tx_at;        // queue whose transmit queue control reads all ones (-1: none)
  bool queue0_absent;
  std::int32_t status;
  std::uint16_t queues;
};

class SwivRegsVfInit : public ::testing::TestWithParam<SwivRegsVfInitCase> {};

TEST_P(SwivRegsVfInit, CountsTheQueuesThePfGave) {
  const SwivRegsVfInitCase& c = GetParam();
  SwivRegsRig rig(SwivRegsVfModel());
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  // The shift binds before the OR, so queue 4 gets 0x50020.
  for (std::uint32_t q = 0; q < c.locations; ++q) rig.Write(0x800C + 0x40 * q, 0x50000 | q << 3);
  if (c.repeat_at >= 0) rig.Write(0x800C + 0x40 * c.repeat_at, 0x50000);
  if (c.absent_tx_at >= 0) rig.Write(0x8007 + 0x40 * c.absent_tx_at, 0xFFFFFFFF);
  // This overwrites queue 0's transmit control, so absent_tx_at is only useful from queue 1 up.
  rig.Write(0x8007, 0x0ABC0045);  // VLAN 0xABC
  rig.Write(0x8002, 1u << 9);     // interrupt scale 1
  if (c.queue0_absent) rig.Write(0x4006, 0xFFFFFFFF);
  swiv_hw* hw = rig.hw();
  // An impossible count, so the failing case also proves that max_queues is set to 0 and not left
  // alone.
  hw->max_queues = 99;
  EXPECT_EQ(swiv_init_hw(hw), c.status);
  EXPECT_EQ(hw->max_queues, c.queues);
  if (c.status == 0) {
    EXPECT_EQ(hw->default_vid, 0xABC);
    EXPECT_EQ(hw->itr_scale, 1);
  }
}

// Counting ends at the first queue that repeats queue 0's location or reads all ones: a repeat at
// 4 gives 4, an absent queue 2 gives 2. Twenty distinct locations still give 16.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwivRegsVfInit,
    ::testing::Values(SwivRegsVfInitCase{"FourQueues", 8, 4, -1, false, 0, 4},
                      SwivRegsVfInitCase{"RepeatAtOne", 8, 1, -1, false, 0, 1},
                      SwivRegsVfInitCase{"AbsentQueue", 8, -1, 2, false, 0, 2},
                      SwivRegsVfInitCase{"SixteenAtMost", 20, -1, -1, false, 0, 16},
                      SwivRegsVfInitCase{"NoQueue", 8, -1, -1, true, SWIV_NO_QUEUES, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SwivRegsVfOps, SlotsOfTheVfSet) {
  SwivRegsRig rig(SwivRegsVfModel());
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  swiv_hw* hw = rig.hw();
  EXPECT_EQ(hw->mac_ops.reset_hw, &swiv_reset_hw_vf);
  EXPECT_EQ(hw->mac_ops.stop_hw, &swiv_stop_hw_vf);
  EXPECT_EQ(hw->mac_ops.request_lport_map, nullptr);
  EXPECT_EQ(hw->mac_ops.set_dma_mask, nullptr);
  EXPECT_EQ(hw->mac_ops.get_fault, nullptr);
  EXPECT_TRUE(swiv_is_slot_appropriate(hw));
  EXPECT_EQ(swiv_configure_dglort_map(hw, nullptr), SWIV_BAD_PARAMETER);
  swiv_dglort_plan plan{};
  plan.index = 3;
  plan.glort = 9;
  // A VF accepts a valid plan but register 0x33 stays zero, whereas a null plan is still an error.
  EXPECT_EQ(swiv_configure_dglort_map(hw, &plan), 0);
  EXPECT_EQ(rig.Read(0x33), 0u);
  EXPECT_EQ(hw->mbx.control_reg, 0x10u);
  EXPECT_EQ(hw->mbx.window_reg, 0x28u);
  EXPECT_EQ(hw->mbx.window_len, 8);
}

TEST(SwivRegsVfStats, QueueCountersOnlyForOwnedQueues) {
  SwivRegsRig rig(SwivRegsVfModel());
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  swiv_hw* hw = rig.hw();
  hw->max_queues = 2;
  static swiv_counters counters{};
  // Static storage outlives one run of the test, so repeated runs need the counters cleared.
  std::memset(&counters, 0, sizeof counters);
  swiv_rebind_hw_stats(hw, &counters);
  sim::SwivRegsCountTransmit(rig.model(), 1, 3, 90);
  // Queue 2 lies outside max_queues, so its traffic must not reach the counters.
  sim::SwivRegsCountTransmit(rig.model(), 2, 5, 50);
  swiv_update_hw_stats(hw, &counters);
  EXPECT_EQ(counters.q[1].tx_packets.count, 3u);
  EXPECT_EQ(counters.q[1].tx_bytes.count, 90u);
  EXPECT_EQ(counters.q[2].tx_packets.count, 0u);
  EXPECT_EQ(counters.global[0].count, 0u);
}

}  // namespace
