// Packets of the 100G module's test queues on the fake controller, the test
// playing the hardware: packet sets loaded and sent, single transmits with
// the caller's descriptor, confirmation by write-back and by the completion
// queue, and receiving with the status word and re-arming.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_lan_txq.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_txrx_rig.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sim/current_machine.h"
#include "sim/devices/norl_datapath.h"
#include "sim/devices/norl_model.h"
#include "sim/devices/norl_nvm.h"
#include "sim/machine.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"

namespace norl_test {
namespace {

constexpr std::uint64_t kEop = 1ull << 4;
constexpr std::uint64_t kRs = 1ull << 5;

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

class NorlTraffic : public NorlTxRxTest {
 protected:
  void SetUp() override {
    NorlTxRxTest::SetUp();
    OpenQueues(1, 1);
    ASSERT_EQ(_OxaNorlAllocateTransmitResources(handle(), 128, nullptr), OXA_SUCCESS);
  }
  std::uint32_t SizeOf(std::uint64_t qword1) { return static_cast<std::uint32_t>(qword1 >> 34) & 0x3FFF; }
  // The pool slot whose buffer sits at the physical address.
  std::uint32_t SlotAt(std::uint64_t physical) {
    for (std::uint32_t i = 0; i < pool().Count; ++i) {
      if (pool().Slots[i].PhysicalAddress == physical) return i;
    }
    return kNoBuffer;
  }
};

TEST_F(NorlTraffic, LoadingThreePacketsIntoEightDescriptorsUsesThemInTurn) {
  std::vector<std::uint8_t> packets;
  for (std::uint8_t p = 0; p < 3; ++p) {
    const auto bytes = Pattern(60, static_cast<std::uint8_t>(p * 50));
    packets.insert(packets.end(), bytes.begin(), bytes.end());
  }
  tx()->next_to_use = 124;  // the cache index wraps at the descriptor count
  dev().SetRegister(TxHeadRegister(0), 124);
  std::uint32_t count = 8;
  ASSERT_EQ(OxaLoadPackets(handle(), 0, packets.data(), 180, 60, &count), OXA_SUCCESS) << Log();
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(tx()->next_to_use, 124u);
  std::uint32_t slots[3] = {};
  for (std::uint32_t j = 0; j < 8; ++j) {
    const std::uint32_t index = (124 + j) % 128;
    const std::uint8_t* descriptor = tx()->cache + index * 16;
    const std::uint32_t slot = SlotAt(Qword(descriptor, 0));
    ASSERT_NE(slot, kNoBuffer) << j;
    if (j < 3) slots[j] = slot;
    EXPECT_EQ(slot, slots[j % 3]) << j;
    EXPECT_EQ(tx()->buffer_indexes[index], slot);
    const std::uint64_t qword1 = Qword(descriptor, 8);
    EXPECT_EQ(qword1 & 0xF, 0u);
    EXPECT_EQ(qword1 & (kEop | kRs), kEop | kRs);
    EXPECT_EQ(SizeOf(qword1), 60u);
    // Nothing reaches the ring itself.
    EXPECT_EQ(Qword(tx()->ring, index * 16), 0u);
  }
  // Five descriptors beyond the first three add their references.
  EXPECT_EQ(pool().Slots[slots[0]].ReferenceCount, 3);
  EXPECT_EQ(pool().Slots[slots[1]].ReferenceCount, 3);
  EXPECT_EQ(pool().Slots[slots[2]].ReferenceCount, 2);
  for (std::uint32_t p = 0; p < 3; ++p) {
    EXPECT_EQ(std::memcmp(pool().Slots[slots[p]].VirtualAddress, packets.data() + p * 60, 60), 0) << p;
  }
}

TEST_F(NorlTraffic, SendingAWholeRingLeavesTwoDescriptorsAndTheTailNeverReachesTheHead) {
  const auto packet = Pattern(64, 1);
  struct Case {
    std::uint32_t head;
    std::uint32_t tail;
  };
  for (const Case c : {Case{0, 126}, Case{127, 125}}) {
    SCOPED_TRACE(c.head);
    tx()->next_to_use = 0;
    dev().SetRegister(TxHeadRegister(0), c.head);
    std::uint32_t count = 0xFFFFFFFF;
    ASSERT_EQ(OxaTransmitPackets(handle(), 0, const_cast<std::uint8_t*>(packet.data()), 64, 64, &count),
              OXA_SUCCESS)
        << Log();
    EXPECT_EQ(count, 126u);
    EXPECT_EQ(dev().Register(TxTailRegister(0)), c.tail);
    EXPECT_EQ(tx()->next_to_use, c.tail);
    EXPECT_EQ(Qword(tx()->ring, 125 * 16), Qword(tx()->cache, 125 * 16));
    EXPECT_EQ(Qword(tx()->ring, 126 * 16), 0u);
    ASSERT_EQ(_OxaResetTransmitBuffers(record()), OXA_SUCCESS);
    std::memset(tx()->ring, 0, 128 * 16);
  }
}

TEST_F(NorlTraffic, SendingWithoutDataTakesTheLoadedDescriptorsUpToTheFreeCount) {
  std::vector<std::uint8_t> packets = Pattern(120, 4);
  std::uint32_t count = 8;
  ASSERT_EQ(OxaLoadPackets(handle(), 0, packets.data(), 120, 60, &count), OXA_SUCCESS) << Log();
  struct Case {
    std::uint32_t head;
    std::uint32_t asked;
    std::uint32_t sent;
    std::uint32_t tail;
  };
  // Head 0 with nothing in flight: 118 free. Head 13 with the tail at 5: 8
  // available, none after the ten held back. Head 5: the next three go.
  const Case cases[] = {{0, 5, 5, 5}, {13, 3, 0, 5}, {5, 3, 3, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    dev().SetRegister(TxHeadRegister(0), c.head);
    if (c.head == 5) std::memset(tx()->cache + 8 * 16, 0xAB, 16);  // beyond the loaded set
    std::uint32_t asked = c.asked;
    ASSERT_EQ(OxaTransmitPackets(handle(), 0, nullptr, 0, 0, &asked), OXA_SUCCESS) << Log();
    EXPECT_EQ(asked, c.sent);
    EXPECT_EQ(dev().Register(TxTailRegister(0)), c.tail);
    EXPECT_EQ(tx()->next_to_use, c.tail);
  }
  for (std::uint32_t d = 0; d < 8; ++d) EXPECT_EQ(Qword(tx()->ring, d * 16), Qword(tx()->cache, d * 16)) << d;
  EXPECT_EQ(Qword(tx()->ring, 8 * 16), 0u);
}

TEST_F(NorlTraffic, ASingleTransmitWithThreeFreeDescriptorsWritesNothing) {
  dev().SetRegister(TxHeadRegister(0), 13);  // 13 free, 3 after the ten held back
  const auto data = Pattern(60, 3);
  dev().ClearWrites();
  EXPECT_EQ(OxaTransmitDataOnQueue(handle(), 0, const_cast<std::uint8_t*>(data.data()), 60, nullptr), 0xC86A2014u);
  EXPECT_EQ(tx()->free_count, 3u);
  EXPECT_EQ(Qword(tx()->ring, 8), 0u);
  EXPECT_EQ(tx()->next_to_use, 0u);
  EXPECT_EQ(_OxaGetFreeTransmitBufferCount(record()), 128u);
  for (const auto& w : dev().Writes()) EXPECT_NE(w.first, TxTailRegister(0));
  dev().SetRegister(TxHeadRegister(0), 14);
  EXPECT_EQ(OxaTransmitDataOnQueue(handle(), 0, const_cast<std::uint8_t*>(data.data()), 60, nullptr), OXA_SUCCESS);
  EXPECT_EQ(dev().Register(TxTailRegister(0)), 1u);
}

TEST_F(NorlTraffic, TheCallersDescriptorCarriesTheDataAndAContextDescriptorNoTail) {
  const auto data = Pattern(1514, 9);
  std::uint8_t descriptor[16] = {};
  SetQword(descriptor, 0, 0xDEADBEEF);
  SetQword(descriptor, 8, kEop | kRs | (1ull << 6) | (1ull << 11) | (1ull << 15) | (0x3FFFull << 34));
  ASSERT_EQ(OxaTransmitDataAndDescriptorOnQueue(handle(), 0, const_cast<std::uint8_t*>(data.data()), 1514, 0,
                                                descriptor),
            OXA_SUCCESS);
  const std::uint64_t qword1 = Qword(tx()->ring, 8);
  EXPECT_EQ(qword1, kEop | kRs | (1514ull << 34));
  const std::uint32_t slot = tx()->buffer_indexes[0];
  ASSERT_NE(slot, kNoBuffer);
  EXPECT_EQ(Qword(tx()->ring, 0), pool().Slots[slot].PhysicalAddress);
  EXPECT_EQ(std::memcmp(pool().Slots[slot].VirtualAddress, data.data(), 1514), 0);
  EXPECT_EQ(dev().Register(TxTailRegister(0)), 1u);

  std::uint8_t context[16] = {};
  SetQword(context, 0, 0x55);
  SetQword(context, 8, 1);
  ASSERT_EQ(OxaTransmitDescriptorOnQueue(handle(), 0, context), OXA_SUCCESS);
  EXPECT_EQ(Qword(tx()->ring, 16), 0x55u);
  EXPECT_EQ(Qword(tx()->ring, 24), 1u);
  EXPECT_EQ(tx()->next_to_use, 2u);
  EXPECT_EQ(dev().Register(TxTailRegister(0)), 1u);
  EXPECT_EQ(tx()->buffer_indexes[1], kNoBuffer);
  // A frame larger than a transmit buffer is refused before anything is taken.
  std::vector<std::uint8_t> huge(9729);
  EXPECT_EQ(OxaTransmitDataOnQueue(handle(), 0, huge.data(), 9729, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(tx()->next_to_use, 2u);
}

TEST_F(NorlTraffic, AConfirmedWriteBackReleasesTheBufferAndATimeoutKeepsIt) {
  const auto data = Pattern(60, 4);
  std::uint32_t flags = 1;
  ASSERT_EQ(OxaTransmitDataOnQueue(handle(), 0, const_cast<std::uint8_t*>(data.data()), 60, &flags), OXA_SUCCESS);
  const std::uint32_t slot = tx()->buffer_indexes[0];
  ASSERT_NE(slot, kNoBuffer);
  EXPECT_EQ(Qword(tx()->ring, 8) & (kEop | kRs), kEop | kRs);
  const std::uint64_t start = dev().NowUs();
  EXPECT_EQ(_OxaNorlConfirmTransmit(handle(), tx(), 20, 0), 0xC86A2024u);
  EXPECT_GE(dev().NowUs() - start, 20u);
  EXPECT_EQ(pool().Slots[slot].ReferenceCount, 1);
  // The hardware writes the descriptor back.
  SetQword(tx()->ring, 8, Qword(tx()->ring, 8) | 0xF);
  EXPECT_EQ(_OxaNorlConfirmTransmit(handle(), tx(), 20, 0), OXA_SUCCESS);
  EXPECT_EQ(tx()->buffer_indexes[0], kNoBuffer);
  EXPECT_EQ(pool().Slots[slot].ReferenceCount, 0);
  EXPECT_EQ(_OxaGetFreeTransmitBufferCount(record()), 128u);
}

TEST_F(NorlTraffic, TheCompletionQueueConfirmsOnANewGenerationOfTheQueue) {
  ASSERT_EQ(OxaSetResourceCalculationMethod(handle(), 8, TRUE), OXA_SUCCESS) << Log();
  const std::uint32_t id = family()->completion_queue.id;
  dev().SetRegister(CqGenerationRegister(id), 1);
  const auto data = Pattern(60, 5);
  ASSERT_EQ(OxaTransmitDataOnQueue(handle(), 0, const_cast<std::uint8_t*>(data.data()), 60, nullptr), OXA_SUCCESS);
  EXPECT_EQ(family()->completion_queue.last_generation, 1u);
  // Without report status in this mode.
  EXPECT_EQ(Qword(tx()->ring, 8) & (kEop | kRs), kEop);
  struct Case {
    std::uint32_t entry;
    OXA_STATUS status;
  };
  const Case cases[] = {
      {0u | (0u << 15) | (0u << 16) | (1u << 29), OXA_SUCCESS},  // queue 0, generation 0, type 1
      {0u | (0u << 15) | (0u << 16) | (3u << 29), OXA_SUCCESS},
      {0u | (0u << 15) | (0u << 16) | (4u << 29), 0xC86A2024},
      {0u | (1u << 15) | (0u << 16) | (1u << 29), 0xC86A2014},
      {1u | (0u << 15) | (0u << 16) | (1u << 29), 0xC86A0008},
  };
  dev().SetRegister(CqGenerationRegister(id), 0);
  // The rest of the cache holds another queue's completions.
  for (std::uint32_t k = 1; k < 16; ++k) dev().SetRegister(CqCacheRegister(id, k), 9u | (1u << 29));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    dev().SetRegister(CqCacheRegister(id, 0), c.entry);
    EXPECT_EQ(_OxaNorlConfirmTransmit(handle(), tx(), 5, 0), c.status);
  }
  // The generation the transmit saw means nothing new.
  dev().SetRegister(CqGenerationRegister(id), 1);
  dev().SetRegister(CqCacheRegister(id, 0), 1u << 29);
  EXPECT_EQ(_OxaNorlConfirmTransmit(handle(), tx(), 5, 0), 0xC86A2024u);
}

class NorlReceive : public NorlTxRxTest {
 protected:
  void SetUp() override {
    NorlTxRxTest::SetUp();
    OpenQueues(1, 1);
  }
  // Plays the hardware: packet bytes into the slot's buffer and the write-back.
  void WriteBack(std::uint32_t slot, const std::vector<std::uint8_t>& packet, std::uint64_t qword0,
                 std::uint64_t status_bits, std::uint32_t length) {
    std::memcpy(rx()->buffers[slot], packet.data(), packet.size());
    SetQword(rx()->ring, slot * 16, qword0);
    SetQword(rx()->ring, slot * 16 + 8, status_bits | (static_cast<std::uint64_t>(length) << 38));
  }
};

TEST_F(NorlReceive, ASmallBufferTakesThePacketsStartAndTheDescriptorIsReArmed) {
  SetUpReceive(8);
  std::uint8_t buffer[64] = {};
  std::uint32_t length = sizeof(buffer);
  std::uint32_t status = 0;
  EXPECT_EQ(OxaReceiveDataAndDescriptorOnQueue(handle(), 0, buffer, &length, &status, nullptr), 0xC86A2014u);
  EXPECT_EQ(rx()->next_to_clean, 0u);
  EXPECT_EQ(length, 64u);

  const auto packet = Pattern(1500, 11);
  // Done, end of packet, tag present (0x0123), first error bit.
  WriteBack(0, packet, 0x0123ull << 16, 0x1 | 0x2 | 0x4 | (1ull << 19), 1500);
  std::uint8_t descriptor[16] = {};
  ASSERT_EQ(OxaReceiveDataAndDescriptorOnQueue(handle(), 0, buffer, &length, &status, descriptor), OXA_SUCCESS);
  EXPECT_EQ(length, 64u);
  EXPECT_EQ(std::memcmp(buffer, packet.data(), 64), 0);
  EXPECT_EQ(status, 0x1u | 0x100000u | (0x0123u << 16));
  EXPECT_EQ(Qword(descriptor, 8) & 7, 7u);
  EXPECT_EQ(Qword(rx()->cache, 8), Qword(descriptor, 8));
  EXPECT_EQ(Qword(rx()->ring, 0), rx()->buffer_physical[0]);
  EXPECT_EQ(Qword(rx()->ring, 8), rx()->buffer_physical[0]);
  EXPECT_EQ(dev().Register(RxTailRegister(0)), 0u);
  EXPECT_EQ(rx()->next_to_clean, 1u);
}

TEST_F(NorlReceive, StatusWordsFollowTheWriteBackBits) {
  SetUpReceive(8);
  struct Case {
    std::uint64_t bits;
    std::uint32_t status;
  };
  const Case cases[] = {
      {0x1, 0},                                   // no end of packet
      {0x3 | (0x3Eull << 19), 0x1 | 0x200000 | 0x400000 | 0x40 | 0x20 | 0x1000000},
      {0x3 | (0x80ull << 19), 0x1},               // error bits 6 and 7 are not reported
  };
  const auto packet = Pattern(60, 2);
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    WriteBack(i, packet, 0xFFFF0000, cases[i].bits, 60);
    std::uint32_t status = 0xDEAD;
    ASSERT_EQ(OxaReceiveDataAndDescriptorOnQueue(handle(), 0, nullptr, nullptr, &status, nullptr), OXA_SUCCESS);
    EXPECT_EQ(status, cases[i].status);
  }
}

TEST_F(NorlReceive, ALengthBeyondTheLargestFrameIsCutToIt) {
  SetUpReceive(8);
  const auto packet = Pattern(9728, 6);
  WriteBack(0, packet, 0, 0x3, 0x3FFF);
  std::vector<std::uint8_t> buffer(16384, 0xEE);
  std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
  ASSERT_EQ(OxaReceiveDataAndDescriptorOnQueue(handle(), 0, buffer.data(), &length, nullptr, nullptr), OXA_SUCCESS);
  EXPECT_EQ(length, 9728u);
  EXPECT_EQ(buffer[9728], 0xEE);
}

TEST_F(NorlReceive, ThirtyTwoByteDescriptorsReportTheSecondTag) {
  ASSERT_EQ(_OxaNorlAllocateReceiveResources(handle(), 8, nullptr), OXA_SUCCESS);
  fake().ScheduleRegister(RxControlRegister(0), 5, 5);
  ASSERT_EQ(_OxaNorlSetRxDescriptorType(handle(), 1), OXA_SUCCESS) << Log();
  const auto packet = Pattern(60, 8);
  // Descriptor 1 sits in slots 2 and 3.
  WriteBack(0, packet, 0x0AAAull << 16, 0x3 | 0x4, 60);
  WriteBack(2, packet, 0x0AAAull << 16, 0x3 | 0x4, 60);
  SetQword(rx()->ring, 2 * 16 + 16, 1ull | (0x0BBBull << 48));
  std::uint32_t status = 0;
  std::uint8_t descriptor[32] = {};
  ASSERT_EQ(OxaReceiveDataAndDescriptorOnQueue(handle(), 0, nullptr, nullptr, &status, descriptor), OXA_SUCCESS);
  EXPECT_EQ(status, 0x1u | (0x0AAAu << 16));
  ASSERT_EQ(OxaReceiveDataAndDescriptorOnQueue(handle(), 0, nullptr, nullptr, &status, descriptor), OXA_SUCCESS);
  EXPECT_EQ(status, 0x1u | (0x0BBBu << 16));
  EXPECT_EQ(Qword(descriptor, 16), 1ull | (0x0BBBull << 48));
  // Re-armed in 32-byte form: upper quadwords cleared, the tail at the descriptor.
  EXPECT_EQ(Qword(rx()->ring, 2 * 16), rx()->buffer_physical[2]);
  EXPECT_EQ(Qword(rx()->ring, 2 * 16 + 16), 0u);
  EXPECT_EQ(dev().Register(RxTailRegister(0)), 1u);
  EXPECT_EQ(rx()->next_to_clean, 2u);
}

// ---------------------------------------------------------------------------
// Through the simulated controller: frames sent on a ring come back on the
// receive ring by the port's MAC loopback, byte for byte.

// Opened by the port tool's flags (no transmit/receive open): one ring each
// way, the transmit/receive slots of the module installed.
class NorlModelLoopback : public NorlModelAdapterTest {
 protected:
  void SetUp() override {
    NorlModelAdapterTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Open(kPortToolFlags), OXA_SUCCESS) << Log();
    NORL_FAMILY_RECORD* f = family();
    f->tx_queue_count = 1;
    f->rx_queue_count = 1;
    f->tx_rings = OxaAllocateMemory(static_cast<std::uint32_t>(sizeof(NORL_TX_RING)), __FILE__, __LINE__);
    f->rx_rings = OxaAllocateMemory(static_cast<std::uint32_t>(sizeof(NORL_RX_RING)), __FILE__, __LINE__);
    _OxaNorlSetupTxRxOperations(OxaGetAdapterStructure(handle()));
    ASSERT_EQ(_OxaNorlGetMaximumFrameSize(handle(), nullptr), OXA_SUCCESS);
  }
  void TearDown() override {
    if (handle() != nullptr) {
      NORL_FAMILY_RECORD* f = family();
      (void)_OxaNorlFreeTransmitResources(handle());
      (void)_OxaNorlFreeReceiveResources(handle());
      OxaFreeMemory(f->tx_rings, __FILE__, __LINE__);
      OxaFreeMemory(f->rx_rings, __FILE__, __LINE__);
      f->tx_rings = nullptr;
      f->rx_rings = nullptr;
    }
    NorlModelAdapterTest::TearDown();
  }

  NORL_TX_RING* tx() { return _OxaNorlTxRing(handle(), 0); }

  // An adapter opened without transmit/receive has no scheduler tree: the
  // module's own packed queue is added under the queue-group element of the
  // port's default branch by hand.
  void AddTransmitQueue() {
    NORL_ADD_TXQ_GROUP group{};
    ASSERT_EQ(_OxaNorlBuildTransmitQueueGroup(handle(), 0, &group), 0);
    for (const sim::NorlSchedElement& e : model().datapath().DefaultBranch(hw()->port_info->lport)) {
      if (e.layer == sim::kNorlSchedQueueGroupLayer) group.parent_teid = e.teid;
    }
    ASSERT_NE(group.parent_teid, 0u);
    group.txqs[0].info[1] = 1;
    ASSERT_EQ(norl_aq_add_lan_txq(hw(), 1, &group, sizeof(group), nullptr), 0) << hw()->adminq.sq_last_status;
    tx()->queue_teid = group.txqs[0].q_teid;
  }

  // A receive rule taking every frame to the function's VSI.
  void AddDefaultReceiveRule() {
    std::uint8_t element[32] = {};
    element[4] = 5;  // default-VSI recipe
    const std::uint32_t action = 1u << 17 | std::uint32_t{model().firmware().function_vsi()} << 4;
    std::memcpy(&element[8], &action, 4);
    element[14] = 16;
    element[16 + 12] = 0x81;
    NORL_AQ_DESC desc{};
    norl_fill_dflt_direct_cmd_desc(&desc, 0x02A0);
    norl_desc_put32(&desc, 16, 1);
    desc.flags = static_cast<std::uint16_t>(desc.flags | NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD);
    ASSERT_EQ(norl_aq_send_cmd(hw(), &desc, element, sizeof(element), nullptr), 0);
  }

  // Receive queue 0 and transmit queue 0 set up by the module, the queue
  // placed in the scheduler, a default receive rule and MAC loopback.
  void StartQueues() {
    ASSERT_EQ(_OxaNorlAllocateReceiveResources(handle(), 64, nullptr), OXA_SUCCESS);
    ASSERT_EQ(_OxaNorlSetupReceiveStructuresPerQueue(handle(), 0), OXA_SUCCESS);
    ASSERT_EQ(_OxaNorlAllocateTransmitResources(handle(), 128, nullptr), OXA_SUCCESS);
    // Without a scheduler tree (no transmit/receive open) the module cannot
    // place the queue itself.
    EXPECT_EQ(_OxaNorlSetupTransmitStructuresPerQueue(handle(), 0), 0xC86A0006u);
    AddTransmitQueue();
    AddDefaultReceiveRule();
    model().firmware().function_port().SetMacLoopback(true);
  }

  // A unicast IPv4-typed frame to the function's address.
  static std::vector<std::uint8_t> Frame(std::uint32_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> frame = Pattern(size, seed);
    const std::uint8_t destination[6] = {0x02, 0x1F, 0x5A, 0x00, 0x00, 0x01};
    std::memcpy(frame.data(), destination, 6);
    frame[12] = 0x08;
    frame[13] = 0x00;
    return frame;
  }

  // The next frame of receive queue 0 (empty when none).
  std::vector<std::uint8_t> Receive(std::uint32_t* status) {
    std::vector<std::uint8_t> received(9728, 0);
    std::uint32_t length = static_cast<std::uint32_t>(received.size());
    if (OxaReceiveDataAndDescriptorOnQueue(handle(), 0, received.data(), &length, status, nullptr) != OXA_SUCCESS) {
      return {};
    }
    received.resize(length);
    return received;
  }

};

TEST_F(NorlModelLoopback, FramesSentAndConfirmedComeBackIdentical) {
  StartQueues();
  // The model reads the module's transmit context.
  const std::vector<sim::NorlTxQueueInfo> queues = model().datapath().tx_queues();
  ASSERT_EQ(queues.size(), 1u);
  EXPECT_EQ(queues[0].ring, tx()->ring_physical);
  EXPECT_EQ(queues[0].count, 128u);
  EXPECT_EQ(queues[0].vsi, hw()->fw_vsi_num);
  EXPECT_EQ(queues[0].pf, hw()->pf_id);
  EXPECT_FALSE(queues[0].completion_queue);

  ASSERT_EQ(_OxaNorlClearAdapterStatistics(handle()), OXA_SUCCESS);
  for (const std::uint32_t size : {60u, 1514u, 9728u}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> frame = Frame(size, static_cast<std::uint8_t>(size));
    ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(handle(), 0, frame.data(), size, 10, nullptr), OXA_SUCCESS);
    std::uint32_t status = 0;
    EXPECT_EQ(Receive(&status), frame);
    EXPECT_EQ(status, 0x1u);
  }
  // Every buffer is back in the pool after the confirmations.
  EXPECT_EQ(_OxaGetFreeTransmitBufferCount(OxaGetAdapterStructure(handle())), 128u);
  // The function's VSI counted the frames both ways: bytes, then unicast,
  // multicast and broadcast packets.
  std::uint64_t counters[101] = {};
  ASSERT_EQ(_OxaNorlGetAdapterStatistics(handle(), counters, sizeof(counters)), OXA_SUCCESS);
  ExpectVsiCountsBothWays(counters, 60u + 1514u + 9728u, 3, 0, 0);
  // Nothing more arrived; a 64-byte buffer takes the start of a 1500-byte frame.
  std::uint8_t small[64] = {};
  std::uint32_t length = sizeof(small);
  EXPECT_EQ(OxaReceiveDataAndDescriptorOnQueue(handle(), 0, small, &length, nullptr, nullptr), 0xC86A2014u);
  const std::vector<std::uint8_t> frame = Frame(1500, 3);
  ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(handle(), 0, const_cast<std::uint8_t*>(frame.data()), 1500, 10,
                                             nullptr),
            OXA_SUCCESS);
  ASSERT_EQ(OxaReceiveDataAndDescriptorOnQueue(handle(), 0, small, &length, nullptr, nullptr), OXA_SUCCESS);
  EXPECT_EQ(length, 64u);
  EXPECT_EQ(std::memcmp(small, frame.data(), 64), 0);
  // Freeing the receive side stops the queue in the hardware first.
  EXPECT_EQ(model().datapath().rx_enabled_count(), 1u);
  EXPECT_EQ(_OxaNorlFreeReceiveResources(handle()), OXA_SUCCESS);
  EXPECT_EQ(model().datapath().rx_enabled_count(), 0u);
  EXPECT_EQ(_OxaNorlRxRing(handle(), 0)->buffers, nullptr);
  EXPECT_FALSE(OxaIsQueueEnabled(handle(), 0, FALSE));
}

