// The Skimmet filter test on the 10G Frandle adapter in MAC loopback, through
// the test-only hook's table: its signature and then its perfect-match
// filters steer each flow to its filter's queue. The adapter is made to
// report 4 filters and 2 receive queues, so a pass sends 4 (or 8) frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskapi_features.h"
#include "diagnostics/src/voskdiag_skimmet.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/deviceops_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace diag_skimmet_test {

constexpr OXA_STATUS kNotReceived = 0xC86B7014;

// The queues the "Packet received in queue" lines name, in order.
std::vector<int> ReceivedQueues(const std::string& log) {
  std::vector<int> queues;
  const std::string key = "Packet received in queue ";
  for (std::size_t at = 0; (at = log.find(key, at)) != std::string::npos; at += key.size())
    queues.push_back(std::stoi(log.substr(at + key.size())));
  return queues;
}

std::uint32_t g_filters = 4;
std::uint32_t g_queues = 2;

template <const char* Knobs>
class SkimmetNode : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    DiagTestHookScope hook;
    // The family enables a receive queue without waiting for it: the
    // model's queues take their enable at once.
    nlohmann::json description = DiagEngineMachine(DiagFamily::k10G, "", {{"enable_us", 0}});
    description["pci"]["functions"][0]["model"]["datapath"].erase("capture");   // no capture file
    description["pci"]["functions"][0]["model"].update(nlohmann::json::parse(Knobs));
    node_ = DiagOpenFirstNode(description, VOSK_INIT_FLAG_TXRX, machine_, list_);
    if (node_ == nullptr) return;
    OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(node_->AdapterHandle);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetFilterCount>(
        record->Operations, +[](OXA_ADAPTER_HANDLE, std::uint32_t kind) -> std::uint32_t {
          return kind == 2 ? g_filters : 0;
        });
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetRxQueueCount>(
        record->Operations, +[](OXA_ADAPTER_HANDLE) -> std::uint32_t { return g_queues; });
  }
  static void TearDownTestSuite() { DiagCloseNode(machine_, list_, node_); }
  void SetUp() override {
    ASSERT_NE(node_, nullptr);
    node_->LoopbackMode = 1;
    g_filters = 4;
    g_queues = 2;
    std::srand(20261220);
  }
  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }
  std::filesystem::path LogPath() { return machine_->directory() / "diag.log"; }
  void StartLog(std::uint32_t mask) { ASSERT_TRUE(DiagStartLog(LogPath(), mask)); }
  std::string LogText() { return DiagLogText(LogPath()); }
  OXA_STATUS Run() {
    VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
    settings.LoopbackMode = 1;
    return VoskTestSkimmetFilters(node_, &settings, &stop_);
  }

  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* node_ = nullptr;
  std::int32_t stop_ = 0;
};

constexpr char kHealthy[] = R"({})";
// The steering table never finishes its initialisation: no filter is set.
constexpr char kStuckTable[] = R"({"skimmet_stuck": true})";
using SkimmetHealthy = SkimmetNode<kHealthy>;
using SkimmetStuck = SkimmetNode<kStuckTable>;

// Pass 0 (signature filters): TCP, UDP, TCP, UDP on queues 1, 0, 1, 0.
// Pass 1 (perfect filters): each filter's flow as before, each followed by a
// flow no filter matches on queue 0.
TEST_F(SkimmetHealthy, FourFiltersOnTwoQueues) {
  StartLog(0x10000 | 0x900000);
  EXPECT_EQ(Run(), OXA_SUCCESS);
  const std::string log = LogText();
  EXPECT_EQ(ReceivedQueues(log), (std::vector<int>{1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0})) << log;
  const std::size_t perfect = log.find("Entering varn_init_skimt_perfect_frandle");
  EXPECT_NE(perfect, std::string::npos) << "pass 1 programs perfect-match filters";
  EXPECT_GT(perfect, log.find("Entering varn_init_skimt_signature_frandle"));
  EXPECT_NE(log.find("Exiting Skimmet Offload test with status 0.\n"), std::string::npos);
  EXPECT_EQ(log.find("Missed count"), std::string::npos);
  EXPECT_EQ(OxaGetCurrentRxQueue(node_->AdapterHandle), 0u);
  EXPECT_EQ(OxaGetEnabledOffloads(node_->AdapterHandle), 0u);
}

