// The public loopback tests and the preconfigured loopbacks on a 1G node whose
// table holds recording routines: what reaches the slot, the test state
// around it, the verification verdict, the presets, and the adapter steps
// (resets counted through the adapter layer's reset callback).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/src/tests/diag_traffic_node.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "sdk/oxa/src/device_i.h"

namespace diag_traffic_loopback_test {

// What the recording routines saw.
struct Recorded {
  int calls = 0;
  // No recording routine ever notes this slot, so finding it here means that nothing was recorded.
  VOSK_TEST_SLOT slot = VOSK_SLOT_Loopback;
  VOSK_ADAPTER_NODE* node = nullptr;
  VOSK_TXRX_PARAMETERS* parameters = nullptr;
  // The block a preconfigured test passes is its own and may be gone when the entry returns, so
  // the contents are copied while the slot runs. The pointer itself is compared only where the
  // test owns the block.
  VOSK_TXRX_PARAMETERS parameters_copy{};
  VOSK_LINK_SETTINGS* link = nullptr;
  std::uint16_t length = 0;
  std::uint64_t argument = 0;
  std::int32_t* stop = nullptr;
  std::int32_t stop_value = -1;
  std::uint32_t mode = 0xFFFFFFFF;
  std::uint32_t phy = 0xFFFFFFFF;
  VOSK_TEST_STATE state = 0xFFFFFFFF;
  std::uint32_t enabled_offloads = 0;
  std::uint32_t tx_queue = 0xFFFFFFFF;
  std::uint32_t rx_queue = 0xFFFFFFFF;
  std::uint64_t packets_sent_seen = 0xFFFFFFFF;
};
Recorded g_seen;
OXA_STATUS g_answer = 0;
std::uint64_t g_verification_errors = 0;  // what the routine counts
int g_resets = 0;

// The common part of the recording routines. It reads the test state, offloads, queues and
// statistics from the node while the slot runs, because the entries change some of them back
// before they return.
void Note(VOSK_TEST_SLOT slot, VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
          std::int32_t* stop) {
  ++g_seen.calls;
  g_seen.slot = slot;
  g_seen.node = node;
  g_seen.parameters = parameters;
  // The preconfigured slots get no parameter block, and their routine passes null; the copy then
  // keeps its zeros.
  if (parameters != nullptr) g_seen.parameters_copy = *parameters;
  g_seen.stop = stop;
  g_seen.stop_value = stop != nullptr ? *stop : -1;
  g_seen.state = node->TestState;
  g_seen.enabled_offloads = OxaGetEnabledOffloads(node->AdapterHandle);
  g_seen.tx_queue = OxaGetCurrentTxQueue(node->AdapterHandle);
  g_seen.rx_queue = OxaGetCurrentRxQueue(node->AdapterHandle);
  g_seen.packets_sent_seen = node->Statistics.PacketsSent;
  // Done inside the slot, so it comes after any clearing the entry did and before the entry judges
  // the result. It assigns instead of adding, so the cases of a loop do not pile up.
  node->Statistics.VerificationErrors = g_verification_errors;
}

// A slot routine is not told which slot it was called through. Making the slot a template argument
// gives each one its own function, so a call routed to the wrong slot shows up in g_seen.slot.
template <VOSK_TEST_SLOT S>
OXA_STATUS RecordNamed(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                       VOSK_LINK_SETTINGS* link, std::uint16_t length, std::uint8_t* packet,
                       std::int32_t* stop) {
  Note(S, node, parameters, stop);
  g_seen.link = link;
  g_seen.length = length;
  // Kept as an integer so that the packet pointer of the named tests and the 64-bit argument of
  // the TestLoopback slot can be compared in the same way. The packet is never read.
  g_seen.argument = reinterpret_cast<std::uintptr_t>(packet);
  return g_answer;
}

// This slot has its own signature: a 64-bit argument in place of the packet pointer, and the
// loopback mode as an extra last argument.
OXA_STATUS RecordTestLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                              VOSK_LINK_SETTINGS* link, std::uint16_t length,
                              std::uint64_t argument, std::int32_t* stop, std::uint32_t mode) {
  Note(VOSK_SLOT_TestLoopback, node, parameters, stop);
  g_seen.link = link;
  g_seen.length = length;
  g_seen.argument = argument;
  g_seen.mode = mode;
  return g_answer;
}

// One body for the normal and the extended preconfigured slot. The phy value is the only thing
// that tells the MAC from the PHY variant there.
template <VOSK_TEST_SLOT S>
OXA_STATUS RecordPreconfigured(VOSK_ADAPTER_NODE* node, std::uint32_t phy, std::int32_t* stop) {
  Note(S, node, nullptr, stop);
  g_seen.phy = phy;
  return g_answer;
}

