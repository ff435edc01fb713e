// The 10G module's own rings: resources and blast sizing, ring programming,
// free and ready counts, sending and receiving on ring memory the tests fill
// themselves (the transmit and receive units stay off, so the device leaves
// the rings alone), offload descriptors, and the revision-0 Sulvek's
// complemented rings.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_traffic.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_txrx.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"
#include "sim/tests/tshark_check.h"

namespace varn_test {
namespace {

constexpr OXA_STATUS kNoResource = 0xC86A2014;

VARN_DESCRIPTOR RingAt(void* ring, std::uint32_t i) {
  VARN_DESCRIPTOR d{};
  std::memcpy(&d, static_cast<std::uint8_t*>(ring) + 16 * i, 16);
  return d;
}

void PutRing(void* ring, std::uint32_t i, const VARN_DESCRIPTOR& d) {
  std::memcpy(static_cast<std::uint8_t*>(ring) + 16 * i, &d, 16);
}

// Offload parameters of a TCP/IPv4 segment with 14-byte MAC and 20-byte
// IP and TCP headers.
void SetTcpSegmentation(OXA_ADAPTER_STRUCTURE* record, std::uint32_t mss, std::uint16_t payload) {
  auto& p = *reinterpret_cast<VARN_TX_OFFLOAD_RECORD*>(record->TxOffloadParameters);
  p = {};
  p.RequestFlags = 0x10;
  p.MacHeaderLength = 14;
  p.IpHeaderLength = 20;
  p.IpVersion = 1;
  p.L4HeaderLength = 20;
  p.L4Protocol = 1;
  p.Mss = mss;
  p.PayloadLength = payload;
}

// A Frandle function (128 queues each way) with the rings a start with the
// transmit/receive flag makes (default rings allocated and programmed), units
// off. Opened without the flag, so that its release does not reset it.
class VarnRings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(rig_.Open(0), OXA_SUCCESS);
    ASSERT_EQ(OxaAllocateTransmitResources(h(), 0xFFFFFFFF, nullptr), OXA_SUCCESS);
    ASSERT_EQ(OxaAllocateReceiveResources(h(), 0xFFFFFFFF, nullptr), OXA_SUCCESS);
    ASSERT_EQ(_OxaVarnSetupTransmitAndReceiveResources(h()), OXA_SUCCESS);
  }
  OXA_ADAPTER_HANDLE h() const { return rig_.handle(); }
  VARN_ADAPTER* family() const { return rig_.family(); }
  OXA_TX_QUEUE_RECORD& tx(std::uint32_t q) const { return family()->TxQueues[q]; }
  OXA_RX_QUEUE_RECORD& rx(std::uint32_t q) const { return family()->RxQueues[q]; }

  ModuleRig rig_{VARN_DEV_ID_FRANDLE_SFP};
};

TEST_F(VarnRings, DefaultAndCountedTransmitResources) {
  EXPECT_EQ(rig_.record()->TransmitBufferPool.Count, 128u);
  EXPECT_EQ(tx(0).DescriptorCount, 32u);
  for (std::uint32_t q : {1u, 64u, 127u}) EXPECT_EQ(tx(q).DescriptorCount, 8u) << q;
  EXPECT_NE(tx(127).HeadWriteBack, nullptr);

  ASSERT_EQ(OxaFreeTransmitResources(h()), OXA_SUCCESS);
  EXPECT_EQ(tx(5).Ring, nullptr);
  EXPECT_EQ(rig_.record()->TransmitBufferPool.Slots, nullptr);
  ASSERT_EQ(OxaAllocateTransmitResources(h(), 10, nullptr), OXA_SUCCESS);
  EXPECT_EQ(rig_.record()->TransmitBufferPool.Count, 10u);
  EXPECT_EQ(tx(0).DescriptorCount, 16u);
  EXPECT_EQ(tx(127).DescriptorCount, 16u);
  EXPECT_EQ(tx(127).BufferIndexes[15], 0xFFFFFFFFu);

  // Receive queue 0: 64 buffers by default, 16 for a count of 10.
  EXPECT_EQ(rx(0).DescriptorCount, 64u);
  ASSERT_EQ(OxaFreeReceiveResources(h()), OXA_SUCCESS);
  ASSERT_EQ(OxaAllocateReceiveResources(h(), 10, nullptr), OXA_SUCCESS);
  EXPECT_EQ(rx(0).DescriptorCount, 16u);
  EXPECT_EQ(rx(0).BufferCount, 16u);
  EXPECT_NE(rx(0).Buffers[15], nullptr);
  EXPECT_NE(rx(0).BufferPhysicalAddresses[15], 0u);
}

