// The switch family's packet paths against the simulated switch's data
// path: switch loopback, pull and push, packet sets, resource counts and the
// receive flags, on a one-PEP machine.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module6/swiv_common.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/swiv_queues.h"
#include "sdk/oxa/adapters/module6/swiv_slots.h"
#include "sdk/oxa/adapters/module6/swiv_txrx.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"
#include "sim/devices/swiv_datapath.h"

namespace {

using swiv_test::kSwivFlagsFlash;
using swiv_test::SwivOnePep;
using swiv_test::SwivRig;

// Every rig here is opened with these flags except in the last test, which only decodes hand-built
// descriptors.
constexpr std::uint32_t kSwtTestTxRx = kSwivFlagsFlash | 0x80000000u;

// A frame of `length` bytes to the PEP's own address, of a type the switch
// does not parse, with a pattern that differs per length.
std::vector<std::uint8_t> SwtTestFrame(std::uint32_t length, std::uint8_t seed = 0) {
  std::vector<std::uint8_t> f(length);
  // The cast keeps the sum modulo 256, so for length 60 and seed 0 the frame starts 60, 67, 74. A
  // different seed shifts every byte, which lets a test tell apart frames of equal length.
  for (std::uint32_t i = 0; i < length; ++i) f[i] = static_cast<std::uint8_t>(i * 7 + seed + length);
  // The EtherType overwrites the pattern here. These writes are unchecked, so length must be at
  // least 14.
  f[12] = 0x88;
  f[13] = 0xB5;
  return f;
}

// Opened with transmit/receive, stopped and started again (every TX queue
// and RX queue 0 programmed), the transmit unit on; switch loopback when
// asked.
void SwtTestBringUp(SwivRig& rig, bool loopback) {
  // ASSERT macros need a function returning void, so this helper reports failure through the test
  // framework and not by a status.
  ASSERT_EQ(rig.Open(0, kSwtTestTxRx), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  // The generic start and stop hooks are put in after the open and before the stop and start
  // below, so that this cycle can run through them.
  _OxaSwivHw(h)->mac_ops.start_hw = swiv_start_hw_generic;
  _OxaSwivHw(h)->mac_ops.stop_hw = swiv_stop_hw_generic;
  ASSERT_EQ(OxaStopAdapter(h), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(h), OXA_SUCCESS);
  ASSERT_EQ(OxaSetTransmitUnit(h, TRUE), OXA_SUCCESS);
  if (loopback) {
    // Starting from the cached settings changes the loopback mode alone and leaves the other link
    // settings as they were.
    OXA_LINK_SETTINGS settings = rig.record()->CachedLinkSettings;
    settings.LoopbackMode = 6;
    ASSERT_EQ(OxaResetLink(h, &settings, nullptr), OXA_SUCCESS);
    // Reading the model's register shows that loopback really reached the device and that the
    // reset did not merely return success.
    ASSERT_EQ(rig.model().Bar0(0x1) & 0x4, 0x4u);
  }
}

// This is a reference to the model's live state, so counters read through it move with the
// traffic. It must not outlive the rig.
sim::SwivDatapathState& SwtTestPath(SwivRig& rig) { return *rig.model().datapath(); }

// Receives one frame from queue q; its bytes, or empty with the status.
std::vector<std::uint8_t> SwtTestReceive(OXA_ADAPTER_HANDLE h, std::uint32_t q, OXA_STATUS* status,
                                         std::uint32_t* flags = nullptr, std::uint32_t room = 16384) {
  // The default room of 16384 bytes holds the largest frame these tests send, 15360 bytes.
  std::vector<std::uint8_t> out(room);
  // Length goes in as the room in the buffer and comes back as the size of the frame.
  std::uint32_t length = room;
  std::uint32_t dummy = 0;
  *status = OxaReceiveDataOnQueue(h, q, out.data(), &length, flags != nullptr ? flags : &dummy);
  // On failure the length is ignored and the result is empty, so callers can check for an empty
  // vector and then look at the status.
  out.resize(*status == OXA_SUCCESS ? length : 0);
  return out;
}

// Both modes run on one rig, pull first, so the second pass also covers the change to push on
// queues that have already carried frames, and the counters add up over both passes.
TEST(SwivTxRxLoopback, FramesComeBackByteForBytePullAndPush) {
  SwivRig rig;
  SwtTestBringUp(rig, true);
  OXA_ADAPTER_HANDLE h = rig.handle();
  for (std::uint32_t mode : {0u, 1u}) {
    if (mode == 1) {
      // The order matters: the mode is only recorded until the start applies it, the stopped queue
      // needs its delay, and selecting the queue enables it. The two register checks differ only
      // in bit 0x4000, which is clear after the start and set after the selection.
      ASSERT_EQ(OxaSetTxMode(h, 1), OXA_SUCCESS);
      ASSERT_EQ(OxaStartAdapter(h), OXA_SUCCESS);  // running: applies push to the queues
      ASSERT_EQ(rig.model().Bar0(0x8006), 0x10000000u);
      OxaDelayMicroseconds(10);  // the queue has stopped
      ASSERT_EQ(OxaSetCurrentTxQueue(h, 0), OXA_SUCCESS);  // enabled again
      ASSERT_EQ(rig.model().Bar0(0x8006), 0x10004000u);
    }
    // The largest length is the limit itself: a later test shows 15361 bytes being refused.
    for (std::uint32_t length : {60u, 1514u, 9018u, 15360u}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " length " << length);
      // The mode serves as seed, so a 60-byte frame starts with 60 in pull mode and 61 in push
      // mode. A stale frame from the first pass cannot pass for one from the second.
      const std::vector<std::uint8_t> frame = SwtTestFrame(length, static_cast<std::uint8_t>(mode));
      ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(h, 0, const_cast<std::uint8_t*>(frame.data()), length, 100, nullptr),
                OXA_SUCCESS);
      OXA_STATUS status = 0;
      std::uint32_t flags = 0;
      const std::vector<std::uint8_t> got = SwtTestReceive(h, 0, &status, &flags);
      ASSERT_EQ(status, OXA_SUCCESS);
      EXPECT_EQ(got, frame);
      EXPECT_EQ(flags, 0x1u);
    }
  }
  // Two modes times four lengths make 8 frames.
  EXPECT_EQ(SwtTestPath(rig).frames_received, 8u);
  // A pull-mode queue ignores its push window.
  ASSERT_EQ(OxaWriteMacRegister32(h, SWIV_REG_PUSH(1, 0, 3), 0x64000000u), OXA_SUCCESS);
  // The count is still the 8 frames of the loop, so the write to queue 1's push window sent
  // nothing.
  EXPECT_EQ(SwtTestPath(rig).frames_sent, 8u);
  EXPECT_TRUE(SwtTestPath(rig).misuse.empty());
  // Nothing more is waiting.
  OXA_STATUS status = 0;
  EXPECT_TRUE(SwtTestReceive(h, 0, &status).empty());
  // An empty receive ring gives the same status as a send refused for want of descriptors, so the
  // code alone does not tell which happened.
  EXPECT_EQ(status, 0xC86A2014u);
}

