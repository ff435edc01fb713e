// The 1G rings on a Hosmi adapter opened for transmit/receive: ring and pool
// sizes, the ring registers of the start, free counts by calculation method,
// bulk load and start, the transmit descriptors, and the receive path on
// write-back descriptors the tests put into the ring themselves (the
// transmit and receive units stay off, so the device touches no ring).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <numeric>
#include <random>
#include <vector>

#include "sdk/oxa/adapters/module0/fuzz/tolva_rx_check.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_fifo.h"
#include "sdk/oxa/adapters/module0/tolva_i_filter.h"
#include "sdk/oxa/adapters/module0/tolva_i_loopback.h"
#include "sdk/oxa/adapters/module0/tolva_txrx.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sim/clock.h"
#include "sim/tests/tshark_check.h"

namespace {

using tolva_test::ModuleRig;

using tolva_test::kTxRx;
// Expected wherever a call has nothing to work with: too few free transmit descriptors, no
// finished receive descriptor, or a ring already freed.
constexpr OXA_STATUS kUnavailable = 0xC86A2014;
// Returned when a head or tail register holds an index at or past the descriptor count. A
// written-back head outside the ring has its own status, 0xC86A2027.
constexpr OXA_STATUS kBadIndex = 0xC86A2019;
// Queue 0 registers, the tests' own copy.
constexpr std::uint32_t kTdh = 0x3810;
// Queue 0 only. Queue 1's transmit registers sit 0x100 higher, which is why the queue selection
// test reads its length at 0x3908.
constexpr std::uint32_t kTdt = 0x3818;
constexpr std::uint32_t kRdh = 0x2810;
constexpr std::uint32_t kRdt = 0x2818;
constexpr std::uint32_t kRdlen = 0x2808;
constexpr std::uint32_t kTdlen = 0x3808;

// One 16-byte descriptor, laid directly over ring memory, so its size must stay 16. In the forms
// the driver posts, d[0] and d[1] are the low and high half of the buffer address, except in a
// context descriptor; the meaning of d[2] and d[3] depends on the descriptor form.
struct Desc {
  std::uint32_t d[4];
};

// Base of the ring tests. The rig owns the simulated adapter, and h_ stays null until Start() or
// the test itself opens it, so the helpers below must not be used earlier. Tests that change
// something between open and start do both steps by hand instead of calling Start().
class TolvaRings : public testing::Test {
 protected:
  // Derived fixtures choose another device id here, and with it another descriptor generation; the
  // JSON object configures the simulated device and is empty by default.
  explicit TolvaRings(std::uint16_t device = OMBEL_DEV_ID_HOSMI_COPPER,
                      const nlohmann::json& model = nlohmann::json::object())
      : rig_(device, model) {}

  // Opens for transmit/receive; count 0 keeps the default rings, any other
  // count is allocated before the start.
  void Start(std::uint32_t count = 0) {
    // A failed ASSERT returns from this helper only, and the test body goes on; h_ is then still
    // null if the open was what failed.
    ASSERT_EQ(rig_.Open(kTxRx), OXA_SUCCESS);
    h_ = rig_.handle();
    if (count != 0) {
      // The allocation has to come before the start, because the start programs the ring registers
      // from whatever rings exist. A count of 10 gives rings of 16 descriptors but a pool of
      // exactly 10 buffers.
      ASSERT_EQ(OxaAllocateTransmitResources(h_, count, nullptr), OXA_SUCCESS);
      ASSERT_EQ(OxaAllocateReceiveResources(h_, count, nullptr), OXA_SUCCESS);
    }
    ASSERT_EQ(OxaStartAdapter(h_), OXA_SUCCESS);
  }

  // Returns a snapshot: indexes such as NextToUse are those of the moment of the call, so fetch
  // the record again after sending. Ring and HeadWriteBack point to the live memory, and writes
  // through them are seen by the adapter. EXPECT is used because ASSERT needs a void function.
  OXA_TX_QUEUE_RECORD Tx(std::uint32_t queue = 0) {
    OXA_TX_QUEUE_RECORD record{};
    EXPECT_EQ(OxaGetTransmitQueueRecordOnQueue(h_, queue, &record), OXA_SUCCESS);
    return record;
  }
  OXA_RX_QUEUE_RECORD Rx(std::uint32_t queue = 0) {
    OXA_RX_QUEUE_RECORD record{};
    EXPECT_EQ(OxaGetReceiveQueueRecordOnQueue(h_, queue, &record), OXA_SUCCESS);
    return record;
  }
  // Queue 0's live ring. A pointer taken before the resources are freed or allocated again must
  // not be kept.
  Desc* TxRing() { return static_cast<Desc*>(Tx().Ring); }
  Desc* RxRing() { return static_cast<Desc*>(Rx().Ring); }
  OXA_TRANSMIT_BUFFER_POOL& Pool() { return rig_.record()->TransmitBufferPool; }
  // Counts references, not buffers: a buffer shared by three descriptors adds 3. Zero therefore
  // means that no descriptor holds a pool buffer.
  std::int32_t References() {
    std::int32_t sum = 0;
    for (std::uint32_t i = 0; i < Pool().Count; ++i) sum += Pool().Slots[i].ReferenceCount;
    return sum;
  }

  // A legacy write-back in receive descriptor i, its buffer filled with a pattern.
  void LegacyWriteBack(std::uint32_t i, std::uint32_t length, std::uint32_t status, std::uint32_t errors,
                       std::uint32_t tag = 0) {
    OXA_RX_QUEUE_RECORD rx = Rx();
    auto* bytes = static_cast<std::uint8_t*>(rx.Buffers[i]);
    // Only the first 256 bytes get the pattern, so content checks must stay below that offset.
    // Byte 59, for example, is 0x3B ^ 0x5A = 0x61.
    for (std::uint32_t b = 0; b < 256; ++b) bytes[b] = static_cast<std::uint8_t>(b ^ 0x5A);
    Desc* d = static_cast<Desc*>(rx.Ring) + i;
    d->d[2] = length;
    // Status fills bits 0-7, errors bits 8-15 and the VLAN tag bits 16-31. Status 0x03 with errors
    // 0x41 gives 0x4103. Status bit 0 means done and bit 1 end of packet. The word is written
    // last, after the length and the buffer it announces.
    d->d[3] = status | errors << 8 | tag << 16;
  }

  // Both units on, MAC loopback set through the receive control register,
  // then seeded frames of 60-1514 bytes sent and confirmed one by one, each
  // received back whole, in order and with end of packet.
  void EnableMacLoopback() {
    // The start leaves both units off, so nothing would leave or arrive without these two calls.
    ASSERT_EQ(OxaSetTransmitUnit(h_, TRUE), OXA_SUCCESS);
    ASSERT_EQ(OxaSetReceiveUnit(h_, TRUE), OXA_SUCCESS);
    std::uint32_t rctl = 0;
    ASSERT_EQ(OxaReadMacRegister32(h_, 0x100, &rctl), OXA_SUCCESS);
    // Replaces just the two-bit loopback field, bits 6 and 7, with 01. Reading the register after
    // the receive unit was switched on keeps the enable bits that call has set.
    ASSERT_EQ(OxaWriteMacRegister32(h_, 0x100, (rctl & ~0xC0u) | 0x40u), OXA_SUCCESS);
  }

  // Segmentation settings of an IPv4/TCP packet: 14 + 20 + 20 header
  // bytes, a 9000-byte payload, MSS 1448.
  void SegmentNineThousand() {
    // Writes the settings straight into the adapter's record. They take effect only once an
    // offload is enabled as well, which the caller does. 9000 bytes at 1448 each make six full
    // segments (8688 bytes) and a last one of 312, seven in all.
    TOLVA_TX_OFFLOAD_SETTINGS* s = _OxaTolvaTxOffloadSettings(rig_.record());
    s->PacketFlags = 0x10;
    s->PayloadLength = 9000;
    s->MaximumSegmentSize = 1448;
    s->L4HeaderLength = 20;
    s->MacHeaderLength = 14;
    s->IpHeaderLength = 20;
    s->Ipv4 = 1;
    s->L4Kind = 1;
  }

  // Switches the units and the loopback on at each call, so it can be used again after a reset;
  // the default seed makes it send the same frames each time.
  void LoopFrames(int count) {
    EnableMacLoopback();
    (void)SendAndReceive(count);
  }