TEST_F(VarnRings, BlastSizingAndItsLimit) {
  family()->TxQueueCount = 4;
  std::uint32_t total = 1000;
  ASSERT_EQ(OxaAllocateTxBlastResources(h(), 1514, &total), OXA_SUCCESS);
  EXPECT_EQ(total, 1024u);
  for (std::uint32_t q = 0; q < 4; ++q) EXPECT_EQ(tx(q).DescriptorCount, 256u);
  const auto* blast = static_cast<VARN_BLAST_RECORD*>(rig_.record()->TransmitBufferPool.BlastSettings);
  ASSERT_NE(blast, nullptr);
  EXPECT_EQ(blast->SlotSize, 1536u);
  EXPECT_EQ(blast->SlotsPerBuffer, 10u);
  EXPECT_EQ(rig_.record()->TransmitBufferPool.Count, 104u);

  // Over 0x2000 per queue: refused, the defaults back in place.
  total = 4 * 0x2001;
  EXPECT_EQ(OxaAllocateTxBlastResources(h(), 64, &total), 0xC86A0002);
  EXPECT_EQ(total, 4u * 0x2001);
  EXPECT_EQ(rig_.record()->TransmitBufferPool.Count, 64u);
  EXPECT_EQ(rig_.record()->TransmitBufferPool.BlastSettings, nullptr);
  EXPECT_EQ(tx(0).DescriptorCount, 32u);
  EXPECT_EQ(tx(3).DescriptorCount, 8u);
  // A packet larger than a buffer leaves no slot for it.
  total = 100;
  EXPECT_EQ(OxaAllocateTxBlastResources(h(), 0x4001, &total), OXA_INVALID_PARAMETER);
  family()->TxQueueCount = 128;
}

TEST_F(VarnRings, ReceiveQueuesAreProgrammedOnceAndRefuseBadNumbers) {
  ASSERT_EQ(OxaSetCurrentRxQueue(h(), 70), OXA_SUCCESS);
  const OXA_RX_QUEUE_RECORD& q = rx(70);
  ASSERT_NE(q.Ring, nullptr);
  EXPECT_EQ(q.DescriptorCount, 8u);
  EXPECT_EQ(rig_.Register(0xC000 + 0x40 * 70 + 0x18), 7u);  // tail: one descriptor left to software
  EXPECT_EQ(rig_.Register(0xC000 + 0x40 * 70 + 0x10), 0u);
  OxaDelayMicroseconds(20);  // the enable reads set once the queue has come up
  EXPECT_NE(rig_.Register(0xC000 + 0x40 * 70 + 0x28) & 0x02000000, 0u);
  EXPECT_EQ(rig_.Register(0xC000 + 0x40 * 70), static_cast<std::uint32_t>(q.RingPhysicalAddress));
  // Its buffer set-up lands in its own block too: 16 KB buffers, pool options on.
  EXPECT_EQ(rig_.Register(0xC000 + 0x40 * 70 + 0x14) & 0x3F, 16u);
  EXPECT_EQ(rig_.Register(0xF000 + 4 * 70) & 0x19000000, 0x19000000u);
  EXPECT_EQ(rig_.Register(0xC000 + 0x40 * 6 + 0x14), 0u) << "queue 6 is not queue 70";
  for (std::uint32_t i = 0; i < q.DescriptorCount; ++i) {
    EXPECT_EQ(VarnFirstWord(RingAt(q.Ring, i)), q.BufferPhysicalAddresses[i]) << i;
  }
  // Selected again: neither reallocated nor reprogrammed.
  void* ring = q.Ring;
  rig_.SetRegister(0xC000 + 0x40 * 70 + 0x18, 3);
  ASSERT_EQ(OxaSetCurrentRxQueue(h(), 70), OXA_SUCCESS);
  EXPECT_EQ(q.Ring, ring);
  EXPECT_EQ(rig_.Register(0xC000 + 0x40 * 70 + 0x18), 3u);

  EXPECT_EQ(OxaSetCurrentRxQueue(h(), 128), 0xC86A2001);
  EXPECT_EQ(OxaFreeReceiveResourcesPerQueue(h(), 128), 0xC86A2001);
  EXPECT_EQ(OxaFreeReceiveResourcesPerQueue(h(), 0xFFFFFFFF), 0xC86A2001);
  OXA_TX_QUEUE_RECORD record{};
  EXPECT_EQ(_OxaVarnGetTransmitQueueRecordOnQueue(h(), 128, &record), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaVarnSetCurrentTxQueue(h(), 128), OXA_INVALID_PARAMETER);

  // Moving queue 70's ring to queue 71 leaves 70 empty; onto itself is refused.
  EXPECT_EQ(OxaAllocateReceiveResourcesPerQueue(h(), 71, 71), 0xC86A2001);
  ASSERT_EQ(OxaAllocateReceiveResourcesPerQueue(h(), 71, 70), OXA_SUCCESS);
  EXPECT_EQ(rx(70).Ring, nullptr);
  EXPECT_EQ(rx(71).Ring, ring);
  EXPECT_EQ(family()->CurrentRxQueue, 71u);
}

// Selecting a transmit queue while the arbitration offload alone is on turns
// the descriptor-plane arbitration off, and with eight packet buffers the
// packet-plane one; any other offload mask leaves both alone.
TEST_F(VarnRings, ArbitrationOffloadClearsTheArbitersOnQueueSelection) {
  struct Case {
    std::uint32_t offloads, layout;
    bool descriptor_cleared, packet_cleared;
  };
  const Case cases[] = {{0x100000, 1, true, true}, {0x100000, 0, true, false}, {0x100001, 1, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.offloads << " layout " << c.layout);
    rig_.SetRegister(0x4900, 0x101);
    rig_.SetRegister(0xCD00, 0x21);
    rig_.record()->EnabledOffloads = c.offloads;
    family()->TxFifoLayout = c.layout;
    ASSERT_EQ(OxaSetCurrentTxQueue(h(), 2), OXA_SUCCESS);
    EXPECT_EQ(rig_.Register(0x4900), c.descriptor_cleared ? 0x100u : 0x101u);
    EXPECT_EQ(rig_.Register(0xCD00), c.packet_cleared ? 0u : 0x21u);
  }
  rig_.record()->EnabledOffloads = 0;
  family()->TxFifoLayout = 0;
}