TEST(SwivTxRxLoopback, NothingMovesWhileTheQueueOrTheUnitIsOff) {
  SwivRig rig;
  SwtTestBringUp(rig, true);
  OXA_ADAPTER_HANDLE h = rig.handle();
  std::vector<std::uint8_t> frame = SwtTestFrame(100);
  ASSERT_EQ(OxaSetTransmitUnit(h, FALSE), OXA_SUCCESS);
  // The confirm gives up after its wait, but the frame is not taken back: its descriptor stays on
  // the ring and counts in the checks below.
  EXPECT_EQ(OxaTransmitDataOnQueueAndConfirm(h, 0, frame.data(), 100, 20, nullptr), 0xC86A2024u);
  EXPECT_EQ(SwtTestPath(rig).frames_sent, 0u);
  // The unit on again moves what the tail already gave.
  ASSERT_EQ(OxaSetTransmitUnit(h, TRUE), OXA_SUCCESS);
  // Turning the unit on does not move the waiting frame at once. By the time the next confirmed
  // send returns, both frames are out, so the count goes from 0 to 2.
  EXPECT_EQ(SwtTestPath(rig).frames_sent, 0u);
  ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(h, 0, frame.data(), 100, 20, nullptr), OXA_SUCCESS);
  EXPECT_EQ(SwtTestPath(rig).frames_sent, 2u);
  // RX queue off: the frame is dropped and counted.
  ASSERT_EQ(OxaDisableRxQueue(h, 0), OXA_SUCCESS);
  const std::uint64_t disabled = SwtTestPath(rig).dropped_disabled;
  // The confirm looks at the transmit side only, so the send succeeds although the receiving queue
  // drops the frame.
  ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(h, 0, frame.data(), 100, 20, nullptr), OXA_SUCCESS);
  EXPECT_EQ(SwtTestPath(rig).dropped_disabled, disabled + 1);
}

