// The 100G loopback and link tests through VoskPerformDiagnosticTest on the
// default machine's 100G adapter opened for traffic: the MAC loopback and the
// external loopback through the port's loopback plug send their 5,000
// frames; one knob of the loop or the port per bench breaks what a test
// checks (frames lost or spoilt on the way back, no partner in the cage, the
// event-mask command refused); the time-to-link test reports the port's link
// time and leaves link events masked as it found them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/adapters/module7/norl_d.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sim/devices/norl_model.h"
#include "sim/machine.h"

namespace diag_norl_loopback_test {

constexpr int kHundredGBus = 0x5E;
// Transmit/receive, flash and EEPROM, the operating system's driver stopped.
constexpr std::uint32_t kTrafficFlags = 0xF0000000u;
constexpr VOSK_TEST_ID kMacLoopbackTest = 5;
constexpr VOSK_TEST_ID kExternalLoopbackTest = 8;
constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr OXA_STATUS kCorrupted = 0x486B701A;
constexpr OXA_STATUS kExternalFailed = 0xC86B8005;
constexpr std::uint32_t kLogMask = NORL_DIAG_DEBUG_LOOPBACK | NORL_DIAG_DEBUG_LOOPBACK_ERROR |
                                   NORL_DIAG_DEBUG_NO_COUNTS | NORL_DIAG_DEBUG_DEFAULTS | NORL_DIAG_DEBUG_ENTRY;
// Entries of the external loopback request (one count per link speed).
constexpr std::size_t kEntry10G = 5;
constexpr std::size_t kEntry100G = 10;

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The default machine's 100G adapter alone, opened for traffic; model: more
// model fields.
class Bench {
 public:
  explicit Bench(const nlohmann::json& model = nlohmann::json::object()) {
    node_ = DiagOpenFirstNode(DiagDefaultMachineBus(kHundredGBus, model), kTrafficFlags, machine_, list_);
  }
  ~Bench() { DiagCloseNode(machine_, list_, node_); }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  VOSK_ADAPTER_NODE* node() const { return node_; }
  OXA_ADAPTER_HANDLE handle() const { return node_->AdapterHandle; }
  sim::NorlModel& model() {
    return *dynamic_cast<sim::NorlModel*>(machine_->machine().FindFunction(0, kHundredGBus, 0, 0)->model.get());
  }
  std::filesystem::path LogPath() const { return machine_->directory() / "diag.log"; }

  // Runs one test with the log on; the external test gets the request and
  // an 80-byte message buffer filled with 'x'.
  OXA_STATUS Run(VOSK_TEST_ID id, std::uint32_t* request = nullptr) {
    EXPECT_TRUE(DiagStartLog(LogPath(), kLogMask));
    std::memset(message_, 'x', sizeof message_);
    std::int32_t stop = 0;
    const OXA_STATUS status =
        VoskPerformDiagnosticTest(node_, nullptr, 0, id, &stop, request, reinterpret_cast<std::uintptr_t>(message_));
    log_ = DiagLogText(LogPath());
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
    return status;
  }
  const std::string& log() const { return log_; }
  const char* message() const { return message_; }

  VOSK_LINK_SETTINGS LinkSettingsNow() {
    VOSK_LINK_SETTINGS settings;
    std::memset(&settings, 0, sizeof settings);
    settings.Size = sizeof settings;
    EXPECT_EQ(OxaGetLinkSettings(handle(), &settings), OXA_SUCCESS);
    return settings;
  }
  std::uint32_t LoopbackModeNow() { return LinkSettingsNow().LoopbackMode; }
  // Frames the function sent, by the VSI's counters.
  std::uint64_t FramesSent() {
    std::uint64_t counters[101] = {};
    EXPECT_EQ(OxaGetAdapterStatistics(handle(), counters, sizeof counters), OXA_SUCCESS);
    return counters[94] + counters[95] + counters[96];
  }

 private:
  sim::TempMachine* machine_ = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
  std::string log_;
  char message_[80] = {};
};

// ---------------------------------------------------------------------------
// A healthy adapter, one node for the suite.

class NorlLoopbackTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { bench_ = new Bench(); }
  static void TearDownTestSuite() {
    delete bench_;
    bench_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(bench_->node(), nullptr); }
  static inline Bench* bench_ = nullptr;
};

TEST_F(NorlLoopbackTest, MacLoopbackSendsFiveThousandFramesAndEndsWithoutLoopback) {
  const std::uint64_t before = bench_->FramesSent();
  ASSERT_EQ(bench_->Run(kMacLoopbackTest), OXA_SUCCESS) << bench_->log();
  EXPECT_EQ(bench_->node()->Statistics.PacketsSent, 5000u);
  EXPECT_EQ(bench_->node()->Statistics.PacketsReceived, 5000u);
  EXPECT_EQ(bench_->FramesSent() - before, 5000u);
  EXPECT_NE(bench_->log().find("Performing MAC Loopback test\n"), std::string::npos) << bench_->log();
  EXPECT_EQ(Count(bench_->log(), "Resetting and continuing"), 0u) << bench_->log();
  // The MAC looped every frame back: none reached the plug.
  EXPECT_TRUE(bench_->model().datapath().wire_frames().empty());
  EXPECT_FALSE(bench_->model().firmware().function_port().MacLoopback());
  EXPECT_EQ(bench_->LoopbackModeNow(), 0u);
}