// A frame longer than the adapter record's maximum frame size is handed over
// cut to that size, however large the caller's buffer; the frames after it
// come whole again once the size is back.
TEST_F(NorlModelLoopback, AFrameLongerThanTheRecordsMaximumIsCutToIt) {
  StartQueues();
  OXA_ADAPTER_STRUCTURE* adapter = OxaGetAdapterStructure(handle());
  ASSERT_EQ(adapter->MaximumFrameSize, 9728u);
  adapter->MaximumFrameSize = 1000;
  for (const std::uint32_t size : {1514u, 1000u, 999u}) {
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> frame = Frame(size, static_cast<std::uint8_t>(size));
    ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(handle(), 0, const_cast<std::uint8_t*>(frame.data()), size, 10,
                                               nullptr),
              OXA_SUCCESS);
    std::uint32_t status = 0;
    const std::vector<std::uint8_t> received = Receive(&status);
    ASSERT_EQ(received.size(), std::min(size, 1000u));
    EXPECT_EQ(received, std::vector<std::uint8_t>(frame.begin(), frame.begin() + std::min(size, 1000u)));
  }
  adapter->MaximumFrameSize = 9728;
  const std::vector<std::uint8_t> whole = Frame(1514, 9);
  ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(handle(), 0, const_cast<std::uint8_t*>(whole.data()), 1514, 10, nullptr),
            OXA_SUCCESS);
  std::uint32_t status = 0;
  EXPECT_EQ(Receive(&status), whole);
}

