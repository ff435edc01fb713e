// The receive-address and 5-tuple filter tests on the 1G Lottu adapter in MAC
// loopback, through the test-only hook's table: the address table with its
// unicast and multicast entries and promiscuous modes, and the 5-tuple
// filters steering each flow to its queue. Stuck register bits of the model
// break one filter at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskapi_features.h"
#include "diagnostics/src/voskdiag_rx_filters.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/strings.h"

namespace diag_rx_filters_test {

constexpr std::uint16_t kLottuCopper = 0x1A98;
constexpr OXA_STATUS kUnexpectedPacket = 0xC86B7022;
constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr std::uint32_t kLogMask = 0x900000;

// The debug mask a log line was printed under, empty when it is not there.
std::string MaskOf(const std::string& log, const std::string& text) {
  const std::size_t at = log.find(text);
  if (at == std::string::npos) return "";
  const std::size_t line = log.rfind('\n', at);
  const std::size_t start = line == std::string::npos ? 0 : line + 1;
  return log.substr(start, log.find(':', start) - start);
}

// A Lottu node opened with the hook, once per suite; the model's faults are
// the suite's knobs.
template <const char* Knobs>
class RxFilterNode : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    DiagTestHookScope hook;
    node_ = DiagOpenFirstNode(DiagOneTolvaMachine(kLottuCopper, 1, nlohmann::json::parse(Knobs)),
                              VOSK_INIT_FLAG_TXRX, machine_, list_);
  }
  static void TearDownTestSuite() { DiagCloseNode(machine_, list_, node_); }
  void SetUp() override {
    ASSERT_NE(node_, nullptr);
    node_->LoopbackMode = 1;
    diag_test_hook::masked_tuple_filter = 0xFFFFFFFF;
    std::srand(20261220);
  }
  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
    diag_test_hook::masked_tuple_filter = 0xFFFFFFFF;
  }
  std::filesystem::path LogPath() { return machine_->directory() / "diag.log"; }
  void StartLog(std::uint32_t mask) { ASSERT_TRUE(DiagStartLog(LogPath(), mask)); }
  std::string LogText() { return DiagLogText(LogPath()); }

  OXA_STATUS RunTuple() {
    VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
    settings.LoopbackMode = 1;
    return VoskTest5TupleFilters(node_, &settings, &stop_);
  }

  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* node_ = nullptr;
  std::int32_t stop_ = 0;
};

constexpr char kHealthy[] = R"({})";
// Receive control bit 3 (unicast promiscuous) stuck on: every unicast frame passes.
constexpr char kPassAll[] = R"({"faults": {"stuck_registers": [{"offset": "0x100", "mask": "0x8", "value": "0x8"}]}})";
// The valid bit of receive addresses 0-5 stuck off: no entry matches.
constexpr char kDropAll[] = R"({"faults": {"stuck_registers": [
  {"offset": "0x5404", "mask": "0x80000000", "value": "0"}, {"offset": "0x540C", "mask": "0x80000000", "value": "0"},
  {"offset": "0x5414", "mask": "0x80000000", "value": "0"}, {"offset": "0x541C", "mask": "0x80000000", "value": "0"},
  {"offset": "0x5424", "mask": "0x80000000", "value": "0"}, {"offset": "0x542C", "mask": "0x80000000", "value": "0"}]}})";
// The queue field of 5-tuple filter 0 stuck at 0: its flow lands on queue 0.
constexpr char kTupleQueueStuck[] =
    R"({"faults": {"stuck_registers": [{"offset": "0x59E0", "mask": "0x70000", "value": "0"}]}})";

using RxFiltersHealthy = RxFilterNode<kHealthy>;
using RxFiltersPassAll = RxFilterNode<kPassAll>;
using RxFiltersDropAll = RxFilterNode<kDropAll>;
using TupleQueueStuck = RxFilterNode<kTupleQueueStuck>;
constexpr char kLinkDown[] = R"({"datapath": {"link_down": true}})";
using RxFiltersLinkDown = RxFilterNode<kLinkDown>;
// Every DMA access of the MAC fails: no descriptor is fetched, nothing is sent.
constexpr char kDmaDead[] = R"({"datapath": {"dma_faults": 4294967295}})";
using RxFiltersDmaDead = RxFilterNode<kDmaDead>;

