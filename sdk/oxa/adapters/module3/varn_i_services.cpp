// Small services of the 10G module: PHY and PHY-storage ownership, the
// overheating test, thermal data, the Yarvel firmware version, firmware
// status, sideband registers, manageability, the VXLAN port, the physical
// function's side of the VF mailbox, the VF count, CSR access through the PCI
// I/O window, the base-driver flash offset and the register access test.
#include <cstdio>
#include <cstring>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_i_phy.h"
#include "sdk/oxa/adapters/module3/varn_mbx.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSource[] = "varn_i";

constexpr std::uint32_t kDeviceStatus = 0x00008;
constexpr std::uint32_t kOverheatStatusBit = 1u << 20;
constexpr std::uint32_t kManageabilityControl = 0x042D0;
constexpr std::uint32_t kVxlanPort = 0x0507C;
constexpr std::uint32_t kMailboxIcr = 0x00710;
constexpr std::uint32_t kCsrConfigRegister = 0x10014;
constexpr std::uint32_t kPciIoAddressDword = 38;
constexpr std::uint32_t kPciIoDataDword = 39;
constexpr std::uint32_t kPciIoEnable = 0x80000000u;
constexpr std::uint32_t kSriovDword = 91;
constexpr std::uint32_t kPhyTypeWithOwnSensor = 28;

constexpr std::uint32_t kDebugErrorPhy = 0x180;
constexpr std::uint32_t kDebugSideband = 0x80;
constexpr std::uint32_t kDebugEepromError = 0x840000;
constexpr std::uint32_t kDebugFlashError = 0x880000;

OXA_ADAPTER_STRUCTURE* Valid(OXA_ADAPTER_HANDLE handle, std::int32_t line) {
  return _OxaGetValidAdapterStructure(handle, kSource, line);
}

// Acquire and release both build their mask here, so exactly the bits that were taken are given
// back.
std::uint32_t PhyMask(const VARN_HW* hw) { return hw->phy.semaphore_mask | VARN_SYNC_TOKEN; }

}  // namespace

// ---------------------------------------------------------------------------
// Ownership

OXA_STATUS _OxaVarnAcquirePhyInterfaceOwnership(OXA_ADAPTER_HANDLE handle) {
  // Makes up to ten attempts with a 10 ms pause after each failure, so a busy semaphore costs at
  // least 100 ms before the call gives up. A caller that gets OXA_SUCCESS owes a call to
  // _OxaVarnReleasePhyInterfaceOwnership.
  OxaDebugPrint(VARN_DEBUG_ENTRY, "Entering: %s\n", "_OxaVarnAcquirePhyInterfaceOwnership");
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (hw->mac.ops.acquire_swfw_sync == nullptr) return VARN_OXA_FAILED;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (hw->mac.ops.acquire_swfw_sync(hw, PhyMask(hw)) == VARN_SUCCESS) return OXA_SUCCESS;
    OxaDelayMilliseconds(10);
  }
  OxaDebugPrint(kDebugErrorPhy, "Error: Unable to acquire SW semaphore\n");
  return VARN_OXA_FAILED;
}

// A missing release operation still counts as success, whereas acquiring without its operation
// fails, so in that case no ownership was handed out through this pair.
OXA_STATUS _OxaVarnReleasePhyInterfaceOwnership(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(VARN_DEBUG_ENTRY, "Entering: %s\n", "_OxaVarnReleasePhyInterfaceOwnership");
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (hw->mac.ops.release_swfw_sync != nullptr) hw->mac.ops.release_swfw_sync(hw, PhyMask(hw));
  return OXA_SUCCESS;
}

// Access to the PHY's storage is arbitrated through the adapter's flash ownership, so holding it
// also keeps other users of that ownership waiting. The status is passed on unchanged.
OXA_STATUS _OxaVarnAcquirePhyFlashOwnership(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(VARN_DEBUG_ENTRY, "Entering: %s\n", "_OxaVarnAcquirePhyFlashOwnership");
  const OXA_STATUS status = OxaAcquireFlashOwnership(handle, TRUE);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugErrorPhy, "ERROR: Failed to get NVM ownership (to arbitrate PHY flash access).\n");
  }
  return status;
}

