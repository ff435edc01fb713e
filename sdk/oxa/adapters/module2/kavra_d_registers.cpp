// The first 10G family's register pattern test (17 rows through the
// library's pattern test), its interrupt cause test (each cause set through
// ICS must show in ICR), the interrupt propagation check (a cause unmasked
// and set must reach the system) and the EEPROM checksum test.
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskdiag_registers.h"
#include "sdk/oxa/adapters/module2/kavra_d.h"
#include "sdk/oxa/adapters/module2/kavra_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Runs four self-tests against one adapter node and reports the outcome as a status code or a
// BOOLEAN. Register traffic passes through the two small accessors below, which drop the library's
// status, so a failed access shows up as a wrong value and not as an error. The interrupt tests
// share one routine that masks and drains the causes, and run it before setting a cause so that an
// old one is not taken for the new. The register and interrupt cause tests disturb the adapter,
// hence the stops and resets around them.
constexpr std::uint32_t kAllCauses = 0xFFFFFFFFu;
// Causes every adapter of the family has; bit 9 is added on the first MAC type.
constexpr std::uint32_t kCommonCauses = 0xDF;
// With this bit the first MAC type is tested for 0xDF | 0x200 = 0x2DF, which is eight causes;
// other types are tested for the seven bits of 0xDF, where bit 5 is absent.
constexpr std::uint32_t kFirstMacTypeCause = 0x200;

OXA_STATUS Code(std::uint32_t code, const char* text) {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, code, text);
}

void Write(VOSK_ADAPTER_NODE* node, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(node->AdapterHandle, offset, value);
}

// The value starts at 0, so a read that fails without storing anything is seen as 0.
std::uint32_t Read(VOSK_ADAPTER_NODE* node, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(node->AdapterHandle, offset, &value);
  return value;
}

}  // namespace