TEST_F(RxFiltersHealthy, BothPhasesCountSevenAndEndInSending) {
  StartLog(0x100000 | kLogMask);
  EXPECT_EQ(VoskTestRxFilters(node_, &stop_), OXA_SUCCESS);
  const std::string log = LogText();
  for (const char* line : {"_VoskGenericTestRxFilters: Starting Unicast RX Filter Test\n",
                           "_VoskGenericTestRxFilters: Starting Multicast RX Filter Test\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  std::size_t counted = 0;
  for (std::size_t at = 0; (at = log.find("Debug: Sent 7 packets received 7 packets\n", at)) != std::string::npos; ++at)
    ++counted;
  EXPECT_EQ(counted, 2u) << log;
  EXPECT_NE(log.find("Sent packet 6 to 01-"), std::string::npos) << "multicast frames start with byte 1";
  EXPECT_EQ(node_->TestState, 5u);
}

TEST_F(RxFiltersLinkDown, NoLinkEndsAtOnce) {
  node_->LoopbackMode = 0;   // the link reset leaves the link to the pulled cable
  StartLog(0x100000 | kLogMask);
  EXPECT_EQ(VoskTestRxFilters(node_, &stop_), 0xC86A2008u);
  const std::string log = LogText();
  EXPECT_EQ(MaskOf(log, "_VoskGenericTestRxFilters: Error, no link!\n"), "00900000") << log;
  EXPECT_EQ(log.find("Starting Unicast"), std::string::npos);
  EXPECT_EQ(node_->TestState, 2u);
}

TEST_F(RxFiltersHealthy, MissingArgumentsAreRefused) {
  VOSK_TXRX_PARAMETERS parameters{};
  EXPECT_EQ(_VoskGenericTestRxFilters(nullptr, &stop_), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskGenericTestFiveTupleFilters(nullptr, &parameters, nullptr, &stop_), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskGenericTestFiveTupleFilters(node_, nullptr, nullptr, &stop_), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskExpectedTupleQueue(nullptr, 0), 0u);
}

TEST_F(RxFiltersHealthy, AStopFlagAlreadySetIsNotRun) {
  stop_ = 1;
  EXPECT_EQ(VoskTestRxFilters(node_, &stop_), OXA_INVALID_PARAMETER);
}

// Filters that pass everything fail the unicast phase (8 counted); the
// multicast phase passes and does not clear that failure.
TEST_F(RxFiltersPassAll, EightCountedIsAnUnexpectedPacket) {
  StartLog(0x100000 | kLogMask);
  EXPECT_EQ(VoskTestRxFilters(node_, &stop_), kUnexpectedPacket);
  const std::string log = LogText();
  EXPECT_NE(log.find("Debug: Sent 7 packets received 8 packets\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Debug: Sent 7 packets received 7 packets\n"), std::string::npos) << "multicast passes";
  EXPECT_EQ(MaskOf(log, "_VoskGenericTestRxFilters: Error: Received unexpected packets. Negative test failure\n"),
            "00900000");
}

// Filters that drop everything: only the promiscuous frame is counted.
TEST_F(RxFiltersDropAll, OneCountedIsAMissingPacket) {
  StartLog(0x100000 | kLogMask);
  EXPECT_EQ(VoskTestRxFilters(node_, &stop_), kNotReceived);
  const std::string log = LogText();
  EXPECT_EQ(MaskOf(log, "_VoskGenericTestRxFilters: Error: Sent 7 packets but only received 1 packets\n"),
            "00900000")
      << log;
}

TEST_F(RxFiltersHealthy, EveryFlowArrivesOnItsPredictedQueue) {
  const std::uint32_t filters = OxaGetFilterCount(node_->AdapterHandle, 1);
  ASSERT_GT(filters, 0u);
  StartLog(0x100000 | kLogMask);
  EXPECT_EQ(RunTuple(), OXA_SUCCESS);
  const std::string log = LogText();
  EXPECT_NE(log.find("Starting 5 Tuple Filter Support in HW test\n"), std::string::npos);
  EXPECT_NE(log.find("Exiting 5 tuple Offload test with status 0.\n"), std::string::npos);
  std::size_t received = 0;
  std::size_t off_zero = 0;
  for (std::size_t at = 0; (at = log.find("Packet received in queue ", at)) != std::string::npos; ++at) {
    ++received;
    if (log[at + 25] != '0') ++off_zero;
  }
  EXPECT_EQ(received, 2 * filters) << log;
  EXPECT_EQ(off_zero, filters) << "each filter's flow on its own queue, each non-matching flow on 0";
  EXPECT_EQ(OxaGetEnabledOffloads(node_->AdapterHandle), 0u);
  EXPECT_EQ(OxaGetCurrentTxQueue(node_->AdapterHandle), 0u);
  EXPECT_EQ(OxaGetCurrentRxQueue(node_->AdapterHandle), 0u);
}

// A fully masked filter steers nothing: both of its frames are expected,
// and arrive, on the default queue.
TEST_F(RxFiltersHealthy, AFilterWithMaskFifteenIsExpectedOnTheDefaultQueue) {
  diag_test_hook::masked_tuple_filter = 2;
  StartLog(0x100000 | kLogMask);
  EXPECT_EQ(RunTuple(), OXA_SUCCESS);
  const std::string log = LogText();
  std::size_t off_zero = 0;
  for (std::size_t at = 0; (at = log.find("Packet received in queue ", at)) != std::string::npos; ++at)
    if (log[at + 25] != '0') ++off_zero;
  EXPECT_EQ(off_zero, OxaGetFilterCount(node_->AdapterHandle, 1) - 1);
}

TEST_F(RxFiltersHealthy, WithoutTheFamilySetUpNothingIsTouched) {
  const auto kept = VoskSlot<VOSK_SLOT_BuildTupleFilters>(node_);
  VoskSetSlot<VOSK_SLOT_BuildTupleFilters>(node_, nullptr);
  ASSERT_EQ(OxaSetOffloadMode(node_->AdapterHandle, 0x4000000), OXA_SUCCESS);
  const OXA_STATUS result = RunTuple();
  const std::uint32_t offloads = OxaGetEnabledOffloads(node_->AdapterHandle);
  (void)OxaSetOffloadMode(node_->AdapterHandle, 0);
  VoskSetSlot<VOSK_SLOT_BuildTupleFilters>(node_, kept);
  EXPECT_EQ(result, OXA_STATUS_NOT_IMPLEMENTED);
  EXPECT_NE(offloads, 0u) << "the clean-up did not run on an adapter the test never started";
}

// A frame that cannot be sent ends its phase's sending with the transmit
// status, skips the promiscuous check, and fails both phases.
TEST_F(RxFiltersDmaDead, ATransmitFailureEndsEachPhase) {
  StartLog(0x100000 | kLogMask);
  const OXA_STATUS result = VoskTestRxFilters(node_, &stop_);
  const std::string log = LogText();
  EXPECT_NE(result, OXA_SUCCESS);
  EXPECT_NE(result, kNotReceived);
  EXPECT_NE(result, kUnexpectedPacket);
  const std::string line = std::string("_VoskGenericTestRxFilters: Unable to transmit packets - ") +
                           OxaGetStatusCodeDescription(result) + "\n";
  EXPECT_EQ(MaskOf(log, line), "00900000") << log;
  EXPECT_NE(log.find(line, log.find("Starting Multicast")), std::string::npos) << "the multicast phase still runs";
  EXPECT_EQ(log.find("Sent packet"), std::string::npos);
  EXPECT_EQ(log.find("Checking that Promiscuous mode"), std::string::npos);
}

// The 5-tuple test's first frame that cannot be sent ends it.
TEST_F(RxFiltersDmaDead, TheTupleTestEndsAtAFailedSend) {
  VOSK_TXRX_PARAMETERS parameters{};
  parameters.PacketSize = 128;
  parameters.EnableOffloads = 0x4000000;
  parameters.ConfirmEveryTransmit = 1;
  VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
  settings.LoopbackMode = 1;
  StartLog(0x100000 | kLogMask);
  EXPECT_EQ(_VoskGenericTestFiveTupleFilters(node_, &parameters, &settings, &stop_), 0xC86B7004u);
  const std::string log = LogText();
  EXPECT_EQ(log.find("Packet received in queue"), std::string::npos);
  EXPECT_NE(log.find("Exiting 5 tuple Offload test with status -932483068.\n"), std::string::npos) << log;
  EXPECT_EQ(parameters.AcceptBroadcastPackets, 1);
}

TEST(ExpectedTupleQueue, TheFilterQueueTheMaskAndTheClassDefaults) {
  OXA_TUPLE_FILTER filters[3] = {};
  filters[0].Further[VOSK_TUPLE_FILTER_QUEUE_BYTE] = 3;
  filters[1].Further[VOSK_TUPLE_FILTER_QUEUE_BYTE] = 4;
  filters[1].Further[VOSK_TUPLE_FILTER_MASK_BYTE] = 15;
  filters[1].Protocol = 2;
  filters[2].Further[VOSK_TUPLE_FILTER_QUEUE_BYTE] = 5;
  filters[2].Further[VOSK_TUPLE_FILTER_MASK_BYTE] = 14;
  OXA_TUPLE_FILTER_SETTINGS settings{};
  settings.Filters = filters;
  const std::uint32_t defaults[3] = {6, 7, 9};
  std::memcpy(settings.Settings + VOSK_TUPLE_SETTINGS_DEFAULT_QUEUES, defaults, sizeof defaults);
  settings.Generated[0].Protocol = 1;
  settings.Generated[1].Protocol = 7;   // no such class: class 0's default
  settings.Generated[3].Protocol = 3;   // the first class past the three
  settings.Generated[2].Protocol = 2;
  struct Row {
    std::uint32_t i, queue;
  } rows[] = {{0, 3}, {1, 7}, {2, 9}, {3, 6}, {4, 5}, {5, 9}, {7, 6}};
  for (const Row& r : rows) EXPECT_EQ(_VoskExpectedTupleQueue(&settings, r.i), r.queue) << "packet " << r.i;
}

TEST_F(TupleQueueStuck, AFlowOffItsQueueIsMissing) {
  StartLog(kLogMask);
  EXPECT_EQ(RunTuple(), kNotReceived);
  const std::string log = LogText();
  EXPECT_EQ(MaskOf(log, "No packet received in 5 Tuple offload test.\n"), "00900000") << log;
}

}  // namespace diag_rx_filters_test

namespace diag_rx_filters_test {

// The receive-address test on the 10G Frandle and the 40G models (their
// address tables and promiscuous modes; no fault knob on these two).
template <typename Family>
class RxFiltersFamily : public testing::Test {
 protected:
  static constexpr DiagFamily kFamily = Family::value;
  static void SetUpTestSuite() {
    DiagTestHookScope hook;
    nlohmann::json description = DiagEngineMachine(kFamily, "");
    description["pci"]["functions"][0]["model"]["datapath"].erase("capture");   // no capture file
    node_ = DiagOpenFirstNode(description, DiagEngineInitFlags(kFamily), machine_, list_);
  }
  static void TearDownTestSuite() { DiagCloseNode(machine_, list_, node_); }
  void SetUp() override {
    ASSERT_NE(node_, nullptr);
    node_->LoopbackMode = 1;
  }
  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }
  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* node_ = nullptr;
  std::int32_t stop_ = 0;
};

using OtherFamilies = testing::Types<DiagTenG, DiagFortyG>;
TYPED_TEST_SUITE(RxFiltersFamily, OtherFamilies, DiagFamilyNames);

TYPED_TEST(RxFiltersFamily, BothPhasesCountSeven) {
  const std::filesystem::path log = this->machine_->directory() / "diag.log";
  ASSERT_TRUE(DiagStartLog(log, 0x100000));
  EXPECT_EQ(VoskTestRxFilters(this->node_, &this->stop_), OXA_SUCCESS);
  const std::string text = DiagLogText(log);
  std::size_t counted = 0;
  for (std::size_t at = 0; (at = text.find("Debug: Sent 7 packets received 7 packets\n", at)) != std::string::npos;
       ++at)
    ++counted;
  EXPECT_EQ(counted, 2u) << text;
  EXPECT_NE(text.find("Sent packet 6 to 01-"), std::string::npos);
}

}  // namespace diag_rx_filters_test
