// The test runner: every id reaches its slot with its arguments and answers
// the slot's result; the failure line, the callback and the final wait.
#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "diagnostics/src/tests/diag_recording_hook.h"
#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/src/device_i.h"

namespace diag_runner_ids_test {

using diag_recording::Answers;
using diag_recording::Call;
using diag_recording::Calls;
using diag_recording::DuringCall;

// Argument expectations: a literal value, or one of these markers.
constexpr std::uint64_t kStopFlag = 0xF1F1F1F1F1F1F101ull;   // the runner's stop pointer
// The marker values are compared inside a switch, so each must stay distinct from the others and
// from every literal a row may expect.
constexpr std::uint64_t kTestArgument = 0xF1F1F1F1F1F1F102ull; // the caller's argument pointer
constexpr std::uint64_t kNonNull = 0xF1F1F1F1F1F1F103ull;      // any non-null pointer
// Unlike the three markers above, this has no case in ExpectArguments. It is passed to the runner
// as is and compared as a plain number, and its upper half is set so that a cut to 32 bits would
// show.
constexpr std::uint64_t kSecond = 0x1122334455667788ull;       // the second argument itself

// One expectation: the runner, given this id, calls this slot once with exactly these arguments.
// An empty list means that the recorded call carries no arguments at all, because the sizes are
// compared too.
struct IdRow {
  std::uint64_t id;
  std::uint32_t slot;
  std::vector<std::uint64_t> arguments;
};

// The argument list shared by the feature tests: some non-null pointer, a zero, and the address of
// the caller's stop flag.
const std::vector<std::uint64_t> kFeature = {kNonNull, 0, kStopFlag};

// Ids 7, 9, 10, 12, 17, 18, 35, 36 and 47 have no row because they run no slot, several, or one
// chosen by other state; the tests further down cover them. Where ids share a slot, the arguments
// tell them apart: 5 and 6 pass 0 and 1, and 51 to 54 pass their own id. Id 14 expects the value
// behind the argument pointer, 0x5A5A, while id 8 expects the pointer itself.
const IdRow kRows[] = {
    {1, VOSK_SLOT_TestEeprom, {}},
    {2, VOSK_SLOT_TestFifo, {kStopFlag}},
    {3, VOSK_SLOT_TestAdapterRegisters, {kNonNull, kStopFlag}},
    {4, VOSK_SLOT_TestAdapterInterrupt, {}},
    {5, VOSK_SLOT_PreconfiguredLoopbackTest, {0, kStopFlag}},
    {6, VOSK_SLOT_PreconfiguredLoopbackTest, {1, kStopFlag}},
    {8, VOSK_SLOT_ExternalLoopbackTest, {kTestArgument, kSecond, kStopFlag}},
    {11, VOSK_SLOT_TestLink, {kStopFlag}},
    {13, VOSK_SLOT_TdrTest, {kSecond, kStopFlag}},
    {14, VOSK_SLOT_TestIpSecurity, {0x5A5A, kStopFlag}},
    {15, VOSK_SLOT_TestModem, {}},
    {16, VOSK_SLOT_TestQuindle, {}},
    {19, VOSK_SLOT_TestLoopback, {kNonNull, 0, 0, 0, kStopFlag, 0}},
    {20, VOSK_SLOT_TestTxChecksumOffload, kFeature},
    {21, VOSK_SLOT_TestRxChecksumOffload, kFeature},
    {22, VOSK_SLOT_TestVlan, kFeature},
    {23, VOSK_SLOT_TestPlaxen, kFeature},
    {24, VOSK_SLOT_TestNfsPacketType, kFeature},
    {25, VOSK_SLOT_TestDceArbiter, kFeature},
    {26, VOSK_SLOT_TestMultipleRxQueues, kFeature},
    {27, VOSK_SLOT_TestTavroth, kFeature},
    {28, VOSK_SLOT_TestIpSec, kFeature},
    {29, VOSK_SLOT_TestIpSecWithTso, kFeature},
    {30, VOSK_SLOT_TestTimeSync, kFeature},
    {31, VOSK_SLOT_TestRxFilters, {kStopFlag}},
    {32, VOSK_SLOT_Test5TupleFilters, {kNonNull, kNonNull, kStopFlag}},
    {33, VOSK_SLOT_TestSctpTxCrcOffload, kFeature},
    {34, VOSK_SLOT_TestBcnTx, kFeature},
    {37, VOSK_SLOT_TestRscOffload, {kNonNull, kNonNull, kStopFlag}},
    {38, VOSK_SLOT_TestIov, {kStopFlag}},
    {39, VOSK_SLOT_TestFcoe, kFeature},
    {40, VOSK_SLOT_TestSctpRxCrcOffload, kFeature},
    {41, VOSK_SLOT_TestRssOffload, kFeature},
    {42, VOSK_SLOT_TestPhyPowerDown, {}},
    {43, VOSK_SLOT_TestPhyLinkDisconnect, {1}},
    {44, VOSK_SLOT_TestAdapterMsixInterrupts, {}},
    {45, VOSK_SLOT_TestSkimmetFilters, kFeature},
    {46, VOSK_SLOT_TestWakeUpFilters, kFeature},
    {48, VOSK_SLOT_TestEee, {0, kStopFlag}},
    {49, VOSK_SLOT_TestShadowRam, {}},
    {50, VOSK_SLOT_TestDmac, {}},
    {51, VOSK_SLOT_QavTestsEngine, {51, 0, kStopFlag}},
    {52, VOSK_SLOT_QavTestsEngine, {52, 0, kStopFlag}},
    {53, VOSK_SLOT_QavTestsEngine, {53, 0, kStopFlag}},
    {54, VOSK_SLOT_QavTestsEngine, {54, 0, kStopFlag}},
    {55, VOSK_SLOT_TestFlashSecurity, {}},
    {56, VOSK_SLOT_TestSwitchLoopback, {kNonNull, 0, 0, 0, kStopFlag}},
    {57, VOSK_SLOT_TestNvgreFiltering, kFeature},
    {58, VOSK_SLOT_TestNvgreOffload, kFeature},
    {59, VOSK_SLOT_TestVxlanFiltering, kFeature},
    {60, VOSK_SLOT_TestVxlanOffload, kFeature},
    {61, VOSK_SLOT_TestPushMode, {kStopFlag}},
    {62, VOSK_SLOT_PreconfiguredPeBasicTest, {}},
    {63, VOSK_SLOT_TestFlash, {}},
    {64, VOSK_SLOT_TestNvmAutoload, {kStopFlag}},
    {65, VOSK_SLOT_TestPcsPhyLoopback, {kNonNull, 0, 0, 0, kStopFlag}},
    {66, VOSK_SLOT_TestPortVlan, kFeature},
};

// The recorded calls other than the runner's own link-settings query.
std::vector<Call> TestCalls() {
  std::vector<Call> calls;
  for (const Call& c : Calls()) {
    // The order of the remaining calls is kept, so callers can check sequences as well as counts.
    if (c.slot != VOSK_SLOT_GetDefaultLinkSettings) calls.push_back(c);
  }
  return calls;
}

// Checks one recorded call against a row's list. The stop and argument pointers must be the very
// ones handed to the runner, since their markers are resolved to these addresses.
void ExpectArguments(const Call& call, const std::vector<std::uint64_t>& expected,
                     const std::int32_t* stop, const std::uint32_t* argument) {
  // A size mismatch leaves only this helper, not the calling test, and keeps the loop below from
  // indexing past the recorded arguments.
  ASSERT_EQ(call.arguments.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const std::uint64_t got = call.arguments[i];
    switch (expected[i]) {
      case kStopFlag: EXPECT_EQ(got, reinterpret_cast<std::uint64_t>(stop)); break;
      case kTestArgument: EXPECT_EQ(got, reinterpret_cast<std::uint64_t>(argument)); break;
      // The runner supplies this pointer itself, so its value cannot be known here and only null
      // is ruled out.
      case kNonNull: EXPECT_NE(got, 0u); break;
      // Literals land here, including an expected null pointer, which is written as 0.
      default: EXPECT_EQ(got, expected[i]); break;
    }
  }
}

class DiagRunnerIdsTest : public RecordedNodeTest {
 protected:
  // The base set-up has to come first, because the adapter record is looked up through node_.
  void SetUp() override {
    RecordedNodeTest::SetUp();
    // Every offload supported, so the feature tests reach their slots.
    OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(node_->AdapterHandle);
    // The original mask is kept so that TearDown can put it back; the record belongs to the
    // adapter, not to this fixture.
    saved_offloads_ = record->SupportedOffloads;
    record->SupportedOffloads = 0xFFFFFFFF;
  }
  // The mask is restored while node_ is still usable, before the base class tears down.
  void TearDown() override {
    OxaGetAdapterStructure(node_->AdapterHandle)->SupportedOffloads = saved_offloads_;
    RecordedNodeTest::TearDown();
  }
  std::uint32_t saved_offloads_ = 0;
};

// Runs each row with a null callback, so no timer is started and no final wait slows the loop.
TEST_F(DiagRunnerIdsTest, EveryIdReachesItsSlotWithItsArgumentsAndAnswersItsResult) {
  for (const IdRow& row : kRows) {
    SCOPED_TRACE("id " + std::to_string(row.id));
    // Calls left from the previous row would break the count of one checked below.
    diag_recording::Reset();
    // The status differs for each row, for example 0xC86B0033 for id 51, so an answer taken from
    // another row or a fixed status cannot pass.
    const OXA_STATUS answer = 0xC86B0000 | static_cast<OXA_STATUS>(row.id);
    Answers()[row.slot] = answer;
    std::int32_t stop = 1;   // the runner clears it
    std::uint32_t argument = 0x5A5A;
    const OXA_STATUS status =
        VoskPerformDiagnosticTest(node_, nullptr, 0, row.id, &stop, &argument, kSecond);
    EXPECT_EQ(status, answer);
    EXPECT_EQ(stop, 0);
    const std::vector<Call> calls = TestCalls();
    // This guards calls[0], and being in the test body it ends the whole test at the first row
    // with a wrong count.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, row.slot);
    ExpectArguments(calls[0], row.arguments, &stop, &argument);
  }
}

TEST_F(DiagRunnerIdsTest, MultiSlotIdsAndIdsWithoutTests) {
  // The BCN receive filter (on the adapter with BCN filters): 35 runs pass 4,
  // 36 passes 0 to 7, answering the last pass's result.
  std::int32_t stop = 1;
  Answers()[VOSK_SLOT_TestBcnRx] = 0xC86B0035;
  EXPECT_EQ(VoskPerformDiagnosticTest(jarnel_node_, nullptr, 0, 35, &stop, nullptr, 0),
            0xC86B0035u);
  std::vector<Call> calls = TestCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, VOSK_SLOT_TestBcnRx);
  ExpectArguments(calls[0], {kNonNull, 4, kStopFlag}, &stop, nullptr);
  // The call recorded for id 35 has to go before id 36 is counted, or nine calls would be found
  // instead of eight.
  diag_recording::Reset();
  Answers()[VOSK_SLOT_TestBcnRx] = 0xC86B0036;
  EXPECT_EQ(VoskPerformDiagnosticTest(jarnel_node_, nullptr, 0, 36, &stop, nullptr, 0),
            0xC86B0036u);
  calls = TestCalls();
  ASSERT_EQ(calls.size(), 8u);
  for (std::uint64_t pass = 0; pass < 8; ++pass) {
    EXPECT_EQ(calls[pass].slot, VOSK_SLOT_TestBcnRx);
    // The second argument is the pass number, so this also proves that the passes run in ascending
    // order.
    EXPECT_EQ(calls[pass].arguments[1], pass);
  }

