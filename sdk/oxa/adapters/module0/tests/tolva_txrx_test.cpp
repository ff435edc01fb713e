// The 1G rings on a Hosmi adapter opened for transmit/receive: ring and pool
// sizes, the ring registers of the start, free counts by calculation method,
// bulk load and start, the transmit descriptors, and the receive path on
// write-back descriptors the tests put into the ring themselves (the
// transmit and receive units stay off, so the device touches no ring).
#include <gtest/gtest.h>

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
#include "sdk/oxa/adapters/module0/tolva_txrx.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace {

using tolva_test::ModuleRig;

constexpr std::uint32_t kTxRx = 0x80000000;
constexpr OXA_STATUS kUnavailable = 0xC86A2014;
constexpr OXA_STATUS kBadIndex = 0xC86A2019;
// Queue 0 registers, the tests' own copy.
constexpr std::uint32_t kTdh = 0x3810;
constexpr std::uint32_t kTdt = 0x3818;
constexpr std::uint32_t kRdh = 0x2810;
constexpr std::uint32_t kRdt = 0x2818;
constexpr std::uint32_t kRdlen = 0x2808;
constexpr std::uint32_t kTdlen = 0x3808;

struct Desc {
  std::uint32_t d[4];
};

class TolvaRings : public testing::Test {
 protected:
  explicit TolvaRings(std::uint16_t device = OMBEL_DEV_ID_HOSMI_COPPER,
                      const nlohmann::json& model = nlohmann::json::object())
      : rig_(device, model) {}

  // Opens for transmit/receive; count 0 keeps the default rings, any other
  // count is allocated before the start.
  void Start(std::uint32_t count = 0) {
    ASSERT_EQ(rig_.Open(kTxRx), OXA_SUCCESS);
    h_ = rig_.handle();
    if (count != 0) {
      ASSERT_EQ(OxaAllocateTransmitResources(h_, count, nullptr), OXA_SUCCESS);
      ASSERT_EQ(OxaAllocateReceiveResources(h_, count, nullptr), OXA_SUCCESS);
    }
    ASSERT_EQ(OxaStartAdapter(h_), OXA_SUCCESS);
  }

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
  Desc* TxRing() { return static_cast<Desc*>(Tx().Ring); }
  Desc* RxRing() { return static_cast<Desc*>(Rx().Ring); }
  OXA_TRANSMIT_BUFFER_POOL& Pool() { return rig_.record()->TransmitBufferPool; }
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
    for (std::uint32_t b = 0; b < 256; ++b) bytes[b] = static_cast<std::uint8_t>(b ^ 0x5A);
    Desc* d = static_cast<Desc*>(rx.Ring) + i;
    d->d[2] = length;
    d->d[3] = status | errors << 8 | tag << 16;
  }

  // Both units on, MAC loopback set through the receive control register,
  // then seeded frames of 60-1514 bytes sent and confirmed one by one, each
  // received back whole, in order and with end of packet.
  void EnableMacLoopback() {
    ASSERT_EQ(OxaSetTransmitUnit(h_, TRUE), OXA_SUCCESS);
    ASSERT_EQ(OxaSetReceiveUnit(h_, TRUE), OXA_SUCCESS);
    std::uint32_t rctl = 0;
    ASSERT_EQ(OxaReadMacRegister32(h_, 0x100, &rctl), OXA_SUCCESS);
    ASSERT_EQ(OxaWriteMacRegister32(h_, 0x100, (rctl & ~0xC0u) | 0x40u), OXA_SUCCESS);
  }

  void LoopFrames(int count) {
    EnableMacLoopback();
    std::mt19937 random(20261218);
    std::uniform_int_distribution<std::uint32_t> lengths(60, 1514);
    std::vector<std::uint8_t> frame;
    std::vector<std::uint8_t> received(2048);
    for (int i = 0; i < count; ++i) {
      frame.resize(lengths(random));
      for (std::uint8_t& byte : frame) byte = static_cast<std::uint8_t>(random());
      frame[0] = 0x02;  // a unicast, locally administered destination
      ASSERT_EQ(OxaTransmitDataAndConfirm(h_, frame.data(), static_cast<std::uint32_t>(frame.size()), 0, nullptr),
                OXA_SUCCESS)
          << i;
      std::uint32_t length = static_cast<std::uint32_t>(received.size());
      std::uint32_t flags = 0;
      ASSERT_EQ(OxaReceiveData(h_, received.data(), &length, &flags), OXA_SUCCESS) << i;
      ASSERT_EQ(length, frame.size()) << i;
      EXPECT_EQ(std::memcmp(received.data(), frame.data(), length), 0) << i;
      EXPECT_EQ(flags & 1, 1u) << i;
    }
    // Nothing more came back, and every pool buffer is free again.
    std::uint32_t length = static_cast<std::uint32_t>(received.size());
    EXPECT_EQ(OxaReceiveData(h_, received.data(), &length, nullptr), kUnavailable);
    EXPECT_EQ(References(), 0);
  }

  ModuleRig rig_;
  OXA_ADAPTER_HANDLE h_ = nullptr;
};

