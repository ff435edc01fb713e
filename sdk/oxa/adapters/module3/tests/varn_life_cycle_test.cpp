// Generic life cycle (init, start, stop, master disable, receive on/off,
// pool toggle), bus information and port identity on a fake device.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_fake_device.h"
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_frandle.h"

namespace varn_test {
namespace {

// Runs the module's shared life-cycle routines against a fake device and judges them by what they
// leave behind: register and configuration values, the recorded reads and writes, and the device's
// own clock. The fixture hands over a zeroed Frandle record with the generic operations installed,
// and a test then changes the MAC type, an operation pointer or a register before its call.
// Because waiting moves the fake clock, time-outs are checked as exact sums of polls. The last
// test builds its own record through the shared-code start-up instead.
constexpr std::uint32_t kStatus = 0x8;
constexpr std::uint32_t kMasterEnabled = 1u << 19;

// GoogleTest builds a new fixture object for each test, so registers, logs and clock do not carry
// over. The file's globals do, and have to be set again by the test that uses them.
class LifeCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several tests count on the zeros: a bus type of 0 that may become 3, MAC flags that stay 0,
    // and a receive restore mark that starts false.
    std::memset(static_cast<void*>(&hw_), 0, sizeof(hw_));
    hw_.mac.type = VARN_MAC_FRANDLE;
    hw_.reg_table = &varn_reg_table_sulvek_frandle;
    // Small limits let a test look just past them: queue 3 has to be written on stop and queue 4
    // must not be.
    hw_.mac.max_tx_queues = 4;
    hw_.mac.max_rx_queues = 4;
    (void)varn_init_ops_generic(&hw_);
  }
  // STATUS bit 19 (master enabled) stays set whatever is written.
  void StuckMaster() { device_.regs[kStatus] = kMasterEnabled; }

  FakeDevice device_;
  // Takes the address of device_, so it has to stay declared after it; it is then also destroyed
  // first.
  DeviceRoutes routes_{&device_};
  VARN_HW hw_;
};

// The operations are plain function pointers without a context argument, so the stubs report
// through globals.
int g_start_calls = 0;
VARN_STATUS ResetNoModule(VARN_HW*) { return VARN_ERR_SFP_NOT_PRESENT; }
VARN_STATUS ResetFails(VARN_HW*) { return VARN_ERR_RESET_FAILED; }
// Returns 7, unlike the other results in its test, so a 7 from varn_init_hw must have come from
// the start step.
VARN_STATUS StartCounted(VARN_HW*) {
  ++g_start_calls;
  return 7;
}

// Reset runs before start. A missing module does not end the sequence and start's result is
// returned; a failed reset is returned itself and the start count stays at 1.
TEST_F(LifeCycleTest, InitStartsAfterAMissingModuleButNotAfterAFailedReset) {
  g_start_calls = 0;
  hw_.mac.ops.reset_hw = &ResetNoModule;
  hw_.mac.ops.start_hw = &StartCounted;
  EXPECT_EQ(varn_init_hw(&hw_), 7);
  EXPECT_EQ(g_start_calls, 1);
  hw_.mac.ops.reset_hw = &ResetFails;
  EXPECT_EQ(varn_init_hw(&hw_), VARN_ERR_RESET_FAILED);
  EXPECT_EQ(g_start_calls, 1);
}

std::uint16_t g_caps = 0;
VARN_STATUS Caps(VARN_HW*, std::uint16_t* caps) {
  *caps = g_caps;
  return VARN_SUCCESS;
}

// With 0x7F the pin check is on, with 0x80 it is off. 0 has bit 7 clear like 0x7F, yet the check
// is off because the type is Yarvel by then.
TEST_F(LifeCycleTest, StartClearsStoppedAndTakesThePresencePinRuleFromTheCapsWord) {
  hw_.stopped = true;
  hw_.mac.ops.get_device_caps = &Caps;
  g_caps = 0x7F;
  EXPECT_EQ(varn_start_hw_generic(&hw_), VARN_SUCCESS);
  EXPECT_FALSE(hw_.stopped);
  EXPECT_TRUE(hw_.presence_pin_check);
  EXPECT_EQ(device_.regs[0x18] & (1u << 16), 1u << 16);
  g_caps = 0x80;
  EXPECT_EQ(varn_start_hw_generic(&hw_), VARN_SUCCESS);
  EXPECT_FALSE(hw_.presence_pin_check);
  g_caps = 0;
  hw_.mac.type = VARN_MAC_YARVEL;
  EXPECT_EQ(varn_start_hw_generic(&hw_), VARN_SUCCESS);
  EXPECT_FALSE(hw_.presence_pin_check);
}

