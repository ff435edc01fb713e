// The link wait and the entries that start the adapter before their slot, on
// a 1G node without cable (no link) or in MAC loopback (a valid link state);
// every wait runs on the simulated clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "diagnostics/src/tests/diag_traffic_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/clock.h"

namespace diag_traffic_link_test {

// The slot routines and the test callback are plain functions that cannot capture a test's locals,
// so tests and routines exchange values through globals. SetUp puts them back before each test.
int g_callbacks = 0;
int g_stop_at_callback = 0;   // 0: never
std::int32_t* g_stop = nullptr;

// The count goes up before the comparison, so a stop mark of 0 never matches. With a mark of 3 the
// third call writes 1 to the flag that g_stop points to; later calls leave the flag alone.
void CountCallback(void*) {
  ++g_callbacks;
  if (g_callbacks == g_stop_at_callback && g_stop != nullptr) *g_stop = 1;
}

// What the family's wait routine was given, plus the answer it is to return. ignore starts at
// 0xFF, so a 0 or 1 found there was written by a call.
struct FamilyWait {
  int calls = 0;
  std::int32_t* stop = nullptr;
  std::uint32_t timeout = 0;
  std::uint8_t ignore = 0xFF;
  BOOLEAN answer = 0;
};
FamilyWait g_family;

// Stands in the WaitForLink slot and returns at once without touching the clock, so time measured
// around the wait comes from the code that called the slot.
BOOLEAN RecordWaitForLink(VOSK_ADAPTER_NODE*, std::int32_t* stop, std::uint32_t timeout,
                          std::uint8_t ignore) {
  ++g_family.calls;
  g_family.stop = stop;
  g_family.timeout = timeout;
  g_family.ignore = ignore;
  return g_family.answer;
}

// The lock-step slot: answers "not received" for the first misses calls.
struct LockStep {
  int calls = 0;
  int misses = 0;
  int stop_at = 0;  // sets the stop flag on this call (0: never)
  // A start value that is neither 0 nor 1, so a check for test state 1 cannot pass without a call.
  VOSK_TEST_STATE state = 0xFFFFFFFF;
  std::uint8_t* destination = nullptr;
  std::uint16_t length = 0;
  std::uint64_t argument = 0;
  // -1 means that no call came or that the slot got a null stop pointer; a real flag in these
  // tests is 0 or 1.
  std::int32_t stop_value = -1;
  std::uint64_t packets_sent_seen = 0;
};
LockStep g_lock;

OXA_STATUS RecordLockStep(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS*,
                          std::uint8_t* destination, std::uint16_t length,
                          std::uint64_t argument, std::int32_t* stop) {
  ++g_lock.calls;
  g_lock.state = node->TestState;
  g_lock.destination = destination;
  g_lock.length = length;
  g_lock.argument = argument;
  g_lock.stop_value = stop != nullptr ? *stop : -1;
  // Sampled while the slot runs, because the order matters: this shows whether the statistics were
  // cleared before the lock-step began, not just by the time the entry returned.
  g_lock.packets_sent_seen = node->Statistics.PacketsSent;
  // calls is already at least 1 here, so stop_at 0 never matches and stop is not dereferenced. A
  // test that sets stop_at must pass a real flag.
  if (g_lock.calls == g_lock.stop_at) *stop = 1;
  // With misses 3, calls 1 to 3 answer 0xC86B7014 and call 4 answers 0. With misses 0 the first
  // call already answers 0.
  return g_lock.calls <= g_lock.misses ? 0xC86B7014 : 0;
}

// Filled by the one routine that serves both the transmit and the transmit-and-receive slot, so
// calls counts across the two.
struct Transmit {
  int calls = 0;
  VOSK_TEST_STATE state = 0xFFFFFFFF;
  std::int32_t stop_value = -1;
  std::uint8_t* data = nullptr;
  std::uint16_t length = 0;
  std::uint8_t transmit_unit_seen = 0;
};
Transmit g_transmit;

// The fixed nonzero answer lets a test tell "the slot ran and its status came back" from both
// success and OXA_INVALID_PARAMETER.
OXA_STATUS RecordTransmit(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS*, VOSK_LINK_SETTINGS*,
                          std::uint8_t*, std::uint16_t length, std::uint8_t* data,
                          std::int32_t* stop) {
  ++g_transmit.calls;
  g_transmit.state = node->TestState;
  g_transmit.stop_value = stop != nullptr ? *stop : -1;
  g_transmit.data = data;
  g_transmit.length = length;
  return 0xC86B7004;
}

class DiagTrafficLink : public TrafficNodeTest {
 protected:
  // The base SetUp comes first because SetLoopback works on node_. The loopback is switched off
  // last, so a test starts without link unless it asks for the loopback itself.
  void SetUp() override {
    TrafficNodeTest::SetUp();
    g_callbacks = 0;
    g_stop_at_callback = 0;
    g_stop = nullptr;
    g_family = FamilyWait{};
    g_lock = LockStep{};
    g_transmit = Transmit{};
    SetLoopback(0);
  }
  // The callback and the loopback belong to the node, so both are undone before the base class
  // tears it down. Unregistering ignores its result, since several tests register no callback.
  void TearDown() override {
    (void)VoskUnregisterTestCallback(node_);
    SetLoopback(0);
    TrafficNodeTest::TearDown();
  }
  // Without a cable the 1G port has no link; "no link" is what its link
  // reset answers, in MAC loopback too.
  static void SetLoopback(std::uint32_t mode) {
    // Starts from the default settings on each call, so only the loopback mode differs between two
    // calls.
    VOSK_LINK_SETTINGS link = OXA_DEFAULT_LINK_SETTINGS;
    link.LoopbackMode = mode;
    const OXA_STATUS status = OxaResetLink(node_->AdapterHandle, &link, nullptr);
    // Both success and the no-link status pass. A failed ASSERT leaves only this helper; the test
    // that called it goes on.
    ASSERT_TRUE(status == OXA_SUCCESS || status == 0xC86A2008) << std::hex << status;
  }
  // Virtual milliseconds the call took.
  template <typename F>
  static std::uint64_t Millis(F call) {
    // Reads the simulated clock, so the host's speed does not enter the result. The division drops
    // the fraction: 999999 ns count as 0 ms.
    const std::uint64_t start = sim::now_ns();
    call();
    return (sim::now_ns() - start) / 1000000;
  }
};

TEST_F(DiagTrafficLink, IgnoringTheLinkWaitsFiveSecondsAndTheSettle) {
  bool link = false;
  std::int32_t stop = 0;
  // The timeout of 300 has no effect when the link is ignored: the call takes 5000 ms plus the
  // 1000 ms settle, 6000 in all, and then reports a link although there is none.
  const std::uint64_t ms = Millis([&] { link = _VoskWaitForLink(node_, &stop, 300, 1); });
  EXPECT_TRUE(link);
  EXPECT_GE(ms, 6000u);
  EXPECT_LT(ms, 6050u);
}

TEST_F(DiagTrafficLink, FamilyWaitAnswersInstead) {
  VoskSetSlot<VOSK_SLOT_WaitForLink>(node_, RecordWaitForLink);
  std::int32_t stop = 0;
  for (BOOLEAN answer : {BOOLEAN{0}, BOOLEAN{1}}) {
    g_family = FamilyWait{};
    g_family.answer = answer;
    // Starts as the opposite of the expected answer, so a result that was never assigned fails the
    // check below.
    bool link = !answer;
    const std::uint64_t ms = Millis([&] { link = _VoskWaitForLink(node_, &stop, 1234, 1); });
    EXPECT_EQ(link, answer == 1);
    EXPECT_EQ(g_family.calls, 1);
    EXPECT_EQ(g_family.stop, &stop);
    EXPECT_EQ(g_family.timeout, 1234u);
    EXPECT_EQ(g_family.ignore, 1);
    // The call asks to ignore the link, which without a family routine takes 6000 ms. Staying
    // under 10 ms shows that neither the pause nor the settle runs around the family's answer.
    EXPECT_LT(ms, 10u) << "the family's answer is final";
  }
  g_family = FamilyWait{};
  (void)VoskWaitForLink(node_, &stop, 55);
  EXPECT_EQ(g_family.ignore, 0) << "the public wait never ignores the link";
  EXPECT_EQ(g_family.timeout, 55u);
}

TEST_F(DiagTrafficLink, WithoutLinkPollsUntilTheTimeoutRunningTheCallback) {
  ASSERT_EQ(VoskRegisterTestCallback(node_, CountCallback, 100, nullptr), 0u);
  struct Case {
    std::uint32_t timeout;
    std::uint64_t waited;  // virtual milliseconds
  };
  // A timeout of 0 selects the default of 20000 ms; it does not mean "return at once".
  for (const Case& c : {Case{700, 700}, Case{0, 20000}}) {
    SCOPED_TRACE(c.timeout);
    g_callbacks = 0;
    bool link = true;
    std::int32_t stop = 0;
    const std::uint64_t ms = Millis([&] { link = VoskWaitForLink(node_, &stop, c.timeout); });
    EXPECT_FALSE(link);
    EXPECT_GE(ms, c.waited);
    // The settle would add 1000 ms, far more than the 150 ms allowed here.
    EXPECT_LT(ms, c.waited + 150) << "no settle after a failed wait";
    // One poll every 100 ms, each running the due callback.
    EXPECT_GE(g_callbacks, static_cast<int>(c.waited / 100) - 1);
    // For 700 ms the count must lie between 6 and 8, for 20000 ms between 199 and 201. The margin
    // of one covers the polls at either end of the wait.
    EXPECT_LE(g_callbacks, static_cast<int>(c.waited / 100) + 1);
  }
}

TEST_F(DiagTrafficLink, AStopRequestEndsThePolling) {
  ASSERT_EQ(VoskRegisterTestCallback(node_, CountCallback, 100, nullptr), 0u);
  std::int32_t stop = 0;
  g_stop = &stop;
  // The third callback sets the flag from inside the poll. At one callback per 100 ms that is
  // after about 300 ms, hence the limit of 500 ms below against a timeout of 20000.
  g_stop_at_callback = 3;
  bool link = true;
  const std::uint64_t ms = Millis([&] { link = _VoskWaitForLink(node_, &stop, 20000, 0); });
  EXPECT_FALSE(link);
  EXPECT_LT(ms, 500u);
  // Exactly three: once the flag is set, no further poll runs the callback.
  EXPECT_EQ(g_callbacks, 3);
}

TEST_F(DiagTrafficLink, ALoopbackCountsAsLinkAndIsFollowedByTheSettle) {
  SetLoopback(1);
  bool link = false;
  std::int32_t stop = 0;
  const std::uint64_t ms = Millis([&] { link = VoskWaitForLink(node_, &stop, 5000); });
  EXPECT_TRUE(link);
  // The link is found at the start, so nearly all of the time is the 1000 ms settle that follows a
  // successful wait; the 5000 ms timeout is not used up.
  EXPECT_GE(ms, 1000u);
  EXPECT_LT(ms, 1150u);
  EXPECT_FALSE(VoskWaitForLink(nullptr, &stop, 5000));
  // A null node gives false even with the link ignored, which on a real node gives true.
  EXPECT_FALSE(_VoskWaitForLink(nullptr, &stop, 5000, 1));
}

TEST_F(DiagTrafficLink, LockStepUntilReceivedRepeatsOnlyMissedPacketsWhenAsked) {
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceiveLockStep>(node_, RecordLockStep);
  SetLoopback(1);
  struct Case {
    const char* name;
    std::uint8_t continue_on_missing;
    int misses;
    int stop_at;
    int calls;
    OXA_STATUS expected;
  };
  // Three misses need a fourth call to succeed. Without ContinueOnMissingPacket the first miss is
  // returned as it is. In the stop case the second call sets the flag, and the entry answers 0
  // although both calls reported a miss.
  const Case cases[] = {
      {"repeats until received", 1, 3, 0, 4, 0},
      {"one try without the flag", 0, 3, 0, 1, 0xC86B7014},
      {"a stop ends the repeats with 0", 1, 100, 2, 2, 0},
      {"received at once", 1, 0, 0, 1, 0},
  };
  std::uint8_t destination[6] = {2, 0, 0, 0, 0, 9};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_lock = LockStep{};
    g_lock.misses = c.misses;
    g_lock.stop_at = c.stop_at;
    VOSK_TXRX_PARAMETERS p{};
    p.ContinueOnMissingPacket = c.continue_on_missing;
    p.DontResetAdapter = 1;  // keep the MAC loopback
    p.DontStartAdapter = 1;
    // Set before the call on purpose. A set flag ends the repeats, so the four calls of the first
    // case are possible only because the entry clears it on the way in.
    std::int32_t stop = 1;
    const OXA_STATUS status =
        VoskTestLockStepUntilReceived(node_, &p, nullptr, destination, 64, 0x77, &stop);
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(g_lock.calls, c.calls);
    EXPECT_EQ(g_lock.state, 1u);
    EXPECT_EQ(g_lock.destination, destination);
    EXPECT_EQ(g_lock.length, 64);
    EXPECT_EQ(g_lock.argument, 0x77u);
    // The state is 1 only while the slot runs; the entry puts it back to 0 on success, on a miss
    // and after a stop.
    EXPECT_EQ(node_->TestState, 0u);
  }
}