void CountReset(std::uint64_t) { ++g_resets; }

class DiagTrafficLoopback : public TrafficNodeTest {
 protected:
  void SetUp() override {
    TrafficNodeTest::SetUp();
    g_seen = Recorded{};
    g_answer = 0;
    g_verification_errors = 0;
    g_resets = 0;
    // Registered after the base SetUp, so resets made while the node is set up are not counted. It
    // needs the node's adapter handle, which is also why TearDown unregisters before the base
    // class runs.
    ASSERT_EQ(OxaRegisterEventCallback(node_->AdapterHandle, CountReset, OXA_EVENT_CALLBACK_RESET,
                                       0),
              OXA_SUCCESS);
  }
  void TearDown() override {
    (void)OxaUnregisterEventCallback(node_->AdapterHandle, OXA_EVENT_CALLBACK_RESET);
    TrafficNodeTest::TearDown();
  }
  // Called by the tests and not by SetUp, because some tests need these slots empty. It leaves the
  // two preconfigured slots alone, so with only this call made the preconfigured entries take
  // their fallback.
  void FillNamedSlots() {
    VoskSetSlot<VOSK_SLOT_TestPhyLoopback>(node_, RecordNamed<VOSK_SLOT_TestPhyLoopback>);
    VoskSetSlot<VOSK_SLOT_TestMacLoopback>(node_, RecordNamed<VOSK_SLOT_TestMacLoopback>);
    VoskSetSlot<VOSK_SLOT_TestPcsPhyLoopback>(node_, RecordNamed<VOSK_SLOT_TestPcsPhyLoopback>);
    VoskSetSlot<VOSK_SLOT_TestSwitchLoopback>(node_, RecordNamed<VOSK_SLOT_TestSwitchLoopback>);
    VoskSetSlot<VOSK_SLOT_TestTcvrLoopback>(node_, RecordNamed<VOSK_SLOT_TestTcvrLoopback>);
    VoskSetSlot<VOSK_SLOT_TestLoopback>(node_, RecordTestLoopback);
  }
};

// Every loopback entry, called the same way through one signature.
typedef OXA_STATUS (*LoopbackEntry)(VOSK_ADAPTER_NODE*, VOSK_TXRX_PARAMETERS*,
                                    VOSK_LINK_SETTINGS*, std::uint16_t, std::uint8_t*,
                                    std::int32_t*);
// Gives VoskTestLoopback the signature of the other entries, so the table below can hold it. The
// pointer travels as a number and comes back out in g_seen.argument.
OXA_STATUS CallTestLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                            VOSK_LINK_SETTINGS* link, std::uint16_t length, std::uint8_t* packet,
                            std::int32_t* stop) {
  return VoskTestLoopback(node, parameters, link, length, reinterpret_cast<std::uintptr_t>(packet),
                          stop);
}

struct EntryCase {
  const char* name;
  LoopbackEntry entry;
  VOSK_TEST_SLOT slot;
  const char* begin;  // null: no begin line
  const char* end;    // prefix of the end line; null: none
};
// Two rows lack a log line: the transceiver entry writes no end line and the general loopback no
// begin line. A new row is picked up by the tests that loop over this table, so its slot must also
// be filled in FillNamedSlots.
const EntryCase kEntries[] = {
    {"PHY", VoskTestPhyLoopback, VOSK_SLOT_TestPhyLoopback, "\nPHY Loopback Test Beginning\n",
     "PHY Loopback Test ending returning "},
    {"MAC", VoskTestMacLoopback, VOSK_SLOT_TestMacLoopback, "\nMAC Loopback Test Beginning\n",
     "MAC Loopback Test ending returning "},
    {"PCS PHY", VoskTestPcsPhyLoopback, VOSK_SLOT_TestPcsPhyLoopback,
     "\nPCS PHY Loopback Test Beginning\n", "PCS PHY Loopback Test ending returning "},
    {"Switch", VoskTestSwitchLoopback, VOSK_SLOT_TestSwitchLoopback,
     "\nSwitch Loopback Test Beginning\n", "Switch Loopback Test ending returning "},
    {"Tcvr", VoskTestTcvrLoopback, VOSK_SLOT_TestTcvrLoopback, "Calling VoskFuncTestTcvrLoopback\n",
     nullptr},
    {"Loopback", CallTestLoopback, VOSK_SLOT_TestLoopback, nullptr,
     "Loopback Test ending returning "},
};

