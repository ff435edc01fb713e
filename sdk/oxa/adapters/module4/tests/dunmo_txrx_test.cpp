// Module-4 queues and traffic on a one-board machine: the start sequence as
// the model's queue engine sees it, failed control completions, frames in PHY
// loopback, bursts, a transmit without a free pool buffer, and teardown.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module4/dunmo_i.h"
#include "sdk/oxa/adapters/module4/tests/dunmo_module_rig.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"

namespace {

using dunmo_test::BoardRig;
using sim::DunmoQueueEvent;

// Queue events for the NIC queues carry this number in place of the port: 16 for port 0 and 18 for
// port 1. The control queues' events carry the port number itself.
std::uint32_t Base(int port) { return port == 0 ? 16u : 18u; }

// A frame to the port's own address, with a payload that tells frames apart.
std::vector<std::uint8_t> FrameTo(OXA_ADAPTER_HANDLE h, std::uint8_t seed, std::size_t length = 96) {
  // The length must be at least 6, because the address copy fills the first six bytes. The rest is
  // a pattern that wraps at 8 bits: with seed 1, byte 6 is 1 + 42 = 43. Two different seeds differ
  // in every byte after the address, so a mixed-up frame cannot compare equal.
  std::vector<std::uint8_t> frame(length);
  std::uint8_t mac[6] = {};
  EXPECT_EQ(OxaReadAdapterMacAddress(h, mac), 0u);
  std::memcpy(frame.data(), mac, 6);
  for (std::size_t i = 6; i < length; ++i) frame[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return frame;
}

// A failed ASSERT_EQ in a void helper returns from the helper alone, so the calling test records
// the failure and carries on.
void PhyLoopback(OXA_ADAPTER_HANDLE h) { ASSERT_EQ(_OxaDunmoWritePhyRegisterClause45(h, 4, 0xC000, 0x4000), 0u); }

// The events are cleared after the open, so the comparison covers the start by itself. The vector
// is compared whole: an extra, missing or reordered event fails the test.
TEST(DunmoStart, CreatesTheQueuesInOrderThenFiltersAndReceiveWqes) {
  for (int port = 0; port < 2; ++port) {
    SCOPED_TRACE(port);
    BoardRig rig;
    ASSERT_EQ(rig.Open(port), 0u);
    rig.model(port).ClearQueueEvents();
    const std::uint32_t p = static_cast<std::uint32_t>(port);
    const std::uint32_t base = Base(port);
    ASSERT_EQ(OxaStartAdapter(rig.handle(port)), 0u);
    // Control queues come first, under the port number, because the NIC queues are created through
    // them. The NIC completion queue precedes the queue pair that uses it, and the receive
    // doorbell follows the queue pair's creation.
    const std::vector<DunmoQueueEvent> expected = {
        {"control qp", p, 0},          {"create cq", p, 32},  {"credit", p, 32},  {"create ceq", p, 32},
        {"credit", p, 1},              {"create cq", base, 66}, {"credit", p, 1}, {"create qp", base, 0},
        {"credit", p, 1},              {"receive doorbell", base, 30}, {"credit", base, 66}};
    EXPECT_EQ(rig.model(port).queue_events(), expected);
    // TxRxReady is the flag the failure test below expects to stay 0.
    EXPECT_EQ(rig.record(port)->TxRxReady, 1u);
    // The MAC filter entry carries the port's address and its valid bit.
    std::uint8_t mac[6] = {};
    ASSERT_EQ(OxaReadAdapterMacAddress(rig.handle(port), mac), 0u);
    // The address is split over two registers, high part here with bit 20 set. For
    // 02:11:22:33:44:55 this one reads 0x100211 and the one at 0x6200 reads 0x22334455.
    EXPECT_EQ(rig.model(port).Indirect(0x6204), 0x100000u | mac[0] << 8 | mac[1]);
    EXPECT_EQ(rig.model(port).Indirect(0x6200),
              static_cast<std::uint32_t>(mac[2]) << 24 | mac[3] << 16 | mac[4] << 8 | mac[5]);
    // Each of these registers holds a single bit chosen by the port: 1 for port 0 and 2 for port
    // 1.
    for (std::uint32_t index : {0x6010u, 0x6018u, 0x6020u, 0x6028u, 0x6030u})
      EXPECT_EQ(rig.model(port).Indirect(index), 1u << p) << std::hex << index;
    // Four matches the create events in the list: two completion queues, one event queue and one
    // queue pair. The control queue pair is not counted.
    EXPECT_EQ(rig.model(port).live_queues(), 4u);
    // A second start posts nothing.
    rig.model(port).ClearQueueEvents();
    EXPECT_EQ(OxaStartAdapter(rig.handle(port)), 0u);
    EXPECT_TRUE(rig.model(port).queue_events().empty());
  }
}

// Both ways a control completion can go wrong, arriving late or carrying an error, give the same
// return code. Queues created before the failure are left to the release, which has to bring the
// live count back to zero.
TEST(DunmoStart, AFailedControlCompletionLeavesTheAdapterNotStarted) {
  const struct {
    const char* knob;
    nlohmann::json value;
  } cases[] = {{"control_completion_late", true}, {"control_completion_error", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.knob);
    BoardRig rig({{c.knob, c.value}});
    ASSERT_EQ(rig.Open(0), 0u);
    EXPECT_EQ(OxaStartAdapter(rig.handle(0)), 0xC86A8001u);
    EXPECT_EQ(rig.record(0)->TxRxReady, 0u);
    // What the failed start created is destroyed at release.
    rig.Close(0);
    EXPECT_EQ(rig.model(0).live_queues(), 0u);
  }
}

// Teardown runs against the creation order: the NIC queue pair goes before its completion queue,
// and the control completion queue follows. Port 1 is used so that the NIC number 18 and the port
// number 1 cannot be confused.
TEST(DunmoStart, ReleaseDestroysEveryQueueAndResetCreatesThemAgain) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(1), 0u);
  ASSERT_EQ(OxaStartAdapter(rig.handle(1)), 0u);
  rig.model(1).ClearQueueEvents();
  ASSERT_EQ(OxaResetAdapter(rig.handle(1)), 0u);
  const auto events = rig.model(1).queue_events();
  // Without five events the iterator range below would run past the end, so this has to be an
  // ASSERT.
  ASSERT_GE(events.size(), 5u);
  const std::vector<DunmoQueueEvent> teardown(events.begin(), events.begin() + 5);
  const std::vector<DunmoQueueEvent> expected = {
      {"destroy qp", 18, 0}, {"credit", 1, 1}, {"destroy cq", 18, 0}, {"credit", 1, 1}, {"destroy cq", 1, 0}};
  EXPECT_EQ(teardown, expected);
  // The event queue's destruction and the new queue pair are searched for anywhere in the list,
  // which leaves their exact position open.
  EXPECT_NE(std::find(events.begin(), events.end(), DunmoQueueEvent{"destroy ceq", 1, 0}), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), DunmoQueueEvent{"create qp", 18, 0}), events.end());
  EXPECT_EQ(rig.record(1)->TxRxReady, 1u);
  EXPECT_EQ(rig.model(1).live_queues(), 4u);
  rig.Close(1);
  EXPECT_EQ(rig.model(1).live_queues(), 0u);
}

