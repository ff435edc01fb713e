// The 40G family's interrupt tests: interrupt 0 raised by software with MSI
// on, and every MSI-X vector raised by software with its message checked.
#include "diagnostics/src/voskapi_features.h"
#include "diagnostics/src/voskdiag_interrupts.h"
#include "sdk/oxa/adapters/module5/fjelk_d.h"
#include "sdk/oxa/adapters/module5/fjelk_d_tests.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSource[] = "fjelk_d_interrupts.cpp";

// Interrupt registers.
constexpr std::uint32_t kCause = 0x38780;           // read clears; bit 0 an event, bit 31 software
constexpr std::uint32_t kControl0 = 0x38480;        // 1 enable, 5 enable and trigger
constexpr std::uint32_t kCauseEnable = 0x38800;
constexpr std::uint32_t kStatusControl0 = 0x38400;
// Vector 0 has no register in this block; it is driven through kControl0. Vector 3, for example,
// is at 0x34800 + 4 * 2 = 0x34808.
constexpr std::uint32_t kVectorControl = 0x34800;   // + 4n: vector n + 1
constexpr std::uint32_t kEnable = 1;
constexpr std::uint32_t kEnableAndTrigger = 5;
constexpr std::uint32_t kCauseEvent = 0x1;
constexpr std::uint32_t kCauseSoftware = 0x80000000u;
constexpr std::uint32_t kMsiData = 0xBEEF;
constexpr std::uint32_t kSettleMs = 10;
// At the 16 bytes PCI gives an MSI-X table entry, this holds 128 entries.
constexpr std::uint32_t kSaveBufferBytes = 2048;

OXA_STATUS InterruptTestFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8002, "Interrupt test failed");
}
OXA_STATUS NotSupported() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2026, "The adapter does not support this feature");
}

// The value starts at 0, so a read that fails without storing anything looks like a cleared
// register. For the cause register that ends as "No interrupt was fired".
std::uint32_t Read(OXA_ADAPTER_HANDLE handle, std::uint32_t reg) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, reg, &value);
  return value;
}

// Gives back what VoskSetupInterruptTestResources took.
void FreeResources(VOSK_ADAPTER_NODE* node) {
  // Each pointer is cleared once its memory is given back, so the node keeps no stale address. The
  // MSI page pointer matters most, because the MSI test takes a non-null page as the sign that MSI
  // is available.
  OxaFreeDeviceDmaMemory(node->AdapterHandle, node->MsixMessagePage, kSource, __LINE__);
  node->MsixMessagePage = nullptr;
  OxaFreeDeviceDmaMemory(node->AdapterHandle, node->MsiMessagePage, kSource, __LINE__);
  node->MsiMessagePage = nullptr;
  node->MsiMessagePagePhysical = 0;
  OxaFreeMemory(node->InterruptVectors, kSource, __LINE__);
  node->InterruptVectors = nullptr;
  node->InterruptVectorCount = 0;
}

}  // namespace

// Raises interrupt 0 by software and judges the outcome from the control and cause registers. The
// status starts as a failure and turns to success only after all the checks, so an adapter without
// MSI also returns the failure code.
OXA_STATUS _VoskFjelkTestAdapterInterrupt(VOSK_ADAPTER_NODE* node) {
  OXA_STATUS status = InterruptTestFailed();
  OxaDebugPrint(FJELK_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskFjelkTestAdapterInterrupt");
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)Read(handle, kCause);
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Resetting Adapter to put into known state.\n");
  (void)OxaResetAdapter(handle);
  VoskSetupInterruptTestResources(node);

  const OXA_DEVICE_LOCATION* location = &OxaGetAdapterStructure(handle)->DeviceLocation;
  // Config space is addressed here in 32-bit words, so the byte offset is divided by 4. A
  // capability at 0x50 becomes word 0x14, its message address words 0x15 and 0x16, and its message
  // data word 0x17 (byte 0x5C).
  const std::uint32_t msi = node->MsiCapability / 4;
  std::uint32_t saved[3] = {};
  std::uint32_t saved_msi = 0;
  std::uint32_t saved_msix = 0;
  const bool msi_on = node->MsiMessagePage != nullptr;
  if (!msi_on) {
    OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "MSI test is unsupported.\n");
  } else {
    (void)_VoskSetPciExpressInterruptMode(node, 1, 1, &saved_msi, &saved_msix);
    // The address and data words are saved before the test's own page and data replace them.
    for (std::uint32_t k = 0; k < 3; ++k) (void)OxaReadPciConfig32(location, msi + 1 + k, &saved[k]);
    (void)OxaWritePciConfig32(location, msi + 1, static_cast<std::uint32_t>(node->MsiMessagePagePhysical));
    (void)OxaWritePciConfig32(location, msi + 2, static_cast<std::uint32_t>(node->MsiMessagePagePhysical >> 32));
    (void)OxaWritePciConfig32(location, msi + 3, kMsiData);

    (void)OxaWriteMacRegister32(handle, kControl0, kEnable);
    (void)OxaWriteMacRegister32(handle, kCauseEnable, 0);
    (void)OxaWriteMacRegister32(handle, kStatusControl0, 0);
    // Interrupt 0 is enabled with its other causes masked, and gets time to settle before the
    // software trigger.
    OxaDelayMilliseconds(kSettleMs);
    (void)OxaWriteMacRegister32(handle, kControl0, kEnableAndTrigger);
    OxaDelayMilliseconds(kSettleMs);

    // The hardware is expected to clear the control register when the interrupt fires, so a value
    // still standing there fails the test before the cause is looked at.
    if (Read(handle, kControl0) != 0) {
      OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE,
                    "MSI Interrupt Test: Failed. PFINT_DYN_CTL0 register should be cleared by HW.\n");
    } else {
      // Reading clears this register, so one read is kept for both bit checks. 0x80000001 passes
      // them, 0x80000000 counts as no interrupt and 0x00000001 as an unknown cause. The further
      // read below must then return 0.
      const std::uint32_t cause = Read(handle, kCause);
      if ((cause & kCauseEvent) == 0) {
        OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "MSI Interrupt Test: Failed. No interrupt was fired.\n");
      } else if ((cause & kCauseSoftware) == 0) {
        OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "MSI Interrupt Test: Failed. Unknown interrupt cause.\n");
      } else if (Read(handle, kCause) != 0) {
        OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE,
                      "MSI Interrupt Test: Failed. PFINT_ICR0 register should be cleared after read.\n");
      } else {
        status = OXA_SUCCESS;
      }
    }
    (void)_VoskSetPciExpressInterruptMode(node, 1, 0, &saved_msi, &saved_msix);
    // Restored before the page is freed, so the message address no longer points at memory that
    // has been given back.
    for (std::uint32_t k = 0; k < 3; ++k) (void)OxaWritePciConfig32(location, msi + 1 + k, saved[k]);
  }
  FreeResources(node);
  (void)OxaStopAdapter(handle);
  return status;
}