// Loading may fill all 32 descriptors, but the hand-over must leave one back: a tail that moved a
// full ring round would equal the head, which reads as an empty ring.
TEST(SwivTxRxSets, LoadAllThenTransmitHandsOverOneLessThanTheRing) {
  SwivRig rig;
  SwtTestBringUp(rig, true);
  OXA_ADAPTER_HANDLE h = rig.handle();
  const SWIV_TX_QUEUE_RECORD* tx = _OxaSwivTxQueue(h, 0);
  ASSERT_EQ(tx->descriptor_count, 32u);
  // Four packets of 64 bytes for the 32 descriptors: the extra descriptors
  // reuse them with more references.
  std::vector<std::uint8_t> packets;
  for (std::uint8_t p = 0; p < 4; ++p) {
    std::vector<std::uint8_t> f = SwtTestFrame(64, p);
    packets.insert(packets.end(), f.begin(), f.end());
  }
  // The count is both request and result: a huge value asks for as many as fit, and the call
  // writes back the number it loaded.
  std::uint32_t count = 0xFFFFFFFFu;
  ASSERT_EQ(OxaLoadPackets(h, 0, packets.data(), 256, 64, &count), OXA_SUCCESS);
  EXPECT_EQ(count, 32u);
  // Descriptor k carries packet k % 4, so slots 0 and 4 share a buffer while slots 0 and 1 do not.
  EXPECT_EQ(tx->buffer_indexes[0], tx->buffer_indexes[4]);
  EXPECT_NE(tx->buffer_indexes[0], tx->buffer_indexes[1]);
  // 32 descriptors over 4 packets give each buffer 8 references. A buffer must stay out of the
  // pool until its last reference is gone.
  EXPECT_EQ(OxaGetTransmitBufferPoolEntry(h, static_cast<std::uint32_t>(tx->buffer_indexes[0]))->ReferenceCount, 8);
  std::uint32_t sent = 0xFFFFFFFFu;
  // No data and zero sizes mean that the set already loaded is sent.
  ASSERT_EQ(OxaTransmitPackets(h, 0, nullptr, 0, 0, &sent), OXA_SUCCESS);
  EXPECT_EQ(sent, 31u);
  // Tail and head both stand at 31, so the device has consumed everything handed over.
  EXPECT_EQ(rig.model().Bar0(0x8005), 31u);
  EXPECT_EQ(rig.model().Bar0(0x8004), 31u);
  EXPECT_EQ(SwtTestPath(rig).frames_sent, 31u);
  // Every looped-back frame is the packet its descriptor carried.
  for (std::uint32_t k = 0; k < 31; ++k) {
    OXA_STATUS status = 0;
    const std::vector<std::uint8_t> got = SwtTestReceive(h, 0, &status);
    ASSERT_EQ(status, OXA_SUCCESS) << k;
    ASSERT_EQ(got, SwtTestFrame(64, static_cast<std::uint8_t>(k % 4))) << k;
  }
}

