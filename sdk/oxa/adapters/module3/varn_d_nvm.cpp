// The 10G family's NVM checks: the NVM autoload check of MendoEM_x (the
// firmware status and reset-count registers the autoload sets).
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_type.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// FWSM bits the autoload settles, and the value they must have.
constexpr std::uint32_t kAutoloadFwsmMask = 0x0DF88040u;
constexpr std::uint32_t kAutoloadFwsm = 0x8000u;
// The firmware's reset count: one reset, the autoload's.
constexpr std::uint32_t kFirmwareResetCount = 0x15F40;

OXA_STATUS AutoloadFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8001, "Register test failed");
}

}  // namespace

OXA_STATUS _VoskVarnTestNvmAutoload(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  (void)stop;
  OxaDebugPrint(VARN_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskVarnTestNvmAutoload");
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const VARN_HW* hw = _OxaVarnHw(handle);
  if (OxaGetMacType(handle) != VARN_OXA_MAC_MENDOEM_X || hw == nullptr) {
    return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8014, "This test or feature is not supported");
  }
  std::uint32_t fwsm = 0;
  (void)OxaReadMacRegister32(handle, hw->reg_table->entry[VARN_REG_FWSM], &fwsm);
  if ((fwsm & kAutoloadFwsmMask) != kAutoloadFwsm) {
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "FWSM register autoload failed! Read: 0x%08x!\n", fwsm);
    return AutoloadFailed();
  }
  std::uint32_t resets = 0;
  (void)OxaReadMacRegister32(handle, kFirmwareResetCount, &resets);
  if (resets != 1) {
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "FWRESETCNT register autoload failed! Expected 1, Read: 0x%08x!\n", resets);
    return AutoloadFailed();
  }
  return OXA_SUCCESS;
}
