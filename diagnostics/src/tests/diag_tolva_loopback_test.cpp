// The 1G loopbacks through VoskPerformDiagnosticTest and the node's table on
// one-adapter benches: the preconfigured MAC and PHY loopbacks (on the
// pre-production Hosmi board, which sends 500 packets a pass) with their two
// packet-buffer passes, a loop that loses or spoils frames, a loopback mode
// the link does not confirm, the external loopback through a plugged cable,
// without one, cancelled, and on a part without 1 Gb/s external loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_d_loopback.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/machine_loader.h"

namespace diag_tolva_loopback_test {

constexpr VOSK_TEST_ID kMacLoopbackTest = 5;
constexpr VOSK_TEST_ID kPhyLoopbackTest = 6;
constexpr VOSK_TEST_ID kExternalLoopbackTest = 8;
constexpr std::uint32_t kLogMask = TOLVA_DIAG_DEBUG_FAILURE | TOLVA_DIAG_DEBUG_PROGRESS | 0x810000;
constexpr const char* kPreProduction = "0x1A86";  // Hosmi quad copper, the pre-production board

nlohmann::json LoopbackBench(const char* device_id, const nlohmann::json& model = nlohmann::json::object()) {
  nlohmann::json d = sim::DefaultDescription();
  nlohmann::json f = {{"name", "tolva0"},   {"bus", 0x76},           {"device", 0},
                      {"function", 0},      {"vendor_id", "0x1F5A"}, {"device_id", device_id},
                      {"class_code", "0x020000"},
                      {"model", {{"kind", "tolva"}, {"device_id", device_id}}}};
  f["model"].update(model);
  d["pci"]["functions"].push_back(f);
  return d;
}

nlohmann::json LoopbackLine(const nlohmann::json& knobs) { return {{"datapath", {{"loopback_line", knobs}}}}; }

std::size_t LoopbackCount(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool LoopbackHas(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

struct LoopbackNode {
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node = nullptr;
  std::filesystem::path log;
  explicit LoopbackNode(const nlohmann::json& d) {
    node = DiagOpenFirstNode(d, VOSK_INIT_FLAG_TXRX, machine, list);
    if (machine != nullptr) log = machine->directory() / "loopback.log";
  }
  ~LoopbackNode() {
    OxaSetDebugPrintMask(0);
    if (node != nullptr) (void)VoskReleaseAdapter(node);
    DiagCloseNode(machine, list, node);
  }
  LoopbackNode(const LoopbackNode&) = delete;
  LoopbackNode& operator=(const LoopbackNode&) = delete;
  std::uint32_t Register(std::uint32_t offset) const {
    std::uint32_t value = 0;
    EXPECT_EQ(OxaReadMacRegister32(node->AdapterHandle, offset, &value), OXA_SUCCESS);
    return value;
  }
  std::uint32_t LoopbackModeNow() const {
    VOSK_LINK_SETTINGS settings;
    std::memset(&settings, 0, sizeof settings);
    settings.Size = 36;
    EXPECT_EQ(OxaGetLinkSettings(node->AdapterHandle, &settings), OXA_SUCCESS);
    return settings.LoopbackMode;
  }
};

struct LoopbackRun {
  OXA_STATUS status = 1;
  std::string log;
};

LoopbackRun RunTest(LoopbackNode& n, VOSK_TEST_ID id, std::uint32_t* request = nullptr, char* message = nullptr) {
  LoopbackRun run;
  EXPECT_TRUE(DiagStartLog(n.log, kLogMask));
  std::int32_t stop = 0;
  run.status = VoskPerformDiagnosticTest(n.node, nullptr, 0, id, &stop, request,
                                         reinterpret_cast<std::uintptr_t>(message));
  run.log = DiagLogText(n.log);
  OxaSetDebugPrintMask(0);
  return run;
}

// The preconfigured MAC and PHY loopbacks pass both packet-buffer passes and
// leave the packet buffer allocation as they found it.
TEST(TolvaPreconfiguredLoopback, MacAndPhyPassBothPassesAndKeepThePacketBuffer) {
  struct {
    VOSK_TEST_ID id;
    const char* chosen;
  } const cases[] = {{kMacLoopbackTest, "Running MAC loopback\n"}, {kPhyLoopbackTest, "Running PHY loopback\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    LoopbackNode n(LoopbackBench(kPreProduction));
    ASSERT_NE(n.node, nullptr);
    const std::uint32_t pba = n.Register(0x1000);
    const LoopbackRun run = RunTest(n, c.id);
    EXPECT_EQ(run.status, OXA_SUCCESS) << run.log;
    EXPECT_TRUE(LoopbackHas(run.log, c.chosen)) << run.log;
    EXPECT_TRUE(LoopbackHas(run.log, "Setting PBA to min for RX\n")) << run.log;
    EXPECT_TRUE(LoopbackHas(run.log, "Setting PBA to max for RX\n")) << run.log;
    EXPECT_EQ(LoopbackCount(run.log, "Loopback function returned 00000000\n"), 2u) << run.log;
    EXPECT_EQ(n.node->Statistics.PacketsSent, 500u);
    EXPECT_EQ(n.node->Statistics.VerificationErrors, 0u);
    EXPECT_EQ(n.Register(0x1000), pba);
    EXPECT_EQ(n.LoopbackModeNow(), 0u);
  }
}

// The extended (TSO) loopback: the second pass runs with TSO and the
// offloads enabled before it are put back afterwards (TSO off again).
TEST(TolvaPreconfiguredLoopback, TheTsoPassRunsSecondAndRestoresTheOffloads) {
  LoopbackNode n(LoopbackBench(kPreProduction));
  ASSERT_NE(n.node, nullptr);
  const LoopbackRun run = RunTest(n, 18);
  EXPECT_EQ(run.status, OXA_SUCCESS) << run.log;
  EXPECT_EQ(LoopbackCount(run.log, "Running Loopback with TSO enabled\n"), 1u) << run.log;
  const std::size_t max_at = run.log.find("Setting PBA to max for RX\n");
  ASSERT_NE(max_at, std::string::npos) << run.log;
  EXPECT_GT(run.log.find("Running Loopback with TSO enabled\n"), max_at) << run.log;
  EXPECT_EQ(OxaGetEnabledOffloads(n.node->AdapterHandle) & 0x2000u, 0u);
}

// What the loop does to the frames decides the first pass, and a failed
// first pass ends the test.
TEST(TolvaPreconfiguredLoopback, ALoopThatLosesOrSpoilsFramesFailsTheFirstPass) {
  struct {
    const char* name;
    nlohmann::json model;
    OXA_STATUS status;
    std::size_t restarts;
  } const cases[] = {
      {"every frame lost", LoopbackLine({{"drop_next", 100000}}), TOLVA_DIAG_NOT_RECEIVED, 1},
      {"a payload byte spoilt", LoopbackLine({{"corrupt", {{"offset", 60}, {"xor", 1}, {"frames", 1}}}}),
       TOLVA_DIAG_FAILED_VALIDATION, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackNode n(LoopbackBench(kPreProduction, c.model));
    ASSERT_NE(n.node, nullptr);
    const std::uint32_t pba = n.Register(0x1000);
    const LoopbackRun run = RunTest(n, kMacLoopbackTest);
    EXPECT_EQ(run.status, c.status) << run.log;
    EXPECT_TRUE(LoopbackHas(run.log, "Not running second pass because first pass failed")) << run.log;
    EXPECT_FALSE(LoopbackHas(run.log, "Setting PBA to max for RX\n")) << run.log;
    EXPECT_EQ(LoopbackCount(run.log, "_VoskTolvaLoopback resetting and continuing. Packets Sent: "), c.restarts)
        << run.log;
    EXPECT_EQ(n.Register(0x1000), pba);
    EXPECT_EQ(n.LoopbackModeNow(), 0u);
  }
}

// The engine on its own, through the node's TestLoopback slot: fewer than
// 5000 packets make one lock-step call, so a loop that loses every frame
// ends with one restart; a mode the link does not take (transceiver
// loopback on a copper port) fails before any packet goes out.
TEST(TolvaLoopbackEngine, OneCallBelow5000PacketsAndAnUnconfirmedModeSendsNothing) {
  struct {
    const char* name;
    nlohmann::json model;
    std::uint32_t mode;
    OXA_STATUS status;
    const char* line;
    std::size_t restarts;
  } const cases[] = {
      {"healthy MAC loopback", nlohmann::json::object(), 1, OXA_SUCCESS, nullptr, 0},
      {"frames lost", LoopbackLine({{"drop_next", 100000}}), 1, TOLVA_DIAG_NOT_RECEIVED,
       "_VoskTolvaLoopback resetting and continuing. Packets Sent: 1\n", 1},
      {"transceiver loopback on copper", nlohmann::json::object(), 3, TOLVA_DIAG_LOOPBACK_MODE_FAILED,
       "Asked for loopback mode 3 got 0\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackNode n(LoopbackBench(kPreProduction, c.model));
    ASSERT_NE(n.node, nullptr);
    VOSK_TXRX_PARAMETERS p;
    std::memset(&p, 0, sizeof p);
    p.PacketsToSend = 4999;
    p.PacketsToReceive = 4999;
    p.PacketSize = 256;
    p.VerifyReceiveData = 1;
    p.ConfirmEveryTransmit = 1;
    p.ClearStatsCounts = 1;
    p.PacketFormat = 0xFF020001;
    std::int32_t stop = 0;
    ASSERT_TRUE(DiagStartLog(n.log, kLogMask));
    const OXA_STATUS status = VoskSlot<VOSK_SLOT_TestLoopback>(n.node)(n.node, &p, nullptr, 0, 0, &stop, c.mode);
    const std::string log = DiagLogText(n.log);
    EXPECT_EQ(status, c.status) << log;
    if (c.line != nullptr) EXPECT_TRUE(LoopbackHas(log, c.line)) << log;
    EXPECT_EQ(LoopbackCount(log, "resetting and continuing"), c.restarts) << log;
    if (c.status == TOLVA_DIAG_LOOPBACK_MODE_FAILED) EXPECT_EQ(n.node->Statistics.PacketsSent, 0u);
    if (c.status == OXA_SUCCESS) EXPECT_EQ(n.node->Statistics.PacketsSent, 4999u);
    EXPECT_EQ(n.LoopbackModeNow(), 0u);
  }
}

// Random data or random payload (either) reshuffles the node's random
// table before the run; neither leaves it as it was.
TEST(TolvaLoopbackEngine, RandomDataReshufflesTheRandomTable) {
  struct {
    const char* name;
    std::uint8_t packet_data, payload_data;
    bool shuffled;
  } const cases[] = {{"neither", 0, 0, false}, {"random payload", 0, 1, true}, {"random data", 1, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackNode n(LoopbackBench(kPreProduction));
    ASSERT_NE(n.node, nullptr);
    VOSK_TXRX_PARAMETERS p;
    std::memset(&p, 0, sizeof p);
    p.PacketsToSend = 4;
    p.PacketsToReceive = 4;
    p.PacketSize = 128;
    p.ConfirmEveryTransmit = 1;
    p.PacketFormat = 0xFF020001;
    p.GenerateRandomPacketData = c.packet_data;
    p.GenerateRandomPayloadData = c.payload_data;
    std::uint8_t before[sizeof n.node->RandomTable];
    std::memcpy(before, n.node->RandomTable, sizeof before);
    std::int32_t stop = 0;
    EXPECT_EQ(VoskSlot<VOSK_SLOT_TestLoopback>(n.node)(n.node, &p, nullptr, 0, 0, &stop, 1), OXA_SUCCESS);
    EXPECT_EQ(std::memcmp(before, n.node->RandomTable, sizeof before) != 0, c.shuffled);
  }
}

// External loopback through a cable plugged back into the port: every
// speed passes; without the plug each attempt loses its frame and the
// failure names the speed in the caller's text.
TEST(TolvaExternalLoopback, APluggedCablePassesEverySpeedAndNoPlugFailsTheFirst) {
  {
    LoopbackNode n(LoopbackBench(kPreProduction, {{"datapath", {{"cable", "self"}}}}));
    ASSERT_NE(n.node, nullptr);
    std::uint32_t request[3] = {5, 5, 5};
    char message[TOLVA_DIAG_MESSAGE_BYTES];
    std::memset(message, 'x', sizeof message);
    const LoopbackRun run = RunTest(n, kExternalLoopbackTest, request, message);
    EXPECT_EQ(run.status, OXA_SUCCESS) << run.log;
    for (const char* speed : {"10", "100", "1000"}) {
      EXPECT_TRUE(LoopbackHas(run.log, std::string("External loopback at ") + speed + "mbit running.\n")) << run.log;
      EXPECT_TRUE(LoopbackHas(run.log, std::string("Performing Ext. Loopback @ ") + speed + "Mbps ...\n")) << run.log;
    }
    EXPECT_EQ(LoopbackCount(run.log, "External Loopback success - 0 data verify failure, 5 data successes\n"), 3u)
        << run.log;
    EXPECT_EQ(message[0], '\0');
    EXPECT_EQ(n.LoopbackModeNow(), 0u);
  }
  {
    LoopbackNode n(LoopbackBench(kPreProduction));
    ASSERT_NE(n.node, nullptr);
    std::uint32_t request[3] = {2, 2, 2};
    char message[TOLVA_DIAG_MESSAGE_BYTES];
    std::memset(message, 'x', sizeof message);
    const LoopbackRun run = RunTest(n, kExternalLoopbackTest, request, message);
    EXPECT_NE(run.status, OXA_SUCCESS) << run.log;
    EXPECT_EQ(LoopbackCount(run.log, "_VoskGenericTestTransmitAndReceiveLockStep returns 0x"), 5u) << run.log;
    EXPECT_TRUE(LoopbackHas(run.log, "External loopback at 10mbit failed. Quitting\n")) << run.log;
    EXPECT_FALSE(LoopbackHas(run.log, "External loopback at 100mbit running.\n")) << run.log;
    EXPECT_EQ(std::string(message, strnlen(message, sizeof message)),
              "External Loopback Test failed loopback at 10Mbps.\n");
    EXPECT_EQ(n.LoopbackModeNow(), 0u);
  }
}

// Requests that run nothing: no counts at all is refused; on MAC type id 8
// the 1000 Mb/s count is dropped, so (0, 0, 500) passes without a frame.
TEST(TolvaExternalLoopback, RequestsThatRunNothing) {
  LoopbackNode n(LoopbackBench("0x1A33"));
  ASSERT_NE(n.node, nullptr);
  ASSERT_EQ(OxaGetMacType(n.node->AdapterHandle), 8u);
  std::uint32_t none[3] = {0, 0, 0};
  char message[TOLVA_DIAG_MESSAGE_BYTES];
  std::memset(message, 'x', sizeof message);
  LoopbackRun run = RunTest(n, kExternalLoopbackTest, none, message);
  EXPECT_EQ(run.status, 1u);
  EXPECT_TRUE(LoopbackHas(run.log, "Incorrect number of packets set for all supported speeds")) << run.log;
  EXPECT_EQ(message[0], 'x');

  // Without a request the slot refuses at once.
  std::int32_t stop = 0;
  EXPECT_EQ(VoskSlot<VOSK_SLOT_ExternalLoopbackTest>(n.node)(n.node, nullptr, 0, &stop), 1u);

  std::uint32_t gig_only[3] = {0, 0, 500};
  run = RunTest(n, kExternalLoopbackTest, gig_only, message);
  EXPECT_EQ(run.status, OXA_SUCCESS) << run.log;
  EXPECT_TRUE(LoopbackHas(run.log, "Setting 1gb packet count to 0\n")) << run.log;
  EXPECT_TRUE(LoopbackHas(run.log, "External loopback at 1000mbit requested 0 packets - skipping.\n")) << run.log;
  EXPECT_FALSE(LoopbackHas(run.log, "running.\n")) << run.log;
  EXPECT_EQ(message[0], '\0');
  EXPECT_EQ(n.node->Statistics.PacketsSent, 0u);
}

struct LoopbackCanceller {
  std::int32_t stop = 0;
  int calls = 0;
};

void LoopbackCancelNow(void* context) {
  auto* c = static_cast<LoopbackCanceller*>(context);
  ++c->calls;
  std::atomic_ref<std::int32_t>(c->stop).store(1, std::memory_order_relaxed);
}

// A stop during the run answers "Operator termination" with the cancel text,
// even though the loop itself would pass.
TEST(TolvaExternalLoopback, AStopDuringTheRunAnswersOperatorTermination) {
  LoopbackNode n(LoopbackBench(kPreProduction, {{"datapath", {{"cable", "self"}}}}));
  ASSERT_NE(n.node, nullptr);
  LoopbackCanceller canceller;
  (void)VoskRegisterTestCallback(n.node, LoopbackCancelNow, 1, &canceller);
  std::uint32_t request[3] = {20, 20, 20};
  char message[TOLVA_DIAG_MESSAGE_BYTES];
  std::memset(message, 'x', sizeof message);
  ASSERT_TRUE(DiagStartLog(n.log, kLogMask));
  const OXA_STATUS status = VoskPerformDiagnosticTest(n.node, nullptr, 0, kExternalLoopbackTest, &canceller.stop,
                                                      request, reinterpret_cast<std::uintptr_t>(message));
  (void)VoskUnregisterTestCallback(n.node);
  const std::string log = DiagLogText(n.log);
  EXPECT_EQ(status, TOLVA_DIAG_OPERATOR_TERMINATION) << log;
  EXPECT_GT(canceller.calls, 0);
  EXPECT_EQ(std::string(message, strnlen(message, sizeof message)),
            "External Loopback Test cancelled by user during 10Mbps test.\n");
  EXPECT_TRUE(LoopbackHas(log, "ExternalLoopback @ 10Mbps cancelled by user.\n")) << log;
  EXPECT_FALSE(LoopbackHas(log, "loopback failed")) << log;
  EXPECT_EQ(n.LoopbackModeNow(), 0u);
}

// The loopback slots by MAC type and media: the media counts only for an
// adapter opened for transmit and receive (else it is unknown, and the
// transceiver loopback is filled); id 6 has no MAC loopback; id 8 loops its
// transceiver through the PHY.
TEST(TolvaLoopbackSlots, FollowMacTypeMediaAndInitFlags) {
  const VOSK_SLOT_TYPE_NamedLoopback phy = _VoskTolvaTestPhyLoopback;
  const VOSK_SLOT_TYPE_NamedLoopback mac = _VoskTolvaTestMacLoopback;
  const VOSK_SLOT_TYPE_NamedLoopback tcvr = _VoskTolvaTestTcvrLoopback;
  struct {
    const char* name;
    const char* device_id;
    nlohmann::json model;
    std::uint32_t flags;
    VOSK_SLOT_TYPE_NamedLoopback tcvr_slot;
    VOSK_SLOT_TYPE_NamedLoopback mac_slot;
  } const cases[] = {
      {"Hosmi copper", "0x1A80", nlohmann::json::object(), VOSK_INIT_FLAG_TXRX, nullptr, mac},
      {"Hosmi copper, media unknown", "0x1A80", nlohmann::json::object(), 0, tcvr, mac},
      {"Hosmi fiber", "0x1A81", {{"fiber_link", true}}, VOSK_INIT_FLAG_TXRX, tcvr, mac},
      {"Sorvo copper", "0x1A26", nlohmann::json::object(), VOSK_INIT_FLAG_TXRX, nullptr, nullptr},
      {"id 8 fiber", "0x1A36", {{"fiber_link", true}}, VOSK_INIT_FLAG_TXRX, phy, mac},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TempMachine* machine = nullptr;
    VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
    VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(LoopbackBench(c.device_id, c.model), c.flags, machine, list);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_TestTcvrLoopback>(node), c.tcvr_slot);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_TestMacLoopback>(node), c.mac_slot);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_TestPhyLoopback>(node), phy);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_TestLoopback>(node), &_VoskTolvaTestLoopback);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_Loopback>(node), &_VoskTolvaLoopback);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_ExternalLoopbackTest>(node), &_VoskTolvaExternalLoopbackTest);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_PreconfiguredLoopbackTest>(node), &_VoskTolvaPreconfiguredLoopbackTest);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_PreconfiguredExtendedLoopbackTest>(node), &_VoskTolvaPreconfiguredTsoLoopbackTest);
    (void)VoskReleaseAdapter(node);
    DiagCloseNode(machine, list, node);
  }
}

