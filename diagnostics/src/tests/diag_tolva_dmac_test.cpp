// The 1G DMA-coalescing test (Pembrix) through the library's entry on the
// default machine's Pembrix port: coalescing goes on with the timer as it
// stands, 100 packets go out in MAC loopback on the adapter as it is and the
// transmit test's status is the answer; a coalescing engine that never wakes
// the transmit DMA fails it. Hosmi has no such test.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/clock.h"

namespace diag_tolva_dmac_test {

constexpr std::uint32_t kTolvaDmacControl = 0x2508;

struct TolvaDmacOutcome {
  OXA_STATUS status = 1;
  std::uint32_t control_after = 0;
  std::uint64_t sent = 0;
  std::uint64_t elapsed_ns = 0;  // virtual time the test took
  bool installed = false;
};

TolvaDmacOutcome TolvaDmacRun(int bus, const nlohmann::json& model) {
  TolvaDmacOutcome out;
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(DiagDefaultMachineBus(bus, model), VOSK_INIT_FLAG_TXRX, machine, list);
  EXPECT_NE(node, nullptr);
  if (node != nullptr) {
    out.installed = VoskSlot<VOSK_SLOT_TestDmac>(node) == &_VoskPembrixTestDmac;
    const std::uint64_t sent = node->Statistics.PacketsSent;
    const std::uint64_t start = sim::now_ns();
    out.status = VoskTestDmac(node);
    out.elapsed_ns = sim::now_ns() - start;
    out.sent = node->Statistics.PacketsSent - sent;
    (void)OxaReadMacRegister32(node->AdapterHandle, kTolvaDmacControl, &out.control_after);
  }
  DiagCloseNode(machine, list, node);
  return out;
}

TEST(TolvaDmac, CoalescingGoesOnAndTheTransmitTestDecides) {
  struct Case {
    const char* name;
    nlohmann::json model;
    OXA_STATUS status;
    std::uint32_t control_after;
    std::uint64_t sent;
  };
  const Case cases[] = {
      {"healthy", nlohmann::json::object(), OXA_SUCCESS, 0x80000000u, 100},
      // The timer stays as it was.
      {"timer 5", {{"datapath", {{"dmac", {{"timer", 5}}}}}}, OXA_SUCCESS, 0x80000005u, 100},
      {"DMA never wakes", {{"datapath", {{"dmac", {{"stalls", true}}}}}}, 0xC86B7004u, 0x80000000u, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TolvaDmacOutcome out = TolvaDmacRun(0x77, c.model);
    EXPECT_TRUE(out.installed);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.control_after, c.control_after);
    EXPECT_EQ(out.sent, c.sent);
  }
}

// The timer sets the pacing: each pause of the transmit engine lasts timer x
// 64 us, so the run with timer 5 takes a whole number (at least one) of
// 320 us periods longer than the one with timer 0.
TEST(TolvaDmac, TheTimerPacesThePackets) {
  const TolvaDmacOutcome plain = TolvaDmacRun(0x77, nlohmann::json::object());
  const TolvaDmacOutcome paced = TolvaDmacRun(0x77, {{"datapath", {{"dmac", {{"timer", 5}}}}}});
  ASSERT_EQ(plain.status, OXA_SUCCESS);
  ASSERT_EQ(paced.status, OXA_SUCCESS);
  ASSERT_GT(paced.elapsed_ns, plain.elapsed_ns);
  const std::uint64_t extra = paced.elapsed_ns - plain.elapsed_ns;
  EXPECT_GE(extra, 320'000u);
  EXPECT_EQ(extra % 320'000u, 0u) << extra;
}

TEST(TolvaDmac, HosmiHasNone) {
  const TolvaDmacOutcome out = TolvaDmacRun(0x76, nlohmann::json::object());
  EXPECT_FALSE(out.installed);
  EXPECT_EQ(out.status, 0xC86A0003u);
  EXPECT_EQ(out.control_after, 0u);
}

// The stalling engine only sleeps while coalescing is on: the same transmit
// in MAC loopback passes before the test turns coalescing on.
TEST(TolvaDmac, TheStallNeedsCoalescingOn) {
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(
      DiagDefaultMachineBus(0x77, {{"datapath", {{"dmac", {{"stalls", true}}}}}}), VOSK_INIT_FLAG_TXRX, machine, list);
  ASSERT_NE(node, nullptr);
  VOSK_LINK_SETTINGS link{};
  link.Size = sizeof link;
  link.AdvertisedSpeedDuplex = 32;
  link.ForcedSpeedDuplex = 32;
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

// Without a node the test answers its own failure code.
TEST(TolvaDmac, MissingNodeFailsTheTest) { EXPECT_EQ(_VoskPembrixTestDmac(nullptr), 0xC86B8024u); }

}  // namespace diag_tolva_dmac_test
