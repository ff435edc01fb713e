// The switch family's queue records, ring memory, queue programming, queue
// selection, queue disable and transmit modes, on a one-PEP machine.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module6/swiv_common.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/swiv_queues.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/clock.h"
#include "sim/machine.h"

namespace {

using swiv_test::kSwivFlagsFlash;
using swiv_test::SwivOnePep;
using swiv_test::SwivRig;

// Runs the queue layer of a simulated PEP through public calls and family internals, and compares
// the queue records, the model's BAR0 words and the machine's count of DMA blocks. Queue records
// exist only when the adapter is opened with this flag, so plain opens serve as the refusal cases.
// Rings come later: from an explicit allocation, from the first selection of a queue, or from a
// start that follows a stop. Register numbers are word indexes, with queue q's block 64 words on
// from queue q - 1. Log checks rely on ClearLog before a step to exclude earlier messages.
constexpr std::uint32_t kSwqTxRx = kSwivFlagsFlash | 0x80000000u;

std::size_t SwqCount(const std::string& log, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
  return n;
}

bool SwqHas(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

// DMA blocks the machine has handed out and not taken back.
std::uint64_t SwqDmaBlocks(SwivRig& rig) { return rig.machine().DmaBlocks().size(); }

// The PF's start and stop, so that a stop marks the adapter stopped and the
// next start does the ring work.
void SwqStartStopped(SwivRig& rig) {
  // Both hooks have to be in place before the stop, because the start only builds rings for an
  // adapter that the stop has marked stopped.
  _OxaSwivHw(rig.handle())->mac_ops.start_hw = swiv_start_hw_generic;
  _OxaSwivHw(rig.handle())->mac_ops.stop_hw = swiv_stop_hw_generic;
  // A failed ASSERT returns from this helper only and the calling test carries on, so the caller
  // still asserts that a ring is there before using it.
  ASSERT_EQ(OxaStopAdapter(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
}

TEST(SwivQueuesOpen, TransmitReceiveFlagMakesTheRecordsAndTheDefaults) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(0, kSwqTxRx), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  // 128 queues each way make 127 the last valid index and 128 the first refused one in the tests
  // below.
  EXPECT_EQ(OxaGetTxQueueCount(h), 128u);
  EXPECT_EQ(OxaGetRxQueueCount(h), 128u);
  EXPECT_TRUE(SwqHas(rig.Log(), "Queue Counts: Tx = 128, Rx = 128\n"));
  EXPECT_EQ(rig.record()->MaximumFrameSize, 15360u);
  EXPECT_EQ(OxaGetTxMode(h), 0u);
  EXPECT_TRUE(SwqHas(rig.Log(), "Set the default TX mode to Pull\n"));
  // An opened adapter is not stopped: no ring exists before first use.
  OXA_RX_QUEUE_RECORD rx{};
  ASSERT_EQ(_OxaSwivGetReceiveQueueRecordOnQueue(h, 127, &rx), OXA_SUCCESS);
  EXPECT_EQ(rx.Ring, nullptr);
  // The record getters answer an index past the end with plain 1, not with one of the 0xC86A....
  // statuses.
  EXPECT_EQ(_OxaSwivGetReceiveQueueRecordOnQueue(h, 128, &rx), 1u);
  OXA_TX_QUEUE_RECORD tx{};
  EXPECT_EQ(_OxaSwivGetTransmitQueueRecordOnQueue(h, 128, &tx), 1u);
  EXPECT_EQ(SwqDmaBlocks(rig), 0u);

  SwivRig plain;
  ASSERT_EQ(plain.Open(0), OXA_SUCCESS);
  EXPECT_EQ(OxaGetTxQueueCount(plain.handle()), 0u);
  // With no records, queue 0 is already out of range. The refusals differ by call: 1 from TX
  // selection, 0xC86A2001 from RX selection and 0xC86A2014 from the free.
  EXPECT_EQ(OxaSetCurrentTxQueue(plain.handle(), 0), 1u);
  EXPECT_EQ(_OxaSwivSetCurrentRxQueue(plain.handle(), 0), 0xC86A2001u);
  EXPECT_EQ(_OxaSwivFreeReceiveResources(plain.handle()), 0xC86A2014u);
}

// Each amount is tried on a TX queue and then on the RX queue of the same number, with the DMA
// block count taken anew before each, so a refusal must show no change in blocks and no pointers
// in the record.
TEST(SwivQueuesAlloc, AmountsRoundUpToEightAndOversizedRingsAreRefusedBeforeAllocating) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(0, kSwqTxRx), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  struct Case {
    std::uint32_t amount;
    OXA_STATUS status;
    std::uint32_t tx_count;  // also the RX count unless rx_refused
    bool rx_refused;
  };
  // Rounding to a multiple of eight in 32 bits turns 30 into 32, while -5 is 0xFFFFFFFB, where
  // adding 7 wraps to 2 and dropping the low three bits leaves 0. A TX descriptor takes 16 bytes
  // and an RX descriptor 32, so the same 0x20000-byte limit allows 8192 TX descriptors but only
  // 4096 RX ones.
  const Case cases[] = {
      {30, OXA_SUCCESS, 32, false},
      {8, OXA_SUCCESS, 8, false},
      {1, OXA_SUCCESS, 8, false},
      {static_cast<std::uint32_t>(-5), 0xC86A2013, 0, true},
      {4104, OXA_SUCCESS, 4104, true},      // RX ring 4104 x 32 bytes is over 0x20000
      {8192, OXA_SUCCESS, 8192, true},      // TX ring exactly 0x20000 bytes
      {8200, 0xC86A2013, 0, true},          // TX ring over 0x20000
  };
  // Every case gets a queue of its own, because a queue that already has a ring keeps it and would
  // ignore the new amount.
  std::uint32_t q = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    rig.ClearLog();
    const std::uint64_t before = SwqDmaBlocks(rig);
    EXPECT_EQ(_OxaSwivAllocateTransmitResourcesPerQueue(h, c.amount, 0, q), c.status);
    SWIV_TX_QUEUE_RECORD* tx = _OxaSwivTxQueue(h, q);
    EXPECT_EQ(tx->descriptor_count, c.tx_count);
    if (c.status == OXA_SUCCESS) {
      ASSERT_NE(tx->ring, nullptr);
      EXPECT_EQ(tx->ring_physical % 4096, 0u);
      ASSERT_NE(tx->buffer_indexes, nullptr);
      // The index table is filled up to the rounded count, not the requested one: asking for 30
      // gives 32 entries of -1.
      for (std::uint32_t i = 0; i < c.tx_count; ++i) ASSERT_EQ(tx->buffer_indexes[i], -1) << i;
      EXPECT_NE(tx->head_write_back, nullptr);
      EXPECT_EQ(SwqDmaBlocks(rig) - before, 2u);  // ring and head write-back
    } else {
      EXPECT_EQ(tx->ring, nullptr);
      EXPECT_EQ(tx->buffer_indexes, nullptr);
      EXPECT_EQ(tx->head_write_back, nullptr);
      EXPECT_EQ(SwqDmaBlocks(rig), before);
    }
    const std::uint64_t rx_before = SwqDmaBlocks(rig);
    const OXA_STATUS rx_status = _OxaSwivAllocateReceiveResourcesPerQueue(h, c.amount, 0, q);
    const OXA_RX_QUEUE_RECORD& rx = _OxaSwivRxQueue(h, q)->base;
    // 4104 and 8192 get here with a TX ring already allocated and are still refused for RX, so the
    // two directions are checked independently.
    if (c.rx_refused) {
      EXPECT_EQ(rx_status, 0xC86A2013u);
      EXPECT_EQ(rx.Ring, nullptr);
      EXPECT_EQ(rx.Buffers, nullptr);
      EXPECT_EQ(rx.BufferCount, 0u);
      EXPECT_EQ(SwqDmaBlocks(rig), rx_before);
      EXPECT_FALSE(SwqHas(rig.Log(), "$$$ RX Buffer [00]:\n"));
      // Compares two truth values: the zero-count message must appear for -5 and must be absent
      // when the ring was refused for its size.
      EXPECT_EQ(SwqHas(rig.Log(), "RX descriptor count is zero - skipping allocation.\n"), c.amount == static_cast<std::uint32_t>(-5));
    } else {
      EXPECT_EQ(rx_status, OXA_SUCCESS);
      EXPECT_EQ(rx.DescriptorCount, c.tx_count);
      EXPECT_EQ(rx.BufferCount, c.tx_count);
      EXPECT_EQ(rx.RingPhysicalAddress % 4096, 0u);
      // Unlike TX, where only the ring and the write-back word are counted, each receive
      // descriptor has its own DMA block: an amount of 30 gives 1 + 32 = 33.
      EXPECT_EQ(SwqDmaBlocks(rig) - rx_before, 1u + c.tx_count);  // ring and one buffer each
      for (std::uint32_t i = 0; i < rx.BufferCount; ++i) {
        ASSERT_NE(rx.Buffers[i], nullptr);
        EXPECT_EQ(rx.BufferPhysicalAddresses[i] % 4096, 0u);
      }
    }
    ++q;
  }
  // The log is cleared at the start of each case, so what is searched here are the messages of the
  // last one, 8200.
  EXPECT_TRUE(SwqHas(rig.Log(), "TX descriptor count is zero - skipping allocation.\n") ||
              SwqHas(rig.Log(), "TX descriptor ring of 8200 descriptors is too large.\n"));
  // Everything taken is given back by the release.
  rig.Close();
  // The machine outlives the closed adapter, so its block count can still be read after the
  // release.
  EXPECT_EQ(SwqDmaBlocks(rig), 0u);
}

TEST(SwivQueuesAlloc, PoolAndRingsAreKeptByASecondAllocationAndFreeingTwiceFindsNothing) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(0, kSwqTxRx), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  // 0xFFFFFFFF asks for the default ring size here, which the check of queue 127 shows to be 32;
  // it is not rounded like an ordinary amount, which would wrap to zero.
  ASSERT_EQ(OxaAllocateTransmitResources(h, 0xFFFFFFFFu, nullptr), OXA_SUCCESS);
  // A reference into the adapter's record, so the checks after the second allocation and after the
  // free see the live pool and not a snapshot.
  OXA_TRANSMIT_BUFFER_POOL& pool = rig.record()->TransmitBufferPool;
  EXPECT_EQ(pool.Count, 128u);
  EXPECT_EQ(pool.BufferSize, 15360u);
  OXA_TRANSMIT_BUFFER* slots = pool.Slots;
  void* ring5 = _OxaSwivTxQueue(h, 5)->ring;
  EXPECT_EQ(_OxaSwivTxQueue(h, 127)->descriptor_count, 32u);
  ASSERT_NE(ring5, nullptr);
  // The second request asks for 64 and succeeds, yet ring, pool and the count of 32 stay as they
  // were. Changing the size of a ring takes a free first.
  ASSERT_EQ(_OxaSwivAllocateTransmitResources(h, 64, nullptr), OXA_SUCCESS);
  EXPECT_EQ(pool.Slots, slots);
  EXPECT_EQ(_OxaSwivTxQueue(h, 5)->ring, ring5);
  EXPECT_EQ(_OxaSwivTxQueue(h, 5)->descriptor_count, 32u);
  // RX: queue 0 only.
  ASSERT_EQ(OxaAllocateReceiveResources(h, 16, nullptr), OXA_SUCCESS);
  EXPECT_EQ(_OxaSwivRxQueue(h, 0)->base.DescriptorCount, 16u);
  EXPECT_EQ(_OxaSwivRxQueue(h, 1)->base.Ring, nullptr);