TEST_F(DiagTrafficLoopback, EachEntryHandsItsArgumentsToItsSlotUnderTestStateOne) {
  FillNamedSlots();
  // The end lines carry the answer's text.
  ASSERT_EQ(OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7015, "Loopback failed"),
            0xC86B7015u);
  for (const EntryCase& c : kEntries) {
    SCOPED_TRACE(c.name);
    g_seen = Recorded{};
    g_resets = 0;
    // A failing answer is used here so that both the returned status and the text in the end line
    // can be traced back to the slot.
    g_answer = 0xC86B7015;
    VOSK_TXRX_PARAMETERS parameters{};
    parameters.TxQueueNumber = 0;
    parameters.RxQueueNumber = 0;
    VOSK_LINK_SETTINGS link = OXA_DEFAULT_LINK_SETTINGS;
    link.LoopbackMode = 1;
    std::uint8_t packet[4] = {};
    // Starts set, so the 0 read inside the slot can only come from the entry clearing it.
    std::int32_t stop = 1;
    StartLog(VOSK_DEBUG_TEST | VOSK_DEBUG_ENTERING);
    const OXA_STATUS status = c.entry(node_, &parameters, &link, 0x1234, packet, &stop);
    const std::string log = LogText();
    EXPECT_EQ(status, 0xC86B7015u);
    // Stops the test here if the slot was missed, since the checks below would otherwise compare
    // start values.
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.slot, c.slot);
    EXPECT_EQ(g_seen.node, node_);
    EXPECT_EQ(g_seen.parameters, &parameters);
    EXPECT_EQ(g_seen.link, &link);
    EXPECT_EQ(g_seen.length, 0x1234);
    EXPECT_EQ(g_seen.argument, reinterpret_cast<std::uintptr_t>(packet));
    EXPECT_EQ(g_seen.stop, &stop);
    EXPECT_EQ(g_seen.stop_value, 0) << "the stop flag is cleared before the slot runs";
    EXPECT_EQ(g_seen.state, 1u);
    EXPECT_EQ(node_->TestState, 0u);
    // The parameter block is all zero, so DontResetAdapter is off and the reset takes place.
    EXPECT_EQ(g_resets, 1) << "the adapter is reset once before the test";
    if (c.begin != nullptr) EXPECT_NE(log.find(c.begin), std::string::npos) << log;
    if (c.end != nullptr) {
      // The line is the prefix, the status in lower-case hex, " - " and its description, for
      // example "MAC Loopback Test ending returning c86b7015 - Loopback failed".
      EXPECT_NE(log.find(std::string(c.end) + "c86b7015 - Loopback failed\n"), std::string::npos)
          << log;
    }
  }
}

TEST_F(DiagTrafficLoopback, VerificationErrorsTurnTheAnswerIntoFailedValidation) {
  FillNamedSlots();
  struct Case {
    std::uint8_t verify;
    std::uint64_t errors;
    OXA_STATUS answer;
    OXA_STATUS expected;
  };
  // The verdict depends on VerifyReceiveData and the error count together. Only when both are
  // nonzero is the slot's answer replaced, and then an error answer is replaced as well as a 0.
  const Case cases[] = {
      {1, 1, 0, 0x486B701A},          // a clean answer with a counted error fails
      {1, 3, 0xC86B7014, 0x486B701A}, // whatever the slot answered
      {1, 0, 0, 0},                   // no error counted
      {0, 5, 0, 0},                   // errors do not count without VerifyReceiveData
      {0, 5, 0xC86B7014, 0xC86B7014},
  };
  for (const EntryCase& e : kEntries) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(e.name) + " verify " + std::to_string(c.verify) + " errors " +
                   std::to_string(c.errors));
      g_answer = c.answer;
      // Note stores this number in the node's statistics during the slot call, so it is what the
      // entry finds when it judges the run.
      g_verification_errors = c.errors;
      VOSK_TXRX_PARAMETERS parameters{};
      parameters.VerifyReceiveData = c.verify;
      std::int32_t stop = 0;
      EXPECT_EQ(e.entry(node_, &parameters, nullptr, 0, nullptr, &stop), c.expected);
      EXPECT_EQ(node_->TestState, 0u);
    }
  }
  EXPECT_STREQ(OxaGetStatusCodeDescription(0x486B701A), "Packet failed validation");
}