TEST(SwivTxRxSets, PushModeOnALargeRingStopsAtSlot256) {
  SwivRig rig;
  SwtTestBringUp(rig, true);
  OXA_ADAPTER_HANDLE h = rig.handle();
  // Queue 3 gets a larger ring: the old resources are freed before 512 descriptors are allocated,
  // and push mode is set before the setup so that the queue is programmed with it. Each queue's
  // registers lie 64 further on, hence 64 * 3 below.
  ASSERT_EQ(_OxaSwivFreeTransmitResourcesPerQueue(h, 3), OXA_SUCCESS);
  ASSERT_EQ(_OxaSwivAllocateTransmitResourcesPerQueue(h, 512, 0, 3), OXA_SUCCESS);
  ASSERT_EQ(OxaSetTxMode(h, 1), OXA_SUCCESS);
  ASSERT_EQ(_OxaSwivSetupTransmitStructuresPerQueue(h, 3), OXA_SUCCESS);
  ASSERT_EQ(_OxaSwivTxQueue(h, 3)->descriptor_count, 512u);
  ASSERT_EQ(rig.model().Bar0(0x8006 + 64 * 3), 0x10004000u);
  std::vector<std::uint8_t> frame = SwtTestFrame(60);
  // 300 fits the 512-entry ring but passes slot 255, the last one push mode can reach.
  std::uint32_t count = 300;
  rig.ClearLog();
  EXPECT_EQ(OxaTransmitPackets(h, 3, frame.data(), 60, 60, &count), 1u);
  EXPECT_NE(rig.Log().find("Error: Descriptor index too large in push mode (256).\n"), std::string::npos);
  // The failure is not rolled back: slots 0 to 255 had gone out before index 256 was refused, so a
  // caller who sees the error must still expect 256 frames on the wire.
  EXPECT_EQ(SwtTestPath(rig).frames_sent, 256u);
  EXPECT_EQ(rig.model().Bar0(0x8004 + 64 * 3), 256u);
}

TEST(SwivTxRxCounts, HeadAndTailBeyondTheRingAreErrorsNotIndexes) {
  SwivRig rig;
  SwtTestBringUp(rig, true);
  OXA_ADAPTER_HANDLE h = rig.handle();
  sim::SwivModel& m = rig.model();
  // Method 2 is head/tail math. It is needed because this test writes the registers by hand and no
  // descriptor is ever completed.
  ASSERT_EQ(OxaSetResourceCalculationMethod(h, 2, TRUE), OXA_SUCCESS);
  // On the 32-entry ring the free count is (head - tail - 1) modulo 32: head 5 and tail 2 give 2,
  // head 2 and tail 5 give 28. The resource count is one higher, 3 and 29. The receive count
  // follows the head alone, but a tail outside its 128 entries is still an error, while 32 is
  // valid there.
  struct Case {
    std::uint32_t head, tail;
    OXA_STATUS status;
    std::uint32_t free_count;  // TX descriptor count on queue (32-entry ring)
    std::uint32_t pending;     // TX resource count
    OXA_STATUS rx_status;      // RX count on the 128-entry ring
    std::uint32_t rx_pending;  // filled from next-to-clean (0 here) up to the head
  };
  const Case cases[] = {
      {0, 0, OXA_SUCCESS, 31, 32, OXA_SUCCESS, 0},
      {5, 2, OXA_SUCCESS, 2, 3, OXA_SUCCESS, 5},
      {2, 5, OXA_SUCCESS, 28, 29, OXA_SUCCESS, 2},
      {32, 0, 0xC86A2027, 0, 0, OXA_SUCCESS, 32},
      {0, 32, 0xC86A2027, 0, 0, OXA_SUCCESS, 0},
      {0xFFFFFFFF, 3, 0xC86A2027, 0, 0, 0xC86A2027, 0},
      {3, 128, 0xC86A2027, 0, 0, 0xC86A2027, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.head << "/" << c.tail);
    // Adding 64 addresses queue 1, so queue 0 keeps its own head and tail.
    m.SetBar0(0x8004 + 64, c.head);
    m.SetBar0(0x8005 + 64, c.tail);
    ASSERT_EQ(OxaSetCurrentTxQueue(h, 1), OXA_SUCCESS);
    // 77 is no expected result, so a 0 after an error proves that the call wrote the count and did
    // not leave it alone.
    std::uint32_t count = 77;
    EXPECT_EQ(OxaGetTransmitDescriptorCountOnQueue(h, 1, &count), c.status);
    EXPECT_EQ(count, c.free_count);
    count = 77;
    EXPECT_EQ(_OxaSwivGetTransmitResourceCountOnQueue(h, 1, &count), c.status);
    EXPECT_EQ(count, c.pending);
    m.SetBar0(0x4004, c.head);
    m.SetBar0(0x4005, c.tail);
    count = 77;
    EXPECT_EQ(OxaGetReceiveResourceCountOnQueue(h, 0, &count), c.rx_status);
    EXPECT_EQ(count, c.rx_pending);
  }
}