  EXPECT_EQ(OxaFreeTransmitResources(h), OXA_SUCCESS);
  EXPECT_EQ(_OxaSwivTxQueue(h, 5)->ring, nullptr);
  EXPECT_EQ(_OxaSwivTxQueue(h, 5)->buffer_indexes, nullptr);
  EXPECT_EQ(pool.Slots, nullptr);
  rig.ClearLog();
  // A repeated free is an error for TX but succeeds for RX, as the last two frees show.
  EXPECT_EQ(OxaFreeTransmitResources(h), 0xC86A2014u);
  EXPECT_TRUE(SwqHas(rig.Log(), "_OxaSwivFreeTransmitResources: ERROR No resourcess allocated\n"));
  EXPECT_EQ(OxaFreeReceiveResources(h), OXA_SUCCESS);
  EXPECT_EQ(OxaFreeReceiveResources(h), OXA_SUCCESS);
  EXPECT_EQ(SwqDmaBlocks(rig), 0u);
}

TEST(SwivQueuesRecord, RecordCopiesAreTheQueuesOwn) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(0, kSwqTxRx), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  ASSERT_EQ(OxaSetCurrentTxQueue(h, 9), OXA_SUCCESS);
  ASSERT_EQ(OxaSetCurrentRxQueue(h, 127), OXA_SUCCESS);
  OXA_TX_QUEUE_RECORD tx{};
  ASSERT_EQ(OxaGetTransmitQueueRecord(h, &tx), OXA_SUCCESS);
  // Only the first 72 bytes are compared, the part of the family's longer record that the caller's
  // copy is held to.
  EXPECT_EQ(std::memcmp(&tx, _OxaSwivTxQueue(h, 9), 72), 0);
  // The caller's record is read through the family's type, which works only for fields inside the
  // copied leading bytes; anything beyond them would be read past the end of tx.
  const auto* copy = reinterpret_cast<const SWIV_TX_QUEUE_RECORD*>(&tx);
  // Queue blocks are 64 registers apart, so queue 9 has its head at 0x8004 + 0x240 = 0x8244 and
  // its tail one register further.
  EXPECT_EQ(copy->head_register, 0x8004u + 64 * 9);
  EXPECT_EQ(copy->tail_register, 0x8005u + 64 * 9);
  OXA_RX_QUEUE_RECORD rx{};
  ASSERT_EQ(OxaGetReceiveQueueRecord(h, &rx), OXA_SUCCESS);
  EXPECT_EQ(std::memcmp(&rx, &_OxaSwivRxQueue(h, 127)->base, 72), 0);
  EXPECT_EQ(rx.HeadRegister, 0x4004u + 64 * 127);
  EXPECT_EQ(rx.DescriptorCount, 128u);
  std::uint32_t count = 0;
  // These calls take no queue number: they answer for the queues selected above, 32 for TX queue 9
  // and 128 for RX queue 127.
  ASSERT_EQ(OxaGetTransmitDescriptorCount(h, &count), OXA_SUCCESS);
  EXPECT_EQ(count, 32u);
  ASSERT_EQ(OxaGetReceiveDescriptorCount(h, &count), OXA_SUCCESS);
  EXPECT_EQ(count, 128u);
  EXPECT_EQ(OxaGetCurrentTxQueue(h), 9u);
  EXPECT_EQ(OxaGetCurrentRxQueue(h), 127u);
}

