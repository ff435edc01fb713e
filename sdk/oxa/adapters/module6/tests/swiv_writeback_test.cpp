// The write-back sides of the switch family's packet paths on a one-PEP
// machine in switch loopback: small packets (a model knob), the head
// write-back word that no register points the switch at (planted by the
// test), the walks that give sent descriptors' buffers back, and a load that
// finds no room.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module6/swiv_common.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/swiv_queues.h"
#include "sdk/oxa/adapters/module6/swiv_txrx.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/clock.h"
#include "sim/devices/swiv_datapath.h"

namespace {

using swiv_test::kSwivFlagsFlash;
using swiv_test::SwivOnePep;
using swiv_test::SwivRig;

constexpr std::uint32_t kSwwbTxRx = kSwivFlagsFlash | 0x80000000u;

void SwwbBringUp(SwivRig& rig) {
  ASSERT_EQ(rig.Open(0, kSwwbTxRx), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  _OxaSwivHw(h)->mac_ops.start_hw = swiv_start_hw_generic;
  _OxaSwivHw(h)->mac_ops.stop_hw = swiv_stop_hw_generic;
  ASSERT_EQ(OxaStopAdapter(h), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(h), OXA_SUCCESS);
  ASSERT_EQ(OxaSetTransmitUnit(h, TRUE), OXA_SUCCESS);
  OXA_LINK_SETTINGS settings = rig.record()->CachedLinkSettings;
  settings.LoopbackMode = 6;
  ASSERT_EQ(OxaResetLink(h, &settings, nullptr), OXA_SUCCESS);
}

std::vector<std::uint8_t> SwwbFrame(std::uint32_t length, std::uint8_t seed) {
  std::vector<std::uint8_t> f(length);
  for (std::uint32_t i = 0; i < length; ++i) f[i] = static_cast<std::uint8_t>(i * 5 + seed);
  f[12] = 0x88;
  f[13] = 0xB5;
  return f;
}

std::size_t SwwbCount(const std::string& log, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
  return n;
}

TEST(SwivSmallPacket, FramesUpToTheKnobAreCopiedFromTheHeaderArea) {
  SwivRig rig(SwivOnePep({{"rx_small_packet", 128}}));
  SwwbBringUp(rig);
  OXA_ADAPTER_HANDLE h = rig.handle();
  struct Case {
    std::uint32_t length;
    std::uint32_t room;
    bool small;
    std::uint32_t got;
  };
  const Case cases[] = {{60, 16384, true, 60}, {128, 16384, true, 128}, {129, 16384, false, 129}, {100, 40, true, 40}};
  std::uint32_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::vector<std::uint8_t> frame = SwwbFrame(c.length, static_cast<std::uint8_t>(index));
    std::vector<std::uint8_t> out = frame;
    ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(h, 0, out.data(), c.length, 100, nullptr), OXA_SUCCESS);
    rig.ClearLog();
    std::vector<std::uint8_t> got(c.room, 0);
    std::uint32_t length = c.room;
    std::uint32_t flags = 0;
    std::uint8_t descriptor[32] = {};
    ASSERT_EQ(OxaReceiveDataAndDescriptorOnQueue(h, 0, got.data(), &length, &flags, descriptor), OXA_SUCCESS);
    EXPECT_EQ(length, c.got);
    got.resize(length);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), frame.begin()));
    const std::uint32_t word = descriptor[2] | descriptor[3] << 8;
    EXPECT_EQ(word, c.small ? (0x8000u | c.length << 5) : 0u);
    const std::string log = rig.Log();
    const std::string small_line =
        std::to_string(index) + ") Length of the small packet = " + std::to_string(c.got) + "\n";
    const std::string plain_line = std::to_string(index) + ") Length of the packet = " + std::to_string(c.got) + "\n";
    EXPECT_EQ(SwwbCount(log, small_line), c.small ? 1u : 0u) << log;
    EXPECT_EQ(SwwbCount(log, plain_line), c.small ? 0u : 1u) << log;
    ++index;
  }
  // Without the knob no frame is small.
  SwivRig plain;
  SwwbBringUp(plain);
  std::vector<std::uint8_t> frame = SwwbFrame(60, 9);
  ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(plain.handle(), 0, frame.data(), 60, 100, nullptr), OXA_SUCCESS);
  std::vector<std::uint8_t> got(2048);
  std::uint32_t length = 2048;
  std::uint32_t flags = 0;
  std::uint8_t descriptor[32] = {};
  ASSERT_EQ(OxaReceiveDataAndDescriptorOnQueue(plain.handle(), 0, got.data(), &length, &flags, descriptor),
            OXA_SUCCESS);
  EXPECT_EQ(length, 60u);
  EXPECT_EQ(descriptor[2] | descriptor[3] << 8, 0);
}

