// Message-signalled interrupt routines of the family interrupt tests.
#include "diagnostics/src/voskdiag_interrupts.h"

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr std::uint32_t kDebugTest = 0x100000;
constexpr std::uint32_t kDebugFailure = 0x900000;

// The dword at a capability's offset carries its Message Control word in the
// upper half: MSI Enable is bit 16, MSI-X Enable bit 31.
constexpr std::uint32_t kMsiEnable = 1u << 16;
constexpr std::uint32_t kMsixEnable = 1u << 31;
constexpr std::uint32_t kControlWriteAttempts = 5;
constexpr std::uint32_t kControlRetryMilliseconds = 10;

// MSI capability dwords after the header (64-bit address layout).
constexpr std::uint32_t kMsiAddressLow = 1;
constexpr std::uint32_t kMsiAddressHigh = 2;
constexpr std::uint32_t kMsiData = 3;
constexpr std::uint32_t kMsiTestData = 0xBEEF;

// Dwords of one MSI-X table entry.
constexpr std::uint32_t kEntryDwords = 4;
constexpr std::uint32_t kEntryControl = 3;

// Prefers the location in the library's record for this handle and falls back to the node's own
// copy when there is no record. The pointer leads into one of those two, so the caller does not
// own it.
const OXA_DEVICE_LOCATION* Location(VOSK_ADAPTER_NODE* node) {
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(node->AdapterHandle);
  return record != nullptr ? &record->DeviceLocation : &node->Location;
}

// The index counts dwords, not bytes. The status is dropped, so value starts at 0 to be defined
// even if the read stores nothing.
std::uint32_t ReadConfig(VOSK_ADAPTER_NODE* node, std::uint32_t dword) {
  std::uint32_t value = 0;
  (void)OxaReadPciConfig32(Location(node), dword, &value);
  return value;
}

void WriteConfig(VOSK_ADAPTER_NODE* node, std::uint32_t dword, std::uint32_t value) {
  (void)OxaWritePciConfig32(Location(node), dword, value);
}

// A Message Control write read back up to five times; a dword that never
// reads back is logged each time and then treated as written.
void WriteControlVerified(VOSK_ADAPTER_NODE* node, std::uint32_t dword, std::uint32_t value,
                          std::int32_t line) {
  // The delay follows the last attempt too, so a dword that never sticks costs about 5 x 10 ms.
  for (std::uint32_t attempt = 0; attempt < kControlWriteAttempts; ++attempt) {
    WriteConfig(node, dword, value);
    // The whole dword is compared, so the capability header in the lower half has to read back as
    // well as the control word.
    if (ReadConfig(node, dword) == value) return;
    OxaDebugPrint(kDebugTest, " MsgControl word didnt write line %d attempt %d, trying again\n", line,
                  attempt);
    OxaDelayMilliseconds(kControlRetryMilliseconds);
  }
}

// Keeps the capability's dword (when asked), changes its enable bit and
// writes it back verified.
void SwitchCapability(VOSK_ADAPTER_NODE* node, std::uint32_t offset, std::uint32_t* saved,
                      std::uint32_t bit, bool on, std::int32_t line, const char* message) {
  // Capability offsets are in bytes while the configuration helpers take dword indexes: offset
  // 0x50 becomes dword 0x14.
  const std::uint32_t dword = offset / 4;
  const std::uint32_t value = ReadConfig(node, dword);
  // Stored before the enable bit is touched, so a later restore brings back the original state.
  if (saved != nullptr) *saved = value;
  WriteControlVerified(node, dword, on ? value | bit : value & ~bit, line);
  OxaDebugPrint(kDebugTest, "%s", message);
}

OXA_STATUS InterruptTestFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8002, "Interrupt test failed");
}

void WriteRegister(VOSK_ADAPTER_NODE* node, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(node->AdapterHandle, offset, value);
}

std::uint32_t ReadRegister(VOSK_ADAPTER_NODE* node, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(node->AdapterHandle, offset, &value);
  return value;
}

// The index counts dwords from the start of the table, four to a vector. The pause after each
// write spaces out consecutive table accesses.
void WriteTable(VOSK_ADAPTER_NODE* node, std::uint32_t index, std::uint32_t value) {
  (void)OxaWriteMsixBarRegister32(node->AdapterHandle, index, value);
  OxaDelayMicroseconds(1);
}

}  // namespace