TEST_F(DiagTrafficLoopback, ParameterFlagsChooseResetStatisticsAndQueues) {
  FillNamedSlots();
  ASSERT_GT(OxaGetTxQueueCount(node_->AdapterHandle), 0u);
  // The last queue index is used. The check above keeps a TX count of 0 from wrapping round to
  // 0xFFFFFFFF here.
  const std::uint32_t last_tx = OxaGetTxQueueCount(node_->AdapterHandle) - 1;
  const std::uint32_t last_rx = OxaGetRxQueueCount(node_->AdapterHandle) - 1;
  for (const EntryCase& e : kEntries) {
    SCOPED_TRACE(e.name);
    struct Case {
      std::uint8_t dont_reset;
      std::uint8_t clear_stats;
      int resets;
      std::uint64_t packets_sent_seen;
    };
    // The first case neither resets nor clears, so 77 survives into the slot. The second shows
    // that clearing does not depend on a reset. The third does both and counts one reset.
    for (const Case& c : {Case{1, 0, 0, 77}, Case{1, 1, 0, 0}, Case{0, 1, 1, 0}}) {
      g_resets = 0;
      // Set again for each case, because the cases that clear the statistics leave 0 behind.
      node_->Statistics.PacketsSent = 77;
      VOSK_TXRX_PARAMETERS parameters{};
      parameters.DontResetAdapter = c.dont_reset;
      parameters.ClearStatsCounts = c.clear_stats;
      parameters.TxQueueNumber = last_tx;
      parameters.RxQueueNumber = last_rx;
      std::int32_t stop = 0;
      (void)e.entry(node_, &parameters, nullptr, 0, nullptr, &stop);
      EXPECT_EQ(g_resets, c.resets);
      EXPECT_EQ(g_seen.packets_sent_seen, c.packets_sent_seen);
      // Both queues go back to 0 at the end of each case, so a last index above 0 seen here was
      // selected by this very call.
      EXPECT_EQ(g_seen.tx_queue, last_tx);
      EXPECT_EQ(g_seen.rx_queue, last_rx);
      (void)OxaSetCurrentTxQueue(node_->AdapterHandle, 0);
      (void)OxaSetCurrentRxQueue(node_->AdapterHandle, 0);
    }
  }
}

