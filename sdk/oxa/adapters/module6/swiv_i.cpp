// The switch-family adapter module: probe, open, release, start, stop, reset
// and the operation table.
#include "sdk/oxa/adapters/module6/swiv_i.h"

#include <cstring>

#include "sdk/oxa/adapters/module6/swiv_api.h"
#include "sdk/oxa/adapters/module6/swiv_flash.h"
#include "sdk/oxa/adapters/module6/swiv_nvm.h"
#include "sdk/oxa/adapters/module6/swiv_queues.h"
#include "sdk/oxa/adapters/module6/swiv_txrx.h"
#include "sdk/oxa/adapters/module6/swiv_slots.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Passed together with __LINE__ to each allocation and free in this module.
constexpr const char kSwivSource[] = "swiv_i.cpp";
// One bit per 12-bit VLAN id: 128 words of 32 bits make 4096 bits, for ids 0 to 4095.
constexpr std::uint32_t kSwivVlanTableWords = 128;
// Bits 2 and 3 of SWIV_REG_BAR4_CONTROL, used as one pair at the end of the open: bit 2 is cleared
// in a first write and bit 3 is set in a second.
constexpr std::uint32_t kSwivBar4Bit2 = 0x4;
constexpr std::uint32_t kSwivBar4Bit3 = 0x8;
// ORed into SWIV_REG_DMA_CONTROL_3 by the start, which keeps the register's other bits.
constexpr std::uint32_t kSwivVlanEnableBit = 0x80;

OXA_ADAPTER_STRUCTURE* SwivRecord(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }

// Joins two header bytes, low byte first, whatever the byte order of the host: bytes 0x34, 0x12
// give 0x1234. Reads header[at + 1] as well, so the image must reach one byte past `at`.
std::uint16_t SwivHeaderWord(const std::uint8_t* header, std::uint32_t at) {
  return static_cast<std::uint16_t>(header[at] | header[at + 1] << 8);
}

// LocationWord packs the PCI address: bus in bits 0-7, device in bits 8-12, function in bits
// 13-15. For example 0x2B03 has bus 0x03; its upper byte 0x2B splits into device 0x0B (low five
// bits) and function 1 (top three), traced as 3:11.1.
std::uint32_t SwivBus(const OXA_DEVICE_LOCATION* location) { return location->LocationWord & 0xFF; }
std::uint32_t SwivDevice(const OXA_DEVICE_LOCATION* location) { return (location->LocationWord >> 8) & 0x1F; }
std::uint32_t SwivFunction(const OXA_DEVICE_LOCATION* location) { return (location->LocationWord >> 13) & 0x7; }

// Maps `length` bytes of the n-th memory resource; 0 when absent or refused.
std::uint64_t SwivMapResource(const OXA_DEVICE_INFO* info, std::uint32_t index, std::uint32_t length,
                              std::uint64_t* physical) {
  *physical = OxaGetDeviceResourceAddress(info, index, OXA_RESOURCE_MEMORY);
  // Address 0 counts as "no such resource". From here on *physical keeps the bus address even when
  // the mapping below is refused, so callers must test the returned virtual address, not the
  // physical one.
  if (*physical == 0) return 0;
  void* mapped = nullptr;
  // The mapper takes the length by address, so it gets a local copy instead of the caller's value.
  std::uint32_t mapped_length = length;
  if (OxaMapPhysicalMemory(&mapped, *physical, &mapped_length) != OXA_SUCCESS) return 0;
  return reinterpret_cast<std::uint64_t>(mapped);
}

// Undoes SwivMapResource for one window. `length` must be the size the window was mapped with. The
// stored address is zeroed afterwards, which turns a second call for the same window into a no-op.
void SwivUnmap(std::uint64_t* address, std::uint64_t physical, std::uint32_t length) {
  if (*address == 0) return;
  (void)OxaUnmapPhysicalMemory(reinterpret_cast<void*>(*address), physical, length);
  *address = 0;
}

// Works on a partly opened adapter too, because a window whose address is 0 is skipped. This also
// means that the three addresses must already be 0 when an open begins: an open that fails before
// the mapping steps gets here with the values the record came with.
void SwivUnmapWindows(OXA_ADAPTER_STRUCTURE* record) {
  SwivUnmap(&record->RegisterWindowAddress, record->RegisterWindowPhysicalAddress, SWIV_BAR0_SIZE);
  SwivUnmap(&record->SecondWindowAddress, record->SecondWindowPhysicalAddress, SWIV_MSIX_BAR_SIZE);
  SwivUnmap(&record->ThirdWindowAddress, record->ThirdWindowPhysicalAddress, SWIV_BAR4_SIZE);
}

// Frees only the two record arrays; what the queues themselves hold is given back by
// _OxaSwivReleaseQueues, which the release calls first. The pointers are nulled so that a repeated
// call frees nothing.
void SwivFreeQueueRecords(SWIV_ADAPTER_CONTEXT* context) {
  if (context->tx_queues != nullptr) OxaFreeMemory(context->tx_queues, kSwivSource, __LINE__);
  if (context->rx_queues != nullptr) OxaFreeMemory(context->rx_queues, kSwivSource, __LINE__);
  context->tx_queues = nullptr;
  context->rx_queues = nullptr;
}

