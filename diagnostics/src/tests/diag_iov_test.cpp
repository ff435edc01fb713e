// The virtual-function test on the 1G Jarnel with SR-IOV, in MAC loopback:
// two VFs are enabled and opened as nodes, each passes its transmit/receive
// test, the PF-to-VF mailbox carries a message, and a frame goes from one VF
// to the other; afterwards the VFs are released and disabled again.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/tests/ieee_varn_node.h"
#include "diagnostics/src/voskapi_features.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_iov.h"
#include "sdk/oxa/adapters/module0/tolva_virt.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicestats_i.h"

namespace diag_iov_test {

constexpr std::uint16_t kJarnelCopper = 0x1A90;
constexpr OXA_STATUS kNotSupported = 0xC86B8014;
constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr OXA_STATUS kNotImplemented = 0xC86A0003;
constexpr std::uint32_t kLogMask = 0x900000;
constexpr std::uint32_t kFlashSizeWord = 0x0F;

// What the mailbox double saw of the adapter when it ran.
struct MailboxRecord {
  int calls = 0;
  std::uint32_t vfs_enabled = 0;
  bool both_vfs = false;
};
MailboxRecord g_mailbox;

// The 10G family's mailbox exchange: one word from the PF to VF 0.
OXA_STATUS VarnMailbox(VOSK_ADAPTER_NODE* node, VOSK_ADAPTER_NODE** vfs) {
  VARN_MAILBOX_MESSAGE down{};
  down.VfNumber = 0;
  down.Length = 1;
  down.Words[0] = 0x5A5AA5A5;
  const OXA_STATUS written = OxaWriteMailboxMessage(node->AdapterHandle, &down);
  if (written != OXA_SUCCESS) return written;
  VARN_MAILBOX_MESSAGE up{};
  up.Length = 1;
  const OXA_STATUS read = OxaReadMailboxMessage(vfs[0]->AdapterHandle, &up);
  if (read != OXA_SUCCESS) return read;
  return up.Words[0] == down.Words[0] ? OXA_SUCCESS : 0x486B701Au;
}

// The family's mailbox routine as the families do it: the PF writes a
// message to VF 0, the VF reads it; 0 when it arrived intact.
OXA_STATUS FamilyMailbox(VOSK_ADAPTER_NODE* node, VOSK_ADAPTER_NODE** vfs, std::int32_t*) {
  ++g_mailbox.calls;
  std::uint32_t count = 0;
  (void)OxaGetVirtualDeviceList(node->AdapterHandle, nullptr, &count);
  g_mailbox.vfs_enabled = count;
  g_mailbox.both_vfs = vfs[0] != nullptr && vfs[1] != nullptr;
  if (OxaGetDeviceModuleNumber(&node->Location) == 3) return VarnMailbox(node, vfs);
  TOLVA_MAILBOX_MESSAGE down{};
  down.VfNumber = 0;
  down.Length = 2;
  down.Words[0] = 0x00010005;
  down.Words[1] = 0x5A5AA5A5;
  const OXA_STATUS written = OxaWriteMailboxMessage(node->AdapterHandle, &down);
  if (written != OXA_SUCCESS) return written;
  TOLVA_MAILBOX_MESSAGE up{};
  up.Length = 2;
  const OXA_STATUS read = OxaReadMailboxMessage(vfs[0]->AdapterHandle, &up);
  if (read != OXA_SUCCESS) return read;
  return up.Words[0] == down.Words[0] && up.Words[1] == down.Words[1] ? OXA_SUCCESS : 0x486B701Au;
}

// One Jarnel node with SR-IOV per suite, opened with EEPROM access so that
// its NVM can declare the flash the VFs need.
// (Frandle: the 10G model's VFs, 64 of them, whose resets the model's
// PF-driver stand-in answers.)
template <const char* Knobs, bool TenG = false>
class IovTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (TenG) {
      node_ = DiagOpenFirstNode(IeeeOneVarnMachine(VARN_DEV_ID_FRANDLE_SFP, nlohmann::json::parse(Knobs)),
                                VOSK_INIT_FLAG_TXRX, machine_, list_);
      return;
    }
    node_ = DiagOpenFirstNode(DiagOneTolvaMachine(kJarnelCopper, 1, nlohmann::json::parse(Knobs)),
                              VOSK_INIT_FLAG_TXRX | OXA_INIT_EEPROM, machine_, list_);
    if (node_ == nullptr) return;
    // The NVM declares a 512 KB flash (word 0x0F bits 8-10 = 3): room for
    // eight VFs of 64 KB each.
    std::uint16_t word = 0;
    if (OxaReadEeprom16(node_->AdapterHandle, kFlashSizeWord, &word) != OXA_SUCCESS ||
        OxaWriteEeprom16(node_->AdapterHandle, kFlashSizeWord,
                         static_cast<std::uint16_t>((word & ~0x0700u) | 0x0300u)) != OXA_SUCCESS ||
        OxaUpdateEepromChecksum(node_->AdapterHandle) != OXA_SUCCESS)
      node_ = nullptr;
  }
  static void TearDownTestSuite() { DiagCloseNode(machine_, list_, node_); }
  void SetUp() override {
    ASSERT_NE(node_, nullptr);
    node_->LoopbackMode = 1;
    g_mailbox = {};
    VoskSetSlot<VOSK_SLOT_TestIovMailbox>(node_, FamilyMailbox);
    VoskSetSlot<VOSK_SLOT_TestIov>(node_, _VoskGenericTestIov);
    std::srand(20261220);
  }
  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }
  OXA_ADAPTER_HANDLE handle() const { return node_->AdapterHandle; }
  std::uint32_t EnabledVfs() {
    std::uint32_t count = 0;
    (void)OxaGetVirtualDeviceList(handle(), nullptr, &count);
    return count;
  }
  // Test id 38 through the library's entry.
  OXA_STATUS Run() { return VoskTestIov(node_, &stop_); }
  std::filesystem::path LogPath() { return machine_->directory() / "diag.log"; }
  void StartLog(std::uint32_t mask) { ASSERT_TRUE(DiagStartLog(LogPath(), mask)); }
  std::string LogText() { return DiagLogText(LogPath()); }

  std::int32_t stop_ = 0;
  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* node_ = nullptr;
};