// Pairs a value of configuration word 0xC8 with the number of polls it allows for pending
// transactions. Range 6 gives 2000 + 80000 + 1430 * 100 = 225000 us in all.
struct PollCase {
  std::uint16_t range;
  std::uint32_t polls;
};

class CompletionRangeTest : public LifeCycleTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(CompletionRangeTest, PendingTransactionsArePolledForTheRangesCount) {
  StuckMaster();
  device_.config[0xC8] = GetParam().range;
  device_.config[0xAA] = 0x20;  // transactions stay pending
  EXPECT_EQ(varn_stop_adapter(&hw_), VARN_ERR_MASTER_REQUESTS_PENDING);
  EXPECT_TRUE(hw_.stopped);
  EXPECT_EQ(hw_.mac.flags & VARN_FLAGS_DOUBLE_RESET_REQUIRED, VARN_FLAGS_DOUBLE_RESET_REQUIRED);
  // 2 ms settle, 800 master polls and the pending polls, 100 us each.
  EXPECT_EQ(device_.NowUs(), 2000u + 800u * 100u + GetParam().polls * 100u);
}

// The count does not simply grow with the range: 13 allows 88000 polls (8.8 s) but 14 only 37400.
// 15 gets the same 880 polls (88 ms) as 0.
INSTANTIATE_TEST_SUITE_P(Ranges, CompletionRangeTest,
                         ::testing::Values(PollCase{0, 880}, PollCase{6, 1430}, PollCase{9, 5720},
                                           PollCase{10, 22000}, PollCase{13, 88000}, PollCase{14, 37400},
                                           PollCase{15, 880}));

TEST_F(LifeCycleTest, MasterThatStopsLateStillSucceeds) {
  int reads = 0;
  // Reads one to four still show the master enabled and the fifth shows it off, so the success
  // comes from polling and not from the first look.
  device_.on_read[kStatus] = [&reads](std::uint32_t&) { return ++reads < 5 ? kMasterEnabled : 0u; };
  EXPECT_EQ(varn_disable_pcie_master(&hw_), VARN_SUCCESS);
  EXPECT_EQ(hw_.mac.flags, 0);
  EXPECT_EQ(device_.regs[0x0], 0x4u);
}

// Transactions are pending here too, but on Mendo they are not waited for: the clock shows the 800
// master polls, 80 ms, and nothing more.
TEST_F(LifeCycleTest, StuckMendoMasterGivesSuccessAndTheDoubleResetFlag) {
  hw_.mac.type = VARN_MAC_MENDO;
  StuckMaster();
  device_.config[0xAA] = 0x20;
  EXPECT_EQ(varn_disable_pcie_master(&hw_), VARN_SUCCESS);
  EXPECT_EQ(hw_.mac.flags & VARN_FLAGS_DOUBLE_RESET_REQUIRED, VARN_FLAGS_DOUBLE_RESET_REQUIRED);
  EXPECT_EQ(device_.NowUs(), 800u * 100u);
}

TEST_F(LifeCycleTest, StopTurnsQueuesOffAndMasksInterrupts) {
  device_.regs[0x3000] = 1;
  // Receive queue 1 starts enabled (bit 25). Stopping has to leave bit 26 alone in its place;
  // registers of neighbouring queues lie 0x40 apart.
  device_.regs[0x1028 + 0x40] = 1u << 25;
  EXPECT_EQ(varn_stop_adapter(&hw_), VARN_SUCCESS);
  EXPECT_EQ(device_.regs[0x888], 0xFFFFFFFFu);
  EXPECT_EQ(device_.regs[0x6028 + 0x40 * 3], 0x04000000u);
  EXPECT_EQ(device_.regs[0x1028 + 0x40], 1u << 26);
  EXPECT_EQ(device_.regs[0x3000] & 1u, 0u);
  EXPECT_EQ(device_.WritesTo(0x6028 + 0x40 * 4), 0u);  // only max_tx_queues queues
}