// A failed open gives back everything it took, the mappings too: the
// adapter layer frees the record without a release.
OXA_STATUS SwivUndoOpen(OXA_ADAPTER_STRUCTURE* record, OXA_STATUS status) {
  // The context is found through the record, so the open has to store it in FamilyRecord before
  // its first call to this function.
  auto* context = static_cast<SWIV_ADAPTER_CONTEXT*>(record->FamilyRecord);
  if (context != nullptr) {
    // The queue array pointers live inside the context and must be freed before it.
    SwivFreeQueueRecords(context);
    OxaFreeMemory(context, kSwivSource, __LINE__);
    // Makes _OxaSwivContext and _OxaSwivHw return null for this handle instead of a pointer to
    // freed memory.
    record->FamilyRecord = nullptr;
  }
  SwivUnmapWindows(record);
  // Handed back unchanged, so a failing step of the open can undo and return its status in one
  // statement.
  return status;
}

}  // namespace

// Yields null both for a handle without a record and for a record whose family record is gone, as
// after a release or a failed open. Callers can therefore cover both cases with one null check.
SWIV_ADAPTER_CONTEXT* _OxaSwivContext(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = SwivRecord(handle);
  return record != nullptr ? static_cast<SWIV_ADAPTER_CONTEXT*>(record->FamilyRecord) : nullptr;
}

// The hardware record is embedded in the context: it must not be freed on its own, and the pointer
// dies with the context.
swiv_hw* _OxaSwivHw(OXA_ADAPTER_HANDLE handle) {
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  return context != nullptr ? &context->hw : nullptr;
}

// ---------------------------------------------------------------------------
// Probe

std::uint64_t _OxaSwivGetMacTypeFromSharedCode(swiv_hw* hw) {
  OxaDebugPrint(SWIV_DEBUG_MODULE_ENTRY, "Entering %s\n", "_OxaSwivGetMacTypeFromSharedCode");
  // The answer is taken from mac_type alone, as the status of swiv_set_mac_type is dropped below.
  // Presetting the field keeps an old value in the caller's record from being taken for a result.
  hw->mac_type = SWIV_MAC_UNKNOWN;
  // Another vendor's device is turned away before the shared code looks at its ids.
  if (hw->vendor_id != OXA_MAKER_VENDOR_ID) return 0;
  (void)swiv_set_mac_type(hw);
  // Translates the shared code's type into the adapter layer's number: PF becomes 0x60001, VF
  // becomes 0x60002, and 0 stands for a device this module does not drive.
  switch (hw->mac_type) {
    case SWIV_MAC_PF:
      return SWIV_OXA_MAC_TYPE_PF;
    case SWIV_MAC_VF:
      return SWIV_OXA_MAC_TYPE_VF;
    default:
      return 0;
  }
}

std::uint64_t _OxaSwivGetMacTypeFromPci(const std::uint8_t* header) {
  if (header == nullptr) return 0;
  // A scratch record that carries the ids into swiv_set_mac_type; it belongs to no adapter and is
  // freed before the return. A failed allocation gives 0, the same answer as an unsupported
  // device.
  auto* hw = static_cast<swiv_hw*>(OxaAllocateMemory(sizeof(swiv_hw), kSwivSource, __LINE__));
  if (hw == nullptr) return 0;
  hw->vendor_id = SwivHeaderWord(header, OXA_PCI_HEADER_VENDOR_ID);
  hw->device_id = SwivHeaderWord(header, OXA_PCI_HEADER_DEVICE_ID);
  hw->revision_id = header[OXA_PCI_HEADER_REVISION_ID];
  hw->subsystem_vendor_id = SwivHeaderWord(header, OXA_PCI_HEADER_SUBSYSTEM_VENDOR_ID);
  hw->subsystem_device_id = SwivHeaderWord(header, OXA_PCI_HEADER_SUBSYSTEM_ID);
  // The PCI ids decide alone: a failing set_mac_type leaves the type unknown.
  std::uint64_t mac_type = 0;
  // Unlike _OxaSwivGetMacTypeFromSharedCode, this probe respects the status and makes no vendor
  // comparison of its own.
  if (swiv_set_mac_type(hw) == SWIV_SUCCESS)
    mac_type = hw->mac_type == SWIV_MAC_PF ? SWIV_OXA_MAC_TYPE_PF : hw->mac_type == SWIV_MAC_VF ? SWIV_OXA_MAC_TYPE_VF : 0;
  OxaFreeMemory(hw, kSwivSource, __LINE__);
  return mac_type;
}

BOOLEAN _OxaSwivIsDeviceSupported(const std::uint8_t* header) {
  // FALSE also covers a null header and a failed allocation, since both come back as MAC type 0.
  return _OxaSwivGetMacTypeFromPci(header) != 0 ? TRUE : FALSE;
}

