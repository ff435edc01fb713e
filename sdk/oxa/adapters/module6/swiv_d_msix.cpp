// The switch family's MSI-X interrupt test. MSI-X is switched on by setting
// the enable bit of the capability's control word (the rest of its dword is
// kept, and the whole dword is put back at the end); then each vector's table
// entry is pointed at a DMA word and the vector raised through its raise
// register, once unmasked (the message must arrive) and once masked (it must
// not).
#include "sdk/oxa/adapters/module6/swiv_d_msix.h"

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSwivMsixSource[] = "swiv_d_msix.cpp";
constexpr const char kSwivMsixTestName[] = "_VoskSwivTestMsiXInterrupts";
constexpr const char kSwivMsixSingleName[] = "_VoskSwivTestAdapterMsiXSingleInterrupt";

// Registers (word indexes).
constexpr std::uint32_t kSwivMsixQueues = 256;
constexpr std::uint32_t kSwivMsixQueueStride = 64;
constexpr std::uint32_t kSwivMsixTxQueueWord = 0x8008;
constexpr std::uint32_t kSwivMsixRxQueueWord = 0x4008;
constexpr std::uint32_t kSwivMsixQueueValue = 0x300;
constexpr std::uint32_t kSwivMsixInterruptMask = 7;
constexpr std::uint32_t kSwivMsixInterruptMaskValue = 0x55555555u;
constexpr std::uint32_t kSwivMsixInterruptControl = 0x12000;
constexpr std::uint32_t kSwivMsixModerator = 0x400;
constexpr std::uint32_t kSwivMsixTable = 0x11000;  // + 4 per vector
constexpr std::uint32_t kSwivMsixRaise = 0x12400;  // + 1 per vector
constexpr std::uint32_t kSwivMsixRaiseCount = 768;
constexpr std::uint32_t kSwivMsixRaiseValue = 0x90000000u;
constexpr std::uint32_t kSwivMsixFlush = 0;

// Table entry words and values.
constexpr std::uint32_t kSwivMsixAddressLow = 0;
constexpr std::uint32_t kSwivMsixAddressHigh = 1;
constexpr std::uint32_t kSwivMsixData = 2;
constexpr std::uint32_t kSwivMsixControl = 3;
constexpr std::uint32_t kSwivMsixMessage = 0xDEADBEAFu;
constexpr std::uint32_t kSwivMsixMasked = 1;

// Bit 31 of the capability's first dword: MSI-X enable in its control word.
constexpr std::uint32_t kSwivMsixEnable = 0x80000000u;

constexpr std::uint32_t kSwivMsixPolls = 11;
constexpr std::uint32_t kSwivMsixPollMicroseconds = 10;

OXA_STATUS SwivMsixFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8002, "Interrupt test failed");
}

void SwivMsixWrite(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint32_t value) {
  (void)OxaWriteMacRegister32(handle, reg, value);
}

std::uint32_t SwivMsixRead(OXA_ADAPTER_HANDLE handle, std::uint32_t reg) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, reg, &value);
  return value;
}

// Raises every vector unmasked, then masked; the first failure ends the walk.
OXA_STATUS SwivMsixWalkVectors(VOSK_ADAPTER_NODE* node) {
  const OXA_STATUS failed = SwivMsixFailed();
  for (std::uint32_t v = 0; v < SWIV_DIAG_MSIX_VECTORS; ++v) {
    const OXA_STATUS enabled = _VoskSwivTestAdapterMsiXSingleInterrupt(node, v, 1);
    if (enabled != OXA_SUCCESS) {
      OxaDebugPrint(SWIV_DIAG_DEBUG_MSIX_FAILURE, "%s: MSIx Interrupt Test (vector enabled): Failed. (Vector: %d)\n",
                    kSwivMsixTestName, static_cast<int>(v));
      return enabled;
    }
    // A masked vector must keep its message: the single test's "not arrived"
    // is this step's pass.
    const OXA_STATUS masked = _VoskSwivTestAdapterMsiXSingleInterrupt(node, v, 0);
    if (masked != failed) {
      OxaDebugPrint(SWIV_DIAG_DEBUG_MSIX_FAILURE, "%s: MSIx Interrupt Test (vector blocked): Failed. (Vector: %d)\n",
                    kSwivMsixTestName, static_cast<int>(v));
      return masked == OXA_SUCCESS ? failed : masked;
    }
  }
  return OXA_SUCCESS;
}

}  // namespace

