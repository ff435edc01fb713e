// The 1G thermal alarm walk (Fennet, Gaspo) and the Pembrix Shadow RAM
// commit test through the node's slots on their models: a healthy sensor
// walks all seven states and the override is off afterwards; an overheated
// adapter, an alarm that sets a degree late or never, fail with their
// codes. A Shadow RAM commit that does not flip the active sector fails
// after the commit and word 0 is put back.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_d_checks.h"
#include "sim/machine_loader.h"

namespace diag_tolva_thermal_test {

// The tests open a node on a simulated machine, run a thermal or Shadow RAM entry and compare its
// status, its log text and the device state it leaves. RunThermalSlot does this for one
// description and copies what the checks need into a ThermalRun, since node and machine are closed
// before it returns. The hysteresis and empty-slot tests open their node themselves, because they
// look at registers and the slot table instead of one entry's result.
nlohmann::json ThermalBench(const char* device_id, const nlohmann::json& model = nlohmann::json::object()) {
  nlohmann::json d = sim::DefaultDescription();
  nlohmann::json f = {{"name", "tolva0"},   {"bus", 0x76},           {"device", 0},
                      {"function", 0},      {"vendor_id", "0x1F5A"}, {"device_id", device_id},
                      {"class_code", "0x020000"},
                      {"model", {{"kind", "tolva"}, {"device_id", device_id}}}};
  // The merge goes by top-level key: a field such as hosmi joins kind and device_id, and a nested
  // object replaces one of the same key whole.
  f["model"].update(model);
  d["pci"]["functions"].push_back(f);
  return d;
}

struct ThermalRun {
  OXA_STATUS status = 0;
  std::string log;
  std::uint32_t override_after = 0;
  std::uint16_t word_0_before = 0;
  std::uint16_t word_0_after = 0;
};

// Word 0 is read before and after the call and the override register after it, on failing runs
// too, so both entries can share this runner.
ThermalRun RunThermalSlot(const nlohmann::json& description, OXA_STATUS (*test)(VOSK_ADAPTER_NODE*)) {
  ThermalRun run;
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node =
      DiagOpenFirstNode(description, VOSK_INIT_FLAG_TXRX | VOSK_INIT_FLAG_EEPROM, machine, list);
  EXPECT_NE(node, nullptr);
  // ASSERT_NE cannot be used in a function that returns a value, so the EXPECT above reports a
  // failed open and this check keeps the null node from being used.
  if (node != nullptr) {
    (void)OxaReadEeprom16(node->AdapterHandle, 0, &run.word_0_before);
    const std::filesystem::path path = machine->directory() / "thermal.log";
    EXPECT_TRUE(DiagStartLog(path, TOLVA_DIAG_DEBUG_FAILURE | TOLVA_DIAG_DEBUG_PROGRESS));
    run.status = test(node);
    run.log = DiagLogText(path);
    // The mask is not tied to a node, so it is cleared once the text is read and does not carry
    // over into the next run.
    OxaSetDebugPrintMask(0);
    (void)OxaReadMacRegister32(node->AdapterHandle, 0x811C, &run.override_after);
    (void)OxaReadEeprom16(node->AdapterHandle, 0, &run.word_0_after);
    (void)VoskReleaseAdapter(node);
  }
  DiagCloseNode(machine, list, node);
  return run;
}

bool ThermalHas(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

struct AlarmCase {
  const char* name;
  nlohmann::json description;
  OXA_STATUS status;
  const char* line;
};

TEST(TolvaThermalAlarms, TheWalkChecksEveryStateOfTheSensor) {
  // The walk expects state 1 at 111 degrees; an alarm one degree late sets at 112, so that case
  // stops with state 1 not reached. The reading 0x105 is the sign bit 0x100 plus 5 and is logged
  // as -05.
  const AlarmCase cases[] = {
      {"Fennet healthy", ThermalBench("0x1AA0", {{"hosmi", {{"internal_temperature", 45}}}}), OXA_SUCCESS,
       "Thermal state : 6\t099\tFALSE \tFALSE \tFALSE "},
      {"Gaspo healthy", ThermalBench("0x1AA8", {{"hosmi", {{"internal_temperature", 80}}}}), OXA_SUCCESS,
       "Thermal state : 3\t121\t TRUE \t TRUE \t TRUE "},
      // Below zero the sign bit is set: the reading is not above 90.
      {"Fennet at -5", ThermalBench("0x1AA0", {{"hosmi", {{"internal_temperature", "0x105"}}}}), OXA_SUCCESS,
       "Thermal state : 0\t-05\tFALSE \tFALSE \tFALSE "},
      {"overheated", ThermalBench("0x1AA0", {{"hosmi", {{"internal_temperature", 95}}}}), 0xC86B8019,
       "Measured temperature 95 is above 90"},
      {"low alarm at 112", ThermalBench("0x1AA0", {{"hosmi", {{"internal_temperature", 45}}}, {"thermal", {{"alarm_late", 1}}}}),
       0xC86B8021, "Thermal state 1 was not reached by 111 degrees"},
      {"alarms never change", ThermalBench("0x1AA0", {{"hosmi", {{"internal_temperature", 45}}}, {"thermal", {{"alarm_late", 255}}}}),
       0xC86B8021, "Thermal state : 1\t111\tFALSE \tFALSE \tFALSE "},
  };
  for (const AlarmCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ThermalRun run = RunThermalSlot(c.description, VoskCheckOverheating);
    EXPECT_EQ(run.status, c.status) << run.log;
    EXPECT_TRUE(ThermalHas(run.log, c.line)) << run.log;
    // Bit 31 switches the override on. The failing cases are checked too, so a walk that ends
    // early must also leave it off.
    EXPECT_EQ(run.override_after & 0x80000000u, 0u);
  }
}

TEST(TolvaThermalAlarms, TheSensorSetsAndClearsAnAlarmThroughItsHysteresis) {
  // Measured 112 against the low threshold 110 (hysteresis 10); then the
  // override reports 100 (still in the hysteresis) and 99 (below it).
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(ThermalBench("0x1AA0", {{"hosmi", {{"internal_temperature", 112}}}}),
                                              VOSK_INIT_FLAG_TXRX, machine, list);
  ASSERT_NE(node, nullptr);
  OXA_ADAPTER_HANDLE h = node->AdapterHandle;
  std::uint32_t status = 0;
  // The low byte 0x6E is the threshold 110 and the byte 0x0A above the next one is the hysteresis
  // 10. Bit 30 of the status is the low alarm; bits 0 and 1 must stay clear at 112.
  ASSERT_EQ(OxaWriteMacRegister32(h, 0x8104, 0x030A006E), OXA_SUCCESS);
  ASSERT_EQ(OxaReadMacRegister32(h, 0x8110, &status), OXA_SUCCESS);
  EXPECT_EQ(status & 0x40000003u, 0x40000000u);
  // Bit 31 turns the override on and the low bits carry the temperature. 110 - 10 = 100 is the
  // last value that keeps the alarm set, so 99 below must clear it.
  ASSERT_EQ(OxaWriteMacRegister32(h, 0x811C, 0x80000000u | 100), OXA_SUCCESS);
  ASSERT_EQ(OxaReadMacRegister32(h, 0x8110, &status), OXA_SUCCESS);
  EXPECT_EQ(status & 0x40000000u, 0x40000000u);
  std::uint32_t reported = 0;
  ASSERT_EQ(OxaReadMacRegister32(h, 0x8100, &reported), OXA_SUCCESS);
  EXPECT_EQ(reported, 100u);
  ASSERT_EQ(OxaWriteMacRegister32(h, 0x811C, 0x80000000u | 99), OXA_SUCCESS);
  ASSERT_EQ(OxaReadMacRegister32(h, 0x8110, &status), OXA_SUCCESS);
  EXPECT_EQ(status & 0x40000000u, 0u);
  (void)VoskReleaseAdapter(node);
  DiagCloseNode(machine, list, node);
}

TEST(TolvaThermalAlarms, OnlyFennetAndGaspoHaveTheWalk) {
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(ThermalBench("0x1A98"), VOSK_INIT_FLAG_TXRX, machine, list);
  ASSERT_NE(node, nullptr);
  // The slots are read from the table and not called: this device id gets neither routine.
  EXPECT_EQ(VoskSlot<VOSK_SLOT_CheckOverheating>(node), nullptr);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestShadowRam>(node), nullptr);
  (void)VoskReleaseAdapter(node);
  DiagCloseNode(machine, list, node);
}

TEST(TolvaShadowRam, TheCommitMustFlipTheSectorAndWordZeroComesBack) {
  struct {
    const char* name;
    nlohmann::json model;
    OXA_STATUS status;
    const char* line;
  } const cases[] = {
      {"healthy", nlohmann::json::object(), OXA_SUCCESS, "Entering _VoskPembrixTestShadowRam"},
      {"commit in place", {{"shadow_ram", {{"commit", "in_place"}}}}, 0xC86B8023,
       "Active sector didn't change after Shadow RAM commit and is: 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the in-place case the active sector stays 0 after the commit, which is the failure the
    // test must report.
    const ThermalRun run = RunThermalSlot(DiagDefaultMachineBus(0x77, c.model), VoskTestShadowRam);
    EXPECT_EQ(run.status, c.status) << run.log;
    EXPECT_TRUE(ThermalHas(run.log, c.line)) << run.log;
    // Word 0 must match in the failing case as well, so the restore may not depend on the commit
    // having worked.
    EXPECT_EQ(run.word_0_after, run.word_0_before);
    EXPECT_FALSE(ThermalHas(run.log, "recovery failed"));
  }
}

}  // namespace diag_tolva_thermal_test