// Goes through the pattern rows in table order and ends at the first one with errors. The adapter
// is stopped first so that it is not running while its registers are overwritten, and reset
// afterwards on success and failure alike.
OXA_STATUS _VoskKavraTestAdapterRegisters(VOSK_ADAPTER_NODE* node, std::uint32_t* failing_offset,
                                          std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(KAVRA_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskKavraTestAdapterRegisters");
  (void)OxaStopAdapter(node->AdapterHandle);
  OXA_STATUS status = OXA_SUCCESS;
  // 0xFFFFFFFF is what the caller gets in failing_offset when no row failed.
  std::uint32_t failed_at = 0xFFFFFFFFu;
  for (std::uint32_t i = 0; i < KAVRA_DIAG_PATTERN_ROWS; ++i) {
    const KAVRA_DIAG_PATTERN_ROW& row = kKavraDiagPatternTable[i];
    const std::uint32_t errors =
        _VoskPatternTest(&node->AdapterHandle, row.offset, row.read_mask, row.write_mask, row.count, stop);
    if (errors == 0) continue;
    failed_at = row.offset;
    OxaDebugPrint(KAVRA_DIAG_DEBUG_FAILURE, "Register Test Failing, Loop index: %d, Register: %08X\n",
                  static_cast<int>(i), row.offset);
    status = Code(0x8001, "Register test failed");
    break;
  }
  if (failing_offset != nullptr) *failing_offset = failed_at;
  (void)OxaResetAdapter(node->AdapterHandle);
  return status;
}

// The mask goes first, so that no cause is delivered while the pending ones are drained. The ICR
// read is made for its effect on the register, and its value is dropped.
void _VoskKavraClearInterrupts(VOSK_ADAPTER_NODE* node) {
  Write(node, PRASK_IMC, kAllCauses);
  OxaDelayMilliseconds(10);
  (void)Read(node, PRASK_ICR);
}

std::uint32_t _VoskKavraGetInterruptCauseBits(VOSK_ADAPTER_NODE* node) {
  std::uint32_t causes = kCommonCauses;
  if (OxaGetMacType(node->AdapterHandle) == KAVRA_OXA_MAC_TYPE) causes |= kFirstMacTypeCause;
  return causes;
}

BOOLEAN _VoskKavraTestInterruptCauses(VOSK_ADAPTER_NODE* node) {
  const std::uint32_t causes = _VoskKavraGetInterruptCauseBits(node);
  BOOLEAN all_seen = TRUE;
  // Ends at the first cause that does not show, so later bits stay untested after a failure.
  for (std::uint32_t bit = 0; bit < 32 && all_seen; ++bit) {
    const std::uint32_t cause = 1u << bit;
    if ((causes & cause) == 0) continue;
    _VoskKavraClearInterrupts(node);
    OxaDebugPrint(KAVRA_DIAG_DEBUG_PROGRESS, "Pass %d, Setting ICS for bit %x\n", static_cast<int>(bit), cause);
    Write(node, KAVRA_DIAG_ICS, cause);
    OxaDelayMilliseconds(10);
    const std::uint32_t icr = Read(node, PRASK_ICR);
    OxaDebugPrint(KAVRA_DIAG_DEBUG_PROGRESS, "Pass %d, Read ICR: %x\n", static_cast<int>(bit), icr);
    if ((icr & cause) != 0) {
      OxaDelayMilliseconds(10);
    } else {
      all_seen = FALSE;
    }
  }
  _VoskKavraClearInterrupts(node);
  return all_seen;
}

// The reset gives the cause test a freshly initialised adapter, and the adapter is left stopped
// whatever the result.
OXA_STATUS _VoskKavraTestAdapterInterrupt(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(KAVRA_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskKavraTestAdapterInterrupt");
  _VoskKavraClearInterrupts(node);
  OxaDebugPrint(KAVRA_DIAG_DEBUG_PROGRESS, "Resetting Adapter\n");
  (void)OxaResetAdapter(node->AdapterHandle);
  const OXA_STATUS status =
      _VoskKavraTestInterruptCauses(node) == TRUE ? OXA_SUCCESS : Code(0x8002, "Interrupt test failed");
  (void)OxaStopAdapter(node->AdapterHandle);
  return status;
}

// The system side must be hooked up before the cause is raised, otherwise there is nothing to
// record the interrupt. FALSE also covers a null node and a failed setup, so it does not prove
// that an interrupt was lost.
BOOLEAN _VoskKavraTestInterruptPropagation(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return FALSE;
  OxaDebugPrint(KAVRA_DIAG_DEBUG_PROGRESS, "Initializing Interrupts\n");
  if (OxaInitializeInterrupts(node->AdapterHandle) != OXA_SUCCESS) return FALSE;
  OxaDebugPrint(KAVRA_DIAG_DEBUG_PROGRESS, "Beginning Interrupt Propogation Test\n");
  Write(node, PRASK_IMC, kAllCauses);
  OxaDebugPrint(KAVRA_DIAG_DEBUG_PROGRESS, "Setting 1 Interrupt\n");
  // Cause bit 0 alone is unmasked, and the same bit is then set through ICS.
  Write(node, PRASK_IMS, 1);
  OxaDebugPrint(KAVRA_DIAG_DEBUG_PROGRESS, "Causing 1 interrupt\n");
  Write(node, KAVRA_DIAG_ICS, 1);
  OxaDelayMilliseconds(10);
  (void)Read(node, PRASK_ICR);
  BOOLEAN propagated = FALSE;
  if (OxaHasInterruptOccurred(node->AdapterHandle) == TRUE) {
    OxaDebugPrint(KAVRA_DIAG_DEBUG_PROGRESS, "Interrupt HAS been propagated to the system\n");
    propagated = TRUE;
  } else {
    OxaDebugPrint(KAVRA_DIAG_DEBUG_FAILURE, "Interrupt has not been propagated to the system\n");
  }
  (void)OxaUninitializeInterrupts(node->AdapterHandle);
  OxaDebugPrint(KAVRA_DIAG_DEBUG_PROGRESS, "Masking off all interrupts on the adapter\n");
  _VoskKavraClearInterrupts(node);
  return propagated;
}

OXA_STATUS _VoskKavraTestEeprom(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(KAVRA_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskKavraTestEeprom");
  return _VoskGenericTestEeprom(&node->AdapterHandle, KAVRA_DIAG_EEPROM_CHECKSUM_WORD);
}
