// Module-4 queue edges on a one-board machine: the control ring wrapping
// after 32 WQEs, loads that ignore or respect the free transmit resources, a
// receive-buffer allocation that fails at the start, and a blank EEPROM's
// start without queues.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module4/dunmo_i.h"
#include "sdk/oxa/adapters/module4/tests/dunmo_module_rig.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

using dunmo_test::BoardRig;
using sim::DunmoQueueEvent;

std::uint32_t EdgesWord(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

TEST(DunmoControlRing, TheThirtyThirdControlWqeLandsInSlotZero) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_ADAPTER_HANDLE h = rig.handle(0);
  ASSERT_EQ(OxaStartAdapter(h), 0u);
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(h);
  // The start posted four control WQEs: control CQ, CEQ, NIC CQ, NIC QP.
  ASSERT_EQ(dunmo->ControlQpIndex, 4u);
  ASSERT_EQ(rig.model(0).control_slot(), 4u);
  // Fill the ring up to its last slot with WQEs the engine does not know.
  std::uint8_t filler[DUNMO_WQE_BYTES] = {};
  filler[0] = 0x3F;
  for (std::uint32_t i = 4; i < DUNMO_RING_SLOTS; ++i) _OxaDunmoPostControlWqe(h, filler);
  EXPECT_EQ(dunmo->ControlQpIndex, 0u);
  EXPECT_EQ(rig.model(0).control_slot(), 0u);
  // The 33rd, a destroy of the NIC QP, is written to slot 0 and is what the
  // engine takes from there (slot 0 held the control CQ's creation before).
  rig.model(0).ClearQueueEvents();
  std::uint8_t destroy[DUNMO_WQE_BYTES] = {};
  destroy[0] = DUNMO_OP_DESTROY_QP;
  destroy[4] = 16;
  _OxaDunmoPostControlWqe(h, destroy);
  const std::vector<DunmoQueueEvent> expected = {{"destroy qp", 16, 0}};
  EXPECT_EQ(rig.model(0).queue_events(), expected);
  EXPECT_EQ(EdgesWord(static_cast<std::uint8_t*>(dunmo->ControlQpRing)), DUNMO_OP_DESTROY_QP);
  EXPECT_EQ(dunmo->ControlQpIndex, 1u);
  EXPECT_EQ(rig.model(0).control_slot(), 1u);
  EXPECT_EQ(_OxaDunmoCheckControlCompletion(h, 0, DUNMO_OP_DESTROY_QP, FALSE, nullptr), 0u);
}

TEST(DunmoLoad, CountMinusOneFillsTheRingWhateverIsFreeAndOtherCountsAreCut) {
  struct Case {
    std::uint32_t count;
    std::uint32_t loaded;
  };
  // Two pool buffers are left free, so two transmit resources.
  const Case cases[] = {{0xFFFFFFFFu, 32}, {5, 2}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    BoardRig rig;
    ASSERT_EQ(rig.Open(0), 0u);
    OXA_ADAPTER_HANDLE h = rig.handle(0);
    ASSERT_EQ(OxaStartAdapter(h), 0u);
    OXA_ADAPTER_STRUCTURE* record = rig.record(0);
    for (int i = 0; i < 30; ++i) ASSERT_NE(_OxaGetNextTransmitBuffer(record, 0), 0xFFFFFFFFu);
    std::uint32_t available = 0;
    ASSERT_EQ(OxaGetTransmitResourceCount(h, &available), 0u);
    ASSERT_EQ(available, 2u);
    // Three different frames laid end to end.
    std::vector<std::uint8_t> frames(3 * 128);
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<std::uint8_t>(i / 128 + 1);
    std::uint32_t count = c.count;
    ASSERT_EQ(OxaLoadPackets(h, 0, frames.data(), static_cast<std::uint32_t>(frames.size()), 128, &count), 0u);
    EXPECT_EQ(count, c.loaded);
    const auto* qp = static_cast<DUNMO_NIC_QP*>(_OxaDunmoAdapter(h)->QueuePairs);
    EXPECT_EQ(qp->SendProducerIndex, c.loaded % 32);
    // Every loaded WQE uses the one pool buffer, referenced once per WQE,
    // which holds the last frame copied; the slots after the load stay empty.
    const std::uint32_t buffer = qp->TxBufferIndex[0];
    ASSERT_LT(buffer, 32u);
    const OXA_TRANSMIT_BUFFER& slot = record->TransmitBufferPool.Slots[buffer];
    EXPECT_EQ(slot.ReferenceCount, static_cast<std::int32_t>(c.loaded));
    EXPECT_EQ(static_cast<const std::uint8_t*>(slot.VirtualAddress)[0], (c.loaded - 1) % 3 + 1);
    for (std::uint32_t i = 0; i < 32; ++i) {
      const std::uint8_t* wqe = qp->SendRing + DUNMO_WQE_BYTES * i;
      if (i < c.loaded) {
        EXPECT_EQ(EdgesWord(wqe), 0x80000000u) << i;
        EXPECT_EQ(EdgesWord(wqe + 0x0C), 128u << 16) << i;
        EXPECT_EQ(qp->TxBufferIndex[i], buffer) << i;
      } else {
        EXPECT_EQ(EdgesWord(wqe + 0x0C), 0u) << i;
      }
    }
    // Loading hands nothing to the controller.
    EXPECT_TRUE(rig.model(0).wire_frames().empty());
  }
}