TEST_F(DiagTrafficLoopback, MissingArgumentsAndEmptySlots) {
  VOSK_TXRX_PARAMETERS parameters{};
  for (const EntryCase& e : kEntries) {
    SCOPED_TRACE(e.name);
    std::int32_t stop = 1;
    // The node is checked after the flag is cleared: the caller's 1 has become 0 although the call
    // is refused.
    EXPECT_EQ(e.entry(nullptr, &parameters, nullptr, 0, nullptr, &stop), OXA_INVALID_PARAMETER);
    EXPECT_EQ(stop, 0) << "the stop flag is cleared first";
    EXPECT_EQ(e.entry(node_, nullptr, nullptr, 0, nullptr, &stop), OXA_INVALID_PARAMETER);
    // The stop pointer may be null for these entries. The empty slot decides the answer, not the
    // missing flag.
    EXPECT_EQ(e.entry(node_, &parameters, nullptr, 0, nullptr, nullptr), OXA_STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(node_->TestState, 0u);
  }
  StartLog(VOSK_DEBUG_ENTERING);
  // The transceiver entry also logs a null node, under the entering level. The stop pointer is
  // null as well, so clearing the flag must be skipped in that case.
  EXPECT_EQ(VoskTestTcvrLoopback(nullptr, &parameters, nullptr, 0, nullptr, nullptr),
            OXA_INVALID_PARAMETER);
  EXPECT_NE(LogText().find("VoskTestTcvrLoopback Adapter node is invalid\n"), std::string::npos);
}

TEST_F(DiagTrafficLoopback, TestLoopbackTakesTheModeOfTheLinkSettingsElseTheNodes) {
  VoskSetSlot<VOSK_SLOT_TestLoopback>(node_, RecordTestLoopback);
  // Differs from the 2 set in the link settings below, so the recorded mode shows its source: 6
  // when no settings are passed, 2 when they are.
  node_->LoopbackMode = 6;
  VOSK_TXRX_PARAMETERS parameters{};
  std::int32_t stop = 0;
  (void)VoskTestLoopback(node_, &parameters, nullptr, 0, 0, &stop);
  EXPECT_EQ(g_seen.mode, 6u);
  VOSK_LINK_SETTINGS link = OXA_DEFAULT_LINK_SETTINGS;
  link.LoopbackMode = 2;
  (void)VoskTestLoopback(node_, &parameters, &link, 0, 0, &stop);
  EXPECT_EQ(g_seen.mode, 2u);
}

// The loopback preset the preconfigured loopbacks hand to the named tests.
VOSK_TXRX_PARAMETERS LoopbackPreset() {
  // Fields not named below stay 0. The tests compare the whole structure with memcmp, so those
  // zeros are part of the expectation too, and a change to the preset has to be repeated here.
  VOSK_TXRX_PARAMETERS p{};
  p.PacketsToSend = 50000;
  p.PacketSize = 1008;
  p.MinRandomPacketSize = 100;
  p.MaxRandomPacketSize = 1024;
  p.HwStatErrorThreshold = 1;
  p.PacketFormat = 0xFF020001;
  p.PacketVerifyPercentage = 100;
  p.ClearStatsCounts = 1;
  p.StopOnDescWbError = 1;
  p.ConfirmEveryTransmit = 1;
  p.ContinueOnMissingPacket = 1;
  p.GenerateRandomPacketData = 1;
  p.GenerateRandomPayloadData = 1;
  p.GenerateRandomPacketSize = 1;
  p.StopOnHwStatError = 1;
  p.VerifyReceiveData = 1;
  return p;
}

// These entries take no parameters, link settings or packet; what the slot receives beyond node
// and flag is chosen by the entry itself.
typedef OXA_STATUS (*PreconfiguredEntry)(VOSK_ADAPTER_NODE*, std::int32_t*);

TEST_F(DiagTrafficLoopback, PreconfiguredLoopbacksFallBackToTheNamedTestWithThePreset) {
  // The 1G model's port is copper: the PHY variant runs the PHY loopback.
  ASSERT_EQ(OxaGetMediaType(node_->AdapterHandle), 0u);
  struct Case {
    const char* name;
    PreconfiguredEntry entry;
    VOSK_TEST_SLOT named_slot;
    const char* line;
  };
  const Case cases[] = {
      {"MAC", VoskTestPreconfiguredMacLoopback, VOSK_SLOT_TestMacLoopback,
       "Using generic preconfigured MAC loopback\n"},
      {"PHY", VoskTestPreconfiguredPhyLoopback, VOSK_SLOT_TestPhyLoopback,
       "Using generic preconfigured PHY loopback\n"},
      {"Switch", VoskTestPreconfiguredSwitchLoopback, VOSK_SLOT_TestSwitchLoopback,
       "Using generic preconfigured Switch loopback\n"},
      {"PCS", VoskTestPreconfiguredPcsPhyLoopback, VOSK_SLOT_TestPcsPhyLoopback,
       "Using generic preconfigured PHY PCS loopback\n"},
  };
  // Only the named slots are filled. With the preconfigured slot empty, the MAC and PHY entries
  // have to go on to the named test.
  FillNamedSlots();
  const VOSK_TXRX_PARAMETERS preset = LoopbackPreset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_seen = Recorded{};
    std::int32_t stop = 0;
    StartLog(VOSK_DEBUG_TEST);
    EXPECT_EQ(c.entry(node_, &stop), 0u);
    EXPECT_NE(LogText().find(c.line), std::string::npos);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.slot, c.named_slot);
    // Compares the copy made during the call, since the block belongs to the entry and not to this
    // test.
    EXPECT_EQ(std::memcmp(&g_seen.parameters_copy, &preset, sizeof preset), 0);
    EXPECT_EQ(g_seen.link, nullptr);
    EXPECT_EQ(g_seen.stop, &stop);
  }
  // A transceiver port takes the transceiver loopback instead.
  node_->TestFunctions.Slots[VOSK_SLOT_TestPhyLoopback] = nullptr;
  g_seen = Recorded{};
  std::int32_t stop = 0;
  // The PHY slot is now empty while the transceiver slot is still filled. A wrong turn to the
  // transceiver loopback would therefore be recorded and answer 0; the empty PHY slot answers "not
  // implemented" instead.
  EXPECT_EQ(VoskTestPreconfiguredPhyLoopback(node_, &stop), OXA_STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(g_seen.calls, 0) << "copper media never reaches the transceiver loopback";
}

