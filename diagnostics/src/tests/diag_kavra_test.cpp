// The first 10G diagnostics on a machine with only the default machine's
// first-10G adapter, opened for traffic: the test-function table its node
// gets, the supported tests, the default link settings, the MAC loopback
// with its counters, the register pattern test, the interrupt cause test,
// the interrupt propagation check and the EEPROM test; benches with one knob
// each break what a test checks (frames lost in the loop or failing their
// check sequence, a stuck register bit, a dead interrupt cause, a stored
// checksum one off).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_hooks.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag_blast.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_responder.h"
#include "sdk/oxa/adapters/module2/kavra_d.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sim/devices/kavra_model.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace diag_kavra_test {

constexpr int kKavraBus = 123;
// Transmit/receive, flash and EEPROM, the operating system's driver stopped.
constexpr std::uint32_t kTrafficFlags = 0xF0000000u;
constexpr std::uint32_t kLogMask = KAVRA_DIAG_DEBUG_ENTRY | KAVRA_DIAG_DEBUG_PROGRESS | KAVRA_DIAG_DEBUG_FAILURE;
constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr OXA_STATUS kLoopbackFailed = 0xC86B7015;
constexpr OXA_STATUS kNothingTransferred = 0xC86B701C;
constexpr OXA_STATUS kRegisterTestFailed = 0xC86B8001;
constexpr OXA_STATUS kInterruptTestFailed = 0xC86B8002;
constexpr OXA_STATUS kEepromTestFailed = 0xC86B8006;
constexpr std::uint32_t kFramesPerRun = 16;

