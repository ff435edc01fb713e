// Transmit/receive initialisation of the 100G module: the function's queue
// allocation read from its registers, the ring record arrays, the default
// link settings, the LLDP agent and link event mask, and the start it ends
// with; and what the release gives back.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_device_ids.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_sched.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/norl_switch_fltr.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sim/devices/norl_switch.h"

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

// ---------------------------------------------------------------------------
// Over the simulated controller: the whole transmit/receive open.

class NorlModelTxRx : public NorlModelAdapterTest {
 protected:
  // The model's rules whose action or source names the function's VSI, by recipe.
  std::vector<sim::NorlSwitchRule> RulesOf(std::uint16_t recipe) {
    std::vector<sim::NorlSwitchRule> out;
    for (const sim::NorlSwitchRule& r : Switch().rules())
      if (r.recipe == recipe) out.push_back(r);
    return out;
  }
  // Elements of the function's port by type.
  std::size_t ElementsOfType(std::uint8_t type) {
    std::size_t n = 0;
    for (const sim::NorlSchedElement& e : model().datapath().scheduler().elements(0)) n += e.type() == type;
    return n;
  }
};

// The start leaves the function's VSI updated, made the port's default VSI
// both ways and promiscuous for every class, its 16 transmit queues placed
// under two queue-group nodes, and receive queue 0 enabled. The release
// takes all of it back.
TEST_F(NorlModelTxRx, AnOpenStartsTheFunctionAndTheReleaseLeavesNothingBehind) {
  const std::size_t dma_before = sim::PeekCurrentMachine()->DmaBlocks().size();
  ASSERT_EQ(Open(kTxRxFlags), OXA_SUCCESS) << Log();
  EXPECT_EQ(hw()->txrx_mode, 1);
  EXPECT_EQ(family()->started, 1);
  const std::uint16_t vsi = hw()->fw_vsi_num;
  EXPECT_EQ(vsi, model().firmware().function_vsi());

  const auto block = Switch().vsi_info(vsi);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ((*block)[0] & 0x5, 0x5);
  EXPECT_EQ((*block)[2], static_cast<std::uint8_t>(hw()->port_info->swid));
  EXPECT_EQ((*block)[3], 0xE0);
  EXPECT_EQ((*block)[4], 0x10);
  EXPECT_EQ((*block)[12], 0x1B);

  // Default VSI: one rule each way; every frame from the port reaches the VSI.
  const std::vector<sim::NorlSwitchRule> dflt = RulesOf(5);
  ASSERT_EQ(dflt.size(), 2u);
  EXPECT_NE(dflt[0].transmit, dflt[1].transmit);
  std::vector<std::uint8_t> frame(64, 0);
  frame[0] = 0x02;
  frame[12] = 0x08;
  const std::vector<sim::NorlSwitchTarget> targets = Switch().ReceiveTargets(frame);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].vsi, vsi);
  // Promiscuous for unicast, multicast and broadcast, both ways (0x3F).
  std::uint8_t mask = 0;
  std::uint16_t vid = 0;
  ASSERT_EQ(norl_get_vsi_promisc(hw(), vsi, &mask, &vid), NORL_SUCCESS);
  EXPECT_EQ(mask, 0x3F);
  EXPECT_EQ(RulesOf(3).size(), 6u);

  // Sixteen queues, eight to a queue-group node.
  const std::vector<sim::NorlTxQueueInfo> queues = model().datapath().tx_queues();
  ASSERT_EQ(queues.size(), 16u);
  std::set<std::uint32_t> groups;
  for (const sim::NorlTxQueueInfo& q : queues) {
    groups.insert(q.parent);
    EXPECT_EQ(q.vsi, vsi);
  }
  ASSERT_EQ(groups.size(), 2u);
  for (std::uint32_t g : groups) {
    const sim::NorlSchedElement* e = model().datapath().Element(g);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->layer, sim::kNorlSchedQueueGroupLayer);
    EXPECT_EQ(model().datapath().Children(g).size(), 8u);
  }
  EXPECT_EQ(model().datapath().rx_enabled_count(), 1u);
  std::uint32_t control = 0;
  ASSERT_TRUE(model().datapath().Read(0x120000, &control));
  EXPECT_EQ(control & 0x5u, 0x5u);  // receive queue 0 requested and enabled

  // The stop takes the queues, the rules and the VSI's nodes (from the VSI
  // layer down) away; the release frees the rest of the tree.
  ASSERT_EQ(OxaStopAdapter(handle()), OXA_SUCCESS) << Log();
  EXPECT_TRUE(model().datapath().tx_queues().empty());
  EXPECT_TRUE(Switch().rules().empty());
  for (const sim::NorlSchedElement& e : model().datapath().scheduler().elements(0)) EXPECT_LT(e.layer, 5) << e.teid;
  Close();
  EXPECT_TRUE(model().datapath().tx_queues().empty());
  EXPECT_TRUE(Switch().rules().empty());
  EXPECT_EQ(model().datapath().rx_enabled_count(), 0u);
  const std::vector<sim::NorlSchedElement> left = model().datapath().scheduler().elements(0);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(ElementsOfType(sim::kNorlSchedRoot), 1u);
  EXPECT_EQ(ElementsOfType(sim::kNorlSchedTc), 1u);
  EXPECT_EQ(sim::PeekCurrentMachine()->DmaBlocks().size(), dma_before);
}