  // 47: the fan check, then the thermal alarms, whose result answers.
  diag_recording::Reset();
  // Only the thermal slot is given this answer, so seeing it returned shows that the result does
  // not come from the fan check.
  Answers()[VOSK_SLOT_CheckThermalAlarms] = 0xC86B0047;
  EXPECT_EQ(VoskPerformDiagnosticTest(node_, nullptr, 0, 47, &stop, nullptr, 0), 0xC86B0047u);
  calls = TestCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].slot, VOSK_SLOT_CheckFanStatus);
  EXPECT_EQ(calls[1].slot, VOSK_SLOT_CheckThermalAlarms);

  // Ids without a test, and 8 and 14 without their argument: no slot runs.
  const struct {
    // The id is 64 bits wide on purpose: 0x100000001 has 1 in its low half and would run the
    // EEPROM test if the runner cut it to 32 bits.
    std::uint64_t id;
    OXA_STATUS status;
  } none[] = {{7, 0xC86A0003}, {9, 0xC86A0003}, {10, 0xC86A0003}, {67, 0xC86A0003},
              {0x100000001ull, 0xC86A0003}, {8, 0xC86B7015}, {14, 1}};
  for (const auto& c : none) {
    SCOPED_TRACE(c.id);
    diag_recording::Reset();
    // Both the stop flag and the argument are null here. The null argument is what makes ids 8 and
    // 14 answer their own statuses instead of reaching a slot.
    EXPECT_EQ(VoskPerformDiagnosticTest(node_, nullptr, 0, c.id, nullptr, nullptr, 0), c.status);
    EXPECT_TRUE(TestCalls().empty());
  }
  // A null node is answered with 1, even though id 1 is otherwise valid.
  EXPECT_EQ(VoskPerformDiagnosticTest(nullptr, nullptr, 0, 1, nullptr, nullptr, 0), 1u);
}