TEST_F(DiagTrafficLoopback, PreconfiguredSlotAnswersUnlessItIsNotImplemented) {
  FillNamedSlots();
  VoskSetSlot<VOSK_SLOT_PreconfiguredLoopbackTest>(
      node_, RecordPreconfigured<VOSK_SLOT_PreconfiguredLoopbackTest>);
  VoskSetSlot<VOSK_SLOT_PreconfiguredExtendedLoopbackTest>(
      node_, RecordPreconfigured<VOSK_SLOT_PreconfiguredExtendedLoopbackTest>);
  struct Case {
    const char* name;
    PreconfiguredEntry entry;
    VOSK_TEST_SLOT slot;
    std::uint32_t phy;
  };
  // The MAC and PHY variants share a slot and differ only in the flag, 0 for MAC and 1 for PHY;
  // the extended pair does the same with its own slot.
  const Case cases[] = {
      {"MAC", VoskTestPreconfiguredMacLoopback, VOSK_SLOT_PreconfiguredLoopbackTest, 0},
      {"PHY", VoskTestPreconfiguredPhyLoopback, VOSK_SLOT_PreconfiguredLoopbackTest, 1},
      {"extended MAC", VoskTestPreconfiguredExtendedMacLoopback,
       VOSK_SLOT_PreconfiguredExtendedLoopbackTest, 0},
      {"extended PHY", VoskTestPreconfiguredExtendedPhyLoopback,
       VOSK_SLOT_PreconfiguredExtendedLoopbackTest, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Any answer but "not implemented" is the result; nothing else runs.
    g_seen = Recorded{};
    // An error, but not "not implemented", so it must come back unchanged. The named slots are
    // filled too, and a fallback would raise the count to 2.
    g_answer = 0xC86B7014;
    std::int32_t stop = 0;
    EXPECT_EQ(c.entry(node_, &stop), 0xC86B7014u);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.slot, c.slot);
    EXPECT_EQ(g_seen.phy, c.phy);
    EXPECT_EQ(g_seen.stop, &stop);
    // "Not implemented" from the family slot: the MAC and PHY variants go on
    // to the named test (a second call), the extended ones answer it.
    g_seen = Recorded{};
    g_answer = OXA_STATUS_NOT_IMPLEMENTED;
    const OXA_STATUS status = c.entry(node_, &stop);
    const bool extended = c.slot == VOSK_SLOT_PreconfiguredExtendedLoopbackTest;
    // The named test's recorder returns g_answer as well, so both paths end in the same status.
    // Only the number of calls tells a fallback from a direct return.
    EXPECT_EQ(g_seen.calls, extended ? 1 : 2);
    EXPECT_EQ(status, OXA_STATUS_NOT_IMPLEMENTED);
  }
  // Without the extended slot: not implemented.
  node_->TestFunctions.Slots[VOSK_SLOT_PreconfiguredExtendedLoopbackTest] = nullptr;
  std::int32_t stop = 0;
  // An empty extended slot gives the same status as a slot that answers "not implemented"; the
  // filled named slots are not tried.
  EXPECT_EQ(VoskTestPreconfiguredExtendedMacLoopback(node_, &stop), OXA_STATUS_NOT_IMPLEMENTED);
}

TEST_F(DiagTrafficLoopback, PreconfiguredTestsNeedAStopFlagNotAlreadySet) {
  FillNamedSlots();
  VoskSetSlot<VOSK_SLOT_PreconfiguredLoopbackTest>(
      node_, RecordPreconfigured<VOSK_SLOT_PreconfiguredLoopbackTest>);
  VoskSetSlot<VOSK_SLOT_PreconfiguredExtendedLoopbackTest>(
      node_, RecordPreconfigured<VOSK_SLOT_PreconfiguredExtendedLoopbackTest>);
  const PreconfiguredEntry entries[] = {
      VoskTestPreconfiguredMacLoopback,         VoskTestPreconfiguredPhyLoopback,
      VoskTestPreconfiguredSwitchLoopback,      VoskTestPreconfiguredPcsPhyLoopback,
      VoskTestPreconfiguredExtendedMacLoopback, VoskTestPreconfiguredExtendedPhyLoopback,
      VoskTestPreconfiguredTso,
  };
  for (PreconfiguredEntry entry : entries) {
    g_seen = Recorded{};
    g_resets = 0;
    std::int32_t stop = 1;
    // The named loopback entries clear a set flag and run. These take it as a refusal and leave it
    // set, so a caller must reset the flag before starting one.
    EXPECT_EQ(entry(node_, &stop), OXA_INVALID_PARAMETER);
    EXPECT_EQ(stop, 1) << "the set flag is left as it is";
    EXPECT_EQ(entry(node_, nullptr), OXA_INVALID_PARAMETER);
    // Cleared so that the null node is the only reason left for the refusal.
    stop = 0;
    EXPECT_EQ(entry(nullptr, &stop), OXA_INVALID_PARAMETER);
    // The slots behind these entries are filled with recorders, so a call that slipped past the
    // checks would be counted.
    EXPECT_EQ(g_seen.calls, 0);
    EXPECT_EQ(g_resets, 0) << "the adapter is not touched";
  }
}