// The Sulvek keeps its descriptor-plane arbiter elsewhere.
TEST(VarnArbitration, SulvekClearsItsOwnArbiter) {
  ModuleRig rig(VARN_DEV_ID_SULVEK_FIBER_A);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  rig.SetRegister(0x7F40, 0x3);
  rig.SetRegister(0x4900, 0x1);
  ASSERT_EQ(OxaSetupTxQueueOffload(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(0x7F40), 0x2u);
  EXPECT_EQ(rig.Register(0x4900), 0x1u);
}

// Device DMA allocations that fail at the n-th call, counting what stays allocated.
struct FailingDma {
  static inline int fail_at = 0, calls = 0, live = 0;
  static inline const OXA_DEVICE_DMA_ROUTINES* os = nullptr;
  static constexpr OXA_DEVICE_DMA_ROUTINES kRoutines = {
      [](OXA_ADAPTER_HANDLE handle, std::uint32_t size, std::uint32_t alignment, std::uint64_t* physical) -> void* {
        if (++calls == fail_at) return nullptr;
        void* memory = os->Allocate(handle, size, alignment, physical);
        if (memory != nullptr) ++live;
        return memory;
      },
      [](OXA_ADAPTER_HANDLE handle, void* memory) {
        if (memory != nullptr) --live;
        os->Free(handle, memory);
      }};
  explicit FailingDma(int n) {
    fail_at = n;
    calls = live = 0;
    os = _OxaReplaceDeviceDmaRoutines(&kRoutines);
  }
  ~FailingDma() { (void)_OxaReplaceDeviceDmaRoutines(os); }
};

TEST_F(VarnRings, AFailedAllocationFreesWhatTheQueueHad) {
  for (int n : {1, 4}) {  // the ring; the third receive buffer
    SCOPED_TRACE(n);
    FailingDma dma(n);
    EXPECT_EQ(OxaSetCurrentRxQueue(h(), 5), 0xC86A2013);
    EXPECT_EQ(rx(5).Ring, nullptr);
    EXPECT_EQ(rx(5).Buffers, nullptr);
    EXPECT_EQ(rx(5).ShadowRing, nullptr);
    EXPECT_EQ(FailingDma::live, 0);
  }
  ASSERT_EQ(_OxaVarnFreeTransmitQueueResources(h(), &tx(3)), OXA_SUCCESS);
  for (int n : {1, 2}) {  // the ring; the head write-back word
    SCOPED_TRACE(n);
    FailingDma dma(n);
    EXPECT_EQ(_OxaVarnAllocateTransmitResourcesPerQueue(h(), 8, nullptr, &tx(3)), 0xC86A2013);
    EXPECT_EQ(tx(3).Ring, nullptr);
    EXPECT_EQ(tx(3).HeadWriteBack, nullptr);
    EXPECT_EQ(tx(3).BufferIndexes, nullptr);
    EXPECT_EQ(FailingDma::live, 0);
  }
}

TEST_F(VarnRings, FreeTransmitDescriptorsByCompletionMethod) {
  ASSERT_EQ(OxaFreeTransmitResources(h()), OXA_SUCCESS);
  ASSERT_EQ(OxaAllocateTransmitResources(h(), 64, nullptr), OXA_SUCCESS);
  ASSERT_EQ(OxaSetResourceCalculationMethod(h(), 2, TRUE), OXA_SUCCESS);
  struct Case {
    std::uint32_t head, tail, free;
    OXA_STATUS status;
  };
  const Case cases[] = {
      {5, 5, 63, OXA_SUCCESS}, {10, 4, 5, OXA_SUCCESS}, {4, 10, 57, OXA_SUCCESS},
      {64, 0, 0, 0xC86A2027}, {0, 64, 0, 0xC86A2027},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.head << "/" << c.tail);
    rig_.SetRegister(0x6010 + 0x40 * 2, c.head);
    rig_.SetRegister(0x6018 + 0x40 * 2, c.tail);
    std::uint32_t count = 99;
    EXPECT_EQ(OxaGetTransmitDescriptorCountOnQueue(h(), 2, &count), c.status);
    EXPECT_EQ(count, c.free);
  }
  // The head write-back word is bounded the same way.
  ASSERT_EQ(OxaSetResourceCalculationMethod(h(), 4, TRUE), OXA_SUCCESS);
  EXPECT_EQ(OxaSetResourceCalculationMethod(h(), 4, FALSE), OXA_INVALID_PARAMETER);
  *tx(2).HeadWriteBack = 64;
  std::uint32_t count = 99;
  EXPECT_EQ(OxaGetTransmitDescriptorCountOnQueue(h(), 2, &count), 0xC86A2027);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(OxaGetResourceCalculationMethod(h(), TRUE), 7u);
  EXPECT_EQ(OxaGetResourceCalculationMethod(h(), FALSE), 3u);
}

