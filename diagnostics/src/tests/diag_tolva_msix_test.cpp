// The 1G MSI-X interrupt test (test 44) by variant on the Cuvat and Jarnel
// benches and the default machine's Hosmi and Pembrix: every vector's message
// arrives through the row's routing (IVAR, the vector maps, EICR bit n), and
// the MSI and MSI-X control words and the MSI-X table are as they were
// afterwards. A lost message, a dead cause and a masked vector that delivers
// at once show in the result or the log; the propagation test sees the
// legacy interrupt through the driver stand-in.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/pci_i.h"
#include "sim/devices/tolva_interrupts.h"
#include "sim/machine_loader.h"

namespace diag_tolva_msix_test {

nlohmann::json MsixBench(const char* device_id, const nlohmann::json& model = nlohmann::json::object()) {
  nlohmann::json d = sim::DefaultDescription();
  nlohmann::json f = {{"name", "tolva0"},
                      {"bus", 0x76},
                      {"device", 0},
                      {"function", 0},
                      {"vendor_id", "0x1F5A"},
                      {"device_id", device_id},
                      {"class_code", "0x020000"},
                      {"model", {{"kind", "tolva"}, {"device_id", device_id}}}};
  f["model"].update(model);
  d["pci"]["functions"].push_back(f);
  return d;
}

nlohmann::json MsixCuvat(const nlohmann::json& model = nlohmann::json::object()) { return MsixBench("0x1A10", model); }
nlohmann::json MsixJarnel(const nlohmann::json& model = nlohmann::json::object()) { return MsixBench("0x1A90", model); }
nlohmann::json MsixHosmi(const nlohmann::json& model = nlohmann::json::object()) {
  return DiagDefaultMachineBus(0x76, model);
}
nlohmann::json MsixPembrix(const nlohmann::json& model = nlohmann::json::object()) {
  return DiagDefaultMachineBus(0x77, model);
}

constexpr std::uint32_t kMsixTableDwords = sim::kTolvaMsixVectors * 4;

// What configuration space and the MSI-X table hold.
struct MsixDeviceState {
  std::uint32_t msi_control = 0;
  std::uint32_t msix_control = 0;
  std::array<std::uint32_t, kMsixTableDwords> table{};
  bool operator==(const MsixDeviceState&) const = default;
};

MsixDeviceState MsixSnapshot(VOSK_ADAPTER_NODE* node) {
  MsixDeviceState s;
  (void)OxaReadPciConfig32(&node->Location, sim::kTolvaMsiCapability / 4, &s.msi_control);
  (void)OxaReadPciConfig32(&node->Location, sim::kTolvaMsixCapability / 4, &s.msix_control);
  for (std::uint32_t i = 0; i < kMsixTableDwords; ++i)
    (void)OxaReadMsixBarRegister32(node->AdapterHandle, i, &s.table[i]);
  return s;
}

struct MsixRun {
  OXA_STATUS status = 0;
  std::string log;
  MsixDeviceState before;
  MsixDeviceState after;
};

// Test 44 on the first adapter of the description. The table is given
// recognisable contents first, so a restore that misses a word shows.
MsixRun RunMsixTest(const nlohmann::json& description) {
  MsixRun run;
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(description, VOSK_INIT_FLAG_TXRX, machine, list);
  EXPECT_NE(node, nullptr);
  if (node != nullptr) {
    for (std::uint32_t i = 0; i < kMsixTableDwords; ++i)
      (void)OxaWriteMsixBarRegister32(node->AdapterHandle, i, i % 4 == 3 ? 1 : 0xA0000000u + i);
    run.before = MsixSnapshot(node);
    const std::filesystem::path path = machine->directory() / "msix.log";
    EXPECT_TRUE(DiagStartLog(path, TOLVA_DIAG_DEBUG_FAILURE | TOLVA_DIAG_DEBUG_PROGRESS));
    run.status = VoskPerformDiagnosticTest(node, nullptr, 0, 44, nullptr, nullptr, 0);
    run.log = DiagLogText(path);
    OxaSetDebugPrintMask(0);
    run.after = MsixSnapshot(node);
    (void)VoskReleaseAdapter(node);
  }
  DiagCloseNode(machine, list, node);
  return run;
}

bool MsixHas(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

struct MsixRowCase {
  const char* name;
  nlohmann::json description;
  const char* entering;
  const char* last_line;  // the last vector's step
  const char* past_line;  // a step past the last vector: never logged
};

TEST(TolvaMsix, EachVariantPassesAndPutsTheDeviceBack) {
  const MsixRowCase cases[] = {
      {"Cuvat: 5 vectors, causes 20-24", MsixCuvat(), "Entering Cuvat MSI-X Interrupt Test\n",
       "Testing MSIx for vector 4. Wrote 0x000ccccc to IVAR\n", " Bit 25, Setting IMS"},
      {"Pexer (the second Cuvat type)", MsixBench("0x1A13"), "Entering Cuvat MSI-X Interrupt Test\n",
       "Testing MSIx for vector 4. Wrote 0x000ccccc to IVAR\n", " Bit 25, Setting IMS"},
      {"Hosmi: 10 vectors, the last through cause 26", MsixHosmi(), "Entering Hosmi MSI-X Interrupt Test\n",
       " MSI-X Interrupt Test: Pass 9, Read EICR: 80000000\n", " Pass 10,"},
      {"Jarnel: 10 of 25 vectors (the table's size)", MsixJarnel(), "Entering Jarnel MSI-X Interrupt Test\n",
       "10 MSIx vectors enabled by PCI-E 0x72 (EEPROM word 0x16)\n", "for DWORD 43\n"},
      {"Pembrix: the Jarnel variant, 5 vectors", MsixPembrix(), "Entering Jarnel MSI-X Interrupt Test\n",
       " Reading PBACL (0x5b68) = 0x00000010\n", "for DWORD 23\n"},
  };
  for (const MsixRowCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MsixRun run = RunMsixTest(c.description);
    EXPECT_EQ(run.status, OXA_SUCCESS);
    EXPECT_TRUE(MsixHas(run.log, c.entering)) << run.log;
    EXPECT_TRUE(MsixHas(run.log, c.last_line));
    EXPECT_FALSE(MsixHas(run.log, c.past_line));
    EXPECT_FALSE(MsixHas(run.log, "Failed"));
    EXPECT_TRUE(run.after == run.before);
    EXPECT_EQ(run.after.table, run.before.table);
  }
}

TEST(TolvaMsix, ALostMessageFailsEveryVariant) {
  struct {
    const char* name;
    nlohmann::json description;
    const char* last_good;  // logged before the lost vector
  } const cases[] = {
      {"Cuvat, vector 2", MsixCuvat({{"interrupts", {{"lost_vectors", 0x4}}}}),
       "Testing MSIx for vector 2. Wrote 0x000aaaaa to IVAR\n"},
      {"Hosmi, vector 9 (cause 26)", MsixHosmi({{"interrupts", {{"lost_vectors", 0x200}}}}),
       " MSI-X Interrupt Test: Pass 8, Read EICR: 40000000\n"},
      {"Jarnel, vector 6", MsixJarnel({{"interrupts", {{"lost_vectors", 0x40}}}}),
       " Setting bit 0=1 in MSIx Vector control for DWORD 27\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MsixRun run = RunMsixTest(c.description);
    EXPECT_EQ(run.status, 0xC86B8002u);
    EXPECT_TRUE(MsixHas(run.log, c.last_good));
    EXPECT_TRUE(MsixHas(run.log, " MSI-X Interrupt Test: Failed. Message Received/Expected "));
    EXPECT_TRUE(run.after == run.before);
  }
}

TEST(TolvaMsix, TheJarnelFailureLogsTheEntryAndStops) {
  const MsixRun run = RunMsixTest(MsixJarnel({{"interrupts", {{"lost_vectors", 0x8}}}}));
  EXPECT_EQ(run.status, 0xC86B8002u);
  // The slot still holds the fill pattern; vector 3's data is ~(1 << 3).
  EXPECT_TRUE(MsixHas(run.log, " MSI-X Interrupt Test: Failed. Message Received/Expected 55555555/FFFFFFF7\n"));
  EXPECT_TRUE(MsixHas(run.log, " MSIx Table[3] DWORD2 = 0xfffffff7\n"));
  EXPECT_TRUE(MsixHas(run.log, " MSIx Table[3] DWORD3 = 0x00000000\n"));
  EXPECT_TRUE(MsixHas(run.log, "Vectors test 3 out of 10. InterruptRegister = 0x00000000 (should be 0)."));
  EXPECT_FALSE(MsixHas(run.log, "for DWORD 19\n"));
}

// Every message arrives, but the causes stay in EICR: the auto-clear checks
// of both extended-cause variants fail.
TEST(TolvaMsix, CausesLeftInEicrFailTheAutoClearChecks) {
  const nlohmann::json knob = {{"interrupts", {{"auto_clear_ignored", true}}}};
  const MsixRun jarnel = RunMsixTest(MsixJarnel(knob));
  EXPECT_EQ(jarnel.status, 0xC86B8002u);
  EXPECT_FALSE(MsixHas(jarnel.log, "Message Received/Expected 5"));
  EXPECT_TRUE(MsixHas(jarnel.log, "MSI-X Interrupt Test:  Failed Auto-Clear test."));
  EXPECT_TRUE(MsixHas(jarnel.log, "Vectors test 10 out of 10. InterruptRegister = 0x000003ff (should be 0)."));
  EXPECT_TRUE(jarnel.after == jarnel.before);
  const MsixRun hosmi = RunMsixTest(MsixHosmi(knob));
  EXPECT_EQ(hosmi.status, 0xC86B8002u);
  EXPECT_TRUE(MsixHas(hosmi.log, " MSI-X Interrupt Test: Pass 9, Read EICR: 80000000\n"));
  EXPECT_FALSE(MsixHas(hosmi.log, "Failed. Message Received/Expected"));
  EXPECT_TRUE(hosmi.after == hosmi.before);
}

TEST(TolvaMsix, ACuvatDeadCauseStopsAtItsFirstVector) {
  const MsixRun run = RunMsixTest(MsixCuvat({{"interrupts", {{"dead_causes", 1u << 22}}}}));
  EXPECT_EQ(run.status, 0xC86B8002u);
  EXPECT_TRUE(MsixHas(run.log, " Bit 21, Received MSIx message buffer of 0xfffffffe correctly\n"));
  EXPECT_TRUE(MsixHas(run.log, " Failed. The ICR did not respond to the ICS trigger for bit 4194304\n"));
  EXPECT_FALSE(MsixHas(run.log, " Bit 23, Setting IMS"));
  EXPECT_FALSE(MsixHas(run.log, "Testing MSIx for vector 1."));
  EXPECT_TRUE(run.after == run.before);
}

// The Jarnel test unmasks before it looks at the slot, so a vector that
// delivers while masked still passes; the pending bits it logs tell.
TEST(TolvaMsix, AMaskedVectorThatDeliversShowsOnlyInThePendingBits) {
  const MsixRun healthy = RunMsixTest(MsixJarnel());
  const MsixRun knob = RunMsixTest(MsixJarnel({{"interrupts", {{"masked_vector_delivers", true}}}}));
  EXPECT_EQ(healthy.status, OXA_SUCCESS);
  EXPECT_TRUE(MsixHas(healthy.log, " Reading PBACL (0x5b68) = 0x00000004\n"));
  EXPECT_EQ(knob.status, OXA_SUCCESS);
  EXPECT_FALSE(MsixHas(knob.log, " Reading PBACL (0x5b68) = 0x00000004\n"));
  EXPECT_TRUE(MsixHas(knob.log, " Reading PBACL (0x5b68) = 0x00000000\n"));
}

TEST(TolvaMsix, WithoutVectorsOrAVariantNothingRuns) {
  // Faddo (id 20) offers no MSI-X capability: the slot passes untouched.
  const MsixRun faddo = RunMsixTest(MsixBench("0x1A05"));
  EXPECT_EQ(faddo.status, OXA_SUCCESS);
  EXPECT_FALSE(MsixHas(faddo.log, "MSI-X Interrupt Test"));
  // Asked directly, the dispatcher has no variant for it.
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(MsixBench("0x1A05"), VOSK_INIT_FLAG_TXRX, machine, list);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(_VoskTolvaRunMsixTestForMacType(node), 0xC86A2026u);
  (void)VoskReleaseAdapter(node);
  DiagCloseNode(machine, list, node);
}

struct PropagationRun {
  BOOLEAN result = FALSE;
  std::string log;
};

PropagationRun RunPropagation(const nlohmann::json& description) {
  PropagationRun run;
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(description, VOSK_INIT_FLAG_TXRX, machine, list);
  EXPECT_NE(node, nullptr);
  if (node != nullptr) {
    const std::filesystem::path path = machine->directory() / "propagation.log";
    EXPECT_TRUE(DiagStartLog(path, TOLVA_DIAG_DEBUG_PROGRESS));
    run.result = _VoskTolvaTestInterruptPropagation(node);
    run.log = DiagLogText(path);
    OxaSetDebugPrintMask(0);
    (void)VoskReleaseAdapter(node);
  }
  DiagCloseNode(machine, list, node);
  return run;
}

TEST(TolvaMsix, PropagationSeesTheLegacyInterrupt) {
  const PropagationRun healthy = RunPropagation(MsixHosmi());
  EXPECT_EQ(healthy.result, TRUE);
  EXPECT_TRUE(MsixHas(healthy.log, "Interrupt HAS been propagated to the system\n"));

  // Cause 0 never set: no interrupt reaches the system.
  const PropagationRun dead = RunPropagation(MsixHosmi({{"interrupts", {{"dead_causes", 1}}}}));
  EXPECT_EQ(dead.result, FALSE);
  EXPECT_TRUE(MsixHas(dead.log, "Interrupt has not been propagated to the system\n"));

  // No legacy line: notification cannot be set up and no register is touched.
  nlohmann::json no_line = MsixHosmi();
  for (auto& f : no_line["pci"]["functions"]) f["interrupt_pin"] = 0;
  const PropagationRun none = RunPropagation(no_line);
  EXPECT_EQ(none.result, FALSE);
  EXPECT_TRUE(MsixHas(none.log, "Initializing Interrupts\n"));
  EXPECT_FALSE(MsixHas(none.log, "Beginning Interrupt Propogation Test"));
}

}  // namespace diag_tolva_msix_test
