// The 10G DMA-coalescing test (Mendo and later) through the library's entry
// on one-adapter machines: coalescing goes on with the watchdog the port
// had, 100 packets go out in MAC loopback and the transmit test's status is
// the answer; a coalescing engine that never wakes the transmit DMA fails
// it. Generations before Mendo have no such test.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/ieee_varn_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/clock.h"

namespace diag_varn_dmac_test {

constexpr std::uint32_t kDmacControl = 0x2400;

struct DmacCase {
  const char* name;
  std::uint16_t device_id;
  const char* knobs;  // the model's datapath fields
  OXA_STATUS status;
  std::uint32_t control_after;
  std::uint64_t sent;
};

struct DmacOutcome {
  OXA_STATUS status = 1;
  std::uint32_t control_after = 0;
  std::uint64_t sent = 0;
  std::uint64_t elapsed_ns = 0;  // virtual time the test took
  bool installed = false;
};

DmacOutcome DmacRun(std::uint16_t device_id, const char* knobs) {
  DmacOutcome out;
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  const nlohmann::json model = {{"datapath", nlohmann::json::parse(knobs)}};
  VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(IeeeOneVarnMachine(device_id, model), VOSK_INIT_FLAG_TXRX, machine, list);
  EXPECT_NE(node, nullptr);
  if (node != nullptr) {
    out.installed = VoskSlot<VOSK_SLOT_TestDmac>(node) == &_VoskVarnTestDmac;
    const std::uint64_t sent = node->Statistics.PacketsSent;
    const std::uint64_t start = sim::now_ns();
    out.status = VoskTestDmac(node);
    out.elapsed_ns = sim::now_ns() - start;
    out.sent = node->Statistics.PacketsSent - sent;
    (void)OxaReadMacRegister32(node->AdapterHandle, kDmacControl, &out.control_after);
  }
  DiagCloseNode(machine, list, node);
  return out;
}

TEST(VarnDmac, CoalescingGoesOnAndTheTransmitTestDecides) {
  const DmacCase cases[] = {
      {"Mendo healthy", VARN_DEV_ID_MENDO_SFP, "{}", OXA_SUCCESS, 0x80000000u, 100},
      // The watchdog stays as it was; each packet waits one period for its write-back.
      {"Mendo watchdog 3", VARN_DEV_ID_MENDO_SFP, R"({"dmac": {"watchdog": 3}})", OXA_SUCCESS, 0x80000003u, 100},
      {"MendoEM_x healthy", VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR, "{}", OXA_SUCCESS, 0x80000000u, 100},
      {"Mendo DMA never wakes", VARN_DEV_ID_MENDO_SFP, R"({"dmac": {"stalls": true}})", 0xC86B7004u, 0x80000000u, 0},
  };
  for (const DmacCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DmacOutcome out = DmacRun(c.device_id, c.knobs);
    EXPECT_TRUE(out.installed);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.control_after, c.control_after);
    EXPECT_EQ(out.sent, c.sent);
  }
}

// The watchdog sets the pacing (watchdog x 64 us) and, with coalescing on,
// holds each write-back for a period: the run with watchdog 3 takes a whole
// number (at least one) of 192 us periods longer than the one with 0.
TEST(VarnDmac, TheWatchdogPacesThePackets) {
  const DmacOutcome plain = DmacRun(VARN_DEV_ID_MENDO_SFP, "{}");
  const DmacOutcome paced = DmacRun(VARN_DEV_ID_MENDO_SFP, R"({"dmac": {"watchdog": 3}})");
  ASSERT_EQ(plain.status, OXA_SUCCESS);
  ASSERT_EQ(paced.status, OXA_SUCCESS);
  ASSERT_GT(paced.elapsed_ns, plain.elapsed_ns);
  const std::uint64_t extra = paced.elapsed_ns - plain.elapsed_ns;
  EXPECT_GE(extra, 192'000u);
  EXPECT_EQ(extra % 192'000u, 0u) << extra;
}

TEST(VarnDmac, NoTestBeforeMendo) {
  for (std::uint16_t id : {VARN_DEV_ID_SULVEK_BACKPLANE_A, VARN_DEV_ID_FRANDLE_BACKPLANE_A, VARN_DEV_ID_YARVEL_SFP}) {
    SCOPED_TRACE(id);
    const DmacOutcome out = DmacRun(id, "{}");
    EXPECT_FALSE(out.installed);
    EXPECT_EQ(out.status, 0xC86A0003u);
  }
}

// The stalling engine only sleeps while coalescing is on: the same transmit
// in MAC loopback passes before the test turns coalescing on.
TEST(VarnDmac, TheStallNeedsCoalescingOn) {
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  const nlohmann::json model = {{"datapath", {{"dmac", {{"stalls", true}}}}}};
  VOSK_ADAPTER_NODE* node =
      DiagOpenFirstNode(IeeeOneVarnMachine(VARN_DEV_ID_MENDO_SFP, model), VOSK_INIT_FLAG_TXRX, machine, list);
  ASSERT_NE(node, nullptr);
  VOSK_LINK_SETTINGS link{};
  link.Size = sizeof link;
  link.AdvertisedSpeedDuplex = 0x80;
  link.ForcedSpeedDuplex = 0x80;
  link.LoopbackMode = 1;
  VOSK_TXRX_PARAMETERS parameters{};
  parameters.PacketsToSend = 100;
  parameters.PacketFormat = 0xFF010000;
  parameters.IgnoreLinkStatus = 1;
  std::int32_t stop = 0;
  EXPECT_EQ(VoskTestTransmit(node, &parameters, &link, nullptr, 0, nullptr, &stop), OXA_SUCCESS);
  EXPECT_EQ(VoskTestDmac(node), 0xC86B7004u);
  DiagCloseNode(machine, list, node);
}

// A missing node is refused before any register is touched.
TEST(VarnDmac, MissingNodeOrParametersRefused) {
  VOSK_TXRX_PARAMETERS parameters{};
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskVarnTestDmac(nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskVarnTestRxQueues(nullptr, &parameters, nullptr, &stop), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskVarnTestRxQueuesSulvek(nullptr, &parameters, nullptr, &stop), OXA_INVALID_PARAMETER);
  VOSK_ADAPTER_NODE node{};
  EXPECT_EQ(_VoskVarnTestRxQueues(&node, nullptr, nullptr, &stop), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskVarnTestRxQueuesSulvek(&node, nullptr, nullptr, &stop), OXA_INVALID_PARAMETER);
}

}  // namespace diag_varn_dmac_test