// ---- queue records and ring memory ----

TEST_F(TolvaRings, DefaultStartGivesThePoolAndRingsOfTheDefaults) {
  Start();
  EXPECT_EQ(Pool().Count, 64u);
  EXPECT_EQ(Pool().BufferSize, 16384u);
  EXPECT_EQ(Tx(0).DescriptorCount, 32u);
  EXPECT_EQ(Tx(1).DescriptorCount, 8u);
  EXPECT_EQ(Tx(3).DescriptorCount, 8u);
  EXPECT_NE(Tx(0).HeadWriteBack, nullptr);
  EXPECT_EQ(Rx(0).DescriptorCount, 64u);
  EXPECT_EQ(Rx(0).BufferCount, 64u);
  EXPECT_EQ(Rx(1).Ring, nullptr);  // other receive queues wait for their selection
  std::uint32_t count = 0;
  EXPECT_EQ(OxaGetTransmitDescriptorCount(h_, &count), OXA_SUCCESS);
  EXPECT_EQ(count, 32u);
}

TEST_F(TolvaRings, CountOfTenGivesSixteenDescriptorsAndSixteenBuffers) {
  Start(10);
  EXPECT_EQ(Pool().Count, 10u);
  for (std::uint32_t queue = 0; queue < 4; ++queue) EXPECT_EQ(Tx(queue).DescriptorCount, 16u) << queue;
  OXA_TX_QUEUE_RECORD tx = Tx();
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(tx.BufferIndexes[i], 0xFFFFFFFFu);
  OXA_RX_QUEUE_RECORD rx = Rx();
  EXPECT_EQ(rx.DescriptorCount, 16u);
  EXPECT_EQ(rx.BufferCount, 16u);
  // The start set the rings up: lengths, head 0, receive tail on the last descriptor.
  EXPECT_EQ(rig_.Register(kTdlen), 16u * 16);
  EXPECT_EQ(rig_.Register(kRdlen), 16u * 16);
  EXPECT_EQ(rig_.Register(kRdh), 0u);
  EXPECT_EQ(rig_.Register(kRdt), 15u);
  EXPECT_EQ(rig_.Register(0x2800), static_cast<std::uint32_t>(rx.RingPhysicalAddress));
  for (std::uint32_t i = 0; i < 16; ++i) {
    const Desc& d = static_cast<Desc*>(rx.Ring)[i];
    EXPECT_EQ(d.d[0] | std::uint64_t{d.d[1]} << 32, rx.BufferPhysicalAddresses[i]) << i;
  }
  EXPECT_EQ(rx.NextToClean, 0u);
}

TEST_F(TolvaRings, FreeingTwiceIsHarmlessAndRecordsAreRefusedPastTheCount) {
  Start();
  EXPECT_EQ(OxaFreeTransmitResources(h_), OXA_SUCCESS);
  EXPECT_EQ(OxaFreeTransmitResources(h_), OXA_SUCCESS);
  EXPECT_EQ(Tx().Ring, nullptr);
  EXPECT_EQ(Tx().HeadWriteBack, nullptr);
  EXPECT_EQ(Pool().Slots, nullptr);
  std::uint32_t count = 7;
  EXPECT_EQ(OxaGetTransmitDescriptorCount(h_, &count), kUnavailable);
  EXPECT_EQ(count, 0u);
  OXA_RX_QUEUE_RECORD rx{};
  EXPECT_EQ(OxaGetReceiveQueueRecordOnQueue(h_, 4, &rx), OXA_INVALID_PARAMETER);
}