TEST_F(VarnRings, ASendNeedsThreeFreeDescriptorsAndEndOfPacket) {
  ASSERT_EQ(OxaSetResourceCalculationMethod(h(), 2, TRUE), OXA_SUCCESS);
  OXA_TX_QUEUE_RECORD& q = tx(1);  // 8 descriptors
  const std::vector<std::uint8_t> frame = Frame(60, 1);
  struct Case {
    std::uint32_t tail;  // head stays 0: free = 8 - tail - 1
    std::uint32_t command;
    OXA_STATUS status;
  };
  const Case cases[] = {
      {4, 0x0A000000, kNoResource},  // three free, no end of packet
      {4, 0x0B000000, OXA_SUCCESS},
      {5, 0x0B000000, kNoResource},  // two free
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    q.NextToUse = c.tail;
    rig_.SetRegister(0x6010 + 0x40, 0);
    rig_.SetRegister(0x6018 + 0x40, c.tail);
    VARN_DESCRIPTOR d{};
    d.w[2] = c.command;
    d.w[3] = 0xFF;
    EXPECT_EQ(OxaTransmitDataAndDescriptorOnQueue(h(), 1, const_cast<std::uint8_t*>(frame.data()), 60, 0, &d),
              c.status);
    if (c.status != OXA_SUCCESS) {
      EXPECT_EQ(rig_.Register(0x6018 + 0x40), c.tail);
      continue;
    }
    const VARN_DESCRIPTOR written = RingAt(q.Ring, c.tail);
    EXPECT_EQ(written.w[2], 0x0B00003Cu);
    EXPECT_EQ(written.w[3], 0u);  // the status byte is cleared
    EXPECT_EQ(rig_.Register(0x6018 + 0x40), c.tail + 1);
    const std::uint32_t slot = q.BufferIndexes[c.tail];
    ASSERT_LT(slot, rig_.record()->TransmitBufferPool.Count);
    EXPECT_EQ(VarnFirstWord(written), rig_.record()->TransmitBufferPool.Slots[slot].PhysicalAddress);
    EXPECT_EQ(std::memcmp(rig_.record()->TransmitBufferPool.Slots[slot].VirtualAddress, frame.data(), 60), 0);
  }
  // A frame longer than a pool buffer is refused before anything is copied.
  std::vector<std::uint8_t> big(0x4001);
  VARN_DESCRIPTOR d{};
  d.w[2] = 0x0B000000;
  q.NextToUse = 0;
  rig_.SetRegister(0x6018 + 0x40, 0);
  EXPECT_EQ(OxaTransmitDataAndDescriptorOnQueue(h(), 1, big.data(), 0x4001, 0, &d), OXA_INVALID_PARAMETER);
}

TEST_F(VarnRings, VirtualFunctionCountsEachPacketOnce) {
  // The counters kept for the virtual function's MAC type.
  rig_.record()->MacType = VARN_OXA_MAC_VF;
  const std::vector<std::uint8_t> frame = Frame(100, 4);
  VARN_DESCRIPTOR d{};
  d.w[2] = 0x0B000000;
  ASSERT_EQ(OxaTransmitDataAndDescriptorOnQueue(h(), 1, const_cast<std::uint8_t*>(frame.data()), 100, 0, &d),
            OXA_SUCCESS);
  VARN_DESCRIPTOR context{};
  context.w[2] = 0x20200000;
  ASSERT_EQ(OxaTransmitDescriptorOnQueue(h(), 1, &context), OXA_SUCCESS);
  OXA_RX_QUEUE_RECORD& q = rx(0);
  VARN_DESCRIPTOR r = RingAt(q.Ring, 0);
  r.w[2] = 80;
  r.w[3] = 3;
  PutRing(q.Ring, 0, r);
  std::uint8_t out[128];
  std::uint32_t length = sizeof out;
  ASSERT_EQ(OxaReceiveData(h(), out, &length, nullptr), OXA_SUCCESS);
  rig_.record()->MacType = VARN_OXA_MAC_FRANDLE;
  const VARN_STATISTICS& s = family()->Statistics;
  EXPECT_EQ(s.Counter[VARN_STAT_VF_TX_PACKETS], 1u);  // the context descriptor is no packet
  EXPECT_EQ(s.Counter[VARN_STAT_VF_TX_BYTES], 100u);
  EXPECT_EQ(s.Counter[VARN_STAT_VF_RX_PACKETS], 1u);
  EXPECT_EQ(s.Counter[VARN_STAT_VF_RX_BYTES], 80u);
  EXPECT_EQ(s.Counter[VARN_STAT_VF_RX_BYTES_COPY], 80u);
}