std::size_t KavraCount(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The lock-step record of a short MAC loopback: verified frames of random
// sizes, each transmit confirmed, the first missing frame ends the run.
VOSK_TXRX_PARAMETERS KavraLoopbackParameters(std::uint64_t frames) {
  VOSK_TXRX_PARAMETERS p;
  std::memset(&p, 0, sizeof p);
  p.PacketsToSend = frames;
  p.PacketSize = 1008;
  p.MinRandomPacketSize = 100;
  p.MaxRandomPacketSize = 1024;
  p.GenerateRandomPacketSize = 1;
  p.GenerateRandomPacketData = 1;
  p.GenerateRandomPayloadData = 1;
  p.PacketFormat = 0xFF020001;
  p.PacketVerifyPercentage = 100;
  p.VerifyReceiveData = 1;
  p.ConfirmEveryTransmit = 1;
  p.StopOnDescWbError = 1;
  return p;
}

// The default machine's first-10G adapter alone, opened for traffic; model:
// more model fields.
class KavraBench {
 public:
  explicit KavraBench(const nlohmann::json& model = nlohmann::json::object()) {
    node_ = DiagOpenFirstNode(DiagDefaultMachineBus(kKavraBus, model), kTrafficFlags, machine_, list_);
  }
  ~KavraBench() { DiagCloseNode(machine_, list_, node_); }
  KavraBench(const KavraBench&) = delete;
  KavraBench& operator=(const KavraBench&) = delete;

  VOSK_ADAPTER_NODE* node() const { return node_; }
  OXA_ADAPTER_HANDLE handle() const { return node_->AdapterHandle; }
  sim::KavraModel& model() {
    return *dynamic_cast<sim::KavraModel*>(machine_->machine().FindFunction(0, kKavraBus, 0, 0)->model.get());
  }
  std::filesystem::path LogPath() const { return machine_->directory() / "diag.log"; }

  // Runs one test id with the log on.
  OXA_STATUS Run(VOSK_TEST_ID id) {
    StartLog();
    std::int32_t stop = 0;
    const OXA_STATUS status = VoskPerformDiagnosticTest(node_, nullptr, 0, id, &stop, nullptr, 0);
    EndLog();
    return status;
  }
  // The MAC loopback through its public entry, frames long, with the log on.
  OXA_STATUS MacLoopback(std::uint64_t frames) {
    VOSK_TXRX_PARAMETERS parameters = KavraLoopbackParameters(frames);
    std::int32_t stop = 0;
    StartLog();
    const OXA_STATUS status = VoskTestMacLoopback(node_, &parameters, nullptr, 0, nullptr, &stop);
    EndLog();
    return status;
  }
  // The register test through its public entry: status and out value.
  OXA_STATUS Registers(std::uint32_t* out) {
    *out = 0x12345678;
    std::int32_t stop = 0;
    StartLog();
    const OXA_STATUS status = VoskTestAdapterRegisters(node_, out, &stop);
    EndLog();
    return status;
  }
  // The register test through its slot with the stop flag already set (the
  // public entry clears it).
  OXA_STATUS StoppedRegisters(std::uint32_t* out) {
    *out = 0x12345678;
    std::int32_t stop = 1;
    StartLog();
    const OXA_STATUS status = VoskSlot<VOSK_SLOT_TestAdapterRegisters>(node_)(node_, out, &stop);
    EndLog();
    return status;
  }
  BOOLEAN Propagation() {
    StartLog();
    const BOOLEAN seen = _VoskKavraTestInterruptPropagation(node_);
    EndLog();
    return seen;
  }
  VOSK_IEEE_STATISTICS TestCounters() {
    VOSK_IEEE_STATISTICS counters;
    std::memset(&counters, 0, sizeof counters);
    EXPECT_EQ(VoskGetHardwareStatistics(node_, &counters), OXA_SUCCESS);
    return counters;
  }
  std::uint32_t LoopbackModeNow() {
    VOSK_LINK_SETTINGS settings;
    std::memset(&settings, 0, sizeof settings);
    settings.Size = sizeof settings;
    EXPECT_EQ(OxaGetLinkSettings(handle(), &settings), OXA_SUCCESS);
    return settings.LoopbackMode;
  }
  const std::string& log() const { return log_; }

 private:
  void StartLog() { EXPECT_TRUE(DiagStartLog(LogPath(), kLogMask)); }
  void EndLog() {
    log_ = DiagLogText(LogPath());
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }

  sim::TempMachine* machine_ = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
  std::string log_;
};

std::uint32_t KavraFilledSlots(const VOSK_ADAPTER_NODE* node) {
  std::uint32_t filled = 0;
  for (VOSK_TEST_FUNCTION slot : node->TestFunctions.Slots) filled += slot != nullptr ? 1 : 0;
  return filled;
}

// ---------------------------------------------------------------------------
// A healthy adapter, one node for the suite.

class KavraDiagTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { bench_ = new KavraBench(); }
  static void TearDownTestSuite() {
    delete bench_;
    bench_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(bench_->node(), nullptr); }
  static VOSK_ADAPTER_NODE* node() { return bench_->node(); }
  static inline KavraBench* bench_ = nullptr;
};