OXA_STATUS _VoskSwivTestAdapterMsiXSingleInterrupt(VOSK_ADAPTER_NODE* node, std::uint32_t vector,
                                                   std::uint8_t enabled) {
  const OXA_STATUS failed = SwivMsixFailed();
  if (node == nullptr) return failed;
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  std::uint64_t physical = 0;
  void* memory = OxaAllocateDeviceDmaMemory(handle, 4, 4, &physical, kSwivMsixSource, __LINE__);
  if (memory == nullptr || physical == 0) {
    OxaDebugPrint(SWIV_DIAG_DEBUG_MSIX_FAILURE, "%s: Could not allocate DMA memory to save current MSIx vector\n",
                  kSwivMsixSingleName);
    if (memory != nullptr) OxaFreeDeviceDmaMemory(handle, memory, kSwivMsixSource, __LINE__);
    return failed;
  }
  volatile std::uint32_t* word = static_cast<volatile std::uint32_t*>(memory);
  SwivMsixWrite(handle, kSwivMsixInterruptControl, vector | kSwivMsixModerator);
  *word = 0;
  const std::uint32_t entry = kSwivMsixTable + 4 * vector;
  SwivMsixWrite(handle, entry + kSwivMsixAddressLow, static_cast<std::uint32_t>(physical));
  SwivMsixWrite(handle, entry + kSwivMsixAddressHigh, static_cast<std::uint32_t>(physical >> 32));
  SwivMsixWrite(handle, entry + kSwivMsixData, kSwivMsixMessage);
  SwivMsixWrite(handle, entry + kSwivMsixControl, enabled != 0 ? 0 : kSwivMsixMasked);
  (void)SwivMsixRead(handle, kSwivMsixFlush);
  SwivMsixWrite(handle, kSwivMsixRaise + vector, kSwivMsixRaiseValue);
  OXA_STATUS status = failed;
  for (std::uint32_t i = 0; i < kSwivMsixPolls; ++i) {
    if (*word == kSwivMsixMessage) {
      status = OXA_SUCCESS;
      break;
    }
    OxaDelayMicroseconds(kSwivMsixPollMicroseconds);
  }
  OxaFreeDeviceDmaMemory(handle, memory, kSwivMsixSource, __LINE__);
  SwivMsixWrite(handle, entry + kSwivMsixAddressLow, 0);
  SwivMsixWrite(handle, entry + kSwivMsixAddressHigh, 0);
  SwivMsixWrite(handle, entry + kSwivMsixControl, kSwivMsixMasked);
  return status;
}

OXA_STATUS _VoskSwivTestMsiXInterrupts(VOSK_ADAPTER_NODE* node) {
  const OXA_STATUS failed = SwivMsixFailed();
  if (node == nullptr || node->AdapterHandle == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  for (std::uint32_t q = 0; q < kSwivMsixQueues; ++q) {
    SwivMsixWrite(handle, kSwivMsixTxQueueWord + kSwivMsixQueueStride * q, kSwivMsixQueueValue);
    SwivMsixWrite(handle, kSwivMsixRxQueueWord + kSwivMsixQueueStride * q, kSwivMsixQueueValue);
  }
  SwivMsixWrite(handle, kSwivMsixInterruptMask, kSwivMsixInterruptMaskValue);
  SwivMsixWrite(handle, kSwivMsixInterruptControl, kSwivMsixModerator);

  std::int32_t cause_mask = 0;
  std::uint64_t table_bar = 0;
  std::int32_t table_offset = 0;
  std::int32_t capability = 0;
  std::uint8_t present = 0;
  if (OxaGetMsixCapability(handle, &cause_mask, &table_bar, &table_offset, &capability, &present) != OXA_SUCCESS ||
      present == 0) {
    OxaDebugPrint(SWIV_DIAG_DEBUG_MSIX_FAILURE, "%s: Could not find MSIx capability\n", kSwivMsixTestName);
    return failed;
  }
  // Only the enable bit changes: the capability id, next pointer and the
  // read-only part of the control word are written back as read, and the
  // dword found is restored when the walk is over.
  const OXA_DEVICE_LOCATION location = node->Location;
  const std::uint32_t dword = static_cast<std::uint32_t>(capability) / 4;
  std::uint32_t saved = 0;
  if (OxaReadPciConfig32(&location, dword, &saved) != OXA_SUCCESS ||
      OxaWritePciConfig32(&location, dword, saved | kSwivMsixEnable) != OXA_SUCCESS) {
    OxaDebugPrint(SWIV_DIAG_DEBUG_MSIX_FAILURE, "%s: Failed to write to PCI config space\n", kSwivMsixTestName);
    return failed;
  }
  for (std::uint32_t r = 0; r < kSwivMsixRaiseCount; ++r) SwivMsixWrite(handle, kSwivMsixRaise + r, kSwivMsixRaiseValue);
  const OXA_STATUS status = SwivMsixWalkVectors(node);
  (void)OxaWritePciConfig32(&location, dword, saved);
  return status;
}