TEST_F(DiagTrafficLink, LockStepUntilReceivedWaitsForLinkFirst) {
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceiveLockStep>(node_, RecordLockStep);
  VOSK_TXRX_PARAMETERS p{};
  p.DontResetAdapter = 1;
  p.DontStartAdapter = 1;
  std::int32_t stop = 0;
  // No link: 1500 ms, then the default 20000 ms wait, and no lock-step.
  OXA_STATUS status = 0;
  std::uint64_t ms = Millis([&] {
    status = VoskTestLockStepUntilReceived(node_, &p, nullptr, nullptr, 0, 0, &stop);
  });
  EXPECT_EQ(status, 0xC86A2008u);
  EXPECT_EQ(g_lock.calls, 0);
  // 1500 plus 20000 gives 21500. The wait failed, so no settle is added and 200 ms of slack are
  // enough.
  EXPECT_GE(ms, 21500u);
  EXPECT_LT(ms, 21700u);
  // Ignoring the link: the fixed pause stands for it; statistics cleared on request.
  p.IgnoreLinkStatus = 1;
  p.ClearStatsCounts = 1;
  // Nonzero beforehand, so the 0 seen inside the slot proves that the statistics were cleared
  // before it ran.
  node_->Statistics.PacketsSent = 5;
  ms = Millis([&] {
    status = VoskTestLockStepUntilReceived(node_, &p, nullptr, nullptr, 0, 0, &stop);
  });
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(g_lock.calls, 1);
  EXPECT_EQ(g_lock.packets_sent_seen, 0u);
  // 6000 is the cost of a wait that ignores the link, 5000 plus the 1000 settle; it comes on top
  // of the initial 1500.
  EXPECT_GE(ms, 1500u + 6000u);
  EXPECT_EQ(g_lock.stop_value, 0) << "the stop flag is cleared first";
  EXPECT_EQ(VoskTestLockStepUntilReceived(node_, &p, nullptr, nullptr, 0, 0, nullptr),
            OXA_INVALID_PARAMETER);
  EXPECT_EQ(VoskTestLockStepUntilReceived(nullptr, &p, nullptr, nullptr, 0, 0, &stop),
            OXA_INVALID_PARAMETER);
}

