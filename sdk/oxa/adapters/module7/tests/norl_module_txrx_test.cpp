// Transmit/receive initialisation of the 100G module: the function's queue
// allocation read from its registers, the ring record arrays, the default
// link settings, the LLDP agent and link event mask, and the start it ends
// with; and what the release gives back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"

namespace norl_test {
namespace {

constexpr std::uint32_t kTxQueueAlloc = 0x1D2580;
constexpr std::uint32_t kRxQueueAlloc = 0x1D2500;
constexpr std::uint32_t kValid = 0x80000000u;

class NorlTxRxInit : public NorlModuleTest {
 protected:
  void SetUp() override {
    NorlModuleTest::SetUp();
    ASSERT_EQ(Open(kPortToolFlags), OXA_SUCCESS) << Log();
    record()->InitFlags |= 0x80000000u;
    dev().ClearWrites();
    dev().ClearCommands();
  }
  std::vector<std::uint32_t> WritesTo(std::uint32_t offset) {
    std::vector<std::uint32_t> values;
    for (const auto& [at, value] : dev().Writes()) {
      if (at == offset) values.push_back(value);
    }
    return values;
  }
};

// First queue 16, last 32: 17 transmit queues from queue 16.
TEST_F(NorlTxRxInit, QueueAllocationGivesFirstQueueAndCount) {
  dev().SetRegister(kTxQueueAlloc, kValid | 32u << 16 | 16u);
  dev().SetRegister(kRxQueueAlloc, kValid | 5u << 16 | 4u);
  // The start at the end has no transmit/receive operations in this table.
  EXPECT_EQ(_OxaNorlInitializeAdapterTxRx(handle()), 0xC86A0003u);
  EXPECT_EQ(family()->first_tx_queue, 16u);
  EXPECT_EQ(family()->tx_queue_count, 17u);
  EXPECT_EQ(family()->first_rx_queue, 4u);
  EXPECT_EQ(family()->rx_queue_count, 2u);
  EXPECT_NE(family()->tx_rings, nullptr);
  EXPECT_NE(family()->rx_rings, nullptr);
  const std::string log = Log();
  EXPECT_NE(log.find("Read PFLAN_TX_QALLOC 0x80200010\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Queue Counts: Tx = 17, Rx = 2\n"), std::string::npos);
  EXPECT_NE(log.find("ERROR: Starting adapter failed\n"), std::string::npos);

  // Every queue register of the block is written 0x100, the last included.
  EXPECT_EQ(WritesTo(0x480000), std::vector<std::uint32_t>{0x100});
  EXPECT_EQ(WritesTo(0x480000 + 4 * 2047), std::vector<std::uint32_t>{0x100});
  EXPECT_TRUE(WritesTo(0x480000 + 4 * 2048).empty());

  // The LLDP agent is stopped with both flags clear and the port's link
  // events are masked off; the adapter's stored link settings are the defaults.
  const std::vector<SeenCommand> lldp = CommandsOf(0x0A05);
  ASSERT_EQ(lldp.size(), 1u);
  EXPECT_EQ(norl_desc_get8(&lldp[0].desc, 16), 0);
  EXPECT_EQ(CommandsOf(0x0613).size(), 1u);
  EXPECT_EQ(record()->CachedLinkSettings.Size, 36u);
  EXPECT_EQ(record()->CachedLinkSettings.Flag, 1);
  EXPECT_EQ(record()->CachedLinkSettings.ForcedSpeedDuplex, record()->CachedLinkSettings.AdvertisedSpeedDuplex);
  // The release frees the arrays (the leak check of the sanitizer build sees it).
}

// The fields are 14 (transmit) and 11 (receive) bits wide; bits beyond them are not counted.
TEST_F(NorlTxRxInit, QueueFieldsHaveTheirOwnWidths) {
  dev().SetRegister(kTxQueueAlloc, kValid | 0x40000000u | 2200u << 16 | 2100u | 0x4000u);
  dev().SetRegister(kRxQueueAlloc, kValid | 0x08000000u | 2047u << 16 | 2000u | 0x800u);
  (void)_OxaNorlInitializeAdapterTxRx(handle());
  EXPECT_EQ(family()->first_tx_queue, 2100u);
  EXPECT_EQ(family()->tx_queue_count, 101u);
  EXPECT_EQ(family()->first_rx_queue, 2000u);
  EXPECT_EQ(family()->rx_queue_count, 48u);
}

TEST_F(NorlTxRxInit, QueuesNotAllocatedToThePfEndTransmitReceive) {
  struct Case {
    std::uint32_t tx;
    std::uint32_t rx;
  };
  for (const Case c : {Case{0x00200010u, kValid | 0x00050004u}, Case{kValid | 0x00200010u, 0x00050004u}}) {
    record()->InitFlags |= 0x80000000u;
    dev().SetRegister(kTxQueueAlloc, c.tx);
    dev().SetRegister(kRxQueueAlloc, c.rx);
    EXPECT_EQ(_OxaNorlInitializeAdapterTxRx(handle()), 0xC86A0006u);
    EXPECT_EQ(record()->InitFlags & 0x80000000u, 0u);
    EXPECT_EQ(family()->tx_rings, nullptr);
    EXPECT_EQ(family()->tx_queue_count, 0u);
  }
  EXPECT_NE(Log().find("ERROR: Queues were not allocated for this PF, disable Tx/Rx init\n"), std::string::npos);
  EXPECT_TRUE(CommandsOf(0x0A05).empty());
}

TEST_F(NorlTxRxInit, WithoutTheFlagOnlyTheFrameSizeIsSet) {
  record()->InitFlags &= ~0x80000000u;
  dev().SetRegister(kTxQueueAlloc, kValid | 0x00200010u);
  dev().SetRegister(kRxQueueAlloc, kValid | 0x00050004u);
  EXPECT_EQ(_OxaNorlInitializeAdapterTxRx(handle()), OXA_SUCCESS);
  EXPECT_EQ(record()->MaximumFrameSize, 9728u);
  EXPECT_TRUE(WritesTo(0x480000).empty());
  EXPECT_EQ(family()->tx_rings, nullptr);
}

// A last queue below the first allocates no queue rather than a wrapped count.
TEST_F(NorlTxRxInit, LastQueueBelowTheFirstGivesNoQueues) {
  dev().SetRegister(kTxQueueAlloc, kValid | 3u << 16 | 8u);
  dev().SetRegister(kRxQueueAlloc, kValid | 0u << 16 | 0u);
  (void)_OxaNorlInitializeAdapterTxRx(handle());
  EXPECT_EQ(family()->tx_queue_count, 0u);
  EXPECT_EQ(family()->rx_queue_count, 1u);
}

// The start allocates the rings, then sets up the function VSI: its block is
// read, kept as the VSI context the switch code finds, and written back with
// the set-up's sections; the scheduler step that follows cannot be served
// while no port's scheduler is ready, so the start stops there. The release
// gives back the rings that start left.
TEST_F(NorlTxRxInit, StartSetsUpTheFunctionVsiAsFarAsTheScheduler) {
  const std::uint16_t vsi = hw()->fw_vsi_num;
  ASSERT_NE(vsi, 255);
  NORL_VSI_CTX existing{};
  existing.vsi_num = vsi;
  existing.info[0] = 0x10;
  existing.info[5] = 0xAB;
  ASSERT_EQ(norl_aq_add_vsi(hw(), &existing, nullptr), NORL_SUCCESS);
  const std::size_t dma_before = fw().DmaInUse();
  _OxaNorlSetupTxRxOperations(record());
  dev().SetRegister(kTxQueueAlloc, kValid | 1u << 16 | 0u);
  dev().SetRegister(kRxQueueAlloc, kValid | 0u << 16 | 0u);

  EXPECT_EQ(_OxaNorlInitializeAdapterTxRx(handle()), 0xC86A0A02u) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("ERROR: Could not set config for Vsi lan.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR: Could not set default Vsi context.\n"), std::string::npos);
  EXPECT_EQ(family()->started, 0);
  EXPECT_GT(fw().DmaInUse(), dma_before);  // the rings of both transmit queues and receive queue 0