TEST(SwivQueuesProgram, StartWritesTheRingsIntoTheQueueRegisters) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(0, kSwqTxRx), OXA_SUCCESS);
  SwqStartStopped(rig);
  OXA_ADAPTER_HANDLE h = rig.handle();
  sim::SwivModel& m = rig.model();
  // The first, a middle and the last queue stand for the range: a start gives rings to the TX
  // queues, but on the receive side to queue 0 alone.
  for (std::uint32_t q : {0u, 77u, 127u}) {
    SCOPED_TRACE(q);
    const SWIV_TX_QUEUE_RECORD* tx = _OxaSwivTxQueue(h, q);
    ASSERT_NE(tx->ring, nullptr);
    EXPECT_EQ(m.Bar0(0x8000 + 64 * q), static_cast<std::uint32_t>(tx->ring_physical));
    EXPECT_EQ(m.Bar0(0x8001 + 64 * q), static_cast<std::uint32_t>(tx->ring_physical >> 32));
    // The length register counts bytes, not descriptors: 32 descriptors of 16 bytes are 512.
    EXPECT_EQ(m.Bar0(0x8002 + 64 * q), 32u * 16);
    // The queue number sits above the low three bits, so queue 77 gives 0x268 | 0x50000 = 0x50268.
    EXPECT_EQ(m.Bar0(0x800C + 64 * q), (q << 3) | 0x50000);
    EXPECT_EQ(m.Bar0(0x800E + 64 * q), 1u);
    EXPECT_EQ(m.Bar0(0x8006 + 64 * q), 0x4000u);
    EXPECT_EQ(tx->free_count, 32u);
  }
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(m.Bar0(0x30 + i), 0xFFFF0000u) << i;
  EXPECT_EQ(m.Bar0(0x38), 0u);
  // RX queue 0 only, with its buffers in both address halves.
  const OXA_RX_QUEUE_RECORD& rx = _OxaSwivRxQueue(h, 0)->base;
  ASSERT_NE(rx.Ring, nullptr);
  EXPECT_EQ(_OxaSwivRxQueue(h, 1)->base.Ring, nullptr);
  EXPECT_EQ(m.Bar0(0x4000), static_cast<std::uint32_t>(rx.RingPhysicalAddress));
  EXPECT_EQ(m.Bar0(0x4002), 128u * 32);
  EXPECT_EQ(m.Bar0(0x4009), 0x813Cu);
  EXPECT_EQ(m.Bar0(0x4007), 0x301u);
  // The tail is one short of the 128 descriptors. A tail of 128 would wrap to 0, equal to the
  // head, and the ring would look empty.
  EXPECT_EQ(m.Bar0(0x4005), 127u);
  EXPECT_EQ(m.Bar0(0x4006) & 0xFF, 0xFDu);
  EXPECT_EQ(m.Bar0(0x20C3) & 0x110, 0x110u);
  EXPECT_EQ(_OxaSwivRxQueue(h, 0)->descriptor_type, 1u);
  EXPECT_EQ(OxaGetRxDescriptorType(h), 1u);
  for (std::uint32_t i : {0u, 64u, 127u}) {
    std::uint64_t words[4];
    // A receive descriptor is four 64-bit words, so entry 64 starts at byte 2048. Copying the
    // words out avoids reading the untyped ring through a cast pointer.
    std::memcpy(words, static_cast<std::uint8_t*>(rx.Ring) + 32 * i, 32);
    EXPECT_EQ(words[0], rx.BufferPhysicalAddresses[i]) << i;
    EXPECT_EQ(words[1], rx.BufferPhysicalAddresses[i]) << i;
    EXPECT_EQ(words[2] | words[3], 0u) << i;
  }
  EXPECT_TRUE(SwqHas(rig.Log(), "Setting PCIE_SRRCTL to 0x0000813c (sizeof(OXA_DESCRIPTOR)=32)\n"));
  // Release gives back every ring, buffer and the pool.
  rig.Close();
  EXPECT_EQ(SwqDmaBlocks(rig), 0u);
}

