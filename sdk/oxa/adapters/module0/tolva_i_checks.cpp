// Pieces of the 1G open and of its access paths: the device test, the
// hardware code's set-up chosen by the init flags, the bus information, the
// register-access tests, register access through the PCI I/O configuration
// window, the forced switch to register access for the flash and the
// register fixes of the Hindrak generation.
#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_hosmi.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_mbx.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_pembrix.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"
#include "sdk/oxa/adapters/module0/ombel_zorpa.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_io_window.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"
#include "sdk/oxa/adapters/module0/tolva_i_ops.h"
#include "sdk/oxa/adapters/module0/tolva_eeprom.h"
#include "sdk/oxa/adapters/module0/tolva_flash.h"
#include "sdk/oxa/adapters/module0/tolva_flash_module.h"

namespace {

// Opening a 1G adapter draws on these steps: the PCI header decides whether the device is
// supported, the init flags decide how much of the hardware code is set up, and a read of the
// status register shows whether registers answer at all. The set-up works on the hardware
// structure held for the adapter and leaves its operation tables ready for later PHY, NVM and MAC
// calls. Register access through PCI configuration space must have its adapter fields and lock
// prepared before use. The forced flash switch maps the registers and identifies the flash anew
// before it changes the access functions.
constexpr const char kSource[] = "tolva_i_checks";

// The three access tests below all probe this one register and treat all ones as no answer.
constexpr std::uint32_t kStatus = 0x8;
constexpr std::uint32_t kPciIoAddressDword = 38;  // configuration offset 0x98
constexpr std::uint32_t kPciIoDataDword = 39;     // configuration offset 0x9C
constexpr std::uint32_t kPciIoEnable = 0x80000000;
constexpr std::uint32_t kMarvellM88PhyId = 0x01410CD0;

OXA_ADAPTER_HANDLE Handle(OXA_ADAPTER_STRUCTURE* adapter) { return _OxaAdapterHandleFromStructure(adapter); }

// The family's parameter operations of a server-family MAC id.
void InitFamilyFunctionPointers(OMBEL_HW* hw, std::uint64_t id) {
  // Ids not named here get the hosmi operations, so a new family with operations of its own needs
  // its own branch.
  if (id == TOLVA_OXA_MAC_ZORPA) {
    ombel_init_function_pointers_zorpa(hw);
  } else if (id == TOLVA_OXA_MAC_PEMBRIX || id == TOLVA_OXA_MAC_SIBBEL) {
    ombel_init_function_pointers_pembrix(hw);
  } else {
    ombel_init_function_pointers_hosmi(hw);
  }
}

// Ids 54 to 59 and 64 upwards qualify; 60 to 63 lie between the two ranges and do not.
bool PciIoWindowCapable(std::uint64_t id) { return id >= 64 || (id >= 54 && id <= 59); }

}  // namespace

BOOLEAN _OxaTolvaIsDeviceSupported(const std::uint8_t* header) {
  if (header == nullptr) return FALSE;
  // PCI headers are little-endian, so the low byte comes first: the bytes 0x34, 0x12 give 0x1234.
  // The shift binds more tightly than the OR.
  const std::uint16_t vendor = static_cast<std::uint16_t>(header[OXA_PCI_HEADER_VENDOR_ID] |
                                                          header[OXA_PCI_HEADER_VENDOR_ID + 1] << 8);
  if (vendor != OXA_MAKER_VENDOR_ID) return FALSE;
  // A MAC id of 0 means that the device is not known. The vendor test above comes first, so
  // devices of other makers are not looked up.
  return _OxaTolvaGetMacIdFromPci(header, nullptr) != 0 ? TRUE : FALSE;
}