TEST_F(VarnRings, ReceivedStatusBecomesFlagsAndLongFramesAreCut) {
  OXA_RX_QUEUE_RECORD& q = rx(0);
  const std::vector<std::uint8_t> frame = Frame(3000, 9);
  struct Case {
    std::uint32_t status_word;  // w3
    std::uint32_t length;       // written back
    std::uint32_t buffer;       // the caller's
    std::uint32_t flags, got;
  };
  const Case cases[] = {
      // done, end of packet, VLAN; L4 checksum error; VLAN tag 0x0123
      {0x01234000 | 0x0B, 60, 100, 0x01230021, 60},
      {0x00000100 | 0x03, 64, 100, 0x3, 64},     // CRC error
      {0x00008000 | 0x01, 64, 100, 0x0, 64},     // no end of packet: no error flags
      {0x00000003, 3000, 100, 0x1, 100},         // cut to the caller's buffer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.status_word);
    const std::uint32_t i = q.NextToClean;
    std::memcpy(q.Buffers[i], frame.data(), c.length);
    VARN_DESCRIPTOR d = RingAt(q.Ring, i);
    d.w[2] = c.length;
    d.w[3] = c.status_word;
    PutRing(q.Ring, i, d);
    std::vector<std::uint8_t> out(c.buffer, 0);
    std::uint32_t length = c.buffer;
    std::uint32_t flags = 0xDEAD;
    ASSERT_EQ(OxaReceiveData(h(), out.data(), &length, &flags), OXA_SUCCESS);
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(length, c.got);
    EXPECT_EQ(std::memcmp(out.data(), frame.data(), c.got), 0);
    // Handed back: status cleared, tail at the index just consumed.
    EXPECT_EQ(RingAt(q.Ring, i).w[3], 0u);
    EXPECT_EQ(rig_.Register(0x1018), i);
    EXPECT_EQ(q.NextToClean, i + 1);
  }
  // Nothing written back: no packet, nothing consumed.
  const std::uint32_t before = q.NextToClean;
  std::uint32_t length = 100;
  std::uint8_t out[100];
  EXPECT_EQ(OxaReceiveData(h(), out, &length, nullptr), kNoResource);
  EXPECT_EQ(q.NextToClean, before);
}

TEST_F(VarnRings, ReadyCountsAreBoundedByTheRing) {
  OXA_RX_QUEUE_RECORD& q = rx(0);
  for (std::uint32_t i = 0; i < 3; ++i) {
    VARN_DESCRIPTOR d = RingAt(q.Ring, i);
    d.w[3] = 3;
    PutRing(q.Ring, i, d);
  }
  std::uint32_t count = 0;
  ASSERT_EQ(OxaGetReceiveResourceCount(h(), &count), OXA_SUCCESS);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(OxaSetResourceCalculationMethod(h(), 2, FALSE), OXA_SUCCESS);
  rig_.SetRegister(0x1010, 10);
  rig_.SetRegister(0x1018, 63);
  ASSERT_EQ(OxaGetReceiveResourceCount(h(), &count), OXA_SUCCESS);
  EXPECT_EQ(count, 11u);
  rig_.SetRegister(0x1010, 64);
  EXPECT_EQ(OxaGetReceiveResourceCount(h(), &count), kNoResource);
  EXPECT_EQ(count, 0u);
}

TEST_F(VarnRings, TransmitPacketsRefusesATailOutsideTheRing) {
  OXA_TX_QUEUE_RECORD& q = tx(0);  // 32 descriptors
  std::vector<std::uint8_t> packets(3 * 100);
  for (std::size_t i = 0; i < packets.size(); ++i) packets[i] = static_cast<std::uint8_t>(i / 100 + 1);
  std::uint32_t count = 0xFFFFFFFF;
  ASSERT_EQ(OxaLoadPackets(h(), 0, packets.data(), 300, 100, &count), OXA_SUCCESS);
  EXPECT_EQ(count, 32u);
  // Three buffers cycle over the ring: the first three are referenced again.
  const OXA_TRANSMIT_BUFFER_POOL& pool = rig_.record()->TransmitBufferPool;
  EXPECT_EQ(q.BufferIndexes[3], q.BufferIndexes[0]);
  EXPECT_EQ(pool.Slots[q.BufferIndexes[0]].ReferenceCount, 11);
  EXPECT_EQ(RingAt(q.Ring, 5).w[3], 1u);  // loaded descriptors read as finished until handed over
  EXPECT_EQ(rig_.Register(0x6018), 0u);

  rig_.SetRegister(0x6018, 40);
  count = 32;
  EXPECT_EQ(OxaTransmitPackets(h(), 0, nullptr, 0, 0, &count), kNoResource);
  EXPECT_NE(rig_.Log().find("Index was invalid at 40 re-reading Tail Offset"), std::string::npos);
  EXPECT_EQ(RingAt(q.Ring, 5).w[3], 1u);

  rig_.SetRegister(0x6018, 0);
  count = 32;
  ASSERT_EQ(OxaTransmitPackets(h(), 0, nullptr, 0, 0, &count), OXA_SUCCESS);
  EXPECT_EQ(count, 31u);  // a full ring sends one fewer
  EXPECT_EQ(rig_.Register(0x6018), 31u);
  EXPECT_EQ(RingAt(q.Ring, 5).w[3], 0u);
}

