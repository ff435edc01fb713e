// The 100G family's NVM checksum test (the firmware verifies the Shadow RAM
// checksum over the tools queue) and its register test.
#include <cstring>

#include "sdk/oxa/adapters/module7/norl_d.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_i_status.h"
#include "sdk/oxa/adapters/module7/norl_nvm.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

// Read-only rows pass when the masked reading equals the expected value. The one writable row is
// judged by its write value instead, which must lie within the mask to be able to match; its
// expected value is only printed.
const NORL_DIAG_REGISTER_ROW kNorlDiagRegisterTable[NORL_DIAG_REGISTER_ROWS] = {
    {"PRTGEN_STATUS", 0x000B8100, 1, 0x3, 0x3, 0},
    {"PFPCI_STATUS1", 0x0009DA00, 1, 0x1, 0x1, 0},
    {"GLPCI_VENDORID", 0x0009DEC8, 1, 0xFFFF, OXA_MAKER_VENDOR_ID, 0},
    {"PRTMAC_HSEC_CTL_RX_ENABLE", 0x001E30E0, 1, 0x1, 0x1, 0},
    {"PFGEN_STATE", 0x00088000, 0, 0xF, 0, 0xF},
};

namespace {

// Returned as it stands when flash ownership is refused, so callers can tell that apart from a
// failed checksum.
constexpr OXA_STATUS kFlashOwnershipRefused = 0xC86A0008;

OXA_STATUS Code(std::uint32_t code, const char* text) {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, code, text);
}
OXA_STATUS EepromTestFailed() { return Code(0x8006, "EEPROM test failed"); }
OXA_STATUS RegisterTestFailed() { return Code(0x8001, "Register test failed"); }

// Stands in an empty string for a null description, because the result is printed through %s.
const char* Text(OXA_STATUS status) {
  const char* text = OxaGetStatusCodeDescription(status);
  return text != nullptr ? text : "";
}

// Logs the failure itself under the caller's routine name and line, so the tests only need to
// return.
bool HandleValid(const VOSK_ADAPTER_NODE* node, const char* routine, std::int32_t line) {
  if (node != nullptr && node->AdapterHandle != nullptr &&
      _OxaIsAdapterHandleSignatureValid(OxaGetAdapterStructure(node->AdapterHandle), routine, line)) {
    return true;
  }
  OxaDebugPrintWithLocation(NORL_DIAG_DEBUG_EEPROM, routine, line, "Adapter handle is not valid: %p, %p\n",
                            static_cast<const void*>(node),
                            node != nullptr ? static_cast<const void*>(node->AdapterHandle) : nullptr);
  return false;
}

// One row of the register test; true when it passed.
bool TestRow(OXA_ADAPTER_HANDLE handle, const NORL_DIAG_REGISTER_ROW& row) {
  constexpr const char* kRoutine = "_VoskNorlTestAdapterRegisters";
  std::uint32_t entry = 0;
  // This first reading is also the value restored later, so a writable row is not touched when it
  // fails.
  OXA_STATUS status = _OxaNorlReadMacRegister32(handle, row.offset, &entry);
  if (status != OXA_SUCCESS) {
    OxaDebugPrintWithLocation(NORL_DIAG_DEBUG_REGISTERS, kRoutine, __LINE__, "Cannot read register '%s' (0x%08X): %s\n",
                              row.name, row.offset, Text(status));
    return false;
  }
  if (row.read_only == 1) {
    // With mask 0x3 and expected 0x3, a reading of 0x0000000F passes and 0x00000001 fails.
    const bool passed = (entry & row.mask) == row.expected;
    OxaDebugPrintWithLocation(passed ? NORL_DIAG_DEBUG_REGISTER_PASS : NORL_DIAG_DEBUG_REGISTERS, kRoutine, __LINE__,
                              "Result of test of register '%s' (0x%08X): %s - READ: 0x%08X - EXPECTED: 0x%08X\n",
                              row.name, row.offset, passed ? "OK" : "FAILED", entry, row.expected);
    return passed;
  }
  bool passed = true;
  std::uint32_t written = 0;
  status = _OxaNorlWriteMacRegister32(handle, row.offset, row.write);
  if (status != OXA_SUCCESS) {
    OxaDebugPrintWithLocation(NORL_DIAG_DEBUG_REGISTERS, kRoutine, __LINE__, "Cannot write register '%s' (0x%08X): %s\n",
                              row.name, row.offset, Text(status));
    // Only noted here, since a write reported as failed is still followed by the restore.
    passed = false;
  } else {
    status = _OxaNorlReadMacRegister32(handle, row.offset, &written);
    if (status != OXA_SUCCESS) {
      OxaDebugPrintWithLocation(NORL_DIAG_DEBUG_REGISTERS, kRoutine, __LINE__,
                                "Cannot read register '%s' (0x%08X) after write: %s\n", row.name, row.offset,
                                Text(status));
      passed = false;
    }
  }
  // The register gets its value back whatever the write and read-back did.
  status = _OxaNorlWriteMacRegister32(handle, row.offset, entry);
  if (status != OXA_SUCCESS) {
    OxaDebugPrintWithLocation(NORL_DIAG_DEBUG_REGISTERS, kRoutine, __LINE__,
                              "Cannot restore value 0x%08X of register '%s' (0x%08X): %s\n", entry, row.name,
                              row.offset, Text(status));
    // A register left with the test value fails the row even when the read-back was right.
    passed = false;
  }
  if (!passed) return false;
  // For the writable row, mask and write value are both 0xF, so a read-back of 0x0000001F passes:
  // bits outside the mask are ignored.
  passed = (written & row.mask) == row.write;
  OxaDebugPrintWithLocation(
      passed ? NORL_DIAG_DEBUG_REGISTER_PASS : NORL_DIAG_DEBUG_REGISTERS, kRoutine, __LINE__,
      "Result of test of register '%s' (0x%08X): %s - READ ON ENTRY: 0x%08X / EXPECTED: 0x%08X / WRITE: 0x%08X / "
      "WRITTEN: 0x%08X\n",
      row.name, row.offset, passed ? "OK" : "FAILED", entry, row.expected, row.write, written);
  return passed;
}

}  // namespace

