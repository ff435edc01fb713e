// The 10G interrupt tests on one-adapter machines of the default machine's
// 10G buses: the MSI test and the MSI-X test of each generation on a healthy
// interrupt block, and each with one fault of the block: a cause that never
// rises, a lost message, a pending message kept, a masked vector that sends,
// no auto-clear, no MSI capability, a table smaller than the vectors.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_varn_nodes.h"
#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace diag_varn_interrupts_test {
namespace {

using diag_varn_nodes::VarnNodes;

constexpr std::uint32_t kIrqLogMask = VARN_DIAG_DEBUG_FAILURE | VARN_DIAG_DEBUG_PROGRESS;
constexpr OXA_STATUS kInterruptFailed = 0xC86B8002;
constexpr VOSK_TEST_ID kMsiTest = 4;
constexpr VOSK_TEST_ID kMsixTest = 44;
constexpr std::uint32_t kTableWords = 40 * 4;  // past the vectors tested, and past vector 31
constexpr int kSulvekBus = 0x70, kFrandleBus = 0x71, kYarvelBus = 0x72, kMendoBus = 0x73, kMendoEmXBus = 0x74,
              kMendoEmABus = 0x75;

std::size_t IrqCount(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// What a test leaves that it must put back: the MSI and MSI-X capability
// dwords, the first 40 MSI-X table entries and the general control register.
struct IrqState {
  std::uint32_t msi = 0;
  std::uint32_t msix = 0;
  std::vector<std::uint32_t> table;
  std::uint32_t general = 0;
  bool operator==(const IrqState&) const = default;
};

IrqState ReadIrqState(VOSK_ADAPTER_NODE* node) {
  IrqState s;
  const OXA_DEVICE_LOCATION* location = &OxaGetAdapterStructure(node->AdapterHandle)->DeviceLocation;
  (void)OxaReadPciConfig32(location, 0x50 / 4, &s.msi);
  const std::uint32_t msix = OxaGetMacType(node->AdapterHandle) == 0x30001 ? 0x60 : 0x70;
  (void)OxaReadPciConfig32(location, msix / 4, &s.msix);
  for (std::uint32_t w = 0; w < kTableWords; ++w) {
    std::uint32_t value = 0;
    (void)OxaReadMsixBarRegister32(node->AdapterHandle, w, &value);
    s.table.push_back(value);
  }
  (void)OxaReadMacRegister32(node->AdapterHandle, 0x898, &s.general);
  return s;
}

struct IrqOutcome {
  OXA_STATUS status = 1;
  std::string log;
  bool restored = false;
  std::string misuse;
};

// Opens the bus with the interrupt knobs (and other model fields), marks
// every table entry with its own values, runs one test and reads back.
IrqOutcome RunIrqTest(int bus, const nlohmann::json& model, VOSK_TEST_ID id) {
  IrqOutcome out;
  VarnNodes nodes;
  nodes.Open(DiagDefaultMachineBus(bus, model), VOSK_INIT_FLAG_TXRX);
  EXPECT_TRUE(nodes.ok());
  if (!nodes.ok()) {
    nodes.Close();
    return out;
  }
  VOSK_ADAPTER_NODE* node = nodes.node(0);
  for (std::uint32_t w = 0; w < kTableWords; ++w)
    (void)OxaWriteMsixBarRegister32(node->AdapterHandle, w, w % 4 == 3 ? 1u : 0xA5000000u + w);
  const IrqState before = ReadIrqState(node);
  const std::filesystem::path log = nodes.directory() / "irq.log";
  EXPECT_TRUE(DiagStartLog(log, kIrqLogMask));
  std::int32_t stop = 0;
  out.status = VoskPerformDiagnosticTest(node, nullptr, 0, id, &stop, nullptr, 0);
  out.log = DiagLogText(log);
  OxaSetDebugPrintMask(0);
  out.restored = ReadIrqState(node) == before;
  for (const std::string& line : nodes.model(node).misuse_log()) out.misuse += line + "; ";
  nodes.Close();
  return out;
}

// ---- each generation, healthy ----

struct Generation {
  const char* name;
  int bus;
  bool sulvek;
};

class VarnInterruptGeneration : public testing::TestWithParam<Generation> {};

TEST_P(VarnInterruptGeneration, MsiPassesOverTheCauseRegisters) {
  const IrqOutcome out = RunIrqTest(GetParam().bus, nlohmann::json::object(), kMsiTest);
  EXPECT_EQ(out.status, OXA_SUCCESS) << out.log;
  EXPECT_EQ(out.log.find("MSI test is unsupported."), std::string::npos);
  // Causes 0-19 and 30, and 31 on Sulvek only.
  EXPECT_EQ(IrqCount(out.log, " MSI Interrupt Test: Pass "), 2 * (GetParam().sulvek ? 22u : 21u)) << out.log;
  EXPECT_EQ(out.log.find(" MSI Interrupt Test: Pass 31,") != std::string::npos, GetParam().sulvek);
  EXPECT_TRUE(out.restored);
  EXPECT_EQ(out.misuse, "");
}

TEST_P(VarnInterruptGeneration, MsixDeliversEveryVectorAndAutoClears) {
  const IrqOutcome out = RunIrqTest(GetParam().bus, nlohmann::json::object(), kMsixTest);
  EXPECT_EQ(out.status, OXA_SUCCESS) << out.log;
  EXPECT_EQ(IrqCount(out.log, " MSI-X Interrupt Test: OK. Message Received/Expected "), GetParam().sulvek ? 32u : 16u)
      << out.log;
  if (GetParam().sulvek) {
    EXPECT_NE(out.log.find("Starting auto-clear test\n"), std::string::npos);
  } else {
    EXPECT_NE(out.log.find("16 MSIx vectors enabled by PCI-E 0x72 (EEPROM word 0x16)\n"), std::string::npos);
    // Vector 0 masked while raised: its message waits as a pending bit.
    EXPECT_NE(out.log.find(" Reading PBACL = 0x00000001\n"), std::string::npos) << out.log;
  }
  EXPECT_EQ(out.log.find("Failed"), std::string::npos) << out.log;
  EXPECT_TRUE(out.restored);
  EXPECT_EQ(out.misuse, "");
}

const Generation kIrqGenerations[] = {
    {"Sulvek", kSulvekBus, true},  {"Frandle", kFrandleBus, false},   {"Yarvel", kYarvelBus, false},
    {"Mendo", kMendoBus, false},   {"MendoEmX", kMendoEmXBus, false}, {"MendoEmA", kMendoEmABus, false},
};

INSTANTIATE_TEST_SUITE_P(Generations, VarnInterruptGeneration, testing::ValuesIn(kIrqGenerations),
                         [](const testing::TestParamInfo<Generation>& info) { return std::string(info.param.name); });

// ---- one fault each ----

struct FaultCase {
  const char* name;
  int bus;
  nlohmann::json model;
  VOSK_TEST_ID id;
  OXA_STATUS status;
  const char* line;        // the log must hold it
  const char* absent;      // the log must not hold it (null: nothing)
  std::size_t raised;      // vectors raised ("Setting EICS" / "Triggering" lines; 0: not counted)
};

class VarnInterruptFault : public testing::TestWithParam<FaultCase> {};

TEST_P(VarnInterruptFault, FailsWithItsLine) {
  const FaultCase& c = GetParam();
  const IrqOutcome out = RunIrqTest(c.bus, c.model, c.id);
  EXPECT_EQ(out.status, c.status) << out.log;
  EXPECT_NE(out.log.find(c.line), std::string::npos) << out.log;
  if (c.absent != nullptr) EXPECT_EQ(out.log.find(c.absent), std::string::npos) << out.log;
  if (c.raised != 0) {
    EXPECT_EQ(IrqCount(out.log, ", Setting EICS for bit ") + IrqCount(out.log, " Triggering interrupt vector by "),
              c.raised)
        << out.log;
  }
  EXPECT_TRUE(out.restored);
}

nlohmann::json Knobs(const nlohmann::json& interrupts) { return {{"interrupts", interrupts}}; }

const FaultCase kFaultCases[] = {
    // Sulvek: a vector whose cause never rises, or whose message is lost: the
    // others are still tried and the auto-clear pass is skipped.
    {"SulvekDeadCause", kSulvekBus, Knobs({{"dead_causes", 8}}), kMsixTest, kInterruptFailed,
     " MSI-X Interrupt Test: Failed. EICR is 00000000 but Expected 00000008\n", "Starting auto-clear test", 16},
    {"SulvekLostMessage", kSulvekBus, Knobs({{"lost_messages", 4}}), kMsixTest, kInterruptFailed,
     " MSI-X Interrupt Test: Failed. Message Received/Expected 00000000/FFFFFFFB\n", "Starting auto-clear test", 16},
    {"SulvekNoAutoClear", kSulvekBus, Knobs({{"auto_clear_dead", true}}), kMsixTest, kInterruptFailed,
     "MSI-X Interrupt Test:  Failed Auto-Clear test.", nullptr, 0},
    // Sulvek tests every prepared vector, also those past a smaller table.
    {"SulvekSmallTable", kSulvekBus, {{"msix_vectors", 4}}, kMsixTest, kInterruptFailed,
     " MSI-X Interrupt Test: Failed. Message Received/Expected 00000000/FFFFFFEF\n", "Starting auto-clear test", 16},
    // Later generations: the pending message kept, or causes left in EICR.
    {"FrandlePendingKept", kFrandleBus, Knobs({{"pending_kept", true}}), kMsixTest, kInterruptFailed,
     "Vectors test 0 out of 16. InterruptRegister = 0x00000001 (should be 0).", nullptr, 1},
    {"YarvelMaskedVectorDelivers", kYarvelBus, Knobs({{"masked_delivers", true}}), kMsixTest, kInterruptFailed,
     " MSI-X Interrupt Test: Failed. Vector 0 sent 0xFFFFFFFE while masked\n", " MSI-X Interrupt Test: OK.", 1},
    {"MendoNoAutoClear", kMendoBus, Knobs({{"auto_clear_dead", true}}), kMsixTest, kInterruptFailed,
     "Vectors test 16 out of 16. InterruptRegister = 0x0000ffff (should be 0).", nullptr, 16},
    // A smaller table is tested to its size.
    {"FrandleSmallTable", kFrandleBus, {{"msix_vectors", 12}}, kMsixTest, OXA_SUCCESS,
     "12 MSIx vectors enabled by PCI-E 0x72 (EEPROM word 0x16)\n", "Failed", 12},
    // MSI.
    {"MsiDeadCause", kYarvelBus, Knobs({{"dead_causes", 0x20}}), kMsiTest, kInterruptFailed,
     " MSI Interrupt Test: Failed. The ICR did not respond to the ICS trigger for bit 32\n", nullptr, 0},
    {"NoMsiCapability", kMendoEmXBus, Knobs({{"msi", false}}), kMsiTest, OXA_SUCCESS, "MSI test is unsupported.\n",
     " MSI Interrupt Test: Pass ", 0},
};

INSTANTIATE_TEST_SUITE_P(Knobs, VarnInterruptFault, testing::ValuesIn(kFaultCases),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Without memory for the vector array there is nothing to test: the MSI-X
// test answers that the adapter does not support it and keeps nothing.
TEST(VarnInterruptResources, NoVectorArrayIsNotSupported) {
  VarnNodes nodes;
  nodes.Open(DiagDefaultMachineBus(kFrandleBus), VOSK_INIT_FLAG_TXRX);
  ASSERT_TRUE(nodes.ok());
  VOSK_ADAPTER_NODE* node = nodes.node(0);
  _OxaFailAllocationsOfSize(16 * sizeof(VOSK_INTERRUPT_VECTOR_ENTRY), 0, 1);
  const OXA_STATUS status = VoskTestMsixInterrupts(node);
  _OxaFailAllocationsOfSize(16 * sizeof(VOSK_INTERRUPT_VECTOR_ENTRY), 0, 0);
  EXPECT_EQ(status, 0xC86A2026u);
  EXPECT_EQ(node->InterruptVectors, nullptr);
  EXPECT_EQ(node->MsixMessagePage, nullptr);
  EXPECT_EQ(node->MsiMessagePage, nullptr);
  EXPECT_EQ(VoskTestMsixInterrupts(node), OXA_SUCCESS);
  nodes.Close();
}

}  // namespace
}  // namespace diag_varn_interrupts_test