// Method 4 reads the head from the write-back word; the switch never writes
// it (no register carries its address), so the test plants it.
TEST(SwivHeadWriteBack, ThePlantedWordIsTheHeadTheSwitchNeverWrites) {
  SwivRig rig;
  SwwbBringUp(rig);
  OXA_ADAPTER_HANDLE h = rig.handle();
  ASSERT_EQ(OxaSetResourceCalculationMethod(h, 4, TRUE), OXA_SUCCESS);
  SWIV_TX_QUEUE_RECORD* tx = _OxaSwivTxQueue(h, 0);
  ASSERT_NE(tx->head_write_back, nullptr);
  ASSERT_EQ(rig.model().Bar0(0x8005), 0u);
  struct Case {
    std::uint32_t planted;
    std::uint32_t tail;  // the tail register (stored as is)
    OXA_STATUS status;
    std::uint32_t count;
  };
  const Case cases[] = {{0, 0, OXA_SUCCESS, 31},     {5, 0, OXA_SUCCESS, 4},    {31, 0, OXA_SUCCESS, 30},
                        {5, 9, OXA_SUCCESS, 27},     {32, 0, 0xC86A2027, 0},    {0xFFFFFFFF, 0, 0xC86A2027, 0},
                        {5, 32, 0xC86A2027, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.planted << "/" << c.tail);
    *tx->head_write_back = c.planted;
    rig.model().SetBar0(0x8005, c.tail);
    rig.ClearLog();
    std::uint32_t count = 77;
    EXPECT_EQ(OxaGetTransmitDescriptorCountOnQueue(h, 0, &count), c.status);
    EXPECT_EQ(count, c.count);
    char line[128];
    std::snprintf(line, sizeof line, "Invalid value read from head writeback: Head = 0x%X, Descriptor count = 0x20\n",
                  c.planted);
    EXPECT_EQ(SwwbCount(rig.Log(), line), c.planted >= 32 ? 1u : 0u);
  }
  rig.model().SetBar0(0x8005, 0);
  // Completion waits for the word to reach the tail, and the room a send
  // needs is counted from the word as well: a word left at 0 lets the frame
  // go but times out; one planted at the coming tail leaves no room.
  std::vector<std::uint8_t> frame = SwwbFrame(60, 1);
  *tx->head_write_back = 0;
  EXPECT_EQ(OxaTransmitDataOnQueueAndConfirm(h, 0, frame.data(), 60, 20, nullptr), 0xC86A2024u);
  EXPECT_EQ(rig.model().datapath()->frames_received, 1u);
  EXPECT_EQ(rig.model().Bar0(0x8004), 1u);
  EXPECT_EQ(*tx->head_write_back, 0u);
  *tx->head_write_back = 2;
  EXPECT_EQ(OxaTransmitDataOnQueueAndConfirm(h, 0, frame.data(), 60, 20, nullptr), 0xC86A2014u);
  EXPECT_EQ(rig.model().Bar0(0x8005), 1u);
  EXPECT_EQ(rig.model().datapath()->frames_sent, 1u);
  EXPECT_EQ(*tx->head_write_back, 2u);
}