BOOLEAN _OxaSwivDetectMacType(OXA_ADAPTER_STRUCTURE* record) {
  // The probe uses a temporary hardware record because the open calls it before filling
  // context->hw.
  auto* hw = static_cast<swiv_hw*>(OxaAllocateMemory(sizeof(swiv_hw), kSwivSource, __LINE__));
  if (hw == nullptr) {
    OxaDebugPrint(SWIV_DEBUG_INIT, "swiv_hw mem allocation failed!");
    return FALSE;
  }
  hw->device_id = record->DeviceId;
  hw->revision_id = record->RevisionId;
  hw->vendor_id = record->VendorId;
  hw->subsystem_device_id = record->SubsystemId;
  hw->subsystem_vendor_id = record->SubsystemVendorId;
  // Stored even when it is 0, so after a failed probe the record shows "no type". Only the
  // allocation failure above leaves the old MacType in place.
  record->MacType = _OxaSwivGetMacTypeFromSharedCode(hw);
  OxaFreeMemory(hw, kSwivSource, __LINE__);
  return record->MacType != 0 ? TRUE : FALSE;
}

std::uint32_t _OxaSwivGetAdapterModuleNumber(OXA_ADAPTER_HANDLE) { return SWIV_MODULE_NUMBER; }

// The same constant is the length with which the open maps the second window, so the reported and
// the mapped size agree.
std::uint32_t _OxaSwivGetMsixBarSize(OXA_ADAPTER_HANDLE) { return SWIV_MSIX_BAR_SIZE; }

OXA_STATUS _OxaSwivSetAdapterMacAddress(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint8_t*) {
  OxaDebugPrint(SWIV_DEBUG_MODULE_ENTRY, "Entering =EMPTY= %s\n", "_OxaSwivSetAdapterMacAddress");
  return OXA_STATUS_NOT_IMPLEMENTED;
}

// ---------------------------------------------------------------------------
// Open