TEST_F(NorlModelLoopback, ThirtyTwoByteDescriptorsCarryTheStrippedTagAroundTheRing) {
  StartQueues();
  ASSERT_EQ(_OxaNorlSetRxDescriptorType(handle(), 1), OXA_SUCCESS);
  NORL_RX_RING* ring = _OxaNorlRxRing(handle(), 0);
  EXPECT_EQ(ring->tail_index, 31);
  model().datapath().SetVlanStrip(true);
  // More frames than the ring holds descriptors: the ring goes round.
  for (std::uint32_t i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    const std::vector<std::uint8_t> plain = Frame(100 + i, static_cast<std::uint8_t>(i));
    std::vector<std::uint8_t> tagged = plain;
    const std::uint8_t tag[4] = {0x81, 0x00, 0x01, static_cast<std::uint8_t>(i)};
    tagged.insert(tagged.begin() + 12, tag, tag + 4);
    ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(handle(), 0, tagged.data(), static_cast<std::uint32_t>(tagged.size()),
                                               10, nullptr),
              OXA_SUCCESS);
    std::vector<std::uint8_t> received(9728, 0);
    std::uint32_t length = static_cast<std::uint32_t>(received.size());
    std::uint32_t status = 0;
    std::uint8_t descriptor[32] = {};
    ASSERT_EQ(OxaReceiveDataAndDescriptorOnQueue(handle(), 0, received.data(), &length, &status, descriptor),
              OXA_SUCCESS);
    received.resize(length);
    EXPECT_EQ(received, plain);
    EXPECT_EQ(status, 0x1u | ((0x0100u | i) << 16));
    EXPECT_EQ(ring->next_to_clean, (i + 1) % 32);
  }
}

