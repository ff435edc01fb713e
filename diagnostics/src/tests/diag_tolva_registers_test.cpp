// The 1G register test (test 3) by MAC type: the pattern tables before id 60
// (Kelfi and Cuvat table B), the reset-value table from id 60
// on (Hosmi, Jarnel, Pembrix), and the PHY register test that follows on
// copper ports. A stuck register bit fails its row with 0xC86B8001 and its
// offset; a wrong reset value fails table D, which goes on to the rows after
// it; a PHY that drops its register-4 writes fails with 0xC86B8013 unless a
// third attempt takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sim/machine_loader.h"

namespace diag_tolva_registers_test {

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

constexpr std::uint32_t kUntouched = 0x12345678;

struct RegisterRun {
  OXA_STATUS status = 0;
  std::uint32_t offset = kUntouched;
  std::string log;
};

RegisterRun RunRegisterTest(const nlohmann::json& description) {
  RegisterRun run;
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(description, VOSK_INIT_FLAG_TXRX, machine, list);
  EXPECT_NE(node, nullptr);
  if (node != nullptr) {
    const std::filesystem::path path = machine->directory() / "registers.log";
    EXPECT_TRUE(DiagStartLog(path, TOLVA_DIAG_DEBUG_FAILURE | TOLVA_DIAG_DEBUG_PROGRESS));
    std::int32_t stop = 0;
    run.status = VoskTestAdapterRegisters(node, &run.offset, &stop);
    run.log = DiagLogText(path);
    OxaSetDebugPrintMask(0);
    (void)VoskReleaseAdapter(node);
  }
  DiagCloseNode(machine, list, node);
  return run;
}

bool Has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

struct HealthyCase {
  const char* name;
  nlohmann::json description;
  const char* first_line;   // the table's opening line
  std::uint32_t offset;     // the out value afterwards
  bool phy_test;            // copper from id 6 on
};

TEST(TolvaRegisters, EachTablePassesOnAHealthyModel) {
  const HealthyCase cases[] = {
      {"Kelfi (table B, below 6)", Bench("0x1A24"), "Testing register 00002820", 0xFFFFFFFF, false},
      {"Cuvat (table B)", Bench("0x1A10"), "Testing register 00002820", 0xFFFFFFFF, true},
      {"Sorvo (table B, copper from 6)", Bench("0x1A26"), "Testing register 00002820", 0xFFFFFFFF, true},
      {"Hosmi (table D)", DiagDefaultMachineBus(0x76), "Entering Gigabit Hosmi register test rows = 19", kUntouched, true},
      {"Jarnel (table D)", Bench("0x1A90"), "Entering Gigabit Hosmi register test rows = 19", kUntouched, true},
  };
  for (const HealthyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RegisterRun run = RunRegisterTest(c.description);
    EXPECT_EQ(run.status, OXA_SUCCESS);
    EXPECT_EQ(run.offset, c.offset);
    EXPECT_TRUE(Has(run.log, c.first_line));
    EXPECT_FALSE(Has(run.log, "FAILED"));
    EXPECT_FALSE(Has(run.log, "not expected value"));
    EXPECT_EQ(Has(run.log, "Testing PHY registers"), c.phy_test);
  }
}

// Which table a MAC type runs shows in its rows: table A (below 3) has the
// 0x29xx rows and no 0x2820, table C (50-52, 55-59) is
// table B without 0x0038 and 0x0178, and 53 and 54 only read CTRL back and
// run no table; the PHY register test follows on their copper ports.
TEST(TolvaRegisters, TheMacTypeChoosesTheTable) {
  struct {
    const char* name;
    const char* device_id;
    const char* present;                 // a row the table runs (or nullptr)
    std::vector<const char*> absent;     // rows the table must not run
    bool phy_test;                       // copper from id 6 on
  } const cases[] = {
      {"Mobry (1: table A)", "0x1A20", "Testing register 00002900", {"Testing register 00002820"}, false},
      {"Wobra (50: table C)", "0x1A48", "Testing register 00002820",
       {"Testing register 00000038", "Testing register 00000178"}, true},
      {"Stelp (53: CTRL only)", "0x1A5C", nullptr, {"Testing register"}, true},
      {"Stelp (54: CTRL only)", "0x1A5E", nullptr, {"Testing register"}, true},
      {"Garvo (55: table C)", "0x1A60", "Testing register 00002820",
       {"Testing register 00000038", "Testing register 00000178"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RegisterRun run = RunRegisterTest(Bench(c.device_id));
    EXPECT_EQ(run.status, OXA_SUCCESS) << run.log;
    EXPECT_EQ(run.offset, 0xFFFFFFFFu);
    if (c.present != nullptr) EXPECT_TRUE(Has(run.log, c.present)) << run.log;
    for (const char* line : c.absent) EXPECT_FALSE(Has(run.log, line)) << line;
    EXPECT_FALSE(Has(run.log, "CTRL Reg read"));
    EXPECT_EQ(Has(run.log, "Testing PHY registers"), c.phy_test);
  }
}

nlohmann::json Stuck(std::uint32_t offset, std::uint32_t mask, std::uint32_t value) {
  return {{"faults", {{"stuck_registers", {{{"offset", offset}, {"mask", mask}, {"value", value}}}}}}};
}

TEST(TolvaRegisters, AStuckBitFailsItsRowWithTheOffset) {
  // Bit 7 of the receive ring length never sets: the row of 0x2808 fails,
  // the rows after it are not run and the PHY is not tested.
  const RegisterRun run = RunRegisterTest(Bench("0x1A10", Stuck(0x2808, 0x80, 0)));
  EXPECT_EQ(run.status, 0xC86B8001u);
  EXPECT_EQ(run.offset, 0x2808u);
  EXPECT_TRUE(Has(run.log, "Last register tested CSR offset 00002808\n"));
  EXPECT_FALSE(Has(run.log, "Testing register 00002810"));
  EXPECT_FALSE(Has(run.log, "Testing PHY registers"));
}

TEST(TolvaRegisters, AWrongResetValueFailsTableDWhichGoesOn) {
  // The flow-control type reads 0x8809 after reset: row 7 fails and row 8
  // (0x38) is still checked; a second bad row is reported too.
  nlohmann::json model = {{"faults",
                           {{"stuck_registers",
                             {{{"offset", 0x30}, {"mask", 0xFFFF}, {"value", 0x8809}},
                              {{"offset", 0x170}, {"mask", 0x1}, {"value", 1}}}}}}};
  const RegisterRun run = RunRegisterTest(DiagDefaultMachineBus(0x76, model));
  EXPECT_EQ(run.status, 0xC86B8001u);
  EXPECT_EQ(run.offset, kUntouched);
  EXPECT_TRUE(Has(run.log, "Offset 0x00000030 not expected value. Expected/Masked = 0x00008808/0x00008809"));
  EXPECT_TRUE(Has(run.log, "Offset 0x00000170 not expected value. Expected/Masked = 0x00000000/0x00000001"));
  EXPECT_FALSE(Has(run.log, "Offset 0x00000038 not expected value"));
  EXPECT_FALSE(Has(run.log, "Testing PHY registers"));
}

TEST(TolvaRegisters, ThePhyMustKeepWhatIsWrittenWithinThreeAttempts) {
  struct {
    std::uint32_t dropped;   // register-4 writes the PHY drops
    OXA_STATUS status;
  } const cases[] = {{2, OXA_SUCCESS}, {3, 0xC86B8013}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dropped);
    const RegisterRun run = RunRegisterTest(
        DiagDefaultMachineBus(0x76, {{"phy", {{"ignored_writes", {{"4", c.dropped}}}}}}));
    EXPECT_EQ(run.status, c.status);
    std::size_t failures = 0;
    for (std::size_t at = run.log.find("PHY Read/Write Test FAILED - PHY reg 4 wrote 0x0c61 but read 0x01e1");
         at != std::string::npos; at = run.log.find("PHY Read/Write Test FAILED", at + 1))
      ++failures;
    EXPECT_EQ(failures, std::min<std::uint32_t>(c.dropped, 3));
  }
}

}  // namespace diag_tolva_registers_test