// A unicast frame to the function's address, payload counting from seed.
std::vector<std::uint8_t> UnicastFrame(std::uint32_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> frame(size);
  for (std::uint32_t i = 0; i < size; ++i) frame[i] = static_cast<std::uint8_t>(seed + i * 7);
  const std::uint8_t destination[6] = {0x02, 0x1F, 0x5A, 0x00, 0x00, 0x01};
  std::copy(std::begin(destination), std::end(destination), frame.begin());
  frame[12] = 0x08;
  frame[13] = 0x00;
  return frame;
}

class NorlModelLoop : public NorlModelTxRx {
 protected:
  // Sends each frame on queue 0, confirmed, and expects it back on receive
  // queue 0 byte for byte with status 0x1.
  void Loop(const std::vector<std::uint32_t>& sizes) {
    for (const std::uint32_t size : sizes) {
      SCOPED_TRACE(size);
      std::vector<std::uint8_t> frame = UnicastFrame(size, static_cast<std::uint8_t>(size));
      ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(handle(), 0, frame.data(), size, 10, nullptr), OXA_SUCCESS) << Log();
      std::vector<std::uint8_t> received(9728, 0);
      std::uint32_t length = static_cast<std::uint32_t>(received.size());
      std::uint32_t status = 0;
      ASSERT_EQ(OxaReceiveDataAndDescriptorOnQueue(handle(), 0, received.data(), &length, &status, nullptr),
                OXA_SUCCESS);
      received.resize(length);
      EXPECT_EQ(received, frame);
      EXPECT_EQ(status, 0x1u);
    }
    // Each frame came once.
    std::uint32_t length = 64;
    std::uint8_t rest[64] = {};
    EXPECT_NE(OxaReceiveDataAndDescriptorOnQueue(handle(), 0, rest, &length, nullptr, nullptr), OXA_SUCCESS);
  }
};

// MAC loopback on an adapter opened for transmit/receive: frames of 60,
// 1514 and 9728 bytes come back identical, the VSI counts them both ways;
// after a PF reset of the adapter they still loop.
TEST_F(NorlModelLoop, FramesComeBackByteForByteAndAreCountedAlsoAfterAReset) {
  ASSERT_EQ(Open(kTxRxFlags), OXA_SUCCESS) << Log();
  ResetIntoLoopback();
  ASSERT_EQ(OxaClearAdapterStatistics(handle()), OXA_SUCCESS);
  Loop({60, 1514, 9728});
  std::uint64_t counters[101] = {};
  ASSERT_EQ(OxaGetAdapterStatistics(handle(), counters, sizeof(counters)), OXA_SUCCESS);
  ExpectVsiCountsBothWays(counters, 60u + 1514u + 9728u, 3, 0, 0);
  // Broadcast and multicast frames count in their own classes.
  std::vector<std::uint8_t> broadcast = UnicastFrame(100, 1), multicast = UnicastFrame(200, 2);
  std::fill(broadcast.begin(), broadcast.begin() + 6, 0xFF);
  multicast[0] = 0x01;
  for (std::vector<std::uint8_t>* f : {&broadcast, &multicast}) {
    ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(handle(), 0, f->data(), static_cast<std::uint32_t>(f->size()), 10,
                                               nullptr),
              OXA_SUCCESS);
    std::vector<std::uint8_t> received(9728, 0);
    std::uint32_t length = static_cast<std::uint32_t>(received.size());
    ASSERT_EQ(OxaReceiveDataAndDescriptorOnQueue(handle(), 0, received.data(), &length, nullptr, nullptr),
              OXA_SUCCESS);
    received.resize(length);
    EXPECT_EQ(received, *f);
  }
  ASSERT_EQ(OxaGetAdapterStatistics(handle(), counters, sizeof(counters)), OXA_SUCCESS);
  ExpectVsiCountsBothWays(counters, 60u + 1514u + 9728u + 100u + 200u, 3, 1, 1);

  ASSERT_EQ(OxaResetAdapterEx(handle(), 7), OXA_SUCCESS) << Log();
  EXPECT_EQ(family()->started, 1);
  EXPECT_EQ(model().datapath().tx_queues().size(), 16u);
  ResetIntoLoopback();
  Loop({60, 1514, 9728});
}