TEST(DunmoLoad, NoFreeTransmitResourceLoadsNothingAndKeepsTheCount) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_ADAPTER_HANDLE h = rig.handle(0);
  ASSERT_EQ(OxaStartAdapter(h), 0u);
  while (_OxaGetNextTransmitBuffer(rig.record(0), 0) != 0xFFFFFFFFu) {
  }
  std::vector<std::uint8_t> frame(128, 0x42);
  std::uint32_t count = 0xFFFFFFFFu;
  EXPECT_EQ(OxaLoadPackets(h, 0, frame.data(), 128, 128, &count), 0u);
  EXPECT_EQ(count, 0xFFFFFFFFu);
  EXPECT_EQ(static_cast<DUNMO_NIC_QP*>(_OxaDunmoAdapter(h)->QueuePairs)->SendProducerIndex, 0u);
}

// The receive buffers' address arrays are the start's second and third
// allocations of 256 bytes (after the transmit buffer index array).
constexpr std::uint32_t kEdgesArrayBytes = 32 * 8;

TEST(DunmoReceiveBuffers, AFailedAllocationFailsTheStartAndTheNextStartTakesThemAgain) {
  for (const std::uint32_t skip : {1u, 2u}) {
    SCOPED_TRACE(skip);
    BoardRig rig;
    ASSERT_EQ(rig.Open(0), 0u);
    OXA_ADAPTER_HANDLE h = rig.handle(0);
    rig.ClearLog();
    rig.model(0).ClearQueueEvents();
    _OxaFailAllocationsOfSize(kEdgesArrayBytes, skip, 1);
    EXPECT_EQ(OxaStartAdapter(h), 0xC86A2013u);
    _OxaFailAllocationsOfSize(0, 0, 0);
    EXPECT_EQ(rig.record(0)->TxRxReady, 0u);
    const auto* qp = static_cast<DUNMO_NIC_QP*>(_OxaDunmoAdapter(h)->QueuePairs);
    ASSERT_NE(qp, nullptr);
    EXPECT_EQ(qp->ReceiveBuffer, nullptr);
    EXPECT_EQ(qp->ReceiveBufferPhysical, nullptr);
    EXPECT_EQ(qp->ReceiveBufferCount, 0u);
    // Nothing reached the controller.
    EXPECT_TRUE(rig.model(0).queue_events().empty());
    const std::string log = rig.Log();
    EXPECT_NE(log.find("RX buffers count is zero - skipping allocation."), std::string::npos);
    EXPECT_NE(log.find("OxaDunmoStartAdapter failed to allocate RX resources"), std::string::npos);
    // The next start has receive buffers again, and frames come back.
    ASSERT_EQ(OxaStartAdapter(h), 0u);
    ASSERT_NE(qp->ReceiveBuffer, nullptr);
    EXPECT_EQ(qp->ReceiveBufferCount, 32u);
    ASSERT_EQ(_OxaDunmoWritePhyRegisterClause45(h, 4, 0xC000, 0x4000), 0u);
    std::vector<std::uint8_t> frame(80);
    ASSERT_EQ(OxaReadAdapterMacAddress(h, frame.data()), 0u);
    for (std::size_t i = 6; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(OxaTransmitDataAndConfirm(h, frame.data(), 80, 0, nullptr), 0u);
    std::vector<std::uint8_t> got(80);
    std::uint32_t length = 80;
    ASSERT_EQ(OxaReceiveData(h, got.data(), &length, nullptr), 0u);
    EXPECT_EQ(got, frame);
  }
}

TEST(DunmoBlank, ABlankEepromStartsWithoutQueues) {
  BoardRig rig({{"blank_eeprom", true}});
  ASSERT_EQ(rig.Open(0), 0u);
  EXPECT_EQ(rig.record(0)->InitFlags & 0x80000000u, 0u);
  rig.model(0).ClearQueueEvents();
  EXPECT_EQ(OxaStartAdapter(rig.handle(0)), 0u);
  EXPECT_TRUE(rig.model(0).queue_events().empty());
  EXPECT_EQ(rig.model(0).live_queues(), 0u);
  EXPECT_EQ(rig.record(0)->TxRxReady, 0u);
  EXPECT_EQ(_OxaDunmoAdapter(rig.handle(0))->QueuePairs, nullptr);
}

}  // namespace