TEST_F(VarnRings, SegmentationBuildsTheContextAndDataDescriptors) {
  ASSERT_EQ(OxaSetOffloadMode(h(), 0x2000), OXA_SUCCESS);
  EXPECT_EQ(rig_.Register(0x4240) & 0x401, 0x401u);
  ASSERT_EQ(OxaSetTxDescriptorType(h(), 1), OXA_SUCCESS);
  SetTcpSegmentation(rig_.record(), 1460, 2920);
  auto& p = *reinterpret_cast<VARN_TX_OFFLOAD_RECORD*>(rig_.record()->TxOffloadParameters);
  const std::vector<std::uint8_t> frame = Frame(2974, 3);
  ASSERT_EQ(OxaTransmitDataOnQueue(h(), 0, const_cast<std::uint8_t*>(frame.data()), 2974, nullptr), OXA_SUCCESS);
  const OXA_TX_QUEUE_RECORD& q = tx(0);
  const VARN_DESCRIPTOR context = RingAt(q.Ring, 0);
  const VARN_DESCRIPTOR data = RingAt(q.Ring, 1);
  EXPECT_EQ(context.w[0], (14u << 9) | 20u);
  EXPECT_EQ(context.w[2], 0x400u | 0x800u | 0x20200000u);
  EXPECT_EQ(context.w[3], (1460u << 16) | (20u << 8));
  EXPECT_EQ(data.w[2], 0x2B300000u | 0x82000000u | 2974u);
  EXPECT_EQ(data.w[3], 0x300u | (2920u << 14));
  EXPECT_EQ(q.NextToUse, 2u);
  EXPECT_EQ(q.BufferIndexes[0], 0xFFFFFFFFu);  // the context took no buffer

  // MAC security and IPsec exclude each other.
  EXPECT_EQ(OxaSetOffloadMode(h(), 0xC000), 0xC86A8001);
  EXPECT_EQ(rig_.record()->EnabledOffloads, 0u);
  // Checksums only: IP and SCTP bits, no segmentation.
  ASSERT_EQ(OxaSetOffloadMode(h(), 0x1), OXA_SUCCESS);
  p.RequestFlags = 0x2;
  p.L4Protocol = 2;
  VARN_DESCRIPTOR d{};
  VARN_DESCRIPTOR c{};
  d.w[2] = 0x2B300000;
  std::uint8_t send = 0;
  ASSERT_EQ(_OxaVarnSetupOffloadsInDesc(h(), 0, &d, &c, &send), OXA_SUCCESS);
  EXPECT_EQ(send, 1);
  EXPECT_EQ(d.w[3], 0x100u);
  EXPECT_EQ(c.w[2] & 0x1C00u, 0x1400u);
  EXPECT_EQ(d.w[2] & 0x80000000u, 0u);
}

// Frames through the model's MAC loopback (0x4240 bit 15, with the CRC
// stripped by bit 1): sent with TransmitDataAndConfirm, back by ReceiveData
// byte for byte and in order, the packet counters up by as many; without the
// loopback they go to the link partner and nothing returns. The revision-0
// Sulvek does the same through its complemented rings.
TEST(VarnTraffic, MacLoopbackReturnsEveryFrameInOrder) {
  struct Case {
    std::uint16_t device;
    std::uint8_t revision;
    std::uint32_t completion;  // how the confirmation sees a frame sent
  };
  for (const Case c : {Case{VARN_DEV_ID_FRANDLE_SFP, 1, 4}, Case{VARN_DEV_ID_SULVEK_FIBER_A, 0, 0}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.device);
    ModuleRig rig(c.device, nlohmann::json::object(), 1, c.revision);
    ASSERT_EQ(rig.Open(VARN_INIT_TXRX), OXA_SUCCESS);
    const OXA_ADAPTER_HANDLE h = rig.handle();
    ASSERT_EQ(OxaSetResourceCalculationMethod(h, c.completion, TRUE), OXA_SUCCESS);
    ASSERT_EQ(OxaStartAdapter(h), OXA_SUCCESS);
    if (c.completion == 4) {
      const std::uint64_t word = rig.family()->TxQueues[0].HeadWriteBackPhysicalAddress;
      EXPECT_EQ(rig.Register(0x6038), static_cast<std::uint32_t>(word) | 1);
    }
    LoopAndEnableUnits(rig, rig.handle());
    (void)OxaUpdatePacketCounters(h, TRUE, TRUE);
    const VARN_STATISTICS before = rig.family()->Statistics;

    constexpr std::uint32_t kFrames = 12;
    constexpr std::uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::vector<std::vector<std::uint8_t>> sent = TrafficFrames(kFrames, kBroadcast);
    ASSERT_NO_FATAL_FAILURE(SendConfirmed(h, sent));
    ASSERT_NO_FATAL_FAILURE(ExpectReceivedInOrder(h, sent));
    ASSERT_EQ(OxaUpdatePacketCounters(h, TRUE, TRUE), OXA_SUCCESS);
    const VARN_STATISTICS& after = rig.family()->Statistics;
    EXPECT_EQ(after.Counter[VARN_STAT_TOTAL_TX_PACKETS] - before.Counter[VARN_STAT_TOTAL_TX_PACKETS], kFrames);
    EXPECT_EQ(after.Counter[VARN_STAT_TOTAL_RX_PACKETS] - before.Counter[VARN_STAT_TOTAL_RX_PACKETS], kFrames);

    // Without the loopback: sent, confirmed, and gone.
    rig.SetRegister(0x4240, rig.Register(0x4240) & ~0x8000u);
    ASSERT_NO_FATAL_FAILURE(SendConfirmed(h, {sent.begin(), sent.begin() + 3}));
    ExpectReceivedInOrder(h, {});
  }
}