// One of three routes is taken: the special device id, an open for transmit and receive, or a
// plain open. Results of the hardware code are dropped on all of them, so OXA_SUCCESS says only
// that the handle had a valid adapter and hardware structure.
OXA_STATUS _OxaTolvaSetupSharedCode(OXA_ADAPTER_HANDLE handle, std::uint32_t flags) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (adapter == nullptr || hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const std::uint64_t id = adapter->MacType;

  if (adapter->DeviceId == TOLVA_DEV_ID_SHARED_CODE_SPECIAL) {
    (void)ombel_setup_init_funcs(hw, false);
    (void)ombel_init_mac_params(hw);
    // NVM parameters are initialised only when the caller asked for EEPROM access.
    if ((flags & TOLVA_INIT_EEPROM) != 0) _OxaTolvaInitNvmParams(adapter);
    if ((flags & TOLVA_INIT_TXRX) != 0) {
      (void)ombel_init_phy_params(hw);
      // Both entries are cleared after the PHY parameter set-up, which may have filled them, and
      // before the PHY id is read. For a chipset id the end of this method fills them again.
      hw->phy.ops.acquire = nullptr;
      hw->phy.ops.release = nullptr;
      (void)ombel_get_phy_id(hw);
      // The polarity check is installed for this exact PHY id only, so the id must have been read
      // first.
      if (hw->phy.id == kMarvellM88PhyId) hw->phy.ops.check_polarity = ombel_check_polarity_m88;
    }
  } else {
    // The block is set before any of the set-up calls below, so that they already run with it in
    // place.
    if ((flags & TOLVA_INIT_UNLOAD_DRIVER) == 0) {
      OxaDebugPrint(TOLVA_DEBUG_INIT, "Disabling phy reset due to no unload driver init flag\n");
      hw->phy.reset_blocked = true;
    }
    if ((flags & TOLVA_INIT_TXRX) != 0) {
      // Both conditions are needed for the longer sequence, in which the parameters are
      // initialised one by one: MAC, NVM, PHY, then mailbox. Any other transmit and receive open
      // makes the single call in the else branch.
      if ((flags & TOLVA_INIT_PCI_IO_WINDOW) != 0 && id > 63) {
        (void)ombel_setup_init_funcs(hw, true);
        InitFamilyFunctionPointers(hw, id);
        ombel_init_mac_ops_generic(hw);
        ombel_init_phy_ops_generic(hw);
        ombel_init_nvm_ops_generic(hw);
        ombel_init_mbx_ops_generic(hw);
        (void)ombel_init_mac_params(hw);
        (void)ombel_init_nvm_params(hw);
        (void)ombel_init_phy_params(hw);
        (void)ombel_init_mbx_params(hw);
      } else {
        (void)ombel_setup_init_funcs(hw, true);
      }
    } else {
      (void)ombel_setup_init_funcs(hw, false);
      // The forced base driver flag counts by itself, while the ordinary base driver flag counts
      // only when OsCapable is 1.
      const bool other_path = (flags & TOLVA_INIT_PCI_IO_WINDOW) != 0 ||
                              (flags & TOLVA_INIT_FORCED_BASE_DRIVER) != 0 ||
                              ((flags & TOLVA_INIT_BASE_DRIVER) != 0 && adapter->OsCapable == 1);
      if (other_path && (id == TOLVA_OXA_MAC_JARNEL || id > 63)) {
        // The generic operations go in first and the family's after them, so that where both set
        // the same entry the family's version stays. Swapping the order would lose it.
        ombel_init_mac_ops_generic(hw);
        ombel_init_phy_ops_generic(hw);
        ombel_init_nvm_ops_generic(hw);
        InitFamilyFunctionPointers(hw, id);
      }
      (void)ombel_init_mac_params(hw);
      if ((flags & TOLVA_INIT_EEPROM) != 0) _OxaTolvaInitNvmParams(adapter);
      // This chooses the PHY accessors by MAC type and SGMII state, so it follows the MAC
      // parameter set-up. Chipset ids are left out because they get their own acquire and release
      // below.
      if (!TolvaIsChipsetId(id)) _OxaTolvaSetupSgmiiPhyOperations(adapter);
    }
  }

  // Placed after all routes, so that the software-flag lock replaces whatever acquire and release
  // entries a route has left behind.
  if (TolvaIsChipsetId(id)) {
    hw->phy.ops.acquire = ombel_acquire_swflag_wobra8lan_torq;
    hw->phy.ops.release = ombel_release_swflag_wobra8lan_torq;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaReadBusInfo(OXA_ADAPTER_HANDLE handle, std::uint32_t) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (adapter == nullptr || hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  (void)ombel_get_bus_info(hw);
  // For these ids the function number comes from the top three bits of the 16-bit part of the
  // location word, for example 0x6000 >> 13 = 3. It must follow ombel_get_bus_info, which could
  // otherwise overwrite it.
  if (adapter->MacType < 60) {
    hw->bus.function = static_cast<std::uint16_t>((adapter->DeviceLocation.LocationWord >> 13) & 0x7);
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaTestRegisterAccess(OXA_ADAPTER_HANDLE handle) {
  std::uint32_t value = 0;
  // The memory-mapped read is called directly, so this tests the mapping itself. A bad handle or
  // missing mapping returns its own status before the value is looked at.
  const OXA_STATUS status = _OxaTolvaReadMacRegister32(handle, kStatus, &value);
  if (status != OXA_SUCCESS) return status;
  // A PCI read that no device answers returns all ones, so the read can succeed and still have
  // reached nothing.
  if (value == 0xFFFFFFFFu) {
    OxaDebugPrint(TOLVA_DEBUG_INIT,
                  "_OxaTolvaTestRegisterAccess: Cannot access to registers - the read register value is 0x%X\n",
                  value);
    return TOLVA_OXA_REGISTERS_UNREACHABLE;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaTestRegisterPortIoAccess(OXA_ADAPTER_HANDLE handle) {
  std::uint32_t value = 0;
  // The same probe through the I/O BAR; a failed read is passed on as its own status at the end.
  const OXA_STATUS status = _OxaTolvaReadMacRegister32IoMapped(handle, kStatus, &value);
  if (status == OXA_SUCCESS && value == 0xFFFFFFFFu) {
    OxaDebugPrint(TOLVA_DEBUG_INIT, "%s: Cannot access to registers (Port I/O) - the read register value is 0x%X\n",
                  "_OxaTolvaTestRegisterPortIoAccess", value);
    return TOLVA_OXA_REGISTERS_UNREACHABLE;
  }
  return status;
}

// Stores the dword indexes, the enable mask and a fresh lock in the adapter, without touching the
// device. The lock is initialised again on every successful call, so no window access may be under
// way at that time.
OXA_STATUS _OxaTolvaSetupCsrAccessViaPciIo(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (!PciIoWindowCapable(adapter->MacType)) return TOLVA_OXA_NOT_SUPPORTED;
  OxaDebugPrint(TOLVA_DEBUG_INIT, "Registers for access to the CSR via PCI I/O Configuration Space - configured\n");
  adapter->PciIoAddressRegister = kPciIoAddressDword;
  adapter->PciIoDataRegister = kPciIoDataDword;
  adapter->PciIoEnableMask = kPciIoEnable;
  OxaInitializeSpinLock(&adapter->PciIoWindowLock);
  return OXA_SUCCESS;
}

// More than a query: on a capable device it leaves the window fields and lock configured, even if
// the probe afterwards fails and FALSE is returned.
BOOLEAN _OxaTolvaCheckCsrAccessViaPciIo(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(TOLVA_DEBUG_INIT, "Checking if the access to CSR via PCI I/O Configuration Space is allowed\n");
  if (_OxaTolvaSetupCsrAccessViaPciIo(handle) == TOLVA_OXA_NOT_SUPPORTED) {
    OxaDebugPrint(TOLVA_DEBUG_INIT, "Access to CSR via I/O PCI is not supported for this device\n");
    return FALSE;
  }
  std::uint32_t value = 0;
  const OXA_STATUS status = OxaReadMacRegister32(handle, kStatus, &value);
  OxaDebugPrint(TOLVA_DEBUG_INIT, "CSR via PCI I/O: STATUS #%08X\n", value);
  // All ones and all zeros both mean that nothing answered.
  if (status == OXA_SUCCESS && value != 0xFFFFFFFFu && value != 0) return TRUE;
  OxaDebugPrint(TOLVA_DEBUG_INIT, "CSR via PCI I/O: STATUS RD error (#%08x)\n", status);
  return FALSE;
}

OXA_STATUS _OxaWembricForceAccessToFlashByRegisters(OXA_ADAPTER_HANDLE handle, std::uint32_t init_flags) {
  OxaDebugPrint(TOLVA_DEBUG_ENTRY_INIT, "Entering _OxaWembricForceAccessToFlashByRegisters\n");
  if (handle == nullptr) {
    OxaDebugPrint(TOLVA_DEBUG_INIT, "Returning early, parameter invalid\n");
    return OXA_INVALID_PARAMETER;
  }
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;

  // The steps depend on each other: device information, then the register mapping made from it,
  // then flash identification, then the new access functions. The first failure is returned to the
  // caller.
  OXA_STATUS result = OXA_SUCCESS;
  OXA_DEVICE_INFO info;
  std::memset(&info, 0, sizeof info);
  result = OxaGetDeviceInformation(&adapter->DeviceLocation, &info);
  if (result != OXA_SUCCESS) {
    OxaDebugPrint(TOLVA_DEBUG_INIT, "OxaGetDeviceInformation error\n");
  } else {
    // Forget the identified part so that the flash is identified again.
    adapter->FlashInfo.JedecId = 0;
    adapter->FlashInfo.FlashSize = 0;
    adapter->FlashInfo.Identified = 0;
    // The family record has its own identified mark, so it is reset together with the adapter's
    // fields. An adapter without a family record is accepted.
    if (TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle); family != nullptr) family->FlashIdentified = 0;
    // User mapping is enabled before the register set is mapped, and the mapping precedes the
    // flash identification that relies on it.
    OxaEnableUserMapping();
    _OxaTolvaMapRegisterSet(adapter, &info);
    result = _OxaTolvaMapAndIdFlash(adapter);
    if (result != OXA_SUCCESS) OxaDebugPrint(TOLVA_DEBUG_INIT, "_OxaTolvaMapAndIdFlash\n");
    // The access functions change only once the flash has been identified. If that fails the
    // previous functions stay in use, but the old flash identification is already gone.
    if (result == OXA_SUCCESS) {
      // Memory-mapped registers from now on.
      (void)_OxaTolvaSetupFunctionPointers(adapter, init_flags & ~TOLVA_INIT_REGISTER_PATH);
      // These families install their flash operations after the general function pointers, so that
      // the general set-up cannot replace them.
      if (adapter->MacType == TOLVA_OXA_MAC_PEMBRIX) _OxaPembrixSetupFlashOperations(handle);
      if (adapter->MacType == TOLVA_OXA_MAC_ZORPA) _OxaZorpaSetupFlashOperations(handle);
    }
  }
  OxaDebugPrint(TOLVA_DEBUG_ENTRY_INIT, "_OxaReInitializeAdapter returning %x\n", result);
  return result;
}

void _OxaTolvaApplyHindrakRegisterFixes(OXA_ADAPTER_STRUCTURE* adapter) {
  if (adapter == nullptr || adapter->FamilyRecord == nullptr) return;
  const OMBEL_HW& hw = static_cast<TOLVA_FAMILY_RECORD*>(adapter->FamilyRecord)->Hw;
  // The MAC type must have been determined before this is called; for any other type the method
  // returns without a register access.
  if (hw.mac.type != OMBEL_MAC_STELP_HINDRAK && hw.mac.type != OMBEL_MAC_STELP_HINDRAK2) return;
  // The first fix only adds bit 13 to register 0x5BBC and keeps its other bits.
  OXA_ADAPTER_HANDLE handle = Handle(adapter);
  (void)OxaWriteMacRegister32(handle, 0x5BBC, OxaReadMacRegister32Value(handle, 0x5BBC) | 0x2000);
  std::uint32_t value = OxaReadMacRegister32Value(handle, 0x3840);
  // Bits 28 and 29 are forced to the pair 0 and 1 whatever they were, and the rest is kept:
  // 0x10000000 becomes 0x20000000.
  value = (value & ~(1u << 28)) | (1u << 29);
  (void)OxaWriteMacRegister32(handle, 0x3840, value);
}