TEST(SwivQueuesSelect, FirstSelectionAllocatesProgramsAndEnablesLaterOnesOnlyEnable) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(0, kSwqTxRx), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  sim::SwivModel& m = rig.model();
  // No allocation or start comes before this, so the ring, the registers and the enable bit
  // checked below all come from the selection itself.
  ASSERT_EQ(OxaSetCurrentTxQueue(h, 5), OXA_SUCCESS);
  const SWIV_TX_QUEUE_RECORD* tx = _OxaSwivTxQueue(h, 5);
  EXPECT_EQ(tx->descriptor_count, 32u);
  EXPECT_EQ(m.Bar0(0x8002 + 64 * 5), 512u);
  EXPECT_EQ(m.Bar0(0x8006 + 64 * 5) & 0x4000, 0x4000u);
  EXPECT_EQ(OxaGetCurrentTxQueue(h), 5u);
  EXPECT_EQ(_OxaSwivTxQueue(h, 4)->ring, nullptr);
  void* ring = tx->ring;
  // Both registers are changed behind the driver's back. 0xABC is a marker: programming the queue
  // again would put 512 back, whereas the cleared enable bit 0x4000 has to return.
  m.SetBar0(0x8006 + 64 * 5, 0);
  m.SetBar0(0x8002 + 64 * 5, 0xABC);
  ASSERT_EQ(OxaSetCurrentTxQueue(h, 5), OXA_SUCCESS);
  EXPECT_EQ(tx->ring, ring);
  EXPECT_EQ(m.Bar0(0x8002 + 64 * 5), 0xABCu);  // not programmed again
  EXPECT_EQ(m.Bar0(0x8006 + 64 * 5), 0x4000u);
  // Out of range: TX answers 1, RX 0xC86A2001; the current queues stay.
  ASSERT_EQ(OxaSetCurrentRxQueue(h, 3), OXA_SUCCESS);
  // The internal calls are used for the refusals, and the current queues are read afterwards to
  // show that a refused index is not stored.
  EXPECT_EQ(_OxaSwivSetCurrentTxQueue(h, 128), 1u);
  EXPECT_EQ(_OxaSwivSetCurrentRxQueue(h, 128), 0xC86A2001u);
  EXPECT_EQ(OxaGetCurrentTxQueue(h), 5u);
  EXPECT_EQ(OxaGetCurrentRxQueue(h), 3u);
  EXPECT_EQ(m.Bar0(0x4006 + 64 * 3) & 0xFD, 0xFDu);
  EXPECT_EQ(m.Bar0(0x4005 + 64 * 3), 127u);
  // Descriptor types: only 1.
  EXPECT_EQ(OxaSetRxDescriptorType(h, 2), 1u);
  EXPECT_EQ(_OxaSwivRxQueue(h, 3)->descriptor_type, 1u);
  EXPECT_EQ(OxaSetRxDescriptorType(h, 1), OXA_SUCCESS);
}