// Sent frames whose done bit never comes back (knob) keep their pool
// buffers until a count walks over them: head/tail math gives back those
// behind the head; the write-back count of method 1 stops at the first
// descriptor not done.
TEST(SwivTxRxWalks, CountsWalkOverTheSentDescriptors) {
  struct Case {
    bool write_back;
    std::uint32_t held;  // buffers still held after the sends
    std::uint32_t method1_count;
  };
  // With the done bit back, each send's room count gives back the buffers
  // of the frames before it.
  for (const Case c : {Case{false, 3, 29}, Case{true, 1, 32}}) {
    SCOPED_TRACE(c.write_back);
    SwivRig rig(SwivOnePep({{"tx_no_write_back", !c.write_back}}));
    SwwbBringUp(rig);
    OXA_ADAPTER_HANDLE h = rig.handle();
    OXA_ADAPTER_STRUCTURE* record = rig.record();
    const SWIV_TX_QUEUE_RECORD* tx = _OxaSwivTxQueue(h, 0);
    const std::uint32_t free_buffers = _OxaGetFreeTransmitBufferCount(record);
    for (std::uint8_t k = 0; k < 3; ++k) {
      std::vector<std::uint8_t> frame = SwwbFrame(60, k);
      ASSERT_EQ(OxaTransmitDataOnQueue(h, 0, frame.data(), 60, nullptr), OXA_SUCCESS);
    }
    ASSERT_EQ(rig.model().Bar0(0x8004), 3u);
    EXPECT_EQ(_OxaGetFreeTransmitBufferCount(record), free_buffers - c.held);
    // Method 1: the resource count from next-to-use.
    ASSERT_EQ(OxaSetResourceCalculationMethod(h, 1, TRUE), OXA_SUCCESS);
    rig.ClearLog();
    std::uint32_t count = 0;
    ASSERT_EQ(_OxaSwivGetTransmitResourceCountOnQueue(h, 0, &count), OXA_SUCCESS);
    EXPECT_EQ(count, c.method1_count);
    EXPECT_EQ(SwwbCount(rig.Log(), "Desc index 0 not clean, TX resources available: 29\n"), c.write_back ? 0u : 1u);
    // Method 2: head 3, tail 3; descriptors 2, 1, 0 give back what they hold.
    ASSERT_EQ(OxaSetResourceCalculationMethod(h, 2, TRUE), OXA_SUCCESS);
    ASSERT_EQ(OxaGetTransmitDescriptorCountOnQueue(h, 0, &count), OXA_SUCCESS);
    EXPECT_EQ(count, 31u);
    EXPECT_EQ(_OxaGetFreeTransmitBufferCount(record), free_buffers);
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(tx->buffer_indexes[i], -1) << i;
    EXPECT_EQ(_OxaSwivGetTransmitDescriptorCountOnQueue(h, 0, nullptr), 1u);
  }
}

// The transmit unit off, so nothing the ring hands over comes back done:
// once every descriptor is handed over, a set with packets finds no room in
// the load and sends nothing.
TEST(SwivTxRxSets, ASetWhoseLoadFindsNoRoomHandsNothingOver) {
  SwivRig rig;
  SwwbBringUp(rig);
  OXA_ADAPTER_HANDLE h = rig.handle();
  ASSERT_EQ(OxaSetTransmitUnit(h, FALSE), OXA_SUCCESS);
  ASSERT_EQ(OxaSetResourceCalculationMethod(h, 1, TRUE), OXA_SUCCESS);
  const SWIV_TX_QUEUE_RECORD* tx = _OxaSwivTxQueue(h, 0);
  std::vector<std::uint8_t> packet = SwwbFrame(64, 3);
  std::uint32_t count = 0xFFFFFFFFu;
  ASSERT_EQ(OxaLoadPackets(h, 0, packet.data(), 64, 64, &count), OXA_SUCCESS);
  ASSERT_EQ(count, 32u);
  ASSERT_EQ(OxaTransmitPackets(h, 0, nullptr, 0, 0, &count), OXA_SUCCESS);
  ASSERT_EQ(count, 31u);
  count = 1;
  ASSERT_EQ(OxaTransmitPackets(h, 0, packet.data(), 64, 64, &count), OXA_SUCCESS);
  ASSERT_EQ(count, 1u);
  ASSERT_EQ(tx->next_to_use, 0u);
  ASSERT_EQ(rig.model().Bar0(0x8005), 0u);
  count = 5;
  EXPECT_EQ(OxaTransmitPackets(h, 0, packet.data(), 64, 64, &count), 0xC86A2014u);
  EXPECT_EQ(tx->next_to_use, 0u);
  EXPECT_EQ(rig.model().Bar0(0x8005), 0u);
  EXPECT_EQ(rig.model().datapath()->frames_sent, 0u);
}

// A send that fails is what its confirming form answers, without waiting;
// a missing descriptor is refused.
TEST(SwivTxRxRefusals, AFailedSendIsTheConfirmsAnswer) {
  SwivRig rig;
  SwwbBringUp(rig);
  OXA_ADAPTER_HANDLE h = rig.handle();
  std::vector<std::uint8_t> frame = SwwbFrame(60, 2);
  EXPECT_EQ(_OxaSwivTransmitDataAndDescriptorOnQueue(h, 0, frame.data(), 60, 0, nullptr), 1u);
  std::vector<std::uint8_t> big(15361, 0x5A);
  std::uint8_t descriptor[16] = {};
  descriptor[15] = SWIV_TXD_FRESH;
  const std::uint64_t before = sim::now_ns();
  EXPECT_EQ(OxaTransmitDataAndDescriptorOnQueueAndConfirm(h, 0, big.data(), 15361, 100000, 0, descriptor), 1u);
  EXPECT_LT(sim::now_ns() - before, 1000000u);
  EXPECT_EQ(rig.model().datapath()->frames_sent, 0u);
  EXPECT_EQ(_OxaSwivTxQueue(h, 0)->next_to_use, 0u);
}

}  // namespace