// When switching on, the other mechanism is disabled before the selected one is enabled, because
// PCI does not allow MSI and MSI-X to be active together. A restore needs the words saved by an
// earlier enabling call on the same node.
OXA_STATUS _VoskSetPciExpressInterruptMode(VOSK_ADAPTER_NODE* node, std::uint8_t useMsi,
                                           std::uint8_t enable, std::uint32_t* savedMsi,
                                           std::uint32_t* savedMsix) {
  if (node == nullptr) return OXA_SUCCESS;
  // Both values are used as byte offsets of the capabilities in configuration space; zero means
  // the capability is absent and its steps are skipped.
  const std::uint32_t msi = node->MsiCapability;
  const std::uint32_t msix = node->MsixTableInfo2;
  if (enable == 1 && useMsi == 1) {
    if (msix != 0)
      SwitchCapability(node, msix, savedMsix, kMsixEnable, false, __LINE__, " Disabled MSIx in PCI Express\n");
    if (msi != 0)
      SwitchCapability(node, msi, savedMsi, kMsiEnable, true, __LINE__, " Enabled MSI in PCI Express\n");
  } else if (enable == 1) {
    if (msi != 0)
      SwitchCapability(node, msi, savedMsi, kMsiEnable, false, __LINE__, " Disabled MSI in PCI Express\n");
    if (msix != 0)
      SwitchCapability(node, msix, savedMsix, kMsixEnable, true, __LINE__, " Enabled MSIx in PCI Express\n");
  } else {
    // useMsi plays no part in a restore: each capability that exists and has a saved word gets its
    // full dword back, enable bit included.
    if (msix != 0 && savedMsix != nullptr) {
      WriteControlVerified(node, msix / 4, *savedMsix, __LINE__);
      OxaDebugPrint(kDebugTest, " Restored original MSIx in PCI Express\n");
    }
    if (msi != 0 && savedMsi != nullptr) {
      WriteControlVerified(node, msi / 4, *savedMsi, __LINE__);
      OxaDebugPrint(kDebugTest, " Restored original MSI in PCI Express\n");
    }
  }
  return OXA_SUCCESS;
}

OXA_STATUS _VoskGenericTestMsiInterrupt(VOSK_ADAPTER_NODE* node, std::uint32_t causeRegister,
                                        std::uint32_t causeSetRegister,
                                        std::uint32_t maskClearRegister,
                                        std::uint32_t maskSetRegister,
                                        const std::uint8_t causes[32]) {
  // Starts as the failure, so an early return or a break out of the loop needs no status of its
  // own.
  OXA_STATUS result = InterruptTestFailed();
  if (node == nullptr || causes == nullptr) return result;
  OxaDebugPrint(kDebugTest, "Entering Generic PCI-E MSI Interrupt Test\n");
  std::uint32_t saved_msi = 0;
  std::uint32_t saved_msix = 0;
  (void)_VoskSetPciExpressInterruptMode(node, 1, 1, &saved_msi, &saved_msix);
  // Dword index of the capability header. With the capability at 0x50 this is 0x14, which puts the
  // address at 0x15 and 0x16 and the data at 0x17.
  const std::uint32_t base = node->MsiCapability / 4;
  std::uint32_t programmed[4] = {};
  // The 64-bit page address is split over two dwords: 0x123456000 gives 0x23456000 low and 0x1
  // high.
  programmed[kMsiAddressLow] = static_cast<std::uint32_t>(node->MsiMessagePagePhysical);
  programmed[kMsiAddressHigh] = static_cast<std::uint32_t>(node->MsiMessagePagePhysical >> 32);
  programmed[kMsiData] = kMsiTestData;
  std::uint32_t kept[4] = {};
  // The arrays are indexed by the dword's distance from the header, so element 0 stays unused and
  // the header is not overwritten here.
  for (std::uint32_t k = kMsiAddressLow; k <= kMsiData; ++k) {
    kept[k] = ReadConfig(node, base + k);
    WriteConfig(node, base + k, programmed[k]);
  }
  std::uint32_t i = 0;
  for (; i < 32; ++i) {
    if (causes[i] == 0) continue;
    const std::uint32_t bit = 1u << i;
    (void)OxaSetMappedMemory(node->MsiMessagePage, 0, 2);
    // The message slot has just been zeroed, so the value left by the previous cause cannot pass
    // for a new one. Masking everything and reading the cause register, with the value discarded,
    // comes before this one cause is unmasked; otherwise another source could send the message.
    WriteRegister(node, maskClearRegister, 0xFFFFFFFFu);
    OxaDelayMilliseconds(10);
    (void)ReadRegister(node, causeRegister);
    WriteRegister(node, maskSetRegister, bit);
    OxaDelayMicroseconds(1);
    OxaDebugPrint(kDebugTest, " MSI Interrupt Test: Pass %d, Setting ICS for bit %x\n", i, bit);
    WriteRegister(node, causeSetRegister, bit);
    OxaDelayMilliseconds(10);
    // The 10 ms wait before this read gives the adapter time to latch the cause and write its
    // message to memory.
    const std::uint32_t cause = ReadRegister(node, causeRegister);
    OxaDebugPrint(kDebugTest, " MSI Interrupt Test: Pass %d, Read ICR: %x\n", i, cause);
    if ((cause & bit) == 0) {
      OxaDebugPrint(kDebugFailure,
                    " MSI Interrupt Test: Failed. The ICR did not respond to the ICS trigger for bit %d\n",
                    bit);
      break;
    }
    // MSI message data is 16 bits wide, so two bytes are cleared before the trigger and two are
    // compared here.
    std::uint16_t message = 0;
    (void)OxaCopyFromMappedMemory(&message, node->MsiMessagePage, sizeof message);
    if (message != kMsiTestData) {
      WriteRegister(node, maskClearRegister, bit);
      OxaDebugPrint(kDebugFailure, " MSI Interrupt Test: Failed. Message Received/Expected %4.4X/%4.4X\n",
                    message, kMsiTestData);
      break;
    }
    WriteRegister(node, maskClearRegister, bit);
    OxaDelayMilliseconds(10);
  }
  // Each break leaves i below 32, for example 5 when cause 5 failed. An array that selects no
  // cause also runs to 32 and passes.
  if (i == 32) result = OXA_SUCCESS;
  (void)_VoskSetPciExpressInterruptMode(node, 1, 0, &saved_msi, &saved_msix);
  // The original address and data return after the control words, on the passing and the failing
  // path alike.
  for (std::uint32_t k = kMsiAddressLow; k <= kMsiData; ++k) WriteConfig(node, base + k, kept[k]);
  return result;
}