TEST_F(TolvaRings, SelectingTransmitQueueOneFirstAllocatesSetsUpAndEnablesIt) {
  ASSERT_EQ(rig_.Open(kTxRx), OXA_SUCCESS);
  h_ = rig_.handle();
  EXPECT_EQ(Tx(1).Ring, nullptr);
  EXPECT_EQ(OxaSetCurrentTxQueue(h_, 1), OXA_SUCCESS);
  EXPECT_EQ(OxaGetCurrentTxQueue(h_), 1u);
  EXPECT_EQ(Tx(1).DescriptorCount, 8u);
  EXPECT_EQ(rig_.Register(0x3908), 8u * 16);
  EXPECT_NE(rig_.Register(0x3928) & (1u << 25), 0u);
  EXPECT_EQ(OxaSetCurrentTxQueue(h_, 4), OXA_INVALID_PARAMETER);
}

TEST_F(TolvaRings, CalculationMethodsFollowTheDirection) {
  Start();
  EXPECT_EQ(OxaSetResourceCalculationMethod(h_, 4, FALSE), OXA_INVALID_PARAMETER);
  EXPECT_EQ(rig_.record()->RxCompletionMode, 0u);
  EXPECT_EQ(OxaSetResourceCalculationMethod(h_, 4, TRUE), OXA_SUCCESS);
  EXPECT_EQ(rig_.record()->TxCompletionMode, 4u);
  EXPECT_EQ(OxaSetResourceCalculationMethod(h_, 3, TRUE), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaGetResourceCalculationMethod(h_, TRUE), 7u);
  EXPECT_EQ(OxaGetResourceCalculationMethod(h_, FALSE), 3u);
}

// ---- transmit path ----

struct HeadTailCase {
  std::uint32_t head;
  std::uint32_t tail;
  OXA_STATUS status;
  std::uint32_t free;
};

class TolvaTxHeadTail : public TolvaRings, public testing::WithParamInterface<HeadTailCase> {};

TEST_P(TolvaTxHeadTail, FreeCountFromTheRegisters) {
  Start(10);  // rings of 16
  ASSERT_EQ(OxaSetResourceCalculationMethod(h_, 2, TRUE), OXA_SUCCESS);
  rig_.SetRegister(kTdh, GetParam().head);
  rig_.SetRegister(kTdt, GetParam().tail);
  std::uint32_t free = 99;
  EXPECT_EQ(OxaGetTransmitDescriptorCountOnQueue(h_, 0, &free), GetParam().status);
  EXPECT_EQ(free, GetParam().free);
}

INSTANTIATE_TEST_SUITE_P(Positions, TolvaTxHeadTail,
                         testing::Values(HeadTailCase{2, 5, OXA_SUCCESS, 12}, HeadTailCase{5, 2, OXA_SUCCESS, 2},
                                         HeadTailCase{0, 0, OXA_SUCCESS, 15},
                                         // Positions outside the ring are refused, nothing counted.
                                         HeadTailCase{16, 2, kBadIndex, 0}, HeadTailCase{3, 0x40, kBadIndex, 0}));

TEST_F(TolvaRings, ThreeFreeDescriptorsTakeOnlyAnEndOfPacket) {
  Start();
  ASSERT_EQ(OxaSetResourceCalculationMethod(h_, 2, TRUE), OXA_SUCCESS);
  rig_.SetRegister(kTdh, 4);  // tail 0: 3 free
  Desc descriptor{{0, 0, 0x0A000000 | 60, 0}};
  EXPECT_EQ(OxaTransmitDescriptorOnQueue(h_, 0, &descriptor), kUnavailable);
  EXPECT_EQ(rig_.Register(kTdt), 0u);
  descriptor.d[2] |= TOLVA_TXD_END_OF_PACKET;
  EXPECT_EQ(OxaTransmitDescriptorOnQueue(h_, 0, &descriptor), OXA_SUCCESS);
  EXPECT_EQ(rig_.Register(kTdt), 1u);
  EXPECT_EQ(TxRing()[0].d[2], 0x0B000000u | 60);
  // Two left now: refused whatever the descriptor.
  EXPECT_EQ(OxaTransmitDescriptorOnQueue(h_, 0, &descriptor), kUnavailable);
}

