// The MSI-X table save and restore and the switch between MSI and MSI-X on
// the 40G adapter, whose function shows both capabilities and keeps its
// MSI-X table in BAR 3; a second machine's Message Control enable bits do
// not stick.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskapi_features.h"
#include "diagnostics/src/voskdiag_interrupts.h"
#include "host/files.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/pci_i.h"
#include "sim/driver.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace diag_interrupts_msix_test {

// Writes known words into the adapter's MSI-X table or reads its config words, calls the library
// routine, then reads the hardware state back and compares. One simulated machine and its opened
// node are built per suite and shared by that suite's tests, so a test that changes interrupt
// state affects the ones after it. The interrupt vectors and message pages must exist before a
// test runs and are released while the adapter is still open. Log text is checked only where
// register state cannot show the path taken.
constexpr std::uint32_t kLogMask = 0x900000;
// Both masks apply to a capability's first dword, whose upper 16 bits are Message Control. MSI
// enable is bit 0 of that word, hence bit 16 here; MSI-X enable is bit 15, hence bit 31.
constexpr std::uint32_t kMsiEnable = 1u << 16;
constexpr std::uint32_t kMsixEnable = 1u << 31;

// Each value of Sticks is a separate class with its own static machine, list and node, so the two
// suites never share an adapter.
template <bool Sticks>
class MsixTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    _OxaResetDebugState();
    unsetenv("TORQ_DEBUG_LOG");
    nlohmann::json d = sim::DefaultDescription();
    nlohmann::json f = nlohmann::json::parse(R"({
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
    })");
    f["model"]["msi_control_sticks"] = Sticks;
    // Replaces the default functions, leaving this adapter as the only one that can be opened as
    // the first node.
    d["pci"]["functions"] = nlohmann::json::array({f});
    node_ = DiagOpenFirstNode(d, 0, machine_, list_);
    // A failed open returns here, before the null node is used; SetUp then fails each test of the
    // suite.
    ASSERT_NE(node_, nullptr);
    VoskSetupInterruptTestResources(node_);
  }
  static void TearDownTestSuite() {
    if (node_ != nullptr) {
      // These go before DiagCloseNode because freeing the DMA pages needs the adapter handle. The
      // null checks cover a setup that got only part of its resources.
      if (node_->InterruptVectors != nullptr) OxaFreeMemory(node_->InterruptVectors, "test", 0);
      if (node_->MsixMessagePage != nullptr) OxaFreeDeviceDmaMemory(node_->AdapterHandle, node_->MsixMessagePage, "test", 0);
      if (node_->MsiMessagePage != nullptr) OxaFreeDeviceDmaMemory(node_->AdapterHandle, node_->MsiMessagePage, "test", 0);
      node_->InterruptVectors = nullptr;
      node_->MsixMessagePage = nullptr;
      node_->MsiMessagePage = nullptr;
      node_->InterruptVectorCount = 0;
    }
    DiagCloseNode(machine_, list_, node_);
  }
  void SetUp() override {
    ASSERT_NE(node_, nullptr);
    // A zero offset means the capability was not found, and Config would then read the start of
    // config space instead.
    ASSERT_NE(node_->MsiCapability, 0u);
    ASSERT_NE(node_->MsixTableInfo2, 0u);
  }
  void TearDown() override {
    // Repeats what LogText does, for a test that an assertion ended before it read its log.
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }
  const OXA_DEVICE_LOCATION* Location() { return &OxaGetAdapterStructure(node_->AdapterHandle)->DeviceLocation; }
  // Takes a byte offset, while the read call wants a dword index: 0x50 becomes 20.
  std::uint32_t Config(std::uint32_t offset) {
    std::uint32_t v = 0;
    EXPECT_EQ(OxaReadPciConfig32(Location(), offset / 4, &v), OXA_SUCCESS);
    return v;
  }
  std::uint32_t Table(std::uint32_t index) {
    std::uint32_t v = 0;
    EXPECT_EQ(OxaReadMsixBarRegister32(node_->AdapterHandle, index, &v), OXA_SUCCESS);
    return v;
  }
  void SetTable(std::uint32_t index, std::uint32_t value) {
    ASSERT_EQ(OxaWriteMsixBarRegister32(node_->AdapterHandle, index, value), OXA_SUCCESS);
  }
  std::filesystem::path LogPath() { return machine_->directory() / "diag.log"; }
  void StartLog() {
    std::filesystem::remove(LogPath());
    ASSERT_EQ(OxaOpenDebugLogFile(LogPath().c_str()), 0u);
    OxaSetDebugPrintMask(kLogMask);
  }
  // Closes the log before reading it so that buffered lines reach the file; logging needs another
  // StartLog afterwards.
  std::string LogText() {
    OxaCloseDebugLogFile();
    std::ifstream in(LogPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* node_ = nullptr;
};

using MsixHealthy = MsixTest<true>;
using MsixControlLoose = MsixTest<false>;

// Gives each table dword a distinct value, so a swapped or shifted entry shows. Index 5 gives
// 0x5A000505; the largest index used, 511, gives 0x5A0200FF, still clear of the top byte.
std::uint32_t Pattern(std::uint32_t index) { return 0x5A000000u | index * 0x101u; }

TEST_F(MsixHealthy, SaveKeepsTheEntriesAndPointsEachVectorAtItsSlotRestorePutsThemBack) {
  const std::uint32_t count = node_->InterruptVectorCount;
  ASSERT_GE(count, 2u);
  // With 127 vectors the extra entry ends at dword 511, and buffer[4 * count] is 508, inside the
  // 512-word buffer.
  ASSERT_LT(count, 128u);
  // One entry more than the vectors under test, which neither routine touches.
  for (std::uint32_t i = 0; i < 4 * (count + 1); ++i) SetTable(i, Pattern(i));
  // All ones, so that the later check for zero proves the save cleared the slot.
  for (std::uint32_t v = 0; v < count; ++v) *node_->InterruptVectors[v].MessageWord = 0xFFFFFFFFu;
  std::vector<std::uint32_t> buffer(512, 0xDEADBEEF);
  // The last argument picks the direction: 1 saves the table and installs the test's entries, 0
  // writes the saved words back.
  _VoskSaveRestoreMsiXTable(node_, buffer.data(), 1);
  for (std::uint32_t i = 0; i < 4 * count; ++i) ASSERT_EQ(buffer[i], Pattern(i)) << i;
  EXPECT_EQ(buffer[4 * count], 0xDEADBEEF) << "only the vectors under test are saved";
  for (std::uint32_t v = 0; v < count; ++v) {
    const VOSK_INTERRUPT_VECTOR_ENTRY& r = node_->InterruptVectors[v];
    // An entry is four dwords: address low, address high, message data and vector control, whose
    // bit 0 masks the vector. Vector 2 therefore starts at dword 8.
    EXPECT_EQ(Table(4 * v), static_cast<std::uint32_t>(r.MessagePhysicalAddress)) << v;
    EXPECT_EQ(Table(4 * v + 1), static_cast<std::uint32_t>(r.MessagePhysicalAddress >> 32)) << v;
    EXPECT_EQ(Table(4 * v + 2), r.InvertedVectorBit) << v;
    EXPECT_EQ(Table(4 * v + 3), 0u) << v << ": unmasked";
    EXPECT_EQ(*r.MessageWord, 0u) << v << ": its slot is cleared";
  }
  for (std::uint32_t j = 0; j < 4; ++j) EXPECT_EQ(Table(4 * count + j), Pattern(4 * count + j));
  _VoskSaveRestoreMsiXTable(node_, buffer.data(), 0);
  for (std::uint32_t i = 0; i < 4 * (count + 1); ++i) ASSERT_EQ(Table(i), Pattern(i)) << i;
}

TEST_F(MsixHealthy, SwitchingBetweenTheModesKeepsAndRestoresBothWords) {
  const std::uint32_t msi = Config(node_->MsiCapability);
  const std::uint32_t msix = Config(node_->MsixTableInfo2);
  ASSERT_EQ(msi & kMsiEnable, 0u);
  ASSERT_EQ(msix & kMsixEnable, 0u);
  StartLog();
  std::uint32_t saved_msi = 0, saved_msix = 0;
  // The second argument selects the mode, 0 for MSI-X and 1 for MSI; the third is 1 to switch and
  // save, 0 to restore from the saved words.
  EXPECT_EQ(_VoskSetPciExpressInterruptMode(node_, 0, 1, &saved_msi, &saved_msix), OXA_SUCCESS);
  EXPECT_EQ(saved_msi, msi);
  EXPECT_EQ(saved_msix, msix);
  EXPECT_EQ(Config(node_->MsixTableInfo2), msix | kMsixEnable);
  // Switching to MSI turns MSI-X off first and keeps the word it found.
  std::uint32_t while_msix = 0, while_msi = 0;
  EXPECT_EQ(_VoskSetPciExpressInterruptMode(node_, 1, 1, &while_msi, &while_msix), OXA_SUCCESS);
  EXPECT_EQ(while_msix, msix | kMsixEnable);
  EXPECT_EQ(Config(node_->MsixTableInfo2), msix);
  EXPECT_EQ(Config(node_->MsiCapability), msi | kMsiEnable);
  // A restore with a null MSI pointer restores only the MSI-X word.
  EXPECT_EQ(_VoskSetPciExpressInterruptMode(node_, 1, 0, nullptr, &while_msix), OXA_SUCCESS);
  // Both enables are now set, since the restore wrote back the word saved while MSI-X was on and
  // left MSI alone.
  EXPECT_EQ(Config(node_->MsixTableInfo2), msix | kMsixEnable);
  EXPECT_EQ(Config(node_->MsiCapability), msi | kMsiEnable);
  // Uses the words from the first call, taken with both modes off, so the shared adapter ends as
  // it began.
  EXPECT_EQ(_VoskSetPciExpressInterruptMode(node_, 1, 0, &saved_msi, &saved_msix), OXA_SUCCESS);
  EXPECT_EQ(Config(node_->MsixTableInfo2), msix);
  EXPECT_EQ(Config(node_->MsiCapability), msi);
  const std::string log = LogText();
  for (const char* line : {" Disabled MSI in PCI Express\n", " Enabled MSIx in PCI Express\n",
                           " Disabled MSIx in PCI Express\n", " Enabled MSI in PCI Express\n",
                           " Restored original MSIx in PCI Express\n", " Restored original MSI in PCI Express\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  // No retry line means the enable bits read back at the first try.
  EXPECT_EQ(log.find("MsgControl"), std::string::npos);
}

TEST_F(MsixControlLoose, AnEnableBitThatNeverReadsBackIsTriedFiveTimesThenLeft) {
  const std::uint32_t msix = Config(node_->MsixTableInfo2);
  StartLog();
  std::uint32_t saved_msi = 0, saved_msix = 0;
  // Success is returned although the bit was lost, so only the config word and the log reveal it.
  EXPECT_EQ(_VoskSetPciExpressInterruptMode(node_, 0, 1, &saved_msi, &saved_msix), OXA_SUCCESS);
  EXPECT_EQ(Config(node_->MsixTableInfo2), msix) << "the enable bit does not stick";
  const std::string log = LogText();
  std::size_t retries = 0;
  for (std::size_t at = log.find(" MsgControl word didnt write line "); at != std::string::npos;
       at = log.find(" MsgControl word didnt write line ", at + 1))
    ++retries;
  // The exact count fixes the limit, and the loop below checks that the attempts are numbered 0 to
  // 4.
  EXPECT_EQ(retries, 5u) << log;
  for (int attempt = 0; attempt < 5; ++attempt)
    EXPECT_NE(log.find(" attempt " + std::to_string(attempt) + ", trying again\n"), std::string::npos) << attempt;
  EXPECT_NE(log.find(" Enabled MSIx in PCI Express\n"), std::string::npos) << "it carries on as if written";
}

}  // namespace diag_interrupts_msix_test