// A core reset gives the default elements below the TCs new TEIDs: the
// restart builds the function's tree again from the new topology.
TEST_F(NorlModelLoop, ACoreResetRestartsTooAndFramesStillLoop) {
  ASSERT_EQ(Open(kTxRxFlags), OXA_SUCCESS) << Log();
  const std::uint32_t root = hw()->port_info->root->info.node_teid;
  ASSERT_EQ(OxaResetAdapterEx(handle(), 6), OXA_SUCCESS) << Log();
  EXPECT_EQ(family()->started, 1);
  EXPECT_EQ(hw()->port_info->root->info.node_teid, root);
  EXPECT_EQ(model().datapath().tx_queues().size(), 16u);
  ResetIntoLoopback();
  Loop({60, 1514});
}

// On a blank flash the transmit/receive flag opens the adapter without that
// mode and without a reset: nothing is started.
TEST_F(NorlModelTxRx, ABlankFlashOpensWithoutTransmitReceive) {
  config_.blank_mode = true;
  ASSERT_EQ(Open(kTxRxFlags), OXA_SUCCESS) << Log();
  EXPECT_EQ(family()->blank_flash, 1);
  EXPECT_EQ(hw()->txrx_mode, 0);
  EXPECT_EQ(hw()->skip_reset, 1);
  EXPECT_EQ(family()->started, 0);
  EXPECT_TRUE(model().datapath().tx_queues().empty());
  EXPECT_EQ(hw()->port_info, nullptr);
}

