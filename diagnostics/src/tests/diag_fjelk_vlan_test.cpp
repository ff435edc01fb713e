// The 40G port VLAN test on the default machine's 40G adapter and on benches
// with one switch knob: a port tag whose priority bits the switch rewrites,
// and filters that ignore the VLAN (the changed port tag still gets through).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskapi_features.h"
#include "diagnostics/src/voskapi_slots.h"
#include "sdk/oxa/adapters/module5/fjelk_d.h"
#include "sdk/oxa/adapters/module5/fjelk_d_tests.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_link.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/devices/fjelk_model.h"
#include "sim/devices/fjelk_port.h"
#include "sim/machine.h"

namespace diag_fjelk_vlan_test {

constexpr std::uint32_t kInitFlags = diag_test_hook::kFortyGTrafficInitFlags;

// The operator's stop, given once the test has sent `after` frames: the
// progress callback runs while a poll waits for a frame that does not come.
struct StopAfter {
  VOSK_ADAPTER_NODE* node;
  std::int32_t* stop;
  std::uint64_t after;
};
void StopOnceSent(void* context) {
  auto* s = static_cast<StopAfter*>(context);
  if (s->node->Statistics.PacketsSent >= s->after) *s->stop = 1;
}

struct VlanCase {
  const char* name;
  nlohmann::json model;
  OXA_STATUS status;
  const char* log;            // the failure line, or null
  std::uint64_t packets_sent; // frames the test sent
};

TEST(FjelkPortVlan, EveryIdComesBackTaggedAndAChangedTagIsStopped) {
  const VlanCase cases[] = {
      // Ids 1-50 pass, and id 50's frame under tag 51 is not received; the
      // stop given meanwhile ends the run before id 51. (A whole run of
      // the 4096 ids takes 12 s under the sanitizers.)
      {"healthy switch, stopped after id 50", nlohmann::json::object(), 0x486B6004, nullptr, 51},
      {"port tag priority rewritten", {{"datapath", {{"port_tag_priority", 5}}}}, 0x486B7020,
       "Error in VLAN Filtering. VLAN tag is incorrect.\n", 1},
      // Ids 1-49 pass, id 50 comes back, then its frame under tag 51 too.
      {"filters ignore the VLAN", {{"filters_ignore_vlan", true}}, 0xC86B7022,
       "Error in VLAN Filtering. Received packet that shouldn't be received.\n", 51},
      // Every filter removal refused: id 1's release fails.
      {"filter removal refused", {{"faults", {{{"kind", "return_code"}, {"opcode", "0x0251"}, {"code", 16},
                                                {"count", 0}}}}},
       0xC86B7024, "Error, can't release VLAN configuration.\n", 1},
  };
  for (const VlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TempMachine* machine = nullptr;
    VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
    VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(DiagDefaultMachineBus(0x18, c.model), kInitFlags, machine, list);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(VoskSlot<VOSK_SLOT_TestPortVlan>(node), &_VoskFjelkTestPortVlan);
    const std::filesystem::path log_path = machine->directory() / "diag.log";
    ASSERT_TRUE(DiagStartLog(log_path, FJELK_DIAG_DEBUG_FAILURE));
    std::int32_t stop = 0;
    const std::uint64_t sent_before = node->Statistics.PacketsSent;
    StopAfter stopper{node, &stop, sent_before + 51};
    node->Callback = StopOnceSent;
    node->CallbackContext = &stopper;
    node->CallbackInterval = 1;
    EXPECT_EQ(VoskTestPortVlan(node, nullptr, &stop), c.status);
    const std::string log = DiagLogText(log_path);
    EXPECT_EQ(node->Statistics.PacketsSent - sent_before, c.packets_sent);
    if (c.log != nullptr) EXPECT_NE(log.find(c.log), std::string::npos) << log;
    if (c.log == nullptr) EXPECT_EQ(log.find("Error"), std::string::npos) << log;
    // The adapter is left without loopback and without a port VLAN filter.
    EXPECT_EQ(_OxaFjelkLinkState(node->AdapterHandle)->vlan_filtering_active, 0u);
    auto* model = dynamic_cast<sim::FjelkModel*>(machine->machine().FindFunction(0, 0x18, 0, 0)->model.get());
    EXPECT_EQ(model->port().Loopback(), sim::FjelkLoopback::kNone);
    EXPECT_EQ(node->TestState, 0u);
    node->Callback = nullptr;
    node->CallbackInterval = 0;
    DiagCloseNode(machine, list, node);
  }
}

TEST(FjelkPortVlan, ANullNodeOrRecordIsRefused) {
  VOSK_TXRX_PARAMETERS parameters{};
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskFjelkTestPortVlan(nullptr, &parameters, nullptr, &stop), OXA_INVALID_PARAMETER);
  EXPECT_EQ(parameters.PacketsToSend, 0u);
  VOSK_ADAPTER_NODE node{};
  EXPECT_EQ(_VoskFjelkTestPortVlan(&node, nullptr, nullptr, &stop), OXA_INVALID_PARAMETER);
}

}  // namespace diag_fjelk_vlan_test