TEST_F(NorlModelLoopback, ALoadedSetGoesOutInTurnAndTheHeadCountReleasesItsBuffers) {
  StartQueues();
  std::vector<std::uint8_t> packets;
  for (std::uint8_t p = 0; p < 3; ++p) {
    const std::vector<std::uint8_t> frame = Frame(128, static_cast<std::uint8_t>(p * 40));
    packets.insert(packets.end(), frame.begin(), frame.end());
  }
  std::uint32_t count = 8;
  ASSERT_EQ(OxaTransmitPackets(handle(), 0, packets.data(), 384, 128, &count), OXA_SUCCESS);
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(tx()->next_to_use, 8u);
  for (std::uint32_t j = 0; j < 8; ++j) {
    SCOPED_TRACE(j);
    const std::vector<std::uint8_t> expected(packets.begin() + (j % 3) * 128, packets.begin() + (j % 3 + 1) * 128);
    EXPECT_EQ(Receive(nullptr), expected);
  }
  // The head passed all eight: their buffers (three, five extra references) go back.
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle());
  EXPECT_EQ(_OxaGetFreeTransmitBufferCount(record), 125u);
  std::uint32_t free = 0;
  ASSERT_EQ(OxaGetTransmitResourceCountOnQueue(handle(), 0, &free), OXA_SUCCESS);
  EXPECT_EQ(free, 118u);
  EXPECT_EQ(_OxaGetFreeTransmitBufferCount(record), 128u);
}

