// The command-block ring and the receive frame area: free counts, frames
// through the three loopbacks, the restart after the receive unit ran out of
// descriptors, statistics and the operations on a freed ring.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module1/pernik_i.h"
#include "sdk/oxa/adapters/module1/tests/pernik_module_rig.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"

namespace pernik_test {
namespace {

// Drives the transmit and receive paths of the adapter through the public Oxa calls, against the
// simulated hardware that ModuleRig supplies. Each test builds its own rig and opens it, so no
// state passes between tests; rig options such as cu_stall switch on a fault. A test that moves
// frames keeps one order: open, start the adapter, enable the receive unit, choose a loopback
// mode, then send and read back. Frame contents depend only on an index and a length, so the
// expected bytes can be rebuilt after reception instead of being stored.
std::vector<std::uint8_t> PernikTxrxFrame(std::uint32_t index, std::uint32_t length) {
  std::vector<std::uint8_t> frame(length);
  // i * 13 alone repeats every 256 bytes; adding i >> 8 shifts each following block by one, so
  // byte 256 is byte 0 plus 1 and a frame copied at a wrong 256-byte offset does not match. The
  // sum wraps modulo 256 by the cast.
  for (std::uint32_t i = 0; i < length; ++i) frame[i] = static_cast<std::uint8_t>(index * 7 + i * 13 + (i >> 8));
  return frame;
}

// Starts from the default link settings and changes just the negotiation fields and the loopback
// mode, then applies them with a link reset. The status is returned rather than asserted, so the
// caller decides whether a failed reset ends the test.
OXA_STATUS PernikTxrxLoopback(ModuleRig& rig, std::uint32_t mode) {
  VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
  settings.AutoNegotiation = 1;
  settings.AdvertisedSpeedDuplex = 15;
  settings.LoopbackMode = mode;
  OXA_LINK_STATE state{};
  state.Size = sizeof state;
  return OxaResetLink(rig.handle(), &settings, &state);
}

// Opening with kOpenAll already puts a 64-block ring in place. One block is not counted as free
// even when idle (64 - 1 = 63), and starting the adapter takes up one more, which leaves 62.
TEST(PernikRing, AnIdleRingOf64ShowsSixtyThreeFreeAndSixtyTwoOnceStarted) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  std::uint32_t count = 0;
  ASSERT_EQ(OxaGetTransmitResourceCount(rig.handle(), &count), OXA_SUCCESS);
  EXPECT_EQ(count, 63u);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaGetTransmitResourceCount(rig.handle(), &count), OXA_SUCCESS);
  EXPECT_EQ(count, 62u);
  // The descriptor counts give the size of the rings, not their free part, so they read 64 and 256
  // although a block is in use.
  std::uint32_t blocks = 0;
  ASSERT_EQ(OxaGetTransmitDescriptorCount(rig.handle(), &blocks), OXA_SUCCESS);
  EXPECT_EQ(blocks, 64u);
  ASSERT_EQ(OxaGetReceiveDescriptorCount(rig.handle(), &blocks), OXA_SUCCESS);
  EXPECT_EQ(blocks, 256u);
}