TEST(SwivQueuesMode, PushModeRewritesTheControlWordAndStartReappliesTheDefault) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(0, kSwqTxRx), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  sim::SwivModel& m = rig.model();
  ASSERT_EQ(OxaSetCurrentTxQueue(h, 2), OXA_SUCCESS);
  // Offset 128 is queue 2's block, 2 x 64 registers. The word holds just the enable bit, which is
  // pull mode.
  ASSERT_EQ(m.Bar0(0x8006 + 128), 0x4000u);
  // Push mode is bit 0x10000000. The control word is rewritten as a whole, so the enable bit
  // 0x4000 drops out and the queue has to be enabled again.
  EXPECT_EQ(_OxaSwivSetQueueTxMode(h, 2, 1), OXA_SUCCESS);
  EXPECT_EQ(m.Bar0(0x8006 + 128), 0x10000000u);  // disabled until enabled again
  EXPECT_EQ(_OxaSwivGetQueueTxMode(h, 2), 1u);
  EXPECT_EQ(_OxaSwivGetQueueTxMode(h, 3), 0u);
  // The default changes no queue.
  rig.ClearLog();
  ASSERT_EQ(OxaSetTxMode(h, 1), OXA_SUCCESS);
  EXPECT_EQ(OxaGetTxMode(h), 1u);
  EXPECT_TRUE(SwqHas(rig.Log(), "Set the default TX mode to Push\n"));
  // Queue 0 has not been selected, so its control word is still 0, which reads as pull. That
  // disagreement with the new default is what the start below acts on.
  EXPECT_EQ(m.Bar0(0x8006), 0u);
  // A start of a running adapter applies it when queue 0 disagrees.
  ASSERT_EQ(OxaStartAdapter(h), OXA_SUCCESS);
  // The start rewrites queues that have no ring too, and sets the mode without the enable bit.
  for (std::uint32_t q : {0u, 64u, 127u}) EXPECT_EQ(m.Bar0(0x8006 + 64 * q), 0x10000000u) << q;
  EXPECT_TRUE(SwqHas(rig.Log(), "Queue 0 is in Push mode.\n"));
  EXPECT_FALSE(SwqHas(rig.Log(), "Error: queue 0 TX mode"));
  // Queues programmed from now on start in push mode, enabled.
  ASSERT_EQ(OxaSetCurrentTxQueue(h, 7), OXA_SUCCESS);
  EXPECT_EQ(m.Bar0(0x8006 + 64 * 7), 0x10004000u);
}

