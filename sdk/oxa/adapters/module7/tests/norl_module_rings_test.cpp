// The 100G module's test rings on the fake controller: ring sizes, the
// receive context and descriptors, enable and disable polls, freeing, the
// current queues, the free-descriptor counts of each method and the
// completion queue.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module7/tests/norl_module_txrx_rig.h"
#include "sdk/oxa/src/oxa_queue_records.h"

namespace norl_test {
namespace {

// Runs the module's ring calls directly against the fake controller. A test opens a number of
// queues, allocates rings for them, then calls set-up and compares three places that must agree:
// the ring record, the descriptor memory and the registers. The fake does not raise status bits by
// itself, so a test presets or schedules the control register the module polls. The later count
// tests skip set-up for transmit and move head, next-to-use and write-back values by hand to check
// the arithmetic.
class NorlRings : public NorlTxRxTest {};

TEST_F(NorlRings, RequestedCountsRoundUpToEightAndDefaultToTheFamilySizes) {
  OpenQueues(2, 2);
  struct Case {
    std::uint32_t requested;
    std::uint32_t tx;
    std::uint32_t rx;
  };
  // 100 becomes 13 * 8 = 104 and 8 stays as it is. Both 0 and 0xFFFFFFFF ask for the defaults, 128
  // transmit and 64 receive descriptors, so the all-ones value must be recognised before it is
  // rounded.
  const Case cases[] = {{100, 104, 104}, {0xFFFFFFFF, 128, 64}, {0, 128, 64}, {8, 8, 8}};
  // The baseline is taken after the queues are opened, so the comparison at the end of each round
  // covers just what the two allocations took.
  const std::size_t dma = fake().DmaInUse();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    EXPECT_EQ(_OxaNorlAllocateTransmitResources(handle(), c.requested, nullptr), OXA_SUCCESS);
    EXPECT_EQ(_OxaNorlAllocateReceiveResources(handle(), c.requested, nullptr), OXA_SUCCESS);
    EXPECT_EQ(tx(0)->descriptor_count, c.tx);
    EXPECT_EQ(rx(0)->descriptor_count, c.rx);
    // Every transmit queue gets its ring, only receive queue 0 does.
    EXPECT_EQ(tx(1)->descriptor_count, c.tx);
    EXPECT_EQ(tx(0)->ring_physical % 4096, 0u);
    EXPECT_EQ(tx(0)->head_write_back_physical % 16, 0u);
    // Entries must start as kNoBuffer, because the release of sent buffers stops at such an entry.
    // ASSERT ends the test at the first wrong entry instead of reporting each one.
    for (std::uint32_t i = 0; i < c.tx; ++i) ASSERT_EQ(tx(1)->buffer_indexes[i], kNoBuffer);
    EXPECT_EQ(rx(1)->ring, nullptr);
    EXPECT_EQ(rx(0)->buffer_count, c.rx);
    // The last buffer belongs to the rounded count: for a request of 100 this is index 103, which
    // has no buffer if the allocation went by the requested number.
    EXPECT_EQ(rx(0)->buffer_physical[c.rx - 1] % 4096, 0u);
    EXPECT_EQ(_OxaNorlFreeTransmitResources(handle()), OXA_SUCCESS);
    EXPECT_EQ(_OxaNorlFreeReceiveResources(handle()), OXA_SUCCESS);
    // Nothing stays in DMA memory, the transmit pool included.
    EXPECT_EQ(fake().DmaInUse(), dma);
  }
  // A ring longer than the contexts can describe is not allocated.
  ASSERT_EQ(_OxaAllocateTransmitBuffers(record(), 8, 9728, 4096), OXA_SUCCESS);
  // 8185 would still fit the 13-bit length field, but it rounds up to 8192, one more than the
  // field's largest value of 8191. The limit therefore has to be applied after rounding.
  EXPECT_EQ(_OxaNorlAllocateTransmitResources(handle(), 8185, nullptr), 0xC86A2013u);
  // A multiple of 8 already, so it is taken as a real count and not as the all-ones default. At 16
  // bytes a descriptor its size would not fit in 32 bits.
  EXPECT_EQ(_OxaNorlAllocateReceiveResources(handle(), 0xFFFFFFF0u, nullptr), 0xC86A2013u);
  // A refused request leaves the records empty, so a later free or set-up finds no half-built
  // ring.
  EXPECT_EQ(tx(0)->ring, nullptr);
  EXPECT_EQ(tx(0)->descriptor_count, 0u);
  EXPECT_EQ(rx(0)->ring, nullptr);
  EXPECT_EQ(rx(0)->buffers, nullptr);
}

TEST_F(NorlRings, TheDefaultPoolHoldsAtLeast128BuffersOfTheLargestFrame) {
  OpenQueues(130, 1);
  ASSERT_EQ(_OxaNorlAllocateTransmitResources(handle(), 0, nullptr), OXA_SUCCESS);
  // More queues than 128 raise the pool to one buffer per queue, here 130. With a single queue the
  // count tests below find 128.
  EXPECT_EQ(pool().Count, 130u);
  EXPECT_EQ(pool().BufferSize, 9728u);
  std::uint32_t frame = 0;
  EXPECT_EQ(OxaGetMaximumFrameSize(handle(), &frame), OXA_SUCCESS);
  EXPECT_EQ(frame, 9728u);
}

TEST_F(NorlRings, ReceiveSetUpArmsEveryDescriptorAndWritesTheContext) {
  OpenQueues(1, 1);
  ASSERT_EQ(_OxaNorlAllocateReceiveResources(handle(), 64, nullptr), OXA_SUCCESS);
  // The enable shows in the status bit 10 ms after the request.
  fake().ScheduleRegister(RxControlRegister(0), 5, 10);
  // Set-up requests the enable in bit 0 and polls until bit 2 shows it. The scheduled value 5 has
  // both bits set.
  ASSERT_EQ(_OxaNorlSetupReceiveStructuresPerQueue(handle(), 0), OXA_SUCCESS) << Log();
  EXPECT_NE(dev().Register(RxControlRegister(0)) & 4, 0u);
  for (std::uint32_t d = 0; d < 64; ++d) {
    // The first quadword of a 16-byte descriptor is the buffer address. The second is where
    // completion is reported, so it must be zero or the descriptor would look done before a frame
    // arrives.
    ASSERT_EQ(Qword(rx()->ring, d * 16), rx()->buffer_physical[d]) << d;
    ASSERT_EQ(Qword(rx()->ring, d * 16 + 8), 0u) << d;
  }
  // The tail names the last armed descriptor, 64 - 1 = 63, and the register has to match the
  // record.
  EXPECT_EQ(rx()->tail_index, 63);
  EXPECT_EQ(dev().Register(RxTailRegister(0)), 63u);
  EXPECT_EQ(dev().Register(RxQueueRegister(0)), 1u);
  const auto image = RxContext(0);
  // The context holds the ring address in units of 128 bytes. The shift loses nothing, because
  // rings start on a 4096-byte boundary.
  EXPECT_EQ(Field(image, 32, 57), rx()->ring_physical >> 7);
  EXPECT_EQ(Field(image, 89, 13), 64u);
  // 76 * 128 = 9728, the same size that the field at bit 174 holds in bytes.
  EXPECT_EQ(Field(image, 102, 7), 76u);
  // This bit follows the descriptor size: 0 for 16 bytes here, 1 after the switch to 32 bytes
  // below.
  EXPECT_EQ(Field(image, 116, 1), 0u);
  EXPECT_EQ(Field(image, 117, 1), 1u);
  EXPECT_EQ(Field(image, 174, 14), 9728u);
  EXPECT_EQ(Field(image, 198, 3), 1u);
  EXPECT_EQ(Field(image, 201, 1), 1u);

  // 32-byte descriptors: 64 slots hold 32 descriptors, buffers at every second slot.
  // The running queue is stopped and started again on its new context.
  fake().ScheduleRegister(RxControlRegister(0), 0, 2);
  // The drop to 0 comes at 2 ms and the rise to 5 at 20 ms, matching the order in which the switch
  // waits for them. With the rise first, the wait for the disabled state would not end as
  // intended.
  fake().ScheduleRegister(RxControlRegister(0), 5, 20);
  dev().ClearWrites();
  ASSERT_EQ(_OxaNorlSetRxDescriptorType(handle(), 1), OXA_SUCCESS) << Log();
  std::vector<std::uint32_t> control;
  for (const auto& w : dev().Writes()) {
    // Just the request bit is compared, so the result shows one stop followed by one start
    // whatever the other bits of the writes are.
    if (w.first == RxControlRegister(0)) control.push_back(w.second & 1);
  }
  EXPECT_EQ(control, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(_OxaNorlGetRxDescriptorType(handle()), 1u);
  const auto wide = RxContext(0);
  EXPECT_EQ(Field(wide, 89, 13), 32u);
  EXPECT_EQ(Field(wide, 116, 1), 1u);
  EXPECT_EQ(rx()->tail_index, 31);
  EXPECT_EQ(dev().Register(RxTailRegister(0)), 31u);
  for (std::uint32_t d = 0; d < 32; ++d) {
    // Descriptor 5 starts at byte 5 * 32 = 160, which was slot 10 of the 16-byte layout, and so it
    // takes buffer 10. The odd-numbered buffers stay allocated but unused.
    ASSERT_EQ(Qword(rx()->ring, d * 32), rx()->buffer_physical[2 * d]) << d;
    // In the 16-byte layout these bytes held the address of the odd slot, for descriptor 0 that of
    // buffer 1. The switch has to clear it.
    ASSERT_EQ(Qword(rx()->ring, d * 32 + 16), 0u) << d;
  }
  EXPECT_EQ(_OxaNorlSetRxDescriptorType(handle(), 2), OXA_INVALID_PARAMETER);
}

TEST_F(NorlRings, AReceiveQueueThatNeverShowsItsStateTimesOutAfterTwentyOnePolls) {
  OpenQueues(1, 1);
  ASSERT_EQ(_OxaNorlAllocateReceiveResources(handle(), 8, nullptr), OXA_SUCCESS);
  const std::uint64_t start = dev().NowUs();
  EXPECT_EQ(_OxaNorlSetupReceiveStructuresPerQueue(handle(), 0), 0xC86A1005u);
  // Twenty-one polls of 5 ms make 105 ms on the fake's clock.
  EXPECT_GE(dev().NowUs() - start, 105000u);
  EXPECT_NE(Log().find("ERROR: Could not enable Rx queue no 0, although tried for 100 milliseconds"),
            std::string::npos);
  // A timed-out enable leaves its request bit set, so a caller that gives up on the queue still
  // has to disable it.
  EXPECT_EQ(dev().Register(RxControlRegister(0)) & 1, 1u);
  // The request is withdrawn but the queue keeps showing enabled.
  dev().SetRegister(RxControlRegister(0), 4);
  EXPECT_EQ(_OxaNorlDisableRxQueue(handle(), 0), 0xC86A1005u);
  EXPECT_EQ(dev().Register(RxControlRegister(0)) & 1, 0u);
}

TEST_F(NorlRings, FreeingAnEnabledReceiveQueueFailsAndKeepsItsBuffers) {
  OpenQueues(1, 1);
  SetUpReceive(16);
  // The free is refused while the queue shows enabled, since the hardware could still write
  // received frames into the buffers.
  EXPECT_EQ(_OxaNorlFreeReceiveResourcesPerQueue(handle(), 0), 0xC86A1004u);
  EXPECT_NE(rx()->buffers, nullptr);
  EXPECT_EQ(rx()->buffer_count, 16u);
  EXPECT_NE(Log().find("Rx queue no 0 is still enabled"), std::string::npos);
  dev().SetRegister(RxControlRegister(0), 0);
  EXPECT_EQ(_OxaNorlFreeReceiveResourcesPerQueue(handle(), 0), OXA_SUCCESS);
  EXPECT_EQ(rx()->buffers, nullptr);
  EXPECT_EQ(rx()->buffer_count, 0u);
  // Freeing also clears all eight context dwords, so the context no longer points at released
  // memory.
  EXPECT_EQ(RxContext(0), std::vector<std::uint32_t>(8, 0));
}

TEST_F(NorlRings, CurrentQueuesRefuseTheQueueCountAndSetUpANewQueue) {
  OpenQueues(2, 2);
  ASSERT_EQ(_OxaNorlAllocateReceiveResources(handle(), 0, nullptr), OXA_SUCCESS);
  ASSERT_EQ(OxaSetCurrentTxQueue(handle(), 1), 0xC86A0006u);  // no scheduler to add it to
  // The selection stands although adding the queue failed, and the ring was allocated before that.
  // A caller can't take an error here to mean that the old queue is still current.
  EXPECT_EQ(OxaGetCurrentTxQueue(handle()), 1u);
  EXPECT_EQ(tx(1)->descriptor_count, 128u);
  // With two queues the valid indexes are 0 and 1. An index out of range is refused before the
  // selection changes.
  EXPECT_EQ(OxaSetCurrentTxQueue(handle(), 2), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaGetCurrentTxQueue(handle()), 1u);
  EXPECT_EQ(OxaSetCurrentRxQueue(handle(), 2), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaGetCurrentRxQueue(handle()), 0u);
  // The queue already shows enabled, so the poll in the set-up succeeds at once.
  dev().SetRegister(RxControlRegister(1), 5);
  ASSERT_EQ(OxaSetCurrentRxQueue(handle(), 1), OXA_SUCCESS) << Log();
  EXPECT_EQ(OxaGetCurrentRxQueue(handle()), 1u);
  // The allocation above gave a ring to queue 0 alone. Selecting queue 1 allocates its ring at the
  // default size and arms it.
  EXPECT_EQ(rx(1)->descriptor_count, 64u);
  EXPECT_EQ(dev().Register(RxTailRegister(1)), 63u);
  std::uint32_t count = 0;
  EXPECT_EQ(OxaGetReceiveDescriptorCount(handle(), &count), OXA_SUCCESS);
  EXPECT_EQ(count, 64u);
  NORL_RX_RING copy{};
  EXPECT_EQ(OxaGetReceiveQueueRecord(handle(), reinterpret_cast<OXA_RX_QUEUE_RECORD*>(&copy)), OXA_SUCCESS);
  EXPECT_EQ(copy.ring, rx(1)->ring);
  // The transmit record fills the caller's record and no more.
  std::vector<std::uint8_t> record_bytes(sizeof(OXA_TX_QUEUE_RECORD), 0);
  EXPECT_EQ(OxaGetTransmitQueueRecordOnQueue(handle(), 1, reinterpret_cast<OXA_TX_QUEUE_RECORD*>(record_bytes.data())),
            OXA_SUCCESS);
  // The record starts with the ring's physical address, and the caller's copy depends on that
  // layout.
  EXPECT_EQ(Qword(record_bytes.data(), 0), tx(1)->ring_physical);
  EXPECT_EQ(std::memcmp(record_bytes.data(), tx(1), record_bytes.size()), 0);
  EXPECT_EQ(OxaGetTransmitQueueRecordOnQueue(handle(), 2, reinterpret_cast<OXA_TX_QUEUE_RECORD*>(record_bytes.data())),
            OXA_INVALID_PARAMETER);
  // FALSE asks about the receive direction: queue 1 had its control register set to 5 above, queue
  // 0 was never enabled.
  EXPECT_TRUE(OxaIsQueueEnabled(handle(), 1, FALSE));
  EXPECT_FALSE(OxaIsQueueEnabled(handle(), 0, FALSE));
}

TEST_F(NorlRings, TransmitSetUpResetsTheRingAndReportsAQueueTheFirmwareCannotAdd) {
  OpenQueues(1, 1);
  ASSERT_EQ(_OxaNorlAllocateTransmitResources(handle(), 16, nullptr), OXA_SUCCESS);
  // Leftovers of earlier use are planted in the record, the ring and both registers. Set-up must
  // wipe them before it asks the firmware to add the queue, since the checks below hold even
  // though the add fails.
  tx()->next_to_use = 5;
  tx()->buffer_indexes[3] = 7;
  SetQword(tx()->ring, 0, 0x1234);
  dev().SetRegister(TxHeadRegister(0), 9);
  dev().SetRegister(TxTailRegister(0), 5);
  EXPECT_EQ(_OxaNorlSetupTransmitStructuresPerQueue(handle(), 0), 0xC86A0006u);
  EXPECT_NE(Log().find("Cannot add LAN txq"), std::string::npos);
  EXPECT_EQ(tx()->next_to_use, 0u);
  EXPECT_EQ(tx()->free_count, 16u);
  EXPECT_EQ(tx()->buffer_indexes[3], kNoBuffer);
  EXPECT_EQ(Qword(tx()->ring, 0), 0u);
  EXPECT_EQ(dev().Register(TxHeadRegister(0)), 0u);
  EXPECT_EQ(dev().Register(TxTailRegister(0)), 0u);
  // The completion-queue method needs its queue first.
  record()->TxCompletionMode = NORL_METHOD_COMPLETION_QUEUE;
  EXPECT_EQ(_OxaNorlSetupTransmitStructuresPerQueue(handle(), 0), 0xC86A8001u);
  // Back to the default method, so that the adapter is not released with a method whose queue was
  // never created.
  record()->TxCompletionMode = 0;
}

TEST_F(NorlRings, SetUpOfAllQueuesSkipsQueuesWithoutRings) {
  OpenQueues(1, 3);
  ASSERT_EQ(_OxaNorlAllocateReceiveResources(handle(), 8, nullptr), OXA_SUCCESS);
  family()->tx_queue_count = 0;  // no transmit queue to set up here
  EXPECT_EQ(_OxaNorlSetupTxRxResources(handle()), OXA_INVALID_PARAMETER);
  family()->tx_queue_count = 1;
  // Transmit queue 0 has no ring yet; receive queues 1 and 2 neither.
  dev().SetRegister(RxControlRegister(0), 5);
  // Success shows that transmit queue 0 was skipped: without a scheduler, trying to add it would
  // have returned 0xC86A0006 as in the test above.
  EXPECT_EQ(_OxaNorlSetupTxRxResources(handle()), OXA_SUCCESS) << Log();
  EXPECT_EQ(dev().Register(RxTailRegister(0)), 7u);
  EXPECT_EQ(dev().Register(RxQueueRegister(1)), 0u);
  EXPECT_EQ(dev().Register(RxQueueRegister(2)), 0u);
}

// ---------------------------------------------------------------------------
// Free transmit descriptors

class NorlCounts : public NorlTxRxTest {
 protected:
  // The base set-up has to run first because it provides the device. The ring is allocated but not
  // set up, which leaves head, next-to-use and write-backs to the tests; the expected counts below
  // rest on its 128 descriptors.
  void SetUp() override {
    NorlTxRxTest::SetUp();
    OpenQueues(1, 1);
    ASSERT_EQ(_OxaNorlAllocateTransmitResources(handle(), 128, nullptr), OXA_SUCCESS);
  }
  // Gives descriptor d a buffer of the pool.
  void Attach(std::uint32_t d) {
    tx()->buffer_indexes[d] = _OxaGetNextTransmitBuffer(record(), 0);
    ASSERT_NE(tx()->buffer_indexes[d], kNoBuffer);
  }
  std::uint32_t Count(OXA_STATUS expected = OXA_SUCCESS) {
    // The odd start value proves that the call stores a count: the failing cases expect 0, which
    // an untouched variable would not show.
    std::uint32_t count = 0xDEAD;
    EXPECT_EQ(OxaGetTransmitDescriptorCountOnQueue(handle(), 0, &count), expected);
    return count;
  }
};

TEST_F(NorlCounts, TheHeadRegisterCountHoldsTenBack) {
  struct Case {
    std::uint32_t head;
    std::uint32_t tail;
    std::uint32_t reported;
    OXA_STATUS status;
  };
  // Free descriptors are 128 less those between head and tail, less ten, and not below zero. Head
  // 3, tail 10: 128 - 7 - 10 = 111. Head 21, tail 10: the free stretch is 11, so 1 is reported;
  // head 12 leaves 2 and reports 0. A head of 128 or more is outside the ring and is an error.
  const Case cases[] = {{5, 5, 118, OXA_SUCCESS},  {3, 10, 111, OXA_SUCCESS}, {12, 10, 0, OXA_SUCCESS},
                        {21, 10, 1, OXA_SUCCESS},  {20, 10, 0, OXA_SUCCESS},  {128, 10, 0, 0xC86A2027},
                        {0xFFFFFFFF, 0, 0, 0xC86A2027}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    dev().SetRegister(TxHeadRegister(0), c.head);
    tx()->next_to_use = c.tail;
    EXPECT_EQ(Count(c.status), c.reported);
  }
}

TEST_F(NorlCounts, BuffersBehindTheHeadAreReleasedBackToAnEmptyEntry) {
  for (std::uint32_t d : {0u, 1u, 2u, 127u, 126u, 124u}) Attach(d);
  for (std::uint32_t d = 3; d < 10; ++d) Attach(d);  // in flight
  const std::uint32_t in_flight = tx()->buffer_indexes[3];
  const std::uint32_t beyond = tx()->buffer_indexes[124];
  dev().SetRegister(TxHeadRegister(0), 3);
  tx()->next_to_use = 10;
  // The count also releases sent buffers, walking back from the head: 2, 1, 0, then across the
  // ring's end to 127 and 126.
  EXPECT_EQ(Count(), 111u);
  for (std::uint32_t d : {0u, 1u, 2u, 127u, 126u}) EXPECT_EQ(tx()->buffer_indexes[d], kNoBuffer) << d;
  // Descriptor 125 had no buffer: the release stops there.
  EXPECT_EQ(tx()->buffer_indexes[124], beyond);
  EXPECT_EQ(pool().Slots[beyond].ReferenceCount, 1);
  EXPECT_EQ(tx()->buffer_indexes[3], in_flight);
  EXPECT_EQ(pool().Slots[in_flight].ReferenceCount, 1);
  // Still in use are the seven in flight, 3 to 9, and the one at 124 behind the gap.
  EXPECT_EQ(_OxaGetFreeTransmitBufferCount(record()), 128u - 8u);
}

TEST_F(NorlCounts, WriteBackCountsFromNextToCleanUpToTheLastDescriptorDone) {
  ASSERT_EQ(OxaSetResourceCalculationMethod(handle(), 1, TRUE), OXA_SUCCESS);
  for (std::uint32_t d = 0; d < 4; ++d) Attach(d);
  const std::uint32_t fourth = tx()->buffer_indexes[3];
  tx()->next_to_use = 4;
  // A stale write-back beyond next to use is not the hardware's answer.
  SetQword(tx()->ring, 5 * 16 + 8, 0xF);
  // Four descriptors are outstanding, 0 to 3, so 124 are free before the ten are held back. The
  // stale entry 5 lies outside that range and must not move next-to-clean.
  EXPECT_EQ(Count(), 124u - 10u);
  EXPECT_EQ(tx()->next_to_clean, 0u);
  // Descriptor 0 asked for no report; the hardware wrote 1 back, so 0 is done too.
  SetQword(tx()->ring, 1 * 16 + 8, 0xF);
  EXPECT_EQ(Count(), 126u - 10u);
  EXPECT_EQ(tx()->next_to_clean, 2u);
  EXPECT_EQ(tx()->buffer_indexes[0], kNoBuffer);
  EXPECT_EQ(tx()->buffer_indexes[1], kNoBuffer);
  EXPECT_NE(tx()->buffer_indexes[2], kNoBuffer);
  EXPECT_EQ(tx()->buffer_indexes[3], fourth);
  EXPECT_EQ(_OxaGetFreeTransmitBufferCount(record()), 128u - 2u);
  SetQword(tx()->ring, 3 * 16 + 8, 0xF);
  EXPECT_EQ(Count(), 128u - 10u);
  EXPECT_EQ(tx()->next_to_clean, 4u);
  EXPECT_EQ(_OxaGetFreeTransmitBufferCount(record()), 128u);
  // Across the end of the ring.
  tx()->next_to_clean = 126;
  tx()->next_to_use = 2;
  Attach(126);
  SetQword(tx()->ring, 126 * 16 + 8, 0);
  // Descriptor 1 still carries the 0xF from the first half of the test. Left there, it would count
  // as done and the result would be one too high.
  SetQword(tx()->ring, 1 * 16 + 8, 0);
  SetQword(tx()->ring, 0 * 16 + 8, 0xF);
  // Outstanding are 126, 127, 0 and 1. The report on 0 completes the first three, so just
  // descriptor 1 remains: 128 - 1 - 10 = 117.
  EXPECT_EQ(Count(), 127u - 10u);
  EXPECT_EQ(tx()->next_to_clean, 1u);
  EXPECT_EQ(tx()->buffer_indexes[126], kNoBuffer);
}

TEST_F(NorlCounts, MethodsAreChosenPerDirection) {
  // The default method reads back as 9, while the record itself holds 0, as the check further down
  // shows.
  EXPECT_EQ(OxaGetResourceCalculationMethod(handle(), TRUE), 9u);
  EXPECT_EQ(OxaGetResourceCalculationMethod(handle(), FALSE), 1u);
  EXPECT_EQ(OxaSetResourceCalculationMethod(handle(), 8, FALSE), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaSetResourceCalculationMethod(handle(), 4, TRUE), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaSetResourceCalculationMethod(handle(), 1, FALSE), OXA_SUCCESS);
  EXPECT_EQ(record()->RxCompletionMode, 1u);
  EXPECT_EQ(record()->TxCompletionMode, 0u);
  // With the completion queue the head form of the count is not the one to ask.
  ASSERT_EQ(OxaSetResourceCalculationMethod(handle(), 8, TRUE), OXA_SUCCESS) << Log();
  std::uint32_t count = 0;
  // This form refuses while method 8 is selected; callers go through the Oxa function, which picks
  // the right form.
  EXPECT_EQ(_OxaNorlGetTransmitDescriptorCountOnQueue(handle(), 0, &count), OXA_INVALID_PARAMETER);
  ASSERT_EQ(OxaSetResourceCalculationMethod(handle(), 0, TRUE), OXA_SUCCESS);
  dev().SetRegister(TxHeadRegister(0), 0);
  EXPECT_EQ(Count(), 118u);
}

// ---------------------------------------------------------------------------
// Completion queue

TEST_F(NorlCounts, TheCompletionQueueTakesTheFirstFreeIdAndCountsFromTheHead) {
  dev().SetRegister(CqAddressLowRegister(0), 0x1000);
  // Id 0 has just a low address and id 1 just a high one. Both count as taken, so an id is free
  // when both halves are zero, and 2 is the first such id.
  dev().SetRegister(CqAddressHighRegister(1), 0x1);
  ASSERT_EQ(OxaSetResourceCalculationMethod(handle(), 8, TRUE), OXA_SUCCESS) << Log();
  const NORL_COMPLETION_QUEUE& cq = family()->completion_queue;
  EXPECT_EQ(cq.initialized, 1u);
  EXPECT_EQ(cq.id, 2u);
  EXPECT_EQ(cq.length, 32u);
  EXPECT_EQ(record()->TxCompletionMode, 8u);
  EXPECT_EQ(dev().Register(CqAssociationRegister(2)), (hw()->pf_id & 7u) | 0x4000u);
  EXPECT_EQ(dev().Register(CqAddressLowRegister(2)), static_cast<std::uint32_t>(cq.ring_physical));
  EXPECT_EQ(dev().Register(CqAddressHighRegister(2)), static_cast<std::uint32_t>(cq.ring_physical >> 32));
  EXPECT_EQ(dev().Register(CqLengthRegister(2)), 32u);
  // Method 8 counts from the head register as the default method does.
  dev().SetRegister(TxHeadRegister(0), 3);
  tx()->next_to_use = 10;
  EXPECT_EQ(Count(), 111u);
  // A second selection keeps the queue.
  EXPECT_EQ(OxaSetResourceCalculationMethod(handle(), 8, TRUE), OXA_SUCCESS);
  EXPECT_EQ(cq.id, 2u);
  const std::size_t dma = fake().DmaInUse();
  EXPECT_EQ(_OxaNorlReleaseCompletionQueue(handle()), OXA_SUCCESS);
  EXPECT_EQ(cq.initialized, 0u);
  // The release gives back one DMA block, the ring of the queue.
  EXPECT_EQ(fake().DmaInUse(), dma - 1);
  EXPECT_EQ(dev().Register(CqAddressLowRegister(2)), 0u);
  // Clearing both address halves is what makes the id free for the next search.
  EXPECT_EQ(dev().Register(CqAddressHighRegister(2)), 0u);
  EXPECT_EQ(dev().Register(CqLengthRegister(2)), 0u);
}

TEST_F(NorlCounts, NoFreeCompletionQueueIdKeepsThePreviousMethod) {
  ASSERT_EQ(OxaSetResourceCalculationMethod(handle(), 1, TRUE), OXA_SUCCESS);
  // With all 512 ids taken the search has to end with an error, and the method may change only
  // after the queue exists.
  for (std::uint32_t id = 0; id < 512; ++id) dev().SetRegister(CqAddressLowRegister(id), 0x40);
  EXPECT_EQ(OxaSetResourceCalculationMethod(handle(), 8, TRUE), 0xC86A2014u);
  EXPECT_EQ(record()->TxCompletionMode, 1u);
  EXPECT_EQ(family()->completion_queue.initialized, 0u);
  EXPECT_NE(Log().find("Cannot find free completion Queue ID..."), std::string::npos);
  // The count form of the completion queue refuses another method.
  std::uint32_t count = 0;
  EXPECT_EQ(_OxaNorlGetTransmitDescriptorCountOnQueueCq(handle(), 0, &count), 0xC86A2014u);
}

TEST_F(NorlCounts, ACompletionOfTheOtherGenerationEndsTheSearchAtOnce) {
  const std::uint32_t id = 7;
  auto entry = [](std::uint32_t queue, std::uint32_t generation, std::uint32_t index, std::uint32_t type) {
    // Queue number from bit 0, generation in bit 15, index from bit 16, type from bit 29. The
    // 13-bit index 0x1ABC fills the space below the type exactly.
    return queue | (generation << 15) | (index << 16) | (type << 29);
  };
  dev().SetRegister(CqCacheRegister(id, 0), entry(5, 1, 9, 1));
  dev().SetRegister(CqCacheRegister(id, 2), entry(3, 0, 4, 1));
  dev().SetRegister(CqCacheRegister(id, 5), entry(3, 1, 0x1ABC, 3));
  std::uint32_t index = 0;
  std::uint32_t type = 0;
  // Entry 0 belongs to queue 5 and is passed over. Entry 2 is for queue 3 but of generation 0, so
  // the search ends there and does not reach the match in entry 5.
  EXPECT_EQ(_OxaNorlReadCompletionTypeFromCompletionQueue(handle(), id, 3, 1, &index, &type), 0xC86A2014u);
  EXPECT_EQ(_OxaNorlReadCompletionTypeFromCompletionQueue(handle(), id, 3, 0, &index, &type), OXA_SUCCESS);
  EXPECT_EQ(index, 4u);
  EXPECT_EQ(type, 1u);
  // Zeroed, entry 2 names queue 0 and no longer stops the search, so entry 5 is found.
  dev().SetRegister(CqCacheRegister(id, 2), 0);
  EXPECT_EQ(_OxaNorlReadCompletionTypeFromCompletionQueue(handle(), id, 3, 1, &index, &type), OXA_SUCCESS);
  EXPECT_EQ(index, 0x1ABCu);
  EXPECT_EQ(type, 3u);
  // A queue without an entry gets a different status from one whose entry has the other
  // generation, so callers can tell the two apart.
  EXPECT_EQ(_OxaNorlReadCompletionTypeFromCompletionQueue(handle(), id, 6, 1, &index, &type), 0xC86A0008u);
  EXPECT_EQ(_OxaNorlReadCompletionTypeFromCompletionQueue(handle(), id, 3, 2, &index, &type), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaNorlReadCompletionTypeFromCompletionQueue(handle(), 512, 3, 1, &index, &type), OXA_INVALID_PARAMETER);
  dev().SetRegister(CqGenerationRegister(id), 3);
  // The register holds 3 but the generation is a single bit, so the result is 1.
  EXPECT_EQ(_OxaNorlReadCompletionQueueGeneration(handle(), id), 1u);
}

TEST_F(NorlCounts, TheReceiveReadyCountStopsAtTheFirstDescriptorNotDone) {
  SetUpReceive(8);
  rx()->next_to_clean = 6;
  // Counting from 6 finds 6, 7 and 0 done and stops at 1. Descriptor 2 is done as well but lies
  // behind the gap, so it is not counted.
  for (std::uint32_t d : {6u, 7u, 0u, 2u}) SetQword(rx()->ring, d * 16 + 8, 1);
  std::uint32_t count = 0;
  EXPECT_EQ(OxaGetReceiveResourceCountOnQueue(handle(), 0, &count), OXA_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(rx()->ready_count, 3u);
  // With each descriptor done there is no gap to stop at, so the count must end after one lap, at
  // 8.
  for (std::uint32_t d = 0; d < 8; ++d) SetQword(rx()->ring, d * 16 + 8, 1);
  EXPECT_EQ(OxaGetReceiveResourceCountOnQueue(handle(), 0, &count), OXA_SUCCESS);
  EXPECT_EQ(count, 8u);
}

}  // namespace
}  // namespace norl_test