TEST_F(DiagTrafficLoopback, PreconfiguredTsoRunsTheLoopbackWithSegmentationAndRestoresOffloads) {
  VoskSetSlot<VOSK_SLOT_TestLoopback>(node_, RecordTestLoopback);
  const OXA_ADAPTER_HANDLE handle = node_->AdapterHandle;
  // What a reset leaves enabled is what the test remembers and restores.
  ASSERT_EQ(OxaResetAdapter(handle), OXA_SUCCESS);
  // The reset just made was counted by the callback, so the counter starts again before the entry
  // runs.
  g_resets = 0;
  const std::uint32_t before = OxaGetEnabledOffloads(handle);
  // The segmentation bit has to be off beforehand. Otherwise seeing it on during the test, and
  // finding the old value afterwards, would prove nothing.
  ASSERT_EQ(before & 0x2000u, 0u);
  std::uint32_t max_frame = 0;
  ASSERT_EQ(OxaGetMaximumFrameSize(handle, &max_frame), OXA_SUCCESS);
  // Above the 1024 that the plain loopback preset uses, so the comparison below can tell the
  // adapter's own limit from that fixed value.
  ASSERT_GT(max_frame, 1024u);
  // The entry passes no link settings, so the loopback falls back to the node's mode and the slot
  // must see this 1.
  node_->LoopbackMode = 1;
  g_answer = 0;
  std::int32_t stop = 0;
  EXPECT_EQ(VoskTestPreconfiguredTso(node_, &stop), 0u);
  ASSERT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.enabled_offloads & 0x2000u, 0x2000u) << "segmentation is on during the test";
  EXPECT_EQ(g_seen.link, nullptr);
  EXPECT_EQ(g_seen.mode, 1u);
  EXPECT_EQ(g_resets, 1) << "one reset before; the loopback itself does not reset";
  // Written out in full because it is not the plain preset with one bit added: the smallest packet
  // is 64 instead of 100, the largest is the adapter's frame limit, the format is 0xFF060001, and
  // PacketVerifyPercentage stays 0 instead of 100.
  VOSK_TXRX_PARAMETERS expected{};
  expected.PacketsToSend = 50000;
  expected.PacketSize = 1008;
  expected.MinRandomPacketSize = 64;
  expected.MaxRandomPacketSize = max_frame;
  expected.HwStatErrorThreshold = 1;
  expected.PacketFormat = 0xFF060001;
  expected.EnableOffloads = 0x2000;
  expected.ClearStatsCounts = 1;
  expected.StopOnDescWbError = 1;
  expected.ConfirmEveryTransmit = 1;
  // The adapter has been reset once by the time the loopback starts; this flag keeps the loopback
  // from doing it again, which is why the reset count above is 1 and not 2.
  expected.DontResetAdapter = 1;
  expected.ContinueOnMissingPacket = 1;
  expected.GenerateRandomPacketData = 1;
  expected.GenerateRandomPayloadData = 1;
  expected.GenerateRandomPacketSize = 1;
  expected.StopOnHwStatError = 1;
  expected.VerifyReceiveData = 1;
  EXPECT_EQ(std::memcmp(&g_seen.parameters_copy, &expected, sizeof expected), 0);
  // Compared with the value read before the call, so it covers the other offload bits too, not
  // only 0x2000.
  EXPECT_EQ(OxaGetEnabledOffloads(handle), before) << "the offloads are restored";
}

}  // namespace diag_traffic_loopback_test

