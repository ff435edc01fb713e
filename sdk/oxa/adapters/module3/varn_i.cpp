// The 10G adapter module: records, MAC-type entries, register access and the
// adapter life cycle (open, release, start, stop, reset).
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_i_offload.h"

#include <cstring>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_mbx.h"
#include "sdk/oxa/adapters/module3/varn_i_phy.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"
#include "sdk/oxa/adapters/module3/varn_txrx.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

#include "sdk/oxa/adapters/module3/varn_flash.h"

namespace {

// Passed with __LINE__ to the allocation, free and handle-validation calls below, so each of those
// calls carries its place in the source.
constexpr const char kSource[] = "varn_i";

// Register offsets are byte offsets into the mapped register window. kLinkReset is bit 3 of the
// device control register and kDriverLoaded is bit 28 of the extended control register. The two
// kFlashOffset values are not registers: they are distances from the window's physical base to the
// flash.
constexpr std::uint32_t kDeviceStatus = 0x00008;
constexpr std::uint32_t kDeviceControl = 0x00000;
constexpr std::uint32_t kLinkReset = 0x8;
constexpr std::uint32_t kExtendedControl = 0x00018;
constexpr std::uint32_t kDriverLoaded = 0x10000000;
constexpr std::uint32_t kYarvelProbeRegister = 0x05010;
constexpr std::uint32_t kFlashPresenceYarvel = 0x110F4;
constexpr std::uint32_t kFlashPresenceMendo = 0x11048;
constexpr std::uint32_t kFlashOffsetYarvel = 0x20000;
constexpr std::uint32_t kFlashOffsetMendo = 0x40000;

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }

// Joins two header bytes with the low byte first, as PCI configuration space stores them: bytes
// 0x34, 0x12 give 0x1234.
std::uint16_t HeaderWord(const std::uint8_t* header, std::uint32_t at) {
  return static_cast<std::uint16_t>(header[at] | (header[at + 1] << 8));
}

// The n-th (1-based) memory resource of the device information; 0 when none.
std::uint64_t MemoryResource(const OXA_DEVICE_INFO* info, std::uint32_t n) {
  std::uint32_t found = 0;
  for (std::uint32_t i = 0; i < info->ResourceCount && i < OXA_DEVICE_RESOURCE_COUNT; ++i) {
    // Entries of other types do not advance the count. With memory, I/O, memory in the list, n = 2
    // returns the third entry.
    if (info->Resources[i].Type != OXA_RESOURCE_MEMORY) continue;
    if (++found == n) return info->Resources[i].Base;
  }
  return 0;
}

// The size depends on the MAC type, so the type must be settled before the window is mapped and
// must not change until it is unmapped. Mapping, unmapping and the register range checks all call
// this and have to get the same answer.
std::uint32_t RegisterWindowSize(std::uint64_t mac_type) {
  return mac_type > VARN_OXA_MAC_YARVEL ? VARN_REGISTER_WINDOW_SIZE_MENDO : VARN_REGISTER_WINDOW_SIZE;
}

// The status is dropped. A read that fails without writing the value yields 0, so callers here
// cannot tell a failed read from a register that holds zero.
std::uint32_t ReadRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}

// The base-driver flag of the adapter record: the operating system's driver
// instance serves the adapter.
bool BaseDriverFlag(const OXA_ADAPTER_STRUCTURE* record) {
  // The instance index is tested as a signed number, so values from 0x80000000 upwards, such as
  // 0xFFFFFFFF, count as having no instance.
  return static_cast<std::int32_t>(record->OsInstanceIndex) >= 0 && _OxaIsDriverlessMode();
}

// Each address is zeroed once its window is unmapped, so a second call skips it. The physical
// address and length handed to the unmap match those used for the mapping.
void UnmapWindows(OXA_ADAPTER_STRUCTURE* record) {
  if (record->RegisterWindowAddress != 0) {
    (void)OxaUnmapPhysicalMemory(reinterpret_cast<void*>(record->RegisterWindowAddress),
                                 record->RegisterWindowPhysicalAddress, RegisterWindowSize(record->MacType));
    record->RegisterWindowAddress = 0;
  }
  if (record->SecondWindowAddress != 0) {
    (void)OxaUnmapPhysicalMemory(reinterpret_cast<void*>(record->SecondWindowAddress),
                                 record->SecondWindowPhysicalAddress, VARN_MSIX_WINDOW_SIZE);
    record->SecondWindowAddress = 0;
  }
  _OxaVarnUnmapFlash(record);
}

// Frees only the arrays of queue records, not what the records point to. The release therefore
// frees the transmit and receive resources first, while the records can still be read. Clearing
// the pointers makes a repeated call harmless.
void FreeQueues(VARN_ADAPTER* family) {
  if (family->TxQueues != nullptr) OxaFreeMemory(family->TxQueues, kSource, __LINE__);
  if (family->RxQueues != nullptr) OxaFreeMemory(family->RxQueues, kSource, __LINE__);
  family->TxQueues = nullptr;
  family->RxQueues = nullptr;
}

// A failed open leaves nothing behind: the windows it mapped are unmapped and
// the family record is freed (the adapter layer does not release an adapter
// whose open failed).
OXA_STATUS UndoOpen(OXA_ADAPTER_STRUCTURE* record, OXA_STATUS status) {
  // The status is passed through unchanged so that a failing open can return this call directly. A
  // record whose family was never attached only has its windows unmapped.
  UnmapWindows(record);
  if (auto* family = static_cast<VARN_ADAPTER*>(record->FamilyRecord); family != nullptr) {
    FreeQueues(family);
    // The flag saying whether the lock was set up lives in the family record while the lock itself
    // lives in the adapter record, so the flag has to be read before the family is freed.
    if (family->PciIoWindowSet) OxaUninitializeSpinLock(&record->PciIoWindowLock);
    OxaFreeMemory(family, kSource, __LINE__);
    record->FamilyRecord = nullptr;
  }
  return status;
}

