// The module-4 traffic tests on the default machine's module-4 board alone:
// the five traffic rows of the table, the same-packet bulk test, the loopback
// engine's retries, the PHY and preconfigured loopbacks and the external
// loopback through a plug, each on a healthy board and with the cable knob
// that breaks it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "sdk/oxa/adapters/module4/dunmo_d.h"
#include "sdk/oxa/adapters/module4/dunmo_d_traffic.h"
#include "sdk/oxa/adapters/module4/dunmo_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sim/devices/dunmo_model.h"
#include "sim/machine.h"

namespace {

// Sends packets through a simulated board whose cable can lose, damage or return frames, and
// checks how the traffic tests finish. DunmoTrafficBoard describes the machine and
// DunmoTrafficNode opens one port of it; the parameter and link-setting helpers then supply the
// input of a run. Results are checked from several sides: the returned status, the node's
// statistics, the adapter's hardware counters, the model's record of events and the log. A test
// that calls a traffic slot directly starts the adapter first, while those going through the
// diagnostic runner do not. The callback that stops a run shares two globals with its test.
constexpr int kDunmoTrafficBus = 0x7C;
constexpr std::uint32_t kDunmoTrafficTxRx = VOSK_INIT_FLAG_TXRX | 0x40000000u | VOSK_INIT_FLAG_EEPROM;
constexpr OXA_STATUS kDunmoTrafficNotReceived = 0xC86B7014;

// The board alone, both ports with 10G PHYs (type 4) whose firmware runs
// from power-up, `port` on both functions' models and `board` on function 0
// (the board's PHYs).
nlohmann::json DunmoTrafficBoard(const nlohmann::json& port, const nlohmann::json& board) {
  nlohmann::json d = DiagDefaultMachineBus(kDunmoTrafficBus, port);
  for (nlohmann::json& f : d["pci"]["functions"]) {
    if (f["function"].get<int>() != 0) continue;
    // These defaults are written before board is merged, so a test can replace them or add further
    // board values.
    f["model"]["phy_types"] = {4, 4};
    f["model"]["phy_firmware_running"] = true;
    f["model"].update(board);
  }
  return d;
}

// One port of the board opened through the diagnostics library, its log
// capturing every mask.
class DunmoTrafficNode {
 public:
  // Returns early with a null node_ when a step fails, so tests assert node() first. By default it
  // opens port 0 with transmit/receive, flash and EEPROM flags on a healthy board.
  explicit DunmoTrafficNode(const nlohmann::json& port = nlohmann::json::object(),
                            std::uint32_t init_flags = kDunmoTrafficTxRx, int index = 0,
                            const nlohmann::json& board = nlohmann::json::object()) {
    _OxaResetDebugState();
    unsetenv("TORQ_DEBUG_LOG");
    machine_ = new sim::TempMachine(DunmoTrafficBoard(port, board));
    if (OxaInitializeOsLayer(nullptr) != OXA_SUCCESS) return;
    if (VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_) != OXA_SUCCESS) return;
    VOSK_ADAPTER_NODE* candidate = VoskGetAdapterFromList(list_, static_cast<std::uint32_t>(index));
    if (candidate == nullptr) return;
    // Remembered for model(), where the list index doubles as the PCI function number. The two
    // agree because this board is the only one in the machine.
    index_ = index;
    if (VoskInitializeAdapter(init_flags, candidate) == OXA_SUCCESS) node_ = candidate;
    // Logging begins after the adapter is opened, so Log() has no lines from the open. If the log
    // cannot start, the node is withdrawn and the test stops at its first assertion.
    if (!DiagStartLog(LogPath(), 0xFFFFFFFFu)) node_ = nullptr;
  }
  // Also runs after a partial open, when the list or the node may still be null.
  ~DunmoTrafficNode() { DiagCloseNode(machine_, list_, node_); }
  DunmoTrafficNode(const DunmoTrafficNode&) = delete;
  DunmoTrafficNode& operator=(const DunmoTrafficNode&) = delete;