// Sends three frames one at a time and reads each back before the next goes out, so every receive
// has exactly one frame to find.
TEST(DunmoTraffic, FramesReturnByteForByteInPhyLoopbackAndAreCounted) {
  for (int port = 0; port < 2; ++port) {
    SCOPED_TRACE(port);
    BoardRig rig;
    ASSERT_EQ(rig.Open(port), 0u);
    OXA_ADAPTER_HANDLE h = rig.handle(port);
    ASSERT_EQ(OxaStartAdapter(h), 0u);
    PhyLoopback(h);
    for (std::uint8_t seed : {1, 2, 3}) {
      // Seeds 1, 2 and 3 give lengths of 100, 140 and 180 bytes, so a wrong length shows up as
      // well as wrong data.
      auto frame = FrameTo(h, seed, 60 + seed * 40);
      ASSERT_EQ(OxaTransmitDataAndConfirm(h, frame.data(), static_cast<std::uint32_t>(frame.size()), 0, nullptr), 0u);
      // The 0xEE fill is not the frame's pattern, so bytes the receive failed to write show up in
      // the comparison.
      std::vector<std::uint8_t> got(2048, 0xEE);
      std::uint32_t length = static_cast<std::uint32_t>(got.size());
      ASSERT_EQ(OxaReceiveData(h, got.data(), &length, nullptr), 0u);
      ASSERT_EQ(length, frame.size());
      got.resize(length);
      EXPECT_EQ(got, frame);
    }
    // Nothing went to the wire, and nothing more is waiting.
    EXPECT_TRUE(rig.model(port).wire_frames().empty());
    // With the queue empty, a receive returns the failure code instead of waiting for a frame
    // without end.
    std::uint32_t length = 64;
    std::uint8_t buffer[64];
    EXPECT_EQ(OxaReceiveData(h, buffer, &length, nullptr), 0xC86A8001u);
    // The counters are refreshed for both directions first. Counter 12 is the transmit total and
    // counter 11 the receive total, three frames each.
    ASSERT_EQ(OxaUpdatePacketCounters(h, TRUE, TRUE), 0u);
    EXPECT_EQ(_OxaDunmoAdapter(h)->Statistics.Counter[12], 3u);
    EXPECT_EQ(_OxaDunmoAdapter(h)->Statistics.Counter[11], 3u);
  }
}

