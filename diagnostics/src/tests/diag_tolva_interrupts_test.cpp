// The 1G adapter-interrupt test (test 4) by MAC type on the default
// machine's Hosmi and Pembrix and on benches of other rows: every cause of
// the row's table answers, then the same causes send their MSI message
// where the adapter has MSI. A dead cause bit stops the walk at that bit; a
// spoilt message fails the MSI part; the MSI control word is put back.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/src/pci_i.h"
#include "sim/devices/tolva_interrupts.h"
#include "sim/machine_loader.h"

namespace diag_tolva_interrupts_test {

nlohmann::json Bench(const char* device_id, const nlohmann::json& model = nlohmann::json::object()) {
  nlohmann::json d = sim::DefaultDescription();
  nlohmann::json f = {{"name", "tolva0"},   {"bus", 0x76},           {"device", 0},
                      {"function", 0},      {"vendor_id", "0x1F5A"}, {"device_id", device_id},
                      {"class_code", "0x020000"},
                      {"model", {{"kind", "tolva"}, {"device_id", device_id}}}};
  f["model"].update(model);
  d["pci"]["functions"].push_back(f);
  return d;
}

struct InterruptRun {
  OXA_STATUS status = 0;
  std::string log;
  std::uint32_t msi_control_before = 0;
  std::uint32_t msi_control_after = 0;
};

// Test 4 on the first adapter of the description, with the progress log.
InterruptRun RunInterruptTest(const nlohmann::json& description) {
  InterruptRun run;
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(description, VOSK_INIT_FLAG_TXRX, machine, list);
  EXPECT_NE(node, nullptr);
  if (node != nullptr) {
    const OXA_DEVICE_LOCATION* location = &node->Location;
    constexpr std::uint32_t kMsiDword = sim::kTolvaMsiCapability / 4;
    (void)OxaReadPciConfig32(location, kMsiDword, &run.msi_control_before);
    const std::filesystem::path path = machine->directory() / "interrupts.log";
    EXPECT_TRUE(DiagStartLog(path, TOLVA_DIAG_DEBUG_FAILURE | TOLVA_DIAG_DEBUG_PROGRESS));
    run.status = VoskPerformDiagnosticTest(node, nullptr, 0, 4, nullptr, nullptr, 0);
    run.log = DiagLogText(path);
    OxaSetDebugPrintMask(0);
    (void)OxaReadPciConfig32(location, kMsiDword, &run.msi_control_after);
    (void)VoskReleaseAdapter(node);
  }
  DiagCloseNode(machine, list, node);
  return run;
}

bool Has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

struct RowCase {
  const char* name;
  nlohmann::json description;
  int last_bit;   // the row's highest cause bit
  bool msi;       // the adapter has MSI (PCI Express rows)
};

TEST(TolvaInterrupts, EachRowsCausesAnswer) {
  const RowCase cases[] = {
      {"Mobry (0-8)", Bench("0x1A20"), 8, false},
      {"Kelfi (to 10)", Bench("0x1A24"), 10, false},
      {"Faddo (to 16)", Bench("0x1A05"), 16, true},
      {"Cuvat (to 18)", Bench("0x1A10"), 18, true},
      {"Hosmi (to 28)", DiagDefaultMachineBus(0x76), 28, true},
      {"Jarnel (to 30)", Bench("0x1A90"), 30, true},
      {"Pembrix (to 16)", DiagDefaultMachineBus(0x77), 16, true},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    const InterruptRun run = RunInterruptTest(c.description);
    EXPECT_EQ(run.status, OXA_SUCCESS);
    EXPECT_TRUE(Has(run.log, " Pass " + std::to_string(c.last_bit) + ", Setting ICS"));
    EXPECT_FALSE(Has(run.log, " Pass " + std::to_string(c.last_bit + 1) + ", Setting ICS"));
    EXPECT_FALSE(Has(run.log, "Failed"));
    EXPECT_EQ(Has(run.log, "Entering Generic PCI-E MSI Interrupt Test"), c.msi);
    EXPECT_EQ(run.msi_control_after, run.msi_control_before);
  }
}

TEST(TolvaInterrupts, TheCauseTablesOfTheRows) {
  struct {
    std::uint64_t mac_type;
    std::uint32_t bits;
  } const cases[] = {
      {0, 0x000000DF},  {2, 0x000000DF},  {1, 0x000001FF},  {3, 0x000006DF},  {6, 0x000006DF},
      {30, 0x000782D7}, {31, 0x000782D7}, {50, 0x003F92FF}, {52, 0x003F92FF}, {60, 0x17F47EDF},
      {62, 0x57D4FBFD}, {7, 0x000196DF},  {20, 0x000196DF}, {68, 0x000196DF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mac_type);
    std::uint8_t bits[32];
    _VoskTolvaGetInterruptCauseBits(c.mac_type, bits);
    std::uint32_t mask = 0;
    for (std::uint32_t i = 0; i < 32; ++i) {
      EXPECT_LE(bits[i], 1u);
      if (bits[i] != 0) mask |= 1u << i;
    }
    EXPECT_EQ(mask, c.bits);
  }
}

TEST(TolvaInterrupts, ADeadCauseStopsTheWalkThere) {
  const InterruptRun run = RunInterruptTest(DiagDefaultMachineBus(0x76, {{"interrupts", {{"dead_causes", 1u << 12}}}}));
  EXPECT_EQ(run.status, 0xC86B8002u);
  EXPECT_TRUE(Has(run.log, " Pass 11, Read ICR: "));
  EXPECT_TRUE(Has(run.log, " Failed. The ICR did not respond to the ICS trigger for bit 4096\n"));
  EXPECT_TRUE(Has(run.log, " Pass 12, Setting ICS"));
  EXPECT_FALSE(Has(run.log, " Pass 13, Setting ICS"));
  // The MSI part does not run after a failed cause walk.
  EXPECT_FALSE(Has(run.log, "Entering Generic PCI-E MSI Interrupt Test"));
  EXPECT_EQ(run.msi_control_after, run.msi_control_before);
}

TEST(TolvaInterrupts, ASpoiltMessageFailsTheMsiPart) {
  const InterruptRun run = RunInterruptTest(DiagDefaultMachineBus(0x76, {{"interrupts", {{"message_data_xor", 1}}}}));
  EXPECT_EQ(run.status, 0xC86B8002u);
  EXPECT_TRUE(Has(run.log, " Pass 28, Read ICR"));
  EXPECT_TRUE(Has(run.log, "Entering Generic PCI-E MSI Interrupt Test"));
  EXPECT_EQ(run.msi_control_after, run.msi_control_before);
}

}  // namespace diag_tolva_interrupts_test