// Takes the tools queue first and flash ownership second, has the checksum verified, and releases
// them in the reverse order. Each early return gives back what has been taken by then.
OXA_STATUS _VoskNorlTestEeprom(VOSK_ADAPTER_NODE* node) {
  constexpr const char* kRoutine = "_VoskNorlTestEeprom";
  if (!HandleValid(node, kRoutine, __LINE__)) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  if (_OxaNorlAcquireToolsAq(handle) != OXA_SUCCESS) {
    OxaDebugPrintWithLocation(NORL_DIAG_DEBUG_EEPROM, kRoutine, __LINE__, "Cannot aquire Tools Q.\n");
    return EepromTestFailed();
  }
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  // Ownership someone already holds is theirs to give back.
  const bool take_ownership = family->flash_ownership_held == 0;
  // The acquire call is made only when nobody holds the flash yet; the same flag decides on the
  // release below, so the two stay paired.
  if (take_ownership && OxaAcquireFlashOwnership(handle, FALSE) != OXA_SUCCESS) {
    OxaDebugPrint(NORL_DIAG_DEBUG_FLASH, "ERROR: Failed to acquire flash ownership\n");
    (void)_OxaNorlReleaseToolsAq(handle);
    return kFlashOwnershipRefused;
  }
  OXA_STATUS result = OXA_SUCCESS;
  const NORL_STATUS checked = norl_nvm_validate_checksum(&family->hw);
  if (checked != NORL_SUCCESS) {
    OxaDebugPrintWithLocation(NORL_DIAG_DEBUG_EEPROM, kRoutine, __LINE__, "Checksum validation failed. Error: %s.\n",
                              _OxaNorlGetStatusString(checked));
    // Recorded rather than returned, so that the releases below still run.
    result = EepromTestFailed();
  }
  if (take_ownership) {
    (void)OxaReleaseFlashOwnership(handle);
    OxaDebugPrint(NORL_DIAG_DEBUG_FLASH, "Releasing FLASH ownership\n");
  }
  (void)_OxaNorlReleaseToolsAq(handle);
  return result;
}

// Runs the table and reports progress through the last-register pointer, which is set before each
// row. After a full pass it holds 0xFFFFFFFF. After a failure it holds the offset of the table's
// final row, 0x00088000, whichever row failed; the log names the failing register.
OXA_STATUS _VoskNorlTestAdapterRegisters(VOSK_ADAPTER_NODE* node, std::uint32_t* last, std::int32_t* stop) {
  constexpr const char* kRoutine = "_VoskNorlTestAdapterRegisters";
  (void)stop;
  if (!HandleValid(node, kRoutine, __LINE__)) return OXA_INVALID_PARAMETER;
  if (last == nullptr) {
    OxaDebugPrintWithLocation(NORL_DIAG_DEBUG_REGISTERS, kRoutine, __LINE__, "LastRegisterTested cannot be NULL!\n");
    return OXA_INVALID_PARAMETER;
  }
  OXA_STATUS result = OXA_SUCCESS;
  // Every row runs: a failing one does not end the test.
  for (const NORL_DIAG_REGISTER_ROW& row : kNorlDiagRegisterTable) {
    *last = row.offset;
    // The result can only turn from success to failure, so a later row that passes does not hide
    // an earlier failure.
    if (!TestRow(node->AdapterHandle, row)) result = RegisterTestFailed();
  }
  if (result == OXA_SUCCESS) *last = 0xFFFFFFFF;
  return result;
}