OXA_STATUS _OxaSwivInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                     OXA_ADAPTER_HANDLE* handle_place, std::uint32_t init_flags) {
  // A null location only skips this trace; it is not rejected as a parameter error.
  if (location != nullptr) {
    OxaDebugPrint(SWIV_DEBUG_INIT, "_OxaSwivInitializeAdapter %d:%d.%d flags=0x%08x\n", SwivBus(location),
                  SwivDevice(location), SwivFunction(location), init_flags);
  }
  if (handle_place == nullptr || device_info == nullptr) {
    OxaDebugPrint(SWIV_DEBUG_INIT, "Error: Invalid parameters.\n");
    return OXA_INVALID_PARAMETER;
  }
  OxaDebugPrint(SWIV_DEBUG_INIT, "  DeviceInfo      = 0x%p\n", static_cast<void*>(device_info));
  OxaDebugPrint(SWIV_DEBUG_INIT, "  Handle          = 0x%p\n", static_cast<void*>(*handle_place));
  OxaDebugPrint(SWIV_DEBUG_INIT, "  InitFlags       = 0x%08X\n", init_flags);
  // The handle is an input here: *handle_place must already refer to a record made by the adapter
  // layer, and the open never writes it back.
  OXA_ADAPTER_HANDLE handle = *handle_place;
  OXA_ADAPTER_STRUCTURE* record = SwivRecord(handle);
  if (record == nullptr) {
    OxaDebugPrint(SWIV_DEBUG_INIT, "Invalid adapter handle\n");
    return SWIV_OXA_INVALID_HANDLE;
  }
  // The mask holds two bits and either one is enough for a refusal: flags 0x80000004 & 0x6 give
  // 0x4. The checks up to here run before anything is taken, so they return directly without
  // SwivUndoOpen.
  if ((init_flags & SWIV_INIT_IO_MODE) != 0) {
    OxaDebugPrint(SWIV_DEBUG_INIT, "Invalid init options - SWIV does not support IO mode\n");
    return OXA_INVALID_PARAMETER;
  }
  auto* context = static_cast<SWIV_ADAPTER_CONTEXT*>(
      OxaAllocateMemory(sizeof(SWIV_ADAPTER_CONTEXT), kSwivSource, __LINE__));
  if (context == nullptr) {
    OxaDebugPrint(SWIV_DEBUG_INIT, "Failed to allocate memory for AdapterInterface\n");
    return SWIV_OXA_ALLOCATION_FAILED;
  }
  // The zeros matter to the cleanup and to later steps: SwivUndoOpen frees queue arrays whose
  // pointers are not null, and bar4_enabled has to read 0 until the window is mapped.
  std::memset(static_cast<void*>(context), 0, sizeof(*context));
  // Must follow the memset, which would otherwise leave PEP number 0 instead of the "not read yet"
  // mark 255.
  context->pep_number = SWIV_PEP_UNKNOWN;
  // From here on a failure must leave through SwivUndoOpen, which finds the context through this
  // field, as do the handle-based helpers.
  record->FamilyRecord = context;

  if (!_OxaSwivDetectMacType(record)) {
    OxaDebugPrint(SWIV_DEBUG_INIT, "Device appears to be a non-supported SWIV device\n");
    return SwivUndoOpen(record, SWIV_OXA_INIT_FAILED);
  }
  if ((init_flags & SWIV_INIT_PCI_COMMAND) != 0) {
    OxaDebugPrint(SWIV_DEBUG_INIT, "Setting up command register through PCI\n");
    (void)OxaUpdatePciCommandRegister(location, FALSE);
  }

  record->RegisterWindowAddress = SwivMapResource(device_info, SWIV_BAR0_RESOURCE, SWIV_BAR0_SIZE,
                                                  &record->RegisterWindowPhysicalAddress);
  OxaDebugPrint(SWIV_DEBUG_INIT, "Hardware physical address: 0x%08x'%08x\n",
                static_cast<std::uint32_t>(record->RegisterWindowPhysicalAddress >> 32),
                static_cast<std::uint32_t>(record->RegisterWindowPhysicalAddress));
  // The MSI-X window is optional: if it is absent or refused, its address stays 0 and the open
  // goes on. Only the register window is required.
  record->SecondWindowAddress = SwivMapResource(device_info, SWIV_MSIX_RESOURCE, SWIV_MSIX_BAR_SIZE,
                                                &record->SecondWindowPhysicalAddress);
  // Tested after both mappings, so the undo may have a mapped MSI-X window to give back even
  // though the register window is missing.
  if (record->RegisterWindowAddress == 0) {
    OxaDebugPrint(SWIV_DEBUG_INIT, "Device could not get mapped memory address\n");
    return SwivUndoOpen(record, SWIV_OXA_INIT_FAILED);
  }

  (void)_OxaSwivSetupFunctionPointers(record, init_flags);

  if (_OxaSwivIsBar4Enabled(record)) {
    record->ThirdWindowAddress = SwivMapResource(device_info, SWIV_BAR4_RESOURCE, SWIV_BAR4_SIZE,
                                                 &record->ThirdWindowPhysicalAddress);
    // Follows the mapping result, not the enable state: an enabled BAR4 that cannot be mapped
    // counts as off. The later BAR4 steps of the open test this flag.
    context->bar4_enabled = record->ThirdWindowAddress != 0 ? 1 : 0;
  }
  OxaDebugPrint(SWIV_DEBUG_INIT, "BAR4: Physical = 0x%016llx, Virtual = 0x%016llx\n",
                static_cast<unsigned long long>(context->bar4_enabled ? record->ThirdWindowPhysicalAddress : 0),
                static_cast<unsigned long long>(record->ThirdWindowAddress));

  record->EepromInfo.Kind = 3;
  record->EepromInfo.FamilyFlag1 = 0;
  record->EepromInfo.Sized = 0;
  record->EepromInfo.FamilyFlag2 = 0;
  // Cleared ahead of the flash step, so an open without SWIV_INIT_FLASH or without BAR4 ends with
  // empty flash information.
  record->FlashInfo = {};

  // Needs both the caller's request and a mapped BAR4. The result is dropped: flash information
  // that cannot be determined does not fail the open.
  if ((init_flags & SWIV_INIT_FLASH) != 0 && context->bar4_enabled != 0) {
    OxaDebugPrint(SWIV_DEBUG_INIT, "Determining FLASH information\n");
    (void)_OxaSwivGetFlashInformation(handle);
  }

  // Starts the hardware record afresh, so nothing the earlier steps may have left in it reaches
  // the shared code. Anything meant to last in context->hw has to be set after this point.
  std::memset(static_cast<void*>(&context->hw), 0, sizeof(context->hw));
  swiv_hw* hw = &context->hw;
  // Points into the register window, so the hardware record is usable only while that window stays
  // mapped. The release therefore stops the hardware before it unmaps.
  hw->hw_addr = reinterpret_cast<volatile std::uint8_t*>(record->RegisterWindowAddress);
  // Leads from a bare swiv_hw back to its adapter.
  hw->back = handle;
  hw->device_id = record->DeviceId;
  hw->vendor_id = record->VendorId;
  hw->subsystem_device_id = record->SubsystemId;
  hw->subsystem_vendor_id = record->SubsystemVendorId;
  hw->revision_id = record->RevisionId;

  // Called once the register address and the ids are in place. From here a failure has mappings
  // and the context to give back.
  const std::int32_t shared = swiv_init_shared_code(hw);
  if (shared != SWIV_SUCCESS) {
    OxaDebugPrint(SWIV_DEBUG_INIT, "Failed to init Shared Code. Status: 0x%08x\n", static_cast<std::uint32_t>(shared));
    return SwivUndoOpen(record, SWIV_OXA_INIT_FAILED);
  }
  // Set after swiv_init_shared_code, so this limit stands over any value that call left in the
  // field.
  hw->max_queues = SWIV_MAX_QUEUES;
  if (swiv_get_bus_info(hw) != SWIV_SUCCESS) {
    OxaDebugPrint(SWIV_DEBUG_INIT, "Failed to get bus information\n");
    return SwivUndoOpen(record, SWIV_OXA_INIT_FAILED);
  }

  // An unreadable PEP number does not fail the open. The local is set back to 255 on failure, so a
  // value half delivered by the failing call is not stored.
  std::uint8_t pep = SWIV_PEP_UNKNOWN;
  if (OxaGetPepNumber(handle, &pep) != OXA_SUCCESS) {
    OxaDebugPrint(SWIV_DEBUG_INIT, "Unable to read PEP number\n");
    pep = SWIV_PEP_UNKNOWN;
  }
  context->pep_number = pep;

  // Queues exist only when the caller asked for them. Start, stop and release test the same bit in
  // record->InitFlags, which this function does not write, so the adapter layer must keep the same
  // flags there.
  if ((init_flags & SWIV_INIT_TXRX) != 0) {
    const OXA_STATUS queues = _OxaSwivInitializeQueues(handle);
    // The queue code's own status is passed on, not replaced by SWIV_OXA_INIT_FAILED.
    if (queues != OXA_SUCCESS) return SwivUndoOpen(record, queues);
  }

  if (context->bar4_enabled != 0) {
    std::uint32_t control = 0;
    // Acts only if the read worked and bit 3 is still clear. The first write clears bit 2 with bit
    // 3 off, the second adds bit 3: a value of 0x5 is written as 0x1 and then as 0x9. With bit 3
    // already set, as in 0xD, the register is left alone.
    if (_OxaSwivReadMacRegister32(handle, SWIV_REG_BAR4_CONTROL, &control) == OXA_SUCCESS &&
        (control & kSwivBar4Bit3) == 0) {
      control &= ~kSwivBar4Bit2;
      (void)_OxaSwivWriteMacRegister32(handle, SWIV_REG_BAR4_CONTROL, control);
      (void)_OxaSwivWriteMacRegister32(handle, SWIV_REG_BAR4_CONTROL, control | kSwivBar4Bit3);
    }
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Release, start, stop, reset

OXA_STATUS _OxaSwivReleaseAdapter(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = SwivRecord(handle);
  // A handle without a record has nothing to give back and counts as released.
  if (record == nullptr) return OXA_SUCCESS;
  OxaDebugPrint(SWIV_DEBUG_RELEASE, "_OxaSwivReleaseAdapter %d:%d.%d flags=0x%08x\n",
                SwivBus(&record->DeviceLocation), SwivDevice(&record->DeviceLocation),
                SwivFunction(&record->DeviceLocation), record->InitFlags);
  auto* context = static_cast<SWIV_ADAPTER_CONTEXT*>(record->FamilyRecord);
  // The order matters: the hardware is stopped before the memory its queues use is freed, then the
  // queue contents go, then the record arrays that describe them. Stopping and releasing both work
  // through the handle, so the context must still be attached.
  if ((record->InitFlags & SWIV_INIT_TXRX) != 0 && context != nullptr) {
    (void)_OxaSwivStopAdapter(handle);
    OxaDebugPrint(SWIV_DEBUG_RELEASE, "Freeing tx/rx resources\n");
    _OxaSwivReleaseQueues(handle);
    SwivFreeQueueRecords(context);
  }
  // The windows are unmapped one by one, in the order of SwivUnmapWindows, so that each one
  // actually mapped gets its own trace. The sizes must match those used in the open.
  if (record->RegisterWindowAddress != 0) OxaDebugPrint(SWIV_DEBUG_RELEASE, "Unmapping register set\n");
  SwivUnmap(&record->RegisterWindowAddress, record->RegisterWindowPhysicalAddress, SWIV_BAR0_SIZE);
  if (record->SecondWindowAddress != 0) OxaDebugPrint(SWIV_DEBUG_RELEASE, "Unmapping Msi-x BAR\n");
  SwivUnmap(&record->SecondWindowAddress, record->SecondWindowPhysicalAddress, SWIV_MSIX_BAR_SIZE);
  if (record->ThirdWindowAddress != 0) OxaDebugPrint(SWIV_DEBUG_RELEASE, "Unmapping global register set (BAR4)\n");
  SwivUnmap(&record->ThirdWindowAddress, record->ThirdWindowPhysicalAddress, SWIV_BAR4_SIZE);
  OxaDebugPrint(SWIV_DEBUG_RELEASE, "Freeing Adapter Interface\n");
  // Freed last, because the steps above reach the hardware record and the queue arrays through it.
  if (context != nullptr) OxaFreeMemory(context, kSwivSource, __LINE__);
  record->FamilyRecord = nullptr;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaSwivStartAdapter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(SWIV_DEBUG_MODULE_ENTRY, "Entering %s\n", "_OxaSwivStartAdapter");
  OXA_ADAPTER_STRUCTURE* record = SwivRecord(handle);
  swiv_hw* hw = _OxaSwivHw(handle);
  if (record == nullptr || hw == nullptr) return SWIV_OXA_INVALID_HANDLE;
  // A running adapter is not programmed again; a second start only applies the default transmit
  // mode.
  if (record->Stopped == 0) return _OxaSwivApplyDefaultTxMode(handle);
  // Without queues there is no hardware to start, so only the state changes. swiv_start_hw, the
  // VLAN table and the transmit mode are left out.
  if ((record->InitFlags & SWIV_INIT_TXRX) == 0) {
    OxaDebugPrint(SWIV_DEBUG_LIFE, "OxaSwivStartAdapter: Skipping TX/RX register setup.\n");
    record->Stopped = 0;
    return OXA_SUCCESS;
  }
  const std::int32_t started = swiv_start_hw(hw);
  if (started != SWIV_SUCCESS) {
    OxaDebugPrint(SWIV_DEBUG_LIFE, "ERROR: Failed to start HW: %d\n", started);
    return SWIV_OXA_INIT_FAILED;
  }
  std::uint32_t control = 0;
  // Read, then write back with one bit added. If the read fails the write is skipped, since it
  // would replace the register's other bits with zeros.
  if (_OxaSwivReadMacRegister32(handle, SWIV_REG_DMA_CONTROL_3, &control) == OXA_SUCCESS)
    (void)_OxaSwivWriteMacRegister32(handle, SWIV_REG_DMA_CONTROL_3, control | kSwivVlanEnableBit);
  OxaDebugPrint(SWIV_DEBUG_LIFE, "Setting VLAN_TABLE registers\n");
  // Fills the VLAN table with ones, so the bit of each VLAN id is set. Registers are numbered by
  // 32-bit word, not by byte, so the index grows by 1: the loop covers 0x14000 to 0x1407F.
  for (std::uint32_t w = 0; w < kSwivVlanTableWords; ++w)
    (void)_OxaSwivWriteMacRegister32(handle, SWIV_REG_VLAN_TABLE + w, 0xFFFFFFFFu);
  const OXA_STATUS queues = _OxaSwivStartQueues(handle);
  // Stopped is still set on this path and on a failed swiv_start_hw, so the next start runs the
  // whole sequence again instead of taking the shortcut for a running adapter.
  if (queues != OXA_SUCCESS) return queues;
  // Cleared only after the hardware and the queues have started. A failure of the transmit mode
  // below is reported, but the adapter already counts as started.
  record->Stopped = 0;
  return _OxaSwivApplyDefaultTxMode(handle);
}

OXA_STATUS _OxaSwivStopAdapter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(SWIV_DEBUG_MODULE_ENTRY, "Entering %s\n", "_OxaSwivStopAdapter");
  OXA_ADAPTER_STRUCTURE* record = SwivRecord(handle);
  swiv_hw* hw = _OxaSwivHw(handle);
  if (record == nullptr || hw == nullptr) return SWIV_OXA_INVALID_HANDLE;
  // An adapter opened without queues has nothing to stop; this succeeds and leaves Stopped as it
  // was.
  if ((record->InitFlags & SWIV_INIT_TXRX) == 0) return OXA_SUCCESS;
  const std::int32_t stopped = swiv_stop_hw(hw);
  if (stopped != SWIV_SUCCESS) {
    OxaDebugPrint(SWIV_DEBUG_LIFE, "%s: ERROR: Failed to stop HW: %d\n", "_OxaSwivStopAdapter", stopped);
    // Stopped keeps its value when the hardware refuses, so the record does not claim a stop that
    // did not happen.
    return SWIV_OXA_STOP_FAILED;
  }
  // Makes the next _OxaSwivStartAdapter run the full start sequence.
  record->Stopped = 1;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaSwivResetAdapter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(SWIV_DEBUG_MODULE_ENTRY, "Entering %s\n", "_OxaSwivResetAdapter");
  OXA_ADAPTER_STRUCTURE* record = SwivRecord(handle);
  swiv_hw* hw = _OxaSwivHw(handle);
  if (record == nullptr || hw == nullptr) return SWIV_OXA_INVALID_HANDLE;
  // Goes through the adapter layer's entry, as the restart at the end does, not straight to
  // _OxaSwivStopAdapter. The steps between the two run on a stopped adapter, and a failure among
  // them returns without restarting it.
  OXA_STATUS status = OxaStopAdapter(handle);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(SWIV_DEBUG_LIFE, "%s: ERROR: Failed to stop adapter: %d\n", "_OxaSwivResetAdapter", status);
    return status;
  }
  (void)_OxaResetTransmitBuffers(record);
  // The defaults go into the record's cache, and the link reset below takes its settings from
  // there. Settings cached before the reset are therefore replaced.
  _OxaSwivGetDefaultLinkSettings(handle, &record->CachedLinkSettings);
  status = OxaResetLink(handle, &record->CachedLinkSettings, nullptr);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(SWIV_DEBUG_LIFE, "%s: ERROR: Failed to reset link: %d\n", "_OxaSwivResetAdapter", status);
    return status;
  }
  const std::int32_t reset = swiv_reset_hw(hw);
  if (reset != SWIV_SUCCESS) {
    OxaDebugPrint(SWIV_DEBUG_LIFE, "%s: ERROR: Failed to reset HW: %d\n", "_OxaSwivResetAdapter", reset);
    return SWIV_OXA_RESET_FAILED;
  }
  // Cleared before the restart, so that state from before the hardware reset does not count as
  // ready.
  record->TxRxReady = 0;
  // The restart's status becomes the result: a reset succeeds only if the adapter also starts
  // again.
  return OxaStartAdapter(handle);
}

