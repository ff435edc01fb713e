// The link-disconnect test of the 1G PHY of PHY type 8, in two steps around
// the operator pulling the cable. The prepare step (cable in) needs a link
// and turns energy-detect power-down off; the test step (cable out) expects
// the energy-detect status (register 17 bit 4) clear while the power-down is
// off, then set once the power-down is on and the PHY has gone to sleep.
#include <cstdint>

#include "diagnostics/src/voskapi_traffic.h"
#include "sdk/oxa/adapters/module0/ombel_type.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_d_checks.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr std::uint32_t kPhyControl = 0;
constexpr std::uint16_t kPhyControlSoftReset = 0x8000;
constexpr std::uint32_t kPhySpecificControl = 16;
constexpr std::uint16_t kEnergyDetectPowerDown = 0x0300;  // bits 9:8
constexpr std::uint32_t kPhySpecificStatus = 17;
constexpr std::uint16_t kEnergyDetectStatus = 0x0010;     // bit 4
constexpr std::uint32_t kPrepareSettleMs = 10000;
constexpr std::uint32_t kTestSettleMs = 2000;
constexpr unsigned kSleepPolls = 30;
constexpr std::uint32_t kSleepPollMs = 500;

OXA_STATUS PhyTestFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8011, "PHY register test failed");
}

OXA_STATUS NoLink() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2008, "Adapter has no link"); }

// Sets or clears the energy-detect power-down bits of register 16, then
// soft-resets the PHY so that the setting takes effect.
void SetPowerDownAndReset(OXA_ADAPTER_HANDLE handle, bool on) {
  std::uint16_t value = 0;
  (void)OxaReadPhyRegister16(handle, kPhySpecificControl, &value);
  value = static_cast<std::uint16_t>(on ? value | kEnergyDetectPowerDown : value & ~kEnergyDetectPowerDown);
  (void)OxaWritePhyRegister16(handle, kPhySpecificControl, value);
  std::uint16_t control = 0;
  (void)OxaReadPhyRegister16(handle, kPhyControl, &control);
  (void)OxaWritePhyRegister16(handle, kPhyControl, static_cast<std::uint16_t>(control | kPhyControlSoftReset));
}

// Register 17 bit 4; a read that fails answers `otherwise`.
bool EnergyDetectStatus(OXA_ADAPTER_HANDLE handle, bool otherwise) {
  std::uint16_t status = 0;
  if (OxaReadPhyRegister16(handle, kPhySpecificStatus, &status) != OXA_SUCCESS) return otherwise;
  return (status & kEnergyDetectStatus) != 0;
}

}  // namespace

OXA_STATUS _VoskMorbaneTestPhyLinkDisconnect(VOSK_ADAPTER_NODE* node, std::uint8_t prepare) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr || hw->phy.type != ombel_phy_trunsel) return OXA_STATUS_NOT_IMPLEMENTED;
  if (prepare != 0) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Starting link disconnect prep. Resetting then checking for link...\n");
    (void)OxaResetAdapter(handle);
    if (!VoskWaitForLink(node, nullptr, 0)) {
      OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "Couldnt link. Returning error.\n");
      return NoLink();
    }
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Disabling EDPD bits 9:8 in register 16 then soft resetting...\n");
    SetPowerDownAndReset(handle, false);
    OxaDelayMilliseconds(kPrepareSettleMs);
    return OXA_SUCCESS;
  }
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Starting link disconnect test. Verifying register 0x11.4...\n");
  OxaDelayMilliseconds(kTestSettleMs);
  // Energy still on the line: the partner is there, nothing to verify.
  if (EnergyDetectStatus(handle, true)) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "0x11.4 is still set. No link disconnect verified\n");
    return PhyTestFailed();
  }
  SetPowerDownAndReset(handle, true);
  OxaDelayMilliseconds(kTestSettleMs);
  for (unsigned poll = 0; poll < kSleepPolls; ++poll) {
    if (EnergyDetectStatus(handle, false)) {
      OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Link disconnect was validated successfully!\n");
      return OXA_SUCCESS;
    }
    if (poll + 1 < kSleepPolls) OxaDelayMilliseconds(kSleepPollMs);
  }
  OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "0x11.4 is not set. No link disconnect verified\n");
  return PhyTestFailed();
}