TEST(SwivTxRxCounts, MethodsAreTheFamilysOwn) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(0, kSwtTestTxRx), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  // The method is a single choice and not a mask: 3 is refused although 1 and 2 are each accepted,
  // and 4 is accepted for transmit only. A null line means that no log text is checked.
  struct Case {
    std::uint32_t method;
    BOOLEAN transmit;
    OXA_STATUS status;
    const char* line;
  };
  const Case cases[] = {
      {0, TRUE, OXA_SUCCESS, "Setting transmit resource calculation method to default\n"},
      {1, FALSE, OXA_SUCCESS, "Setting receive resource calculation method to descriptor writeback\n"},
      {2, TRUE, OXA_SUCCESS, "Setting transmit resource calculation method to head/tail math\n"},
      {4, TRUE, OXA_SUCCESS, "Setting transmit resource calculation method to head writeback\n"},
      {4, FALSE, 1, nullptr},
      {3, TRUE, 1, nullptr},
      {8, TRUE, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // The mode is kept from before the call because a refused method must leave it unchanged.
    const std::uint32_t before = OxaGetTxRxCompletionMode(h, c.transmit);
    rig.ClearLog();
    EXPECT_EQ(OxaSetResourceCalculationMethod(h, c.method, c.transmit), c.status);
    EXPECT_EQ(OxaGetTxRxCompletionMode(h, c.transmit), c.status == OXA_SUCCESS ? c.method : before);
    if (c.line != nullptr) EXPECT_NE(rig.Log().find(c.line), std::string::npos);
  }
  // The supported methods are a mask, unlike the setter's argument: 7 is 1, 2 and 4 for transmit,
  // and 3 is 1 and 2 for receive. The default, 0, has no bit.
  EXPECT_EQ(_OxaSwivGetSupportedResourceCalculationMethods(h, TRUE), 7u);
  EXPECT_EQ(_OxaSwivGetSupportedResourceCalculationMethods(h, FALSE), 3u);
}