TEST_F(DiagTrafficLink, TransmitEntriesStartTheAdapterAndCallTheirSlots) {
  // Both transmit slots share one recorder, so its count reads 1 after the first entry and 2 after
  // the second.
  VoskSetSlot<VOSK_SLOT_TestTransmit>(node_, RecordTransmit);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceive>(node_, RecordTransmit);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceiveLockStep>(node_, RecordLockStep);
  VOSK_TXRX_PARAMETERS p{};
  p.PacketFormat = 0xFF020003;  // the caller's payload
  p.TxQueueNumber = 1;
  p.RxQueueNumber = 1;
  std::uint8_t data[8] = {};
  std::int32_t stop = 1;
  StartLog(VOSK_DEBUG_PARAMETERS | VOSK_DEBUG_ENTERING | 0x20);
  // This payload format needs both a pointer and a length above 0. Each of these two calls lacks
  // one, and neither reaches the slot, yet the stop flag has been cleared by then.
  EXPECT_EQ(VoskTestTransmit(node_, &p, nullptr, nullptr, 8, nullptr, &stop), OXA_INVALID_PARAMETER);
  EXPECT_EQ(VoskTestTransmit(node_, &p, nullptr, nullptr, 0, data, &stop), OXA_INVALID_PARAMETER);
  EXPECT_EQ(g_transmit.calls, 0);
  EXPECT_EQ(stop, 0);
  stop = 1;
  EXPECT_EQ(VoskTestTransmit(node_, &p, nullptr, nullptr, 8, data, &stop), 0xC86B7004u);
  EXPECT_EQ(g_transmit.calls, 1);
  EXPECT_EQ(g_transmit.state, 1u);
  EXPECT_EQ(g_transmit.stop_value, 0);
  EXPECT_EQ(g_transmit.data, data);
  stop = 1;
  EXPECT_EQ(VoskTestTransmitAndReceive(node_, &p, nullptr, nullptr, 8, data, &stop), 0xC86B7004u);
  EXPECT_EQ(g_transmit.calls, 2);
  EXPECT_EQ(g_transmit.stop_value, 0);
  const std::string log = LogText();
  EXPECT_NE(log.find("Entering VoskTestTransmit\n"), std::string::npos);
  EXPECT_NE(log.find("Setting queues: TX Queue: 1, RX Queue: 1\n"), std::string::npos);
  EXPECT_NE(log.find("Entering VoskTestTransmitAndReceive\n"), std::string::npos);
  EXPECT_NE(log.find("_VoskStartAdapterForTest: Resetting adapter\n"), std::string::npos)
      << "the entries prepare the adapter through the primitives";
  // Only the format kind 3 (low 16 bits) asks for the caller's payload.
  struct Format {
    std::uint64_t format;
    bool needs_data;
  };
  // Masked with 0xFFFF, the first two formats give 0x0003 and need data. The others give 0x0013,
  // 0x0403, 0x4003 and 0x0001. Testing fewer bits would be wrong: the low four bits of 0x0013 are
  // 3 as well.
  for (const Format& f : {Format{0xFF020003, true}, Format{0xFF060003, true},
                          Format{0xFF020013, false}, Format{0xFF020403, false},
                          Format{0xFF024003, false},
                          Format{0xFF020001, false}}) {
    SCOPED_TRACE(testing::Message() << std::hex << f.format);
    p.PacketFormat = f.format;
    // The recorder's count keeps growing over the loop, so each format is judged by the
    // difference: 0 for a rejected call, 1 for one that reaches the slot.
    const int before = g_transmit.calls;
    const OXA_STATUS status = VoskTestTransmit(node_, &p, nullptr, nullptr, 0, nullptr, &stop);
    EXPECT_EQ(status, f.needs_data ? OXA_INVALID_PARAMETER : 0xC86B7004u);
    EXPECT_EQ(g_transmit.calls, before + (f.needs_data ? 0 : 1));
  }
  // The lock-step entry leaves the stop flag as it is.
  stop = 1;
  // g_lock still has misses 0 from SetUp, so the slot answers 0 at its first call and the entry
  // hands that through.
  EXPECT_EQ(VoskTestTransmitAndReceiveLockStep(node_, &p, nullptr, 0, 0, &stop), 0u);
  EXPECT_EQ(g_lock.stop_value, 1);
  EXPECT_EQ(g_lock.state, 1u);
  EXPECT_EQ(node_->TestState, 0u);
  EXPECT_EQ(VoskTestTransmit(nullptr, &p, nullptr, nullptr, 8, data, &stop), OXA_INVALID_PARAMETER);
  EXPECT_EQ(VoskTestTransmitAndReceiveLockStep(nullptr, &p, nullptr, 0, 0, &stop),
            OXA_INVALID_PARAMETER);
  (void)OxaSetCurrentTxQueue(node_->AdapterHandle, 0);
  (void)OxaSetCurrentRxQueue(node_->AdapterHandle, 0);
}

}  // namespace diag_traffic_link_test