// Where the kept form is built in, it is asked first; only when it held nothing does the call go
// on to the ordinary flash release.
OXA_STATUS _OxaVarnReleasePhyFlashOwnership(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(VARN_DEBUG_ENTRY, "Entering: %s\n", "_OxaVarnReleasePhyFlashOwnership");
#if OXA_PHY_OWNERSHIP_EX
  // The kept form recorded no flash ownership: give back what it holds.
  if (_OxaVarnReleaseKeptPhyFlashOwnership(handle)) return OXA_SUCCESS;
#endif
  const OXA_STATUS status = OxaReleaseFlashOwnership(handle);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugErrorPhy, "ERROR: Failed to release NVM ownership (to arbitrate PHY flash access).\n");
  }
  return status;
}

// ---------------------------------------------------------------------------
// Thermal

OXA_STATUS _OxaVarnCheckOverheating(OXA_ADAPTER_HANDLE handle, std::uint32_t* overheated) {
  // Uses one of two sources. A PHY with its own sensor is asked directly; for the others the
  // verdict needs bit 0 of the firmware register and bit 20 of the device status together.
  // Firmware 0x1 with status 0x00100000 reports overheating, while the same status with firmware 0
  // does not.
  OxaDebugPrint(VARN_DEBUG_ENTRY, "Entering _OxaVarnCheckOverheating\n");
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (overheated == nullptr) return OXA_INVALID_PARAMETER;
  *overheated = FALSE;
  if (hw->phy.type == kPhyTypeWithOwnSensor) {
    // Any result other than success is taken as too hot, including an error of the check itself.
    // Without a check operation the answer stays FALSE.
    if (hw->phy.ops.check_overtemp != nullptr && hw->phy.ops.check_overtemp(hw) != VARN_SUCCESS) *overheated = TRUE;
    return OXA_SUCCESS;
  }
  // The read statuses are dropped, so both values start at zero: a read that delivers nothing then
  // counts as not overheated.
  std::uint32_t fwsm = 0;
  std::uint32_t status = 0;
  (void)OxaReadMacRegister32(handle, hw->reg_table->entry[VARN_REG_FWSM], &fwsm);
  (void)OxaReadMacRegister32(handle, kDeviceStatus, &status);
  if ((fwsm & 0x1) != 0 && (status & kOverheatStatusBit) != 0) *overheated = TRUE;
  return OXA_SUCCESS;
}

// The verdict is bit 14 of the PHY register. The output is written even when the read fails, so a
// caller has to look at the returned status before relying on a FALSE.
OXA_STATUS _OxaMendoEmTCheckOverheating(OXA_ADAPTER_HANDLE handle, std::uint32_t* overheated) {
  OxaDebugPrint(VARN_DEBUG_ENTRY, "Entering _OxaMendoEmTCheckOverheating\n");
  if (overheated == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t value = 0;
  const OXA_STATUS status = OxaReadPhyRegister16Ex(handle, 30, 0xCC00, &value);
  *overheated = (value & 0x4000) != 0 ? TRUE : FALSE;
  return status;
}

// The block must have room for 12 bytes. A null block and a failed sensor read give the same
// status, so callers cannot tell them apart.
OXA_STATUS _OxaVarnReadThermalData(OXA_ADAPTER_HANDLE handle, void* block) {
  OxaDebugPrint(VARN_DEBUG_ENTRY, "Entering _OxaVarnReadThermalData\n");
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (block == nullptr || varn_get_thermal_sensor_data(hw) != VARN_SUCCESS) return VARN_OXA_NOT_IMPLEMENTED;
  // The caller sees only an untyped block, so a change in the size of the sensor structure has to
  // stop the build rather than overrun that block.
  static_assert(sizeof hw->mac.thermal_sensors == 12);
  std::memcpy(block, hw->mac.thermal_sensors, sizeof hw->mac.thermal_sensors);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Firmware

OXA_STATUS _OxaVarnGetFirmwareVersion(OXA_ADAPTER_HANDLE handle, char* text) {
  // Follows a pointer from the EEPROM to a module in flash, skips a block of variable length and
  // formats the three words behind it. The text buffer must hold 64 bytes, and it is left
  // untouched when a read fails.
  if (Valid(handle, __LINE__) == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (text == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t pointer = 0;
  OXA_STATUS status = OxaReadEeprom16(handle, 0x0F, &pointer);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugEepromError, "Error reading eeprom\n");
    return status;
  }
  // The pointer counts in units of 4096 bytes and its top bit is not part of the address: 0x8010
  // gives 0x10 * 4096 = 0x10000. The largest result is 0x7FFF000, so the product fits 32 bits.
  const std::uint32_t base = (pointer & 0x7FFFu) * 4096u;
  std::uint16_t length = 0;
  std::uint16_t date = 0;
  std::uint16_t day = 0;
  std::uint16_t revision = 0;
  status = OxaReadFlash16(handle, base + 8, &length);
  // The length counts 16-bit words, hence the doubling to bytes. With base 0x10000 and length 0x20
  // the skip is 0x40, and the three words are read from 0x1004A, 0x1004C and 0x1004E.
  const std::uint32_t skip = 2u * length;
  // Each read runs only if the one before it succeeded, so status keeps the first error and the
  // text is not built from partial data.
  if (status == OXA_SUCCESS) status = OxaReadFlash16(handle, base + skip + 10, &date);
  if (status == OXA_SUCCESS) status = OxaReadFlash16(handle, base + skip + 12, &day);
  if (status == OXA_SUCCESS) status = OxaReadFlash16(handle, base + skip + 14, &revision);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlashError, "Error reading flash\n");
    return status;
  }
  // The fields are printed in decimal: date 0x0714, day 0x0018 and revision 0x0203 give
  // "DATE:7-20-24 REV:2.3". The longest possible text is 28 characters, well inside the limit.
  std::snprintf(text, 64, "DATE:%d-%d-%d REV:%d.%d", date >> 8, date & 0xFF, day & 0xFF, revision >> 8,
                revision & 0xFF);
  return OXA_SUCCESS;
}

