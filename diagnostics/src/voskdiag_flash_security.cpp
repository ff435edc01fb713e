/*
 * Reads the adapter's flash protection mode once and maps it to a test verdict: mode 0 passes,
 * mode 3 is reported as not supported, and any other value fails.
 */
#include "diagnostics/src/voskdiag_flash_security.h"

#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/oxaflash.h"

namespace {

constexpr std::uint32_t kFlashSecurityMask = 0x100000;
// Flash protection modes.
constexpr std::uint32_t kFlashProtected = 0;
constexpr std::uint32_t kNoProtectionMode = 3;

}  // namespace

OXA_STATUS VoskGenericTestFlashSecurity(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  (void)OxaDebugPrint(kFlashSecurityMask, "VoskGenericTestFlashSecurity: Running FLASH security Test\n");
  const std::uint32_t mode = OxaGetFlashProtectionMode(node->AdapterHandle);
  if (mode == kFlashProtected) return OXA_SUCCESS;
  // Checked apart from the failure below: mode 3 gives the unsupported code, while mode 1, for
  // example, falls through to the 0x8029 failure.
  if (mode == kNoProtectionMode)
    return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8014, "This test or feature is not supported");
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8029, "Flash security test failed");
}