// Sets the FIFO sizes by MAC type: 0x50000 is 320 KB and 0x28000 is 160 KB for transmit. For types
// below VARN_OXA_MAC_YARVEL the receive size is written only on a reset, as 0x80000; the open
// passes false and leaves the field as it was.
void SetFifoSizes(VARN_ADAPTER* family, std::uint64_t mac_type, bool reset) {
  family->TxFifoSize = mac_type == VARN_OXA_MAC_SULVEK ? 0x50000 : 0x28000;
  if (mac_type >= VARN_OXA_MAC_YARVEL) {
    family->RxFifoSize = 0x60000;
  } else if (reset) {
    family->RxFifoSize = 0x80000;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

VARN_ADAPTER* _OxaVarnAdapter(OXA_ADAPTER_HANDLE handle) {
  // Only a null handle is caught here. The result can still be null for a real adapter, before the
  // open attaches the family record or after the release clears it, so callers have to test it.
  if (handle == nullptr) return nullptr;
  return static_cast<VARN_ADAPTER*>(Record(handle)->FamilyRecord);
}

// Hw is embedded in the family record, so the returned pointer dies with that record and must not
// be kept past a release.
VARN_HW* _OxaVarnHw(OXA_ADAPTER_HANDLE handle) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  return family != nullptr ? &family->Hw : nullptr;
}

std::uint64_t _OxaVarnMacType(OXA_ADAPTER_HANDLE handle) {
  return handle != nullptr ? Record(handle)->MacType : 0;
}

// ---------------------------------------------------------------------------
// MAC types and device classes

std::uint64_t _OxaVarnGetMacTypeFromSharedCode(VARN_HW* hw) {
  OxaDebugPrint(VARN_DEBUG_ENTRY, "Entering _OxaVarnGetMacTypeFromSharedCode\n");
  // The type is set to unknown first because the status of varn_set_mac_type is ignored: if the
  // call leaves the type alone, the switch falls to its default and returns 0, which callers read
  // as unsupported.
  hw->mac.type = VARN_MAC_UNKNOWN;
  if (hw->vendor_id != OXA_MAKER_VENDOR_ID) return 0;
  (void)varn_set_mac_type(hw);
  switch (hw->mac.type) {
    case VARN_MAC_SULVEK: return VARN_OXA_MAC_SULVEK;
    case VARN_MAC_FRANDLE: return VARN_OXA_MAC_FRANDLE;
    case VARN_MAC_YARVEL: return VARN_OXA_MAC_YARVEL;
    case VARN_MAC_MENDO: return VARN_OXA_MAC_MENDO;
    case VARN_MAC_MENDOEM_X: return VARN_OXA_MAC_MENDOEM_X;
    case VARN_MAC_MENDOEM_A: return VARN_OXA_MAC_MENDOEM_A;
    // The five virtual-function types collapse into one module type, so later code that must tell
    // them apart has to go by device ID, as _OxaVarnIsVfDevice does.
    case VARN_MAC_FRANDLE_VF:
    case VARN_MAC_YARVEL_VF:
    case VARN_MAC_MENDO_VF:
    case VARN_MAC_MENDOEM_X_VF:
    case VARN_MAC_MENDOEM_A_VF:
      return VARN_OXA_MAC_VF;
    default:
      return 0;
  }
}

std::uint64_t _OxaVarnGetMacTypeFromPci(const std::uint8_t* header) {
  OxaDebugPrint(VARN_DEBUG_ENTRY, "Entering _OxaVarnGetMacTypeFromPci\n");
  if (header == nullptr) return 0;
  // A temporary hardware record carries just the identity fields, which lets a device be
  // classified from its raw PCI header before an adapter exists. A failed allocation also returns
  // 0, so it looks the same as an unsupported device.
  auto* hw = static_cast<VARN_HW*>(OxaAllocateMemory(sizeof(VARN_HW), kSource, __LINE__));
  if (hw == nullptr) return 0;
  hw->vendor_id = HeaderWord(header, OXA_PCI_HEADER_VENDOR_ID);
  hw->device_id = HeaderWord(header, OXA_PCI_HEADER_DEVICE_ID);
  hw->revision_id = header[OXA_PCI_HEADER_REVISION_ID];
  hw->subsystem_vendor_id = HeaderWord(header, OXA_PCI_HEADER_SUBSYSTEM_VENDOR_ID);
  hw->subsystem_device_id = HeaderWord(header, OXA_PCI_HEADER_SUBSYSTEM_ID);
  const std::uint64_t mac_type = _OxaVarnGetMacTypeFromSharedCode(hw);
  OxaFreeMemory(hw, kSource, __LINE__);
  return mac_type;
}

BOOLEAN _OxaVarnIsDeviceSupported(const std::uint8_t* header) {
  return _OxaVarnGetMacTypeFromPci(header) != 0 ? TRUE : FALSE;
}

// Does the same classification as the PCI header path, but from IDs already stored in the adapter.
// When the temporary record cannot be allocated MacType keeps its old value; otherwise it is
// overwritten, with 0 for an unsupported device.
BOOLEAN _OxaVarnSetAdapterMacType(OXA_ADAPTER_STRUCTURE* adapter) {
  auto* hw = static_cast<VARN_HW*>(OxaAllocateMemory(sizeof(VARN_HW), kSource, __LINE__));
  if (hw == nullptr) {
    OxaDebugPrint(VARN_DEBUG_MEMORY, "varn_hw mem allocation failed!\n");
    return FALSE;
  }
  hw->vendor_id = adapter->VendorId;
  hw->device_id = adapter->DeviceId;
  hw->subsystem_vendor_id = adapter->SubsystemVendorId;
  hw->subsystem_device_id = adapter->SubsystemId;
  hw->revision_id = adapter->RevisionId;
  adapter->MacType = _OxaVarnGetMacTypeFromSharedCode(hw);
  OxaFreeMemory(hw, kSource, __LINE__);
  return adapter->MacType != 0 ? TRUE : FALSE;
}

bool _OxaVarnIsVfDevice(std::uint16_t id) {
  // Tests the device ID against the five virtual-function groups without needing MacType, so the
  // open can use it before the MAC type has been worked out.
  return VarnDeviceInGroup(VARN_DEVICES_FRANDLE_VF, id) || VarnDeviceInGroup(VARN_DEVICES_YARVEL_VF, id) ||
         VarnDeviceInGroup(VARN_DEVICES_MENDO_VF, id) || VarnDeviceInGroup(VARN_DEVICES_MENDOEM_X_VF, id) ||
         VarnDeviceInGroup(VARN_DEVICES_MENDOEM_A_VF, id);
}

// The two boards with a thermal sensor the firmware watches.
bool _OxaVarnIsThermalSensorDevice(std::uint16_t id) {
  return id == VARN_DEV_ID_FRANDLE_COPPER_TN || id == VARN_DEV_ID_FRANDLE_LOM;
}

// The two copper boards whose PHY carries its own flash.
bool _OxaVarnIsAquantiaDevice(std::uint16_t id) {
  return VarnDeviceInGroup(VARN_DEVICES_NVR_PHY, id);
}

// The two boards with a PHY EEPROM: one reached over I2C, one over MDIO.
bool _OxaVarnIsCortinaDevice(std::uint16_t id) {
  return id == VARN_DEV_ID_EEPROM_PHY_I2C || id == VARN_DEV_ID_EEPROM_PHY_MDIO;
}

bool _OxaVarnIsBypassDevice(std::uint16_t id) {
  return id == VARN_DEV_ID_FRANDLE_SFP_BYPASS || id == VARN_DEV_ID_YARVEL_FIXED_LINK;
}

// ---------------------------------------------------------------------------
// Registers

std::uint32_t _OxaVarnGetAdapterModuleNumber(OXA_ADAPTER_HANDLE) { return 3; }

// Returns the mapped address and, if asked, the physical one. The result is null for an invalid
// handle and also for an adapter whose registers are not memory-mapped, and in the first case
// *physical is left untouched.
void* _OxaVarnGetRegisterSetAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* physical) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (record == nullptr) return nullptr;
  if (physical != nullptr) *physical = record->RegisterWindowPhysicalAddress;
  return reinterpret_cast<void*>(record->RegisterWindowAddress);
}