// Every entry as the set-up writes it; an adapter reporting no receive
// queues counts as one, so every filter targets queue 0.
TEST_F(SkimmetHealthy, TheSetUpFillsEveryEntry) {
  for (const std::uint32_t queues : {4u, 0u}) {
  g_filters = 3;
  g_queues = queues;
  std::vector<OXA_SKIMMET_FLOW> filters(3);
  OXA_SKIMMET_SETTINGS settings{};
  settings.Filters = filters.data();
  ASSERT_EQ(_VoskSetupSkimmetTestFilters(node_, &settings), OXA_SUCCESS);
  EXPECT_EQ(settings.EnabledKinds, 7);
  EXPECT_EQ(settings.ReinitializeTables, 1);
  EXPECT_EQ(settings.PerfectMatchMode, 0);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const OXA_SKIMMET_FLOW& f = filters[i];
    EXPECT_EQ(f.VlanId, i + 1);
    EXPECT_EQ(f.AddressA[3], i + 1);
    EXPECT_EQ(f.AddressB[3], i + 257);
    EXPECT_EQ(f.AddressA[0] | f.AddressB[2], 0u);
    EXPECT_EQ(f.PortA, i + 257);
    EXPECT_EQ(f.PortB, i + 1);
    EXPECT_EQ(f.EtherType, 0x0800);
    EXPECT_EQ(f.Kind, i % 2);
    EXPECT_EQ(f.RxQueue, queues == 0 ? 0 : (i + 1) % queues);
    EXPECT_EQ(f.Enable, 1);
  }
  // Installed: the adapter keeps a copy.
  OXA_SKIMMET_SETTINGS kept{};
  std::vector<OXA_SKIMMET_FLOW> copy(3);
  kept.Filters = copy.data();
  ASSERT_EQ(OxaGetSkimmetFilters(node_->AdapterHandle, &kept), OXA_SUCCESS);
  EXPECT_EQ(copy[2].PortA, 259);
  EXPECT_EQ(kept.EnabledKinds, 7);
  }
}

TEST_F(SkimmetHealthy, MissingArgumentsAreRefused) {
  VOSK_TXRX_PARAMETERS parameters{};
  OXA_SKIMMET_SETTINGS settings{};
  EXPECT_EQ(_VoskGenericTestSkimmetFilters(nullptr, &parameters, nullptr, &stop_), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskGenericTestSkimmetFilters(node_, nullptr, nullptr, &stop_), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskSetupSkimmetTestFilters(node_, &settings), OXA_INVALID_PARAMETER) << "no filter array";
  EXPECT_EQ(_VoskSetupSkimmetTestFilters(nullptr, &settings), OXA_INVALID_PARAMETER);
}

// A frame the table does not steer lands on queue 0 instead of its filter's.
TEST_F(SkimmetStuck, AFrameOnTheDefaultQueueFails) {
  StartLog(0x900000);
  EXPECT_EQ(Run(), kNotReceived);
  const std::string log = LogText();
  EXPECT_NE(log.find("00900000:"), std::string::npos);
  for (const char* line : {"No packet received in Skimmet offload test.\n", "Missed count 1, Packet count 0 \n",
                           "Received in default queue instead \n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  EXPECT_TRUE(ReceivedQueues(log).empty());
  EXPECT_NE(log.find("Exiting Skimmet Offload test with status -932483052.\n"), std::string::npos);
}

}  // namespace diag_skimmet_test