TEST(SwivQueuesDisable, BusyQueueWarnsAndStopsAndAStuckQueueGivesUpAfterTwentyOneReads) {
  {
    SwivRig rig;
    ASSERT_EQ(rig.Open(0, kSwqTxRx), OXA_SUCCESS);
    OXA_ADAPTER_HANDLE h = rig.handle();
    ASSERT_EQ(OxaSetCurrentTxQueue(h, 4), OXA_SUCCESS);
    // With the head at 0, a tail of 3 makes the queue look as if three descriptors were still
    // waiting. The disable warns about them but goes ahead.
    rig.model().SetBar0(0x8005 + 64 * 4, 3);
    rig.ClearLog();
    EXPECT_EQ(_OxaSwivDisableQueue(h, 4, TRUE), OXA_SUCCESS);
    EXPECT_TRUE(SwqHas(rig.Log(), "_OxaSwivDisableQueue: Warning: TDH = 0, TDT = 3.\n"));
    EXPECT_EQ(rig.model().Bar0(0x8006 + 64 * 4) & 0x4000, 0u);
    EXPECT_FALSE(OxaIsQueueEnabled(h, 4, TRUE));
    EXPECT_EQ(_OxaSwivDisableQueue(h, 128, TRUE), 1u);
    EXPECT_EQ(_OxaSwivDisableQueue(h, 5, FALSE), OXA_SUCCESS);  // never enabled
  }
  // On this machine the enable bit never goes away once set, so the disable has to run out of
  // polls.
  SwivRig rig(SwivOnePep({{"queues_stuck", true}}));
  ASSERT_EQ(rig.Open(0, kSwqTxRx), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  ASSERT_EQ(OxaSetCurrentRxQueue(h, 6), OXA_SUCCESS);
  rig.ClearLog();
  // Time is taken from the simulated clock, so the bounds below are exact and do not depend on the
  // speed of the host.
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(OxaDisableRxQueue(h, 6), 0xC86A1004u);
  const std::uint64_t waited = sim::now_ns() - start;
  // Each poll waits 5 ms, so 21 polls take 105 ms. The upper bound of 110 ms rules out a
  // twenty-second.
  EXPECT_GE(waited, 21u * 5000000u);
  EXPECT_LT(waited, 22u * 5000000u);
  EXPECT_TRUE(SwqHas(rig.Log(), "_OxaSwivDisableQueue: Error could not disable the Rx queue no 6\n"));
  // Giving up does not hide the state: the queue still counts as enabled because its register says
  // so.
  EXPECT_TRUE(OxaIsQueueEnabled(h, 6, FALSE));
}

TEST(SwivQueuesUnits, UnitsDisableEveryQueueAndEnableOnlyTheCurrentOne) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(0, kSwqTxRx), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  sim::SwivModel& m = rig.model();
  // Both TX queues end up enabled, but only queue 2 stays current. Queue 1 is there to show that
  // enabling the unit does not bring back queues that were on before.
  ASSERT_EQ(OxaSetCurrentTxQueue(h, 1), OXA_SUCCESS);
  ASSERT_EQ(OxaSetCurrentTxQueue(h, 2), OXA_SUCCESS);
  ASSERT_EQ(OxaSetCurrentRxQueue(h, 2), OXA_SUCCESS);
  ASSERT_EQ(OxaSetTransmitUnit(h, FALSE), OXA_SUCCESS);
  ASSERT_EQ(OxaSetReceiveUnit(h, FALSE), OXA_SUCCESS);
  EXPECT_EQ(m.Bar0(0x8006 + 64) & 0x4000, 0u);
  EXPECT_EQ(m.Bar0(0x8006 + 128) & 0x4000, 0u);
  EXPECT_EQ(m.Bar0(0x4006 + 128) & 1, 0u);
  EXPECT_EQ(m.Bar0(0x20C3) & 0x11, 0u);
  // The tail is moved off its full value so that the 127 found after the enable proves it was
  // written again and not just left alone.
  m.SetBar0(0x4005 + 128, 5);
  ASSERT_EQ(OxaSetTransmitUnit(h, TRUE), OXA_SUCCESS);
  ASSERT_EQ(OxaSetReceiveUnit(h, TRUE), OXA_SUCCESS);
  EXPECT_EQ(m.Bar0(0x8006 + 64) & 0x4000, 0u);
  EXPECT_EQ(m.Bar0(0x8006 + 128) & 0x4000, 0x4000u);
  EXPECT_EQ(m.Bar0(0x4006 + 128) & 1, 1u);
  EXPECT_EQ(m.Bar0(0x4005 + 128), 127u);
  EXPECT_EQ(m.Bar0(0x20C3) & 0x11, 0x11u);
}