  VOSK_ADAPTER_NODE* node() const { return node_; }
  // Follows the port this object opened, so frames and queue events are looked up on the function
  // that carried the traffic.
  sim::DunmoModel& model() {
    return *dynamic_cast<sim::DunmoModel*>(
        machine_->machine().FindFunction(0, kDunmoTrafficBus, 0, index_)->model.get());
  }
  std::filesystem::path LogPath() { return machine_->directory() / "diag.log"; }
  std::string Log() { return DiagLogText(LogPath()); }

 private:
  sim::TempMachine* machine_ = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
  int index_ = 0;
};

// Counts matches that do not overlap, by stepping over the full text after each hit. The text must
// not be empty, because the step would then be zero and the loop would not end.
std::size_t DunmoTrafficCount(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
  return n;
}

// Tx/rx parameters of a short fixed-frame run.
VOSK_TXRX_PARAMETERS DunmoTrafficParameters(std::uint64_t packets) {
  VOSK_TXRX_PARAMETERS p;
  // Fields not set below are zero. Among them are VerifyReceiveData and GenerateRandomPacketSize,
  // which tests switch on where they need them.
  std::memset(&p, 0, sizeof p);
  p.PacketsToSend = packets;
  // Both counts are the same, since in a loopback the port receives its own packets.
  p.PacketsToReceive = packets;
  p.PacketSize = 200;
  p.PacketFormat = 0xFF020000;
  p.PacketVerifyPercentage = 100;
  p.AcceptBroadcastPackets = 1;
  p.ConfirmEveryTransmit = 1;
  return p;
}

// Stops a callback-driven run once the node has sent this many packets.
std::int32_t* g_dunmo_traffic_stop = nullptr;
// The callback gets nothing but the node, so the limit and the stop variable reach it through
// these globals. The test sets them before the run and clears the pointer afterwards, because it
// points at a local variable.
std::uint64_t g_dunmo_traffic_stop_after = 0;
void DunmoTrafficStopAfter(void* context) {
  auto* node = static_cast<VOSK_ADAPTER_NODE*>(context);
  // Writes the stop variable the run was given; the run itself ends later, when the engine looks
  // at it.
  if (g_dunmo_traffic_stop != nullptr && node->Statistics.PacketsSent >= g_dunmo_traffic_stop_after)
    *g_dunmo_traffic_stop = 1;
}

// The mode-2 link settings the loopback engine gets from a caller.
VOSK_LINK_SETTINGS DunmoTrafficPhyLoopbackSettings(OXA_ADAPTER_HANDLE handle) {
  VOSK_LINK_SETTINGS s{};
  s.Size = sizeof s;
  (void)OxaGetLinkSettings(handle, &s);
  // Starts from the link's current settings and changes just the loopback mode, so the engine is
  // not asked for another change along with it.
  s.LoopbackMode = 2;
  return s;
}

// Refreshes the adapter module's counters and returns its transmit total. This is independent of
// Statistics.PacketsSent, which lets a test check one against the other.
std::uint64_t DunmoTrafficFramesSent(VOSK_ADAPTER_NODE* node) {
  (void)OxaUpdatePacketCounters(node->AdapterHandle, TRUE, TRUE);
  return _OxaDunmoAdapter(node->AdapterHandle)->Statistics.Counter[DUNMO_DIAG_TRANSMITTED_PACKETS];
}

// Counts the frames the simulated cable dropped, as recorded by the model and not as noticed by
// the diagnostics.
std::size_t DunmoTrafficLost(sim::DunmoModel& model) {
  std::size_t n = 0;
  for (const sim::DunmoQueueEvent& e : model.queue_events()) n += e.what == "lost" ? 1 : 0;
  return n;
}

}  // namespace