// A family reporting MAC loopback (id 5) among its tests.
OXA_STATUS ReportMacLoopback(VOSK_ADAPTER_NODE*, std::uint32_t* count, std::uint32_t* ids) {
  // Stands in for the family's GetSupportedTests slot: one id goes into the caller's array and the
  // count is set to match.
  ids[0] = 5;
  *count = 1;
  return OXA_SUCCESS;
}

// Ids 17 and 18 take their loopback kind from the node's LoopbackMode instead of from the id: mode
// 0 gives kind 0, while modes 2 and 3 give kind 1. The id alone decides between the plain and the
// extended slot.
TEST_F(DiagRunnerIdsTest, LoopbackByModeIdsChooseThePreconfiguredSlots) {
  VoskSetSlot<VOSK_SLOT_GetSupportedTests>(node_, &ReportMacLoopback);
  const struct {
    std::uint64_t id;
    std::uint32_t mode;
    std::uint32_t slot;
    std::uint64_t kind;
  } cases[] = {
      {17, 0, VOSK_SLOT_PreconfiguredLoopbackTest, 0},
      {17, 2, VOSK_SLOT_PreconfiguredLoopbackTest, 1},
      {18, 0, VOSK_SLOT_PreconfiguredExtendedLoopbackTest, 0},
      {18, 3, VOSK_SLOT_PreconfiguredExtendedLoopbackTest, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " mode " + std::to_string(c.mode));
    diag_recording::Reset();
    node_->LoopbackMode = c.mode;
    Answers()[c.slot] = 0xC86B0017;
    std::int32_t stop = 1;
    EXPECT_EQ(VoskPerformDiagnosticTest(node_, nullptr, 0, c.id, &stop, nullptr, 0),
              0xC86B0017u);
    // Only calls of the expected slot are counted, so other slots that the runner goes through on
    // the way do not matter here.
    const auto calls = diag_recording::CallsOf(c.slot);
    ASSERT_EQ(calls.size(), 1u);
    ExpectArguments(calls[0], {c.kind, kStopFlag}, &stop, nullptr);
  }
  // Mode 0 is put back so that the last case's mode 3 does not stay in the node.
  node_->LoopbackMode = 0;
}