  // Seeded frames sent one by one, each received back whole and in order;
  // the frames sent.
  std::vector<std::vector<std::uint8_t>> SendAndReceive(int count, std::uint32_t seed = 20261218) {
    // Sends one frame and takes it back before the next, so at most one is under way and neither
    // ring can fill up. The frames are returned so that a caller can compare them with a capture
    // or send one again.
    std::vector<std::vector<std::uint8_t>> sent;
    // A fixed seed keeps a failure repeatable within one build. The standard fixes the output of
    // mt19937 but not the mapping of uniform_int_distribution, so lengths may differ between
    // standard libraries.
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::uint32_t> lengths(60, 1514);
    std::vector<std::uint8_t> frame;
    // Large enough for the longest frame of 1514 bytes plus a 4-byte FCS, should the controller
    // keep it.
    std::vector<std::uint8_t> received(2048);
    for (int i = 0; i < count; ++i) {
      frame.resize(lengths(random));
      for (std::uint8_t& byte : frame) byte = static_cast<std::uint8_t>(random());
      frame[0] = 0x02;  // a unicast, locally administered destination
      sent.push_back(frame);
      EXPECT_EQ(OxaTransmitDataAndConfirm(h_, frame.data(), static_cast<std::uint32_t>(frame.size()), 0, nullptr),
                OXA_SUCCESS)
          << i;
      // The length goes in as the room in the buffer and comes back as the packet's size, so it
      // must be set again for each frame.
      std::uint32_t length = static_cast<std::uint32_t>(received.size());
      std::uint32_t flags = 0;
      EXPECT_EQ(OxaReceiveData(h_, received.data(), &length, &flags), OXA_SUCCESS) << i;
      // Looks at the whole test so far, not just this frame: an earlier failure anywhere also ends
      // the loop here, before a buffer that may not have been filled is compared. The frames sent
      // up to now are still returned.
      if (::testing::Test::HasFailure()) return sent;
      EXPECT_EQ(length, frame.size()) << i;
      // Bounded by the shorter of the two, so a wrong length is reported by the check above rather
      // than read past the end of the frame.
      EXPECT_EQ(std::memcmp(received.data(), frame.data(), std::min<std::size_t>(length, frame.size())), 0) << i;
      // Bit 0 of the receive flags is end of packet: each frame fits one descriptor, so each must
      // carry it.
      EXPECT_EQ(flags & 1, 1u) << i;
    }
    // Nothing more came back, and every pool buffer is free again.
    std::uint32_t length = static_cast<std::uint32_t>(received.size());
    EXPECT_EQ(OxaReceiveData(h_, received.data(), &length, nullptr), kUnavailable);
    // Finished sends must have given their buffers back. A reference left over here would mean
    // that a buffer stays taken although its frame has already returned.
    EXPECT_EQ(References(), 0);
    return sent;
  }