// Opens the board with and without the transmit/receive flag. Four of the five rows are filled
// both times, and the PHY loopback row is null without the flag, so a caller has to check it
// before use.
TEST(DunmoTrafficTable, ThePhyLoopbackRowNeedsTheTransmitAndReceiveFlag) {
  for (std::uint32_t flags : {kDunmoTrafficTxRx, kDunmoTrafficTxRx & ~VOSK_INIT_FLAG_TXRX}) {
    SCOPED_TRACE(testing::Message() << std::hex << flags);
    DunmoTrafficNode bench(nlohmann::json::object(), flags);
    ASSERT_NE(bench.node(), nullptr);
    VOSK_ADAPTER_NODE* node = bench.node();
    EXPECT_EQ(VoskSlot<VOSK_SLOT_Loopback>(node), &_VoskDunmoLoopback);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_TransmitAndReceiveSamePacket>(node), &_VoskDunmoTransmitAndReceiveSamePacket);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_PreconfiguredLoopbackTest>(node), &_VoskDunmoPreconfiguredLoopback);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_ExternalLoopbackTest>(node), &_VoskDunmoExternalLoopbackTest);
    if (flags == kDunmoTrafficTxRx) {
      EXPECT_EQ(VoskSlot<VOSK_SLOT_TestPhyLoopback>(node), &_VoskDunmoTestPhyLoopback);
    } else {
      EXPECT_EQ(VoskSlot<VOSK_SLOT_TestPhyLoopback>(node), nullptr);
    }
  }
}

// Runs test 6, which goes on until its stop variable is set. The callback sets it once 300 packets
// are sent, and the run must then finish as a success.
TEST(DunmoTrafficPreconfigured, APhyLoopbackRunsOnAHealthyBoardUntilStopped) {
  for (int port = 0; port < 2; ++port) {
    SCOPED_TRACE(port);
    DunmoTrafficNode bench(nlohmann::json::object(), kDunmoTrafficTxRx, port);
    ASSERT_NE(bench.node(), nullptr);
    std::int32_t stop = 0;
    g_dunmo_traffic_stop = &stop;
    g_dunmo_traffic_stop_after = 300;
    const OXA_STATUS status =
        VoskPerformDiagnosticTest(bench.node(), DunmoTrafficStopAfter, 1, 6, &stop, nullptr, 0);
    g_dunmo_traffic_stop = nullptr;
    // The stop ends the run as a success; the link is left without loopback.
    EXPECT_EQ(status, OXA_SUCCESS);
    // Starts at 9 so that the 0 expected below must have been written by the call.
    std::uint32_t mode = 9;
    EXPECT_EQ(_OxaDunmoGetLoopbackMode(bench.node()->AdapterHandle, &mode), OXA_SUCCESS);
    EXPECT_EQ(mode, 0u);
    EXPECT_GE(bench.node()->Statistics.PacketsSent, 300u);
    // The range from 300 to 999 allows for packets sent between the callback's decision and the
    // engine's look at the stop variable, yet still shows that the stop took effect.
    EXPECT_LT(bench.node()->Statistics.PacketsSent, 1000u);
    EXPECT_GE(bench.node()->Statistics.VerificationSuccesses, 300u);
    EXPECT_EQ(bench.node()->Statistics.VerificationErrors, 0u);
    // The loopback turns frames around inside the board, so none may appear on the wire.
    EXPECT_TRUE(bench.model().wire_frames().empty());
    const std::string log = bench.Log();
    const std::size_t entry = log.find("_VoskDunmoPreconfiguredLoopbackTest\n");
    ASSERT_NE(entry, std::string::npos);
    EXPECT_NE(log.find("Running PHY loopback\n", entry), std::string::npos);
    EXPECT_EQ(log.find("Running MAC loopback\n"), std::string::npos);
    EXPECT_EQ(log.find("_VoskDunmoLoopback resetting and continuing"), std::string::npos);
  }
}

