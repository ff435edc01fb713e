// The interrupt-test resources on the 40G adapter, whose configuration space
// carries an MSI-X capability: one vector record per set bit of the cause
// mask, each with its own word of a 4096-byte aligned DMA page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskapi_features.h"
#include "host/files.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/deviceops_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sim/driver.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace diag_interrupt_resources_test {

// The cause mask a test gives the adapter in place of the family's.
std::uint32_t g_cause_mask = 0;
// Ignores the handle and reads the global on each call, so a test changes the mask by assignment
// and the operation is installed only once, in the suite's set-up.
std::uint32_t TestCauseMask(OXA_ADAPTER_HANDLE) { return g_cause_mask; }

class DiagInterruptResources : public testing::Test {
 protected:
  // One machine and one node serve the whole suite, so every test must give back what it allocates
  // on the node.
  static void SetUpTestSuite() {
    nlohmann::json d = sim::DefaultDescription();
    d["pci"]["functions"].push_back(nlohmann::json::parse(R"({
      "name": "fjelk0",
      "bus": 24, "device": 0, "function": 0,
      "vendor_id": "0x1F5A", "device_id": "0x4A01",
      "class_code": "0x020000",
      "bars": [
        {"index": 0, "kind": "memory64", "size": "0x1000000"},
        {"index": 3, "kind": "memory64", "size": "0x8000"}
      ],
      "nvm": {"file": "fjelk0.nvm", "size": 4194304},
      "model": {"kind": "fjelk", "device_id": "0x4A01", "mac": "02 1f 5a 40 00 18"}
    })"));
    node_ = DiagOpenFirstNode(d, 0, machine_, list_);
    ASSERT_NE(node_, nullptr);
    // A cause mask of the test's choosing, over the adapter's own table.
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetInterruptCauseMask>(
        OxaGetAdapterStructure(node_->AdapterHandle)->Operations, &TestCauseMask);
  }
  static void TearDownTestSuite() { DiagCloseNode(machine_, list_, node_); }
  // Frees what the set-up allocated, as the interrupt tests do.
  void FreeResources() {
    // The vector records come from ordinary memory and the two pages from DMA memory, so each
    // needs its own free call. The DMA frees take the adapter handle and must therefore run while
    // the node is still open.
    if (node_->InterruptVectors != nullptr) OxaFreeMemory(node_->InterruptVectors, "test", 0);
    if (node_->MsixMessagePage != nullptr) {
      OxaFreeDeviceDmaMemory(node_->AdapterHandle, node_->MsixMessagePage, "test", 0);
    }
    if (node_->MsiMessagePage != nullptr) {
      OxaFreeDeviceDmaMemory(node_->AdapterHandle, node_->MsiMessagePage, "test", 0);
    }
    // Cleared pointers make a second call harmless and keep the next set-up's results apart from
    // freed memory.
    node_->InterruptVectors = nullptr;
    node_->MsixMessagePage = nullptr;
    node_->MsiMessagePage = nullptr;
    node_->InterruptVectorCount = 0;
  }

  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* node_ = nullptr;
};

TEST_F(DiagInterruptResources, OneRecordPerSetBitWithConsecutiveWordsOfOnePage) {
  // Records run from the lowest bit up and hold the bit's value, not its number: mask 0x80000010
  // has bits 4 and 31 set and gives 0x10, then 0x80000000.
  const struct {
    std::uint32_t mask;
    std::vector<std::uint32_t> bits;
  } cases[] = {
      {0x00000005, {0x1, 0x4}},
      {0x80000010, {0x10, 0x80000000}},
      {0x00000000, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    g_cause_mask = c.mask;
    // A stale count that no case expects: the set-up has to write the field itself, also when the
    // mask is 0 and the count must become 0.
    node_->InterruptVectorCount = 77;
    VoskSetupInterruptTestResources(node_);
    ASSERT_EQ(node_->InterruptVectorCount, c.bits.size());
    std::int32_t mask = 0, offset = 0, capability = 0;
    std::uint64_t bar = 0;
    std::uint8_t enabled = 0;
    // The capability is read again independently of the set-up, and the node's three MSI-X fields
    // must agree with it.
    ASSERT_EQ(OxaGetMsixCapability(node_->AdapterHandle, &mask, &bar, &offset, &capability,
                                   &enabled),
              OXA_SUCCESS);
    // The MSI-X expectations below hold only for an enabled capability, so the test stops here
    // without one.
    ASSERT_EQ(enabled, 1);
    EXPECT_EQ(node_->MsixTableInfo0, bar);
    EXPECT_EQ(node_->MsixTableInfo1, static_cast<std::uint32_t>(offset));
    EXPECT_EQ(node_->MsixTableInfo2, static_cast<std::uint32_t>(capability));
    // The MSI page follows the MSI capability alone.
    std::int32_t msi = 0;
    std::uint8_t msi_enabled = 0;
    ASSERT_EQ(OxaGetMsiCapability(node_->AdapterHandle, &msi, &msi_enabled), OXA_SUCCESS);
    EXPECT_EQ(node_->MsiMessagePage != nullptr, msi_enabled != 0);
    if (msi_enabled != 0) {
      EXPECT_EQ(node_->MsiCapability, static_cast<std::uint32_t>(msi));
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(node_->MsiMessagePage) % 4096, 0u);
    }
    // With an empty mask there is no record 0 to take the base address from, so the page and its
    // records are checked only for the other cases.
    if (!c.bits.empty()) {
      ASSERT_NE(node_->MsixMessagePage, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(node_->MsixMessagePage) % 4096, 0u);
      auto* page = static_cast<std::uint32_t*>(node_->MsixMessagePage);
      // The physical base is taken from record 0, so the loop proves the spacing of the addresses
      // and not their absolute value.
      const std::uint64_t base = node_->InterruptVectors[0].MessagePhysicalAddress;
      for (std::size_t j = 0; j < c.bits.size(); ++j) {
        SCOPED_TRACE(j);
        const VOSK_INTERRUPT_VECTOR_ENTRY& e = node_->InterruptVectors[j];
        // The page pointer counts in 32-bit words, so page + j and base + 4 * j name the same
        // word. For mask 0x80000010, record 1 has page + 1, base + 4, bit 0x80000000 and inverted
        // bit 0x7FFFFFFF.
        EXPECT_EQ(e.MessageWord, page + j);
        EXPECT_EQ(e.MessagePhysicalAddress, base + 4 * j);
        EXPECT_EQ(e.VectorBit, c.bits[j]);
        EXPECT_EQ(e.InvertedVectorBit, ~c.bits[j]);
      }
    }
    // Freed in every round, because the next set-up stores new pointers in the same node fields.
    FreeResources();
  }
}

}  // namespace diag_interrupt_resources_test