TEST(SwivTxRxSingle, OversizedSendIsRefusedBeforeTakingABufferAndThreeFreeNeedTheEndBit) {
  SwivRig rig;
  SwtTestBringUp(rig, true);
  OXA_ADAPTER_HANDLE h = rig.handle();
  OXA_ADAPTER_STRUCTURE* record = rig.record();
  const std::uint32_t free_buffers = _OxaGetFreeTransmitBufferCount(record);
  std::vector<std::uint8_t> big(15361, 0x5A);
  std::uint8_t descriptor[16] = {};
  descriptor[15] = SWIV_TXD_FRESH;
  EXPECT_EQ(OxaTransmitDataAndDescriptorOnQueue(h, 0, big.data(), 15361, 0, descriptor), 1u);
  // The size check has to come before the buffer is taken, or each refused send would leak one
  // from the pool. The ring position must not move either.
  EXPECT_EQ(_OxaGetFreeTransmitBufferCount(record), free_buffers);
  EXPECT_EQ(_OxaSwivTxQueue(h, 0)->next_to_use, 0u);
  // Three free descriptors: only a descriptor that ends its frame goes. The
  // transmit unit is off, so the sends stay pending.
  ASSERT_EQ(OxaSetTransmitUnit(h, FALSE), OXA_SUCCESS);
  ASSERT_EQ(OxaSetCurrentTxQueue(h, 0), OXA_SUCCESS);
  std::vector<std::uint8_t> frame = SwtTestFrame(60);
  // A 32-entry ring offers 31 descriptors, so 28 pending sends leave exactly 3.
  for (int k = 0; k < 28; ++k) ASSERT_EQ(OxaTransmitDataOnQueue(h, 0, frame.data(), 60, nullptr), OXA_SUCCESS) << k;
  // This descriptor asks for a report but does not end its frame, so it is refused with 3 free.
  std::uint8_t open[16] = {};
  open[15] = SWIV_TXD_REPORT;
  EXPECT_EQ(OxaTransmitDataAndDescriptorOnQueue(h, 0, frame.data(), 60, 0, open), 0xC86A2014u);
  // The same send with the end bit takes one of the three. With 2 left, even a descriptor that
  // ends its frame is refused.
  EXPECT_EQ(OxaTransmitDataAndDescriptorOnQueue(h, 0, frame.data(), 60, 0, descriptor), OXA_SUCCESS);
  EXPECT_EQ(OxaTransmitDataAndDescriptorOnQueue(h, 0, frame.data(), 60, 0, descriptor), 0xC86A2014u);
}

// An IPv4/TCP frame from src:sport to dst:dport with a valid header checksum
// and a zero TCP checksum.
std::vector<std::uint8_t> SwtTestTcp(const std::uint8_t* src, std::uint16_t sport, const std::uint8_t* dst,
                                     std::uint16_t dport, std::uint32_t payload = 18) {
  std::vector<std::uint8_t> f(14 + 20 + 20 + payload, 0);
  for (int i = 0; i < 6; ++i) f[i] = static_cast<std::uint8_t>(0x10 + i);
  f[12] = 0x08;
  std::uint8_t* ip = &f[14];
  ip[0] = 0x45;
  // The IPv4 total length covers both 20-byte headers and the payload but not the Ethernet header:
  // 58 for the default payload of 18, in a frame of 72 bytes.
  ip[2] = static_cast<std::uint8_t>((40 + payload) >> 8);
  ip[3] = static_cast<std::uint8_t>(40 + payload);
  ip[8] = 64;
  ip[9] = 6;
  std::memcpy(ip + 12, src, 4);
  std::memcpy(ip + 16, dst, 4);
  // The header checksum is the complement of the one's complement sum of its 16-bit words. It must
  // be computed after the other header fields are set and while its own two bytes are still zero.
  std::uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2) sum += static_cast<std::uint32_t>(ip[i] << 8 | ip[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  ip[10] = static_cast<std::uint8_t>(~sum >> 8);
  ip[11] = static_cast<std::uint8_t>(~sum);
  std::uint8_t* tcp = ip + 20;
  tcp[0] = static_cast<std::uint8_t>(sport >> 8);
  tcp[1] = static_cast<std::uint8_t>(sport);
  tcp[2] = static_cast<std::uint8_t>(dport >> 8);
  tcp[3] = static_cast<std::uint8_t>(dport);
  // The high four bits give a TCP header of 5 words, 20 bytes, so the payload starts right after
  // it.
  tcp[12] = 0x50;
  tcp[13] = 0x18;
  for (std::uint32_t i = 0; i < payload; ++i) tcp[20 + i] = static_cast<std::uint8_t>(i);
  return f;
}

TEST(SwivTxRxKnobs, NoWriteBackTimesOutAndTheNthFrameIsDropped) {
  {
    // The inner scope destroys this rig before the second one is opened with another knob.
    SwivRig rig(SwivOnePep({{"tx_no_write_back", true}}));
    SwtTestBringUp(rig, true);
    std::vector<std::uint8_t> frame = SwtTestFrame(60);
    EXPECT_EQ(OxaTransmitDataOnQueueAndConfirm(rig.handle(), 0, frame.data(), 60, 50, nullptr), 0xC86A2024u);
    EXPECT_EQ(SwtTestPath(rig).frames_received, 1u);  // it went; only the done bit is missing
  }
  SwivRig rig(SwivOnePep({{"drop_frame", 2}}));
  SwtTestBringUp(rig, true);
  OXA_ADAPTER_HANDLE h = rig.handle();
  // The knob counts from 1, so drop_frame 2 loses the frame with k = 1. Its send is still
  // confirmed, and only the receive side shows the gap between seeds 0 and 2.
  for (std::uint8_t k = 0; k < 3; ++k) {
    std::vector<std::uint8_t> frame = SwtTestFrame(60, k);
    ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(h, 0, frame.data(), 60, 50, nullptr), OXA_SUCCESS);
  }
  OXA_STATUS status = 0;
  EXPECT_EQ(SwtTestReceive(h, 0, &status), SwtTestFrame(60, 0));
  EXPECT_EQ(SwtTestReceive(h, 0, &status), SwtTestFrame(60, 2));
  EXPECT_TRUE(SwtTestReceive(h, 0, &status).empty());
  EXPECT_EQ(SwtTestPath(rig).dropped_by_knob, 1u);
}