// The length is passed in as the buffer size and comes back as the number of bytes stored: 50 of
// the 200 sent.
TEST(DunmoTraffic, TheReceivedLengthIsCutToTheCallersLength) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_ADAPTER_HANDLE h = rig.handle(0);
  ASSERT_EQ(OxaStartAdapter(h), 0u);
  PhyLoopback(h);
  auto frame = FrameTo(h, 9, 200);
  ASSERT_EQ(OxaTransmitDataAndConfirm(h, frame.data(), 200, 0, nullptr), 0u);
  std::vector<std::uint8_t> got(200, 0);
  std::uint32_t length = 50;
  ASSERT_EQ(OxaReceiveData(h, got.data(), &length, nullptr), 0u);
  EXPECT_EQ(length, 50u);
  EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 50, got.begin()));
  // The frame's byte 50 is (9 + 350) mod 256 = 103, so a zero here proves that the copy stopped at
  // the caller's length.
  EXPECT_EQ(got[50], 0u);
}

TEST(DunmoTraffic, ReceiveResourceCountAddsWithoutConsuming) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_ADAPTER_HANDLE h = rig.handle(0);
  ASSERT_EQ(OxaStartAdapter(h), 0u);
  PhyLoopback(h);
  for (std::uint8_t seed : {4, 5}) {
    auto frame = FrameTo(h, seed);
    ASSERT_EQ(OxaTransmitDataAndConfirm(h, frame.data(), static_cast<std::uint32_t>(frame.size()), 0, nullptr), 0u);
  }
  // The count is added to the caller's value, not stored over it. With two frames waiting, 5
  // becomes 7 and then 9, so callers who want the plain number must start from zero.
  std::uint32_t count = 5;
  ASSERT_EQ(OxaGetReceiveResourceCount(h, &count), 0u);
  EXPECT_EQ(count, 7u);
  ASSERT_EQ(OxaGetReceiveResourceCount(h, &count), 0u);
  EXPECT_EQ(count, 9u);
  // Both frames are still there, in order.
  for (std::uint8_t seed : {4, 5}) {
    std::vector<std::uint8_t> got(96);
    std::uint32_t length = 96;
    ASSERT_EQ(OxaReceiveData(h, got.data(), &length, nullptr), 0u);
    EXPECT_EQ(got, FrameTo(h, seed));
  }
}