// A refused transmit default-VSI rule stops the VSI set-up before the
// receive rule; the open fails and gives back its rings and buffers.
TEST_F(NorlModelTxRx, ARefusedTransmitDefaultRuleSkipsTheReceiveRule) {
  sim::NorlSwitchKnobs::Refusal refusal;
  refusal.opcode = 0x02A0;
  refusal.code = 16;
  config_.firmware.switch_knobs.refuse.push_back(refusal);
  const std::size_t dma_before = sim::PeekCurrentMachine()->DmaBlocks().size();
  EXPECT_EQ(Open(kTxRxFlags), 0xC86A0A02u);
  const std::string log = Log();
  EXPECT_NE(log.find("ERROR: norl_cfg_dflt_vsi FAILED for TX .\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("FAILED for RX"), std::string::npos);
  EXPECT_NE(log.find("ERROR: Could not set default Vsi context.\n"), std::string::npos);
  EXPECT_TRUE(Switch().rules().empty());
  EXPECT_EQ(sim::PeekCurrentMachine()->DmaBlocks().size(), dma_before);
}

// In switch mode the function's VSI becomes the port's default VSI by the
// per-port rule alone, and the stop takes that rule away again.
TEST_F(NorlModelTxRx, InSwitchModeThePerPortDefaultRuleIsTheOnlyOne) {
  config_.device_id = NORL_DEV_ID_SWITCH_BOARD;
  ASSERT_EQ(Open(kTxRxFlags), OXA_SUCCESS) << Log();
  ASSERT_EQ(hw()->switch_mode, 1);
  EXPECT_EQ(family()->started, 1);
  EXPECT_TRUE(RulesOf(5).empty());
  EXPECT_EQ(RulesOf(10).size(), 1u);
  ASSERT_EQ(OxaStopAdapter(handle()), OXA_SUCCESS) << Log();
  EXPECT_TRUE(RulesOf(10).empty());
}

// Seventeen transmit and seventeen receive queues: the VSI's tree is built
// for all seventeen (three queue-group nodes) and the start goes through;
// the last queue carries frames like the first.
TEST_F(NorlModelLoop, SeventeenQueuesStart) {
  config_.register_values[0x1D2580] = kValid | 16u << 16;
  config_.register_values[0x1D2500] = kValid | 16u << 16;
  ASSERT_EQ(Open(kTxRxFlags), OXA_SUCCESS) << Log();
  EXPECT_EQ(family()->tx_queue_count, 17u);
  EXPECT_EQ(family()->rx_queue_count, 17u);
  EXPECT_EQ(family()->started, 1);
  const std::vector<sim::NorlTxQueueInfo> queues = model().datapath().tx_queues();
  ASSERT_EQ(queues.size(), 17u);
  std::set<std::uint32_t> groups;
  for (const sim::NorlTxQueueInfo& q : queues) groups.insert(q.parent);
  EXPECT_EQ(groups.size(), 3u);
  EXPECT_EQ(model().datapath().rx_enabled_count(), 1u);  // the queue with a ring
  ResetIntoLoopback();
  std::vector<std::uint8_t> frame = UnicastFrame(300, 9);
  ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(handle(), 16, frame.data(), 300, 10, nullptr), OXA_SUCCESS) << Log();
  std::vector<std::uint8_t> received(9728, 0);
  std::uint32_t length = static_cast<std::uint32_t>(received.size());
  ASSERT_EQ(OxaReceiveDataAndDescriptorOnQueue(handle(), 0, received.data(), &length, nullptr, nullptr), OXA_SUCCESS);
  received.resize(length);
  EXPECT_EQ(received, frame);
}

// Promiscuous flags select mask pairs: what the VSI has beyond them is
// cleared, what it lacks is added, and rules it keeps are not touched.
TEST_F(NorlModelTxRx, PromiscuousFlagsChangeOnlyTheRulesThatDiffer) {
  ASSERT_EQ(Open(kTxRxFlags), OXA_SUCCESS) << Log();
  const std::uint16_t vsi = hw()->fw_vsi_num;
  auto mask = [&] {
    std::uint8_t m = 0;
    std::uint16_t vid = 0;
    EXPECT_EQ(norl_get_vsi_promisc(hw(), vsi, &m, &vid), NORL_SUCCESS);
    return m;
  };
  auto indexes = [&] {
    std::set<std::uint16_t> out;
    for (const sim::NorlSwitchRule& r : RulesOf(3)) out.insert(r.index);
    return out;
  };
  ASSERT_EQ(mask(), 0x3F);
  ASSERT_EQ(OxaSetPromiscuousMode(handle(), 0), OXA_SUCCESS) << Log();
  EXPECT_EQ(mask(), 0);
  EXPECT_TRUE(RulesOf(3).empty());

  // Multicast both ways first; flags 7 then add only the other four bits.
  ASSERT_EQ(norl_set_vsi_promisc(hw(), vsi, 0x0C, 0), NORL_SUCCESS);
  const std::set<std::uint16_t> multicast = indexes();
  ASSERT_EQ(multicast.size(), 2u);
  model().RecordCommands(true);
  ASSERT_EQ(OxaSetPromiscuousMode(handle(), 7), OXA_SUCCESS) << Log();
  EXPECT_EQ(mask(), 0x3F);
  const std::set<std::uint16_t> all = indexes();
  EXPECT_EQ(all.size(), 6u);
  for (std::uint16_t index : multicast) EXPECT_EQ(all.count(index), 1u) << index;
  for (const sim::NorlSeenCommand& c : model().commands_seen())
    EXPECT_NE(c.command[2] | c.command[3] << 8, 0x02A2) << "a rule was removed";

  // Flags 2 alone: unicast and broadcast go, the multicast rules stay.
  ASSERT_EQ(OxaSetPromiscuousMode(handle(), 2), OXA_SUCCESS) << Log();
  EXPECT_EQ(mask(), 0x0C);
  EXPECT_EQ(indexes(), multicast);
}

}  // namespace
}  // namespace norl_test