// Bit 15 of the firmware register decides: set gives 0, clear gives 1. If the read fails and
// leaves fwsm at zero, the output is 1, so the returned status tells a failed read from firmware
// reported as corrupted.
OXA_STATUS _OxaVarnGetFirmwareStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* status) {
  if (status == nullptr) return OXA_INVALID_PARAMETER;
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  std::uint32_t fwsm = 0;
  const OXA_STATUS read = OxaReadMacRegister32(handle, hw->reg_table->entry[VARN_REG_FWSM], &fwsm);
  if ((fwsm & 0x8000) != 0) {
    OxaDebugPrint(VARN_DEBUG_FLASH, "Firmware is valid.\n");
    *status = 0;
  } else {
    OxaDebugPrint(VARN_DEBUG_FLASH, "Firmware is corrupted!.\n");
    *status = 1;
  }
  return read;
}

// ---------------------------------------------------------------------------
// Sideband, manageability, VXLAN

OXA_STATUS _OxaVarnReadSbGemdrakRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t target,
                                         std::uint32_t* value) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  // The target has to be 0 to 7 and the offset has to fit 16 bits. These limits are checked before
  // the shared code is called, so a bad argument comes back as OXA_INVALID_PARAMETER and not as a
  // sideband failure.
  if (target > 7 || offset > 0xFFFF || value == nullptr) return OXA_INVALID_PARAMETER;
  if (varn_read_gemdrak_sb_reg(hw, offset, target, value) != VARN_SUCCESS) {
    OxaDebugPrint(kDebugSideband, "Error reading from SB GEMDRAK\n");
    return VARN_OXA_SIDEBAND_FAILED;
  }
  return OXA_SUCCESS;
}

// Takes the same target and offset ranges as the read. Whatever error the shared code returns is
// reduced to VARN_OXA_SIDEBAND_FAILED.
OXA_STATUS _OxaVarnWriteSbGemdrakRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t target,
                                          std::uint32_t value) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (target > 7 || offset > 0xFFFF) return OXA_INVALID_PARAMETER;
  return varn_write_gemdrak_sb_reg(hw, offset, target, value) == VARN_SUCCESS ? OXA_SUCCESS
                                                                             : VARN_OXA_SIDEBAND_FAILED;
}

// The initialisation flag is tested first, so without it the register is not read at all. An
// invalid handle also gives FALSE, and value starts at zero so that a read delivering nothing does
// too.
BOOLEAN _OxaVarnIsManageabilityEnabled(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr || (record->InitFlags & VARN_INIT_MANAGEABILITY) == 0) return FALSE;
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, kManageabilityControl, &value);
  return (value & 0x1) != 0 ? TRUE : FALSE;
}