  const std::vector<std::uint8_t> block = fw().VsiInfo(vsi);
  ASSERT_GE(block.size(), 128u);
  EXPECT_EQ(block[0], 0x15);  // sections 0 and 2 added to what was there
  EXPECT_EQ(block[1], 0x00);
  EXPECT_EQ(block[2], static_cast<std::uint8_t>(hw()->port_info->swid));
  EXPECT_EQ(block[3], 0xE0);
  EXPECT_EQ(block[4], 0x10);
  EXPECT_EQ(block[5], 0xAB);  // the rest of the block as the firmware gave it
  EXPECT_EQ(block[12], 0x1B);
  EXPECT_EQ(norl_vsi_ctx_of(hw(), vsi), &family()->function_vsi);

  // The release gives back the rings, the buffer pool and the control queues.
  Close();
  EXPECT_EQ(fw().DmaInUse(), 0u);
}

// A stop of a started transmit/receive adapter goes through every step even
// when they fail: promiscuous mode off, rings and buffer pool freed, the VSI
// cleaned up; its result is the VSI clean-up's, and the adapter is no longer
// started.
TEST_F(NorlTxRxInit, StopGivesBackTheRingsWhateverElseFails) {
  _OxaNorlSetupTxRxOperations(record());
  dev().SetRegister(kTxQueueAlloc, kValid | 1u << 16 | 0u);
  dev().SetRegister(kRxQueueAlloc, kValid | 0u << 16 | 0u);
  const std::size_t dma_before = fw().DmaInUse();
  (void)_OxaNorlInitializeAdapterTxRx(handle());
  ASSERT_GT(fw().DmaInUse(), dma_before);
  family()->started = 1;
  ClearLog();

  EXPECT_EQ(OxaStopAdapter(handle()), 0xC86A0A02u);
  EXPECT_EQ(family()->started, 0);
  EXPECT_EQ(fw().DmaInUse(), dma_before);
  EXPECT_EQ(record()->TransmitBufferPool.Count, 0u);
  const std::string log = Log();
  const std::size_t promiscuous = log.find("ERROR: Disable promiscuous mode failed 0x");
  const std::size_t cleanup = log.find("Error during cleanup VSI state: ");
  EXPECT_NE(promiscuous, std::string::npos) << log;
  EXPECT_NE(cleanup, std::string::npos) << log;
  EXPECT_LT(promiscuous, cleanup);

  // Stopped already: nothing more is done.
  ClearLog();
  EXPECT_EQ(OxaStopAdapter(handle()), OXA_SUCCESS);
  EXPECT_EQ(Log().find("Error during cleanup VSI state"), std::string::npos);
}

}  // namespace
}  // namespace norl_test