// What the node's registration held while the test's slot ran.
struct NodeRegistration {
  std::uint32_t interval = 0;
  VOSK_TEST_CALLBACK callback = nullptr;
  void* context = nullptr;
};
// The hook receives only the node and the slot number, so what it sees is handed to the test
// through this global.
NodeRegistration g_registration;
void LookAtNodeRegistration(VOSK_ADAPTER_NODE* node, std::uint32_t slot) {
  // The runner's own link-settings query is skipped so that it cannot overwrite what was seen
  // during the test's slot.
  if (slot == VOSK_SLOT_GetDefaultLinkSettings) return;
  g_registration = {node->CallbackInterval, node->Callback, node->CallbackContext};
}

// Does nothing because only its address is compared.
void NoteCallback(void*) {}

// Ids 5, 6, 12 and 65 put the callback, its interval and the node as context into the node before
// the slot runs, and the interval and callback are cleared again by the time the runner returns.
TEST_F(DiagRunnerIdsTest, EngineIdsRegisterTheCallbackInTheNodeForTheTestOnly) {
  DuringCall() = &LookAtNodeRegistration;
  for (const std::uint64_t id : {5, 6, 12, 65}) {
    SCOPED_TRACE(id);
    // Cleared for each id, or the values seen for the previous id could satisfy the checks.
    g_registration = {};
    std::int32_t stop = 0;
    const OXA_STATUS status =
        VoskPerformDiagnosticTest(node_, &NoteCallback, 7, id, &stop, nullptr, 0);
    // Id 12 needs a link partner and fails without one, as the next test shows, so only its
    // registration is checked.
    if (id != 12) EXPECT_EQ(status, OXA_SUCCESS);
    EXPECT_EQ(g_registration.interval, 7u);
    EXPECT_EQ(g_registration.callback, &NoteCallback);
    EXPECT_EQ(g_registration.context, node_);
    EXPECT_EQ(node_->CallbackInterval, 0u);
    EXPECT_EQ(node_->Callback, nullptr);
  }
  // Other ids leave the node's registration alone.
  g_registration = {};
  std::int32_t stop = 0;
  EXPECT_EQ(VoskPerformDiagnosticTest(node_, &NoteCallback, 7, 1, &stop, nullptr, 0),
            OXA_SUCCESS);
  EXPECT_EQ(g_registration.interval, 0u);
}