// The parameter is the loopback mode handed to PernikTxrxLoopback.
class PernikLoopbackFrames : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(PernikLoopbackFrames, AThousandFramesComeBackByteForByte) {
  // Only mode 4 runs with the rig's plug option set; modes 1 and 2 loop back without it.
  ModuleRig rig({{"plug", GetParam() == 4}});
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaSetReceiveUnit(rig.handle(), TRUE), OXA_SUCCESS);
  (void)PernikTxrxLoopback(rig, GetParam());
  // A wrong frame merely lowers this count and the loop goes on, while a failing call ends the
  // test at once with the frame number.
  std::uint32_t matched = 0;
  for (std::uint32_t i = 0; i < 1000; ++i) {
    // Lengths run from 60 to 1518. As 1459 is prime, the 1000 values of i give 1000 different
    // lengths: i = 39 gives 60 + 1443 = 1503, and i = 40 wraps to 60 + 21 = 81.
    const std::uint32_t length = 60 + (i * 37) % 1459;
    const std::vector<std::uint8_t> sent = PernikTxrxFrame(i, length);
    ASSERT_EQ(OxaTransmitData(rig.handle(), const_cast<std::uint8_t*>(sent.data()), length, nullptr), OXA_SUCCESS)
        << "frame " << i;
    // 2048 bytes hold the longest frame. size goes in as the capacity and comes back as the
    // received length, which the resize below relies on for the comparison.
    std::vector<std::uint8_t> got(2048);
    std::uint32_t size = static_cast<std::uint32_t>(got.size());
    std::uint32_t end = 0;
    ASSERT_EQ(OxaReceiveData(rig.handle(), got.data(), &size, &end), OXA_SUCCESS) << "frame " << i;
    got.resize(size);
    // The vector comparison covers length as well as contents, and the end value must be 1 for the
    // frame to count.
    if (got == sent && end == 1) ++matched;
  }
  EXPECT_EQ(matched, 1000u);
  EXPECT_EQ(rig.model().frames_dropped(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, PernikLoopbackFrames, ::testing::Values(1u, 2u, 4u));

// The adapter is started and receiving, but no loopback is chosen, so a confirmed transmit must
// not produce anything to receive. The model counts the frame as dropped, in contrast to the
// loopback runs, where that count stays 0.
TEST(PernikRing, WithoutLoopbackFramesLeaveTheWireAndNothingIsPending) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaSetReceiveUnit(rig.handle(), TRUE), OXA_SUCCESS);
  std::uint8_t frame[60] = {1, 2, 3};
  ASSERT_EQ(OxaTransmitDataAndConfirm(rig.handle(), frame, sizeof frame, 0, nullptr), OXA_SUCCESS);
  std::uint8_t got[2048];
  std::uint32_t size = sizeof got;
  // 0xC86A2023 is the status these tests expect from a receive when no frame is waiting.
  EXPECT_EQ(OxaReceiveData(rig.handle(), got, &size, nullptr), 0xC86A2023u);
  EXPECT_EQ(rig.model().frames_dropped(), 1u);
}

// With cu_stall set the command never completes, so the confirming transmit must come back with
// its own status, 0xC86A2024, instead of waiting forever or reporting success.
TEST(PernikRing, AStalledCommandUnitTimesTheConfirmationOut) {
  ModuleRig rig({{"cu_stall", true}});
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  std::uint8_t frame[60] = {};
  EXPECT_EQ(OxaTransmitDataAndConfirm(rig.handle(), frame, sizeof frame, 20, nullptr), 0xC86A2024u);
}