// The port is widened to 32 bits and written over the whole register, so the upper 16 bits become
// zero. It is passed on in the byte order the caller used.
OXA_STATUS _OxaVarnConfigureVxlanUdpPort(OXA_ADAPTER_HANDLE handle, std::uint16_t port) {
  if (Valid(handle, __LINE__) == nullptr) return VARN_OXA_INVALID_HANDLE;
  return OxaWriteMacRegister32(handle, kVxlanPort, port);
}

// ---------------------------------------------------------------------------
// Mailbox and VFs

OXA_STATUS _OxaVarnWriteMailboxMessage(OXA_ADAPTER_HANDLE handle, void* message) {
  // The untyped pointer must refer to a VARN_MAILBOX_MESSAGE whose Words, Length and VfNumber are
  // already filled in; the three are handed to the mailbox code as they are.
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (message == nullptr) return OXA_INVALID_PARAMETER;
  auto* record = static_cast<VARN_MAILBOX_MESSAGE*>(message);
  return varn_write_mbx(hw, record->Words, record->Length, record->VfNumber) == VARN_SUCCESS ? OXA_SUCCESS
                                                                                              : VARN_OXA_FAILED;
}

// Waits for a VF to post a request and then reads it into Words. The caller must set VfNumber and
// Length first, since both are inputs here.
OXA_STATUS _OxaVarnReadMailboxMessage(OXA_ADAPTER_HANDLE handle, void* message) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (message == nullptr) return OXA_INVALID_PARAMETER;
  auto* record = static_cast<VARN_MAILBOX_MESSAGE*>(message);
  // One request bit per VF, sixteen to a register.
  const std::uint32_t vf = record->VfNumber;
  // VF 35 falls in the third register, 0x710 + 4 * 2 = 0x718, at bit 35 % 16 = 3, so the mask is
  // 0x8.
  const std::uint32_t reg = kMailboxIcr + 4 * (vf / 16);
  const std::uint32_t bit = 1u << (vf % 16);
  // With 5 ms between polls the call can block for about five seconds before it fails. The mailbox
  // is read only once the request bit is seen, and a failed read is not tried again.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::uint32_t value = 0;
    (void)OxaReadMacRegister32(handle, reg, &value);
    if ((value & bit) != 0) {
      return varn_read_mbx(hw, record->Words, record->Length, record->VfNumber) == VARN_SUCCESS ? OXA_SUCCESS
                                                                                                : VARN_OXA_FAILED;
    }
    OxaDelayMilliseconds(5);
  }
  return VARN_OXA_FAILED;
}

// The count sits in the upper half of the configuration dword, so 0x00400040 gives 64. Zero stands
// for an invalid handle, a controller up to and including Sulvek and a failed read alike.
std::uint32_t _OxaVarnGetNumOfSupportedVfs(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr || record->MacType <= VARN_OXA_MAC_SULVEK) return 0;
  std::uint32_t value = 0;
  if (OxaReadPciConfig32Ex(&record->DeviceLocation, kSriovDword, &value) != OXA_SUCCESS) return 0;
  return value >> 16;
}

// ---------------------------------------------------------------------------
// CSR access through the PCI I/O window

OXA_STATUS _OxaVarnConfigureCsrAccessViaPciIo(OXA_ADAPTER_HANDLE handle) {
  // Only records which configuration registers and which enable bit the I/O window uses; the
  // device itself is not touched. Controllers before Yarvel are turned away before any field
  // changes.
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (record->MacType < VARN_OXA_MAC_YARVEL) return VARN_OXA_RESOURCE_UNAVAILABLE;
  OxaDebugPrint(VARN_DEBUG_INIT, "Configure registers for Access to the CSR via PCI I/O Configuration Space\n");
  record->PciIoAddressRegister = kPciIoAddressDword;
  record->PciIoDataRegister = kPciIoDataDword;
  record->PciIoEnableMask = kPciIoEnable;
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  // The lock is initialised once per adapter, since this function can run again through
  // _OxaVarnCheckCsrAccessViaPciIo and resetting a spin lock that is in use would break its
  // exclusion. The three fields above simply get the same values again.
  if (family != nullptr && !family->PciIoWindowSet) {
    OxaInitializeSpinLock(&record->PciIoWindowLock);
    family->PciIoWindowSet = 1;
  }
  return OXA_SUCCESS;
}