// Damaged and missing frames must end the run with different codes, so that a caller can tell them
// apart.
TEST(DunmoTrafficPreconfigured, CableFaultsFailThePhyLoopback) {
  struct Case {
    const char* knob;
    nlohmann::json value;
    OXA_STATUS status;
  };
  const Case cases[] = {
      {"loopback_corrupt", true, 0x486B701A},
      {"loopback_drop_every", 1, kDunmoTrafficNotReceived},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.knob);
    DunmoTrafficNode bench({{c.knob, c.value}});
    ASSERT_NE(bench.node(), nullptr);
    // With no callback this stays 0, so the fault ends the run and not a stop request.
    std::int32_t stop = 0;
    EXPECT_EQ(VoskPerformDiagnosticTest(bench.node(), nullptr, 0, 6, &stop, nullptr, 0), c.status);
    char line[64];
    // The log prints the status as eight lowercase digits, so 0xC86B7014 is searched for as
    // c86b7014.
    std::snprintf(line, sizeof line, "Loopback function returned %08x\n", c.status);
    const std::string log = bench.Log();
    EXPECT_NE(log.find(line), std::string::npos);
  }
}

// Checks the limit first as plain arithmetic and then on the board, where the number of logged
// restarts shows it at work.
TEST(DunmoTrafficLoopback, TheRetryLimitGrowsWithThePacketCount) {
  const struct {
    std::uint64_t packets;
    std::uint32_t limit;
  } cases[] = {{0, 3}, {10000, 3}, {19999, 3}, {20000, 4}, {100000, 20}, {100004, 20}, {105000, 21}};
  // The expected values fit one retry per 5000 packets, rounded down, with a minimum of 3: 10000
  // gives 2 and is raised to 3, 19999 gives 3, 20000 gives 4 and 105000 gives 21.
  for (const auto& c : cases) EXPECT_EQ(_VoskDunmoLoopbackRetryLimit(c.packets), c.limit) << c.packets;
  // On the board: every second frame lost, so each lock-step pass moves on
  // by two packets and the engine restarts until it passes the limit.
  for (const auto& run : {std::pair<std::uint64_t, std::size_t>{100000, 21}, {10000, 4}}) {
    SCOPED_TRACE(run.first);
    DunmoTrafficNode bench({{"loopback_drop_every", 2}});
    ASSERT_NE(bench.node(), nullptr);
    VOSK_ADAPTER_NODE* node = bench.node();
    ASSERT_EQ(OxaStartAdapter(node->AdapterHandle), OXA_SUCCESS);
    // The packet count sets the limit but is not reached: with every second frame lost, 21 losses
    // come after about 42 of the 100000 packets.
    VOSK_TXRX_PARAMETERS p = DunmoTrafficParameters(run.first);
    p.VerifyReceiveData = 1;
    VOSK_LINK_SETTINGS s = DunmoTrafficPhyLoopbackSettings(node->AdapterHandle);
    std::int32_t stop = 0;
    EXPECT_EQ(VoskSlot<VOSK_SLOT_Loopback>(node)(node, &p, &s, 0, 0, &stop), kDunmoTrafficNotReceived);
    const std::string log = bench.Log();
    // One more than the limit, because the restart that passes it is logged too: 21 for a limit of
    // 20, and 4 for a limit of 3.
    EXPECT_EQ(DunmoTrafficCount(log, "_VoskDunmoLoopback resetting and continuing. Packets Sent: "), run.second);
    EXPECT_EQ(DunmoTrafficCount(log, "_VoskDunmoLoopback - too many times a packet was expected and not received.\n"),
              1u);
    // One lost frame per restart, so the engine gives up at the first missing packet of a pass.
    EXPECT_EQ(DunmoTrafficLost(bench.model()), run.second);
  }
}