TEST_F(DiagRunnerIdsTest, NetworkIdLinksWithTheAdvertisedSpeedsOfTheArgument) {
  // The family's default link settings, then the argument's speeds with
  // auto-negotiation; the 1G adapter without a partner finds no responder.
  std::int32_t stop = 0;
  // Passed by address as the test argument; the runner reads it as the set of speeds to advertise.
  std::uint32_t speeds = 0x20;
  const OXA_STATUS status = VoskPerformDiagnosticTest(node_, nullptr, 0, 12, &stop, &speeds, 0);
  EXPECT_NE(status, OXA_SUCCESS);
  VOSK_LINK_SETTINGS settings{};
  // The structure carries its own size, which is filled in before the query.
  settings.Size = sizeof settings;
  ASSERT_EQ(OxaGetLinkSettings(node_->AdapterHandle, &settings), OXA_SUCCESS);
  EXPECT_EQ(settings.AutoNegotiation, 1u);
  EXPECT_EQ(settings.AdvertisedSpeedDuplex, 0x20u);
}

// Four runs, two lines: id 7 fails without reaching a slot yet still has a name to log, id 31
// fails with its slot's status, id 49 fails but logs nothing, and id 1 passes.
TEST_F(DiagRunnerIdsTest, FailureLineNamesTheFirstRowAndIdsWithoutRowLogNone) {
  Answers()[VOSK_SLOT_TestRxFilters] = 0xC86B8014;
  Answers()[VOSK_SLOT_TestShadowRam] = 0xC86B8001;
  (void)_VoskMakeStatus(0xC86B8014);
  (void)_VoskMakeStatus(0xC86B8001);
  StartLog(VOSK_DEBUG_FAILURE);
  std::int32_t stop = 0;
  EXPECT_EQ(VoskPerformDiagnosticTest(node_, nullptr, 0, 7, &stop, nullptr, 0), 0xC86A0003u);
  EXPECT_EQ(VoskPerformDiagnosticTest(node_, nullptr, 0, 31, &stop, nullptr, 0), 0xC86B8014u);
  EXPECT_EQ(VoskPerformDiagnosticTest(node_, nullptr, 0, 49, &stop, nullptr, 0), 0xC86B8001u);
  EXPECT_EQ(VoskPerformDiagnosticTest(node_, nullptr, 0, 1, &stop, nullptr, 0), OXA_SUCCESS);
  // The whole log is compared, so an extra line for id 49 or id 1 would fail here. The names must
  // match the runner's text letter for letter, spelling included.
  EXPECT_EQ(LogText(),
            "Test 'Tranceiver Loopback' failed 0xc86a0003 (Not Implemented)\n"
            "Test 'RX Filters' failed 0xc86b8014 (This test or feature is not supported)\n");
}

// The progress callback: counts its calls and checks its context.
std::atomic<int> g_callback_calls{0};
// Atomic, like the counter, because the timer thread writes it while the test thread reads.
std::atomic<void*> g_callback_context{nullptr};
void CountingCallback(void* context) {
  // The context is stored before the count goes up, so a thread that has seen the new count also
  // sees the context.
  g_callback_context.store(context);
  g_callback_calls.fetch_add(1);
}