TEST_F(KavraDiagTest, TheNodeGetsTheFamilyTableAndMacLoopbackByDefault) {
  EXPECT_EQ(_VoskSetupFunctionTable(node()), OXA_SUCCESS);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestMacLoopback>(node()), &_VoskKavraTestMacLoopback);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestAdapterInterrupt>(node()), &_VoskKavraTestAdapterInterrupt);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestAdapterRegisters>(node()), &_VoskKavraTestAdapterRegisters);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_UpdateThroughput>(node()), &_VoskGenericUpdateThroughput);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_SelectDefaultLoopbackMode>(node()), &_VoskKavraSelectDefaultLoopbackMode);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestEeprom>(node()), &_VoskKavraTestEeprom);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestLink>(node()), &_VoskGenericTestLink);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestSender>(node()), &_VoskGenericTestSender);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestTransmit>(node()), &_VoskGenericTestTransmit);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestReceive>(node()), &_VoskGenericTestReceive);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestResponder>(node()), &_VoskGenericTestResponder);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestTransmitAndReceive>(node()), &_VoskGenericTestTransmitAndReceive);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestTransmitAndReceiveUntilStopped>(node()),
            &_VoskGenericTestTransmitAndReceiveUntilStopped);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestTransmitAndReceiveLockStep>(node()), &_VoskGenericTestTransmitAndReceiveLockStep);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetReceiveByteCount>(node()), &_VoskKavraGetReceiveCounter);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetTransmitByteCount>(node()), &_VoskKavraGetTransmitCounter);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetSupportedTests>(node()), &_VoskKavraGetSupportedTests);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_Loopback>(node()), &_VoskKavraLoopback);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TransmitAndReceiveSamePacket>(node()), &_VoskGenericTransmitAndReceiveSamePacket);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TransmitSamePacket>(node()), &_VoskGenericTransmitSamePacket);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_UpdateSentPacketCount>(node()), &_VoskKavraUpdatePacketCounters);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_CreateFamilyContext>(node()), &_VoskKavraAllocateFamilyContext);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetDefaultLinkSettings>(node()), &_VoskKavraGetDefaultLinkSettings);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetHardwareStatistics>(node()), &_VoskKavraGetTestCounters);
  // Nothing else: no cable test, no generic loopback, no FIFO test.
  EXPECT_EQ(KavraFilledSlots(node()), 24u);
  for (VOSK_TEST_SLOT slot : {VOSK_SLOT_GetCableQuality, VOSK_SLOT_TestLoopback, VOSK_SLOT_TestFifo,
                              VOSK_SLOT_TestPhyLoopback, VOSK_SLOT_ExternalLoopbackTest}) {
    EXPECT_EQ(node()->TestFunctions.Slots[slot], nullptr) << slot;
  }
  EXPECT_EQ(node()->LoopbackMode, 1u);
  EXPECT_NE(node()->FamilyContext, nullptr);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_CreateFamilyContext>(node())(nullptr), 1u);
}

TEST_F(KavraDiagTest, SupportedTestsFillWhatTheArrayHoldsAndCountAll) {
  struct Case {
    std::uint32_t capacity;
    OXA_STATUS status;
    std::vector<std::uint32_t> ids;
  };
  const Case cases[] = {
      {7, OXA_SUCCESS, {1, 3, 4, 12, 5, 11, 63}},
      {9, OXA_SUCCESS, {1, 3, 4, 12, 5, 11, 63}},
      {6, 0xC86A0002, {1, 3, 4, 12, 5, 11}},
      {0, 0xC86A0002, {}},
  };
  const auto slot = VoskSlot<VOSK_SLOT_GetSupportedTests>(node());
  ASSERT_NE(slot, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    std::vector<std::uint32_t> ids(10, 0xEEEEEEEE);
    std::uint32_t count = c.capacity;
    EXPECT_EQ(slot(node(), &count, ids.data()), c.status);
    EXPECT_EQ(count, 7u);
    std::vector<std::uint32_t> expected = c.ids;
    expected.resize(10, 0xEEEEEEEE);  // nothing written past the capacity
    EXPECT_EQ(ids, expected);
  }
  // The library's list adds the generic loopback after the MAC loopback.
  EXPECT_TRUE(VoskIsTestSupported(node(), 17));
  EXPECT_FALSE(VoskIsTestSupported(node(), 2));
  std::uint32_t count = 7;
  EXPECT_EQ(_VoskKavraGetSupportedTests(node(), nullptr, nullptr), 1u);
  EXPECT_EQ(_VoskKavraGetSupportedTests(nullptr, &count, nullptr), 1u);
}

TEST_F(KavraDiagTest, DefaultLinkSettingsAdvertiseTenGigabitWithFlowControl) {
  VOSK_LINK_SETTINGS settings;
  std::memset(&settings, 0xA5, sizeof settings);
  ASSERT_EQ(_VoskGetTestLinkSettings(node(), &settings), OXA_SUCCESS);
  EXPECT_EQ(settings.Size, sizeof settings);
  EXPECT_EQ(settings.AutoNegotiation, 1u);
  EXPECT_EQ(settings.AdvertisedSpeedDuplex, 0x80u);
  EXPECT_EQ(settings.FlowControl, 1u);
  EXPECT_EQ(settings.ForcedSpeedDuplex, 0u);
  EXPECT_EQ(settings.LoopbackMode, 0u);
}