// The chipset-integrated parts (ids 53 to 58) run their own variant: one
// pass, and with TSO asked for the TSO set-up first. The run is stopped by
// the progress callback after it began (50000 packets are asked for).
TEST(TolvaPreconfiguredLoopback, StelpRunsOnePassAndTsoOnRequest) {
  for (const bool tso : {false, true}) {
    SCOPED_TRACE(tso);
    LoopbackNode n(LoopbackBench("0x1A5C"));
    ASSERT_NE(n.node, nullptr);
    ASSERT_EQ(OxaGetMacType(n.node->AdapterHandle), 53u);
    LoopbackCanceller canceller;
    (void)VoskRegisterTestCallback(n.node, LoopbackCancelNow, 1, &canceller);
    ASSERT_TRUE(DiagStartLog(n.log, kLogMask));
    const auto slot = tso ? VoskSlot<VOSK_SLOT_PreconfiguredExtendedLoopbackTest>(n.node)
                          : VoskSlot<VOSK_SLOT_PreconfiguredLoopbackTest>(n.node);
    (void)slot(n.node, 0, &canceller.stop);
    (void)VoskUnregisterTestCallback(n.node);
    const std::string log = DiagLogText(n.log);
    EXPECT_TRUE(LoopbackHas(log, "_VoskStelpPerformPreconfiguredLoopbackTest\n")) << log;
    EXPECT_FALSE(LoopbackHas(log, "Setting PBA to")) << log;
    EXPECT_EQ(LoopbackCount(log, "Loopback function returned "), 1u) << log;
    EXPECT_EQ(LoopbackHas(log, "Running Loopback with TSO enabled\n"), tso) << log;
    EXPECT_EQ(OxaGetEnabledOffloads(n.node->AdapterHandle) & 0x2000u, 0u);
  }
}

}  // namespace diag_tolva_loopback_test