constexpr char kEightVfs[] = R"({"sriov": {"total_vfs": 8}})";
constexpr char kOneVf[] = R"({"sriov": {"total_vfs": 1}})";
// The switch cuts 4 bytes off a frame from one function to another VF.
constexpr char kCutSwitch[] = R"({"sriov": {"total_vfs": 8, "switch_trim": 4}})";
// The switch loses every frame from one function to another VF.
constexpr char kLosingSwitch[] = R"({"sriov": {"total_vfs": 8, "switch_trim": 4096}})";
using IovHealthy = IovTest<kEightVfs>;
using IovOneVf = IovTest<kOneVf>;
using IovCutSwitch = IovTest<kCutSwitch>;
using IovLosingSwitch = IovTest<kLosingSwitch>;
// The switch flips a byte of a frame from one function to another VF.
constexpr char kCorruptingSwitch[] = R"({"sriov": {"total_vfs": 8, "switch_corrupt": true}})";
using IovCorruptingSwitch = IovTest<kCorruptingSwitch>;
// The switch hands the target VF a stray frame before the one sent.
constexpr char kStraySwitch[] = R"({"sriov": {"total_vfs": 8, "switch_stray": true}})";
using IovStraySwitch = IovTest<kStraySwitch>;
constexpr char kTenG[] = R"({"mailbox_peer": "answer"})";
using IovTenG = IovTest<kTenG, true>;

std::string Returned(OXA_STATUS status) {
  char line[64];
  std::snprintf(line, sizeof line, "_VoskGenericTestIov: returning code 0x%08x - ", status);
  return line;
}