// What a slot saw of the runner's callback set-up while it ran.
struct SeenDuringTest {
  std::uint32_t timer_period = 0;      // of the timer slot holding our callback
  void* timer_context = nullptr;
  std::uint32_t node_interval = 0;
  std::uint64_t test_end = 0;          // time stamp as the test's slot returns
};
SeenDuringTest g_seen;
// Runs inside the test's slot and searches the timer table for our callback. If no timer holds it,
// the period stays 0, which the test reads as no timer started.
void LookAtCallbackSetup(VOSK_ADAPTER_NODE* node, std::uint32_t slot) {
  if (slot == VOSK_SLOT_GetDefaultLinkSettings) return;
  for (std::uint32_t i = 0; i < OXA_TIMER_SLOT_COUNT; ++i) {
    OXA_TIMER_SLOT* timer = _OxaGetTimerSlot(i);
    // A slot not in use is passed over even if it still holds the callback's address.
    if (timer->used != 0 && timer->callback == &CountingCallback) {
      g_seen.timer_period = timer->period;
      g_seen.timer_context = timer->context;
    }
  }
  g_seen.node_interval = node->CallbackInterval;
  // Taken last, so the time spent searching the table is not counted as part of the runner's final
  // wait.
  g_seen.test_end = OxaGetTimeStamp();
}

bool TimerHoldsCallback() {
  for (std::uint32_t i = 0; i < OXA_TIMER_SLOT_COUNT; ++i) {
    OXA_TIMER_SLOT* timer = _OxaGetTimerSlot(i);
    if (timer->used != 0 && timer->callback == &CountingCallback) return true;
  }
  return false;
}

TEST_F(DiagRunnerIdsTest, IntervalZeroRunsTheTimerEvery500MsAndWaitsOneIntervalAfter) {
  g_seen = {};
  DuringCall() = &LookAtCallbackSetup;
  const std::uint64_t per_ms = OxaGetTimeStampsPerMillisecond();
  // Checked before it is used as a divisor below.
  ASSERT_NE(per_ms, 0u);
  std::int32_t stop = 0;
  EXPECT_EQ(VoskPerformDiagnosticTest(node_, &CountingCallback, 0, 1, &stop, nullptr, 0),
            OXA_SUCCESS);
  // Measures from the slot's end to the runner's return. The division rounds down, so a result of
  // 500 means that at least 500 full milliseconds went by.
  const std::uint64_t elapsed_ms = (OxaGetTimeStamp() - g_seen.test_end) / per_ms;
  // A timer thread, not the node's registration, served the EEPROM test.
  EXPECT_EQ(g_seen.timer_period, 500u);
  EXPECT_EQ(g_seen.timer_context, node_);
  EXPECT_EQ(g_seen.node_interval, 0u);
  EXPECT_FALSE(TimerHoldsCallback());
  EXPECT_GE(elapsed_ms, 500u);

  // Without a callback nothing is started and no wait follows.
  g_seen = {};
  EXPECT_EQ(VoskPerformDiagnosticTest(node_, nullptr, 0, 1, &stop, nullptr, 0), OXA_SUCCESS);
  EXPECT_EQ(g_seen.timer_period, 0u);
  // The hook is still installed and has set a new test_end, so this measures the second run alone.
  EXPECT_LT((OxaGetTimeStamp() - g_seen.test_end) / per_ms, 500u);
}

TEST_F(DiagRunnerIdsTest, TimerThreadCallsTheCallbackWithTheNodeEveryInterval) {
  g_callback_calls.store(0);
  g_callback_context.store(nullptr);
  // The slot runs long enough in real time for a few 2 ms timer periods.
  DuringCall() = [](VOSK_ADAPTER_NODE*, std::uint32_t slot) {
    if (slot != VOSK_SLOT_TestEeprom) return;
    // Ends as soon as two calls are counted, about 4 ms at a 2 ms period. The limit of 200 sleeps
    // keeps a timer that never fires from hanging the test; the count check after the run then
    // fails.
    for (int i = 0; i < 200 && g_callback_calls.load() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  std::int32_t stop = 0;
  EXPECT_EQ(VoskPerformDiagnosticTest(node_, &CountingCallback, 2, 1, &stop, nullptr, 0),
            OXA_SUCCESS);
  EXPECT_GE(g_callback_calls.load(), 2);
  EXPECT_EQ(g_callback_context.load(), node_);
  const int after = g_callback_calls.load();
  // Five timer periods long, so a timer still running would raise the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(g_callback_calls.load(), after);   // stopped before the runner returned
}

}  // namespace diag_runner_ids_test