// Device DMA allocations that fail at the n-th call, counting what stays
// allocated through them.
struct SwqFailingDma {
  // The counters are static because the routines are plain function pointers and can carry no
  // object. Only one instance may therefore exist at a time. Calls are counted from 1, including
  // the one that fails.
  static inline int fail_at = 0, calls = 0, live = 0;
  static inline const OXA_DEVICE_DMA_ROUTINES* os = nullptr;
  static constexpr OXA_DEVICE_DMA_ROUTINES kRoutines = {
      [](OXA_ADAPTER_HANDLE handle, std::uint32_t size, std::uint32_t alignment, std::uint64_t* physical) -> void* {
        // Only the call numbered fail_at fails; later ones go through to the real allocator, so a
        // caller that carried on would show up in calls and live.
        if (++calls == fail_at) return nullptr;
        void* memory = os->Allocate(handle, size, alignment, physical);
        if (memory != nullptr) ++live;
        return memory;
      },
      [](OXA_ADAPTER_HANDLE handle, void* memory) {
        // Freeing null is passed on but not counted. A block allocated before the routines were
        // replaced would take live below zero, so none may be freed inside the scope.
        if (memory != nullptr) --live;
        os->Free(handle, memory);
      }};
  // The counters are set before the routines are swapped in, and the previous set is kept both to
  // forward to and to restore.
  explicit SwqFailingDma(int n) {
    fail_at = n;
    calls = live = 0;
    os = _OxaReplaceDeviceDmaRoutines(&kRoutines);
  }
  // Restoring in the destructor also covers a test that leaves its scope early, so the failure
  // cannot leak into later allocations.
  ~SwqFailingDma() { (void)_OxaReplaceDeviceDmaRoutines(os); }
};