TEST_F(NorlModelLoopback, WriteBackCountingFollowsTheModelsWriteBacks) {
  StartQueues();
  ASSERT_EQ(OxaSetResourceCalculationMethod(handle(), 1, TRUE), OXA_SUCCESS);
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle());
  // A context descriptor (never written back) ahead of three frames.
  std::uint8_t context[16] = {};
  SetQword(context, 8, 1);
  ASSERT_EQ(OxaTransmitDescriptorOnQueue(handle(), 0, context), OXA_SUCCESS);
  for (std::uint8_t i = 0; i < 3; ++i) {
    std::vector<std::uint8_t> frame = Frame(60, i);
    ASSERT_EQ(OxaTransmitDataOnQueue(handle(), 0, frame.data(), 60, nullptr), OXA_SUCCESS);
  }
  // Each transmit's count cleaned what was written back before it: the first
  // frame's write-back also finished the context descriptor ahead of it.
  EXPECT_EQ(tx()->next_to_clean, 3u);
  EXPECT_EQ(_OxaGetFreeTransmitBufferCount(record), 127u);
  std::uint32_t free = 0;
  ASSERT_EQ(OxaGetTransmitDescriptorCountOnQueue(handle(), 0, &free), OXA_SUCCESS);
  EXPECT_EQ(free, 118u);
  EXPECT_EQ(tx()->next_to_clean, 4u);
  EXPECT_EQ(_OxaGetFreeTransmitBufferCount(record), 128u);
  for (std::uint8_t i = 0; i < 3; ++i) EXPECT_EQ(Receive(nullptr), Frame(60, i));
}