// Raises every tested vector once and then looks for its message in memory. Without vectors the
// status remains "not supported"; otherwise one silent vector is enough to fail the test.
OXA_STATUS _VoskFjelkTestAdapterMsiXInterrupts(VOSK_ADAPTER_NODE* node) {
  OXA_STATUS status = NotSupported();
  OxaDebugPrint(FJELK_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskFjelkTestAdapterMsiXInterrupts");
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Resetting Adapter to put into known state.\n");
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaResetAdapter(handle);
  // Allocated ahead of the interrupt resources, so the early return has nothing to release.
  auto* saved_table = static_cast<std::uint32_t*>(OxaAllocateMemory(kSaveBufferBytes, kSource, __LINE__));
  if (saved_table == nullptr) {
    OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Could not allocate memory to save current MSI-X table\n");
    return InterruptTestFailed();
  }
  VoskSetupInterruptTestResources(node);
  if (node->InterruptVectorCount == 0) {
    OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "No MSIx vectors defined in PCIe config space\n");
  } else {
    std::uint32_t saved_msi = 0;
    std::uint32_t saved_msix = 0;
    (void)_VoskSetPciExpressInterruptMode(node, 0, 1, &saved_msi, &saved_msix);
    const OXA_DEVICE_LOCATION* location = &OxaGetAdapterStructure(handle)->DeviceLocation;
    std::uint32_t control = 0;
    (void)OxaReadPciConfig32(location, node->MsixTableInfo2 / 4, &control);
    // The upper half of this word is the MSI-X message control, whose low 11 bits hold the table
    // size minus one. 0x0080 there means 129 vectors.
    const std::uint32_t table_size = ((control >> 16) & 0x7FF) + 1;
    // Limited by both sides: the hardware table and the entries that the node has message words
    // for.
    const std::uint32_t tested = table_size < node->InterruptVectorCount ? table_size : node->InterruptVectorCount;
    OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "%d MSIx vectors enabled by PCI-E 0x72 (EEPROM word 0x16)\n", tested);
    const std::uint32_t vectors_kept = node->InterruptVectorCount;
    // The lowered count stays in force for both the save and the restore of the table, and the
    // original is put back only afterwards.
    node->InterruptVectorCount = tested;
    _VoskSaveRestoreMsiXTable(node, saved_table, 1);
    (void)OxaWriteMacRegister32(handle, kCauseEnable, 0);
    (void)OxaWriteMacRegister32(handle, kStatusControl0, 0);
    // Vector 0 is left out of the count, so a table of 129 clears 128 registers, 0x34800 to
    // 0x349FC, including those of vectors that are not tested.
    for (std::uint32_t n = 0; n + 1 < table_size; ++n) (void)OxaWriteMacRegister32(handle, kVectorControl + 4 * n, 0);
    OxaDelayMilliseconds(kSettleMs);
    // Cleared only after the vectors are off and settled, so that a message from before the
    // trigger cannot pass for a new one.
    for (std::uint32_t v = 0; v < tested; ++v) *node->InterruptVectors[v].MessageWord = 0;

    // Each vector raised by software; its message word must then hold the
    // data programmed for it (the complement of its bit).
    for (std::uint32_t v = 0; v < tested; ++v)
      (void)OxaWriteMacRegister32(handle, v == 0 ? kControl0 : kVectorControl + 4 * (v - 1), kEnableAndTrigger);
    OxaDelayMilliseconds(kSettleMs);
    status = OXA_SUCCESS;
    // The loop goes on after a failure, so every silent vector is logged.
    for (std::uint32_t v = 0; v < tested; ++v) {
      const VOSK_INTERRUPT_VECTOR_ENTRY& entry = node->InterruptVectors[v];
      // A bit of 0x8 goes with the message 0xFFFFFFF7, and together they give all ones. A word
      // still at 0 leaves just 0x8 and fails.
      if ((entry.VectorBit | *entry.MessageWord) != 0xFFFFFFFFu) {
        OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "MSI-X vector %d: no message (0x%08X)\n", v, *entry.MessageWord);
        status = InterruptTestFailed();
      }
    }
    // Undone in reverse order: the table first, then the interrupt mode, then the vector count.
    _VoskSaveRestoreMsiXTable(node, saved_table, 0);
    (void)_VoskSetPciExpressInterruptMode(node, 0, 0, &saved_msi, &saved_msix);
    node->InterruptVectorCount = vectors_kept;
  }
  OxaFreeMemory(saved_table, kSource, __LINE__);
  FreeResources(node);
  return status;
}