// The counterpart of the retry case. Here the very first frame is lost, so the pass has made no
// progress and the engine returns at once, whatever the retry limit allows.
TEST(DunmoTrafficLoopback, AMissingPacketWithoutProgressEndsTheRunWithoutARestart) {
  DunmoTrafficNode bench({{"loopback_drop_every", 1}});
  ASSERT_NE(bench.node(), nullptr);
  VOSK_ADAPTER_NODE* node = bench.node();
  ASSERT_EQ(OxaStartAdapter(node->AdapterHandle), OXA_SUCCESS);
  VOSK_TXRX_PARAMETERS p = DunmoTrafficParameters(100);
  VOSK_LINK_SETTINGS s = DunmoTrafficPhyLoopbackSettings(node->AdapterHandle);
  std::int32_t stop = 0;
  EXPECT_EQ(VoskSlot<VOSK_SLOT_Loopback>(node)(node, &p, &s, 0, 0, &stop), kDunmoTrafficNotReceived);
  EXPECT_EQ(node->Statistics.PacketsSent, 1u);
  EXPECT_EQ(DunmoTrafficLost(bench.model()), 1u);
  // The run's statistics are gathered into the family context.
  ASSERT_NE(node->FamilyContext, nullptr);
  // The family context is read as an array of 64-bit counters with the same indices as the
  // module's own statistics.
  EXPECT_EQ(static_cast<const std::uint64_t*>(node->FamilyContext)[DUNMO_DIAG_TRANSMITTED_PACKETS], 1u);
  EXPECT_EQ(bench.Log().find("resetting and continuing"), std::string::npos);
}

// The PHY loopback test repeats a run that the loopback engine has given up on. With every frame
// lost each attempt sends one, so the number of lost frames equals the number of attempts.
TEST(DunmoTrafficLoopback, ThePhyLoopbackTriesFiveTimesAfterAMissingPacket) {
  DunmoTrafficNode bench({{"loopback_drop_every", 1}});
  ASSERT_NE(bench.node(), nullptr);
  VOSK_ADAPTER_NODE* node = bench.node();
  ASSERT_EQ(OxaStartAdapter(node->AdapterHandle), OXA_SUCCESS);
  VOSK_TXRX_PARAMETERS p = DunmoTrafficParameters(100);
  std::int32_t stop = 0;
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestPhyLoopback>(node)(node, &p, nullptr, 0, nullptr, &stop), kDunmoTrafficNotReceived);
  EXPECT_EQ(DunmoTrafficLost(bench.model()), DUNMO_DIAG_LOOPBACK_ATTEMPTS);
  // Each attempt restarted the adapter: five resets after the start.
  EXPECT_EQ(DunmoTrafficCount(bench.Log(), "Entering OxaResetAdapter\n"), DUNMO_DIAG_LOOPBACK_ATTEMPTS);
}

// Covers two refusals that come before any traffic: missing parameters, and a loopback mode that
// the link does not accept.
TEST(DunmoTrafficLoopback, ALoopbackTheLinkCannotTakeSendsNothing) {
  DunmoTrafficNode bench;
  ASSERT_NE(bench.node(), nullptr);
  VOSK_ADAPTER_NODE* node = bench.node();
  ASSERT_EQ(OxaStartAdapter(node->AdapterHandle), OXA_SUCCESS);
  VOSK_LINK_SETTINGS s = DunmoTrafficPhyLoopbackSettings(node->AdapterHandle);
  std::int32_t stop = 0;
  // Without parameters nothing runs.
  EXPECT_EQ(VoskSlot<VOSK_SLOT_Loopback>(node)(node, nullptr, &s, 0, 0, &stop), 1u);
  // Replaces the usable mode 2 with one this link cannot enter. The engine reports its own code
  // for that, not the general 1 of a bad argument.
  s.LoopbackMode = 3;
  VOSK_TXRX_PARAMETERS p = DunmoTrafficParameters(100);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_Loopback>(node)(node, &p, &s, 0, 0, &stop), 0xC86B701Bu);
  EXPECT_EQ(node->Statistics.PacketsSent, 0u);
  // The hardware counter confirms it as well, since PacketsSent alone would miss a frame that was
  // sent but not counted.
  EXPECT_EQ(DunmoTrafficFramesSent(node), 0u);
  EXPECT_NE(bench.Log().find("Failing loopbackmode because loopback state could not be established\n"),
            std::string::npos);
}

