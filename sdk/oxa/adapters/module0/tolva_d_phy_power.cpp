// The power-down test of the 1G PHY of PHY type 8: powered down through
// CTRL bit 24 the PHY must vanish from the management bus (its identifier
// reads 0), and a device reset must bring it back.
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_type.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_d_checks.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Compares three reads of PHY register 2: it must hold 0x0141 after a first reset, 0 once CTRL bit
// 24 is set, and 0x0141 again after a second reset. The first read gives the zero its meaning,
// since a PHY that never answered could otherwise pass for one that powered down. The first and
// third reads share a helper that resets, waits and reads, so both are judged under the same
// conditions.
constexpr std::uint32_t kCtrl = 0x0;
constexpr std::uint32_t kCtrlPhyPowerDown = 0x01000000;
constexpr std::uint32_t kPhyIdHigh = 2;
constexpr std::uint16_t kPhyVendor = 0x0141;
constexpr std::uint32_t kSettleMs = 500;

OXA_STATUS PhyTestFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8011, "PHY register test failed");
}

// PHY register 2 after a device reset and the settle time.
std::uint16_t VendorAfterReset(OXA_ADAPTER_HANDLE handle) {
  (void)OxaResetAdapter(handle);
  OxaDelayMilliseconds(kSettleMs);
  std::uint16_t vendor = 0;
  // A failed read becomes 0xFFFF, which matches neither 0x0141 nor 0, so the caller reports it as
  // a wrong vendor and needs no separate status.
  if (OxaReadPhyRegister16(handle, kPhyIdHigh, &vendor) != OXA_SUCCESS) vendor = 0xFFFF;
  return vendor;
}

}  // namespace

OXA_STATUS _VoskMorbaneTestPhyPowerDown(VOSK_ADAPTER_NODE* node) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr || hw->phy.type != ombel_phy_trunsel) return OXA_STATUS_NOT_IMPLEMENTED;
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Starting Morbane PHY Powerdown Test\n");
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Resetting the adapter and validating PHY is working...\n");
  std::uint16_t vendor = VendorAfterReset(handle);
  if (vendor != kPhyVendor) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "PHY ID Vendor incorrect. Read 0x%04x but expected 0x%04x\n", vendor,
                  kPhyVendor);
    return PhyTestFailed();
  }
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Phy is working, powering down now via bit 24 in CTRL register...\n");
  // Bit 24 is added to the value read back, so the other CTRL settings survive: 0x00000240 would
  // become 0x01000240.
  std::uint32_t ctrl = 0;
  (void)OxaReadMacRegister32(handle, kCtrl, &ctrl);
  (void)OxaWriteMacRegister32(handle, kCtrl, ctrl | kCtrlPhyPowerDown);
  OxaDelayMilliseconds(kSettleMs);
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Validating that PHY cannot be accessed by reading vendor ID register 2...\n");
  // Preset to a nonzero value so that the zero expected below has to come from the read and not
  // from the variable's starting value.
  vendor = 0xFFFF;
  (void)OxaReadPhyRegister16(handle, kPhyIdHigh, &vendor);
  if (vendor != 0) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "PHY ID Vendor did not return 0 - returned 0x%04x. PHY did not power down\n",
                  vendor);
    return PhyTestFailed();
  }
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Vendor ID correctly returned 0. Powering PHY up...\n");
  // Bit 24 is not cleared by hand here; the reset inside the helper has to end the power-down, and
  // that is part of what is tested.
  vendor = VendorAfterReset(handle);
  if (vendor == kPhyVendor) {
    OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Vendor ID correctly returned value. Test passed!\n");
    return OXA_SUCCESS;
  }
  OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "PHY ID Vendor incorrect after power up. Read 0x%04x but expected 0x%04x\n",
                vendor, kPhyVendor);
  return PhyTestFailed();
}