// Fills a small receive area past its end, then checks three things: the frames that fitted
// survive in order, the receive unit is started again, and a new frame gets through afterwards.
TEST(PernikRing, AFullReceiveAreaRestartsAfterNoResources) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  // Replaces the 256 descriptors from opening with 8, before the start, so that a few frames are
  // enough to run out.
  ASSERT_EQ(OxaAllocateReceiveResources(rig.handle(), 8, nullptr), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaSetReceiveUnit(rig.handle(), TRUE), OXA_SUCCESS);
  ASSERT_EQ(PernikTxrxLoopback(rig, 1), OXA_SUCCESS);
  // Ten frames into eight descriptors: the last two find no descriptor.
  for (std::uint32_t i = 0; i < 10; ++i) {
    const std::vector<std::uint8_t> frame = PernikTxrxFrame(i, 100);
    ASSERT_EQ(OxaTransmitData(rig.handle(), const_cast<std::uint8_t*>(frame.data()), 100, nullptr), OXA_SUCCESS);
  }
  // Sending alone must not restart the unit: one start is still all the model has seen after ten
  // frames. The restart is expected later, by the time the waiting frames have been read.
  EXPECT_EQ(rig.model().ru_starts(), 1u);
  std::uint32_t pending = 0;
  ASSERT_EQ(OxaGetReceiveResourceCount(rig.handle(), &pending), OXA_SUCCESS);
  // Frames 8 and 9 found no descriptor and are lost, so 8 are pending and not 10.
  EXPECT_EQ(pending, 8u);
  for (std::uint32_t i = 0; i < 8; ++i) {
    std::uint8_t got[2048];
    // Set again on each pass, because the previous call replaced the capacity with a frame length.
    std::uint32_t size = sizeof got;
    ASSERT_EQ(OxaReceiveData(rig.handle(), got, &size, nullptr), OXA_SUCCESS);
    EXPECT_EQ(std::vector<std::uint8_t>(got, got + size), PernikTxrxFrame(i, 100)) << "frame " << i;
  }
  // Checked as a lower bound: the test needs at least one restart and does not fix how many are
  // made while draining.
  EXPECT_GE(rig.model().ru_starts(), 2u);
  EXPECT_GE(pernik_test::Count(rig.Log(), "RNR at Rx pointers"), 1u);
  // Receiving again after the restart.
  const std::vector<std::uint8_t> frame = PernikTxrxFrame(50, 200);
  ASSERT_EQ(OxaTransmitData(rig.handle(), const_cast<std::uint8_t*>(frame.data()), 200, nullptr), OXA_SUCCESS);
  std::uint8_t got[2048];
  std::uint32_t size = sizeof got;
  ASSERT_EQ(OxaReceiveData(rig.handle(), got, &size, nullptr), OXA_SUCCESS);
  EXPECT_EQ(std::vector<std::uint8_t>(got, got + size), frame);
}

// A capacity of 0 is accepted for a 64-byte frame: the call succeeds and the frame is discarded.
// The second receive finds nothing waiting, which shows that the first one really gave the frame
// up.
TEST(PernikRing, AReceiveWithoutABufferStillConsumesTheFrame) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaSetReceiveUnit(rig.handle(), TRUE), OXA_SUCCESS);
  ASSERT_EQ(PernikTxrxLoopback(rig, 1), OXA_SUCCESS);
  std::uint8_t frame[64] = {9};
  ASSERT_EQ(OxaTransmitData(rig.handle(), frame, sizeof frame, nullptr), OXA_SUCCESS);
  std::uint32_t size = 0;
  std::uint8_t got[8];
  EXPECT_EQ(OxaReceiveData(rig.handle(), got, &size, nullptr), OXA_SUCCESS);
  EXPECT_EQ(OxaReceiveData(rig.handle(), got, &size, nullptr), 0xC86A2023u);
}

// A descriptor the receive unit completed without the count-valid bit is a
// hardware failure; it is still given back, so the next frame is received.
TEST(PernikRing, AReceiveWithoutTheCountValidBitFailsAndIsConsumed) {
  ModuleRig rig({{"rfd_count_invalid", true}});
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaSetReceiveUnit(rig.handle(), TRUE), OXA_SUCCESS);
  ASSERT_EQ(PernikTxrxLoopback(rig, 1), OXA_SUCCESS);
  std::vector<std::uint8_t> frame = PernikTxrxFrame(3, 64);
  ASSERT_EQ(OxaTransmitData(rig.handle(), frame.data(), 64, nullptr), OXA_SUCCESS);
  std::uint8_t got[64];
  std::uint32_t size = sizeof got;
  // The failure has a status of its own, 0xC86A2019, distinct from the one for an empty receive
  // area.
  EXPECT_EQ(OxaReceiveData(rig.handle(), got, &size, nullptr), 0xC86A2019u);
  // The capacity is restored first, so the second result does not depend on what the failed call
  // left in size. Finding nothing pending shows the bad descriptor is not reported twice.
  size = sizeof got;
  EXPECT_EQ(OxaReceiveData(rig.handle(), got, &size, nullptr), 0xC86A2023u);
}