TEST_F(LifeCycleTest, PoolToggleTouchesThePoolsQueues) {
  device_.regs[0x11050] = 2;  // four queues per pool
  ASSERT_EQ(varn_toggle_pool_tx_enable(&hw_, 5), VARN_SUCCESS);
  std::vector<std::uint32_t> queues;
  // The enable bit is off again when the call returns, so the switch-on can be seen in the write
  // log alone. Pool 5 with four queues per pool starts at queue 5 * 4 = 20.
  for (const auto& [offset, value] : device_.writes) {
    if (offset >= 0x6028 && (offset - 0x6028) % 0x40 == 0 && (value & (1u << 25)) != 0) {
      queues.push_back((offset - 0x6028) / 0x40);
    }
  }
  EXPECT_EQ(queues, (std::vector<std::uint32_t>{20, 21, 22, 23}));
  EXPECT_EQ(device_.regs[0x6028 + 0x40 * 20] & (1u << 25), 0u);
  EXPECT_EQ(varn_toggle_pool_tx_enable(&hw_, 64), VARN_ERR_PARAM);
  device_.regs[0x11050] = 0;
  EXPECT_EQ(varn_toggle_pool_tx_enable(&hw_, 5), VARN_ERR_CONFIG);
}

TEST_F(LifeCycleTest, ReceiveOffCarriesTheLoopBackBitToReceiveOn) {
  device_.regs[0x3000] = 1;
  device_.regs[0x8220] = 1;
  varn_disable_rx(&hw_);
  EXPECT_EQ(device_.regs[0x3000], 0u);
  EXPECT_EQ(device_.regs[0x8220], 0u);
  EXPECT_TRUE(hw_.mac.rx_bit_restore);
  const std::size_t writes = device_.writes.size();
  // A second call must not take the cleared loop-back bit for the original state. It would then
  // drop the restore mark, and receive-on could not bring the bit back.
  varn_disable_rx(&hw_);  // already off: nothing changes
  EXPECT_EQ(device_.writes.size(), writes);
  EXPECT_TRUE(hw_.mac.rx_bit_restore);
  EXPECT_EQ(varn_enable_rx_dma(&hw_, 1), VARN_SUCCESS);
  EXPECT_EQ(device_.regs[0x3000], 1u);
  EXPECT_EQ(device_.regs[0x8220], 1u);
  EXPECT_FALSE(hw_.mac.rx_bit_restore);
  hw_.mac.type = VARN_MAC_SULVEK;  // no loop-back bit on Sulvek
  device_.regs[0x8220] = 1;
  varn_disable_rx(&hw_);
  EXPECT_EQ(device_.regs[0x8220], 1u);
}

// Register 0x8D04 stays 0, so the path never reports idle. The wait runs its full 4000 polls of 10
// us and the call still succeeds.
TEST_F(LifeCycleTest, SecurityPathTimeOutOnlyLogs) {
  EXPECT_EQ(varn_disable_sec_rx_path_generic(&hw_), VARN_SUCCESS);
  EXPECT_EQ(device_.regs[0x8D00], 0x2u);
  EXPECT_EQ(device_.NowUs(), 4000u * 10u);
  EXPECT_EQ(varn_enable_sec_rx_path_generic(&hw_), VARN_SUCCESS);
  EXPECT_EQ(device_.regs[0x8D00], 0u);
}

TEST_F(LifeCycleTest, StartGen2ClearsRateLimitsAndRelaxedOrdering) {
  device_.regs[0x600C] = 0x800 | 0x1;
  device_.regs[0x2200 + 4] = 0xA000 | 0x2;
  device_.regs[0x100C + 0x40 * 16] = 0xA000;  // queue 16 is beyond max_rx_queues
  EXPECT_EQ(varn_start_hw_gen2(&hw_), VARN_SUCCESS);
  EXPECT_EQ(device_.regs[0x600C], 0x1u);
  EXPECT_EQ(device_.regs[0x2200 + 4], 0x2u);
  EXPECT_EQ(device_.regs[0x100C + 0x40 * 16], 0xA000u);
  // One write for each of the four transmit queues; the Frandle start test further down has two
  // queues and expects two.
  EXPECT_EQ(device_.WritesTo(0x4904), 4u);
  varn_enable_relaxed_ordering_gen2(&hw_);
  EXPECT_EQ(device_.regs[0x600C], 0x801u);
  EXPECT_EQ(device_.regs[0x2200 + 4], 0xA002u);
}