// ---------------------------------------------------------------------------
// Operation table

OXA_STATUS _OxaSwivSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags) {
  (void)init_flags;
  using O = OXA_ADAPTER_OPERATIONS;
  // The open fills this table after the probe and the register mapping, but before it knows
  // whether BAR4 is mapped. The slots are thus the same with or without BAR4, and init_flags does
  // not change them either. An open that fails earlier leaves the record's table untouched.
  OXA_ADAPTER_OPERATIONS& ops = record->Operations;
  // Life cycle, registers, PEP number and MAC address.
  _OxaSetOperation<&O::InitializeAdapter>(ops, _OxaSwivInitializeAdapter);
  _OxaSetOperation<&O::ReleaseAdapter>(ops, _OxaSwivReleaseAdapter);
  _OxaSetOperation<&O::StartAdapter>(ops, _OxaSwivStartAdapter);
  _OxaSetOperation<&O::StopAdapter>(ops, _OxaSwivStopAdapter);
  _OxaSetOperation<&O::ResetAdapter>(ops, _OxaSwivResetAdapter);
  _OxaSetOperation<&O::GetRegisterSetAddress>(ops, _OxaSwivGetRegisterSetAddress);
  _OxaSetOperation<&O::ReadMacRegister32>(ops, _OxaSwivReadMacRegister32);
  _OxaSetOperation<&O::WriteMacRegister32>(ops, _OxaSwivWriteMacRegister32);
  _OxaSetOperation<&O::GetMsixBarSize>(ops, _OxaSwivGetMsixBarSize);
  _OxaSetOperation<&O::ReadAdapterMacAddress>(ops, _OxaSwivReadAdapterMacAddress);
  _OxaSetOperation<&O::SetupFunctionPointers>(ops, _OxaSwivSetupFunctionPointers);
  // This slot and VerifyFlash take the adapter layer's generic handlers instead of one of this
  // module's own.
  _OxaSetOperation<&O::GetMsixCapability>(ops, _OxaGenericGetMsixCapability);
  _OxaSetOperation<&O::GetStoredPepNumber>(ops, _OxaSwivGetStoredPepNumber);
  _OxaSetOperation<&O::GetPepNumber>(ops, _OxaSwivGetPepNumber);
  _OxaSetOperation<&O::GetAdapterModuleNumber>(ops, _OxaSwivGetAdapterModuleNumber);
  _OxaSetOperation<&O::SetAdapterMacAddress>(ops, _OxaSwivSetAdapterMacAddress);
  _OxaSetOperation<&O::ReadMacAddressFromEeprom>(ops, _OxaSwivReadMacAddressFromEeprom);
  _OxaSetOperation<&O::VerifyFlash>(ops, _OxaGenericVerifyFlash);
  // Link, loopback, offload, VLAN, statistics and flash-information slots.
  _OxaSetOperation<&O::ResetPhy>(ops, _OxaSwivResetPhy);
  _OxaSetOperation<&O::GetPhyId>(ops, _OxaSwivGetPhyId);
  _OxaSetOperation<&O::SetInterrupts>(ops, _OxaSwivSetInterrupts);
  _OxaSetOperation<&O::ResetLink>(ops, _OxaSwivResetLink);
  _OxaSetOperation<&O::GetLinkState>(ops, _OxaSwivGetLinkState);
  _OxaSetOperation<&O::GetLinkSettings>(ops, _OxaSwivGetLinkSettings);
  _OxaSetOperation<&O::GetLinkCapabilities>(ops, _OxaSwivGetLinkCapabilities);
  _OxaSetOperation<&O::IsLinkStatusChanged>(ops, _OxaSwivIsLinkStatusChanged);
  _OxaSetOperation<&O::GetFlashSize>(ops, _OxaSwivGetFlashSize);
  _OxaSetOperation<&O::GetFlashId>(ops, _OxaSwivGetFlashId);
  _OxaSetOperation<&O::GetFlashInfoStructure>(ops, _OxaSwivGetFlashInfoStructure);
  _OxaSetOperation<&O::GetAdapterStatistics>(ops, _OxaSwivGetAdapterStatistics);
  _OxaSetOperation<&O::ClearAdapterStatistics>(ops, _OxaSwivClearAdapterStatistics);
  _OxaSetOperation<&O::UpdatePacketCounters>(ops, _OxaSwivUpdatePacketCounters);
  _OxaSetOperation<&O::GetHwStatFailures>(ops, _OxaSwivGetHwStatFailures);
  _OxaSetOperation<&O::GetMediaType>(ops, _OxaSwivGetMediaType);
  _OxaSetOperation<&O::SetupSupportedOffloads>(ops, _OxaSwivSetupSupportedOffloads);
  _OxaSetOperation<&O::SetOffloadMode>(ops, _OxaSwivSetOffloadMode);
  _OxaSetOperation<&O::SetVlanFilterTableEntry>(ops, _OxaSwivIsVlanEnabled);
  _OxaSetOperation<&O::EnableVlanFiltering>(ops, _OxaSwivEnableVlanFiltering);
  _OxaSetOperation<&O::GetInterruptCauseMask>(ops, _OxaSwivGetInterruptCauseMask);
  // The slot names the offload by its mask and the handler by its bit: 0x20000 is 1 << 17.
  _OxaSetOperation<&O::IsSupportedOffload20000Set>(ops, _OxaSwivIsOffloadBit17Supported);
  _OxaSetOperation<&O::SetStoreBadPacket>(ops, _OxaSwivSetStoreBadPacket);
  _OxaSetOperation<&O::SetupTxOffloadContext>(ops, _OxaSwivSetupTxOffloadContext);
  _OxaSetOperation<&O::SetPromiscuousMode>(ops, _OxaSwivSetPromiscuousMode);
  _OxaSetOperation<&O::GetRssHwSpecs>(ops, _OxaSwivGetRssHwSpecs);
  _OxaSetOperation<&O::GetRssLookupTableEntry>(ops, _OxaSwivGetRssLookupTableEntry);
  _OxaSetOperation<&O::GetLinkMode>(ops, _OxaSwivGetLinkMode);
  _OxaSetOperation<&O::SetLinkMode>(ops, _OxaSwivSetLinkMode);
  _OxaSetOperation<&O::GetSupportedLinkMode>(ops, _OxaSwivGetSupportedLinkMode);
  // Queue resources, programming, selection and transmit modes.
  _OxaSwivSetupQueueOperations(ops);
  // The queue and transmit/receive code fills its own slots through the same table reference, so a
  // change to one of those belongs there.
  _OxaSwivSetupTxRxOperations(ops);
  // SPI flash slots.
  _OxaSetOperation<&O::AcquireFlashOwnership>(ops, _OxaSwivAcquireFlashOwnership);
  _OxaSetOperation<&O::ReleaseFlashOwnership>(ops, _OxaSwivReleaseFlashOwnership);
  _OxaSetOperation<&O::FlashWriteEnable>(ops, _OxaSwivFlashWriteEnable);
  _OxaSetOperation<&O::FlashWriteDisable>(ops, _OxaSwivFlashWriteDisable);
  _OxaSetOperation<&O::WriteFlashStatusRegister>(ops, _OxaSwivWriteStatusRegister);
  _OxaSetOperation<&O::ReadFlash32>(ops, _OxaSwivReadFlash32);
  _OxaSetOperation<&O::ReadFlash16>(ops, _OxaSwivReadFlash16);
  _OxaSetOperation<&O::ReadFlash8>(ops, _OxaSwivReadFlash8);
  _OxaSetOperation<&O::WriteFlash32>(ops, _OxaSwivWriteFlash32);
  _OxaSetOperation<&O::WriteFlash16>(ops, _OxaSwivWriteFlash16);
  _OxaSetOperation<&O::WriteFlash8>(ops, _OxaSwivWriteFlash8);
  _OxaSetOperation<&O::ReadFlashImage>(ops, _OxaSwivReadFlashImage);
  _OxaSetOperation<&O::EraseFlashImage>(ops, _OxaSwivEraseFlashImage);
  _OxaSetOperation<&O::EraseFlashRegion>(ops, _OxaSwivEraseFlashRegion);
  _OxaSetOperation<&O::WriteFlashRegion>(ops, _OxaSwivWriteFlashRegion);
  _OxaSetOperation<&O::WriteFlashRegionEx>(ops, _OxaSwivWriteFlashRegionEx);
  // NVM module, checksum and image-update slots.
  _OxaSetOperation<&O::IsFlashModuleSupported>(ops, _OxaSwivIsFlashModuleSupported);
  _OxaSetOperation<&O::GetFlashModuleSize>(ops, _OxaSwivGetFlashModuleSize);
  _OxaSetOperation<&O::GetFlashModuleSizeFromBuffer>(ops, _OxaSwivGetFlashModuleSizeFromBuffer);
  _OxaSetOperation<&O::GetModuleFromComboImage>(ops, _OxaSwivGetModuleFromComboImage);
  _OxaSetOperation<&O::GetFlashModulePointerOffset>(ops, _OxaSwivGetFlashModulePointerOffset);
  _OxaSetOperation<&O::GetFlashModuleOffset>(ops, _OxaSwivGetFlashModuleOffset);
  _OxaSetOperation<&O::ReadFlashModule>(ops, _OxaSwivReadFlashModule);
  _OxaSetOperation<&O::UpdateFlashModuleChecksum>(ops, _OxaSwivUpdateFlashModuleChecksum);
  _OxaSetOperation<&O::UpdateEepromChecksum>(ops, _OxaSwivUpdateEepromChecksum);
  _OxaSetOperation<&O::VerifyEepromChecksum>(ops, _OxaSwivVerifyEepromChecksum);
  _OxaSetOperation<&O::ReadETrackId>(ops, _OxaSwivReadETrackId);
  _OxaSetOperation<&O::WriteETrackId>(ops, _OxaSwivWriteETrackId);
  _OxaSetOperation<&O::GetNvmVersionString>(ops, _OxaSwivGetNvmVersionString);
  _OxaSetOperation<&O::UpdateFlashModule>(ops, _OxaSwivUpdateFlashModule);
  _OxaSetOperation<&O::WriteSharedFlashImageEx>(ops, _OxaSwivWriteSharedFlashImageEx);
  _OxaSetOperation<&O::WriteFlashImage>(ops, _OxaSwivWriteFlashImage);
  _OxaSetOperation<&O::WriteFlashImageEx>(ops, _OxaSwivWriteFlashImageEx);
  _OxaSetOperation<&O::ValidateImageForUpdate>(ops, _OxaSwivValidateImageForUpdate);
  _OxaSetOperation<&O::VerifyNvm>(ops, _OxaSwivVerifyNvm);
  _OxaSetOperation<&O::VerifyNvmModule>(ops, _OxaSwivVerifyNvmModule);
  // The private table is optional: a record without one is still set up completely, only without
  // this slot.
  if (record->PrivateOperations != nullptr) {
    _OxaSetOperation<&OXA_PRIVATE_OPERATIONS::Unnamed26>(*record->PrivateOperations, _OxaSwivGetETrackIdOffset);
  }
  // There is no failing path, which is why the open can ignore the result.
  return OXA_SUCCESS;
}