// The blast path: packets preloaded into the slots of a few buffers, a whole
// ring handed over by one tail write; the frames come back through the MAC
// loopback. The blast rings replace the old ones in the queue registers.
TEST(VarnTraffic, BlastRingComesBackWhole) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(rig.Open(VARN_INIT_TXRX), OXA_SUCCESS);
  const OXA_ADAPTER_HANDLE h = rig.handle();
  ASSERT_EQ(OxaSetResourceCalculationMethod(h, 4, TRUE), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(h), OXA_SUCCESS);
  std::uint32_t total = 128 * 8;
  ASSERT_EQ(OxaAllocateTxBlastResources(h, 100, &total), OXA_SUCCESS);
  const OXA_TX_QUEUE_RECORD& q = rig.family()->TxQueues[0];
  EXPECT_EQ(rig.Register(0x6000), static_cast<std::uint32_t>(q.RingPhysicalAddress));
  LoopAndEnableUnits(rig, rig.handle());

  std::vector<std::vector<std::uint8_t>> frames;
  for (std::uint32_t n = 0; n < q.DescriptorCount; ++n) {
    std::vector<std::uint8_t> frame = Frame(60 + n, static_cast<std::uint8_t>(0x40 + n));
    std::memset(frame.data(), 0xFF, 6);
    ASSERT_EQ(OxaLoadBlastPackets(h, frame.data(), static_cast<std::uint32_t>(frame.size())), OXA_SUCCESS);
    frames.push_back(std::move(frame));
  }
  EXPECT_EQ(rig.family()->CurrentTxQueue, 1u);  // queue 0's ring is full: the next packet goes to queue 1
  std::uint32_t sent = 0;
  ASSERT_EQ(OxaTransmitBlastPackets(h, 0, &sent), OXA_SUCCESS);
  EXPECT_EQ(sent, q.DescriptorCount - 1);
  for (std::uint32_t n = 0; n < sent; ++n) {
    std::vector<std::uint8_t> out(256, 0);
    std::uint32_t length = 256;
    ASSERT_EQ(OxaReceiveData(h, out.data(), &length, nullptr), OXA_SUCCESS) << n;
    ASSERT_EQ(length, frames[n].size()) << n;
    EXPECT_EQ(std::memcmp(out.data(), frames[n].data(), length), 0) << n;
  }
}

std::uint32_t OnesSum(const std::uint8_t* bytes, std::size_t length, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < length; i += 2) sum += (bytes[i] << 8) | bytes[i + 1];
  if (length % 2 != 0) sum += bytes[length - 1] << 8;
  return sum;
}

std::uint16_t Fold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

// A TCP segment of a large IPv4 payload, cut by the device into segments of
// at most the MSS: each comes back through the MAC loopback with a valid IP
// header checksum and TCP checksum, and together they carry the payload.
TEST(VarnTraffic, SegmentationCutsAtTheMssWithValidChecksums) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP);
  ASSERT_EQ(rig.Open(VARN_INIT_TXRX), OXA_SUCCESS);
  const OXA_ADAPTER_HANDLE h = rig.handle();
  ASSERT_EQ(OxaStartAdapter(h), OXA_SUCCESS);
  ASSERT_EQ(OxaSetTxDescriptorType(h, 1), OXA_SUCCESS);
  ASSERT_EQ(OxaSetOffloadMode(h, 0x2000), OXA_SUCCESS);
  LoopAndEnableUnits(rig, rig.handle());

  constexpr std::uint32_t kPayload = 2920;
  constexpr std::uint32_t kMss = 1000;
  std::vector<std::uint8_t> frame = Frame(54 + kPayload, 0x31);
  std::memset(frame.data(), 0xFF, 6);
  const std::uint8_t ip[20] = {0x45, 0, 0, 0, 0x12, 0x34, 0x40, 0, 64, 6, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
  std::memcpy(frame.data() + 14, ip, 20);
  frame[12] = 0x08;
  frame[13] = 0x00;
  const std::uint8_t tcp[20] = {0x04, 0xD2, 0x16, 0x2E, 0, 0, 0x10, 0, 0, 0, 0, 0, 0x50, 0x18, 0xFF, 0xFF, 0, 0, 0, 0};
  std::memcpy(frame.data() + 34, tcp, 20);
  SetTcpSegmentation(rig.record(), kMss, kPayload);
  const std::filesystem::path capture = rig.machine().directory() / "segments.pcap";
  rig.model().datapath().SetCaptureFile(capture);
  ASSERT_EQ(OxaTransmitDataAndConfirm(h, frame.data(), static_cast<std::uint32_t>(frame.size()), 0, nullptr),
            OXA_SUCCESS);

  std::vector<std::uint8_t> payload;
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> out(4096, 0);
    std::uint32_t length = 4096;
    ASSERT_EQ(OxaReceiveData(h, out.data(), &length, nullptr), OXA_SUCCESS);
    ASSERT_GT(length, 54u);
    const std::uint8_t* ip_header = out.data() + 14;
    const std::uint32_t total = (ip_header[2] << 8) | ip_header[3];
    ASSERT_EQ(total + 14, length);
    EXPECT_EQ(Fold(OnesSum(ip_header, 20)), 0xFFFF) << "IP header checksum";
    const std::uint32_t tcp_length = total - 20;
    std::uint32_t pseudo = OnesSum(ip_header + 12, 8) + 6 + tcp_length;
    EXPECT_EQ(Fold(OnesSum(ip_header + 20, tcp_length, pseudo)), 0xFFFF) << "TCP checksum";
    const std::uint32_t seq = (ip_header[24] << 24) | (ip_header[25] << 16) | (ip_header[26] << 8) | ip_header[27];
    EXPECT_EQ(seq, 0x1000u + payload.size());
    ASSERT_LE(tcp_length - 20, kMss);
    payload.insert(payload.end(), ip_header + 40, ip_header + total);
  }
  EXPECT_EQ(payload.size(), kPayload);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), frame.begin() + 54));
  std::uint32_t length = 64;
  std::uint8_t spare[64];
  EXPECT_EQ(OxaReceiveData(h, spare, &length, nullptr), kNoResource);

  // The capture holds the three segments as they left the MAC; tshark finds
  // both sums of each good and no TCP payload longer than the MSS.
  const std::vector<std::vector<std::uint8_t>> captured = sim_test::PcapFrames(capture);
  ASSERT_EQ(captured.size(), 3u);
  for (const auto& f : captured) EXPECT_LE(f.size(), 54u + kMss);
  std::vector<std::string> all, bad, lengths;
  ASSERT_TRUE(sim_test::TsharkChecksums(capture, &all, &bad));
  EXPECT_EQ(all.size(), 3u) << sim_test::Joined(all);
  EXPECT_TRUE(bad.empty()) << sim_test::Joined(bad);
  ASSERT_TRUE(sim_test::Tshark(capture, "-T fields -e tcp.len", &lengths));
  ASSERT_EQ(lengths.size(), 3u) << sim_test::Joined(lengths);
  std::uint32_t sum = 0;
  for (const std::string& l : lengths) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::stoul(l));
    EXPECT_LE(n, kMss) << l;
    sum += n;
  }
  EXPECT_EQ(sum, kPayload);
}