TEST(SwivQueuesAllocFailure, AFailedRingOrBufferAllocationIsReportedAndLeavesNothingBehind) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(0, kSwqTxRx), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  {
    SCOPED_TRACE("TX ring");
    const std::uint64_t before = SwqDmaBlocks(rig);
    SwqFailingDma dma(1);
    EXPECT_EQ(_OxaSwivAllocateTransmitResourcesPerQueue(h, 32, 0, 3), 0xC86A2013u);
    const SWIV_TX_QUEUE_RECORD* tx = _OxaSwivTxQueue(h, 3);
    EXPECT_EQ(tx->ring, nullptr);
    EXPECT_EQ(tx->shadow, nullptr);
    EXPECT_EQ(tx->buffer_indexes, nullptr);
    EXPECT_EQ(tx->head_write_back, nullptr);
    EXPECT_EQ(tx->descriptor_count, 0u);
    EXPECT_EQ(SwqFailingDma::calls, 1);  // no head write-back is tried after the ring failed
    EXPECT_EQ(SwqFailingDma::live, 0);
    EXPECT_EQ(SwqDmaBlocks(rig), before);
  }
  // The ring (call 1) and the second and eighth of 8 receive buffers (calls 3, 9).
  for (int n : {1, 3, 9}) {
    SCOPED_TRACE(n);
    rig.ClearLog();
    const std::uint64_t before = SwqDmaBlocks(rig);
    // A new instance in each round starts the count again at zero, and the same queue can be
    // reused because each failure must leave it empty.
    SwqFailingDma dma(n);
    EXPECT_EQ(_OxaSwivAllocateReceiveResourcesPerQueue(h, 8, 0, 4), 0xC86A2013u);
    const OXA_RX_QUEUE_RECORD& rx = _OxaSwivRxQueue(h, 4)->base;
    EXPECT_EQ(rx.Ring, nullptr);
    EXPECT_EQ(rx.ShadowRing, nullptr);
    EXPECT_EQ(rx.Buffers, nullptr);
    EXPECT_EQ(rx.BufferPhysicalAddresses, nullptr);
    EXPECT_EQ(rx.DescriptorCount, 0u);
    EXPECT_EQ(SwqFailingDma::calls, n);  // nothing more is tried after the failure
    EXPECT_EQ(SwqFailingDma::live, 0);
    EXPECT_EQ(SwqDmaBlocks(rig), before);
    // The buffer message belongs to the buffer loop, so it must be absent when the ring itself
    // failed, n = 1.
    EXPECT_EQ(SwqHas(rig.Log(), "OxaSwivAllocateReceiveResources: Rx Buffer Alloc Failed\n"), n != 1);
  }
  // The queues still allocate once the memory is there.
  EXPECT_EQ(_OxaSwivAllocateTransmitResourcesPerQueue(h, 32, 0, 3), OXA_SUCCESS);
  EXPECT_EQ(_OxaSwivTxQueue(h, 3)->descriptor_count, 32u);
  EXPECT_EQ(_OxaSwivAllocateReceiveResourcesPerQueue(h, 8, 0, 4), OXA_SUCCESS);
  EXPECT_EQ(_OxaSwivRxQueue(h, 4)->base.BufferCount, 8u);
}

// A queue past the last one, or any queue of an adapter opened without
// transmit/receive, has no record to allocate into.
TEST(SwivQueuesAllocFailure, AQueueWithoutARecordIsRefused) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(0, kSwqTxRx), OXA_SUCCESS);
  // A missing record gives 0xC86A2014, distinct from the 0xC86A2013 of a refused size or a failed
  // allocation. In the plain adapter below even queue 0 gets it.
  EXPECT_EQ(_OxaSwivAllocateTransmitResourcesPerQueue(rig.handle(), 8, 0, 128), 0xC86A2014u);
  EXPECT_EQ(_OxaSwivAllocateReceiveResourcesPerQueue(rig.handle(), 8, 0, 128), 0xC86A2014u);
  EXPECT_EQ(SwqDmaBlocks(rig), 0u);
  SwivRig plain;
  ASSERT_EQ(plain.Open(0), OXA_SUCCESS);
  EXPECT_EQ(_OxaSwivAllocateTransmitResourcesPerQueue(plain.handle(), 8, 0, 0), 0xC86A2014u);
  EXPECT_EQ(_OxaSwivAllocateReceiveResourcesPerQueue(plain.handle(), 8, 0, 0), 0xC86A2014u);
}

}  // namespace
