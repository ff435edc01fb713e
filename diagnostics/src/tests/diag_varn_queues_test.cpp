// The 10G family's DCE arbiter test (Frandle and later) in MAC loopback on a
// one-adapter machine, through the node's table: the model steers a tagged
// frame by its priority through the user-priority map to queue 16 x class,
// so a healthy port passes 500 passes of eight classes; a model that steers
// by priority nowhere leaves the frames off their class queues and the test
// fails with its status and line. Either way the multi-class layout is
// switched back and the adapter left stopped.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/ieee_varn_node.h"
#include "diagnostics/src/voskapi_slots.h"
#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace diag_varn_queues_test {

constexpr OXA_STATUS kFailedValidation = 0x486B701A;
constexpr OXA_STATUS kNoSpace = 0xC86A0002;
constexpr std::uint32_t kBufferBytes = 0x4000;
constexpr std::uint32_t kLogMask = 0x900000;  // the start line and failures, not the per-frame line
constexpr std::uint32_t kPriorityMap = 0x3020;
constexpr const char kRunning[] = "Running DCE Arbiter test\n";
constexpr const char kNotOnQueue[] = "Packet was not received on expected queue in DCE arbiter test.\n";

struct QueuesDceCase {
  const char* name;
  std::uint16_t device_id;
  const char* knobs;      // the model's datapath fields
  OXA_STATUS status;
  std::uint64_t sent;     // frames the library counted
  std::uint64_t received;
  bool failure_logged;
  bool second_buffer_missing = false;  // the receive buffer's allocation answers null
};

std::vector<QueuesDceCase> QueuesDceCases() {
  return {
      {"FrandleHealthy", VARN_DEV_ID_FRANDLE_BACKPLANE_A, "{}", OXA_SUCCESS, 500 * 8, 500 * 8, false},
      // Without the priority map: on Frandle the priority-0 frame still lands
      // on queue 0 and priority 1 misses queue 16; on Yarvel the class-less
      // queue choice already puts the first frame off queue 0.
      {"FrandlePriorityIgnored", VARN_DEV_ID_FRANDLE_BACKPLANE_A, R"({"dce": {"priority_ignored": true}})",
       kFailedValidation, 2, 1, true},
      {"YarvelPriorityIgnored", VARN_DEV_ID_YARVEL_SFP, R"({"dce": {"priority_ignored": true}})", kFailedValidation,
       1, 0, true},
      // A missing buffer ends the test before any frame, and still puts the layout back.
      {"ReceiveBufferMissing", VARN_DEV_ID_FRANDLE_BACKPLANE_A, "{}", kNoSpace, 0, 0, false, true},
  };
}

struct QueuesDceOutcome {
  OXA_STATUS status = 1;
  std::string log;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint32_t map_after = 0xFFFFFFFF;
  VOSK_TXRX_PARAMETERS parameters{};
};

QueuesDceOutcome QueuesRunDce(const QueuesDceCase& c) {
  QueuesDceOutcome out;
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  const nlohmann::json model = {{"datapath", nlohmann::json::parse(c.knobs)}};
  VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(IeeeOneVarnMachine(c.device_id, model), VOSK_INIT_FLAG_TXRX, machine, list);
  EXPECT_NE(node, nullptr);
  if (node != nullptr) {
    const auto slot = VoskSlot<VOSK_SLOT_TestDceArbiter>(node);
    EXPECT_EQ(slot, &_VoskVarnTestDceArbiter);
    VOSK_LINK_SETTINGS link;
    std::memset(&link, 0, sizeof link);
    EXPECT_EQ(_VoskVarnGetDefaultLinkSettings(node, &link), OXA_SUCCESS);
    link.LoopbackMode = 1;
    VOSK_TXRX_PARAMETERS* allocated = VoskAllocateTxrxParameters(1);
    out.parameters = *allocated;
    OxaFreeMemory(allocated, __FILE__, __LINE__);
    out.parameters.TxPacketPacingDisabled = 1;
    out.parameters.IgnoreLinkStatus = 1;
    const std::filesystem::path log = machine->directory() / "queues.log";
    EXPECT_TRUE(DiagStartLog(log, kLogMask));
    const std::uint64_t sent = node->Statistics.PacketsSent;
    const std::uint64_t received = node->Statistics.PacketsReceived;
    std::int32_t stop = 0;
    if (c.second_buffer_missing) _OxaFailAllocationsOfSize(kBufferBytes, 1, 1);
    if (slot != nullptr) out.status = slot(node, &out.parameters, &link, &stop);
    _OxaFailAllocationsOfSize(kBufferBytes, 0, 0);
    out.sent = node->Statistics.PacketsSent - sent;
    out.received = node->Statistics.PacketsReceived - received;
    out.log = DiagLogText(log);
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
    (void)OxaReadMacRegister32(node->AdapterHandle, kPriorityMap, &out.map_after);
  }
  DiagCloseNode(machine, list, node);
  return out;
}

class VarnQueuesDceTest : public testing::TestWithParam<QueuesDceCase> {};

TEST_P(VarnQueuesDceTest, EachClassArrivesOnQueueSixteenTimesClass) {
  const QueuesDceCase& c = GetParam();
  const QueuesDceOutcome out = QueuesRunDce(c);
  EXPECT_EQ(out.status, c.status) << out.log;
  EXPECT_EQ(out.sent, c.sent);
  EXPECT_EQ(out.received, c.received);
  EXPECT_NE(out.log.find(kRunning), std::string::npos) << out.log;
  EXPECT_EQ(out.log.find(kNotOnQueue) != std::string::npos, c.failure_logged) << out.log;
  // The multi-class layout is switched back in every case.
  EXPECT_EQ(out.map_after, 0u);
  EXPECT_EQ(out.parameters.PacketFormat, 0xFF190001u);
  EXPECT_EQ(out.parameters.ConfirmEveryTransmit, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, VarnQueuesDceTest, testing::ValuesIn(QueuesDceCases()),
                         [](const testing::TestParamInfo<QueuesDceCase>& i) { return std::string(i.param.name); });

}  // namespace diag_varn_queues_test
