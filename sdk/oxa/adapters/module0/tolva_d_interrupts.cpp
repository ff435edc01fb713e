// The 1G family's adapter-interrupt test: every cause bit of the MAC type's
// table raised through ICS must show in ICR, then the same causes must send
// their MSI message (the library's MSI test over the 1G cause registers).
#include "diagnostics/src/voskapi_features.h"
#include "diagnostics/src/voskdiag_interrupts.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSource[] = "tolva_d_interrupts.cpp";

// A cause that responds costs three of these waits, one in the clear, one after ICS and one before
// the next pass. The base table's seven causes take about 210 ms, plus 10 ms for the final clear.
constexpr std::uint32_t kSettleMs = 10;
// General interrupt configuration: bit 4 is cleared on revision-0 parts
// after Gaspo.
constexpr std::uint32_t kGpie = 0x1514;
constexpr std::uint32_t kGpieBit4 = 0x10;

OXA_STATUS InterruptTestFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8002, "Interrupt test failed");
}

// The status is dropped; value starts at 0, so a read that stores nothing looks like a register
// with no bits set, which the cause test reports as a missing cause.
std::uint32_t Read(OXA_ADAPTER_HANDLE handle, std::uint32_t reg) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, reg, &value);
  return value;
}

void Write(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint32_t value) {
  (void)OxaWriteMacRegister32(handle, reg, value);
}

// Both ends are included, so last must stay at or below 31.
void Mark(std::uint8_t bits[32], std::uint32_t first, std::uint32_t last, std::uint8_t value) {
  for (std::uint32_t b = first; b <= last; ++b) bits[b] = value;
}

// Gives back what VoskSetupInterruptTestResources took.
void FreeResources(VOSK_ADAPTER_NODE* node) {
  // Each pointer is cleared right after its free so the node keeps no stale address. This also
  // runs when set-up left MsiMessagePage null.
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

// The order matters: mask every cause first, give the hardware time to settle, then read ICR and
// drop the value to discard what was pending. The causes stay masked on return.
void _VoskTolvaClearInterrupts(OXA_ADAPTER_HANDLE handle) {
  Write(handle, TOLVA_DIAG_IMC, 0xFFFFFFFFu);
  OxaDelayMilliseconds(kSettleMs);
  (void)Read(handle, TOLVA_DIAG_ICR);
}

void _VoskTolvaGetInterruptCauseBits(std::uint64_t mac_type, std::uint8_t bits[32]) {
  // Every type starts from bits 0 to 7 without bit 5, and the cases below then add to or take from
  // that set. An array the caller left uninitialised is fine, since all 32 entries are written
  // first.
  Mark(bits, 0, 31, 0);
  Mark(bits, 0, 7, 1);
  bits[5] = 0;
  switch (mac_type) {
    case 0:
    case 2:
    case 4:
    case 5:
      return;
    case TOLVA_OXA_MAC_MOBRY:
      // Marking from 0 again brings bit 5 back as well as adding bit 8.
      Mark(bits, 0, 8, 1);
      return;
    case TOLVA_OXA_MAC_KELFI:
    case TOLVA_OXA_MAC_SORVO:
      bits[9] = bits[10] = 1;
      return;
    case TOLVA_OXA_MAC_BRENLO:
    case TOLVA_OXA_MAC_CUVAT:
      bits[3] = 0;
      bits[9] = 1;
      Mark(bits, 15, 18, 1);
      return;
    case TOLVA_OXA_MAC_WOBRA8:
    case TOLVA_OXA_MAC_WOBRA9:
    case TOLVA_OXA_MAC_WOBRA10:
      bits[5] = bits[9] = bits[12] = 1;
      Mark(bits, 15, 21, 1);
      return;
    case TOLVA_OXA_MAC_HOSMI:
      Mark(bits, 9, 14, 1);
      bits[18] = 1;
      Mark(bits, 20, 26, 1);
      bits[28] = 1;
      return;
    case TOLVA_OXA_MAC_JARNEL:
      bits[1] = 0;
      Mark(bits, 5, 9, 1);
      Mark(bits, 11, 15, 1);
      bits[18] = bits[20] = 1;
      Mark(bits, 22, 26, 1);
      bits[28] = bits[30] = 1;
      return;
    default:
      // Types from this one on that have no case of their own get five more causes; lower ones
      // without a case keep the base set.
      if (mac_type >= TOLVA_OXA_MAC_KALLUP) {
        bits[9] = bits[10] = bits[12] = bits[15] = bits[16] = 1;
      }
      return;
  }
}

// Raises one cause at a time and stops at the first that does not show. The causes are masked
// meanwhile, so this proves only that ICS reaches ICR, not that a message is sent.
BOOLEAN _VoskTolvaTestInterruptCauses(VOSK_ADAPTER_NODE* node) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  std::uint8_t causes[32];
  _VoskTolvaGetInterruptCauseBits(OxaGetMacType(handle), causes);
  for (std::uint32_t i = 0; i < 32; ++i) {
    if (causes[i] == 0) continue;
    const std::uint32_t bit = 1u << i;
    // Without this clear, a bit left over from an earlier pass could be taken for the answer to
    // this one.
    _VoskTolvaClearInterrupts(handle);
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, " Pass %d, Setting ICS for bit %x\n", static_cast<int>(i), bit);
    Write(handle, TOLVA_DIAG_ICS, bit);
    OxaDelayMilliseconds(kSettleMs);
    const std::uint32_t icr = Read(handle, TOLVA_DIAG_ICR);
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, " Pass %d, Read ICR: %x\n", static_cast<int>(i), icr);
    // Other bits in ICR are ignored: for i = 2 the bit is 0x4, and an ICR of 0x84 passes.
    if ((icr & bit) == 0) {
      OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, " Failed. The ICR did not respond to the ICS trigger for bit %d\n",
                    static_cast<int>(bit));
      _VoskTolvaClearInterrupts(handle);
      return FALSE;
    }
    OxaDelayMilliseconds(kSettleMs);
  }
  _VoskTolvaClearInterrupts(handle);
  return TRUE;
}