struct LinkCase {
  std::uint16_t word;
  std::uint32_t width;
  std::uint32_t speed;
};

class BusInfoTest : public LifeCycleTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(BusInfoTest, LinkStatusWord) {
  device_.config[0xB2] = GetParam().word;
  ASSERT_EQ(varn_get_bus_info(&hw_), VARN_SUCCESS);
  EXPECT_EQ(hw_.bus.width, GetParam().width);
  EXPECT_EQ(hw_.bus.speed, GetParam().speed);
  EXPECT_EQ(hw_.bus.type, 3u);
}

// The low four bits select the speed and the bits from 4 up give the width: 0x1042 is width 4 and
// code 2, 5000. Speed code 4 and width 3 are not recognised and give 0.
INSTANTIATE_TEST_SUITE_P(Words, BusInfoTest,
                         ::testing::Values(LinkCase{0x1042, 4, 5000}, LinkCase{0x0011, 1, 2500},
                                           LinkCase{0x0023, 2, 8000}, LinkCase{0x0084, 8, 0},
                                           LinkCase{0x0030, 0, 0}));

TEST_F(LifeCycleTest, LanIdFromStatusAndTheSwapBit) {
  device_.regs[kStatus] = 1u << 2;
  device_.regs[0x10150] = 1u << 30;
  varn_set_lan_id_multi_port_pcie(&hw_);
  // Status bit 2 makes this port 1, and the swap bit turns function 1 into 0 without touching the
  // LAN id.
  EXPECT_EQ(hw_.bus.func, 0);
  EXPECT_EQ(hw_.bus.lan_id, 1);
  device_.regs[0x10150] = 0;
  varn_set_lan_id_multi_port_pcie(&hw_);
  EXPECT_EQ(hw_.bus.func, 1);
  hw_.bus.type = 4;
  device_.config[0xB2] = 0x1042;
  (void)varn_get_bus_info(&hw_);
  EXPECT_EQ(hw_.bus.type, 4u);  // only a zero type becomes 3
}

// The table size is stored less one, so 9 means 10 vectors. Larger sizes are cut to the
// generation's limit: 63 + 1 = 64 becomes 19 on Sulvek. The virtual function gets 1.
TEST_F(LifeCycleTest, MsixCountByGeneration) {
  device_.config[0x72] = 0x7FF;
  device_.config[0x62] = 63;
  EXPECT_EQ(varn_get_pcie_msix_count_generic(&hw_), 64);
  hw_.mac.type = VARN_MAC_SULVEK;
  EXPECT_EQ(varn_get_pcie_msix_count_generic(&hw_), 19);
  device_.config[0x62] = 9;
  EXPECT_EQ(varn_get_pcie_msix_count_generic(&hw_), 10);
  hw_.mac.type = VARN_MAC_YARVEL_VF;
  EXPECT_EQ(varn_get_pcie_msix_count_generic(&hw_), 1);
}

TEST_F(LifeCycleTest, UserPriorityMap) {
  device_.regs[0x3020] = 0x00FAC688;  // 0,1,2,3,4,5,6,7 in three-bit fields
  std::uint8_t map[8] = {};
  varn_get_user_priority_map_generic(&hw_, map);
  for (std::uint8_t i = 0; i < 8; ++i) EXPECT_EQ(map[i], i);
}

