// The 10G family's receive-queue tests of slot TestRxQueues in MAC loopback on
// one-adapter machines, through the node's table. Sulvek: frames to each of
// eight pool addresses with each class's priority must land on queue
// pool + 8 x class; a model that ignores the pool or the priority leaves them
// elsewhere. Frandle and later: RSS flows to every pool's address must land
// on the lookup-table entry inside the pool's queues; a model that steers
// hashed frames to queue 0 fails, and a frame one queue too low is named with
// its pass. Either way the layout is switched back and Plaxen turned off.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/ieee_varn_node.h"
#include "diagnostics/src/voskapi_features.h"
#include "diagnostics/src/voskapi_slots.h"
#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace diag_varn_rxqueues_test {

constexpr OXA_STATUS kFailedValidation = 0x486B701A;
constexpr OXA_STATUS kNoSpace = 0xC86A0002;
constexpr std::uint32_t kBufferBytes = 0x4000;
constexpr std::uint32_t kLogMask = 0x900000;
constexpr std::uint32_t kSulvekDce = 0x50A0;       // bit 31: the multi-class layout
constexpr std::uint32_t kSulvekPooling = 0x581C;   // bit 0: pools on
constexpr std::uint32_t kPriorityMap = 0x3020;     // Frandle and later: the multi-class layout
constexpr std::uint32_t kMultiQueue = 0x5818;      // bit 3: pools on
constexpr const char kSulvekRunning[] = "Running Multiple RX queue test\n";
constexpr const char kRssRunning[] = "Running Multiple RX queue support test using Plaxen and RSS\n";
constexpr const char kRssPassed[] = "Mutiple receive queue test passed. - All queues tested using Plaxen and RSS\n";
constexpr const char kRssMissed[] = "Packet was not received or bad packet on expected queue in Plaxen test.\n";

struct RxqCase {
  const char* name;
  std::uint16_t device_id;
  const char* knobs;  // the model's datapath fields
  OXA_STATUS status;
  std::uint64_t sent;  // frames the library counted
  std::uint64_t received;
  std::vector<const char*> lines;   // in the log
  std::vector<const char*> absent;  // not in the log
  bool buffer_missing = false;      // the receive buffer's allocation answers null
};

std::vector<RxqCase> RxqCases() {
  return {
      // Eight pools, eight classes, 100 frames each.
      {"SulvekHealthy", VARN_DEV_ID_SULVEK_BACKPLANE_A, "{}", OXA_SUCCESS, 6400, 6400, {kSulvekRunning},
       {"Packet was not received on queue"}},
      // Pool 0 passes all its classes; pool 1's first frame stays on queue 0.
      {"SulvekPoolIgnored", VARN_DEV_ID_SULVEK_BACKPLANE_A, R"({"pools": {"ignored": true}})", kFailedValidation,
       801, 800, {kSulvekRunning, "Packet was not received on queue 1 in Multiple RX queue test.\n"}, {}},
      // Class 0 of pool 0 passes; the class-1 frame misses queue 8.
      {"SulvekPriorityIgnored", VARN_DEV_ID_SULVEK_BACKPLANE_A, R"({"dce": {"priority_ignored": true}})",
       kFailedValidation, 101, 100, {"Packet was not received on queue 8 in Multiple RX queue test.\n"}, {}},
      {"SulvekBufferMissing", VARN_DEV_ID_SULVEK_BACKPLANE_A, "{}", kNoSpace, 0, 0, {kSulvekRunning}, {}, true},
      // 256 passes of two flows over the pools.
      {"FrandleHealthy", VARN_DEV_ID_FRANDLE_BACKPLANE_A, "{}", OXA_SUCCESS, 512, 512, {kRssRunning, kRssPassed},
       {kRssMissed}},
      {"MendoHealthy", VARN_DEV_ID_MENDO_SFP, "{}", OXA_SUCCESS, 512, 512, {kRssRunning, kRssPassed}, {kRssMissed}},
      // Both flows hash to table entries 0: pool 0's frames are where they
      // belong on queue 0, pool 1's first misses queue 2, and queue 1 below
      // it is empty.
      {"FrandleHashedToQueueZero", VARN_DEV_ID_FRANDLE_BACKPLANE_A, R"({"rss_faults": {"queue": true}})",
       kFailedValidation, 3, 2, {kRssRunning, kRssMissed}, {kRssPassed, "erroneously received"}},
      {"FrandleBufferMissing", VARN_DEV_ID_FRANDLE_BACKPLANE_A, "{}", kNoSpace, 0, 0, {kRssRunning}, {kRssPassed},
       true},
  };
}