// Seven frames of 64, 74, up to 124 bytes are looped back, 658 bytes in all, and the counters must
// agree with what the receive calls reported.
TEST(PernikStatistics, CountsAfterAClearEqualTheFrames) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaSetReceiveUnit(rig.handle(), TRUE), OXA_SUCCESS);
  ASSERT_EQ(PernikTxrxLoopback(rig, 1), OXA_SUCCESS);
  // Clearing comes after the link reset and before the first frame, so the exact comparisons below
  // cover these seven frames alone.
  ASSERT_EQ(OxaClearAdapterStatistics(rig.handle()), OXA_SUCCESS);
  std::uint64_t received_bytes = 0;
  for (std::uint32_t i = 0; i < 7; ++i) {
    const std::uint32_t length = 64 + 10 * i;
    const std::vector<std::uint8_t> frame = PernikTxrxFrame(i, length);
    ASSERT_EQ(OxaTransmitData(rig.handle(), const_cast<std::uint8_t*>(frame.data()), length, nullptr), OXA_SUCCESS);
    std::uint8_t got[2048];
    std::uint32_t size = sizeof got;
    ASSERT_EQ(OxaReceiveData(rig.handle(), got, &size, nullptr), OXA_SUCCESS);
    received_bytes += size;
  }
  PERNIK_STATISTICS stats{};
  // A buffer length of 183 must be refused, while the full structure size is accepted by the next
  // call.
  EXPECT_EQ(OxaGetAdapterStatistics(rig.handle(), &stats, 183), OXA_STATUS_BUFFER_TOO_SMALL);
  ASSERT_EQ(OxaGetAdapterStatistics(rig.handle(), &stats, sizeof stats), OXA_SUCCESS);
  EXPECT_EQ(stats.Counter[0], 7u);
  EXPECT_EQ(stats.Counter[9], 7u);
  EXPECT_EQ(stats.Counter[PERNIK_STAT_RX_BYTES], received_bytes);
  EXPECT_EQ(OxaGetHwStatFailures(rig.handle()), 0u);
}

// The refusal uses the invalid-handle status although the handle is good, so callers cannot read
// that status as proof of a bad handle. The refused call leaves the unit in a state where
// disabling it still succeeds.
TEST(PernikUnits, EnablingTheReceiveUnitTwiceIsRefused) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(OxaSetReceiveUnit(rig.handle(), TRUE), OXA_SUCCESS);
  EXPECT_EQ(OxaSetReceiveUnit(rig.handle(), TRUE), OXA_STATUS_INVALID_ADAPTER_HANDLE);
  EXPECT_EQ(OxaSetReceiveUnit(rig.handle(), FALSE), OXA_SUCCESS);
}

// The adapter itself starts; the stall shows only when the receive unit is enabled. That must fail
// with the start-required status and log the message exactly once.
TEST(PernikUnits, AStalledReceiveUnitDoesNotStart) {
  ModuleRig rig({{"ru_stall", true}});
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(OxaSetReceiveUnit(rig.handle(), TRUE), OXA_STATUS_ADAPTER_START_REQUIRED);
  EXPECT_EQ(pernik_test::Count(rig.Log(), "RU did not start RuStatus = 00\n"), 1u);
}