TEST_F(TolvaRings, LegacyTransmitCopiesIntoAPoolBufferAndPostsIt) {
  Start();
  std::vector<std::uint8_t> frame(100);
  std::iota(frame.begin(), frame.end(), 1);
  std::uint32_t flags = 1 | 4 | 0x0123u << 16;  // end of packet, VLAN insert with tag 0x123
  EXPECT_EQ(OxaTransmitData(h_, frame.data(), 100, &flags), OXA_SUCCESS);
  const Desc& d = TxRing()[0];
  const std::uint32_t buffer = Tx().BufferIndexes[0];
  ASSERT_LT(buffer, Pool().Count);
  EXPECT_EQ(d.d[0] | std::uint64_t{d.d[1]} << 32, Pool().Slots[buffer].PhysicalAddress);
  EXPECT_EQ(d.d[2], 0x0B000000u | (1u << 30) | 100);
  EXPECT_EQ(d.d[3], 0x01230000u);
  EXPECT_EQ(std::memcmp(Pool().Slots[buffer].VirtualAddress, frame.data(), 100), 0);
  EXPECT_EQ(rig_.Register(kTdt), 1u);
  EXPECT_EQ(OxaGetNextTransmitDescriptor(h_, OXA_CURRENT_QUEUE), nullptr);
}