TEST_F(NorlLoopbackTest, ExternalLoopbackRunsThroughThePlug) {
  std::uint32_t request[11] = {};
  request[kEntry100G] = 2;  // only sets the retry rounds: the run sends 5,000 frames
  // The test id runs the slot as it is: the node's counts go on from the
  // suite's earlier tests.
  const std::uint64_t before = bench_->FramesSent();
  const std::uint64_t sent_before = bench_->node()->Statistics.PacketsSent;
  ASSERT_EQ(bench_->Run(kExternalLoopbackTest, request), OXA_SUCCESS) << bench_->log();
  EXPECT_EQ(bench_->node()->Statistics.PacketsSent - sent_before, 5000u);
  EXPECT_EQ(bench_->FramesSent() - before, 5000u);
  EXPECT_FALSE(bench_->model().firmware().function_port().MacLoopback());
  EXPECT_EQ(bench_->node()->TestState, 0u);
  // The message buffer is cleared, nothing else written into it.
  EXPECT_EQ(bench_->message()[0], '\0');
  EXPECT_EQ(bench_->message()[1], 'x');
}

TEST_F(NorlLoopbackTest, ExternalLoopbackRefusesARequestWithoutCounts) {
  // Counts only outside this family's six speeds (10 Mb/s to 5 Gb/s).
  std::uint32_t request[11] = {7, 7, 7, 7, 7, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(bench_->Run(kExternalLoopbackTest, request), OXA_INVALID_PARAMETER);
  EXPECT_NE(bench_->log().find("Incorrect number of packets set for all supported speeds"), std::string::npos);
  EXPECT_EQ(bench_->message()[0], 'x');  // left as it was
  EXPECT_EQ(_VoskNorlExternalLoopbackTest(bench_->node(), nullptr, 0, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskNorlExternalLoopbackTest(nullptr, request, 0, nullptr), OXA_INVALID_PARAMETER);
}

// Arguments a routine cannot do without, on an open node.
TEST_F(NorlLoopbackTest, MissingArgumentsOfAnOpenNodeAreRefused) {
  ASSERT_TRUE(DiagStartLog(bench_->LogPath(), NORL_DIAG_DEBUG_REGISTERS));
  EXPECT_EQ(_VoskNorlTestAdapterRegisters(bench_->node(), nullptr, nullptr), OXA_INVALID_PARAMETER);
  const std::string log = DiagLogText(bench_->LogPath());
  OxaCloseDebugLogFile();
  OxaSetDebugPrintMask(0);
  EXPECT_NE(log.find("LastRegisterTested cannot be NULL!\n"), std::string::npos) << log;
  EXPECT_EQ(_VoskNorlTestMacLoopback(bench_->node(), nullptr, nullptr, 0, nullptr, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskNorlTestTimeToLink(bench_->node(), nullptr, nullptr, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_FALSE(bench_->model().firmware().function_port().MacLoopback());
}

// ---------------------------------------------------------------------------
// One knob per bench.

struct KnobCase {
  const char* name;
  nlohmann::json model;
  VOSK_TEST_ID test;
  OXA_STATUS status;
  std::vector<std::string> lines;   // each in the log
  std::size_t resets;               // "Resetting and continuing" lines
  std::uint64_t phy_types;          // external: the PHY types the port was last configured with
};

class NorlLoopbackKnob : public testing::TestWithParam<KnobCase> {};

TEST_P(NorlLoopbackKnob, EndsWithItsStatusAndLine) {
  const KnobCase& c = GetParam();
  Bench bench(c.model);
  ASSERT_NE(bench.node(), nullptr);
  std::uint32_t request[11] = {};
  request[kEntry10G] = 3;
  request[kEntry100G] = 3;
  EXPECT_EQ(bench.Run(c.test, request), c.status) << bench.log();
  for (const std::string& line : c.lines) EXPECT_NE(bench.log().find(line), std::string::npos) << line << "\n" << bench.log();
  EXPECT_EQ(Count(bench.log(), "Resetting and continuing"), c.resets) << bench.log();
  EXPECT_FALSE(bench.model().firmware().function_port().MacLoopback());
  EXPECT_EQ(bench.LoopbackModeNow(), 0u);
  // The port was last configured for the first speed tried.
  if (c.test == kExternalLoopbackTest) EXPECT_EQ(bench.model().firmware().function_port().configured_phy_low(), c.phy_types);
}

// The module's 10G PHY type: what a link reset at speed 0x80 configures.
constexpr std::uint64_t k10GPhyTypes = 1ull << 13;

const KnobCase kKnobCases[] = {
    // Every frame lost: the first pass makes no progress, no reset round.
    {"EveryFrameLost", {{"datapath", {{"lose_every", 1}}}}, kMacLoopbackTest, kNotReceived,
     {"Loopback test failes: Expected packet was not received\n"}, 0, 0},
    // Every third frame lost: each pass gets two frames further, so the
    // engine resets and goes on, ten rounds for the preset's 50,000 frames.
    {"EveryThirdFrameLost", {{"datapath", {{"lose_every", 3}}}}, kMacLoopbackTest, kNotReceived,
     {"  Too many times a packet was expected and not received.\n"}, 10, 0},
    {"PayloadByteSpoilt", {{"datapath", {{"spoil_byte", 60}}}}, kMacLoopbackTest, kCorrupted,
     {"Loopback test failes: "}, 0, 0},
    // Nothing in the cage: the MAC loops the frames back, and the link reset
    // that ends the test answers "no link", which does not fail it.
    {"NoPartnerMacLoopback", {{"port", {{"partner", "none"}}}}, kMacLoopbackTest, OXA_SUCCESS,
     {"Performing MAC Loopback test\n"}, 0, 0},
    // Nothing in the cage: the external loopback has no link at its first
    // speed (10G, before 100G) and stops there.
    {"NoPartner", {{"port", {{"partner", "none"}}}}, kExternalLoopbackTest, kExternalFailed,
     {"External Loopback test failes: Adapter has no link\n"}, 0, k10GPhyTypes},
    {"ExternalFrameLost", {{"datapath", {{"lose_every", 1}}}}, kExternalLoopbackTest, kExternalFailed,
     {"External Loopback test failes: Expected packet was not received\n"}, 0, k10GPhyTypes},
};

INSTANTIATE_TEST_SUITE_P(Knobs, NorlLoopbackKnob, testing::ValuesIn(kKnobCases),
                         [](const testing::TestParamInfo<KnobCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Time to link.

struct TimeCase {
  const char* name;
  nlohmann::json model;
  OXA_STATUS status;          // of the slot
  std::int32_t at_least_ms;   // -1: exactly -1 expected
  std::int32_t below_ms;
  const char* line;           // in the log, or null
  std::uint16_t mask_after;   // the port's link event mask afterwards
};

class NorlTimeToLink : public testing::TestWithParam<TimeCase> {};

TEST_P(NorlTimeToLink, ReportsThePortsLinkTime) {
  const TimeCase& c = GetParam();
  Bench bench(c.model);
  ASSERT_NE(bench.node(), nullptr);
  ASSERT_TRUE(DiagStartLog(bench.LogPath(), kLogMask));
  std::int32_t stop = 0;
  OXA_STATUS ms = 0x12345678;
  const auto slot = VoskSlot<VOSK_SLOT_TestTimeToLink>(bench.node());
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot(bench.node(), nullptr, &stop, &ms), c.status);
  const std::string log = DiagLogText(bench.LogPath());
  OxaCloseDebugLogFile();
  OxaSetDebugPrintMask(0);
  if (c.status != OXA_SUCCESS) {
    EXPECT_EQ(ms, 0x12345678u);  // not run
  } else if (c.at_least_ms < 0) {
    EXPECT_EQ(static_cast<std::int32_t>(ms), -1);
  } else {
    EXPECT_GE(static_cast<std::int32_t>(ms), c.at_least_ms) << log;
    EXPECT_LT(static_cast<std::int32_t>(ms), c.below_ms) << log;
  }
  if (c.line != nullptr) EXPECT_NE(log.find(c.line), std::string::npos) << log;
  EXPECT_EQ(bench.model().firmware().port(0).event_mask(), c.mask_after);
}

// The n-th event-mask command from power-up is refused (the open sends the
// first).
nlohmann::json EventMaskRefused(std::uint32_t skip) {
  return {{"faults", {{{"kind", "return_code"}, {"opcode", 0x0613}, {"channel", "pf"}, {"skip", skip}, {"count", 1},
                       {"code", 5}}}}};
}

const TimeCase kTimeCases[] = {
    // The link comes up when the port's span has passed after the reset,
    // seen within one check interval.
    {"LinkAfterTwoAndAHalfSeconds", {{"port", {{"link_up_ms", 2500}}}}, OXA_SUCCESS, 2500, 2600, nullptr, 0},
    {"LinkAfterFourSeconds", {{"port", {{"link_up_ms", 4000}}}}, OXA_SUCCESS, 4000, 4100, nullptr, 0},
    {"NoPartner", {{"port", {{"partner", "none"}}}}, OXA_SUCCESS, -1, 0, nullptr, 0},
    // The firmware applies the mask and answers an error: the test stops
    // there, with only link up/down events reported.
    {"EventMaskRefused", EventMaskRefused(1), OXA_INVALID_PARAMETER, 0, 0, "Could not set event mask.\n", 0xFFFD},
    {"EventMaskNotRestored", EventMaskRefused(2), OXA_SUCCESS, 500, 1200, "Could not set event mask. - CLEANUP \n",
     0},
};

INSTANTIATE_TEST_SUITE_P(Cases, NorlTimeToLink, testing::ValuesIn(kTimeCases),
                         [](const testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

}  // namespace diag_norl_loopback_test