// Sends through a plug with a count small enough to be loaded in one go. The node's count and the
// hardware counter must both be 10, so a ring loaded or sent twice would be noticed.
TEST(DunmoTrafficSamePacket, BelowTheRingItLoadsExactlyTheCountAndSendsItOnce) {
  for (std::uint8_t verify : {1, 0}) {
    SCOPED_TRACE(static_cast<int>(verify));
    DunmoTrafficNode bench({{"loopback_plug", true}, {"serdes_link", true}});
    ASSERT_NE(bench.node(), nullptr);
    VOSK_ADAPTER_NODE* node = bench.node();
    ASSERT_EQ(OxaStartAdapter(node->AdapterHandle), OXA_SUCCESS);
    VOSK_TXRX_PARAMETERS p = DunmoTrafficParameters(10);
    p.VerifyReceiveData = verify;
    std::int32_t stop = 0;
    // The link settings are null, so no loopback mode is requested and the frames return through
    // the plug.
    EXPECT_EQ(VoskTestTransmitAndReceiveSamePacket(node, &p, nullptr, 0, nullptr, &stop), OXA_SUCCESS);
    EXPECT_EQ(node->Statistics.PacketsSent, 10u);
    EXPECT_EQ(DunmoTrafficFramesSent(node), 10u);
    // Every frame came back and counts as received; verified ones as good.
    EXPECT_EQ(node->Statistics.PacketsReceived, 10u);
    // Without verification the frames still count as received, but none is reported as good or
    // bad.
    EXPECT_EQ(node->Statistics.VerificationSuccesses, verify != 0 ? 10u : 0u);
    const std::string log = bench.Log();
    const std::size_t entry = log.find("Entering _VoskDunmoTransmitAndReceiveSamePacket\n");
    ASSERT_NE(entry, std::string::npos);
    EXPECT_NE(log.find("This routine is used when one packet can be generated and\n", entry), std::string::npos);
    // This text belongs to the general loop, so its absence proves that the bulk path ran.
    EXPECT_EQ(log.find("instead of bulk transmit"), std::string::npos);
    EXPECT_NE(log.find("OxaLoadPackets added 10 packets\n"), std::string::npos);
  }
}

// The braces close the first node before the second one opens, which matters because opening
// resets the library's debug state.
TEST(DunmoTrafficSamePacket, ADamagedFrameOrNoLinkEndsTheRun) {
  {
    DunmoTrafficNode bench({{"loopback_plug", true}, {"serdes_link", true}, {"loopback_corrupt", true}});
    ASSERT_NE(bench.node(), nullptr);
    ASSERT_EQ(OxaStartAdapter(bench.node()->AdapterHandle), OXA_SUCCESS);
    VOSK_TXRX_PARAMETERS p = DunmoTrafficParameters(10);
    p.VerifyReceiveData = 1;
    std::int32_t stop = 0;
    // The same code the preconfigured loopback gives for a damaged frame, although this run takes
    // the bulk path.
    EXPECT_EQ(VoskTestTransmitAndReceiveSamePacket(bench.node(), &p, nullptr, 0, nullptr, &stop), 0x486B701Au);
  }
  {
    // The link knob goes in the fourth argument because the PHYs are described on function 0's
    // model, as part of the board.
    DunmoTrafficNode bench(nlohmann::json::object(), kDunmoTrafficTxRx, 0, {{"phy_link", false}});
    ASSERT_NE(bench.node(), nullptr);
    ASSERT_EQ(OxaStartAdapter(bench.node()->AdapterHandle), OXA_SUCCESS);
    VOSK_TXRX_PARAMETERS p = DunmoTrafficParameters(10);
    std::int32_t stop = 0;
    EXPECT_EQ(VoskTestTransmitAndReceiveSamePacket(bench.node(), &p, nullptr, 0, nullptr, &stop), 0xC86A2008u);
    EXPECT_EQ(DunmoTrafficFramesSent(bench.node()), 0u);
    EXPECT_NE(bench.Log().find("_VoskTransmitAndReceive: Quitting because no link.\n"), std::string::npos);
  }
}

