// The generic MSI test and the interrupt-mode switch on the 1G adapter: its
// MSI capability, its cause, cause-set and mask registers and the message the
// model writes by DMA into the node's MSI page; one machine per broken knob.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/voskapi_features.h"
#include "diagnostics/src/voskdiag_interrupts.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/strings.h"

namespace diag_interrupts_msi_test {

// The 1G family's interrupt registers.
constexpr std::uint32_t kIcr = 0xC0;
constexpr std::uint32_t kIcs = 0xC8;
constexpr std::uint32_t kImc = 0xD8;
constexpr std::uint32_t kIms = 0xD0;
// The one status for every failure in these tests, a missing cause table included; only the log
// tells the failures apart.
constexpr OXA_STATUS kInterruptTestFailed = 0xC86B8002;
constexpr std::uint32_t kLogMask = 0x900000;

// The knob string is a template argument, so each string makes its own class with its own static
// node and machine. A broken knob in one suite cannot affect another.
template <const char* Knobs>
class MsiTest : public DiagLoopbackNodeTest<kDiagHosmiDeviceId, 1, Knobs> {
  using Base = DiagLoopbackNodeTest<kDiagHosmiDeviceId, 1, Knobs>;

 protected:
  // The page is freed before the base class closes the node, because the DMA free needs the
  // adapter handle.
  static void TearDownTestSuite() {
    if (Base::node_ != nullptr && Base::node_->MsiMessagePage != nullptr)
      OxaFreeDeviceDmaMemory(Base::node_->AdapterHandle, Base::node_->MsiMessagePage, "test", 0);
    if (Base::node_ != nullptr) Base::node_->MsiMessagePage = nullptr;
    Base::TearDownTestSuite();
  }
  // The first test of a suite allocates the page and later ones reuse it, so the page can still
  // hold an earlier test's message when a test begins.
  void SetUp() override {
    Base::SetUp();
    if (Base::node_->MsiMessagePage == nullptr) VoskSetupInterruptTestResources(Base::node_);
    ASSERT_NE(Base::node_->MsiMessagePage, nullptr);
    ASSERT_NE(Base::node_->MsiCapability, 0u);
  }
  const OXA_DEVICE_LOCATION* Location() {
    return &OxaGetAdapterStructure(Base::handle())->DeviceLocation;
  }
  // Takes a dword index, not a byte offset; MsiDword makes the conversion.
  std::uint32_t Config(std::uint32_t dword) {
    std::uint32_t v = 0;
    EXPECT_EQ(OxaReadPciConfig32(Location(), dword, &v), OXA_SUCCESS);
    return v;
  }
  void SetConfig(std::uint32_t dword, std::uint32_t value) {
    ASSERT_EQ(OxaWritePciConfig32(Location(), dword, value), OXA_SUCCESS);
  }
  std::uint32_t Register(std::uint32_t offset) {
    std::uint32_t v = 0;
    EXPECT_EQ(OxaReadMacRegister32(Base::handle(), offset, &v), OXA_SUCCESS);
    return v;
  }
  // The capability's byte offset divided by 4, plus k: a capability at byte 0x50 has its control
  // dword at index 0x14 and the following one at 0x15.
  std::uint32_t MsiDword(std::uint32_t k) { return Base::node_->MsiCapability / 4 + k; }
  std::uint16_t Message() {
    std::uint16_t m = 0;
    std::memcpy(&m, Base::node_->MsiMessagePage, sizeof m);
    return m;
  }
  // Takes bit numbers, not masks, and marks them in a table with one byte per cause, so each must
  // be below 32.
  OXA_STATUS Run(std::initializer_list<std::uint32_t> bits) {
    std::uint8_t causes[32] = {};
    for (std::uint32_t b : bits) causes[b] = 1;
    return _VoskGenericTestMsiInterrupt(Base::node_, kIcr, kIcs, kImc, kIms, causes);
  }
};

// Each function shows MSI only (no MSI-X capability).
constexpr char kHealthy[] = R"({"interrupts": {"msix": false}})";
// 16 is a mask, 0x10: cause 4 is the one that cannot be raised.
constexpr char kDeadCause[] = R"({"interrupts": {"dead_causes": 16, "msix": false}})";
// 257 is 0x0101, so the expected message 0xBEEF arrives as 0xBFEE.
constexpr char kWrongData[] = R"({"interrupts": {"message_data_xor": 257, "msix": false}})";
// The control word does not keep what is written, so the enable bit reads back clear.
constexpr char kControlLoose[] = R"({"interrupts": {"control_sticks": false, "msix": false}})";

using MsiHealthy = MsiTest<kHealthy>;
using MsiDeadCause = MsiTest<kDeadCause>;
using MsiWrongData = MsiTest<kWrongData>;
using MsiControlLoose = MsiTest<kControlLoose>;

// The test borrows the capability's dwords for its own message, so each gets a distinct value
// first; a dword left behind or swapped would show in the final comparison.
TEST_F(MsiHealthy, SelectedCausesPassAndModeAndMessageDwordsArePutBack) {
  SetConfig(MsiDword(1), 0x11110000);
  SetConfig(MsiDword(2), 0x00002222);
  SetConfig(MsiDword(3), 0x00003333);
  const std::uint32_t control = Config(MsiDword(0));
  // 0x10000 is the MSI enable bit, bit 0 of the control word in the dword's upper half. It must
  // start clear, or the restore to the original could not be told from leaving MSI on.
  ASSERT_EQ(control & 0x10000, 0u);
  StartLog(kLogMask);
  EXPECT_EQ(Run({0, 4, 7, 31}), OXA_SUCCESS);
  const std::string log = LogText();
  EXPECT_NE(log.find("Entering Generic PCI-E MSI Interrupt Test\n"), std::string::npos);
  EXPECT_NE(log.find(" Enabled MSI in PCI Express\n"), std::string::npos);
  // The log gives the cause as a hexadecimal mask: pass 31 sets 1 << 31, which is 80000000.
  EXPECT_NE(log.find(" MSI Interrupt Test: Pass 31, Setting ICS for bit 80000000\n"), std::string::npos);
  // The cause register shows exactly the cause set (pending ones were cleared first).
  EXPECT_NE(log.find(" MSI Interrupt Test: Pass 4, Read ICR: 10\n"), std::string::npos);
  EXPECT_NE(log.find(" Restored original MSI in PCI Express\n"), std::string::npos);
  EXPECT_EQ(log.find("MSIx"), std::string::npos) << "the function has no MSI-X capability";
  EXPECT_EQ(log.find("Failed"), std::string::npos);
  // The last message came by DMA; every cause was masked again; the
  // configuration is as it was.
  EXPECT_EQ(Message(), 0xBEEF);
  // The mask-set register reads back the causes that are enabled, so 0 means none is left on.
  EXPECT_EQ(Register(kIms), 0u);
  EXPECT_EQ(Config(MsiDword(0)), control);
  EXPECT_EQ(Config(MsiDword(1)), 0x11110000u);
  EXPECT_EQ(Config(MsiDword(2)), 0x00002222u);
  EXPECT_EQ(Config(MsiDword(3)), 0x00003333u);
}

// An empty table differs from a null one: the mode is still switched and restored, only no pass is
// run.
TEST_F(MsiHealthy, NoCauseSelectedPassesAfterSwitchingAndRestoring) {
  const std::uint32_t control = Config(MsiDword(0));
  StartLog(kLogMask);
  EXPECT_EQ(Run({}), OXA_SUCCESS);
  const std::string log = LogText();
  EXPECT_NE(log.find(" Enabled MSI in PCI Express\n"), std::string::npos);
  EXPECT_NE(log.find(" Restored original MSI in PCI Express\n"), std::string::npos);
  EXPECT_EQ(log.find("Pass "), std::string::npos);
  EXPECT_EQ(Config(MsiDword(0)), control);
}

TEST_F(MsiHealthy, ModeSwitchKeepsTheWordsAndRestoresOnlyWhatItIsGiven) {
  ASSERT_EQ(node_->MsixTableInfo2, 0u) << "the 1G Hosmi copper function shows no MSI-X";
  const std::uint32_t original = Config(MsiDword(0));
  std::uint32_t saved_msi = 0;
  // A marker value, to show that the call leaves the MSI-X word alone instead of writing 0 to it.
  std::uint32_t saved_msix = 0xA5A5A5A5;
  StartLog(kLogMask);
  // The fourth argument 1 switches the mode and saves the old words; the other values used below,
  // 0 and 2, write saved words back.
  EXPECT_EQ(_VoskSetPciExpressInterruptMode(node_, 1, 1, &saved_msi, &saved_msix), OXA_SUCCESS);
  EXPECT_EQ(saved_msi, original);
  EXPECT_EQ(saved_msix, 0xA5A5A5A5u) << "no MSI-X capability: its word is not touched";
  EXPECT_EQ(Config(MsiDword(0)), original | 0x10000);
  // Restore without the MSI word: nothing to restore on this function.
  EXPECT_EQ(_VoskSetPciExpressInterruptMode(node_, 1, 0, nullptr, &saved_msix), OXA_SUCCESS);
  EXPECT_EQ(Config(MsiDword(0)), original | 0x10000);
  // Selecting MSI-X switches MSI off and keeps the word it found.
  std::uint32_t while_on = 0;
  // The saved word is the one found at the call, here with MSI on, so restoring from while_on
  // turns MSI on again, while saved_msi still holds the original with MSI off.
  EXPECT_EQ(_VoskSetPciExpressInterruptMode(node_, 0, 1, &while_on, nullptr), OXA_SUCCESS);
  EXPECT_EQ(while_on, original | 0x10000);
  EXPECT_EQ(Config(MsiDword(0)), original);
  // The restore does not look at useMsi.
  EXPECT_EQ(_VoskSetPciExpressInterruptMode(node_, 7, 0, &while_on, nullptr), OXA_SUCCESS);
  EXPECT_EQ(Config(MsiDword(0)), original | 0x10000);
  // 2 restores just as 0 does, this time from the first saved word, and so leaves the shared node
  // as the test found it.
  EXPECT_EQ(_VoskSetPciExpressInterruptMode(node_, 1, 2, &saved_msi, nullptr), OXA_SUCCESS);
  EXPECT_EQ(Config(MsiDword(0)), original);
  const std::string log = LogText();
  EXPECT_NE(log.find(" Disabled MSI in PCI Express\n"), std::string::npos);
  EXPECT_EQ(log.find("MsgControl"), std::string::npos) << "every write read back";
}

TEST_F(MsiHealthy, WithoutACauseTableNothingIsTouched) {
  const std::uint32_t control = Config(MsiDword(0));
  // A marker in a dword that a started test would overwrite; together with the missing "Entering"
  // line it shows that the refusal comes before any configuration write.
  SetConfig(MsiDword(3), 0x00001234);
  StartLog(kLogMask);
  EXPECT_EQ(_VoskGenericTestMsiInterrupt(node_, kIcr, kIcs, kImc, kIms, nullptr), kInterruptTestFailed);
  EXPECT_EQ(_VoskGenericTestMsiInterrupt(nullptr, kIcr, kIcs, kImc, kIms, nullptr), kInterruptTestFailed);
  EXPECT_EQ(LogText().find("Entering"), std::string::npos);
  EXPECT_EQ(Config(MsiDword(0)), control);
  EXPECT_EQ(Config(MsiDword(3)), 0x00001234u);
}

// Cause 0 passes, cause 4 reads back 0 and fails, and cause 7 is never tried. The mode is restored
// on this failing path too.
TEST_F(MsiDeadCause, ACauseTheCauseSetRegisterCannotRaiseFailsAndEndsTheLoop) {
  const std::uint32_t control = Config(MsiDword(0));
  StartLog(kLogMask);
  const OXA_STATUS status = Run({0, 4, 7});
  EXPECT_EQ(status, kInterruptTestFailed);
  EXPECT_STREQ(OxaGetStatusCodeDescription(status), "Interrupt test failed");
  const std::string log = LogText();
  EXPECT_NE(log.find(" MSI Interrupt Test: Pass 0, Read ICR: 1\n"), std::string::npos);
  EXPECT_NE(log.find(" MSI Interrupt Test: Pass 4, Read ICR: 0\n"), std::string::npos);
  // "bit 16" is the cause's mask in decimal, 1 << 4, and not its bit number.
  EXPECT_NE(log.find(" MSI Interrupt Test: Failed. The ICR did not respond to the ICS trigger for bit 16\n"),
            std::string::npos);
  EXPECT_EQ(log.find("Pass 7"), std::string::npos) << "the loop stops at the first failure";
  EXPECT_NE(log.find(" Restored original MSI in PCI Express\n"), std::string::npos);
  EXPECT_EQ(Config(MsiDword(0)), control);
}

// Here the cause register responds and only the DMA message differs, so the failure comes from
// comparing the data. Cause 2 fails and cause 5 is not reached.
TEST_F(MsiWrongData, AMessageWithOtherDataFailsWithTheValueLoggedAndTheCauseMasked) {
  StartLog(kLogMask);
  EXPECT_EQ(Run({2, 5}), kInterruptTestFailed);
  const std::string log = LogText();
  EXPECT_NE(log.find(" MSI Interrupt Test: Failed. Message Received/Expected BFEE/BEEF\n"), std::string::npos);
  EXPECT_EQ(log.find("Pass 5"), std::string::npos);
  EXPECT_EQ(Register(kIms), 0u) << "the failing cause is masked again";
}

// A failed switch does not end the test by itself: after attempts 0 to 4 it goes on to the pass,
// which fails because no message is written while MSI stays off.
TEST_F(MsiControlLoose, AnEnableBitThatDoesNotStickIsRetriedFiveTimesAndNoMessageArrives) {
  StartLog(kLogMask);
  EXPECT_EQ(Run({1}), kInterruptTestFailed);
  const std::string log = LogText();
  for (int attempt = 0; attempt < 5; ++attempt) {
    EXPECT_NE(log.find(" attempt " + std::to_string(attempt) + ", trying again\n"), std::string::npos) << attempt;
  }
  // The comma ties the search to the attempt number; 4 is the last one logged.
  EXPECT_EQ(log.find(" attempt 5,"), std::string::npos);
  EXPECT_NE(log.find(" MsgControl word didnt write line "), std::string::npos);
  EXPECT_NE(log.find(" MSI Interrupt Test: Failed. Message Received/Expected 0000/BEEF\n"), std::string::npos);
}

}  // namespace diag_interrupts_msi_test