namespace diag_traffic_loopback_test {

// Read by ReportSupportedTests when an entry asks for the list. SetUp does not reset it, so a test
// that fills that slot has to set it before each call.
bool g_supports_mac_loopback = false;

// Reports tests 22 and, when asked, 5 (MAC loopback).
OXA_STATUS ReportSupportedTests(VOSK_ADAPTER_NODE*, std::uint32_t* count, std::uint32_t* ids) {
  std::uint32_t n = 0;
  // The id 22 is always there and comes first, so the list is never empty and test 5 is found only
  // by looking past the first entry. The count is 1 without MAC loopback and 2 with it.
  ids[n++] = 22;
  if (g_supports_mac_loopback) ids[n++] = 5;
  *count = n;
  return OXA_SUCCESS;
}

TEST_F(DiagTrafficLoopback, LoopbackByModeAndExtendedLoopbackChooseByTheNodesMode) {
  // All the possible targets are filled with recorders, so a wrong choice shows up as a wrong slot
  // or an extra call instead of "not implemented".
  FillNamedSlots();
  VoskSetSlot<VOSK_SLOT_GetSupportedTests>(node_, ReportSupportedTests);
  VoskSetSlot<VOSK_SLOT_PreconfiguredLoopbackTest>(
      node_, RecordPreconfigured<VOSK_SLOT_PreconfiguredLoopbackTest>);
  VoskSetSlot<VOSK_SLOT_PreconfiguredExtendedLoopbackTest>(
      node_, RecordPreconfigured<VOSK_SLOT_PreconfiguredExtendedLoopbackTest>);
  constexpr int kNone = -1;
  struct Case {
    bool extended;
    VOSK_LOOPBACK_MODE mode;
    bool supports_mac;
    OXA_STATUS expected;
    VOSK_TEST_SLOT slot;  // reached, when calls is 1
    int phy;              // kNone: the slot takes no PHY flag
    int calls;
  };
  // Modes 2 and 3 lead to the PHY variant whether or not test 5 is listed. Mode 0 leads to the MAC
  // variant if test 5 is listed and is otherwise not implemented. Mode 6 runs the switch loopback
  // by mode but has no extended form.
  const Case cases[] = {
      {false, 0, false, OXA_STATUS_NOT_IMPLEMENTED, VOSK_SLOT_Loopback, kNone, 0},
      {false, 0, true, 0, VOSK_SLOT_PreconfiguredLoopbackTest, 0, 1},
      {false, 1, true, 0, VOSK_SLOT_PreconfiguredLoopbackTest, 0, 1},
      {false, 2, false, 0, VOSK_SLOT_PreconfiguredLoopbackTest, 1, 1},
      {false, 3, false, 0, VOSK_SLOT_PreconfiguredLoopbackTest, 1, 1},
      {false, 6, false, 0, VOSK_SLOT_TestSwitchLoopback, kNone, 1},
      {true, 0, false, OXA_STATUS_NOT_IMPLEMENTED, VOSK_SLOT_Loopback, kNone, 0},
      {true, 6, false, OXA_STATUS_NOT_IMPLEMENTED, VOSK_SLOT_Loopback, kNone, 0},
      {true, 0, true, 0, VOSK_SLOT_PreconfiguredExtendedLoopbackTest, 0, 1},
      {true, 2, false, 0, VOSK_SLOT_PreconfiguredExtendedLoopbackTest, 1, 1},
      {true, 3, true, 0, VOSK_SLOT_PreconfiguredExtendedLoopbackTest, 1, 1},
  };
  const VOSK_TXRX_PARAMETERS preset = LoopbackPreset();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.extended ? "extended" : "by mode") << " mode " << c.mode
                                    << (c.supports_mac ? " with" : " without") << " test 5");
    g_seen = Recorded{};
    g_answer = 0;
    // The entry reads the list during the call, so this has to be set first, as does the node's
    // mode.
    g_supports_mac_loopback = c.supports_mac;
    node_->LoopbackMode = c.mode;
    std::int32_t stop = 0;
    StartLog(VOSK_DEBUG_TEST);
    const OXA_STATUS status =
        c.extended ? VoskTestExtendedLoopback(node_, &stop) : VoskTestLoopbackByMode(node_, &stop);
    const std::string log = LogText();
    EXPECT_EQ(status, c.expected);
    ASSERT_EQ(g_seen.calls, c.calls);
    const bool switch_line = log.find("And here comes the Switch loopback test...\n") != std::string::npos;
    // The line belongs to the switch choice alone: it must appear for mode 6 by mode and be absent
    // in the other cases, including the extended one with mode 6.
    EXPECT_EQ(switch_line, !c.extended && c.mode == 6);
    // Nothing was recorded in these cases, so slot and flag still hold their start values and are
    // not compared.
    if (c.calls == 0) continue;
    EXPECT_EQ(g_seen.slot, c.slot);
    // The named switch slot takes no PHY flag, and its record still holds 0xFFFFFFFF, so the check
    // is left out for it.
    if (c.phy != kNone) EXPECT_EQ(g_seen.phy, static_cast<std::uint32_t>(c.phy));
    if (c.slot == VOSK_SLOT_TestSwitchLoopback) {
      // The switch loopback is reached through its preconfigured entry, so the slot gets the full
      // preset. The other cases end in a preconfigured slot, which takes no parameters.
      EXPECT_EQ(std::memcmp(&g_seen.parameters_copy, &preset, sizeof preset), 0);
    }
  }
  // The mode is read from the node, so a null node has to be refused before anything is chosen.
  EXPECT_EQ(VoskTestLoopbackByMode(nullptr, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(VoskTestExtendedLoopback(nullptr, nullptr), OXA_INVALID_PARAMETER);
}

}  // namespace diag_traffic_loopback_test