OXA_STATUS _OxaVarnReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (record == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  // A register is four bytes wide, so the last accepted offset is the window size minus 4. With a
  // window of 0x20000 bytes, 0x1FFFC passes and 0x1FFFD is refused. Subtracting from the size
  // rather than adding to the offset keeps a huge offset from wrapping past the check.
  if (offset > RegisterWindowSize(record->MacType) - 4) return 0xC86A2006;
  // With no mapped window the read stores 0 and still reports success, so success alone does not
  // show that the hardware was reached.
  const std::uint64_t base = record->RegisterWindowAddress;
  *value = base != 0 ? OxaReadMappedMemory32(reinterpret_cast<volatile std::uint8_t*>(base) + offset) : 0;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (record == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (offset > RegisterWindowSize(record->MacType) - 4) return 0xC86A2006;
  const std::uint64_t base = record->RegisterWindowAddress;
  // Without a mapped window the write is dropped and success is returned, mirroring the read.
  if (base != 0) (void)OxaWriteMappedMemory32(reinterpret_cast<volatile std::uint8_t*>(base) + offset, value);
  return OXA_SUCCESS;
}

// Port I/O: the I/O BAR holds an address register at +0 and a data register at +4.
OXA_STATUS _OxaVarnReadMacRegister32Io(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (record == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  // Unlike the memory-mapped pair, a missing I/O BAR is reported as an error here, and before the
  // offset is checked.
  if (record->IoBarAddress == 0) return VARN_OXA_NO_IO_PORTS;
  if (offset > RegisterWindowSize(record->MacType) - 4) return 0xC86A2006;
  const auto port = static_cast<std::uintptr_t>(record->IoBarAddress);
  // The offset must be written before the data port is read, because it selects the register that
  // +4 refers to. The two accesses belong together: another offset written in between would
  // redirect the read.
  OxaWritePort32(port, offset);
  *value = OxaReadPort32(port + 4);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnWriteMacRegister32Io(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (record == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (record->IoBarAddress == 0) return VARN_OXA_NO_IO_PORTS;
  if (offset > RegisterWindowSize(record->MacType) - 4) return 0xC86A2006;
  const auto port = static_cast<std::uintptr_t>(record->IoBarAddress);
  // Selects the register first; the data write that follows is what changes it. The pair must not
  // be split by another access through the same ports.
  OxaWritePort32(port, offset);
  OxaWritePort32(port + 4, value);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Windows and flash address

void _OxaVarnMapRegisters(OXA_ADAPTER_STRUCTURE* adapter, const OXA_DEVICE_INFO* device_info,
                          std::uint64_t* mapped_base, std::uint64_t* physical_address) {
  // The physical address is reported even when the early return below is taken. An address already
  // in *mapped_base is kept, so calling again does not map the window twice. After a failed
  // mapping or a failed access test both outputs are 0, and the open then turns to another
  // register path.
  const std::uint64_t physical = MemoryResource(device_info, 1);
  *physical_address = physical;
  if (*mapped_base != 0 || physical == 0) return;
  void* mapped = nullptr;
  std::uint32_t length = RegisterWindowSize(adapter->MacType);
  if (OxaMapPhysicalMemory(&mapped, physical, &length) != OXA_SUCCESS || mapped == nullptr) {
    *mapped_base = 0;
    *physical_address = 0;
    return;
  }
  // The register test: all ones from the device status means no access.
  if (OxaReadMappedMemory32(static_cast<volatile std::uint8_t*>(mapped) + kDeviceStatus) == 0xFFFFFFFFu) {
    // PCI reads that no device answers come back as all ones, which is why this value is taken as
    // a dead window. The mapping is undone here because zeroing the outputs loses the only pointer
    // to it.
    OxaDebugPrint(VARN_DEBUG_INIT,
                  "_OxaVarnTestRegisterAccess: Cannot access to registers - the read register value is 0x%X\n",
                  0xFFFFFFFFu);
    (void)OxaUnmapPhysicalMemory(mapped, physical, RegisterWindowSize(adapter->MacType));
    *mapped_base = 0;
    *physical_address = 0;
    return;
  }
  *mapped_base = reinterpret_cast<std::uint64_t>(mapped);
}

std::uint64_t _OxaVarnMapMsixBar(OXA_ADAPTER_STRUCTURE* adapter, const OXA_DEVICE_INFO* device_info) {
  std::uint64_t physical = 0;
  // From VARN_OXA_MAC_FRANDLE on, the second memory resource is used. Lower types try the third
  // and fall back to the second when there is no third.
  if (adapter->MacType >= VARN_OXA_MAC_FRANDLE) {
    physical = MemoryResource(device_info, 2);
  } else {
    physical = MemoryResource(device_info, 3);
    if (physical == 0) physical = MemoryResource(device_info, 2);
  }
  // The physical address is stored even if the mapping then fails. The virtual address stays 0 in
  // that case, and the unmapping code goes by the virtual address alone. The open ignores the
  // result, so a missing second window does not stop it.
  adapter->SecondWindowPhysicalAddress = physical;
  if (physical == 0) return 0;
  void* mapped = nullptr;
  std::uint32_t length = VARN_MSIX_WINDOW_SIZE;
  if (OxaMapPhysicalMemory(&mapped, physical, &length) != OXA_SUCCESS) mapped = nullptr;
  adapter->SecondWindowAddress = reinterpret_cast<std::uint64_t>(mapped);
  return adapter->SecondWindowAddress;
}

OXA_STATUS _OxaVarnStoreFlashAddress(OXA_ADAPTER_STRUCTURE* adapter, const OXA_DEVICE_INFO* device_info) {
  OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(adapter);
  std::uint64_t address = 0;
  const std::uint64_t registers = adapter->RegisterWindowPhysicalAddress;
  // Finds the flash by MAC type. For MENDO and above, and for FRANDLE and YARVEL, a presence
  // register decides, and the flash lies inside the register window: a MENDO window at 0xF0000000
  // gives 0xF0040000. The remaining types take the second memory resource instead.
  if (adapter->MacType >= VARN_OXA_MAC_MENDO) {
    const std::uint32_t value = ReadRegister(handle, kFlashPresenceMendo);
    if ((value & 0x1C0) != 0 || (value & 0x4) != 0) address = registers + kFlashOffsetMendo;
  } else if (adapter->MacType == VARN_OXA_MAC_FRANDLE || adapter->MacType == VARN_OXA_MAC_YARVEL) {
    const std::uint32_t value = ReadRegister(handle, kFlashPresenceYarvel);
    if ((value & 0x700) != 0 || (value & 0x2000) != 0) address = registers + kFlashOffsetYarvel;
  } else if (device_info != nullptr) {
    address = MemoryResource(device_info, 2);
  }
  // A register window that was never found gives no flash behind it.
  if (registers == 0 && adapter->MacType != VARN_OXA_MAC_SULVEK) address = 0;
  adapter->FlashInfo.FlashAddress = address;
  OxaDebugPrint(VARN_DEBUG_FLASH_INIT, "Flash Physical Address: %08X'%08X\n", static_cast<std::uint32_t>(address >> 32),
                static_cast<std::uint32_t>(address));
  return address != 0 ? OXA_SUCCESS : VARN_OXA_FLASH_NOT_PRESENT;
}

// ---------------------------------------------------------------------------
// Life cycle

void _OxaVarnFillHardwareRecord(VARN_HW* hw, OXA_ADAPTER_HANDLE handle) {
  const OXA_ADAPTER_STRUCTURE* record = Record(handle);
  // The whole record is wiped, shared-code state included, so anything set in it earlier is lost.
  // Callers must apply their own settings after this call, as the open does.
  std::memset(hw, 0, sizeof *hw);
  hw->register_base = reinterpret_cast<void*>(record->RegisterWindowAddress);
  hw->adapter = handle;
  // A fresh record counts as stopped. OxaVarnStartAdapter returns at once for hardware that is not
  // stopped, so without this the first start would do nothing.
  hw->stopped = true;
  hw->device_id = record->DeviceId;
  hw->vendor_id = record->VendorId;
  hw->subsystem_device_id = record->SubsystemId;
  hw->subsystem_vendor_id = record->SubsystemVendorId;
  hw->revision_id = record->RevisionId;
}

void _OxaVarnSetDriverLoaded(OXA_ADAPTER_HANDLE handle, BOOLEAN loaded) {
  // Read, change and write back, so that the other bits of the extended control register survive.
  std::uint32_t value = ReadRegister(handle, kExtendedControl);
  value = loaded ? (value | kDriverLoaded) : (value & ~kDriverLoaded);
  (void)OxaWriteMacRegister32(handle, kExtendedControl, value);
}

OXA_STATUS _OxaVarnInitializeSupportedOffloads(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  const std::uint64_t mac_type = record->MacType;
  // Builds the offload mask in steps. Types outside the range tested below keep 0x0010205D. Inside
  // it the common bits give 0x0FFFE05D; VARN_OXA_MAC_MENDO adds bits 28 and 30 for 0x5FFFE05D, and
  // VARN_OXA_MAC_FRANDLE at revision 2 adds bits 28 to 30 for 0x7FFFE05D. _OxaVarnResetAdapter
  // tests these three top bits to decide whether to call OxaSetDoubleVlanMode.
  std::uint32_t mask = 0x0010205D;
  if (mac_type >= VARN_OXA_MAC_FRANDLE && mac_type <= 0x30063) {
    mask |= 0x000A0000 | 0x08010000;
    for (unsigned bit : {14u, 18u, 21u, 22u, 23u, 24u, 25u, 26u}) mask |= 1u << bit;
    if (mac_type == VARN_OXA_MAC_FRANDLE && record->RevisionId == 2) {
      mask |= (1u << 28) | (1u << 29) | (1u << 30);
    } else if (mac_type == VARN_OXA_MAC_MENDO) {
      mask |= (1u << 28) | (1u << 30);
    }
    mask |= 1u << 15;
  }
  record->SupportedOffloads = mask;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                     OXA_ADAPTER_HANDLE* handle_variable, std::uint32_t init_flags) {
  (void)location;
  OxaDebugPrint(VARN_DEBUG_ENTRY_INIT, "Entering _OxaVarnInitializeAdapter\n");
  // The handle variable is an input here: it must already hold a valid adapter handle, and this
  // function fills in the record behind it. Failures up to the family allocation return directly
  // because nothing has been acquired yet; later ones go through UndoOpen.
  if (handle_variable == nullptr || device_info == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = *handle_variable;
  if (handle == nullptr || !_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return VARN_OXA_INVALID_HANDLE;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);

  std::uint32_t flags = init_flags;
  // Virtual functions keep only the low eight flag bits; whatever was requested above them is
  // dropped before any flag is looked at.
  if (_OxaVarnIsVfDevice(record->DeviceId)) flags &= 0xFF;
  // The register path bits exclude each other, so a request with all of them set is refused.
  if ((flags & VARN_INIT_REGISTER_PATH) == VARN_INIT_REGISTER_PATH) return OXA_INVALID_PARAMETER;

  auto* family = static_cast<VARN_ADAPTER*>(OxaAllocateMemory(sizeof(VARN_ADAPTER), kSource, __LINE__));
  if (family == nullptr) return VARN_OXA_ALLOCATION_FAILED;
  record->FamilyRecord = family;
  // Must come before the mapping below, since the window size and the choice of the second window
  // both depend on MacType.
  if (!_OxaVarnSetAdapterMacType(record)) return UndoOpen(record, VARN_OXA_ADAPTER_INIT_FAILED);
  const std::uint64_t mac_type = record->MacType;

  if (flags & VARN_INIT_PCI_COMMAND) (void)OxaUpdatePciCommandRegister(&record->DeviceLocation, FALSE);

  _OxaVarnMapRegisters(record, device_info, &record->RegisterWindowAddress, &record->RegisterWindowPhysicalAddress);
  OxaDebugPrint(VARN_DEBUG_INIT, "Hardware physical address: 0x%08x'%08x\n",
                static_cast<std::uint32_t>(record->RegisterWindowPhysicalAddress >> 32),
                static_cast<std::uint32_t>(record->RegisterWindowPhysicalAddress));
  (void)_OxaVarnMapMsixBar(record, device_info);
  OxaGetIoBaseFromDeviceInfo(handle, device_info, &record->IoBarAddress);
  OxaDebugPrint(VARN_DEBUG_INIT, "Hardware Port I/O address: 0x%04x\n", static_cast<std::uint32_t>(record->IoBarAddress));

  // Register path: memory-mapped unless the window is missing or another path
  // was asked for; then the PCI I/O window, else port I/O.
  const bool base_driver = (flags & VARN_INIT_FORCED_BASE_DRIVER) != 0 ||
                           (BaseDriverFlag(record) && (flags & VARN_INIT_BASE_DRIVER) != 0);
  // When the base driver serves the adapter, a missing window is accepted and the flags stay as
  // given. Otherwise the fallback runs in order: switch to the PCI I/O window, probe it, and only
  // if the probe fails switch to port I/O.
  if ((record->RegisterWindowAddress == 0 || (flags & VARN_INIT_REGISTER_PATH) != 0) && !base_driver) {
    OxaDebugPrint(VARN_DEBUG_INIT,
                  "Device could not get mapped memory address or access CSR via PCI I/O or Port I/O was forced\n");
    // Clears one path bit as it sets the other, so that both are never on together. The function
    // pointers are set up again before the probe so that it goes through the path being tried.
    flags = (flags & ~VARN_INIT_IO_PORTS) | VARN_INIT_PCI_IO_WINDOW;
    (void)_OxaVarnSetupFunctionPointers(record, flags);
    if (OxaCheckCsrAccessViaPciIo(handle)) {
      // Release, start and reset test record->InitFlags and not this local copy, so a changed path
      // has to be stored there too.
      record->InitFlags = flags;
    } else {
      flags = (flags & ~VARN_INIT_PCI_IO_WINDOW) | VARN_INIT_IO_PORTS;
      (void)_OxaVarnSetupFunctionPointers(record, flags);
      // Preparing port I/O needs nothing more on this platform.
      if (OxaIsPortIoSupported() && record->IoBarAddress != 0) {
        record->InitFlags = flags;
      } else {
        // No register path is left: the window is missing or was ruled out, the PCI I/O probe
        // failed, and port I/O is unsupported or has no BAR.
        return UndoOpen(record, VARN_OXA_ADAPTER_INIT_FAILED);
      }
    }
  }
  (void)_OxaVarnSetupFunctionPointers(record, flags);
  std::memset(&family->Statistics, 0, sizeof family->Statistics);

  // From VARN_OXA_MAC_YARVEL on, EEPROM and flash access go together: asking for either turns on
  // both, and the widened flags are stored in the record.
  if (mac_type >= VARN_OXA_MAC_YARVEL && (flags & (VARN_INIT_EEPROM | VARN_INIT_FLASH)) != 0) {
    flags |= VARN_INIT_EEPROM | VARN_INIT_FLASH;
    record->InitFlags = flags;
  }

  VARN_HW* hw = &family->Hw;
  // Runs after the mapping because it copies the window address, and before the settings below
  // because it zeroes the whole hardware record.
  _OxaVarnFillHardwareRecord(hw, handle);
  hw->flow_control.autoneg_disabled = true;
  family->PhySmartSpeed = 2;
  family->ForceFullReset = 1;
  (void)varn_init_shared_code(hw);
  if (hw->phy.ops.init != nullptr) (void)hw->phy.ops.init(hw);
  (void)varn_init_mbx_params_pf(hw);
  hw->eeprom.semaphore_delay_ms = 0;
  hw->accept_foreign_modules = true;

  if ((flags & VARN_INIT_FLASH) != 0 && mac_type == VARN_OXA_MAC_YARVEL) {
    // Tests whether the register takes writes: write the inverse, then read back. If it read 0x0F
    // and still reads 0x0F after 0xFFFFFFF0 was written, it is not writable and needs no
    // restoring. If the value changed, the flag is set and the first value is put back.
    const std::uint32_t first = ReadRegister(handle, kYarvelProbeRegister);
    (void)OxaWriteMacRegister32(handle, kYarvelProbeRegister, ~first);
    const std::uint32_t second = ReadRegister(handle, kYarvelProbeRegister);
    if (second != first) {
      family->Register5010Writable = 1;
      (void)OxaWriteMacRegister32(handle, kYarvelProbeRegister, first);
    }
  }

  // Needs the shared code set up above, because it asks the hardware record for its link
  // capabilities.
  _OxaVarnGetDefaultLinkSettings(handle, &record->CachedLinkSettings);
  // The flash record is cleared before _OxaVarnStoreFlashAddress writes the address into it; the
  // other way round the address would be wiped. The mapping step follows both.
  std::memset(&record->FlashInfo, 0, sizeof record->FlashInfo);
  (void)_OxaVarnStoreFlashAddress(record, device_info);

  if (flags & VARN_INIT_FLASH) {
    OxaDebugPrint(VARN_DEBUG_INIT, "Mapping the flash\n");
    _OxaVarnSetupSerialFlashInterface(record);
    (void)_OxaVarnMapAndIdFlash(record);
  }

  // Queue counts come from the shared code and size the record arrays below. A count of 0
  // allocates no array, so code that walks the queues has to allow for a null pointer.
  family->TxQueueCount = varn_get_max_tx_queues(hw);
  family->RxQueueCount = varn_get_max_rx_queues(hw);
  OxaDebugPrint(VARN_DEBUG_INIT, "Queue Counts: Tx = %d, Rx = %d\n", family->TxQueueCount, family->RxQueueCount);
  if (family->TxQueueCount != 0) {
    family->TxQueues = static_cast<OXA_TX_QUEUE_RECORD*>(
        OxaAllocateMemory(family->TxQueueCount * static_cast<std::uint32_t>(sizeof(OXA_TX_QUEUE_RECORD)), kSource,
                          __LINE__));
  }
  if (family->RxQueueCount != 0) {
    family->RxQueues = static_cast<OXA_RX_QUEUE_RECORD*>(
        OxaAllocateMemory(family->RxQueueCount * static_cast<std::uint32_t>(sizeof(OXA_RX_QUEUE_RECORD)), kSource,
                          __LINE__));
  }
  family->TxFifoLayout = 0;
  family->RxFifoLayout = 0;
  SetFifoSizes(family, mac_type, false);
  // This type scales its packet-buffer memory with the queue count, 1024 bytes for each: 32
  // transmit queues would give 32768. The other types use fixed sizes of 81920 bytes for transmit
  // and 2160 for receive.
  if (mac_type == VARN_OXA_MAC_SULVEK) {
    family->TxPacketBufferMemorySize = family->TxQueueCount * 1024;
    family->RxPacketBufferMemorySize = family->RxQueueCount * 1024;
  } else {
    family->TxPacketBufferMemorySize = 0x14000;
    family->RxPacketBufferMemorySize = 0x870;
  }

  const std::uint32_t contiguous = OxaGetMaximumContiguousAllocationSize();
  // Caps the frame size at 16384 bytes, or lower when the platform cannot allocate that much
  // contiguous memory: a limit of 8192 gives 8192, and one of 65536 gives 16384.
  record->MaximumFrameSize = contiguous < 0x4000 ? contiguous : 0x4000;

  // Only an open for traffic marks the driver as loaded and powers up the PHY. The release tests
  // the same flag before it stops the adapter and clears the mark.
  if (flags & VARN_INIT_TXRX) {
    _OxaVarnSetDriverLoaded(handle, TRUE);
    (void)varn_set_phy_power(hw, true);
  }
  (void)_OxaVarnInitializeSupportedOffloads(handle);
  if (flags & VARN_INIT_TXRX) _OxaVarnInitializeOffloadDefaults(handle);
  if (mac_type == VARN_OXA_MAC_MENDOEM_X || mac_type == VARN_OXA_MAC_MENDOEM_A) record->SidebandAccess = 1;
  (void)varn_get_bus_info(hw);
#if OXA_PHY_OWNERSHIP_EX
  varn_init_phy_register_ops(hw);
#endif
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnReleaseAdapter(OXA_ADAPTER_HANDLE handle) {
  // Releasing a null handle counts as success. The steps that follow run from the hardware
  // inwards: quiet the device, free the queues, unmap the windows, and free the family record last
  // because the earlier steps still read it.
  OXA_ADAPTER_STRUCTURE* record = handle != nullptr ? Record(handle) : nullptr;
  if (record == nullptr) return OXA_SUCCESS;
  auto* family = static_cast<VARN_ADAPTER*>(record->FamilyRecord);
  if (family != nullptr && (record->InitFlags & VARN_INIT_TXRX) != 0) {
    OxaDebugPrint(VARN_DEBUG_RELEASE, "Stopping adapter\n");
    (void)_OxaVarnStopAdapter(handle);
    OxaDelayMilliseconds(10);
    OxaDebugPrint(VARN_DEBUG_RELEASE, "Resetting adapter\n");
    (void)OxaResetAdapter(handle);
    _OxaVarnSetDriverLoaded(handle, FALSE);
  }
#if OXA_PHY_OWNERSHIP_EX
  // A kept PHY-flash ownership still held is given back with the adapter.
  (void)_OxaVarnReleaseKeptPhyFlashOwnership(handle);
#endif
  OxaDebugPrint(VARN_DEBUG_RELEASE, "Freeing tx/rx resources\n");
  // Comes after the reset, which starts the adapter again and may allocate these resources anew.
  // The buffers go before the records that describe them.
  if (family != nullptr) {
    (void)_OxaVarnFreeTransmitResources(handle);
    (void)_OxaVarnFreeReceiveResources(handle);
    FreeQueues(family);
  }
  OxaDebugPrint(VARN_DEBUG_RELEASE, "Unmapping register set\n");
  if (record->RegisterWindowAddress != 0) {
    (void)OxaUnmapPhysicalMemory(reinterpret_cast<void*>(record->RegisterWindowAddress),
                                 record->RegisterWindowPhysicalAddress, RegisterWindowSize(record->MacType));
    record->RegisterWindowAddress = 0;
  }
  if (record->SecondWindowAddress != 0) {
    (void)OxaUnmapPhysicalMemory(reinterpret_cast<void*>(record->SecondWindowAddress),
                                 record->SecondWindowPhysicalAddress, VARN_MSIX_WINDOW_SIZE);
    record->SecondWindowAddress = 0;
  }
  OxaDebugPrint(VARN_DEBUG_RELEASE, "Unmapping flash BAR\n");
  _OxaVarnUnmapFlash(record);
  OxaDebugPrint(VARN_DEBUG_RELEASE, "Freeing Adapter Interface\n");
  if (family != nullptr) {
    // Copied out because the flag sits in the family record, which is freed before the lock is
    // torn down.
    const bool window_lock = family->PciIoWindowSet != 0;
    OxaFreeMemory(family, kSource, __LINE__);
    record->FamilyRecord = nullptr;
    if (window_lock) OxaUninitializeSpinLock(&record->PciIoWindowLock);
  }
  return OXA_SUCCESS;
}

OXA_STATUS OxaVarnStartAdapter(OXA_ADAPTER_HANDLE handle) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  // Starting an adapter that is already running does nothing and succeeds, so the resources are
  // not allocated a second time.
  if (!hw->stopped) return OXA_SUCCESS;
  // The result is held back, not returned: the resources below are set up either way, and a failed
  // hardware start only skips the register setup further down.
  const VARN_STATUS started = varn_start_hw(hw);
  const bool txrx = (Record(handle)->InitFlags & VARN_INIT_TXRX) != 0;
  if (txrx) {
    // The two allocations must both succeed before the rings are set up, as that step gives the
    // hardware their locations. The first failure ends the start and its status goes to the
    // caller.
    OXA_STATUS status = _OxaVarnAllocateTransmitResources(handle, 0xFFFFFFFFu, nullptr);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(VARN_DEBUG_INIT, "OxaVarnStartAdapter failed to allocate TX resources\n");
      return status;
    }
    status = _OxaVarnAllocateReceiveResources(handle, 0xFFFFFFFFu, nullptr);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(VARN_DEBUG_INIT, "OxaVarnStartAdapter failed to allocate RX resources\n");
      return status;
    }
    OxaDebugPrint(VARN_DEBUG_INIT, "Setting up tx/rx resources and programming HW descriptor ring locations\n");
    status = _OxaVarnSetupTransmitAndReceiveResources(handle);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(VARN_DEBUG_INIT, "OxaVarnStartAdapter setup TX and RX resources failed\n");
      return status;
    }
  }
  // Success is returned here both for an adapter opened without traffic and for one whose hardware
  // did not start, so callers cannot take this status as proof that the device is running.
  if (started != VARN_SUCCESS || !txrx) {
    OxaDebugPrint(VARN_DEBUG_INIT, "Skipping TX/RX register setup.\n");
    return OXA_SUCCESS;
  }
  // Packet-buffer split as last chosen, then the frame and receive-filter defaults.
  const VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  (void)_OxaVarnSetTxFifoSize(handle, family->TxFifoLayout);
  (void)_OxaVarnSetRxFifoSize(handle, family->RxFifoLayout);
  OxaDebugPrint(VARN_DEBUG_INIT, "Setup tx and rx defaults\n");
  // The transmit defaults go first, and if they fail the receive side is not configured.
  OXA_STATUS status = OxaVarnSetupTxDefaults(handle);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(VARN_DEBUG_INIT, "OxaVarnSetupTxDefaults failed\n");
    return status;
  }
  status = OxaVarnSetupRxDefaults(handle);
  if (status != OXA_SUCCESS) OxaDebugPrint(VARN_DEBUG_INIT, "OxaVarnSetupRxDefaults failed\n");
  return status;
}

OXA_STATUS _OxaVarnStopAdapter(OXA_ADAPTER_HANDLE handle) {
  // The handle is validated first, but a valid adapter without a family record has nothing to stop
  // and reports success.
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return VARN_OXA_INVALID_HANDLE;
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw != nullptr) (void)varn_stop_adapter(hw);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnResetAdapterNoOp(OXA_ADAPTER_HANDLE) { return OXA_SUCCESS; }

// Drops the ties between transmit buffers and descriptors after a reset: each pool slot loses its
// owner and reference count, and each descriptor's buffer index becomes 0xFFFFFFFF so that it no
// longer names a slot. Both sides must be cleared together, or a slot marked free could still be
// reached from a descriptor. Without transmit queues the pool is left alone.
OXA_STATUS _OxaVarnResetTransmitBufferOwners(OXA_ADAPTER_HANDLE handle) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr || family->TxQueues == nullptr) return OXA_SUCCESS;
  OXA_TRANSMIT_BUFFER_POOL* pool = OxaGetTransmitBufferPool(handle);
  if (pool != nullptr && pool->Slots != nullptr) {
    for (std::uint32_t i = 0; i < pool->Count; ++i) {
      pool->Slots[i].ReferenceCount = 0;
      pool->Slots[i].Owner = 0;
    }
  }
  for (std::uint32_t q = 0; q < family->TxQueueCount; ++q) {
    OXA_TX_QUEUE_RECORD& queue = family->TxQueues[q];
    // A queue whose index array has not been allocated is skipped, which lets this run before the
    // first start.
    if (queue.BufferIndexes == nullptr) continue;
    for (std::uint32_t d = 0; d < queue.DescriptorCount; ++d) queue.BufferIndexes[d] = 0xFFFFFFFFu;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnResetAdapter(OXA_ADAPTER_HANDLE handle) {
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return VARN_OXA_INVALID_HANDLE;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  VARN_HW* hw = &family->Hw;
  const std::uint64_t mac_type = record->MacType;
  // Types below VARN_OXA_MAC_YARVEL get a link reset ahead of the full one. After 1 ms the bit is
  // polled up to ten times, 1 microsecond apart, and the sequence goes on even if it is still set.
  // The PHY is then identified again before varn_reset_hw runs.
  if (mac_type < VARN_OXA_MAC_YARVEL) {
    (void)OxaWriteMacRegister32(handle, kDeviceControl, ReadRegister(handle, kDeviceControl) | kLinkReset);
    OxaDelayMilliseconds(1);
    for (int i = 0; i < 10 && (ReadRegister(handle, kDeviceControl) & kLinkReset) != 0; ++i) OxaDelayMicroseconds(1);
    OxaDelayMilliseconds(50);
    _OxaVarnInitAndIdentifyPhy(handle);
  }
  // Set only around the reset calls, so that the PHY reset goes ahead even when the part is hot,
  // and cleared again afterwards so that other paths keep the normal behaviour.
  hw->phy.reset_when_hot = true;
  // Recomputed on each reset, as manageability may have changed: when it is enabled the full reset
  // is not forced.
  family->ForceFullReset = OxaIsManageabilityEnabled(handle) ? 0 : 1;
  (void)varn_reset_hw(hw);
  if (hw->phy.type == 7) (void)varn_setup_phy_link_speed(hw, 0xA0, false);
  hw->phy.reset_when_hot = false;
  if (family->SpecialPlatform) OxaDelayMilliseconds(1000);

  (void)_OxaVarnResetTransmitBufferOwners(handle);
  // 0x50 is bits 4 and 6. Both are in the base mask 0x0010205D, so they are supported on each MAC
  // type.
  record->EnabledOffloads = 0x50;
  (void)OxaSetCurrentTxQueue(handle, 0);
  (void)OxaSetCurrentRxQueue(handle, 0);
  // Marks the driver as loaded again after the hardware reset, for adapters opened for traffic.
  if (record->InitFlags & VARN_INIT_TXRX) _OxaVarnSetDriverLoaded(handle, TRUE);
  family->CurrentTxQueue = 0;
  family->CurrentRxQueue = 0;
  // Has to precede the start below: OxaVarnStartAdapter applies whatever layouts are stored here,
  // so a reset returns the packet-buffer split to layout 0.
  family->TxFifoLayout = 0;
  family->RxFifoLayout = 0;
  SetFifoSizes(family, mac_type, true);
  record->TxRxReady = 0;
  // The status is kept while the link settings and VLAN mode are refreshed, so those steps run
  // even after a failed start and the caller still sees the start's result.
  const OXA_STATUS status = OxaStartAdapter(handle);
  _OxaVarnGetDefaultLinkSettings(handle, &record->CachedLinkSettings);
  if ((record->SupportedOffloads & 0x70000000u) != 0) (void)OxaSetDoubleVlanMode(handle, FALSE);
  return status;
}

OXA_STATUS _OxaVarnResetPhy(OXA_ADAPTER_HANDLE handle) {
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return VARN_OXA_INVALID_HANDLE;
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  OxaDebugPrint(VARN_DEBUG_PHY, "Calling into shared code to reset the PHY\n");
  std::uint32_t level = 0;
  (void)OxaPushDebugPrintMask(VARN_DEBUG_PHY, 0x40, &level, FALSE);
  hw->phy.reset_when_hot = true;
  const VARN_STATUS status = varn_reset_phy(hw);
  hw->phy.reset_when_hot = false;
  (void)OxaPopDebugPrintMask(VARN_DEBUG_PHY, level);
  if (status == VARN_SUCCESS) return OXA_SUCCESS;
  // A PHY without a reset routine gets its own status, so callers can tell it from a reset that
  // was tried and failed.
  return status == VARN_NOT_IMPLEMENTED ? VARN_OXA_NOT_IMPLEMENTED : VARN_OXA_PHY_RESET_FAILED;
}

// ---------------------------------------------------------------------------
// Link pieces the open and the reset use

OXA_STATUS _OxaVarnReadAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr || address == nullptr) return OXA_INVALID_PARAMETER;
  // The shared-code status is passed on by a plain cast and is not mapped to a module status as
  // _OxaVarnResetPhy does. A null address or a missing hardware record is refused first.
  return static_cast<OXA_STATUS>(varn_get_mac_addr(hw, address));
}

