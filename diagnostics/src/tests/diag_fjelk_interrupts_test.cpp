// The 40G interrupt tests on the default machine's 40G adapter and on benches
// with one broken knob of its interrupt block each: a cause register that a
// read does not clear, a trigger that does not clear itself, messages that
// never arrive.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/adapters/module5/fjelk_d.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/pci_i.h"
#include "sim/machine_loader.h"

namespace diag_fjelk_interrupts_test {

constexpr OXA_STATUS kInterruptTestFailed = 0xC86B8002;
constexpr std::uint32_t kMsi = 0x50;     // the model's capability offsets
constexpr std::uint32_t kMsix = 0x70;

nlohmann::json FortyG(const nlohmann::json& model) {
  return DiagDefaultMachineBus(0x18, model);
}

struct Snapshot {
  std::vector<std::uint32_t> config;   // the MSI and MSI-X capabilities
  std::vector<std::uint32_t> table;    // the first MSI-X entries
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(VOSK_ADAPTER_NODE* node) {
  Snapshot s;
  const OXA_DEVICE_LOCATION* location = &OxaGetAdapterStructure(node->AdapterHandle)->DeviceLocation;
  for (std::uint32_t offset = kMsi; offset < kMsix + 12; offset += 4) {
    std::uint32_t v = 0;
    EXPECT_EQ(OxaReadPciConfig32(location, offset / 4, &v), OXA_SUCCESS);
    s.config.push_back(v);
  }
  for (std::uint32_t i = 0; i < 4 * 40; ++i) {
    std::uint32_t v = 0;
    EXPECT_EQ(OxaReadMsixBarRegister32(node->AdapterHandle, i, &v), OXA_SUCCESS);
    s.table.push_back(v);
  }
  return s;
}

struct KnobCase {
  const char* name;
  nlohmann::json interrupts;
  OXA_STATUS msi;
  OXA_STATUS msix;
  const char* line;    // the MSI test's failure line, or null
};

TEST(FjelkInterrupts, EachKnobFailsItsTest) {
  const KnobCase cases[] = {
      {"healthy", nlohmann::json::object(), OXA_SUCCESS, OXA_SUCCESS, nullptr},
      {"cause not cleared by a read", {{"cause_sticks", true}}, kInterruptTestFailed, OXA_SUCCESS,
       "MSI Interrupt Test: Failed. PFINT_ICR0 register should be cleared after read.\n"},
      {"trigger not cleared", {{"trigger_sticks", true}}, kInterruptTestFailed, OXA_SUCCESS,
       "MSI Interrupt Test: Failed. PFINT_DYN_CTL0 register should be cleared by HW.\n"},
      // The MSI test reads the causes only; the MSI-X probe reads the messages.
      {"messages lost", {{"message_lost", true}}, OXA_SUCCESS, kInterruptTestFailed, nullptr},
  };
  for (const KnobCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TempMachine* machine = nullptr;
    VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
    VOSK_ADAPTER_NODE* node =
        DiagOpenFirstNode(FortyG({{"interrupts", c.interrupts}}), VOSK_INIT_FLAG_TXRX, machine, list);
    EXPECT_NE(node, nullptr);
    if (node != nullptr) {
      const Snapshot before = Take(node);
      const std::filesystem::path log = machine->directory() / "diag.log";
      EXPECT_TRUE(DiagStartLog(log, FJELK_DIAG_DEBUG_FAILURE));
      EXPECT_EQ(VoskPerformDiagnosticTest(node, nullptr, 0, 4, nullptr, nullptr, 0), c.msi);
      const std::string text = DiagLogText(log);
      if (c.line != nullptr) EXPECT_NE(text.find(c.line), std::string::npos) << text;
      EXPECT_EQ(VoskPerformDiagnosticTest(node, nullptr, 0, 44, nullptr, nullptr, 0), c.msix);
      // The capabilities and the MSI-X table are as they were.
      EXPECT_TRUE(Take(node) == before);
      EXPECT_EQ(node->InterruptVectors, nullptr);
      EXPECT_EQ(node->MsiMessagePage, nullptr);
    }
    DiagCloseNode(machine, list, node);
  }
}

TEST(FjelkInterrupts, AMaskedVectorHoldsItsMessage) {
  for (const bool delivers : {false, true}) {
    SCOPED_TRACE(delivers ? "masked vectors deliver" : "healthy");
    sim::TempMachine* machine = nullptr;
    VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
    VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(FortyG({{"interrupts", {{"masked_delivers", delivers}}}}),
                                                VOSK_INIT_FLAG_TXRX, machine, list);
    ASSERT_NE(node, nullptr);
    OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const OXA_DEVICE_LOCATION* location = &OxaGetAdapterStructure(handle)->DeviceLocation;
    std::uint64_t physical = 0;
    auto* page = static_cast<std::uint32_t*>(OxaAllocateDeviceDmaMemory(handle, 4096, 4096, &physical, "test", 0));
    ASSERT_NE(page, nullptr);
    // MSI-X on; vector 1 aimed at the page, masked.
    std::uint32_t control = 0;
    ASSERT_EQ(OxaReadPciConfig32(location, kMsix / 4, &control), OXA_SUCCESS);
    ASSERT_EQ(OxaWritePciConfig32(location, kMsix / 4, control | 0x80000000u), OXA_SUCCESS);
    const std::uint32_t entry[4] = {static_cast<std::uint32_t>(physical), static_cast<std::uint32_t>(physical >> 32),
                                    0x1234, 1};
    for (std::uint32_t i = 0; i < 4; ++i) ASSERT_EQ(OxaWriteMsixBarRegister32(handle, 4 + i, entry[i]), OXA_SUCCESS);
    page[0] = 0;
    ASSERT_EQ(OxaWriteMacRegister32(handle, 0x34800, 5), OXA_SUCCESS);
    EXPECT_EQ(page[0], delivers ? 0x1234u : 0u);
    // Unmasked, the next trigger sends it.
    page[0] = 0;
    ASSERT_EQ(OxaWriteMsixBarRegister32(handle, 7, 0), OXA_SUCCESS);
    ASSERT_EQ(OxaWriteMacRegister32(handle, 0x34800, 5), OXA_SUCCESS);
    EXPECT_EQ(page[0], 0x1234u);
    ASSERT_EQ(OxaWritePciConfig32(location, kMsix / 4, control), OXA_SUCCESS);
    OxaFreeDeviceDmaMemory(handle, page, "test", 0);
    DiagCloseNode(machine, list, node);
  }
}

}  // namespace diag_fjelk_interrupts_test