OXA_STATUS _VoskTolvaTestAdapterInterrupt(VOSK_ADAPTER_NODE* node) {
  OxaDebugPrint(TOLVA_DIAG_DEBUG_ENTRY, "Entering %s\n", __func__);
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint64_t m = OxaGetMacType(handle);
  _VoskTolvaClearInterrupts(handle);
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Resetting Adapter to put into known state.\n");
  (void)OxaResetAdapter(handle);
  if (m > TOLVA_OXA_MAC_GASPO && OxaGetAdapterStructure(handle)->RevisionId == 0)
    Write(handle, kGpie, Read(handle, kGpie) & ~kGpieBit4);

  // Runs after the reset so that the causes are tried from a known state. Its result stands unless
  // the MSI test below runs and replaces it.
  const bool causes_passed = _VoskTolvaTestInterruptCauses(node) == TRUE;
  OXA_STATUS status = causes_passed ? OXA_SUCCESS : InterruptTestFailed();
  if (m != TOLVA_OXA_MAC_STELP && m != TOLVA_OXA_MAC_STELP2) {
    VoskSetupInterruptTestResources(node);
    // Without the MSI-X capability the mode switch leaves MSI-X alone.
    node->MsixTableInfo2 = 0;
    // The MSI test needs both working causes and a message page; without either, the status of the
    // cause test is returned.
    if (causes_passed && node->MsiMessagePage != nullptr) {
      std::uint8_t causes[32];
      _VoskTolvaGetInterruptCauseBits(m, causes);
      status = _VoskGenericTestMsiInterrupt(node, TOLVA_DIAG_ICR, TOLVA_DIAG_ICS, TOLVA_DIAG_IMC, TOLVA_DIAG_IMS,
                                            causes);
    }
    // Outside the condition above, because set-up has run even when the MSI test was skipped.
    FreeResources(node);
    (void)OxaStopAdapter(handle);
  }
  return status;
}