// Tries the access out with two write and read-back rounds on one register, where the first answer
// supplies the address for the second. The record fields and the lock set up at the start stay in
// place even when the result is FALSE.
BOOLEAN _OxaVarnCheckCsrAccessViaPciIo(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(VARN_DEBUG_INIT, "Checking if the access to CSR via PCI I/O Configuration Space is allowed\n");
  if (_OxaVarnConfigureCsrAccessViaPciIo(handle) != OXA_SUCCESS) {
    OxaDebugPrint(VARN_DEBUG_INIT, "Access to CSR vis I/O PCI is not supported for this device\n");
    return FALSE;
  }
  OxaDebugPrint(VARN_DEBUG_INIT, "Set #%08x in #%08x CSR reg\n", 0x19u, kCsrConfigRegister);
  OXA_STATUS status = OxaWriteMacRegister32(handle, kCsrConfigRegister, 0x19);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(VARN_DEBUG_INIT, "CSR via PCI I/O: PCIe Gen Config WR error #%08x\n", status);
    return FALSE;
  }
  std::uint32_t value = 0;
  status = OxaReadMacRegister32(handle, kCsrConfigRegister, &value);
  OxaDebugPrint(VARN_DEBUG_INIT, "CSR via PCI I/O: PCIe Gen Config #%08X\n", value);
  // A good answer has bit 1 set and bit 0, which the write had set, back at zero. The register is
  // read once without waiting, so an access not finished by then counts as a failure.
  if (status != OXA_SUCCESS || (value & 0x2) == 0 || (value & 0x1) != 0) {
    OxaDebugPrint(VARN_DEBUG_INIT, "CSR via PCI I/O: PCIe Gen Config RD error #%08x\n", status);
    return FALSE;
  }
  // The upper half of the first answer is a position; two is added, the sum is shifted past the
  // two low bits, and bit 0 starts the next access. An answer of 0x00700002 gives (0x70 + 2) * 4 +
  // 1 = 0x1C9.
  const std::uint32_t next = ((value >> 16) + 2) * 4 + 1;
  OxaDebugPrint(VARN_DEBUG_INIT, "Set #%08x in #%08x CSR reg\n", next, kCsrConfigRegister);
  status = OxaWriteMacRegister32(handle, kCsrConfigRegister, next);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(VARN_DEBUG_INIT, "CSR via PCI I/O: PCIe Config Word 2 WR error #%08x\n", status);
    return FALSE;
  }
  status = OxaReadMacRegister32(handle, kCsrConfigRegister, &value);
  OxaDebugPrint(VARN_DEBUG_INIT, "CSR via PCI I/O: PCIe Gen Config #%08X\n", value);
  // The second answer has to pass the same bit test as the first; its upper half is not examined,
  // so TRUE says that the access works and nothing about the data.
  if (status == OXA_SUCCESS && (value & 0x2) != 0 && (value & 0x1) == 0) return TRUE;
  OxaDebugPrint(VARN_DEBUG_INIT, "CSR via PCI I/O: PCIe Config Word 2 RD error (#%08x)\n", status);
  return FALSE;
}

// ---------------------------------------------------------------------------
// Base driver and register test

OXA_STATUS _OxaVarnGetBaseDriverFlashOffset(OXA_ADAPTER_HANDLE, std::uint32_t* offset) {
  // The offset is the same for every adapter, which is why the handle is unnamed and not checked.
  if (offset == nullptr) return OXA_INVALID_PARAMETER;
  *offset = 0x20000;
  return OXA_SUCCESS;
}

// Tells a failed read call from a device that no longer answers: a PCI read nobody responds to
// typically returns all ones, so the call can succeed and still deliver 0xFFFFFFFF. The two cases
// return different statuses.
OXA_STATUS _OxaVarnTestRegisterAccess(OXA_ADAPTER_HANDLE handle) {
  std::uint32_t value = 0;
  const OXA_STATUS status = _OxaVarnReadMacRegister32(handle, kDeviceStatus, &value);
  if (status != OXA_SUCCESS) return status;
  if (value == 0xFFFFFFFFu) {
    OxaDebugPrint(VARN_DEBUG_INIT,
                  "_OxaVarnTestRegisterAccess: Cannot access to registers - the read register value is 0x%X\n", value);
    return VARN_OXA_REGISTERS_UNREACHABLE;
  }
  return OXA_SUCCESS;
}
