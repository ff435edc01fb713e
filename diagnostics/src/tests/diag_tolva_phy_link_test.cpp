// The PHY link-disconnect test of the 1G PHY of type 8 on the Cuvat model, in
// its two steps around the cable being pulled: the prepare step needs the
// link, the test step sees the energy-detect status clear with the partner
// gone and set again once energy-detect power-down has put the PHY to sleep.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_d_checks.h"
#include "sim/devices/tolva_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"

namespace diag_tolva_phy_link_test {

nlohmann::json PhyLinkBench(const nlohmann::json& model) {
  nlohmann::json d = sim::DefaultDescription();
  nlohmann::json f = {{"name", "tolva0"},   {"bus", 0x76},           {"device", 0},
                      {"function", 0},      {"vendor_id", "0x1F5A"}, {"device_id", "0x1A10"},
                      {"class_code", "0x020000"},
                      {"model", {{"kind", "tolva"}, {"device_id", "0x1A10"}}}};
  f["model"].update(model);
  d["pci"]["functions"].push_back(f);
  return d;
}

// The operator pulling the cable (or plugging it back) between the steps.
void PhyLinkPullCable(sim::TempMachine* machine, bool out) {
  sim::Machine& m = machine->machine();
  std::lock_guard lock(m.lock());
  dynamic_cast<sim::TolvaModel*>(m.FindFunction(0, 0x76, 0, 0)->model.get())->SetLinkDown(out);
}

TEST(TolvaPhyLinkDisconnect, EnergyDetectReportsTheLostPartner) {
  struct {
    const char* name;
    nlohmann::json model;
    bool pull;             // the cable is pulled between the steps
    OXA_STATUS prepared;   // the prepare step's status
    OXA_STATUS tested;     // the test step's status
    const char* line;
    bool power_down_on;    // the test step turned energy-detect power-down on
  } const cases[] = {
      {"cable pulled", nlohmann::json::object(), true, OXA_SUCCESS, OXA_SUCCESS,
       "Link disconnect was validated successfully!", true},
      {"cable left in", nlohmann::json::object(), false, OXA_SUCCESS, 0xC86B8011,
       "0x11.4 is still set. No link disconnect verified", false},
      {"power-down ignored", {{"phy", {{"edpd_ignored", true}}}}, true, OXA_SUCCESS, 0xC86B8011,
       "0x11.4 is not set. No link disconnect verified", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TempMachine* machine = nullptr;
    VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
    VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(PhyLinkBench(c.model), VOSK_INIT_FLAG_TXRX, machine, list);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(VoskSlot<VOSK_SLOT_TestPhyLinkDisconnect>(node), nullptr);
    const std::filesystem::path path = machine->directory() / "phy_link.log";
    EXPECT_TRUE(DiagStartLog(path, TOLVA_DIAG_DEBUG_FAILURE | TOLVA_DIAG_DEBUG_PROGRESS));
    // A PHY left with the power-down on must be turned off by the prepare step.
    std::uint16_t control = 0;
    ASSERT_EQ(OxaReadPhyRegister16(node->AdapterHandle, 16, &control), OXA_SUCCESS);
    ASSERT_EQ(OxaWritePhyRegister16(node->AdapterHandle, 16, static_cast<std::uint16_t>(control | 0x0300)),
              OXA_SUCCESS);
    EXPECT_EQ(VoskTestPhyLinkDisconnect(node, 1), c.prepared);
    ASSERT_EQ(OxaReadPhyRegister16(node->AdapterHandle, 16, &control), OXA_SUCCESS);
    EXPECT_EQ(control & 0x0300, 0) << "prepared with the power-down off";
    if (c.pull) PhyLinkPullCable(machine, true);
    EXPECT_EQ(VoskTestPhyLinkDisconnect(node, 0), c.tested);
    const std::string log = DiagLogText(path);
    OxaSetDebugPrintMask(0);
    EXPECT_NE(log.find("Disabling EDPD bits 9:8 in register 16 then soft resetting..."), std::string::npos) << log;
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    ASSERT_EQ(OxaReadPhyRegister16(node->AdapterHandle, 16, &control), OXA_SUCCESS);
    EXPECT_EQ((control & 0x0300) == 0x0300, c.power_down_on);
    (void)VoskReleaseAdapter(node);
    DiagCloseNode(machine, list, node);
  }
}

TEST(TolvaPhyLinkDisconnect, PrepareNeedsTheLink) {
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(PhyLinkBench({{"phy", {{"partner", {{"present", false}}}}}}),
                                              VOSK_INIT_FLAG_TXRX, machine, list);
  ASSERT_NE(node, nullptr);
  const std::filesystem::path path = machine->directory() / "phy_link.log";
  EXPECT_TRUE(DiagStartLog(path, TOLVA_DIAG_DEBUG_FAILURE | TOLVA_DIAG_DEBUG_PROGRESS));
  EXPECT_EQ(VoskTestPhyLinkDisconnect(node, 1), 0xC86A2008u);
  const std::string log = DiagLogText(path);
  OxaSetDebugPrintMask(0);
  EXPECT_NE(log.find("Couldnt link. Returning error."), std::string::npos) << log;
  EXPECT_EQ(log.find("Disabling EDPD"), std::string::npos) << log;
  (void)VoskReleaseAdapter(node);
  DiagCloseNode(machine, list, node);
}

TEST(TolvaPhyLinkDisconnect, OtherPhyTypesAnswerThatTheTestDoesNotApply) {
  struct {
    const char* name;
    nlohmann::json description;
    bool filled;   // a copper port of PHY type 4 or 6 gets the slot too
  } const cases[] = {
      {"Hosmi (copper, PHY type 4 or 6)", DiagDefaultMachineBus(0x76), true},
      {"Pembrix", DiagDefaultMachineBus(0x77), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TempMachine* machine = nullptr;
    VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
    VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(c.description, VOSK_INIT_FLAG_TXRX, machine, list);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_TestPhyLinkDisconnect>(node) != nullptr, c.filled);
    for (const std::uint8_t prepare : {1, 0}) EXPECT_EQ(VoskTestPhyLinkDisconnect(node, prepare), 0xC86A0003u);
    (void)VoskReleaseAdapter(node);
    DiagCloseNode(machine, list, node);
  }
}

}  // namespace diag_tolva_phy_link_test