// The frames go round the MAC and every counter the family reads sees them:
// the octets both ways (the loop returns each frame whole), the received
// count of the test counters, no CRC errors, and the sent packets of the
// family record.
TEST_F(KavraDiagTest, MacLoopbackPassesAndTheCountersSeeItsFrames) {
  const std::uint64_t looped = bench_->model().frames_looped();
  ASSERT_EQ(bench_->MacLoopback(kFramesPerRun), OXA_SUCCESS) << bench_->log();
  EXPECT_EQ(node()->Statistics.PacketsSent, kFramesPerRun);
  EXPECT_EQ(node()->Statistics.PacketsReceived, kFramesPerRun);
  EXPECT_EQ(bench_->model().frames_looped() - looped, kFramesPerRun);
  EXPECT_NE(bench_->log().find("Entering _VoskKavraLoopback\n"), std::string::npos) << bench_->log();
  // The link is left without loopback.
  EXPECT_EQ(bench_->LoopbackModeNow(), 0u);
  EXPECT_EQ(bench_->model().Register(0x0) & 0x20, 0u);

  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  ASSERT_EQ(VoskGetTransmitByteCount(node(), &sent), OXA_SUCCESS);
  ASSERT_EQ(VoskGetReceiveByteCount(node(), &received), OXA_SUCCESS);
  EXPECT_GE(sent, kFramesPerRun * 100);
  EXPECT_EQ(received, sent);
  const VOSK_IEEE_STATISTICS counters = bench_->TestCounters();
  EXPECT_EQ(counters.Counters[0], received);
  EXPECT_EQ(counters.Counters[1], 0u);
  EXPECT_EQ(counters.Counters[2], 0u);
  node()->Statistics.PacketsSent = 0;
  EXPECT_EQ(VoskSlot<VOSK_SLOT_UpdateSentPacketCount>(node())(node(), nullptr), OXA_SUCCESS);
  EXPECT_EQ(node()->Statistics.PacketsSent, kFramesPerRun);
}

TEST_F(KavraDiagTest, TheEngineRefusesALoopbackTheControllerDoesNotTake) {
  // The controller has only MAC loopback: a PHY loopback is not taken.
  VOSK_TXRX_PARAMETERS parameters = KavraLoopbackParameters(kFramesPerRun);
  VOSK_LINK_SETTINGS settings;
  ASSERT_EQ(_VoskGetTestLinkSettings(node(), &settings), OXA_SUCCESS);
  settings.LoopbackMode = 2;
  const std::uint64_t sent = bench_->model().frames_sent();
  std::int32_t stop = 0;
  EXPECT_EQ(VoskSlot<VOSK_SLOT_Loopback>(node())(node(), &parameters, &settings, 0, 0, &stop), kLoopbackFailed);
  EXPECT_EQ(bench_->model().frames_sent(), sent);
  // The controller was left without loopback.
  EXPECT_EQ(bench_->model().Register(0x0) & 0x20, 0u);
}

TEST_F(KavraDiagTest, RegisterEepromAndInterruptTestsPassOnAHealthyAdapter) {
  const std::uint64_t resets = bench_->model().global_resets();
  std::uint32_t out = 0;
  EXPECT_EQ(bench_->Registers(&out), OXA_SUCCESS) << bench_->log();
  EXPECT_EQ(out, 0xFFFFFFFFu);
  EXPECT_GT(bench_->model().global_resets(), resets);  // the test ends with the adapter reset
  EXPECT_EQ(bench_->Run(3), OXA_SUCCESS);
  EXPECT_EQ(bench_->Run(1), OXA_SUCCESS);
  EXPECT_EQ(bench_->Run(4), OXA_SUCCESS) << bench_->log();
  // Each tested cause once, bit 9 last; bit 5 never.
  EXPECT_NE(bench_->log().find("Resetting Adapter\n"), std::string::npos);
  for (int bit : {0, 1, 2, 3, 4, 6, 7, 9}) {
    EXPECT_EQ(KavraCount(bench_->log(), "Pass " + std::to_string(bit) + ", Setting ICS"), 1u) << bit;
  }
  EXPECT_NE(bench_->log().find("Pass 9, Setting ICS for bit 200\n"), std::string::npos) << bench_->log();
  EXPECT_NE(bench_->log().find("Pass 9, Read ICR: 200\n"), std::string::npos);
  EXPECT_EQ(bench_->log().find("Pass 5,"), std::string::npos);
  EXPECT_EQ(bench_->model().interrupt_mask(), 0u);
}