// Runs test 8 through the diagnostic runner, without starting the adapter first as the direct slot
// calls do.
TEST(DunmoTrafficExternal, ThroughAPlugTheTopSpeedRunPasses) {
  DunmoTrafficNode bench({{"loopback_plug", true}, {"serdes_link", true}});
  ASSERT_NE(bench.node(), nullptr);
  // The first three entries are packet counts per speed, with the top speed third, so this asks
  // for 20 packets there and none at the lower speeds. The remaining eight entries are zero.
  std::uint32_t request[11] = {0, 0, 20};
  // Old text is put in so that the empty string expected after success shows that the test cleared
  // the buffer. Its address travels as an integer in the runner's last argument.
  char message[80] = "old";
  std::int32_t stop = 0;
  EXPECT_EQ(VoskPerformDiagnosticTest(bench.node(), nullptr, 0, 8, &stop, request,
                                      reinterpret_cast<std::uintptr_t>(message)),
            OXA_SUCCESS);
  EXPECT_STREQ(message, "");
  // Exactly the requested 20, so the first attempt succeeded and none was repeated.
  EXPECT_EQ(DunmoTrafficFramesSent(bench.node()), 20u);
  const std::string log = bench.Log();
  const std::size_t entry = log.find("External loopback at 10Gig running.\n");
  ASSERT_NE(entry, std::string::npos);
  EXPECT_NE(log.find("Performing Ext. Loopback @ 1000Mbps ...\n", entry), std::string::npos);
  EXPECT_NE(log.find("External Loopback success - 0 data verify failure, 20 data successes\n"), std::string::npos);
}