TEST_F(IovHealthy, TwoOfEightVfsPassAndAreDisabledAgain) {
  StartLog(0x100000);
  EXPECT_EQ(Run(), OXA_SUCCESS);
  const std::string log = LogText();
  EXPECT_EQ(g_mailbox.calls, 1);
  EXPECT_EQ(g_mailbox.vfs_enabled, 2u) << "exactly two of the eight enabled";
  EXPECT_TRUE(g_mailbox.both_vfs);
  EXPECT_EQ(EnabledVfs(), 0u) << "disabled again";
  for (const char* line : {" _VoskGenericTestIov: Enabling 2 VFs for testing.\n",
                           " _VoskTestIovTwoVfTxRx: Transmitting packet from VF1 to VF2\n",
                           " _VoskTestIovTwoVfTxRx:Packet validated correctly.\n",
                           " _VoskGenericTestIov: Releasing virtual adapter 0\n",
                           " _VoskGenericTestIov: Releasing virtual adapter 1\n",
                           " _VoskGenericTestIov: Disabling virtual functions in config space\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_NE(log.find(Returned(OXA_SUCCESS) + "Success\n"), std::string::npos);
  EXPECT_EQ(log.find("failed validation"), std::string::npos);
}

TEST_F(IovTenG, TwoOfSixtyFourVfsPassAndAreDisabledAgain) {
  ASSERT_EQ(OxaGetNumOfSupportedVfs(handle()), 64u);
  StartLog(0x100000);
  EXPECT_EQ(Run(), OXA_SUCCESS);
  const std::string log = LogText();
  EXPECT_EQ(g_mailbox.calls, 1);
  EXPECT_EQ(g_mailbox.vfs_enabled, 2u) << "exactly two of the 64 enabled";
  EXPECT_NE(log.find(" _VoskGenericTestIov: Enabling 2 VFs for testing.\n"), std::string::npos);
  EXPECT_NE(log.find(" _VoskTestIovTwoVfTxRx:Packet validated correctly.\n"), std::string::npos);
  EXPECT_NE(log.find(Returned(OXA_SUCCESS) + "Success\n"), std::string::npos);
  EXPECT_EQ(EnabledVfs(), 0u) << "disabled again";
}

// Without a mailbox routine the VFs are still released and disabled.
TEST_F(IovHealthy, AFamilyWithoutAMailboxRoutineIsNotImplementedAndStillCleansUp) {
  VoskSetSlot<VOSK_SLOT_TestIovMailbox>(node_, nullptr);
  StartLog(0x100000);
  EXPECT_EQ(Run(), kNotImplemented);
  const std::string log = LogText();
  EXPECT_EQ(log.find("Transmitting packet from VF1 to VF2"), std::string::npos) << "the VF-to-VF step is skipped";
  EXPECT_NE(log.find(" _VoskGenericTestIov: Releasing virtual adapter 1\n"), std::string::npos);
  EXPECT_NE(log.find(" _VoskGenericTestIov: Disabling virtual functions in config space\n"), std::string::npos);
  EXPECT_NE(log.find(Returned(kNotImplemented)), std::string::npos);
  EXPECT_EQ(EnabledVfs(), 0u);
}

TEST_F(IovHealthy, TheStepsNeedTheirNodes) {
  EXPECT_EQ(_VoskTestIovTwoVfTxRx(node_, nullptr, &stop_), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskTestIovTwoVfTxRx(nullptr, node_, &stop_), OXA_INVALID_PARAMETER);
  VOSK_ADAPTER_NODE* none[2] = {nullptr, nullptr};
  EXPECT_EQ(_VoskTestIovMailbox(node_, none, &stop_), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskTestIovMailbox(node_, nullptr, &stop_), OXA_INVALID_PARAMETER);
  VOSK_ADAPTER_NODE* vfs[2] = {node_, nullptr};
  EXPECT_EQ(_VoskTestIovMailbox(nullptr, vfs, &stop_), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskTestIovMailbox(node_, vfs, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(g_mailbox.calls, 0);
}

// One VF is not enough: the adapter is not touched.
TEST_F(IovOneVf, OneSupportedVfIsNotSupported) {
  StartLog(0x100000 | kLogMask);
  EXPECT_EQ(Run(), kNotSupported);
  const std::string log = LogText();
  EXPECT_NE(log.find("00900000:"), std::string::npos);
  EXPECT_NE(log.find(" _VoskGenericTestIov: Error no supported VF's.\n"), std::string::npos);
  EXPECT_EQ(log.find("Enabling"), std::string::npos);
  EXPECT_NE(log.find(Returned(kNotSupported) + "This test or feature is not supported\n"), std::string::npos);
  EXPECT_EQ(g_mailbox.calls, 0);
}

// A frame that arrives shorter than sent fails, even though what arrived is
// the sent frame's start: each attempt takes up to the sent length and only
// a frame of that length passes.
TEST_F(IovCutSwitch, AFrameCutByTheSwitchFailsThoughItsStartMatches) {
  StartLog(0x100000);
  EXPECT_EQ(Run(), kNotReceived);
  const std::string log = LogText();
  EXPECT_NE(log.find(" _VoskTestIovTwoVfTxRx:Packet received\n"), std::string::npos);
  EXPECT_NE(log.find(" _VoskTestIovTwoVfTxRx:Packet failed validation. Will see if another packet exists.\n"),
            std::string::npos);
  EXPECT_EQ(log.find("validated correctly"), std::string::npos);
  EXPECT_NE(log.find(Returned(kNotReceived) + "Expected packet was not received\n"), std::string::npos);
  EXPECT_EQ(g_mailbox.calls, 1) << "each VF's own frames are not switched between functions";
  EXPECT_EQ(EnabledVfs(), 0u);
}

TEST_F(IovCorruptingSwitch, AFrameOfTheSentLengthWithOtherBytesFails) {
  StartLog(0x100000);
  EXPECT_EQ(Run(), kNotReceived);
  const std::string log = LogText();
  EXPECT_NE(log.find(" _VoskTestIovTwoVfTxRx:Packet failed validation. Will see if another packet exists.\n"),
            std::string::npos);
  EXPECT_EQ(log.find("validated correctly"), std::string::npos);
  EXPECT_EQ(EnabledVfs(), 0u);
}

// A foreign frame received first does not end the step: the one sent, received
// later, passes.
TEST_F(IovStraySwitch, AForeignFrameFirstAndTheSentFrameLaterPasses) {
  StartLog(0x100000);
  EXPECT_EQ(Run(), OXA_SUCCESS);
  const std::string log = LogText();
  const std::size_t failed =
      log.find(" _VoskTestIovTwoVfTxRx:Packet failed validation. Will see if another packet exists.\n");
  ASSERT_NE(failed, std::string::npos);
  EXPECT_NE(log.find(" _VoskTestIovTwoVfTxRx:Packet validated correctly.\n", failed), std::string::npos);
  EXPECT_EQ(EnabledVfs(), 0u);
}

TEST_F(IovLosingSwitch, NothingReceivedInFiveHundredAttemptsIsNotReceived) {
  StartLog(0x100000);
  EXPECT_EQ(Run(), kNotReceived);
  const std::string log = LogText();
  EXPECT_EQ(log.find("Packet received"), std::string::npos);
  EXPECT_NE(log.find(Returned(kNotReceived)), std::string::npos);
  EXPECT_EQ(EnabledVfs(), 0u);
}

}  // namespace diag_iov_test
