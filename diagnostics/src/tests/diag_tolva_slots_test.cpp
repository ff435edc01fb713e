// Small 1G slots at their edges: the firmware-interface test by the host
// interface's state, the supported-test list's argument checks, and the
// Plaxen slot at the last id that has it.
#include <gtest/gtest.h>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_vlan.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sim/machine_loader.h"

namespace diag_tolva_slots_test {

nlohmann::json OneAdapter(const char* device_id, const nlohmann::json& model = nlohmann::json::object()) {
  nlohmann::json d = sim::DefaultDescription();
  nlohmann::json f = {{"name", "tolva0"},   {"bus", 0x76},           {"device", 0},
                      {"function", 0},      {"vendor_id", "0x1F5A"}, {"device_id", device_id},
                      {"class_code", "0x020000"},
                      {"model", {{"kind", "tolva"}, {"device_id", device_id}}}};
  f["model"].update(model);
  d["pci"]["functions"].push_back(f);
  return d;
}

struct Opened {
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node = nullptr;
  explicit Opened(const nlohmann::json& d) { node = DiagOpenFirstNode(d, VOSK_INIT_FLAG_TXRX, machine, list); }
  ~Opened() {
    if (node != nullptr) (void)VoskReleaseAdapter(node);
    DiagCloseNode(machine, list, node);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
};

TEST(TolvaFirmwareInterface, TheNullCommandGoesOnlyToAnEnabledInterface) {
  struct {
    const char* name;
    nlohmann::json host_interface;
    OXA_STATUS status;
  } const cases[] = {
      {"answering", nlohmann::json::object(), OXA_SUCCESS},
      {"silent", {{"answer", "never"}}, 0xC86A201C},
      {"silent but disabled", {{"answer", "never"}, {"enabled", false}}, OXA_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The firmware runs (FWSM mode 1), so the host interface is there to be asked.
    Opened open(DiagDefaultMachineBus(0x76, {{"fwsm", 2}, {"host_interface", c.host_interface}}));
    ASSERT_NE(open.node, nullptr);
    EXPECT_EQ(VoskTestFirmwareInterface(open.node), c.status);
  }
}

TEST(TolvaSlotEdges, SupportedTestsRefuseAMissingNodeOrCount) {
  Opened open(DiagDefaultMachineBus(0x76));
  ASSERT_NE(open.node, nullptr);
  const auto supported = VoskSlot<VOSK_SLOT_GetSupportedTests>(open.node);
  std::uint32_t ids[4] = {};
  std::uint32_t count = 4;
  EXPECT_EQ(supported(open.node, nullptr, ids), OXA_INVALID_PARAMETER);
  EXPECT_EQ(supported(nullptr, &count, ids), OXA_INVALID_PARAMETER);
  EXPECT_EQ(count, 4u);
}

TEST(TolvaSlotEdges, GaspoIsTheLastIdWithPlaxen) {
  Opened open(OneAdapter("0x1AA8"));
  ASSERT_NE(open.node, nullptr);
  EXPECT_EQ(OxaGetMacType(open.node->AdapterHandle), 67u);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestPlaxen>(open.node), &_VoskGenericTestPlaxen);
}

TEST(TolvaSlotEdges, ATestLinkSpeedThePhyRefusesFails) {
  // The PHY's management interface never completes: forcing 100 Mb/s fails
  // and the units are not switched on.
  Opened open(DiagDefaultMachineBus(0x76, {{"phy", {{"mdic_stuck", true}}}}));
  ASSERT_NE(open.node, nullptr);
  EXPECT_NE(VoskSlot<VOSK_SLOT_SetLinkSpeed>(open.node)(open.node, 100, nullptr), OXA_SUCCESS);
}

}  // namespace diag_tolva_slots_test
