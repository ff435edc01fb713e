// The PHY power-down test of the 1G PHY of type 8 on the Cuvat model: the
// powered-down PHY reads 0 and a device reset brings it back; a PHY that
// keeps answering while powered down fails at once, without the reset.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_d_checks.h"
#include "sim/machine_loader.h"

namespace diag_tolva_phy_power_test {

// Builds a machine description holding the default machine plus one function on bus 0x76. The
// device id goes in twice, once for the PCI function and once for the model, and the two must
// agree.
nlohmann::json PhyPowerBench(const char* device_id, const nlohmann::json& model = nlohmann::json::object()) {
  nlohmann::json d = sim::DefaultDescription();
  nlohmann::json f = {{"name", "tolva0"},   {"bus", 0x76},           {"device", 0},
                      {"function", 0},      {"vendor_id", "0x1F5A"}, {"device_id", device_id},
                      {"class_code", "0x020000"},
                      {"model", {{"kind", "tolva"}, {"device_id", device_id}}}};
  // This update merges top-level keys only: a "phy" object lands whole beside "kind" and
  // "device_id", and a key already present would be replaced, not combined.
  f["model"].update(model);
  d["pci"]["functions"].push_back(f);
  return d;
}

TEST(TolvaPhyPowerDown, ThePhyVanishesWhilePoweredDown) {
  struct {
    const char* name;
    nlohmann::json model;
    OXA_STATUS status;
    const char* line;
    bool powered_up;   // the second reset ran
  } const cases[] = {
      {"healthy", nlohmann::json::object(), OXA_SUCCESS, "Vendor ID correctly returned value. Test passed!", true},
      {"PHY live when off", {{"phy", {{"live_when_off", true}}}}, 0xC86B8011,
       "PHY ID Vendor did not return 0 - returned 0x0141. PHY did not power down", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // DiagOpenFirstNode fills both pointers by reference, and DiagCloseNode takes them back with
    // the node at the end of the case.
    sim::TempMachine* machine = nullptr;
    VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
    VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(PhyPowerBench("0x1A10", c.model), VOSK_INIT_FLAG_TXRX, machine, list);
    ASSERT_NE(node, nullptr);
    const std::filesystem::path path = machine->directory() / "phy_power.log";
    EXPECT_TRUE(DiagStartLog(path, TOLVA_DIAG_DEBUG_FAILURE | TOLVA_DIAG_DEBUG_PROGRESS));
    EXPECT_EQ(VoskTestPhyPowerDown(node), c.status);
    const std::string log = DiagLogText(path);
    // The mask call names no node, so it is cleared here before the next case opens its own
    // machine and log.
    OxaSetDebugPrintMask(0);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    // Compared as a flag, so the healthy run must log the power-up and the failing run must not.
    EXPECT_EQ(log.find("Powering PHY up") != std::string::npos, c.powered_up);
    (void)VoskReleaseAdapter(node);
    // The adapter is released first, while the machine it was opened on still exists.
    DiagCloseNode(machine, list, node);
  }
}

// Both parts answer 0xC86A0003, so the status alone cannot tell a filled slot whose test declines
// from an empty slot; the separate slot check does that.
TEST(TolvaPhyPowerDown, OtherPhyTypesAnswerThatTheTestDoesNotApply) {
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
    EXPECT_EQ(VoskSlot<VOSK_SLOT_TestPhyPowerDown>(node) != nullptr, c.filled);
    EXPECT_EQ(VoskTestPhyPowerDown(node), 0xC86A0003u);
    (void)VoskReleaseAdapter(node);
    DiagCloseNode(machine, list, node);
  }
}

}  // namespace diag_tolva_phy_power_test