TEST(DunmoTraffic, AFrameForAnotherAddressIsFilteredOut) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_ADAPTER_HANDLE h = rig.handle(0);
  ASSERT_EQ(OxaStartAdapter(h), 0u);
  PhyLoopback(h);
  auto frame = FrameTo(h, 1);
  // Flipping the lowest bit of the last address byte is the smallest change that makes the frame
  // someone else's. The transmit still completes, and the frame is dropped on the receive side.
  frame[5] ^= 0x01;
  ASSERT_EQ(OxaTransmitDataAndConfirm(h, frame.data(), static_cast<std::uint32_t>(frame.size()), 0, nullptr), 0u);
  std::uint32_t count = 0;
  ASSERT_EQ(OxaGetReceiveResourceCount(h, &count), 0u);
  EXPECT_EQ(count, 0u);
}

// Asks for as many frames as the ring has slots. The count goes in as the request and comes back
// as the number sent, 31 of 32. Loopback stays off here so that the frames can be inspected on the
// wire.
TEST(DunmoTraffic, ABurstOfTheWholeRingSendsOneFewer) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_ADAPTER_HANDLE h = rig.handle(0);
  ASSERT_EQ(OxaStartAdapter(h), 0u);
  auto frame = FrameTo(h, 3, 128);
  std::uint32_t count = 32;
  ASSERT_EQ(OxaTransmitPackets(h, 0, frame.data(), 128, 128, &count), 0u);
  EXPECT_EQ(count, 31u);
  const auto wire = rig.model(0).wire_frames();
  ASSERT_EQ(wire.size(), 31u);
  for (const auto& sent : wire) EXPECT_EQ(sent, frame);
}

TEST(DunmoTraffic, ATransmitWithNoFreePoolBufferPostsNothing) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_ADAPTER_HANDLE h = rig.handle(0);
  ASSERT_EQ(OxaStartAdapter(h), 0u);
  OXA_ADAPTER_STRUCTURE* record = rig.record(0);
  std::vector<std::uint32_t> taken;
  // Drains the pool until the 0xFFFFFFFF marker for no free buffer. The 32 taken indexes are kept
  // so that one can be given back later.
  for (std::uint32_t i = _OxaGetNextTransmitBuffer(record, 0); i != 0xFFFFFFFF; i = _OxaGetNextTransmitBuffer(record, 0))
    taken.push_back(i);
  ASSERT_EQ(taken.size(), 32u);
  rig.model(0).ClearQueueEvents();
  auto frame = FrameTo(h, 1);
  EXPECT_EQ(OxaTransmitDataAndConfirm(h, frame.data(), static_cast<std::uint32_t>(frame.size()), 0, nullptr),
            0xC86A2014u);
  EXPECT_TRUE(rig.model(0).wire_frames().empty());
  // The refusal has to come before any posting, so neither a frame nor a doorbell may reach the
  // model.
  EXPECT_TRUE(rig.model(0).queue_events().empty());
  // With a buffer given back the same transmit goes out.
  ASSERT_EQ(_OxaReleaseTransmitBuffer(record, &taken[0], 0), 0u);
  EXPECT_EQ(OxaTransmitDataAndConfirm(h, frame.data(), static_cast<std::uint32_t>(frame.size()), 0, nullptr), 0u);
  EXPECT_EQ(rig.model(0).wire_frames().size(), 1u);
}

TEST(DunmoTraffic, CountsBeforeAndAfterTheStart) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_ADAPTER_HANDLE h = rig.handle(0);
  // The 7 shows that the failing call before the start still writes the output, setting it to 0.
  std::uint32_t descriptors = 7;
  EXPECT_EQ(_OxaDunmoGetTransmitDescriptorCount(h, &descriptors), 0xC86A2014u);
  EXPECT_EQ(descriptors, 0u);
  ASSERT_EQ(OxaStartAdapter(h), 0u);
  EXPECT_EQ(_OxaDunmoGetTransmitDescriptorCount(h, &descriptors), 0u);
  EXPECT_EQ(descriptors, 32u);
  std::uint32_t resources = 0;
  ASSERT_EQ(OxaGetTransmitResourceCount(h, &resources), 0u);
  EXPECT_EQ(resources, 32u);
  // Queue 1 is refused for both directions, but with different codes: 1 for transmit and
  // 0xC86A2001 for receive.
  EXPECT_EQ(_OxaDunmoSetCurrentTxQueue(h, 1), 1u);
  EXPECT_EQ(_OxaDunmoSetCurrentRxQueue(h, 1), 0xC86A2001u);
  EXPECT_EQ(_OxaDunmoSetCurrentTxQueue(h, 0), 0u);
  // Null outputs are refused.
  EXPECT_EQ(_OxaDunmoGetTransmitDescriptorCountOnQueue(h, 0, nullptr), 1u);
  EXPECT_EQ(_OxaDunmoGetTransmitDescriptorCount(h, nullptr), 1u);
  EXPECT_EQ(_OxaDunmoGetReceiveResourceCount(h, 0, nullptr), 1u);
}