void _OxaVarnInitAndIdentifyPhy(OXA_ADAPTER_HANDLE handle) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr) return;
  // The init hook is optional and runs before the identification; its result is ignored, so the
  // PHY is identified in either case.
  if (hw->phy.ops.init != nullptr) (void)hw->phy.ops.init(hw);
  (void)varn_identify_phy(hw);
}

void _OxaVarnGetDefaultLinkSettings(OXA_ADAPTER_HANDLE handle, OXA_LINK_SETTINGS* settings) {
  if (settings == nullptr) return;
  settings->Size = sizeof(OXA_LINK_SETTINGS);
  settings->FlowControl = 0;
  settings->LoopbackMode = 0;
  // These defaults stand when there is no hardware record or the query leaves them alone. The
  // settings then show auto-negotiation off and a forced speed of 0.
  std::uint32_t speeds = 0;
  bool autoneg = false;
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw != nullptr) (void)varn_get_link_capabilities(hw, &speeds, &autoneg);
  settings->AutoNegotiation = autoneg ? 1 : 0;
  // Exactly one of the two fields carries the speed mask and the other is set to 0xFFFF. With
  // auto-negotiation on and speeds 0xA0, advertised is 0xA0 and forced is 0xFFFF; with it off the
  // two swap.
  if (autoneg) {
    settings->AdvertisedSpeedDuplex = speeds;
    settings->ForcedSpeedDuplex = 0xFFFF;
  } else {
    settings->AdvertisedSpeedDuplex = 0xFFFF;
    settings->ForcedSpeedDuplex = speeds;
  }
}
