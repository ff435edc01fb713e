// Start, the rings the start programs, MAC-loopback traffic through them,
// the free-descriptor counts and the ring operations' edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module2/kavra_i.h"
#include "sdk/oxa/adapters/module2/tests/kavra_rig.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxa_queue_records.h"

namespace kavra_test {
namespace {

// Fills byte i with seed * 31 + i * 7 modulo 256, so seed 2 begins 62, 69, 76. Since 31 is odd,
// seeds below 256 all give a different first byte, and a stale frame can't pass for the expected
// one.
std::vector<std::uint8_t> KavraRingsFrame(std::uint32_t length, std::uint32_t seed) {
  std::vector<std::uint8_t> frame(length);
  for (std::uint32_t i = 0; i < length; ++i) frame[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  return frame;
}

// Returns void because the ASSERT macros need it. A failed assertion leaves only this helper, not
// the test that called it.
void KavraRingsLoopback(KavraRig& rig) {
  VOSK_LINK_SETTINGS settings{};
  settings.Size = sizeof settings;
  settings.LoopbackMode = 1;
  OXA_LINK_STATE state{};
  state.Size = sizeof state;
  ASSERT_EQ(OxaResetLink(rig.handle(), &settings, &state), OXA_SUCCESS);
  ASSERT_EQ(state.LoopbackMode, 1u);
}

// Each test gets a rig of its own, opened, started and with both units on. A fatal failure in
// SetUp keeps the test body from running.
class KavraRings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(rig_.Open(kKavraFullOpen), OXA_SUCCESS);
    ASSERT_EQ(OxaStartAdapter(rig_.handle()), OXA_SUCCESS);
    // The start programs the rings; the units are the caller's to enable.
    ASSERT_EQ(OxaSetTransmitUnit(rig_.handle(), TRUE), OXA_SUCCESS);
    ASSERT_EQ(OxaSetReceiveUnit(rig_.handle(), TRUE), OXA_SUCCESS);
  }
  std::uint32_t Reg(std::uint32_t offset) { return rig_.model().Register(offset); }
  KavraRig rig_;
};

TEST_F(KavraRings, StartProgramsBothRingsAndTheUnitsOnce) {
  EXPECT_EQ(rig_.record()->TxRxReady, 1u);
  // 64 descriptors of 16 bytes make a ring of 1024 bytes.
  EXPECT_EQ(Reg(0x120), 64u * 16);
  EXPECT_EQ(Reg(0x128), 0u);
  // The receive tail starts on the last of the 64 descriptors, index 63.
  EXPECT_EQ(Reg(0x130), 63u);
  EXPECT_EQ(Reg(0x610), 64u * 16);
  EXPECT_EQ(Reg(0x620), 0u);
  EXPECT_EQ(Reg(0x600), 5u | 0x2u);
  EXPECT_EQ(Reg(0x100), 0x4038018u | 0x2u);
  EXPECT_EQ(Reg(0x0) & 0x10u, 0x10u);
  EXPECT_EQ(Reg(0x20), 0xFFFF0000u);
  const OXA_ADAPTER_STRUCTURE* record = rig_.record();
  const auto* hw = static_cast<const PRASK_HW*>(record->FamilyRecord);
  // Compares the low 32 bits of the ring address only; the cast drops the rest.
  EXPECT_EQ(Reg(0x118), static_cast<std::uint32_t>(hw->rx_ring.RingPhysicalAddress));
  EXPECT_EQ(hw->rx_ring.RingPhysicalAddress % 4096, 0u);
  // A second start finds the adapter running and leaves the device alone.
  const std::uint64_t resets = rig_.model().global_resets();
  // Together with the reset count this catches a second start that resets the device or allocates
  // its rings again.
  const std::size_t blocks = rig_.DmaBlockCount();
  EXPECT_EQ(OxaStartAdapter(rig_.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig_.model().global_resets(), resets);
  EXPECT_EQ(rig_.DmaBlockCount(), blocks);
}

TEST_F(KavraRings, MacLoopbackFramesComeBackByteForByte) {
  KavraRingsLoopback(rig_);
  // Cleared after the link reset, so the counters read at the end cover just the frames of this
  // loop.
  ASSERT_EQ(OxaClearAdapterStatistics(rig_.handle()), OXA_SUCCESS);
  // More than twice the 64 descriptors of a ring, so both rings wrap during the loop: 150 is 2 *
  // 64 + 22.
  constexpr std::uint32_t kFrames = 150;
  for (std::uint32_t n = 0; n < kFrames; ++n) {
    // Spreads the lengths over 60 to 1518 bytes: frame 0 has 60, frame 1 has 60 + 977 = 1037, and
    // frame 2 has 60 + 1954 % 1459 = 555.
    const std::uint32_t length = 60 + (n * 977) % (1518 - 60 + 1);
    std::vector<std::uint8_t> frame = KavraRingsFrame(length, n);
    ASSERT_EQ(OxaTransmitDataAndConfirm(rig_.handle(), frame.data(), length, 10, nullptr), OXA_SUCCESS) << n;
    std::vector<std::uint8_t> back(2048, 0);
    // Goes in as the room in the buffer and comes back as the length of the packet, so it is set
    // anew for each frame.
    std::uint32_t size = static_cast<std::uint32_t>(back.size());
    std::uint32_t flag = 0;
    ASSERT_EQ(OxaReceiveData(rig_.handle(), back.data(), &size, &flag), OXA_SUCCESS) << n;
    ASSERT_EQ(size, length) << n;
    back.resize(size);
    ASSERT_EQ(back, frame) << n;
    EXPECT_EQ(flag, 1u);
  }
  EXPECT_EQ(rig_.model().frames_looped(), kFrames);
  std::uint64_t counters[PRASK_STAT_COUNTERS] = {};
  ASSERT_EQ(OxaGetAdapterStatistics(rig_.handle(), counters, sizeof counters), OXA_SUCCESS);
  EXPECT_EQ(counters[0], kFrames);   // received packets (0x2000/0x2004)
  EXPECT_EQ(counters[17], kFrames);  // transmitted packets (0x2100/0x2104)
  // Nothing is waiting any more.
  std::uint32_t size = 64;
  std::uint8_t byte[64];
  // The same status stands for nothing to receive here, for too few free descriptors on a transmit
  // and for a ring that does not exist.
  EXPECT_EQ(OxaReceiveData(rig_.handle(), byte, &size, nullptr), 0xC86A2014u);
}

TEST_F(KavraRings, WithoutLoopbackNothingComesBack) {
  std::vector<std::uint8_t> frame = KavraRingsFrame(64, 1);
  ASSERT_EQ(OxaTransmitDataAndConfirm(rig_.handle(), frame.data(), 64, 10, nullptr), OXA_SUCCESS);
  // Shows that the frame did leave, so the empty receive below is due to the missing loopback and
  // not to a failed send.
  EXPECT_EQ(rig_.model().frames_sent(), 1u);
  std::uint32_t size = 64;
  EXPECT_EQ(OxaReceiveData(rig_.handle(), frame.data(), &size, nullptr), 0xC86A2014u);
}

TEST_F(KavraRings, ReceiveCutsToThePacketAndMovesTheTail) {
  KavraRingsLoopback(rig_);
  std::vector<std::uint8_t> frame = KavraRingsFrame(60, 2);
  ASSERT_EQ(OxaTransmitData(rig_.handle(), frame.data(), 60, nullptr), OXA_SUCCESS);
  std::uint32_t ready = 0;
  ASSERT_EQ(OxaGetReceiveResourceCount(rig_.handle(), &ready), OXA_SUCCESS);
  EXPECT_EQ(ready, 1u);
  std::uint8_t buffer[100] = {};
  // The buffer has 40 bytes more than the packet needs, so a size of 60 afterwards must come from
  // the packet.
  std::uint32_t size = sizeof buffer;
  ASSERT_EQ(OxaReceiveData(rig_.handle(), buffer, &size, nullptr), OXA_SUCCESS);
  EXPECT_EQ(size, 60u);
  EXPECT_EQ(std::memcmp(buffer, frame.data(), 60), 0);
  // The start left the tail at 63. The packet used descriptor 0, and returning it moves the tail
  // round the ring to 0.
  EXPECT_EQ(Reg(0x130), 0u);  // the descriptor just given back
}

TEST_F(KavraRings, ConfirmGivesUpWhenTheUnitIsOff) {
  ASSERT_EQ(OxaSetTransmitUnit(rig_.handle(), FALSE), OXA_SUCCESS);
  std::vector<std::uint8_t> frame = KavraRingsFrame(64, 3);
  // Queuing alone succeeds with the unit off, so this status reports the missing confirmation and
  // differs from the one for a full ring.
  EXPECT_EQ(OxaTransmitDataAndConfirm(rig_.handle(), frame.data(), 64, 5, nullptr), 0xC86A2024u);
  EXPECT_EQ(rig_.model().frames_sent(), 0u);
}

TEST_F(KavraRings, ATransmitNeedsThreeFreeDescriptors) {
  // With the unit off nothing is sent, so every transmit takes one more.
  ASSERT_EQ(OxaSetTransmitUnit(rig_.handle(), FALSE), OXA_SUCCESS);
  std::vector<std::uint8_t> frame = KavraRingsFrame(64, 4);
  // 61 frames leave 64 - 61 = 3 descriptors free, the least with which a transmit is still
  // accepted. The 62nd frame takes the count to 2, and the next one is refused without moving the
  // tail from 62.
  for (int n = 0; n < 61; ++n) ASSERT_EQ(OxaTransmitData(rig_.handle(), frame.data(), 64, nullptr), OXA_SUCCESS) << n;
  std::uint32_t free_count = 0;
  ASSERT_EQ(OxaGetTransmitResourceCount(rig_.handle(), &free_count), OXA_SUCCESS);
  EXPECT_EQ(free_count, 3u);
  EXPECT_EQ(OxaTransmitData(rig_.handle(), frame.data(), 64, nullptr), OXA_SUCCESS);
  ASSERT_EQ(OxaGetTransmitResourceCount(rig_.handle(), &free_count), OXA_SUCCESS);
  EXPECT_EQ(free_count, 2u);
  EXPECT_EQ(OxaTransmitData(rig_.handle(), frame.data(), 64, nullptr), 0xC86A2014u);
  EXPECT_EQ(Reg(0x620), 62u);
}

TEST_F(KavraRings, CompletionModeOneCountsCleanDescriptorsFromNextToUse) {
  // Selects counting by the descriptors' done bits; KavraFreeCount below leaves the mode alone and
  // gets its counts from the head and tail registers.
  rig_.record()->TxCompletionMode = 1;
  std::vector<std::uint8_t> frame = KavraRingsFrame(64, 6);
  ASSERT_EQ(OxaSetTransmitUnit(rig_.handle(), FALSE), OXA_SUCCESS);
  for (int n = 0; n < 5; ++n) ASSERT_EQ(OxaTransmitData(rig_.handle(), frame.data(), 64, nullptr), OXA_SUCCESS);
  // Five queued and not done: the walk from next-to-use stops at the first of them.
  std::uint32_t free_count = 0;
  ASSERT_EQ(OxaGetTransmitResourceCount(rig_.handle(), &free_count), OXA_SUCCESS);
  // Next-to-use is 5, so the walk counts 5 to 63, which is 59 descriptors, then wraps to index 0
  // and stops there, as the log line says.
  EXPECT_EQ(free_count, 59u);
  EXPECT_NE(rig_.Log().find("Desc index 0 not clean, TX resources available: 59"), std::string::npos);
  // Once the unit sends them their done bits make them count again.
  ASSERT_EQ(OxaSetTransmitUnit(rig_.handle(), TRUE), OXA_SUCCESS);
  ASSERT_EQ(OxaGetTransmitResourceCount(rig_.handle(), &free_count), OXA_SUCCESS);
  // With all five done the walk goes round the whole ring, and no descriptor is held back from the
  // count.
  EXPECT_EQ(free_count, 64u);
}

struct KavraHeadTail {
  std::uint32_t tail;
  std::uint32_t head;
  std::uint32_t free_count;
};

class KavraFreeCount : public ::testing::TestWithParam<KavraHeadTail> {};

// The free count is 64 less the descriptors from head up to tail, taken round the ring. Tail 5 and
// head 3 leave 64 - 2 = 62; tail 3 and head 5 have wrapped and leave 5 - 3 = 2. Equal positions
// mean an empty ring, so all 64 are free.
TEST_P(KavraFreeCount, FollowsHeadAndTail) {
  KavraRig rig;
  ASSERT_EQ(rig.Open(kKavraFullOpen), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  // Off before the registers are written, so that the new tail does not set the model sending and
  // move the head.
  ASSERT_EQ(OxaSetTransmitUnit(rig.handle(), FALSE), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), 0x618, GetParam().head), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteMacRegister32(rig.handle(), 0x620, GetParam().tail), OXA_SUCCESS);
  std::uint32_t free_count = 0;
  ASSERT_EQ(OxaGetTransmitResourceCount(rig.handle(), &free_count), OXA_SUCCESS);
  EXPECT_EQ(free_count, GetParam().free_count);
}

INSTANTIATE_TEST_SUITE_P(Positions, KavraFreeCount,
                         ::testing::Values(KavraHeadTail{5, 3, 62}, KavraHeadTail{3, 5, 2}, KavraHeadTail{0, 0, 64},
                                           KavraHeadTail{63, 0, 1}));

TEST(KavraRingAllocation, CountsRoundUpToEightAndFreeingEmptiesTheRing) {
  KavraRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  // Taken after the open, so blocks the open itself may hold do not enter the sums below.
  const std::size_t blocks = rig.DmaBlockCount();
  ASSERT_EQ(OxaAllocateTransmitResources(rig.handle(), 10, nullptr), OXA_SUCCESS);
  std::uint32_t count = 0;
  ASSERT_EQ(OxaGetTransmitDescriptorCount(rig.handle(), &count), OXA_SUCCESS);
  // 10 is rounded up to the next multiple of eight.
  EXPECT_EQ(count, 16u);
  EXPECT_EQ(rig.DmaBlockCount(), blocks + 1 + 16);  // the ring and one buffer per descriptor
  const auto* hw = static_cast<const PRASK_HW*>(rig.record()->FamilyRecord);
  EXPECT_EQ(hw->tx_ring.BufferCount, 16u);
  ASSERT_EQ(OxaFreeTransmitResources(rig.handle()), OXA_SUCCESS);
  // The free has to return the 16 buffers as well as the ring, 17 blocks in all.
  EXPECT_EQ(rig.DmaBlockCount(), blocks);
  ASSERT_EQ(OxaGetTransmitDescriptorCount(rig.handle(), &count), OXA_SUCCESS);
  EXPECT_EQ(count, 0u);
  // The ring operations after the free find no ring and touch nothing.
  std::uint8_t frame[64] = {};
  EXPECT_EQ(OxaTransmitData(rig.handle(), frame, 64, nullptr), 0xC86A2014u);
  std::uint32_t size = 64;
  // This test never allocates a receive ring, so the call meets the state before a first
  // allocation.
  EXPECT_EQ(OxaReceiveData(rig.handle(), frame, &size, nullptr), 0xC86A2014u);
  std::uint32_t packets = 4;
  EXPECT_EQ(OxaTransmitPackets(rig.handle(), 0, nullptr, 0, 0, &packets), 0xC86A2014u);
}

// A ring is one piece of DMA memory of count x 16 bytes: a count whose ring
// exceeds the largest contiguous allocation (8192 descriptors), or whose
// rounding to eight would wrap, is refused with nothing allocated.
class KavraRingCountTooLarge : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(KavraRingCountTooLarge, IsRefusedWithNothingAllocated) {
  KavraRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  const std::size_t blocks = rig.DmaBlockCount();
  EXPECT_EQ(OxaAllocateTransmitResources(rig.handle(), GetParam(), nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaAllocateReceiveResources(rig.handle(), GetParam(), nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(rig.DmaBlockCount(), blocks);
  // Starts at 1 so that the 0 checked below must have been written by the call.
  std::uint32_t count = 1;
  ASSERT_EQ(OxaGetTransmitDescriptorCount(rig.handle(), &count), OXA_SUCCESS);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(OxaGetReceiveDescriptorCount(rig.handle(), &count), OXA_SUCCESS);
  EXPECT_EQ(count, 0u);
  // A count that fits is still taken afterwards.
  ASSERT_EQ(OxaAllocateReceiveResources(rig.handle(), 10, nullptr), OXA_SUCCESS);
  ASSERT_EQ(OxaGetReceiveDescriptorCount(rig.handle(), &count), OXA_SUCCESS);
  EXPECT_EQ(count, 16u);
}

// Adding 7 to round up wraps 32 bits for the first two; 0xFFFFFFF9 lands exactly on 0. 8193 rounds
// to 8200 descriptors, or 131200 bytes, just over the limit of 131072. 0x10000008 is already a
// multiple of eight, but times 16 it is 0x100000080, which would look like a mere 128 bytes if cut
// to 32 bits.
INSTANTIATE_TEST_SUITE_P(Counts, KavraRingCountTooLarge, ::testing::Values(0xFFFFFFFEu, 0xFFFFFFF9u, 8193u, 0x10000008u));

TEST_F(KavraRings, TransmitPacketsOfAWholeRingSendsOneLess) {
  KavraRingsLoopback(rig_);
  std::vector<std::uint8_t> data = KavraRingsFrame(256, 5);
  std::uint32_t count = 64;
  ASSERT_EQ(OxaTransmitPackets(rig_.handle(), 0, data.data(), 256, 128, &count), OXA_SUCCESS);
  // The count comes back as the number sent. One descriptor stays unused because a tail that
  // caught up with the head would look like an empty ring.
  EXPECT_EQ(count, 63u);
  EXPECT_EQ(Reg(0x620), 63u);
  EXPECT_EQ(rig_.model().frames_sent(), 63u);
  // Each packet is the next 128 bytes of the data, wrapping at its end.
  std::uint8_t back[256] = {};
  for (int n = 0; n < 3; ++n) {
    std::uint32_t size = sizeof back;
    ASSERT_EQ(OxaReceiveData(rig_.handle(), back, &size, nullptr), OXA_SUCCESS);
    ASSERT_EQ(size, 128u);
    // The 256 bytes hold two packets, so packets 0 and 2 both start at offset 0 and packet 1 at
    // 128.
    EXPECT_EQ(std::memcmp(back, data.data() + (n % 2) * 128, 128), 0) << n;
  }
}

TEST_F(KavraRings, QueueRecordsAreCopiedWhole) {
  OXA_TX_QUEUE_RECORD tx{};
  ASSERT_EQ(OxaGetTransmitQueueRecord(rig_.handle(), &tx), OXA_SUCCESS);
  EXPECT_EQ(tx.DescriptorCount, 64u);
  // The ring address is split over two registers, the high half in 0x60C and the low half in
  // 0x608. The cast comes before the shift so that the high half is not lost.
  EXPECT_EQ(tx.RingPhysicalAddress, static_cast<std::uint64_t>(Reg(0x60C)) << 32 | Reg(0x608));
  // A null record is answered with status 1 instead of being written to.
  EXPECT_EQ(OxaGetTransmitQueueRecord(rig_.handle(), nullptr), 1u);
}

}  // namespace
}  // namespace kavra_test