// These counters clear when read, so clearing them takes reads and no write at all.
TEST_F(LifeCycleTest, CountersAreReadOnceByGeneration) {
  EXPECT_EQ(varn_clear_hw_cntrs(&hw_), VARN_SUCCESS);
  EXPECT_EQ(device_.ReadsOf(0x41A4), 1u);
  EXPECT_EQ(device_.ReadsOf(0xCF60), 0u);
  EXPECT_EQ(device_.ReadsOf(0x3240 + 4 * 7), 1u);
  EXPECT_EQ(device_.ReadsOf(0x1430 + 0x40 * 15), 1u);
  EXPECT_EQ(device_.ReadsOf(0x4080), 1u);
  EXPECT_EQ(device_.ReadsOf(0x40F4), 1u);
  EXPECT_TRUE(device_.writes.empty());
  device_.reads.clear();
  hw_.mac.type = VARN_MAC_SULVEK;
  EXPECT_EQ(varn_clear_hw_cntrs(&hw_), VARN_SUCCESS);
  EXPECT_EQ(device_.ReadsOf(0x41A4), 0u);
  EXPECT_EQ(device_.ReadsOf(0xCF60), 1u);
  EXPECT_EQ(device_.ReadsOf(0x3FC0 + 4 * 7), 1u);
  EXPECT_EQ(device_.ReadsOf(0x6034 + 0x40 * 15), 1u);
  EXPECT_EQ(device_.ReadsOf(0x3240), 0u);
}

TEST_F(LifeCycleTest, MacAddressFromReceiveAddressZero) {
  // The low register holds the first four bytes, lowest byte first. The high register adds 00 and
  // 01 from its low half, and its top bit is no part of the address.
  device_.regs[0x5400] = 0x105A1F02;
  device_.regs[0x5404] = 0x80000100;
  std::uint8_t addr[6] = {};
  ASSERT_EQ(varn_get_mac_addr(&hw_, addr), VARN_SUCCESS);
  const std::uint8_t expected[6] = {0x02, 0x1F, 0x5A, 0x10, 0x00, 0x01};
  EXPECT_EQ(std::memcmp(addr, expected, 6), 0);
}

}  // namespace
}  // namespace varn_test

namespace varn_test {
namespace {

TEST_F(LifeCycleTest, FrandleStartsAndReceiveEnableGoesThroughTheSecurityPath) {
  VARN_HW hw;
  PrepareRecord(&hw, VARN_DEV_ID_FRANDLE_SFP, 1);
  ASSERT_EQ(varn_init_shared_code(&hw), VARN_SUCCESS);
  hw.mac.max_tx_queues = 2;
  hw.mac.max_rx_queues = 2;
  EXPECT_EQ(hw.mac.ops.start_hw, varn_start_hw_frandle);
  ASSERT_EQ(varn_start_hw(&hw), VARN_SUCCESS);
  EXPECT_TRUE(hw.mac.laser_flap_pending);
  EXPECT_FALSE(hw.stopped);
  EXPECT_EQ(device_.WritesTo(0x4904), 2u);

  device_.regs[0x8D04] = 1;  // security path idle at once
  // Emptied so that the first logged write belongs to the receive enable. The security path has to
  // be stopped before receive is switched on.
  device_.writes.clear();
  ASSERT_EQ(varn_enable_rx_dma(&hw, 1), VARN_SUCCESS);
  EXPECT_EQ(device_.regs[0x3000] & 1u, 1u);
  ASSERT_GE(device_.writes.size(), 3u);
  EXPECT_EQ(device_.writes.front().first, 0x8D00u);  // path stopped first
  EXPECT_EQ(device_.writes.front().second & 2u, 2u);
  EXPECT_EQ(device_.regs[0x8D00] & 2u, 0u);  // and restarted

  PrepareRecord(&hw, VARN_DEV_ID_FRANDLE_SFP, 0);
  ASSERT_EQ(varn_init_shared_code(&hw), VARN_SUCCESS);
  EXPECT_EQ(hw.mac.ops.start_hw, varn_start_hw_rev0_frandle);
  // Revision 0 gets its own start routine, which turns 0x10 into 0x15: the low bits change and bit
  // 4 is kept.
  device_.config[0xC8] = 0x10;
  device_.regs[0x02F08] = 7;
  ASSERT_EQ(varn_start_hw(&hw), VARN_SUCCESS);
  EXPECT_EQ(device_.config[0xC8], 0x15);
  EXPECT_EQ(device_.regs[0x02F08], 0u);
  EXPECT_FALSE(hw.mac.laser_flap_pending);
}

}  // namespace
}  // namespace varn_test