// The buffer must hold four dwords per vector, so 8 vectors need 32 dwords or 128 bytes. Restore
// relies on the same vector count as the save; without a vector array the count is 0 and nothing
// is touched.
void _VoskSaveRestoreMsiXTable(VOSK_ADAPTER_NODE* node, std::uint32_t* buffer, std::uint8_t save) {
  if (node == nullptr || buffer == nullptr) return;
  const std::uint32_t count = node->InterruptVectors != nullptr ? node->InterruptVectorCount : 0;
  if (save == 1) {
    // The entries are all copied out before the first is overwritten. Dword j of vector v has
    // index 4v + j in both the table and the buffer, so the control dword of vector 2 is number
    // 11.
    for (std::uint32_t v = 0; v < count; ++v) {
      for (std::uint32_t j = 0; j < kEntryDwords; ++j) {
        std::uint32_t value = 0;
        (void)OxaReadMsixBarRegister32(node->AdapterHandle, kEntryDwords * v + j, &value);
        buffer[kEntryDwords * v + j] = value;
        OxaDelayMicroseconds(1);
      }
    }
    for (std::uint32_t v = 0; v < count; ++v) {
      const VOSK_INTERRUPT_VECTOR_ENTRY& r = node->InterruptVectors[v];
      WriteTable(node, kEntryDwords * v, static_cast<std::uint32_t>(r.MessagePhysicalAddress));
      WriteTable(node, kEntryDwords * v + 1, static_cast<std::uint32_t>(r.MessagePhysicalAddress >> 32));
      // This value is the message data the adapter will write to the vector's slot.
      WriteTable(node, kEntryDwords * v + 2, r.InvertedVectorBit);
      // Bit 0 of the control dword is the vector's mask, so writing 0 unmasks it. It comes last,
      // once address and data are complete, so that no message goes out to a half-written address.
      WriteTable(node, kEntryDwords * v + kEntryControl, 0);
    }
    for (std::uint32_t v = 0; v < count; ++v) {
      if (node->InterruptVectors[v].MessageWord != nullptr)
        (void)OxaSetMappedMemory(node->InterruptVectors[v].MessageWord, 0, 4);
    }
    return;
  }
  for (std::uint32_t v = 0; v < count; ++v) {
    // With the control dword first, a vector that was masked when saved is masked again before its
    // address and data change.
    WriteTable(node, kEntryDwords * v + kEntryControl, buffer[kEntryDwords * v + kEntryControl]);
    for (std::uint32_t j = 0; j < kEntryControl; ++j)
      WriteTable(node, kEntryDwords * v + j, buffer[kEntryDwords * v + j]);
  }
}