TEST(DunmoCompletion, AnEventOfAnotherQueueFailsTheControlCheckUnconsumed) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_ADAPTER_HANDLE h = rig.handle(0);
  ASSERT_EQ(OxaStartAdapter(h), 0u);
  // A send posted without its wait leaves a NIC CQ event at the CEQ index.
  auto frame = FrameTo(h, 2);
  ASSERT_EQ(_OxaDunmoPostTransmitWqe(h, 0, frame.data(), static_cast<std::uint32_t>(frame.size()), 8), 0u);
  auto* ceq = static_cast<DUNMO_CEQ*>(_OxaDunmoAdapter(h)->EventQueue);
  const std::uint32_t index = ceq->Index;
  std::uint64_t entry = 0;
  std::memcpy(&entry, ceq->Ring + 8 * index, 8);
  // Bit 63 of the event entry must be set, which proves that an event is waiting. Otherwise the
  // control check below would fail merely because the slot was empty.
  ASSERT_NE(entry & 1ull << 63, 0u);
  EXPECT_EQ(_OxaDunmoCheckControlCompletion(h, 0, DUNMO_OP_CREATE_QP, FALSE, nullptr), 0xC86A8001u);
  // The index and the entry both have to stay as they were, because the event belongs to the
  // transmit wait that follows.
  EXPECT_EQ(ceq->Index, index);
  std::uint64_t after = 0;
  std::memcpy(&after, ceq->Ring + 8 * index, 8);
  EXPECT_EQ(after, entry);
  // The transmit wait takes that event and its completion.
  EXPECT_EQ(_OxaDunmoPollNicCompletion(h, 16, TRUE, 0, 500), 0u);
  EXPECT_EQ(ceq->Index, index + 1);
}

TEST(DunmoCompletion, NoTransmitCompletionStillGivesTheBufferBack) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_ADAPTER_HANDLE h = rig.handle(0);
  ASSERT_EQ(OxaStartAdapter(h), 0u);
  OXA_ADAPTER_STRUCTURE* record = rig.record(0);
  auto* qp = static_cast<DUNMO_NIC_QP*>(_OxaDunmoAdapter(h)->QueuePairs);
  // A buffer recorded as in flight at the clean index, with nothing sent.
  const std::uint32_t taken = _OxaGetNextTransmitBuffer(record, 0);
  ASSERT_NE(taken, 0xFFFFFFFFu);
  // Sets up by hand the state of a transmit in flight: the pool buffer is recorded in the slot the
  // poll will clean, and one transmit is outstanding.
  qp->TxBufferIndex[qp->TransmitCleanIndex] = taken;
  qp->OutstandingTransmits = 1;
  rig.ClearLog();
  EXPECT_EQ(_OxaDunmoPollNicCompletion(h, 16, TRUE, 0, 500), 0xC86A8001u);
  // The failed wait still has to retire the slot: the pool is back to 32, nothing is outstanding
  // and the clean index moves from 0 to 1. Otherwise each timeout would lose a buffer.
  EXPECT_EQ(_OxaGetFreeTransmitBufferCount(record), 32u);
  EXPECT_EQ(qp->OutstandingTransmits, 0u);
  EXPECT_EQ(qp->TransmitCleanIndex, 1u);
  // The text is matched exactly, spelling included, so it must change together with the driver's
  // message.
  EXPECT_NE(rig.Log().find("Failed to recieve CQE after Attempt 10000 in check for NIC completion WQE"),
            std::string::npos);
}

}  // namespace