TEST(SwivTxRxVlan, TagsAreInsertedStrippedAndFilteredByTheVlanTable) {
  SwivRig rig;
  SwtTestBringUp(rig, true);
  OXA_ADAPTER_HANDLE h = rig.handle();
  ASSERT_EQ(OxaEnableVlanFiltering(h, TRUE), OXA_SUCCESS);
  const std::vector<std::uint8_t> frame = SwtTestFrame(80);
  struct Case {
    std::uint32_t tag;
    bool arrives;
  };
  // Tag 100 passes the filter, tag 40 is dropped, and tag 0 stands for a frame sent without a tag,
  // which passes too.
  for (const Case c : {Case{100, true}, Case{40, false}, Case{0, true}}) {
    SCOPED_TRACE(c.tag);
    const std::uint64_t filtered = SwtTestPath(rig).dropped_vlan;
    // The tag sits in the upper 16 bits and 0x4 asks for its insertion: tag 100 gives 0x640004. On
    // receive the same tag comes back as 0x640001.
    std::uint32_t flags = c.tag != 0 ? (c.tag << 16 | 0x4) : 0;
    std::vector<std::uint8_t> out = frame;
    ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(h, 0, out.data(), 80, 50, &flags), OXA_SUCCESS);
    OXA_STATUS status = 0;
    std::uint32_t rx_flags = 0;
    const std::vector<std::uint8_t> got = SwtTestReceive(h, 0, &status, &rx_flags);
    if (c.arrives) {
      ASSERT_EQ(status, OXA_SUCCESS);
      EXPECT_EQ(got, frame);  // the tag is stripped into the write-back
      EXPECT_EQ(rx_flags, c.tag << 16 | 0x1);
      EXPECT_EQ(SwtTestPath(rig).dropped_vlan, filtered);
    } else {
      EXPECT_EQ(status, 0xC86A2014u);
      EXPECT_EQ(SwtTestPath(rig).dropped_vlan, filtered + 1);
    }
  }
}