TEST_F(NorlModelLoopback, TheCompletionQueueConfirmsWhatTheModelCompleted) {
  ASSERT_EQ(OxaSetResourceCalculationMethod(handle(), 8, TRUE), OXA_SUCCESS);
  const NORL_COMPLETION_QUEUE& cq = _OxaNorlFamily(handle())->completion_queue;
  ASSERT_EQ(cq.initialized, 1u);
  StartQueues();
  const std::vector<sim::NorlTxQueueInfo> queues = model().datapath().tx_queues();
  ASSERT_EQ(queues.size(), 1u);
  EXPECT_TRUE(queues[0].completion_queue);
  EXPECT_EQ(queues[0].completion_id, cq.id);
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::vector<std::uint8_t> frame = Frame(100, static_cast<std::uint8_t>(i));
    const std::uint32_t before = _OxaNorlReadCompletionQueueGeneration(handle(), cq.id);
    ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(handle(), 0, frame.data(), 100, 10, nullptr), OXA_SUCCESS);
    EXPECT_NE(_OxaNorlReadCompletionQueueGeneration(handle(), cq.id), before);
    EXPECT_EQ(Receive(nullptr), frame);
  }
  // The count comes from the head register and frees what the head passed
  // (each transmit's count already freed the frames before it).
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle());
  EXPECT_EQ(_OxaGetFreeTransmitBufferCount(record), 127u);
  std::uint32_t free = 0;
  ASSERT_EQ(OxaGetTransmitResourceCountOnQueue(handle(), 0, &free), OXA_SUCCESS);
  EXPECT_EQ(free, 118u);
  EXPECT_EQ(_OxaGetFreeTransmitBufferCount(record), 128u);
  // A context descriptor rings no doorbell: nothing completes and the
  // confirmation times out.
  std::uint8_t context[16] = {};
  SetQword(context, 8, 1);
  ASSERT_EQ(OxaTransmitDescriptorOnQueue(handle(), 0, context), OXA_SUCCESS);
  EXPECT_EQ(_OxaNorlConfirmTransmit(handle(), tx(), 3, 0), 0xC86A2024u);
}

}  // namespace
}  // namespace norl_test