// Freeing the rings of a started adapter must leave every later ring call here with the
// start-required status, rather than a crash or an empty result.
TEST(PernikRing, OperationsOnAFreedRingAskForAStart) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaFreeTransmitResources(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaFreeReceiveResources(rig.handle()), OXA_SUCCESS);
  std::uint8_t frame[60] = {};
  std::uint32_t count = 5;
  EXPECT_EQ(OxaTransmitData(rig.handle(), frame, sizeof frame, nullptr), OXA_STATUS_ADAPTER_START_REQUIRED);
  EXPECT_EQ(OxaGetTransmitResourceCount(rig.handle(), &count), OXA_STATUS_ADAPTER_START_REQUIRED);
  std::uint32_t size = sizeof frame;
  EXPECT_EQ(OxaReceiveData(rig.handle(), frame, &size, nullptr), OXA_STATUS_ADAPTER_START_REQUIRED);
  EXPECT_EQ(OxaGetReceiveResourceCount(rig.handle(), &count), OXA_STATUS_ADAPTER_START_REQUIRED);
  std::uint8_t packets[120] = {};
  // Two packets of 60 bytes match the 120-byte buffer, so the arguments are consistent and the
  // refusal comes from the freed ring.
  count = 2;
  EXPECT_EQ(OxaLoadPackets(rig.handle(), 0, packets, sizeof packets, 60, &count), OXA_STATUS_ADAPTER_START_REQUIRED);
}

// All ones is a request for the default size, not a count. The rig is opened with no flags because
// kOpenAll by itself already yields 64 and 256 and would hide the effect of the two calls.
TEST(PernikRing, ACountOfAllOnesAllocatesTheDefaultRings) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  ASSERT_EQ(OxaAllocateTransmitResources(rig.handle(), 0xFFFFFFFFu, nullptr), OXA_SUCCESS);
  ASSERT_EQ(OxaAllocateReceiveResources(rig.handle(), 0xFFFFFFFFu, nullptr), OXA_SUCCESS);
  std::uint32_t count = 0;
  ASSERT_EQ(OxaGetTransmitDescriptorCount(rig.handle(), &count), OXA_SUCCESS);
  EXPECT_EQ(count, 64u);
  ASSERT_EQ(OxaGetReceiveDescriptorCount(rig.handle(), &count), OXA_SUCCESS);
  EXPECT_EQ(count, 256u);
}

// Counts past what 32-bit links to 4096-aligned blocks can reach are refused
// before the ring in place is freed (the allocation loop would otherwise run
// on for billions of blocks).
class PernikRingCountTooLarge : public ::testing::TestWithParam<std::uint32_t> {};

// Besides the refusal, the old rings must keep their sizes and still work: after a start 62 blocks
// are free, as on a ring nobody tried to replace.
TEST_P(PernikRingCountTooLarge, IsRefusedAndTheRingsInPlaceStay) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  EXPECT_EQ(OxaAllocateTransmitResources(rig.handle(), GetParam(), nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaAllocateReceiveResources(rig.handle(), GetParam(), nullptr), OXA_INVALID_PARAMETER);
  std::uint32_t count = 0;
  ASSERT_EQ(OxaGetTransmitDescriptorCount(rig.handle(), &count), OXA_SUCCESS);
  EXPECT_EQ(count, 64u);
  ASSERT_EQ(OxaGetReceiveDescriptorCount(rig.handle(), &count), OXA_SUCCESS);
  EXPECT_EQ(count, 256u);
  // The kept rings still work.
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaGetTransmitResourceCount(rig.handle(), &count), OXA_SUCCESS);
  EXPECT_EQ(count, 62u);
}

// The values are the one just below the all-ones default request, the first one past the limit,
// and one with only the top bit set.
INSTANTIATE_TEST_SUITE_P(Counts, PernikRingCountTooLarge,
                         ::testing::Values(0xFFFFFFFEu, PERNIK_MAX_RING_COUNT + 1, 0x80000000u));

// 1519 is one byte more than the longest frame the loopback runs send. The buffer really holds two
// such packets and the ring is started, so the packet size is the only reason left to refuse.
TEST(PernikRing, LoadPacketsRefusesAPacketAboveTheFrameSize) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  std::vector<std::uint8_t> data(1519 * 2);
  std::uint32_t count = 2;
  EXPECT_EQ(OxaLoadPackets(rig.handle(), 0, data.data(), 1519 * 2, 1519, &count), OXA_INVALID_PARAMETER);
}

}  // namespace
}  // namespace pernik_test