TEST(SwivTxRxRss, TheVerificationSuiteTupleLandsOnItsQueueWithItsHash) {
  SwivRig rig;
  SwtTestBringUp(rig, true);
  OXA_ADAPTER_HANDLE h = rig.handle();
  // The bring-up programs receive queue 0 only, so queue 0x78 has to be selected before a frame
  // can land there.
  ASSERT_EQ(OxaSetCurrentRxQueue(h, 0x78), OXA_SUCCESS);
  ASSERT_EQ(OxaSetOffloadMode(h, 0x1000000), OXA_SUCCESS);
  const std::uint8_t src[4] = {66, 9, 149, 187};
  const std::uint8_t dst[4] = {161, 142, 100, 80};
  std::vector<std::uint8_t> frame = SwtTestTcp(src, 2794, dst, 1766);
  std::uint32_t flags = 0x10;  // leave the checksums as they are
  ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(h, 0, frame.data(), static_cast<std::uint32_t>(frame.size()), 50, &flags),
            OXA_SUCCESS);
  OXA_STATUS status = 0;
  // Queue 0 stays empty, which shows that the hash steered the frame and that it did not fall to
  // the default queue.
  EXPECT_TRUE(SwtTestReceive(h, 0, &status).empty());
  std::uint8_t descriptor[32] = {};
  std::vector<std::uint8_t> got(2048);
  std::uint32_t length = 2048;
  std::uint32_t rx_flags = 0;
  ASSERT_EQ(OxaReceiveDataAndDescriptorOnQueue(h, 0x78, got.data(), &length, &rx_flags, descriptor), OXA_SUCCESS);
  got.resize(length);
  EXPECT_EQ(got, frame);
  // The hash is stored low byte first in descriptor bytes 4 to 7: 78 C1 CC 51 reads as 0x51CCC178.
  const std::uint32_t hash = static_cast<std::uint32_t>(descriptor[4] | descriptor[5] << 8 | descriptor[6] << 16 |
                                                        static_cast<std::uint32_t>(descriptor[7]) << 24);
  EXPECT_EQ(hash, 0x51CCC178u);
  EXPECT_EQ(descriptor[0] & 0xF, 1);
  EXPECT_EQ(rig.record()->ReceivedRssHash, 0x51CCC178u);
  // IPv4 checked and good; the zero TCP checksum is an L4 error.
  EXPECT_EQ(rx_flags, 0x1u | 1u << 23 | 0x20u);
  // A broken IPv4 header checksum is reported as such.
  frame[14 + 10] ^= 0xFF;
  ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(h, 0, frame.data(), static_cast<std::uint32_t>(frame.size()), 50, &flags),
            OXA_SUCCESS);
  length = 2048;
  ASSERT_EQ(OxaReceiveDataAndDescriptorOnQueue(h, 0x78, got.data(), &length, &rx_flags, descriptor), OXA_SUCCESS);
  // 0x40 now reports the IPv4 header, and 0x20 remains because the TCP checksum is still zero.
  EXPECT_EQ(rx_flags & 0x60, 0x60u);
}

// The RSS part of the receive flags, on written-back descriptors of each
// hash type: type 0 carries no hash and changes nothing.
TEST(SwivTxRxRss, HashTypeZeroGivesFeatureNotEnabledAndOthersSetTypeAndHash) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  for (std::uint8_t type : {0, 1, 2, 6}) {
    SCOPED_TRACE(int(type));
    std::uint8_t d[32] = {};
    d[0] = static_cast<std::uint8_t>(0xF0 | type);  // bits 4-7 are not the type
    const std::uint8_t hash[4] = {0x78, 0xC1, 0xCC, 0x51};
    std::memcpy(d + 4, hash, 4);
    // A marker value shows whether the call wrote the hash: type 0 must leave it in place.
    rig.record()->ReceivedRssHash = 0x11111111u;
    // The bit already set must survive, since the call adds its type to the flags and does not
    // replace them.
    std::uint32_t flags = 0x1;
    const OXA_STATUS status = _OxaSwivGetRxRssInfo(h, d, &flags);
    if (type == 0) {
      EXPECT_EQ(status, 0xC86A0005u);
      EXPECT_EQ(flags, 0x1u);
      EXPECT_EQ(rig.record()->ReceivedRssHash, 0x11111111u);
    } else {
      EXPECT_EQ(status, OXA_SUCCESS);
      // Type 6 gives 6 << 23, so the flags become 0x03000001. Had the upper half of byte 0 leaked
      // in, the value would be larger.
      EXPECT_EQ(flags, 0x1u | std::uint32_t{type} << 23);
      EXPECT_EQ(rig.record()->ReceivedRssHash, 0x51CCC178u);
    }
  }
}

}  // namespace