TEST_F(KavraDiagTest, MissingNodesAndParametersAreRefused) {
  VOSK_TXRX_PARAMETERS parameters = KavraLoopbackParameters(kFramesPerRun);
  std::int32_t stop = 0;
  std::uint32_t out = 0;
  const std::uint64_t sent = bench_->model().frames_sent();
  EXPECT_EQ(_VoskKavraTestMacLoopback(nullptr, &parameters, nullptr, 0, nullptr, &stop), 1u);
  EXPECT_EQ(_VoskKavraTestMacLoopback(node(), nullptr, nullptr, 0, nullptr, &stop), 1u);
  EXPECT_EQ(_VoskKavraLoopback(nullptr, &parameters, nullptr, 0, 0, &stop), 1u);
  EXPECT_EQ(_VoskKavraLoopback(node(), nullptr, nullptr, 0, 0, &stop), 1u);
  EXPECT_EQ(_VoskKavraTestAdapterRegisters(nullptr, &out, &stop), 1u);
  EXPECT_EQ(_VoskKavraTestAdapterInterrupt(nullptr), 1u);
  EXPECT_EQ(_VoskKavraTestEeprom(nullptr), 1u);
  EXPECT_EQ(_VoskKavraTestInterruptPropagation(nullptr), FALSE);
  EXPECT_EQ(bench_->model().frames_sent(), sent);
}

TEST_F(KavraDiagTest, AnInterruptRaisedOnCauseZeroReachesTheSystem) {
  EXPECT_EQ(bench_->Propagation(), TRUE) << bench_->log();
  EXPECT_NE(bench_->log().find("Causing 1 interrupt\n"), std::string::npos);
  EXPECT_NE(bench_->log().find("Interrupt HAS been propagated to the system\n"), std::string::npos);
  // Every cause masked again, nothing latched.
  EXPECT_EQ(bench_->model().interrupt_mask(), 0u);
  EXPECT_EQ(bench_->model().Register(0x80), 0u);
}

// ---------------------------------------------------------------------------
// One knob per bench.

TEST(KavraDiagFaultTest, LostFramesFailTheLoopbackAndLeaveTheLinkUnlooped) {
  KavraBench bench({{"loopback_lost", true}});
  ASSERT_NE(bench.node(), nullptr);
  EXPECT_EQ(bench.MacLoopback(kFramesPerRun), kNotReceived) << bench.log();
  EXPECT_EQ(bench.node()->Statistics.PacketsReceived, 0u);
  EXPECT_EQ(bench.LoopbackModeNow(), 0u);
}

TEST(KavraDiagFaultTest, AFrameFailingItsCheckSequenceShowsInTheCrcCounter) {
  KavraBench bench({{"rx_crc_errors", 1}});
  ASSERT_NE(bench.node(), nullptr);
  EXPECT_EQ(bench.MacLoopback(kFramesPerRun), kNotReceived) << bench.log();
  EXPECT_EQ(bench.model().crc_errors(), 1u);
  const VOSK_IEEE_STATISTICS counters = bench.TestCounters();
  EXPECT_EQ(counters.Counters[1], 1u);
  EXPECT_EQ(counters.Counters[0], 0u);
}