// Without a plug the frames leave the port and do not come back. The test must try five times,
// return the code for a missing packet and name the failure in the caller's buffer.
TEST(DunmoTrafficExternal, WithoutAPlugFiveAttemptsFail) {
  DunmoTrafficNode bench({{"serdes_link", true}});
  ASSERT_NE(bench.node(), nullptr);
  std::uint32_t request[11] = {0, 0, 20};
  char message[80] = "old";
  std::int32_t stop = 0;
  EXPECT_EQ(VoskPerformDiagnosticTest(bench.node(), nullptr, 0, 8, &stop, request,
                                      reinterpret_cast<std::uintptr_t>(message)),
            kDunmoTrafficNotReceived);
  // The text has 52 characters and a terminator, which fits the 80 bytes given here.
  EXPECT_STREQ(message, "External Loopback Test failed loopback at 1000Mbps.\n");
  // Five frames on the wire mean one per attempt: the lock-step run waits for the first packet to
  // return and sends no second one.
  EXPECT_EQ(bench.model().wire_frames().size(), 5u);
  const std::string log = bench.Log();
  for (int attempt = 1; attempt <= 5; ++attempt) {
    char line[96];
    std::snprintf(line, sizeof line, "_VoskGenericTestTransmitAndReceiveLockStep returns 0xc86b7014, attempt %d of 5\n",
                  attempt);
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_NE(log.find("External loopback at 10Gig failed. Quitting\n"), std::string::npos);
}

// The top-speed count is the one that matters: 50 packets at each lower speed do not help when the
// third entry is 0. The request must be refused before the hardware is touched.
TEST(DunmoTrafficExternal, NoTopSpeedCountLeavesTheAdapterUntouched) {
  for (const std::vector<std::uint32_t>& counts : {std::vector<std::uint32_t>{0, 0, 0}, {50, 50, 0}}) {
    DunmoTrafficNode bench({{"loopback_plug", true}, {"serdes_link", true}});
    ASSERT_NE(bench.node(), nullptr);
    std::uint32_t request[11] = {counts[0], counts[1], counts[2]};
    // Taken after the open, which accesses registers itself, so that the later comparison covers
    // the refused call alone.
    const std::uint64_t before = bench.model().register_accesses();
    std::int32_t stop = 0;
    EXPECT_EQ(VoskSlot<VOSK_SLOT_ExternalLoopbackTest>(bench.node())(bench.node(), request, 0, &stop), 1u);
    EXPECT_EQ(bench.model().register_accesses(), before);
    EXPECT_NE(bench.Log().find("Incorrect number of packets set for all supported speeds"), std::string::npos);
  }
}

// The bulk path repeats one prepared frame, so it cannot serve a run whose size or contents change
// from packet to packet. Either property alone must lead to the general loop.
TEST(DunmoTrafficSamePacket, FramesThatChangeGoToTheGeneralLoop) {
  const struct {
    const char* what;
    std::uint8_t random_size;
    std::uint64_t format;
  } cases[] = {{"random size", 1, 0xFF020000}, {"random payload", 0, 0xFF020001}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DunmoTrafficNode bench({{"loopback_plug", true}, {"serdes_link", true}});
    ASSERT_NE(bench.node(), nullptr);
    ASSERT_EQ(OxaStartAdapter(bench.node()->AdapterHandle), OXA_SUCCESS);
    VOSK_TXRX_PARAMETERS p = DunmoTrafficParameters(5);
    p.GenerateRandomPacketSize = c.random_size;
    // The size limits are set in both cases but matter in the first, where the random size is
    // switched on.
    p.MinRandomPacketSize = 64;
    p.MaxRandomPacketSize = 512;
    p.PacketFormat = c.format;
    std::int32_t stop = 0;
    (void)VoskTestTransmitAndReceiveSamePacket(bench.node(), &p, nullptr, 0, nullptr, &stop);
    const std::string log = bench.Log();
    // The run's status is ignored on purpose: what counts is the path taken, shown by this line
    // being there and by no bulk load being logged.
    EXPECT_NE(log.find("Entering _VoskDunmoTransmitAndReceive instead of bulk transmit\n"), std::string::npos);
    EXPECT_EQ(log.find("OxaLoadPackets added"), std::string::npos);
  }
}

// Calls the functions directly instead of through the table, since a missing node has no table to
// look them up in. Each must return 1 without a register access.
TEST(DunmoTrafficArguments, MissingNodesAndRecordsAreRefused) {
  DunmoTrafficNode bench;
  ASSERT_NE(bench.node(), nullptr);
  VOSK_ADAPTER_NODE* node = bench.node();
  VOSK_TXRX_PARAMETERS p = DunmoTrafficParameters(5);
  // Built before the register count is taken, because reading the link settings goes to the
  // adapter and could change the count.
  VOSK_LINK_SETTINGS s = DunmoTrafficPhyLoopbackSettings(node->AdapterHandle);
  std::int32_t stop = 0;
  const std::uint64_t before = bench.model().register_accesses();
  EXPECT_EQ(_VoskDunmoTransmitAndReceiveSamePacket(nullptr, &p, nullptr, 0, nullptr, &stop), 1u);
  EXPECT_EQ(_VoskDunmoTransmitAndReceiveSamePacket(node, nullptr, nullptr, 0, nullptr, &stop), 1u);
  EXPECT_EQ(_VoskDunmoLoopback(nullptr, &p, &s, 0, 0, &stop), 1u);
  EXPECT_EQ(_VoskDunmoLoopback(node, &p, nullptr, 0, 0, &stop), 1u);
  EXPECT_EQ(_VoskDunmoTestPhyLoopback(nullptr, &p, nullptr, 0, nullptr, &stop), 1u);
  EXPECT_EQ(_VoskDunmoPreconfiguredLoopback(nullptr, 1, &stop), 1u);
  // The node is good here and the request is missing; the next line has neither, so both checks
  // are covered.
  EXPECT_EQ(_VoskDunmoExternalLoopbackTest(node, nullptr, 0, &stop), 1u);
  EXPECT_EQ(_VoskDunmoExternalLoopbackTest(nullptr, nullptr, 0, &stop), 1u);
  EXPECT_EQ(_VoskDunmoExternalLoopbackAtSpeed(nullptr, 1000, 5, nullptr, &stop), 1u);
  EXPECT_EQ(bench.model().register_accesses(), before);
}