  // The adapter lives as long as this member. h_ is only borrowed from it, and no test here closes
  // the handle.
  ModuleRig rig_;
  OXA_ADAPTER_HANDLE h_ = nullptr;
};

// ---- queue records and ring memory ----

TEST_F(TolvaRings, DefaultStartGivesThePoolAndRingsOfTheDefaults) {
  Start();
  EXPECT_EQ(Pool().Count, 64u);
  EXPECT_EQ(Pool().BufferSize, 16384u);
  // With no explicit allocation, queue 0 gets a ring of 32 and the other transmit queues checked
  // get 8. Several expectations below depend on the 32, such as 31 free descriptors in an idle
  // ring.
  EXPECT_EQ(Tx(0).DescriptorCount, 32u);
  EXPECT_EQ(Tx(1).DescriptorCount, 8u);
  EXPECT_EQ(Tx(3).DescriptorCount, 8u);
  EXPECT_NE(Tx(0).HeadWriteBack, nullptr);
  EXPECT_EQ(Rx(0).DescriptorCount, 64u);
  EXPECT_EQ(Rx(0).BufferCount, 64u);
  EXPECT_EQ(Rx(1).Ring, nullptr);  // other receive queues wait for their selection
  std::uint32_t count = 0;
  // Without a queue argument the call reports the size of the ring, the full 32. The variant that
  // takes a queue counts free descriptors and stops at 31.
  EXPECT_EQ(OxaGetTransmitDescriptorCount(h_, &count), OXA_SUCCESS);
  EXPECT_EQ(count, 32u);
}

TEST_F(TolvaRings, CountOfTenGivesSixteenDescriptorsAndSixteenBuffers) {
  Start(10);
  // The pool keeps the requested 10 while the descriptor counts are rounded up to 16, so there can
  // be more transmit descriptors than pool buffers.
  EXPECT_EQ(Pool().Count, 10u);
  for (std::uint32_t queue = 0; queue < 4; ++queue) EXPECT_EQ(Tx(queue).DescriptorCount, 16u) << queue;
  OXA_TX_QUEUE_RECORD tx = Tx();
  // 0xFFFFFFFF marks a descriptor that holds no pool buffer. Check for it before using the value
  // as an index into Slots.
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(tx.BufferIndexes[i], 0xFFFFFFFFu);
  OXA_RX_QUEUE_RECORD rx = Rx();
  EXPECT_EQ(rx.DescriptorCount, 16u);
  // Receive buffers follow the rounded descriptor count, not the request, because each receive
  // descriptor must own a buffer from the start.
  EXPECT_EQ(rx.BufferCount, 16u);
  // The start set the rings up: lengths, head 0, receive tail on the last descriptor.
  EXPECT_EQ(rig_.Register(kTdlen), 16u * 16);
  // The length registers count bytes: 16 descriptors of 16 bytes are 256.
  EXPECT_EQ(rig_.Register(kRdlen), 16u * 16);
  EXPECT_EQ(rig_.Register(kRdh), 0u);
  // The tail rests on the last descriptor, 15, and not one past it, which would wrap round to the
  // head. After each receive it moves on to the descriptor just consumed.
  EXPECT_EQ(rig_.Register(kRdt), 15u);
  // Compares only the low 32 bits of the ring address; the cast drops the high half.
  EXPECT_EQ(rig_.Register(0x2800), static_cast<std::uint32_t>(rx.RingPhysicalAddress));
  for (std::uint32_t i = 0; i < 16; ++i) {
    const Desc& d = static_cast<Desc*>(rx.Ring)[i];
    // Joins the two address words; the shift binds tighter than the OR, so the high word is moved
    // before it is merged. Descriptor i must point at buffer i.
    EXPECT_EQ(d.d[0] | std::uint64_t{d.d[1]} << 32, rx.BufferPhysicalAddresses[i]) << i;
  }
  EXPECT_EQ(rx.NextToClean, 0u);
}

TEST_F(TolvaRings, FreeingTwiceIsHarmlessAndRecordsAreRefusedPastTheCount) {
  Start();
  EXPECT_EQ(OxaFreeTransmitResources(h_), OXA_SUCCESS);
  EXPECT_EQ(OxaFreeTransmitResources(h_), OXA_SUCCESS);
  // After the free the record can still be fetched, now with null pointers, so callers have to
  // test Ring before using it.
  EXPECT_EQ(Tx().Ring, nullptr);
  EXPECT_EQ(Tx().HeadWriteBack, nullptr);
  EXPECT_EQ(Pool().Slots, nullptr);
  // Starts at 7 so that the 0 below proves the failing call wrote its output.
  std::uint32_t count = 7;
  EXPECT_EQ(OxaGetTransmitDescriptorCount(h_, &count), kUnavailable);
  EXPECT_EQ(count, 0u);
  OXA_RX_QUEUE_RECORD rx{};
  // There are four queues, 0 to 3, so 4 is the first index refused.
  EXPECT_EQ(OxaGetReceiveQueueRecordOnQueue(h_, 4, &rx), OXA_INVALID_PARAMETER);
}

TEST_F(TolvaRings, SelectingTransmitQueueOneFirstAllocatesSetsUpAndEnablesIt) {
  // Opened but not started: whatever queue 1 has afterwards comes from the selection itself, which
  // has to allocate the ring, program its registers and set the enable bit, bit 25 of 0x3928.
  ASSERT_EQ(rig_.Open(kTxRx), OXA_SUCCESS);
  h_ = rig_.handle();
  EXPECT_EQ(Tx(1).Ring, nullptr);
  EXPECT_EQ(OxaSetCurrentTxQueue(h_, 1), OXA_SUCCESS);
  EXPECT_EQ(OxaGetCurrentTxQueue(h_), 1u);
  EXPECT_EQ(Tx(1).DescriptorCount, 8u);
  EXPECT_EQ(rig_.Register(0x3908), 8u * 16);
  EXPECT_NE(rig_.Register(0x3928) & (1u << 25), 0u);
  // A refused selection returns an error; only indexes below 4 are queues.
  EXPECT_EQ(OxaSetCurrentTxQueue(h_, 4), OXA_INVALID_PARAMETER);
}

TEST_F(TolvaRings, CalculationMethodsFollowTheDirection) {
  Start();
  // Method 4, the head write-back, exists for transmit only. Asked for on receive it is refused,
  // and the stored receive mode stays 0.
  EXPECT_EQ(OxaSetResourceCalculationMethod(h_, 4, FALSE), OXA_INVALID_PARAMETER);
  EXPECT_EQ(rig_.record()->RxCompletionMode, 0u);
  EXPECT_EQ(OxaSetResourceCalculationMethod(h_, 4, TRUE), OXA_SUCCESS);
  EXPECT_EQ(rig_.record()->TxCompletionMode, 4u);
  // Methods are single values 1, 2 and 4 and cannot be combined, so 3, which would be 1 and 2
  // together, is refused.
  EXPECT_EQ(OxaSetResourceCalculationMethod(h_, 3, TRUE), OXA_INVALID_PARAMETER);
  // The getter returns the set a direction supports, not the one selected: with 4 chosen for
  // transmit it still gives 7, that is 1 | 2 | 4. Receive lacks the head write-back and gives 3.
  EXPECT_EQ(OxaGetResourceCalculationMethod(h_, TRUE), 7u);
  EXPECT_EQ(OxaGetResourceCalculationMethod(h_, FALSE), 3u);
}

// ---- transmit path ----

struct HeadTailCase {
  // Register positions to plant, the status expected and the free count. A refused position must
  // also set the count to 0.
  std::uint32_t head;
  std::uint32_t tail;
  OXA_STATUS status;
  std::uint32_t free;
};

// The expected count is (head - tail - 1) modulo the ring size, the one being the descriptor kept
// back so that a full ring differs from an empty one. In a ring of 16, head 2 and tail 5 give -4,
// so 12; equal positions give 15.
class TolvaTxHeadTail : public TolvaRings, public testing::WithParamInterface<HeadTailCase> {};

TEST_P(TolvaTxHeadTail, FreeCountFromTheRegisters) {
  Start(10);  // rings of 16
  ASSERT_EQ(OxaSetResourceCalculationMethod(h_, 2, TRUE), OXA_SUCCESS);
  // The registers are set in the model directly. With the units off nothing moves them again
  // before the count is read.
  rig_.SetRegister(kTdh, GetParam().head);
  rig_.SetRegister(kTdt, GetParam().tail);
  // 99 is no possible result for this ring, so an output left unwritten fails the test.
  std::uint32_t free = 99;
  EXPECT_EQ(OxaGetTransmitDescriptorCountOnQueue(h_, 0, &free), GetParam().status);
  EXPECT_EQ(free, GetParam().free);
}

// Index 16 is the first one outside a ring of 16, so the boundary itself is covered for the head,
// and a far larger value for the tail.
INSTANTIATE_TEST_SUITE_P(Positions, TolvaTxHeadTail,
                         testing::Values(HeadTailCase{2, 5, OXA_SUCCESS, 12}, HeadTailCase{5, 2, OXA_SUCCESS, 2},
                                         HeadTailCase{0, 0, OXA_SUCCESS, 15},
                                         // Positions outside the ring are refused, nothing counted.
                                         HeadTailCase{16, 2, kBadIndex, 0}, HeadTailCase{3, 0x40, kBadIndex, 0}));

TEST_F(TolvaRings, ThreeFreeDescriptorsTakeOnlyAnEndOfPacket) {
  Start();
  // Method 2 counts from the registers, which lets the test create a nearly full ring by moving
  // the head alone: 4 - 0 - 1 = 3.
  ASSERT_EQ(OxaSetResourceCalculationMethod(h_, 2, TRUE), OXA_SUCCESS);
  rig_.SetRegister(kTdh, 4);  // tail 0: 3 free
  // Built without the end-of-packet bit, as the middle piece of a larger packet would be. Such a
  // piece must leave room for what follows, so the last three descriptors are closed to it.
  Desc descriptor{{0, 0, 0x0A000000 | 60, 0}};
  EXPECT_EQ(OxaTransmitDescriptorOnQueue(h_, 0, &descriptor), kUnavailable);
  // A refused descriptor must leave the tail alone, or the controller would fetch a slot that was
  // never written.
  EXPECT_EQ(rig_.Register(kTdt), 0u);
  descriptor.d[2] |= TOLVA_TXD_END_OF_PACKET;
  EXPECT_EQ(OxaTransmitDescriptorOnQueue(h_, 0, &descriptor), OXA_SUCCESS);
  // Posting moved the tail to 1, so the free count drops to 4 - 1 - 1 = 2, below what even a final
  // descriptor needs.
  EXPECT_EQ(rig_.Register(kTdt), 1u);
  EXPECT_EQ(TxRing()[0].d[2], 0x0B000000u | 60);
  // Two left now: refused whatever the descriptor.
  EXPECT_EQ(OxaTransmitDescriptorOnQueue(h_, 0, &descriptor), kUnavailable);
}

TEST_F(TolvaRings, LegacyTransmitCopiesIntoAPoolBufferAndPostsIt) {
  Start();
  std::vector<std::uint8_t> frame(100);
  std::iota(frame.begin(), frame.end(), 1);
  // The tag travels in the upper 16 bits of the flags, giving 0x01230005 here, and ends up in the
  // upper half of d[3].
  std::uint32_t flags = 1 | 4 | 0x0123u << 16;  // end of packet, VLAN insert with tag 0x123
  EXPECT_EQ(OxaTransmitData(h_, frame.data(), 100, &flags), OXA_SUCCESS);
  const Desc& d = TxRing()[0];
  const std::uint32_t buffer = Tx().BufferIndexes[0];
  // Stops the test if the descriptor holds no buffer, since 0xFFFFFFFF would index far outside
  // Slots below.
  ASSERT_LT(buffer, Pool().Count);
  EXPECT_EQ(d.d[0] | std::uint64_t{d.d[1]} << 32, Pool().Slots[buffer].PhysicalAddress);
  // Bit 30 requests the VLAN insertion and the low bits carry the length: 0x4B000064 for 100
  // bytes.
  EXPECT_EQ(d.d[2], 0x0B000000u | (1u << 30) | 100);
  EXPECT_EQ(d.d[3], 0x01230000u);
  EXPECT_EQ(std::memcmp(Pool().Slots[buffer].VirtualAddress, frame.data(), 100), 0);
  EXPECT_EQ(rig_.Register(kTdt), 1u);
  EXPECT_EQ(OxaGetNextTransmitDescriptor(h_, OXA_CURRENT_QUEUE), nullptr);
}

TEST_F(TolvaRings, PacketLargerThanAPoolBufferIsRefusedUncopied) {
  Start();
  // One byte more than the 16384 of a pool buffer. The check has to come before a buffer is taken,
  // which the unchanged tail and the zero reference count confirm; exactly 16384 is still
  // accepted.
  std::vector<std::uint8_t> frame(16385, 0xEE);
  EXPECT_EQ(OxaTransmitData(h_, frame.data(), 16385, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(rig_.Register(kTdt), 0u);
  EXPECT_EQ(References(), 0);
  EXPECT_EQ(OxaTransmitData(h_, frame.data(), 16384, nullptr), OXA_SUCCESS);
  EXPECT_EQ(References(), 1);
}

TEST_F(TolvaRings, WriteBackCountWalksToTheFirstBusyDescriptorAndReleasesDoneBuffers) {
  Start();
  // Method 1 looks at the descriptors in memory instead of the registers, so the test can play the
  // controller by setting the done bit itself.
  ASSERT_EQ(OxaSetResourceCalculationMethod(h_, 1, TRUE), OXA_SUCCESS);
  std::uint8_t frame[64] = {};
  ASSERT_EQ(OxaTransmitData(h_, frame, 64, nullptr), OXA_SUCCESS);
  std::uint32_t free = 0;
  EXPECT_EQ(OxaGetTransmitDescriptorCountOnQueue(h_, 0, &free), OXA_SUCCESS);
  // 32 descriptors less the busy one leave 31, less the one kept back 30.
  EXPECT_EQ(free, 30u);  // 31 clean after the posted one, one kept back
  EXPECT_EQ(References(), 1);
  // Stands in for the controller's write-back. The next count finds the descriptor finished and
  // releases its buffer.
  TxRing()[0].d[3] |= TOLVA_TXD_DONE;
  EXPECT_EQ(OxaGetTransmitDescriptorCountOnQueue(h_, 0, &free), OXA_SUCCESS);
  EXPECT_EQ(free, 31u);
  // Counting has a side effect: it is the count that drops the references of finished descriptors,
  // so a caller that never counts may run out of pool buffers.
  EXPECT_EQ(References(), 0);
  EXPECT_EQ(Tx().BufferIndexes[0], 0xFFFFFFFFu);
}

TEST_F(TolvaRings, LoadPacketsCyclesTheBuffersOverTheDescriptors) {
  Start();
  std::vector<std::uint8_t> packets(4 * 64);
  // Fills the four packets with the values 1 to 4, so that the pool buffers can be told apart
  // afterwards.
  for (std::size_t i = 0; i < packets.size(); ++i) packets[i] = static_cast<std::uint8_t>(i / 64 + 1);
  std::uint32_t count = 10;
  // 256 bytes in pieces of 64 are four packets, spread over the ten descriptors asked for.
  ASSERT_EQ(OxaLoadPackets(h_, 0, packets.data(), 256, 64, &count), OXA_SUCCESS);
  EXPECT_EQ(count, 10u);
  OXA_TX_QUEUE_RECORD tx = Tx();
  // Descriptor i uses buffer i modulo 4; the packets are copied once and shared, not copied for
  // each descriptor.
  const std::uint32_t expected[10] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1};
  for (std::uint32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(tx.BufferIndexes[i], expected[i]) << i;
    const Desc& d = static_cast<Desc*>(tx.Ring)[i];
    EXPECT_EQ(d.d[2], 0x0B000000u | 64) << i;
    // A loaded descriptor has bit 0 of d[3] set until it is started; starting clears it.
    EXPECT_EQ(d.d[3], 1u) << i;
  }
  EXPECT_EQ(tx.BufferIndexes[10], 0xFFFFFFFFu);
  // One reference for each descriptor: buffers 0 and 1 are held three times, buffers 2 and 3
  // twice, which makes 10. A buffer may be reused only after its last holder has finished.
  EXPECT_EQ(References(), 4 + 6);
  for (std::uint32_t b = 0; b < 4; ++b) {
    // Looks at the last byte of each copy, so a copy that stopped short would show.
    EXPECT_EQ(static_cast<std::uint8_t*>(Pool().Slots[b].VirtualAddress)[63], b + 1);
  }
  EXPECT_EQ(rig_.Register(kTdt), 0u);  // loaded, not started
}

TEST_F(TolvaRings, TransmitPacketsOfTheRingSizePostsOneLess) {
  Start();
  std::vector<std::uint8_t> packets(2 * 60, 0x11);
  // Asks for far more than the ring holds; the call has to limit the count and report what it
  // really posted.
  std::uint32_t count = 0xFFFFFFFF;
  ASSERT_EQ(OxaTransmitPackets(h_, 0, packets.data(), 120, 60, &count), OXA_SUCCESS);
  // The tail must not catch up with the head, or a full ring would look empty, so 31 of the 32
  // descriptors can be outstanding.
  EXPECT_EQ(count, 31u);
  EXPECT_EQ(rig_.Register(kTdt), 31u);
  EXPECT_EQ(Tx().NextToUse, 31u);
  Desc* ring = TxRing();
  for (std::uint32_t i = 0; i < 31; ++i) EXPECT_EQ(ring[i].d[3] & 1, 0u) << i;
  // Descriptor 31 was loaded but not started, so it keeps the bit that the 31 posted ones have
  // lost.
  EXPECT_EQ(ring[31].d[3] & 1, 1u);
}

TEST_F(TolvaRings, TransmitPacketsRefusesATailOutsideTheRing) {
  Start();
  // Both positions lie outside the default ring of 32. The call must refuse them before it uses
  // the tail as an index into ring memory.
  rig_.SetRegister(kTdt, 40);
  rig_.SetRegister(kTdh, 41);
  std::uint32_t count = 4;
  EXPECT_EQ(OxaTransmitPackets(h_, 0, nullptr, 0, 0, &count), kBadIndex);
}

TEST_F(TolvaRings, AdvancedSegmentationPostsAContextBeforeTheData) {
  Start();
  // Type 1 selects the newer descriptor form of the device. On this id that is the advanced one,
  // with a separate context descriptor for offload settings.
  ASSERT_EQ(OxaSetTxDescriptorType(h_, 1), OXA_SUCCESS);
  OXA_ADAPTER_STRUCTURE* adapter = rig_.record();
  adapter->EnabledOffloads = 0x2000;
  SegmentNineThousand();
  // Only the 54 header bytes are handed over, while the settings speak of 9000 payload bytes. That
  // is enough here, because the transmit unit is off and nothing reads the packet.
  std::vector<std::uint8_t> frame(54, 0x33);
  ASSERT_EQ(OxaTransmitData(h_, frame.data(), 54, nullptr), OXA_SUCCESS);
  const Desc* ring = TxRing();
  // The context must stand in front of the data descriptor, because the data that follows is sent
  // under its settings. Form 0x20200000 is the context, 0x20300000 the data.
  EXPECT_EQ(ring[0].d[2] & TOLVA_TXD_FORM_MASK, 0x20200000u);
  EXPECT_EQ(ring[0].d[2] & (3u << 10), 3u << 10);  // IPv4, TCP
  // Segment size in the upper half, TCP header length from bit 8: 1448 is 0x5A8 and 20 << 8 is
  // 0x1400, together 0x05A81400.
  EXPECT_EQ(ring[0].d[3], 1448u << 16 | 20u << 8);
  // MAC header length from bit 9 and IP header length below it: 14 << 9 is 0x1C00, plus 20 gives
  // 0x1C14.
  EXPECT_EQ(ring[0].d[0], 14u << 9 | 20u);
  EXPECT_EQ(ring[1].d[2] & TOLVA_TXD_FORM_MASK, 0x20300000u);
  EXPECT_NE(ring[1].d[2] & (1u << 31), 0u);
  EXPECT_EQ(ring[1].d[3] & (3u << 8), 3u << 8);
  // The payload length comes from the settings and not from the 54 bytes passed in, since with
  // segmentation the field covers the payload without the headers.
  EXPECT_EQ(ring[1].d[3] >> 14, 9000u);
  EXPECT_EQ(rig_.Register(kTdt), 2u);
}

TEST_F(TolvaRings, AdvancedDataWithoutOffloadsCarriesThePayloadLength) {
  Start();
  ASSERT_EQ(OxaSetTxDescriptorType(h_, 1), OXA_SUCCESS);
  std::uint8_t frame[60] = {};
  ASSERT_EQ(OxaTransmitData(h_, frame, 60, nullptr), OXA_SUCCESS);
  EXPECT_EQ(TxRing()[0].d[2], 0x2B300000u | 60);
  // Without segmentation the field, from bit 14 up, is the length of the whole frame: 60 << 14 =
  // 0xF0000.
  EXPECT_EQ(TxRing()[0].d[3], 60u << 14);
  // IPsec has no descriptor form on this id: nothing is posted.
  rig_.record()->EnabledOffloads = 0x8000;
  EXPECT_EQ(OxaTransmitData(h_, frame, 60, nullptr), 0xC86A0003);
  EXPECT_EQ(rig_.Register(kTdt), 1u);
}

// ---- receive path ----

TEST_F(TolvaRings, LegacyStatusAndErrorsBecomeTheFlags) {
  Start();
  LegacyWriteBack(0, 60, 0x03, 0x41);
  std::uint8_t packet[2048] = {};
  std::uint32_t length = sizeof packet;
  std::uint32_t flags = 0;
  ASSERT_EQ(OxaReceiveData(h_, packet, &length, &flags), OXA_SUCCESS);
  // End of packet gives bit 0 and the two error bits give 0x42. A packet with errors is still
  // delivered with OXA_SUCCESS, so callers have to look at the flags.
  EXPECT_EQ(flags, 0x43u);
  EXPECT_EQ(length, 60u);
  EXPECT_EQ(packet[59], static_cast<std::uint8_t>(59 ^ 0x5A));
  OXA_RX_QUEUE_RECORD rx = Rx();
  EXPECT_EQ(rx.NextToClean, 1u);
  // The tail moved from 63 to 0: handing back the descriptor just read keeps the tail one behind
  // the next one to clean.
  EXPECT_EQ(rig_.Register(kRdt), 0u);  // the descriptor just consumed
  // Re-armed, and its write-back kept in the copies.
  const Desc& d = static_cast<Desc*>(rx.Ring)[0];
  // Status and length are cleared, or the old done bit would pass for a new packet when the ring
  // comes round again.
  EXPECT_EQ(d.d[2] | d.d[3], 0u);
  // The copy is taken before the clearing, so it still shows the original status and errors,
  // 0x4103.
  EXPECT_EQ(static_cast<Desc*>(rx.ShadowRing)[0].d[3], 0x4103u);
  // Error bit 3 has no flag; a VLAN packet carries its tag.
  LegacyWriteBack(1, 64, 0x0B, 0x08, 0x123);
  length = sizeof packet;
  ASSERT_EQ(OxaReceiveData(h_, packet, &length, &flags), OXA_SUCCESS);
  // Status 0x0B is done, end of packet and the VLAN bit 0x08, so the tag goes to the upper half:
  // 0x01230001. The error bit leaves no trace.
  EXPECT_EQ(flags, 1u | 0x123u << 16);
  // The next one is not done: nothing consumed.
  EXPECT_EQ(OxaReceiveData(h_, packet, &length, &flags), kUnavailable);
  EXPECT_EQ(Rx().NextToClean, 2u);
}

// Length the device reports, room the caller offers, and bytes that should arrive: the smallest of
// the first two and the 16384 of the receive buffer.
struct LengthCase {
  std::uint32_t written_back;
  std::uint32_t caller;
  std::uint32_t received;
};

class TolvaRxLength : public TolvaRings, public testing::WithParamInterface<LengthCase> {};

TEST_P(TolvaRxLength, CopyIsBoundedByPacketCallerAndBuffer) {
  Start();
  LegacyWriteBack(0, GetParam().written_back, 0x03, 0);
  // Sixteen guard bytes follow the caller's area, so the first byte after the copy exists even
  // when the copy fills the area completely.
  std::vector<std::uint8_t> packet(GetParam().caller + 16, 0xCC);
  std::uint32_t length = GetParam().caller;
  ASSERT_EQ(OxaReceiveData(h_, packet.data(), &length, nullptr), OXA_SUCCESS);
  EXPECT_EQ(length, GetParam().received);
  EXPECT_EQ(packet[GetParam().received], 0xCC);  // nothing past what was received
}

INSTANTIATE_TEST_SUITE_P(Lengths, TolvaRxLength,
                         testing::Values(LengthCase{128, 64, 64}, LengthCase{60, 64, 60},
                                         // A length above the receive buffer stops at its end.
                                         LengthCase{0xFFFF, 0x10000, 16384}));

TEST_F(TolvaRings, AdvancedWriteBackFlagsAndReArm) {
  Start();
  ASSERT_EQ(OxaSetRxDescriptorType(h_, 1), OXA_SUCCESS);
  OXA_RX_QUEUE_RECORD rx = Rx();
  Desc* d = static_cast<Desc*>(rx.Ring);
  // The advanced write-back swaps the words: status in the low bits and errors in the top byte of
  // d[2], length in d[3]. The same error and status values must give the same flags, 0x43, as in
  // the legacy form.
  d[0].d[2] = 0x41u << 24 | 0x3;  // errors, end of packet, done
  d[0].d[3] = 90;
  std::uint8_t packet[256];
  std::uint32_t length = sizeof packet;
  std::uint32_t flags = 0;
  ASSERT_EQ(OxaReceiveData(h_, packet, &length, &flags), OXA_SUCCESS);
  EXPECT_EQ(flags, 0x43u);
  EXPECT_EQ(length, 90u);
  const std::uint64_t physical = rx.BufferPhysicalAddresses[0];
  EXPECT_EQ(d[0].d[0], static_cast<std::uint32_t>(physical));
  // In this form the address is written into the second half too, which replaces the status word
  // and so removes the old done bit. The legacy form clears these words instead.
  EXPECT_EQ(d[0].d[2], static_cast<std::uint32_t>(physical));
  // The split receive control asks for the advanced one-buffer form.
  EXPECT_EQ((rig_.Register(0x280C) >> 25) & 7, 1u);
}

struct ReadyCase {
  std::uint32_t head;
  std::uint32_t tail;
  OXA_STATUS status;
  std::uint32_t ready;
};

// Finished descriptors are (head - tail) modulo the ring size, with none held back, unlike the
// free count for transmit. In a ring of 16, head 3 and tail 1 give 2; head 1 and tail 3 give -2,
// so 14.
class TolvaRxReady : public TolvaRings, public testing::WithParamInterface<ReadyCase> {};

TEST_P(TolvaRxReady, HeadTailModeCountsFromTheRegisters) {
  Start(10);
  ASSERT_EQ(OxaSetResourceCalculationMethod(h_, 2, FALSE), OXA_SUCCESS);
  rig_.SetRegister(kRdh, GetParam().head);
  rig_.SetRegister(kRdt, GetParam().tail);
  std::uint32_t ready = 99;
  EXPECT_EQ(OxaGetReceiveResourceCountOnQueue(h_, 0, &ready), GetParam().status);
  EXPECT_EQ(ready, GetParam().ready);
}

INSTANTIATE_TEST_SUITE_P(Positions, TolvaRxReady,
                         testing::Values(ReadyCase{3, 1, OXA_SUCCESS, 2}, ReadyCase{1, 3, OXA_SUCCESS, 14},
                                         ReadyCase{16, 1, kBadIndex, 0}, ReadyCase{2, 0xFFFF, kBadIndex, 0}));

TEST_F(TolvaRings, WriteBackModeCountsConsecutiveDoneDescriptors) {
  Start(10);
  LegacyWriteBack(0, 60, 0x03, 0);
  LegacyWriteBack(1, 60, 0x03, 0);
  // Descriptor 2 is left unfinished on purpose. The count stops at the gap and gives 2, because
  // packets are taken in ring order and number 3 cannot be reached yet.
  LegacyWriteBack(3, 60, 0x03, 0);
  std::uint32_t ready = 0;
  EXPECT_EQ(OxaGetReceiveResourceCountOnQueue(h_, 0, &ready), OXA_SUCCESS);
  EXPECT_EQ(ready, 2u);
}

// ---- frames through the simulated controller ----

TEST_F(TolvaRings, MacLoopbackReturnsEveryFrameWholeAndInOrder) {
  // 100 frames are more than either default ring holds, 32 for transmit and 64 for receive, so
  // both indexes wrap round.
  Start();
  LoopFrames(100);
}

TEST_F(TolvaRings, AResetSetsTheRingsUpAgainAndFramesStillLoop) {
  Start();
  // Moves the ring indexes away from 0 first, so that the zeros after the reset show they were
  // really set again.
  LoopFrames(3);
  ASSERT_EQ(OxaResetAdapter(h_), OXA_SUCCESS);
  EXPECT_EQ(rig_.record()->Stopped, 0);
  EXPECT_EQ(Tx().NextToUse, 0u);
  EXPECT_EQ(Rx().NextToClean, 0u);
  // Last descriptor of the default receive ring of 64, as after a first start.
  EXPECT_EQ(rig_.Register(kRdt), 63u);
  LoopFrames(3);
}

TEST_F(TolvaRings, UnitsAndSingleQueuesSwitch) {
  Start();
  ASSERT_EQ(OxaSetReceiveUnit(h_, TRUE), OXA_SUCCESS);
  EXPECT_EQ(rig_.Register(0x100) & 0x801Eu, 0x801Eu);
  ASSERT_EQ(OxaStopAdapter(h_), OXA_SUCCESS);
  // Stopping has to clear the bits the receive unit set (1 to 4 and 15), then also the transmit
  // enable and the valid bit of the first receive address.
  EXPECT_EQ(rig_.Register(0x100) & 0x801Eu, 0u);
  EXPECT_EQ(rig_.Register(0x400) & 2u, 0u);
  EXPECT_EQ(rig_.Register(0x5404) & (1u << 31), 0u);
  // The queue's own enable survives the stop: units and queues are separate switches.
  EXPECT_TRUE(OxaIsQueueEnabled(h_, 0, FALSE));
  EXPECT_EQ(OxaDisableRxQueue(h_, 0), OXA_SUCCESS);
  EXPECT_FALSE(OxaIsQueueEnabled(h_, 0, FALSE));
  EXPECT_EQ(OxaDisableRxQueue(h_, 4), OXA_INVALID_PARAMETER);
}

TEST_F(TolvaRings, HeadWriteBackModeCountsFromTheWrittenHead) {
  ASSERT_EQ(rig_.Open(kTxRx), OXA_SUCCESS);
  h_ = rig_.handle();
  // Chosen between open and start, because the start is what programs the write-back address into
  // 0x3838; bit 0 of that register switches the feature on.
  ASSERT_EQ(OxaSetResourceCalculationMethod(h_, 4, TRUE), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(h_), OXA_SUCCESS);
  OXA_TX_QUEUE_RECORD tx = Tx();
  EXPECT_EQ(rig_.Register(0x3838), static_cast<std::uint32_t>(tx.HeadWriteBackPhysicalAddress) | 1u);
  EnableMacLoopback();
  std::uint8_t frame[60] = {0x02};
  ASSERT_EQ(OxaTransmitDataAndConfirm(h_, frame, 60, 0, nullptr), OXA_SUCCESS);
  // The controller wrote the index after the sent descriptor to memory. The buffer is still held
  // at this point and is released only by the count below.
  EXPECT_EQ(*tx.HeadWriteBack, 1u);
  EXPECT_EQ(References(), 1);
  std::uint32_t free = 0;
  ASSERT_EQ(OxaGetTransmitDescriptorCountOnQueue(h_, 0, &free), OXA_SUCCESS);
  // Head and tail are both 1, an idle ring: 32 less the one kept back.
  EXPECT_EQ(free, 31u);
  EXPECT_EQ(References(), 0);  // the walk back from the head released the sent buffer
  // A written-back head outside the ring is refused.
  *tx.HeadWriteBack = 40;
  EXPECT_EQ(OxaGetTransmitDescriptorCountOnQueue(h_, 0, &free), 0xC86A2027);
  EXPECT_EQ(free, 0u);
}

// The seeds of the receive fuzz target pass its check, one after the other
// on one started adapter as the fuzz target runs them.
TEST_F(TolvaRings, EveryReceiveFuzzSeedPassesTheCheck) {
  Start();
  namespace fs = std::filesystem;
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module0/fuzz/corpus/rx";
  // directory_iterator throws on a path that does not exist, so the path is checked first.
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The adapter is not reset between seeds and directory order is unspecified, so a seed must
    // pass from whatever ring position the one before it left.
    const tolva_rx_fuzz::CheckResult result =
        tolva_rx_fuzz::CheckReceive(h_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << entry.path().filename() << ": " << result.failure;
    ++seeds;
  }
  // Keeps an emptied corpus directory from passing with nothing checked.
  EXPECT_GE(seeds, 6);
}

// ---- forms and rules of other generations ----

class TolvaRingsFaddo : public TolvaRings {
 protected:
  TolvaRingsFaddo() : TolvaRings(OMBEL_DEV_ID_FADDO_COPPER) {}
};

TEST_F(TolvaRingsFaddo, ExtendedFormsFollowTheDescriptorType) {
  Start();
  // On this id type 1 means the extended form, and bit 15 of 0x5008 is where the choice shows in a
  // register.
  ASSERT_EQ(OxaSetRxDescriptorType(h_, 1), OXA_SUCCESS);
  EXPECT_NE(rig_.Register(0x5008) & (1u << 15), 0u);
  ASSERT_EQ(OxaSetTxDescriptorType(h_, 1), OXA_SUCCESS);
  std::uint8_t frame[60] = {};
  ASSERT_EQ(OxaTransmitData(h_, frame, 60, nullptr), OXA_SUCCESS);
  // The form bits are 0x20100000 here instead of the advanced 0x20300000; the command byte and the
  // length match.
  EXPECT_EQ(TxRing()[0].d[2], 0x2B100000u | 60);
  EXPECT_EQ(TxRing()[0].d[3], 0u);  // no payload field in the extended form
  // An extended write-back without end of packet clears the caller's flags.
  Desc* rx = RxRing();
  rx[0].d[2] = 0x41u << 24 | 0x1;
  rx[0].d[3] = 60;
  std::uint8_t packet[128];
  std::uint32_t length = sizeof packet;
  // Set beforehand so that the 0 afterwards proves the flags were written. Without end of packet
  // even the error bits are left out.
  std::uint32_t flags = 0xFFFF;
  ASSERT_EQ(OxaReceiveData(h_, packet, &length, &flags), OXA_SUCCESS);
  EXPECT_EQ(flags, 0u);
  rx[1].d[2] = 0x41u << 24 | 0x3;
  rx[1].d[3] = 60;
  // The length is still 60 from the first packet and now serves as the room offered, just enough
  // for this one.
  ASSERT_EQ(OxaReceiveData(h_, packet, &length, &flags), OXA_SUCCESS);
  EXPECT_EQ(flags, 0x43u);
  // The rings of this generation have no per-queue enable.
  EXPECT_EQ(OxaDisableRxQueue(h_, 0), OXA_INVALID_PARAMETER);
}

class TolvaRingsJarnel : public TolvaRings {
 protected:
  TolvaRingsJarnel() : TolvaRings(OMBEL_DEV_ID_JARNEL_COPPER) {}
};

TEST_F(TolvaRingsJarnel, PoolModeKeepsPromiscuousModesOff) {
  Start();
  // Must be set before the receive unit is switched on, since the enable call decides from this
  // register which receive bits to use.
  rig_.SetRegister(0x5818, 3);
  ASSERT_EQ(OxaSetReceiveUnit(h_, TRUE), OXA_SUCCESS);
  const std::uint32_t rctl = rig_.Register(0x100);
  // Bits 3, 4 and 15 stay clear, although the same call sets them on the Hosmi adapter, where this
  // register is not set.
  EXPECT_EQ(rctl & 0x8018u, 0u);
  EXPECT_NE(rctl & 0x6u, 0u);
  EXPECT_NE(rig_.Register(0x5404) & (1u << 31), 0u);
}

TEST_F(TolvaRingsJarnel, MacSecurityWinsOverIpSecAndNeedsNoContext) {
  Start();
  ASSERT_EQ(OxaSetTxDescriptorType(h_, 1), OXA_SUCCESS);
  // Enables both offloads, 0x8000 for IPsec and 0x4000 for MAC security. The per-packet setting
  // below then decides which one is used.
  rig_.record()->EnabledOffloads = 0xC000;
  TOLVA_TX_OFFLOAD_SETTINGS* s = _OxaTolvaTxOffloadSettings(rig_.record());
  s->MacSecurity = 1;
  std::uint8_t frame[60] = {};
  ASSERT_EQ(OxaTransmitData(h_, frame, 60, nullptr), OXA_SUCCESS);
  // One descriptor only: MAC security is a single bit, 18, in the data descriptor and needs no
  // context before it.
  EXPECT_EQ(rig_.Register(kTdt), 1u);
  EXPECT_NE(TxRing()[0].d[2] & (1u << 18), 0u);
  // Without the flag the IPsec context goes first.
  s->MacSecurity = 0;
  s->Ipv4 = 1;
  s->MacHeaderLength = 14;
  s->IpHeaderLength = 20;
  ASSERT_EQ(OxaTransmitData(h_, frame, 60, nullptr), OXA_SUCCESS);
  // Two more descriptors, the context at index 1 and the data at 2. The data now carries the IPsec
  // bit, bit 10 of d[3], and no longer the MAC security bit.
  EXPECT_EQ(rig_.Register(kTdt), 3u);
  EXPECT_EQ(TxRing()[1].d[2] & (TOLVA_TXD_FORM_MASK | (1u << 10)), 0x20200000u | (1u << 10));
  EXPECT_EQ(TxRing()[1].d[0], 14u << 9 | 20u);
  EXPECT_NE(TxRing()[2].d[3] & (1u << 10), 0u);
  EXPECT_EQ(TxRing()[2].d[2] & (1u << 18), 0u);
}

class TolvaRingsPembrix : public TolvaRings {
 protected:
  TolvaRingsPembrix()
      : TolvaRings(OMBEL_DEV_ID_PEMBRIX_COPPER, {{"fwsm", "0x8000"}, {"shadow_ram", {{"flash_size", 65536}}}}) {}
};

TEST_F(TolvaRingsPembrix, AdvancedDescriptorsLoopFramesBothWays) {
  Start();
  ASSERT_EQ(OxaSetTxDescriptorType(h_, 1), OXA_SUCCESS);
  ASSERT_EQ(OxaSetRxDescriptorType(h_, 1), OXA_SUCCESS);
  // Eight frames do not fill the ring of 32, so descriptor 0 still belongs to the first frame when
  // it is inspected below.
  LoopFrames(8);
  // The advanced form's payload length went out with each frame.
  EXPECT_EQ(TxRing()[0].d[2] & TOLVA_TXD_FORM_MASK, 0x20300000u);
  EXPECT_NE(TxRing()[0].d[3] >> 14, 0u);
}


// ---- frames end to end: loopback modes, counters, capture, offloads ----

constexpr std::uint32_t kGoodReceived = 26;     // statistics block counters
// Both constants are indexes of 64-bit counters in the statistics block, not register offsets.
constexpr std::uint32_t kGoodTransmitted = 29;
using tolva_test::kBufferTooSmall;
using tolva_test::kNoTimestamp;

OXA_STATUS ResetLinkTo(OXA_ADAPTER_HANDLE h, std::uint32_t loopback, std::uint32_t forced = 0xFFFF) {
  // Starts from the current settings, so just the loopback mode and the forced speed change. The
  // status is returned unchecked because, after leaving loopback, callers do not wait for the link
  // to be up.
  OXA_LINK_SETTINGS settings{};
  EXPECT_EQ(OxaGetLinkSettings(h, &settings), OXA_SUCCESS);
  settings.LoopbackMode = loopback;
  settings.ForcedSpeedDuplex = forced;
  OXA_LINK_STATE state{};
  state.Size = sizeof(state);
  return OxaResetLink(h, &settings, &state);
}

std::uint32_t LoopbackReported(OXA_ADAPTER_HANDLE h) {
  OXA_LINK_STATE state{};
  // The size has to be filled in before the call; it tells the library which structure the caller
  // has.
  state.Size = sizeof(state);
  EXPECT_EQ(OxaGetLinkState(h, &state), OXA_SUCCESS);
  return state.LoopbackMode;
}

std::vector<std::uint64_t> Statistics(OXA_ADAPTER_HANDLE h) {
  std::vector<std::uint64_t> counters(TOLVA_STATISTICS_BLOCK_COUNTERS);
  EXPECT_EQ(OxaGetAdapterStatistics(h, counters.data(), TOLVA_STATISTICS_BLOCK_BYTES), OXA_SUCCESS);
  return counters;
}

using tolva_test::FileBytes;

std::uint32_t Le32(const std::uint8_t* p) {
  // The top byte is converted to unsigned before the shift, since shifting an int into its sign
  // bit is not portable.
  return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Be16(const std::vector<std::uint8_t>& f, std::size_t at) {
  return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]);
}
std::uint32_t Be32(const std::vector<std::uint8_t>& f, std::size_t at) {
  return static_cast<std::uint32_t>(Be16(f, at)) << 16 | Be16(f, at + 2);
}

// The one's-complement sum of 16-bit words, folded.
std::uint16_t Fold(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0) {
  // Adds big-endian words, and an odd last byte counts as the high half of a word. Over data that
  // includes a correct checksum the folded result is 0xFFFF, which is how the segmentation test
  // uses it. The sum argument carries in the TCP pseudo header.
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
  if ((n & 1) != 0) sum += static_cast<std::uint32_t>(p[n - 1] << 8);
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

// An untagged IPv4/TCP frame: 14 + 20 + 20 header bytes, checksums left 0.
std::vector<std::uint8_t> TcpFrame(std::uint16_t source_port, std::uint16_t destination_port,
                                   const std::vector<std::uint8_t>& payload) {
  // Fixed layout the tests index into: IP total length at 16, addresses at 26, ports at 34, TCP
  // sequence number at 38, payload at 54.
  std::vector<std::uint8_t> f = {0x02, 0, 0, 0, 0, 1, 0x02, 0, 0, 0, 0, 2, 0x08, 0x00};
  const auto total = static_cast<std::uint16_t>(40 + payload.size());
  const std::uint8_t ip[20] = {0x45, 0, static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total), 0x12,
                               0x34, 0x40, 0, 64, 6, 0, 0, 192, 168, 1, 10, 192, 168, 1, 20};
  f.insert(f.end(), std::begin(ip), std::end(ip));
  // The sequence number 0x10203040 is repeated in the segmentation test as the expected start;
  // change both together.
  const std::uint8_t tcp[20] = {static_cast<std::uint8_t>(source_port >> 8), static_cast<std::uint8_t>(source_port),
                                static_cast<std::uint8_t>(destination_port >> 8),
                                static_cast<std::uint8_t>(destination_port), 0x10, 0x20, 0x30, 0x40, 0, 0, 0, 0,
                                0x50, 0x18, 0xFF, 0xFF, 0, 0, 0, 0};
  f.insert(f.end(), std::begin(tcp), std::end(tcp));
  f.insert(f.end(), payload.begin(), payload.end());
  // Pads short frames with zeros to 60 bytes, the Ethernet minimum without FCS. The IP length does
  // not count the padding.
  f.resize(std::max<std::size_t>(f.size(), 60));
  return f;
}

// Reads what is waiting on a queue (FCS stripped or not, the frame's bytes
// come first); empty when nothing is.
std::vector<std::uint8_t> ReceiveOn(OXA_ADAPTER_HANDLE h, std::uint32_t queue) {
  std::vector<std::uint8_t> bytes(16384);
  std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
  std::uint32_t flags = 0;
  // Any failure, not only an empty queue, comes back as an empty vector.
  if (OxaReceiveDataOnQueue(h, queue, bytes.data(), &length, &flags) != OXA_SUCCESS) return {};
  bytes.resize(length);
  return bytes;
}

using sim_test::Joined;
using sim_test::Tshark;

TEST_F(TolvaRings, ResetLinkMacLoopbackReturnsFramesCountsThemAndCapturesThem) {
  Start();
  ASSERT_EQ(OxaSetTransmitUnit(h_, TRUE), OXA_SUCCESS);
  ASSERT_EQ(OxaSetReceiveUnit(h_, TRUE), OXA_SUCCESS);
  const std::filesystem::path capture = rig_.machine().directory() / "loop.pcap";
  rig_.model().datapath()->SetCaptureFile(capture);
  // Advances the simulated clock by five seconds, so no real time passes.
  sim::advance_ns(5'000'000'000);  // the PHY's link comes up first
  ASSERT_EQ(ResetLinkTo(h_, TOLVA_LOOPBACK_MAC), OXA_SUCCESS) << rig_.Log();
  EXPECT_EQ(LoopbackReported(h_), TOLVA_LOOPBACK_MAC);
  // The counters are compared as differences, so whatever was counted before this point does not
  // matter.
  const std::vector<std::uint64_t> before = Statistics(h_);

  std::vector<std::vector<std::uint8_t>> sent = SendAndReceive(60);
  ASSERT_FALSE(HasFailure());
  // A buffer one byte short is refused, while the registers it read still count.
  std::vector<std::uint8_t> short_buffer(TOLVA_STATISTICS_BLOCK_BYTES - 1, 0xEE);
  // The block has 672 bytes, so 671 is one short. The refused call sits between the two batches on
  // purpose: if it dropped what it had read, the difference below would miss frames of the first
  // 60.
  EXPECT_EQ(OxaGetAdapterStatistics(h_, short_buffer.data(), 671), kBufferTooSmall);
  EXPECT_EQ(short_buffer, std::vector<std::uint8_t>(671, 0xEE));
  // Another seed, so the second batch differs from the first and a repeated frame would be noticed
  // in the capture.
  const std::vector<std::vector<std::uint8_t>> more = SendAndReceive(40, 7);
  ASSERT_FALSE(HasFailure());
  sent.insert(sent.end(), more.begin(), more.end());
  const std::vector<std::uint64_t> after = Statistics(h_);
  EXPECT_EQ(after[kGoodReceived] - before[kGoodReceived], 100u);
  EXPECT_EQ(after[kGoodTransmitted] - before[kGoodTransmitted], 100u);

  // The capture holds the hundred frames as they were sent, in order.
  const std::vector<std::uint8_t> pcap = FileBytes(capture);
  ASSERT_GE(pcap.size(), 24u);
  // The magic read low byte first shows a little-endian pcap file with microsecond timestamps. Its
  // header is 24 bytes long, with the link type at offset 20.
  EXPECT_EQ(Le32(&pcap[0]), 0xA1B2C3D4u);
  EXPECT_EQ(Le32(&pcap[20]), 1u);  // Ethernet
  std::size_t at = 24;
  std::uint64_t last_us = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_LE(at + 16, pcap.size()) << i;
    // Each record starts with 16 bytes: seconds, microseconds, captured length and original
    // length. Equal timestamps are accepted, since frames may fall in the same microsecond.
    const std::uint64_t us = std::uint64_t{Le32(&pcap[at])} * 1'000'000 + Le32(&pcap[at + 4]);
    EXPECT_GE(us, last_us) << i;
    last_us = us;
    const std::uint32_t length = Le32(&pcap[at + 8]);
    ASSERT_EQ(length, sent[i].size()) << i;
    EXPECT_EQ(Le32(&pcap[at + 12]), length) << i;
    ASSERT_LE(at + 16 + length, pcap.size());
    EXPECT_TRUE(std::equal(sent[i].begin(), sent[i].end(), pcap.begin() + static_cast<std::ptrdiff_t>(at + 16))) << i;
    at += 16 + length;
  }
  // Nothing may follow the last frame; a frame captured twice would show here.
  EXPECT_EQ(at, pcap.size());
  std::vector<std::string> listed;
  ASSERT_TRUE(Tshark(capture, "", &listed));
  EXPECT_EQ(listed.size(), 100u) << Joined(listed);

  // Mode 0 ends the loop (the link negotiates again): frames leave for the line.
  (void)ResetLinkTo(h_, TOLVA_LOOPBACK_NONE);
  EXPECT_EQ(LoopbackReported(h_), TOLVA_LOOPBACK_NONE);
  std::vector<std::uint8_t> frame = sent[0];
  ASSERT_EQ(OxaTransmitDataAndConfirm(h_, frame.data(), static_cast<std::uint32_t>(frame.size()), 0, nullptr),
            OXA_SUCCESS);
  EXPECT_TRUE(ReceiveOn(h_, 0).empty());
}

struct PhyFramesCase {
  const char* name;
  std::uint16_t device_id;
  std::uint32_t forced;
  std::uint16_t control;
};

class TolvaPhyLoopbackFrames : public TolvaRings, public testing::WithParamInterface<PhyFramesCase> {
 protected:
  // GetParam() can be used this early because gtest sets the parameter before it constructs the
  // fixture. Only the Pembrix id needs the extra model settings.
  TolvaPhyLoopbackFrames()
      : TolvaRings(GetParam().device_id, GetParam().device_id == OMBEL_DEV_ID_PEMBRIX_COPPER
                                             ? nlohmann::json{{"fwsm", "0x8000"},
                                                              {"shadow_ram", {{"flash_size", 65536}}}}
                                             : nlohmann::json::object()) {}
};

TEST_P(TolvaPhyLoopbackFrames, FramesLoopAtTheForcedSpeedAndModeZeroStopsThem) {
  const PhyFramesCase& c = GetParam();
  Start();
  ASSERT_EQ(OxaSetTransmitUnit(h_, TRUE), OXA_SUCCESS);
  ASSERT_EQ(OxaSetReceiveUnit(h_, TRUE), OXA_SUCCESS);
  ASSERT_EQ(ResetLinkTo(h_, TOLVA_LOOPBACK_PHY, c.forced), OXA_SUCCESS) << rig_.Log();
  std::uint16_t control = 0;
  ASSERT_EQ(OxaReadPhyRegister16(h_, 0, &control), OXA_SUCCESS);
  // Register 0 of the PHY is the standard control register. 0x4140 is loopback 0x4000, full duplex
  // 0x0100 and the 1000 Mb/s bit 0x0040; 0x6100 has the 100 Mb/s bit 0x2000 instead, and 0x4100
  // has neither, which is 10 Mb/s.
  EXPECT_EQ(control, c.control);
  EXPECT_EQ(LoopbackReported(h_), TOLVA_LOOPBACK_PHY);
  EXPECT_EQ(rig_.Register(0x100) & 0xC0, 0u);  // not the MAC's loop
  const std::vector<std::vector<std::uint8_t>> sent = SendAndReceive(5);
  ASSERT_FALSE(HasFailure());

  (void)ResetLinkTo(h_, TOLVA_LOOPBACK_NONE);  // the link negotiates again
  EXPECT_EQ(LoopbackReported(h_), TOLVA_LOOPBACK_NONE);
  // Asks the model itself, so the check does not rest on the library's own report alone.
  EXPECT_FALSE(rig_.model().loopback().phy);
  std::vector<std::uint8_t> frame = sent[0];
  (void)OxaTransmitDataAndConfirm(h_, frame.data(), static_cast<std::uint32_t>(frame.size()), 0, nullptr);
  EXPECT_TRUE(ReceiveOn(h_, 0).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, TolvaPhyLoopbackFrames,
    testing::Values(PhyFramesCase{"Hosmi1000", OMBEL_DEV_ID_HOSMI_COPPER, 0x20, 0x4140},
                    PhyFramesCase{"Hosmi100", OMBEL_DEV_ID_HOSMI_COPPER, 0x08, 0x6100},
                    PhyFramesCase{"Hosmi10", OMBEL_DEV_ID_HOSMI_COPPER, 0x02, 0x4100},
                    PhyFramesCase{"Pembrix1000", OMBEL_DEV_ID_PEMBRIX_COPPER, 0x20, 0x4140},
                    PhyFramesCase{"Pembrix100", OMBEL_DEV_ID_PEMBRIX_COPPER, 0x08, 0x6100},
                    PhyFramesCase{"Pembrix10", OMBEL_DEV_ID_PEMBRIX_COPPER, 0x02, 0x4100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TolvaRingsPembrix, SegmentationReturnsSegmentsWithRightChecksums) {
  Start();
  ASSERT_EQ(OxaSetTxDescriptorType(h_, 1), OXA_SUCCESS);
  ASSERT_EQ(OxaSetRxDescriptorType(h_, 1), OXA_SUCCESS);
  EnableMacLoopback();
  ASSERT_EQ(OxaSetOffloadMode(h_, TOLVA_OFFLOAD_SEGMENTATION), OXA_SUCCESS);
  SegmentNineThousand();
  std::vector<std::uint8_t> payload(9000);
  std::mt19937 random(34);
  for (std::uint8_t& b : payload) b = static_cast<std::uint8_t>(random());
  // Headers and payload make 9054 bytes, which fit one pool buffer of 16384, so the segmentation
  // starts from a single data descriptor.
  std::vector<std::uint8_t> packet = TcpFrame(40000, 80, payload);
  const std::filesystem::path capture = rig_.machine().directory() / "segments.pcap";
  rig_.model().datapath()->SetCaptureFile(capture);
  ASSERT_EQ(OxaTransmitDataAndConfirm(h_, packet.data(), static_cast<std::uint32_t>(packet.size()), 0, nullptr),
            OXA_SUCCESS);

  std::vector<std::uint8_t> joined;
  std::uint32_t sequence = 0x10203040;
  for (int i = 0; i < 7; ++i) {
    std::vector<std::uint8_t> f = ReceiveOn(h_, 0);
    ASSERT_GE(f.size(), 54u) << i;
    // The IP total length tells where the datagram ends: 1488 for a full segment, so 1502 bytes
    // with the MAC header.
    const std::size_t total = Be16(f, 16);
    ASSERT_LE(14 + total, f.size()) << i;
    f.resize(14 + total);  // the FCS, when kept, is not part of the datagram
    const std::size_t data = total - 40;
    EXPECT_EQ(data, i < 6 ? 1448u : 9000u - 6 * 1448) << i;
    EXPECT_EQ(Fold(&f[14], 20), 0xFFFF) << "IPv4 header checksum of segment " << i;
    // The TCP pseudo header: both addresses, protocol number 6 and the TCP length. TcpFrame left
    // the checksums at 0, so a right sum here can only come from the controller.
    const std::uint32_t pseudo = Fold(&f[26], 8) + 6u + static_cast<std::uint32_t>(total - 20);
    EXPECT_EQ(Fold(&f[34], total - 20, pseudo), 0xFFFF) << "TCP checksum of segment " << i;
    // Each segment's number has to advance by the payload before it, so the second one starts 1448
    // higher.
    EXPECT_EQ(Be32(f, 38), sequence) << i;
    sequence += static_cast<std::uint32_t>(data);
    joined.insert(joined.end(), f.begin() + 54, f.end());
  }
  EXPECT_EQ(joined, payload);
  EXPECT_TRUE(ReceiveOn(h_, 0).empty());
  // tshark checks both sums of every segment and lists none as bad.
  std::vector<std::string> all;
  std::vector<std::string> bad;
  ASSERT_TRUE(sim_test::TsharkChecksums(capture, &all, &bad));
  EXPECT_EQ(all.size(), 7u) << Joined(all);
  EXPECT_TRUE(bad.empty()) << Joined(bad);
}

// The Toeplitz hash of the input under the key, computed bit by bit.
std::uint32_t Toeplitz(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& input) {
  // For every 1 bit of the input, highest bit first, the 32 key bits starting at the same position
  // are XORed in. The key must be at least 4 bytes longer than the input: 12 bytes of input reach
  // key byte 15 of the 40.
  std::uint32_t hash = 0;
  for (std::size_t bit = 0; bit < input.size() * 8; ++bit) {
    if ((input[bit / 8] & (0x80 >> (bit % 8))) == 0) continue;
    std::uint32_t window = 0;
    for (std::size_t k = 0; k < 32; ++k) {
      const std::size_t at = bit + k;
      window = window << 1 | ((key[at / 8] >> (7 - at % 8)) & 1u);
    }
    hash ^= window;
  }
  return hash;
}

TEST_F(TolvaRingsPembrix, RssPutsEachFrameOnTheQueueItsHashSelects) {
  Start();
  ASSERT_EQ(OxaSetRxDescriptorType(h_, 1), OXA_SUCCESS);
  // Selecting a receive queue is what allocates its ring; without this loop queues 1 to 3 would
  // have nowhere to put a frame. Queue 0 is made current again afterwards.
  for (std::uint32_t q = 1; q < 4; ++q) ASSERT_EQ(OxaSetCurrentRxQueue(h_, q), OXA_SUCCESS);
  ASSERT_EQ(OxaSetCurrentRxQueue(h_, 0), OXA_SUCCESS);
  EnableMacLoopback();
  ASSERT_EQ(OxaSetOffloadMode(h_, TOLVA_OFFLOAD_RSS), OXA_SUCCESS);
  // The key as the adapter published it, byte 0 in the low byte of the first word.
  std::vector<std::uint8_t> key;
  for (std::uint32_t w = 0; w < 10; ++w)
    for (std::uint32_t b = 0; b < 4; ++b) key.push_back(static_cast<std::uint8_t>(rig_.Register(0x5C80 + 4 * w) >> (8 * b)));

  std::vector<int> hits(4, 0);
  for (std::uint16_t port = 1000; port < 1012; ++port) {
    std::vector<std::uint8_t> frame = TcpFrame(port, 443, std::vector<std::uint8_t>(32, 0x5A));
    // The hash covers 12 bytes in wire order: source address, destination address, source port and
    // destination port.
    std::vector<std::uint8_t> input(frame.begin() + 26, frame.begin() + 38);  // addresses and ports
    // The low seven bits of the hash choose one of 128 table entries, and the entry names the
    // queue.
    const std::uint32_t queue = OxaGetRssLookupTableEntry(h_, Toeplitz(key, input) & 0x7F);
    ASSERT_LT(queue, 4u);
    ASSERT_EQ(OxaTransmitDataAndConfirm(h_, frame.data(), static_cast<std::uint32_t>(frame.size()), 0, nullptr),
              OXA_SUCCESS);
    for (std::uint32_t q = 0; q < 4; ++q) {
      // All four queues are read after each frame, so a frame on the wrong queue is caught at once
      // and none is left over for the next port.
      const std::vector<std::uint8_t> got = ReceiveOn(h_, q);
      if (q != queue) {
        EXPECT_TRUE(got.empty()) << "port " << port << " also on queue " << q;
        continue;
      }
      ASSERT_GE(got.size(), frame.size()) << "port " << port << " not on queue " << q;
      EXPECT_TRUE(std::equal(frame.begin(), frame.end(), got.begin())) << port;
      ++hits[q];
    }
  }
  // Were the hits all on one queue, the test would also pass with no spreading at all; two used
  // queues rule that out.
  EXPECT_GE(std::count_if(hits.begin(), hits.end(), [](int n) { return n > 0; }), 2);
}

TEST_F(TolvaRingsPembrix, LoopedPtpFrameLatchesBothTimestamps) {
  Start();
  EnableMacLoopback();
  ASSERT_EQ(OxaSetOffloadMode(h_, TOLVA_OFFLOAD_TIME_SYNC), OXA_SUCCESS);
  std::uint64_t stamp = 0;
  // An ordinary frame is not stamped.
  std::vector<std::uint8_t> other = TcpFrame(1, 2, {});
  ASSERT_EQ(OxaTransmitDataAndConfirm(h_, other.data(), static_cast<std::uint32_t>(other.size()), 0, nullptr),
            OXA_SUCCESS);
  // Takes the ordinary frame out of the ring, so the next receive can only find the PTP frame.
  EXPECT_FALSE(ReceiveOn(h_, 0).empty());
  EXPECT_EQ(OxaGetTimeSyncTxTimestamp(h_, &stamp), kNoTimestamp);
  EXPECT_EQ(OxaGetTimeSyncRxTimestamp(h_, &stamp), kNoTimestamp);

  std::uint64_t before = 0;
  ASSERT_EQ(OxaGetTimeSyncSystemTime(h_, &before), OXA_SUCCESS);
  std::vector<std::uint8_t> ptp(90, 0);
  // The PTP multicast address as destination and EtherType 0x88F7. The zero after it is message
  // type Sync, one of the event messages that get timestamps.
  const std::uint8_t head[] = {0x01, 0x1B, 0x19, 0, 0, 0, 0x02, 0, 0, 0, 0, 3, 0x88, 0xF7};
  std::copy(std::begin(head), std::end(head), ptp.begin());
  // The sequence id lies at offset 30 of the PTP header. The bytes 0x43 and 0x21 are kept with the
  // first one low, so the register shows 0x2143.
  ptp[14 + 30] = 0x43;  // sequence id
  ptp[14 + 31] = 0x21;
  ASSERT_EQ(OxaTransmitDataAndConfirm(h_, ptp.data(), static_cast<std::uint32_t>(ptp.size()), 0, nullptr),
            OXA_SUCCESS);
  EXPECT_FALSE(ReceiveOn(h_, 0).empty());
  std::uint64_t tx = 0;
  std::uint64_t rx = 0;
  ASSERT_EQ(OxaGetTimeSyncTxTimestamp(h_, &tx), OXA_SUCCESS);
  ASSERT_EQ(OxaGetTimeSyncRxTimestamp(h_, &rx), OXA_SUCCESS);
  // The order must be system time read before, then transmit, then receive, since the looped frame
  // cannot arrive before it was sent.
  EXPECT_GE(tx, before);
  EXPECT_GE(rx, tx);
  // This id has no sequence-id query: the register holds it.
  EXPECT_EQ(rig_.Register(0xB630) >> 16, 0x2143u) << "kept first byte low";
}

// The transmit/receive open splits the packet buffer and, on a Gaspo, puts
// the mPHY in GbE mode from the NVM's script.
TEST(TolvaTxRxOpen, SplitsThePacketBufferAndSetsTheGaspoMphyUp) {
  ModuleRig hosmi(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(hosmi.Open(kTxRx), OXA_SUCCESS);
  EXPECT_EQ(hosmi.Register(0x1000) & 0xFFFF, 32u);  // 32 KB receive
  EXPECT_NE(hosmi.Log().find("TXRX init flag specified. Repartitioning FIFO\n"), std::string::npos);

  // Script at word 0x80: address 0x0012 (no line override), then its data.
  nlohmann::json contents = {{"39", 0x80}};
  // The data words come low half first: 0x5678 and then 0x1234 make the 0x12345678 expected in the
  // mPHY register.
  const std::uint16_t script[] = {6, 0, 9, 0xC012, 0x0000, 900, 0x5678, 0x1234};
  // The model takes NVM words under decimal string keys, so the script's first word, 0x80, is
  // stored as "128".
  for (std::size_t i = 0; i < std::size(script); ++i) contents[std::to_string(0x80 + i)] = script[i];
  ModuleRig gaspo(OMBEL_DEV_ID_GASPO_SGMII, {{"nvm", {{"contents", contents}}}});
  // The script is read through the EEPROM routines, which need their flag.
  ASSERT_EQ(gaspo.Open(kTxRx | 0x20000000), OXA_SUCCESS) << gaspo.Log();
  EXPECT_EQ(gaspo.model().PeekMphy(0x0012), 0x12345678u);
}

}  // namespace
