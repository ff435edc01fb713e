// The 10G loopback tests on one-adapter machines of the default machine's 10G
// buses: each loopback mode the port has, the reset-and-continue rounds of
// the engine with frames lost on the loop, the preconfigured loopbacks, and
// the external loopback with and without a plug.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_varn_nodes.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace diag_varn_loopback_test {
namespace {

using diag_varn_nodes::VarnNodes;

constexpr std::uint32_t kLogMask = VARN_DIAG_DEBUG_FAILURE | VARN_DIAG_DEBUG_PROGRESS | VARN_DIAG_DEBUG_REQUEST;
constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr OXA_STATUS kModeNotSet = 0xC86B701B;
constexpr OXA_STATUS kNoLink = 0xC86A2008;
constexpr OXA_STATUS kCorrupted = 0x486B701A;
constexpr OXA_STATUS kCancelled = 0x486B6004;
constexpr int kSulvek = 0x70, kFrandle = 0x71, kYarvel = 0x72, kMendo = 0x73, kMendoEmX = 0x74, kMendoEmA = 0x75;

std::size_t LoopbackCount(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string LoopbackMisuse(sim::VarnModel& model) {
  std::string text;
  for (const std::string& line : model.misuse_log()) text += line + "; ";
  return text;
}

// Small lock-step parameters: count frames of 200 bytes, each verified.
VOSK_TXRX_PARAMETERS LoopbackParameters(std::uint64_t count) {
  VOSK_TXRX_PARAMETERS p;
  std::memset(&p, 0, sizeof p);
  p.PacketsToSend = count;
  p.PacketSize = 200;
  p.PacketFormat = 0xFF020000;
  p.VerifyReceiveData = 1;
  p.ConfirmEveryTransmit = 1;
  p.ClearStatsCounts = 1;
  return p;
}

std::uint32_t LinkLoopback(VOSK_ADAPTER_NODE* node) {
  VOSK_LINK_SETTINGS settings;
  std::memset(&settings, 0, sizeof settings);
  settings.Size = 36;
  EXPECT_EQ(OxaGetLinkSettings(node->AdapterHandle, &settings), OXA_SUCCESS);
  return settings.LoopbackMode;
}

// The machine of one bus with its model fields, its first node opened for
// transmit/receive and a debug log started.
class LoopbackBench {
 public:
  LoopbackBench(int bus, const nlohmann::json& model) {
    nodes_.Open(DiagDefaultMachineBus(bus, model), VOSK_INIT_FLAG_TXRX);
    if (nodes_.ok()) log_ok_ = DiagStartLog(nodes_.directory() / "loopback.log", kLogMask);
  }
  ~LoopbackBench() {
    OxaSetDebugPrintMask(0);
    nodes_.Close();
  }
  bool ok() const { return nodes_.ok() && log_ok_; }
  VOSK_ADAPTER_NODE* node() const { return nodes_.node(0); }
  sim::VarnModel& model() const { return nodes_.model(node()); }
  std::string Log() const { return DiagLogText(nodes_.directory() / "loopback.log"); }

 private:
  VarnNodes nodes_;
  bool log_ok_ = false;
};

// Stops a run through the node's progress callback once this many frames went.
struct LoopbackStopper {
  VOSK_ADAPTER_NODE* node;
  std::int32_t* stop;
  std::uint64_t after;
};
void LoopbackStopWhenSent(void* context) {
  auto* s = static_cast<LoopbackStopper*>(context);
  if (s->node->Statistics.PacketsSent >= s->after) *s->stop = 1;
}
void StopAfterSent(VOSK_ADAPTER_NODE* node, LoopbackStopper* stopper) {
  node->Callback = LoopbackStopWhenSent;
  node->CallbackContext = stopper;
  node->CallbackInterval = 1;
}

// A copper PHY on the port (the default Yarvel has none described).
const nlohmann::json kCopperPhy = {{"phys", nlohmann::json::array({{{"model", "copper"}, {"address", 0}}})}};

const nlohmann::json kPlug = {{"datapath", {{"loopback_plug", true}}}};

nlohmann::json CopperPlugged(const nlohmann::json& datapath) {
  nlohmann::json m = kCopperPhy;
  m["datapath"] = datapath;
  return m;
}

// ---- each mode ----

struct ModeCase {
  const char* name;
  int bus;
  nlohmann::json model;
  std::uint32_t mode;   // 1 MAC, 2 PHY, 3 transceiver
  OXA_STATUS status;
  bool by_mode;         // through the TestLoopback slot with the mode, else the mode's own slot
};

class VarnLoopbackMode : public testing::TestWithParam<ModeCase> {};

TEST_P(VarnLoopbackMode, LoopsTwentyFramesAndLeavesNoLoopback) {
  const ModeCase& c = GetParam();
  LoopbackBench bench(c.bus, c.model);
  ASSERT_TRUE(bench.ok());
  VOSK_ADAPTER_NODE* node = bench.node();
  VOSK_TXRX_PARAMETERS p = LoopbackParameters(20);
  std::int32_t stop = 0;
  OXA_STATUS status = 1;
  if (c.by_mode) {
    const auto slot = VoskSlot<VOSK_SLOT_TestLoopback>(node);
    ASSERT_NE(slot, nullptr);
    status = slot(node, &p, nullptr, 0, 0, &stop, c.mode);
  } else if (c.mode == 1) {
    status = VoskTestMacLoopback(node, &p, nullptr, 0, nullptr, &stop);
  } else if (c.mode == 2) {
    status = VoskTestPhyLoopback(node, &p, nullptr, 0, nullptr, &stop);
  } else {
    status = VoskTestTcvrLoopback(node, &p, nullptr, 0, nullptr, &stop);
  }
  const std::string log = bench.Log();
  EXPECT_EQ(status, c.status) << log;
  if (c.status == OXA_SUCCESS) {
    EXPECT_EQ(node->Statistics.PacketsSent, 20u);
    EXPECT_EQ(node->Statistics.VerificationSuccesses, 20u);
  } else {
    EXPECT_NE(log.find("Failing loopbackmode because loopback state could not be established\n"), std::string::npos)
        << log;
  }
  // The statistics of the run are in the family context.
  const auto* counters = static_cast<const std::uint64_t*>(node->FamilyContext);
  ASSERT_NE(counters, nullptr);
  if (c.status == OXA_SUCCESS) EXPECT_GE(counters[VARN_DIAG_STAT_TX_PACKETS], 20u);
  EXPECT_EQ(LinkLoopback(node), 0u);
  EXPECT_EQ(LoopbackMisuse(bench.model()), "");
}

const ModeCase kModeCases[] = {
    {"SulvekMac", kSulvek, nlohmann::json::object(), 1, OXA_SUCCESS, false},
    {"SulvekTransceiver", kSulvek, nlohmann::json::object(), 3, OXA_SUCCESS, false},
    {"FrandleMac", kFrandle, nlohmann::json::object(), 1, OXA_SUCCESS, false},
    {"FrandleTransceiverByMode", kFrandle, nlohmann::json::object(), 3, OXA_SUCCESS, true},
    {"YarvelCopperMac", kYarvel, kCopperPhy, 1, OXA_SUCCESS, false},
    {"YarvelCopperPhy", kYarvel, kCopperPhy, 2, OXA_SUCCESS, false},
    {"MendoCopperMacByMode", kMendo, kCopperPhy, 1, OXA_SUCCESS, true},
    {"MendoCopperPhy", kMendo, kCopperPhy, 2, OXA_SUCCESS, false},
    {"MendoEmXMac", kMendoEmX, nlohmann::json::object(), 1, OXA_SUCCESS, false},
    {"MendoEmAMac", kMendoEmA, nlohmann::json::object(), 1, OXA_SUCCESS, false},
    {"MendoEmATransceiver", kMendoEmA, nlohmann::json::object(), 3, OXA_SUCCESS, false},
    // A fiber port has no PHY to loop in: the mode never takes.
    {"SulvekPhyRefused", kSulvek, nlohmann::json::object(), 2, kModeNotSet, true},
};

INSTANTIATE_TEST_SUITE_P(Ports, VarnLoopbackMode, testing::ValuesIn(kModeCases),
                         [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// ---- the engine's rounds ----

struct RoundsCase {
  const char* name;
  std::uint64_t count;       // PacketsToSend
  nlohmann::json datapath;
  OXA_STATUS status;
  std::size_t restarts;      // "resetting and continuing" rounds
  bool too_many;             // ended by the rounds allowed
};

// One round per 5000 packets asked for, at least 3 (the preconfigured
// loopback's 50000 give 10, below): a loop that loses every second frame
// restarts until one round more than allowed has run. A pass
// that got no further than its first frame ends at once; a spoilt frame ends
// the run without a restart.
TEST(VarnLoopbackRounds, RetriesByThePacketsAskedFor) {
  const RoundsCase cases[] = {
      {"below 20000: 3 rounds", 19999, {{"drop_every", 2}}, kNotReceived, 4, true},
      {"every frame lost", 200, {{"drop_every", 1}}, kNotReceived, 0, false},
      {"a payload byte spoilt", 200, {{"loopback_line", {{"corrupt", {{"offset", 60}, {"xor", 1}, {"frames", 1}}}}}},
       kCorrupted, 0, false},
  };
  for (const RoundsCase& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json model = kCopperPhy;
    model["datapath"] = c.datapath;
    LoopbackBench bench(kYarvel, model);
    ASSERT_TRUE(bench.ok());
    VOSK_TXRX_PARAMETERS p = LoopbackParameters(c.count);
    p.DontResetAdapter = 1;  // each round restarts without a reset
    std::int32_t stop = 0;
    EXPECT_EQ(VoskTestMacLoopback(bench.node(), &p, nullptr, 0, nullptr, &stop), c.status);
    const std::string log = bench.Log();
    EXPECT_EQ(LoopbackCount(log, "_VoskVarnLoopback resetting and continuing. Packets Sent: "), c.restarts) << log;
    EXPECT_EQ(log.find("_VoskVarnLoopback - too many times a packet was expected and not received.\n") !=
                  std::string::npos,
              c.too_many);
    EXPECT_EQ(LinkLoopback(bench.node()), 0u);
  }
}

// ---- the preconfigured loopbacks ----

struct PreconfiguredCase {
  const char* name;
  int bus;
  nlohmann::json model;
  VOSK_TEST_ID id;          // 5 MAC, 6 PHY (transceiver off copper), 18 TSO
  const char* line;         // the loopback it chose
};

class VarnPreconfiguredLoopback : public testing::TestWithParam<PreconfiguredCase> {};

// Each preconfigured loopback runs its loop until the operator stops it after
// 10 frames (its own count is 50000), and puts the link back.
TEST_P(VarnPreconfiguredLoopback, ChoosesItsLoopbackAndPasses) {
  const PreconfiguredCase& c = GetParam();
  LoopbackBench bench(c.bus, c.model);
  ASSERT_TRUE(bench.ok());
  VOSK_ADAPTER_NODE* node = bench.node();
  std::int32_t stop = 0;
  LoopbackStopper stopper{node, &stop, 10};
  StopAfterSent(node, &stopper);
  OXA_STATUS status = 1;
  if (c.id == 5) status = VoskTestPreconfiguredMacLoopback(node, &stop);
  if (c.id == 6) status = VoskTestPreconfiguredPhyLoopback(node, &stop);
  if (c.id == 18) status = VoskTestExtendedLoopback(node, &stop);
  node->Callback = nullptr;
  node->CallbackInterval = 0;
  const std::string log = bench.Log();
  EXPECT_EQ(status, OXA_SUCCESS) << log;
  EXPECT_NE(log.find("_VoskVarnPreconfiguredLoopbackTest\n"), std::string::npos) << log;
  EXPECT_NE(log.find(c.line), std::string::npos) << log;
  EXPECT_GE(node->Statistics.PacketsSent, 10u);
  EXPECT_EQ(LinkLoopback(node), 0u);
}

const PreconfiguredCase kPreconfiguredCases[] = {
    {"Mac", kYarvel, kCopperPhy, 5, "Running MAC loopback\n"},
    {"PhyFlagOnFiber", kFrandle, nlohmann::json::object(), 6, "Running Transceiver loopback\n"},
    {"PhyFlagOnCopper", kYarvel, kCopperPhy, 6, "Running PHY loopback\n"},
    {"Tso", kFrandle, nlohmann::json::object(), 18, "TSO test function returned 00000000\n"},
};

INSTANTIATE_TEST_SUITE_P(Ports, VarnPreconfiguredLoopback, testing::ValuesIn(kPreconfiguredCases),
                         [](const testing::TestParamInfo<PreconfiguredCase>& info) { return std::string(info.param.name); });

// The preconfigured MAC loopback asks for 50000 packets: ten rounds.
TEST(VarnPreconfiguredLoopbackRounds, LosingFramesEndsAfterTenRounds) {
  LoopbackBench bench(kYarvel, CopperPlugged({{"drop_every", 2}}));
  ASSERT_TRUE(bench.ok());
  std::int32_t stop = 0;
  EXPECT_EQ(VoskTestPreconfiguredMacLoopback(bench.node(), &stop), kNotReceived);
  const std::string log = bench.Log();
  EXPECT_EQ(LoopbackCount(log, "_VoskVarnLoopback resetting and continuing. Packets Sent: "), 11u) << log;
  EXPECT_NE(log.find("Loopback function returned c86b7014\n"), std::string::npos) << log;
  EXPECT_EQ(LinkLoopback(bench.node()), 0u);
}

// ---- the external loopback ----

struct ExternalCase {
  const char* name;
  int bus;
  nlohmann::json model;
  std::uint32_t entry;      // the request entry that holds the count (12: none)
  OXA_STATUS status;
  const char* line;         // a line the log must hold
  const char* message;      // what the caller's buffer holds after
  std::size_t speeds_run;   // "Performing Ext. Loopback" lines
};

std::string ExternalRun(LoopbackBench& bench, std::uint32_t entry, OXA_STATUS* status, std::string* message,
                        void (*callback)(void*) = nullptr) {
  VOSK_ADAPTER_NODE* node = bench.node();
  std::uint32_t request[12] = {};
  if (entry < 12) request[entry] = 10;
  char buffer[80];
  std::memset(buffer, 0, sizeof buffer);
  std::memcpy(buffer, "xxxxxxxxxx", 10);
  std::int32_t stop = 0;
  if (callback != nullptr) {
    node->Callback = callback;
    node->CallbackContext = node;
    node->CallbackInterval = 1;
  }
  *status = VoskPerformDiagnosticTest(node, nullptr, 0, 8, &stop, request, reinterpret_cast<std::uintptr_t>(buffer));
  node->Callback = nullptr;
  node->CallbackInterval = 0;
  message->assign(buffer, strnlen(buffer, sizeof buffer));
  return bench.Log();
}

class VarnExternalLoopback : public testing::TestWithParam<ExternalCase> {};

TEST_P(VarnExternalLoopback, RunsTheRequestedSpeedsThePortHas) {
  const ExternalCase& c = GetParam();
  LoopbackBench bench(c.bus, c.model);
  ASSERT_TRUE(bench.ok());
  OXA_STATUS status = 0;
  std::string message;
  const std::string log = ExternalRun(bench, c.entry, &status, &message);
  EXPECT_EQ(status, c.status) << log;
  EXPECT_NE(log.find(c.line), std::string::npos) << log;
  EXPECT_EQ(message, c.message);
  EXPECT_EQ(LoopbackCount(log, "Performing Ext. Loopback @ "), c.speeds_run) << log;
  EXPECT_EQ(LinkLoopback(bench.node()), 0u);
  EXPECT_EQ(LoopbackMisuse(bench.model()), "");
}

const ExternalCase kExternalCases[] = {
    {"PluggedFiber10G", kSulvek, kPlug, 5, OXA_SUCCESS, "External Loopback success - 0 data verify failure, 10 data successes\n", "", 1},
    {"PluggedCopper10G", kMendo, CopperPlugged({{"loopback_plug", true}}), 5, OXA_SUCCESS,
     "ExternalLoopback test - successful.\n", "", 1},
    // Only 10 Mbit/s asked for, on a port without it: nothing runs.
    {"TenMegabitOnly", kSulvek, kPlug, 0, 1, "Extlb returns: ", "", 0},
    {"NoCounts", kSulvek, kPlug, 12, 1, "Incorrect number of packets set for all supported speeds", "xxxxxxxxxx", 0},
    // No plug and no partner: no link on any of the five attempts.
    {"NoLink", kYarvel, kCopperPhy, 5, kNoLink,
     "_VoskGenericTestTransmitAndReceiveLockStep returns 0xc86a2008, attempt 5 of 5\n",
     "External Loopback Test failed loopback at 10000Mbps.\n", 1},
    // The plug returns nothing: every attempt loses its frame.
    {"PlugLosesFrames", kSulvek, {{"datapath", {{"loopback_plug", true}, {"drop_every", 1}}}}, 5, kNotReceived,
     "ExternalLoopback - 10000Mbps loopback failed. C86B7014\n",
     "External Loopback Test failed loopback at 10000Mbps.\n", 1},
    {"PlugSpoilsAFrame", kSulvek,
     {{"datapath", {{"loopback_plug", true}, {"loopback_line", {{"corrupt", {{"offset", 100}, {"xor", 4}}}}}}}}, 5,
     kCorrupted, "Extlb returns: ", "External Loopback Test failed loopback at 10000Mbps.\n", 1},
};

INSTANTIATE_TEST_SUITE_P(Ports, VarnExternalLoopback, testing::ValuesIn(kExternalCases),
                         [](const testing::TestParamInfo<ExternalCase>& info) { return std::string(info.param.name); });

// An engine run that passes although the node's statistics hold a failed
// verification is no external loopback pass.
void CountAVerifyFailure(void* context) { static_cast<VOSK_ADAPTER_NODE*>(context)->Statistics.VerificationErrors = 1; }

TEST(VarnExternalLoopbackVerify, AFailedVerificationFailsThePass) {
  LoopbackBench bench(kSulvek, kPlug);
  ASSERT_TRUE(bench.ok());
  OXA_STATUS status = 0;
  std::string message;
  const std::string log = ExternalRun(bench, 5, &status, &message, CountAVerifyFailure);
  EXPECT_EQ(status, 0xC86B7017u) << log;
  EXPECT_EQ(log.find("External Loopback success"), std::string::npos) << log;
  EXPECT_EQ(message, "External Loopback Test failed loopback at 10000Mbps.\n");
}

// ---- the PHY loopback slot ----

// Only a node opened for transmit/receive whose PHY type is a copper one gets
// the PHY loopback.
TEST(VarnPhyLoopbackSlot, CopperPhysOfTrafficNodesOnly) {
  struct SlotCase {
    const char* name;
    int bus;
    nlohmann::json model;
    std::uint32_t flags;
    bool filled;
  };
  const SlotCase cases[] = {
      {"copper, transmit/receive", kMendo, kCopperPhy, VOSK_INIT_FLAG_TXRX, true},
      {"copper, no transmit/receive", kMendo, kCopperPhy, 0, false},
      {"fiber, transmit/receive", kSulvek, nlohmann::json::object(), VOSK_INIT_FLAG_TXRX, false},
  };
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.name);
    VarnNodes nodes;
    nodes.Open(DiagDefaultMachineBus(c.bus, c.model), c.flags);
    ASSERT_TRUE(nodes.ok());
    EXPECT_EQ(VoskSlot<VOSK_SLOT_TestPhyLoopback>(nodes.node(0)), c.filled ? &_VoskVarnTestPhyLoopback : nullptr);
    nodes.Close();
  }
}

// The operator stops the run: the speed's cancel line in the caller's buffer.
TEST(VarnExternalLoopbackCancel, StopsWithTheSpeedInTheMessage) {
  LoopbackBench bench(kSulvek, kPlug);
  ASSERT_TRUE(bench.ok());
  VOSK_ADAPTER_NODE* node = bench.node();
  std::uint32_t request[12] = {};
  request[5] = 1000;
  char buffer[80] = {};
  std::int32_t stop = 0;
  LoopbackStopper stopper{node, &stop, 5};
  StopAfterSent(node, &stopper);
  const OXA_STATUS status =
      VoskPerformDiagnosticTest(node, nullptr, 0, 8, &stop, request, reinterpret_cast<std::uintptr_t>(buffer));
  node->Callback = nullptr;
  node->CallbackInterval = 0;
  const std::string log = bench.Log();
  EXPECT_EQ(status, kCancelled) << log;
  EXPECT_STREQ(buffer, "External Loopback Test cancelled by user during 10000Mbps test.\n");
  EXPECT_NE(log.find("ExternalLoopback @ 10000Mbps cancelled by user.\n"), std::string::npos) << log;
  EXPECT_LT(node->Statistics.PacketsSent, 1000u);
  EXPECT_EQ(LinkLoopback(node), 0u);
}

}  // namespace
}  // namespace diag_varn_loopback_test