// The revision-0 Sulvek writes every receive descriptor complemented and
// turns back the ones it reads still complemented.
TEST(VarnSulvekRev0Rings, ComplementedReceiveRing) {
  ModuleRig rig(VARN_DEV_ID_SULVEK_FIBER_A, nlohmann::json::object(), 1, 0);
  ASSERT_EQ(rig.Open(VARN_INIT_TXRX), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  OXA_RX_QUEUE_RECORD& q = rig.family()->RxQueues[0];
  for (std::uint32_t i = 0; i < q.DescriptorCount; ++i) {
    const VARN_DESCRIPTOR d = RingAt(q.Ring, i);
    EXPECT_EQ(VarnFirstWord(d), ~q.BufferPhysicalAddresses[i]) << i;
    EXPECT_EQ(d.w[2] & d.w[3], 0xFFFFFFFFu) << i;
  }
  // The registers hold the plain address.
  EXPECT_EQ(rig.Register(0x1000), static_cast<std::uint32_t>(q.RingPhysicalAddress));

  rig.ClearLog();
  std::uint8_t out[0x100];
  std::uint32_t length = sizeof out;
  EXPECT_EQ(OxaReceiveData(rig.handle(), out, &length, nullptr), kNoResource);
  const std::string log = rig.Log();
  EXPECT_NE(log.find("Inverting RX descriptor because buffer address starting in FF detected."), std::string::npos);
  EXPECT_NE(log.find("Resource not available"), std::string::npos);

  // Written back plain by the device: read without inversion, handed back
  // complemented. The length is bounded by the receive buffer.
  VARN_DESCRIPTOR d{};
  VarnSetFirstWord(&d, q.BufferPhysicalAddresses[0]);
  d.w[2] = 0xFFFF;
  d.w[3] = 0x3;
  PutRing(q.Ring, 0, d);
  std::vector<std::uint8_t> big(0x10000);
  length = 0x10000;
  rig.ClearLog();
  ASSERT_EQ(OxaReceiveData(rig.handle(), big.data(), &length, nullptr), OXA_SUCCESS);
  EXPECT_EQ(length, _OxaVarnBufferSize());
  EXPECT_EQ(rig.Log().find("Inverting RX descriptor"), std::string::npos);
  const VARN_DESCRIPTOR back = RingAt(q.Ring, 0);
  EXPECT_EQ(VarnFirstWord(back), ~q.BufferPhysicalAddresses[0]);
  EXPECT_EQ(back.w[2] & back.w[3], 0xFFFFFFFFu);

  // A loaded transmit descriptor reads done once turned back; handed over, not.
  std::vector<std::uint8_t> packet(64, 0x5A);
  std::uint32_t count = 4;
  ASSERT_EQ(OxaLoadPackets(rig.handle(), 0, packet.data(), 64, 64, &count), OXA_SUCCESS);
  const OXA_TX_QUEUE_RECORD& t = rig.family()->TxQueues[0];
  VARN_DESCRIPTOR loaded = RingAt(t.Ring, 0);
  VarnComplement(&loaded);
  EXPECT_EQ(loaded.w[3] & 1, 1u);
  EXPECT_EQ(VarnFirstWord(loaded), rig.record()->TransmitBufferPool.Slots[t.BufferIndexes[0]].PhysicalAddress);
  ASSERT_EQ(OxaTransmitPackets(rig.handle(), 0, nullptr, 0, 0, &count), OXA_SUCCESS);
  VARN_DESCRIPTOR sent = RingAt(t.Ring, 0);
  VarnComplement(&sent);
  EXPECT_EQ(sent.w[3] & 1, 0u);
}

TEST(VarnSulvekRev0Rings, RevisionOneKeepsPlainDescriptors) {
  ModuleRig rig(VARN_DEV_ID_SULVEK_FIBER_A);
  ASSERT_EQ(rig.Open(VARN_INIT_TXRX), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  const OXA_RX_QUEUE_RECORD& q = rig.family()->RxQueues[0];
  EXPECT_EQ(VarnFirstWord(RingAt(q.Ring, 3)), q.BufferPhysicalAddresses[3]);
  EXPECT_EQ(RingAt(q.Ring, 3).w[3], 0u);
}

}  // namespace
}  // namespace varn_test