TEST_F(TolvaRings, PacketLargerThanAPoolBufferIsRefusedUncopied) {
  Start();
  std::vector<std::uint8_t> frame(16385, 0xEE);
  EXPECT_EQ(OxaTransmitData(h_, frame.data(), 16385, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(rig_.Register(kTdt), 0u);
  EXPECT_EQ(References(), 0);
  EXPECT_EQ(OxaTransmitData(h_, frame.data(), 16384, nullptr), OXA_SUCCESS);
  EXPECT_EQ(References(), 1);
}

TEST_F(TolvaRings, WriteBackCountWalksToTheFirstBusyDescriptorAndReleasesDoneBuffers) {
  Start();
  ASSERT_EQ(OxaSetResourceCalculationMethod(h_, 1, TRUE), OXA_SUCCESS);
  std::uint8_t frame[64] = {};
  ASSERT_EQ(OxaTransmitData(h_, frame, 64, nullptr), OXA_SUCCESS);
  std::uint32_t free = 0;
  EXPECT_EQ(OxaGetTransmitDescriptorCountOnQueue(h_, 0, &free), OXA_SUCCESS);
  EXPECT_EQ(free, 30u);  // 31 clean after the posted one, one kept back
  EXPECT_EQ(References(), 1);
  TxRing()[0].d[3] |= TOLVA_TXD_DONE;
  EXPECT_EQ(OxaGetTransmitDescriptorCountOnQueue(h_, 0, &free), OXA_SUCCESS);
  EXPECT_EQ(free, 31u);
  EXPECT_EQ(References(), 0);
  EXPECT_EQ(Tx().BufferIndexes[0], 0xFFFFFFFFu);
}

TEST_F(TolvaRings, LoadPacketsCyclesTheBuffersOverTheDescriptors) {
  Start();
  std::vector<std::uint8_t> packets(4 * 64);
  for (std::size_t i = 0; i < packets.size(); ++i) packets[i] = static_cast<std::uint8_t>(i / 64 + 1);
  std::uint32_t count = 10;
  ASSERT_EQ(OxaLoadPackets(h_, 0, packets.data(), 256, 64, &count), OXA_SUCCESS);
  EXPECT_EQ(count, 10u);
  OXA_TX_QUEUE_RECORD tx = Tx();
  const std::uint32_t expected[10] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1};
  for (std::uint32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(tx.BufferIndexes[i], expected[i]) << i;
    const Desc& d = static_cast<Desc*>(tx.Ring)[i];
    EXPECT_EQ(d.d[2], 0x0B000000u | 64) << i;
    EXPECT_EQ(d.d[3], 1u) << i;
  }
  EXPECT_EQ(tx.BufferIndexes[10], 0xFFFFFFFFu);
  EXPECT_EQ(References(), 4 + 6);
  for (std::uint32_t b = 0; b < 4; ++b) {
    EXPECT_EQ(static_cast<std::uint8_t*>(Pool().Slots[b].VirtualAddress)[63], b + 1);
  }
  EXPECT_EQ(rig_.Register(kTdt), 0u);  // loaded, not started
}

TEST_F(TolvaRings, TransmitPacketsOfTheRingSizePostsOneLess) {
  Start();
  std::vector<std::uint8_t> packets(2 * 60, 0x11);
  std::uint32_t count = 0xFFFFFFFF;
  ASSERT_EQ(OxaTransmitPackets(h_, 0, packets.data(), 120, 60, &count), OXA_SUCCESS);
  EXPECT_EQ(count, 31u);
  EXPECT_EQ(rig_.Register(kTdt), 31u);
  EXPECT_EQ(Tx().NextToUse, 31u);
  Desc* ring = TxRing();
  for (std::uint32_t i = 0; i < 31; ++i) EXPECT_EQ(ring[i].d[3] & 1, 0u) << i;
  EXPECT_EQ(ring[31].d[3] & 1, 1u);
}

TEST_F(TolvaRings, TransmitPacketsRefusesATailOutsideTheRing) {
  Start();
  rig_.SetRegister(kTdt, 40);
  rig_.SetRegister(kTdh, 41);
  std::uint32_t count = 4;
  EXPECT_EQ(OxaTransmitPackets(h_, 0, nullptr, 0, 0, &count), kBadIndex);
}

TEST_F(TolvaRings, AdvancedSegmentationPostsAContextBeforeTheData) {
  Start();
  ASSERT_EQ(OxaSetTxDescriptorType(h_, 1), OXA_SUCCESS);
  OXA_ADAPTER_STRUCTURE* adapter = rig_.record();
  adapter->EnabledOffloads = 0x2000;
  TOLVA_TX_OFFLOAD_SETTINGS* s = _OxaTolvaTxOffloadSettings(adapter);
  s->PacketFlags = 0x10;
  s->PayloadLength = 9000;
  s->MaximumSegmentSize = 1448;
  s->L4HeaderLength = 20;
  s->MacHeaderLength = 14;
  s->IpHeaderLength = 20;
  s->Ipv4 = 1;
  s->L4Kind = 1;
  std::vector<std::uint8_t> frame(54, 0x33);
  ASSERT_EQ(OxaTransmitData(h_, frame.data(), 54, nullptr), OXA_SUCCESS);
  const Desc* ring = TxRing();
  EXPECT_EQ(ring[0].d[2] & TOLVA_TXD_FORM_MASK, 0x20200000u);
  EXPECT_EQ(ring[0].d[2] & (3u << 10), 3u << 10);  // IPv4, TCP
  EXPECT_EQ(ring[0].d[3], 1448u << 16 | 20u << 8);
  EXPECT_EQ(ring[0].d[0], 14u << 9 | 20u);
  EXPECT_EQ(ring[1].d[2] & TOLVA_TXD_FORM_MASK, 0x20300000u);
  EXPECT_NE(ring[1].d[2] & (1u << 31), 0u);
  EXPECT_EQ(ring[1].d[3] & (3u << 8), 3u << 8);
  EXPECT_EQ(ring[1].d[3] >> 14, 9000u);
  EXPECT_EQ(rig_.Register(kTdt), 2u);
}

TEST_F(TolvaRings, AdvancedDataWithoutOffloadsCarriesThePayloadLength) {
  Start();
  ASSERT_EQ(OxaSetTxDescriptorType(h_, 1), OXA_SUCCESS);
  std::uint8_t frame[60] = {};
  ASSERT_EQ(OxaTransmitData(h_, frame, 60, nullptr), OXA_SUCCESS);
  EXPECT_EQ(TxRing()[0].d[2], 0x2B300000u | 60);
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
  EXPECT_EQ(flags, 0x43u);
  EXPECT_EQ(length, 60u);
  EXPECT_EQ(packet[59], static_cast<std::uint8_t>(59 ^ 0x5A));
  OXA_RX_QUEUE_RECORD rx = Rx();
  EXPECT_EQ(rx.NextToClean, 1u);
  EXPECT_EQ(rig_.Register(kRdt), 0u);  // the descriptor just consumed
  // Re-armed, and its write-back kept in the copies.
  const Desc& d = static_cast<Desc*>(rx.Ring)[0];
  EXPECT_EQ(d.d[2] | d.d[3], 0u);
  EXPECT_EQ(static_cast<Desc*>(rx.ShadowRing)[0].d[3], 0x4103u);
  // Error bit 3 has no flag; a VLAN packet carries its tag.
  LegacyWriteBack(1, 64, 0x0B, 0x08, 0x123);
  length = sizeof packet;
  ASSERT_EQ(OxaReceiveData(h_, packet, &length, &flags), OXA_SUCCESS);
  EXPECT_EQ(flags, 1u | 0x123u << 16);
  // The next one is not done: nothing consumed.
  EXPECT_EQ(OxaReceiveData(h_, packet, &length, &flags), kUnavailable);
  EXPECT_EQ(Rx().NextToClean, 2u);
}

struct LengthCase {
  std::uint32_t written_back;
  std::uint32_t caller;
  std::uint32_t received;
};

class TolvaRxLength : public TolvaRings, public testing::WithParamInterface<LengthCase> {};

TEST_P(TolvaRxLength, CopyIsBoundedByPacketCallerAndBuffer) {
  Start();
  LegacyWriteBack(0, GetParam().written_back, 0x03, 0);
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
  LegacyWriteBack(3, 60, 0x03, 0);
  std::uint32_t ready = 0;
  EXPECT_EQ(OxaGetReceiveResourceCountOnQueue(h_, 0, &ready), OXA_SUCCESS);
  EXPECT_EQ(ready, 2u);
}

// ---- frames through the simulated controller ----

TEST_F(TolvaRings, MacLoopbackReturnsEveryFrameWholeAndInOrder) {
  Start();
  LoopFrames(100);
}

TEST_F(TolvaRings, AResetSetsTheRingsUpAgainAndFramesStillLoop) {
  Start();
  LoopFrames(3);
  ASSERT_EQ(OxaResetAdapter(h_), OXA_SUCCESS);
  EXPECT_EQ(rig_.record()->Stopped, 0);
  EXPECT_EQ(Tx().NextToUse, 0u);
  EXPECT_EQ(Rx().NextToClean, 0u);
  EXPECT_EQ(rig_.Register(kRdt), 63u);
  LoopFrames(3);
}

TEST_F(TolvaRings, UnitsAndSingleQueuesSwitch) {
  Start();
  ASSERT_EQ(OxaSetReceiveUnit(h_, TRUE), OXA_SUCCESS);
  EXPECT_EQ(rig_.Register(0x100) & 0x801Eu, 0x801Eu);
  ASSERT_EQ(OxaStopAdapter(h_), OXA_SUCCESS);
  EXPECT_EQ(rig_.Register(0x100) & 0x801Eu, 0u);
  EXPECT_EQ(rig_.Register(0x400) & 2u, 0u);
  EXPECT_EQ(rig_.Register(0x5404) & (1u << 31), 0u);
  EXPECT_TRUE(OxaIsQueueEnabled(h_, 0, FALSE));
  EXPECT_EQ(OxaDisableRxQueue(h_, 0), OXA_SUCCESS);
  EXPECT_FALSE(OxaIsQueueEnabled(h_, 0, FALSE));
  EXPECT_EQ(OxaDisableRxQueue(h_, 4), OXA_INVALID_PARAMETER);
}

TEST_F(TolvaRings, HeadWriteBackModeCountsFromTheWrittenHead) {
  ASSERT_EQ(rig_.Open(kTxRx), OXA_SUCCESS);
  h_ = rig_.handle();
  ASSERT_EQ(OxaSetResourceCalculationMethod(h_, 4, TRUE), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(h_), OXA_SUCCESS);
  OXA_TX_QUEUE_RECORD tx = Tx();
  EXPECT_EQ(rig_.Register(0x3838), static_cast<std::uint32_t>(tx.HeadWriteBackPhysicalAddress) | 1u);
  EnableMacLoopback();
  std::uint8_t frame[60] = {0x02};
  ASSERT_EQ(OxaTransmitDataAndConfirm(h_, frame, 60, 0, nullptr), OXA_SUCCESS);
  EXPECT_EQ(*tx.HeadWriteBack, 1u);
  EXPECT_EQ(References(), 1);
  std::uint32_t free = 0;
  ASSERT_EQ(OxaGetTransmitDescriptorCountOnQueue(h_, 0, &free), OXA_SUCCESS);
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
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const tolva_rx_fuzz::CheckResult result =
        tolva_rx_fuzz::CheckReceive(h_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << entry.path().filename() << ": " << result.failure;
    ++seeds;
  }
  EXPECT_GE(seeds, 6);
}

// ---- forms and rules of other generations ----

class TolvaRingsFaddo : public TolvaRings {
 protected:
  TolvaRingsFaddo() : TolvaRings(OMBEL_DEV_ID_FADDO_COPPER) {}
};

TEST_F(TolvaRingsFaddo, ExtendedFormsFollowTheDescriptorType) {
  Start();
  ASSERT_EQ(OxaSetRxDescriptorType(h_, 1), OXA_SUCCESS);
  EXPECT_NE(rig_.Register(0x5008) & (1u << 15), 0u);
  ASSERT_EQ(OxaSetTxDescriptorType(h_, 1), OXA_SUCCESS);
  std::uint8_t frame[60] = {};
  ASSERT_EQ(OxaTransmitData(h_, frame, 60, nullptr), OXA_SUCCESS);
  EXPECT_EQ(TxRing()[0].d[2], 0x2B100000u | 60);
  EXPECT_EQ(TxRing()[0].d[3], 0u);  // no payload field in the extended form
  // An extended write-back without end of packet clears the caller's flags.
  Desc* rx = RxRing();
  rx[0].d[2] = 0x41u << 24 | 0x1;
  rx[0].d[3] = 60;
  std::uint8_t packet[128];
  std::uint32_t length = sizeof packet;
  std::uint32_t flags = 0xFFFF;
  ASSERT_EQ(OxaReceiveData(h_, packet, &length, &flags), OXA_SUCCESS);
  EXPECT_EQ(flags, 0u);
  rx[1].d[2] = 0x41u << 24 | 0x3;
  rx[1].d[3] = 60;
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
  rig_.SetRegister(0x5818, 3);
  ASSERT_EQ(OxaSetReceiveUnit(h_, TRUE), OXA_SUCCESS);
  const std::uint32_t rctl = rig_.Register(0x100);
  EXPECT_EQ(rctl & 0x8018u, 0u);
  EXPECT_NE(rctl & 0x6u, 0u);
  EXPECT_NE(rig_.Register(0x5404) & (1u << 31), 0u);
}

TEST_F(TolvaRingsJarnel, MacSecurityWinsOverIpSecAndNeedsNoContext) {
  Start();
  ASSERT_EQ(OxaSetTxDescriptorType(h_, 1), OXA_SUCCESS);
  rig_.record()->EnabledOffloads = 0xC000;
  TOLVA_TX_OFFLOAD_SETTINGS* s = _OxaTolvaTxOffloadSettings(rig_.record());
  s->MacSecurity = 1;
  std::uint8_t frame[60] = {};
  ASSERT_EQ(OxaTransmitData(h_, frame, 60, nullptr), OXA_SUCCESS);
  EXPECT_EQ(rig_.Register(kTdt), 1u);
  EXPECT_NE(TxRing()[0].d[2] & (1u << 18), 0u);
  // Without the flag the IPsec context goes first.
  s->MacSecurity = 0;
  s->Ipv4 = 1;
  s->MacHeaderLength = 14;
  s->IpHeaderLength = 20;
  ASSERT_EQ(OxaTransmitData(h_, frame, 60, nullptr), OXA_SUCCESS);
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
  LoopFrames(8);
  // The advanced form's payload length went out with each frame.
  EXPECT_EQ(TxRing()[0].d[2] & TOLVA_TXD_FORM_MASK, 0x20300000u);
  EXPECT_NE(TxRing()[0].d[3] >> 14, 0u);
}

}  // namespace