TEST(KavraDiagFaultTest, AStuckBitFailsTheRegisterTestAtItsRow) {
  struct Case {
    const char* name;
    nlohmann::json stuck;
    std::uint32_t offset;
    const char* line;
  };
  const Case cases[] = {
      {"a base address bit, and a later row also stuck: the first row is named",
       nlohmann::json::array({nlohmann::json::array({"0x11C", "0x8"}), nlohmann::json::array({"0x640", "0x1"})}),
       0x11C, "Register Test Failing, Loop index: 2, Register: 0000011C\n"},
      {"the last row", nlohmann::json::array({nlohmann::json::array({"0x640", "0x8000"})}), 0x640,
       "Register Test Failing, Loop index: 16, Register: 00000640\n"},
      {"the last word of the VLAN table", nlohmann::json::array({nlohmann::json::array({"0x5FC", "0x80000000"})}),
       0x400, "Register Test Failing, Loop index: 7, Register: 00000400\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KavraBench bench({{"stuck_bits", c.stuck}});
    ASSERT_NE(bench.node(), nullptr);
    std::uint32_t out = 0;
    EXPECT_EQ(bench.Registers(&out), kRegisterTestFailed) << bench.log();
    EXPECT_EQ(out, c.offset);
    EXPECT_EQ(KavraCount(bench.log(), "Register Test Failing"), 1u) << bench.log();
    EXPECT_NE(bench.log().find(c.line), std::string::npos) << bench.log();
    // A cancelled run touches nothing and counts no error.
    EXPECT_EQ(bench.StoppedRegisters(&out), OXA_SUCCESS);
    EXPECT_EQ(out, 0xFFFFFFFFu);
    EXPECT_EQ(bench.log().find("Running pattern test"), std::string::npos);
  }
}

TEST(KavraDiagFaultTest, TheInterruptTestStopsAtTheFirstDeadCause) {
  struct Case {
    std::uint32_t dead;
    int bit;             // the first dead cause tried
    std::size_t tried;   // causes tried up to it (0-4, 6, 7, 9 in turn)
  };
  for (const Case& c : {Case{0x4, 2, 3}, Case{0x240, 6, 6}, Case{0x200, 9, 8}}) {
    SCOPED_TRACE(c.bit);
    KavraBench bench({{"dead_interrupt_causes", c.dead}});
    ASSERT_NE(bench.node(), nullptr);
    EXPECT_EQ(bench.Run(4), kInterruptTestFailed) << bench.log();
    EXPECT_NE(bench.log().find("Pass " + std::to_string(c.bit) + ", Read ICR: 0\n"), std::string::npos)
        << bench.log();
    // Later causes are not tried; the causes are masked at the end.
    EXPECT_EQ(KavraCount(bench.log(), ", Setting ICS for bit "), c.tried) << bench.log();
    EXPECT_EQ(bench.model().interrupt_mask(), 0u);
  }
}

TEST(KavraDiagFaultTest, ADeadCauseZeroDoesNotReachTheSystem) {
  KavraBench bench({{"dead_interrupt_causes", 1}});
  ASSERT_NE(bench.node(), nullptr);
  EXPECT_EQ(bench.Propagation(), FALSE) << bench.log();
  EXPECT_NE(bench.log().find("Interrupt has not been propagated to the system\n"), std::string::npos);
}

// The generic link test the table installs: up with a partner, failed without.
TEST(KavraDiagFaultTest, TheLinkTestNeedsAPartner) {
  for (const bool partner : {true, false}) {
    SCOPED_TRACE(partner);
    KavraBench bench({{"link", partner}});
    ASSERT_NE(bench.node(), nullptr);
    EXPECT_EQ(bench.Run(11), partner ? OXA_SUCCESS : 0xC86B8007u) << bench.log();
  }
}

// Without an interrupt line the driver cannot notify: the check ends before it
// raises anything.
TEST(KavraDiagFaultTest, NoInterruptLineEndsThePropagationCheckAtOnce) {
  KavraBench bench({{"interrupt_pin", 0}});
  ASSERT_NE(bench.node(), nullptr);
  EXPECT_EQ(bench.Propagation(), FALSE) << bench.log();
  EXPECT_NE(bench.log().find("Initializing Interrupts\n"), std::string::npos);
  EXPECT_EQ(bench.log().find("Beginning Interrupt Propogation Test"), std::string::npos) << bench.log();
  EXPECT_EQ(bench.model().Register(0x88), 0u);  // no cause was set
}

TEST(KavraDiagFaultTest, ABadChecksumFailsTheEepromTest) {
  KavraBench bench({{"eeprom_checksum_valid", false}});
  ASSERT_NE(bench.node(), nullptr);
  EXPECT_EQ(bench.Run(1), kEepromTestFailed);
}

}  // namespace diag_kavra_test