struct RxqOutcome {
  OXA_STATUS status = 1;
  std::string log;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint32_t layout_after = 0xFFFFFFFF;
  std::uint32_t pools_after = 0xFFFFFFFF;
  VOSK_TXRX_PARAMETERS parameters{};
  bool sulvek = false;
};

RxqOutcome RxqRun(std::uint16_t device_id, const char* knobs, bool buffer_missing) {
  RxqOutcome out;
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  const nlohmann::json model = {{"datapath", nlohmann::json::parse(knobs)}};
  VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(IeeeOneVarnMachine(device_id, model), VOSK_INIT_FLAG_TXRX, machine, list);
  EXPECT_NE(node, nullptr);
  if (node != nullptr) {
    out.sulvek = OxaGetMacType(node->AdapterHandle) == VARN_OXA_MAC_SULVEK;
    const auto slot = VoskSlot<VOSK_SLOT_TestMultipleRxQueues>(node);
    EXPECT_EQ(slot, out.sulvek ? &_VoskVarnTestRxQueuesSulvek : &_VoskVarnTestRxQueues);
    VOSK_LINK_SETTINGS link;
    std::memset(&link, 0, sizeof link);
    EXPECT_EQ(_VoskVarnGetDefaultLinkSettings(node, &link), OXA_SUCCESS);
    link.LoopbackMode = 1;
    VOSK_TXRX_PARAMETERS* allocated = VoskAllocateTxrxParameters(1);
    out.parameters = *allocated;
    OxaFreeMemory(allocated, __FILE__, __LINE__);
    out.parameters.TxPacketPacingDisabled = 1;
    out.parameters.IgnoreLinkStatus = 1;
    const std::filesystem::path log = machine->directory() / "rxqueues.log";
    EXPECT_TRUE(DiagStartLog(log, kLogMask));
    const std::uint64_t sent = node->Statistics.PacketsSent;
    const std::uint64_t received = node->Statistics.PacketsReceived;
    std::int32_t stop = 0;
    if (buffer_missing) _OxaFailAllocationsOfSize(kBufferBytes, 1, 1);
    if (slot != nullptr) out.status = slot(node, &out.parameters, &link, &stop);
    _OxaFailAllocationsOfSize(kBufferBytes, 0, 0);
    out.sent = node->Statistics.PacketsSent - sent;
    out.received = node->Statistics.PacketsReceived - received;
    out.log = DiagLogText(log);
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
    (void)OxaReadMacRegister32(node->AdapterHandle, out.sulvek ? kSulvekDce : kPriorityMap, &out.layout_after);
    (void)OxaReadMacRegister32(node->AdapterHandle, out.sulvek ? kSulvekPooling : kMultiQueue, &out.pools_after);
  }
  DiagCloseNode(machine, list, node);
  return out;
}

class VarnRxQueuesTest : public testing::TestWithParam<RxqCase> {};

TEST_P(VarnRxQueuesTest, EveryPoolsFramesArriveOnItsQueues) {
  const RxqCase& c = GetParam();
  const RxqOutcome out = RxqRun(c.device_id, c.knobs, c.buffer_missing);
  EXPECT_EQ(out.status, c.status) << out.log;
  EXPECT_EQ(out.sent, c.sent);
  EXPECT_EQ(out.received, c.received);
  for (const char* line : c.lines) EXPECT_NE(out.log.find(line), std::string::npos) << line << out.log;
  for (const char* line : c.absent) EXPECT_EQ(out.log.find(line), std::string::npos) << line << out.log;
  // The layout is switched back and the pools are off in every case.
  EXPECT_EQ(out.layout_after & (out.sulvek ? 0x80000000u : 0xFFFFFFFFu), 0u);
  EXPECT_EQ(out.pools_after & (out.sulvek ? 1u : 8u), 0u);
  // The parameters keep what the test set.
  if (out.sulvek) {
    EXPECT_EQ(out.parameters.PacketFormat, 0xFF190001u);
    EXPECT_EQ(out.parameters.TxQueueNumber, 0xFFFFFFFFu);
  } else {
    EXPECT_EQ(out.parameters.PacketFormat, 0xFF030001u);
    EXPECT_EQ(out.parameters.EnableOffloads, 0x1000000u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VarnRxQueuesTest, testing::ValuesIn(RxqCases()),
                         [](const testing::TestParamInfo<RxqCase>& i) { return std::string(i.param.name); });

}  // namespace diag_varn_rxqueues_test
