// The VF module's entry side: the VF number of a location, a VF's device
// information made up from its parent, and the open, start, stop, reset and
// release of a VF adapter.
#include "sdk/oxa/adapters/module0/tolva_virt.h"

#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tolva_txrx.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr char kSource[] = "tolva_virt";
constexpr std::uint32_t kDebugBus = 0x400000;
constexpr std::uint32_t kDebugHardwareCode = 0x40;
// As long as conventional PCI configuration space, so register offsets serve directly as indexes
// into the buffer.
constexpr std::uint32_t kPciIdRecordSize = 256;

// Configuration dwords of the parent's SR-IOV capability.
constexpr std::uint32_t kSystemPageSize = 96;
// A dword index times four is the byte offset: 97 is 0x184 and 100 is 0x190.
constexpr std::uint32_t kFirstVfBar = 97;
constexpr std::uint32_t kFourthVfBar = 100;
// Equal to TOLVA_VIRT_WINDOW_SIZE, so the mapped windows of neighbouring VFs cannot overlap.
constexpr std::uint32_t kMinimumStride = 0x4000;

// The top byte of the init flags decides whether a start initialises the hardware.
constexpr std::uint32_t kTopFlags = 0xFF000000u;

// Null means the handle is not valid, and callers must test for it. __LINE__ is taken here, so the
// lookup receives this line's number whoever calls.
OXA_ADAPTER_STRUCTURE* Adapter(OXA_ADAPTER_HANDLE handle) {
  return _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
}

// Stores the word low byte first whatever the host's byte order, as PCI configuration space has
// it: 0x1234 at 44 gives 0x34 at 44 and 0x12 at 45.
void PutHeaderWord(std::uint8_t* header, std::uint32_t at, std::uint16_t value) {
  header[at] = static_cast<std::uint8_t>(value);
  header[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Resolves the parent, checks that it is a controller with VFs, then builds the VF's record from
// the parent's identity and SR-IOV registers. The caller owns parent, ids and scratch, which are
// working space only. A failure after the mark check leaves info zeroed or, at worst, without a
// marker.
OXA_STATUS FillDeviceInformation(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* info, OXA_DEVICE_INFO* parent,
                                 std::uint8_t* ids, OMBEL_HW* scratch) {
  // Tested before the memset, so a location that is not a VF leaves the caller's info untouched.
  if (location->VirtualFunction.VirtualFunctionMark != OXA_VIRTUAL_FUNCTION_MARK) return TOLVA_OXA_VIRT_NOT_A_VF;
  std::memset(info, 0, sizeof *info);
  OXA_DEVICE_LOCATION parent_location{};
  OXA_STATUS status =
      OxaGetDeviceLocationFromPciExpressSlot(location->VirtualFunction.ParentLocationWord, &parent_location);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugBus, "OxaGetDeviceLocationFromPciExpressSlot failed 0x%08x\n", status);
    return status;
  }
  status = OxaGetDeviceInformation(&parent_location, parent);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugBus, "OxaGetDeviceInformation for parent device failed 0x%08x\n", status);
    return status;
  }
  // The MAC lookup takes its ids from a configuration space image, so the parent's values go to
  // their standard offsets: vendor 0, device 2, revision 8, subsystem vendor 44, subsystem 46.
  PutHeaderWord(ids, 0, parent->VendorId);
  PutHeaderWord(ids, 2, parent->DeviceId);
  ids[8] = parent->Revision;
  PutHeaderWord(ids, 44, parent->SubsystemVendorId);
  PutHeaderWord(ids, 46, parent->SubsystemId);
  // Only the Jarnel has virtual functions.
  if (_OxaTolvaGetMacIdFromPci(ids, scratch) != TOLVA_OXA_MAC_JARNEL) {
    OxaDebugPrint(kDebugBus, "Couldn't find a matching MAC type for the parent device: 0x%04x\n", parent->DeviceId);
    return TOLVA_OXA_VIRT_NOT_A_VF;
  }
  info->Marker = OXA_DEVICE_INFO_MARKER;
  info->VendorId = parent->VendorId;
  // The device id is the one identity field not taken from the parent; with it the later open
  // selects the MAC type of a VF.
  info->DeviceId = OMBEL_DEV_ID_JARNEL_VF;
  info->SubsystemId = parent->SubsystemId;
  info->SubsystemVendorId = parent->SubsystemVendorId;
  info->Revision = parent->Revision;
  info->SubClass = parent->SubClass;
  // PCI base class 2 is a network controller.
  info->Class = 2;
  info->AllocatedConfiguration = 0;
  std::memcpy(&info->Location, location, sizeof info->Location);
  // The order matters: the open asks for memory resource 0 as the register window and memory
  // resource 1 as the MSI-X window.
  info->ResourceCount = 2;

  // VF n's windows sit n strides (system page size, at least 16 KB) after
  // the first VF BAR and the fourth VF BAR.
  std::uint32_t page = 0;
  std::uint32_t bar0 = 0;
  std::uint32_t bar3 = 0;
  (void)OxaReadPciConfig32Ex(&parent_location, kSystemPageSize, &page);
  (void)OxaReadPciConfig32Ex(&parent_location, kFirstVfBar, &bar0);
  (void)OxaReadPciConfig32Ex(&parent_location, kFourthVfBar, &bar3);
  // The SR-IOV page size register counts in units of 4 KB. A value of 1 gives 4 KB and is raised
  // to 16 KB; 0x10 gives 64 KB and stays. Widening before the shift keeps the high bits.
  std::uint64_t stride = static_cast<std::uint64_t>(page) << 12;
  if (stride < kMinimumStride) stride = kMinimumStride;
  // VF 2 with a 16 KB stride lies 2 * 0x4000 = 0x8000 after the first VF. The same offset serves
  // both BARs.
  const std::uint64_t offset = stride * _OxaTolvaVirtGetVfIndex(location);
  info->Resources[0] = {OXA_RESOURCE_MEMORY, (bar0 & ~7u) + offset};
  // The MSI-X window is the second memory resource, so that the open maps it.
  info->Resources[1] = {OXA_RESOURCE_MEMORY, (bar3 & ~7u) + offset};
  return OXA_SUCCESS;
}

// Address zero means not mapped. Clearing the caller's field makes a second call harmless;
// physical must be the value MapWindow recorded with that address.
void Unmap(std::uint64_t& address, std::uint64_t physical) {
  if (address == 0) return;
  (void)OxaUnmapPhysicalMemory(reinterpret_cast<void*>(address), physical, TOLVA_VIRT_WINDOW_SIZE);
  address = 0;
}

// Maps one window of the VF, 16 KB long.
void MapWindow(std::uint64_t physical, std::uint64_t& address, std::uint64_t& physical_field) {
  // A missing resource or a window already mapped is left alone. Failure is not reported: the
  // address stays zero, and the caller has to look at it. Both fields are written together and
  // only on success, so Unmap gets a matching pair.
  if (physical == 0 || address != 0) return;
  void* mapped = nullptr;
  std::uint32_t length = TOLVA_VIRT_WINDOW_SIZE;
  if (OxaMapPhysicalMemory(&mapped, physical, &length) != OXA_SUCCESS || mapped == nullptr) return;
  address = reinterpret_cast<std::uint64_t>(mapped);
  physical_field = physical;
}

// The counts bound the loops over TxQueues and RxQueues in the start, so they must agree with the
// sizes the open allocates.
void SetQueueCounts(TOLVA_FAMILY_RECORD* family) {
  family->TxQueueCount = TOLVA_VIRT_QUEUE_COUNT;
  family->RxQueueCount = TOLVA_VIRT_QUEUE_COUNT;
}

// Gives back the two arrays only; the release has the transmit and receive resources freed before
// it calls this.
void FreeQueueRecords(TOLVA_FAMILY_RECORD* family) {
  OxaFreeMemory(family->TxQueues, kSource, __LINE__);
  OxaFreeMemory(family->RxQueues, kSource, __LINE__);
  family->TxQueues = nullptr;
  family->RxQueues = nullptr;
}

// Overwrites the cached settings before applying them to the hardware record, so a reset discards
// link settings cached since the open.
void ApplyDefaultLinkSettings(OXA_ADAPTER_STRUCTURE* adapter, TOLVA_FAMILY_RECORD* family) {
  _OxaTolvaGetDefaultLinkSettings(adapter, &adapter->CachedLinkSettings);
  _OxaTolvaApplyLinkSettings(&adapter->CachedLinkSettings, &family->Hw);
}

}  // namespace

// The mask drops bit 15, which belongs to the parent's function number. A word of 0x1400 gives
// 0x14 = 20, then 20 - 16 = 4, then VF 2. The field must be at least 16 for the subtraction to
// make sense. A null location gives 0, which cannot be told from VF 0.
std::uint32_t _OxaTolvaVirtGetVfIndex(const OXA_DEVICE_LOCATION* location) {
  if (location == nullptr) return 0;
  return ((((location->LocationWord >> 8) & 0x7F) - 16) >> 1);
}

// The flag is tested before the cast because another adapter's family record need not have the
// fields that follow Base.
TOLVA_VIRT_FAMILY_RECORD* _OxaTolvaVirtFamily(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
  if (adapter == nullptr || adapter->IsVirtualFunction == 0) return nullptr;
  return static_cast<TOLVA_VIRT_FAMILY_RECORD*>(adapter->FamilyRecord);
}

// The three working records are allocated together and freed on one path, whether or not all
// allocations succeeded. If one is missing, info is not touched and the allocation error is
// returned.
OXA_STATUS _OxaTolvaVirtGetDeviceInformation(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* info) {
  if (location == nullptr || info == nullptr) return OXA_INVALID_PARAMETER;
  auto* parent = static_cast<OXA_DEVICE_INFO*>(OxaAllocateMemory(sizeof(OXA_DEVICE_INFO), kSource, __LINE__));
  auto* ids = static_cast<std::uint8_t*>(OxaAllocateMemory(kPciIdRecordSize, kSource, __LINE__));
  auto* scratch = static_cast<OMBEL_HW*>(OxaAllocateMemory(sizeof(OMBEL_HW), kSource, __LINE__));
  OXA_STATUS status = TOLVA_OXA_ALLOCATION_FAILED;
  if (parent != nullptr && ids != nullptr && scratch != nullptr)
    status = FillDeviceInformation(location, info, parent, ids, scratch);
  OxaFreeMemory(scratch, kSource, __LINE__);
  OxaFreeMemory(ids, kSource, __LINE__);
  OxaFreeMemory(parent, kSource, __LINE__);
  return status;
}

// Expects the handle to name an existing adapter record, which it fills in. Once FamilyRecord is
// set, an error returns without undoing anything; the cleanup is left to the release. The
// init_flags argument is only printed here: start and release read adapter->InitFlags.
OXA_STATUS _OxaTolvaVirtInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                          OXA_ADAPTER_HANDLE* handle_variable, std::uint32_t init_flags) {
  OxaDebugPrint(TOLVA_DEBUG_ENTRY_INIT, "Entering _OxaTolvaVirtInitializeAdapter\n");
  if (handle_variable == nullptr || device_info == nullptr) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(TOLVA_DEBUG_INIT, "  InitFlags       = 0x%08X\n", init_flags);
  const OXA_ADAPTER_HANDLE handle = *handle_variable;
  OXA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;

  auto* virt = static_cast<TOLVA_VIRT_FAMILY_RECORD*>(
      OxaAllocateMemory(sizeof(TOLVA_VIRT_FAMILY_RECORD), kSource, __LINE__));
  if (virt == nullptr) {
    OxaDebugPrint(TOLVA_DEBUG_INIT, "Failed to allocate memory for adapter interface\n");
    return TOLVA_OXA_ALLOCATION_FAILED;
  }
  // Zeroed queue pointers let a release after an early failure see that no arrays exist, and the
  // counters begin at zero.
  std::memset(virt, 0, sizeof *virt);
  adapter->FamilyRecord = virt;
  TOLVA_FAMILY_RECORD* family = &virt->Base;
  OMBEL_HW* hw = &family->Hw;
  // The VF's table first, so that the release of a failed open frees what
  // the open allocated.
  adapter->IsVirtualFunction = 1;
  _OxaTolvaVirtSetupFunctionPointers(adapter);

  if (!_OxaTolvaSetMacTypeFromPciIds(adapter)) {
    OxaDebugPrint(TOLVA_DEBUG_INIT, "Device appears to not be a supported 1gb device\n");
    return TOLVA_OXA_ADAPTER_INIT_FAILED;
  }
  MapWindow(OxaGetDeviceResourceAddress(device_info, 0, OXA_RESOURCE_MEMORY), adapter->RegisterWindowAddress,
            adapter->RegisterWindowPhysicalAddress);
  MapWindow(OxaGetDeviceResourceAddress(device_info, 1, OXA_RESOURCE_MEMORY), adapter->SecondWindowAddress,
            adapter->SecondWindowPhysicalAddress);
  // Only the register window is required. If the MSI-X window could not be mapped, its address
  // stays zero and the open goes on.
  if (adapter->RegisterWindowAddress == 0) {
    OxaDebugPrint(TOLVA_DEBUG_INIT, "Device could not get mapped memory address\n");
    return TOLVA_OXA_ADAPTER_INIT_FAILED;
  }
  // The hardware record gets its handle and window address before ombel_setup_init_funcs is given
  // it.
  hw->back = handle;
  hw->hw_addr = reinterpret_cast<void*>(adapter->RegisterWindowAddress);
  hw->mac.link_check_pending = false;
  std::memset(hw->mac.current_address, 0, sizeof hw->mac.current_address);
  // Without this the first start would take the adapter for running and return at once.
  adapter->Stopped = 1;

  (void)ombel_setup_init_funcs(hw, true);
  (void)_OxaTolvaReadBusInfo(handle, 0);
  ApplyDefaultLinkSettings(adapter, family);

  std::memset(&adapter->FlashInfo, 0, sizeof adapter->FlashInfo);
  SetQueueCounts(family);
  family->TxQueues = static_cast<OXA_TX_QUEUE_RECORD*>(
      OxaAllocateMemory(TOLVA_VIRT_QUEUE_COUNT * static_cast<std::uint32_t>(sizeof(OXA_TX_QUEUE_RECORD)), kSource,
                        __LINE__));
  family->RxQueues = static_cast<OXA_RX_QUEUE_RECORD*>(
      OxaAllocateMemory(TOLVA_VIRT_QUEUE_COUNT * static_cast<std::uint32_t>(sizeof(OXA_RX_QUEUE_RECORD)), kSource,
                        __LINE__));
  adapter->MaximumFrameSize = _OxaTolvaVirtGetMaximumFrameSize(handle);

  // The parent: opened as an adapter of its own, with no init flags.
  const OXA_STATUS status =
      OxaGetDeviceLocationFromPciExpressSlot(location->VirtualFunction.ParentLocationWord, &adapter->ParentLocation);
  if (status != OXA_SUCCESS) return status;
  // A copy is handed over, so ParentLocation cannot be changed through the pointer.
  OXA_DEVICE_LOCATION parent = adapter->ParentLocation;
  // The result of the parent's open is the result of the VF's open. The handle is kept in
  // ParentHandle until the release closes it.
  return OxaInitializeAdapter(&parent, nullptr, &adapter->ParentHandle, 0);
}

// Returns TRUE on each path, even for a null adapter, so the result does not tell whether the
// hardware was set up. TxRxReady makes repeated calls do nothing until a reset or release clears
// it.
BOOLEAN _OxaTolvaVirtInitHardware(OXA_ADAPTER_STRUCTURE* adapter) {
  if (adapter == nullptr) return TRUE;
  const std::uint32_t vf = _OxaTolvaVirtGetVfIndex(&adapter->DeviceLocation);
  OxaDebugPrint(0x10800, "Entering _OxaTolvaVirtInitHardware\n");
  if (adapter->TxRxReady != 0) {
    OxaDebugPrint(TOLVA_DEBUG_RESET, "Initialization skipped because NIC is already initialized.\n");
    return TRUE;
  }
  auto* virt = static_cast<TOLVA_VIRT_FAMILY_RECORD*>(adapter->FamilyRecord);
  if (virt == nullptr) return TRUE;
  OMBEL_HW* hw = &virt->Base.Hw;
  const OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(adapter);
  OxaDebugPrint(TOLVA_DEBUG_RESET, "Reading MAC Address from shared code\n");
  (void)_OxaTolvaVirtReadAdapterMacAddress(handle, hw->mac.permanent_address);
  (void)ombel_reset_hw(hw);
  // Lets the hardware settle after the reset before the transmit buffers and ombel_init_hw.
  OxaDelayMilliseconds(5);
  (void)_OxaResetTransmitBuffers(adapter);
  // Receives what the pop needs to put the debug mask back; the changed mask covers only
  // ombel_init_hw.
  std::uint32_t level = 0;
  (void)OxaPushDebugPrintMask(TOLVA_DEBUG_RESET, kDebugHardwareCode, &level, TRUE);
  (void)ombel_init_hw(hw);
  (void)OxaPopDebugPrintMask(TOLVA_DEBUG_RESET, level);
  // Until this point VfNumber holds the zero from the open, which reads as VF 0.
  virt->VfNumber = vf;
  adapter->TxRxReady = 1;
  return TRUE;
}

// Stops the adapter, initialises the hardware if the flags ask for it, then allocates and programs
// the queues. Stopped is cleared only at the very end, so after an error a further start runs the
// whole sequence again. Resources already allocated are not freed on the error paths here.
OXA_STATUS _OxaTolvaVirtStartAdapter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(TOLVA_DEBUG_ENTRY, "_OxaTolvaVirtStartAdapter: Begin ");
  OXA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
  TOLVA_VIRT_FAMILY_RECORD* virt = _OxaTolvaVirtFamily(handle);
  if (adapter == nullptr || virt == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (adapter->Stopped == 0) {
    OxaDebugPrint(TOLVA_DEBUG_RESET, "_OxaTolvaVirtStartAdapter: adapter already started\n");
    return OXA_SUCCESS;
  }
  (void)OxaStopAdapter(handle);
  const std::uint32_t top = adapter->InitFlags & kTopFlags;
  bool initialised = false;
  // Skipped when the top byte is empty or holds TOLVA_INIT_TXRX alone; TOLVA_INIT_TXRX together
  // with another top bit does initialise.
  if (top != 0 && top != TOLVA_INIT_TXRX) {
    (void)_OxaTolvaVirtInitHardware(adapter);
    // Records that the call was made, not that it did work: with TxRxReady set it returns early.
    initialised = true;
  }
  const bool txrx = (adapter->InitFlags & TOLVA_INIT_TXRX) != 0;
  if (txrx) {
    OXA_STATUS status = OxaAllocateTransmitResources(handle, 0xFFFFFFFFu, 0);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(TOLVA_DEBUG_RESET, "_OxaTolvaVirtStartAdapter failed to allocate TX resources\n");
      return status;
    }
    status = OxaAllocateReceiveResources(handle, 0xFFFFFFFFu, 0);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(TOLVA_DEBUG_RESET, "_OxaTolvaVirtStartAdapter failed to allocate RX resources\n");
      return status;
    }
    // Every queue uses the advanced descriptors.
    TOLVA_FAMILY_RECORD* family = &virt->Base;
    // The types are set before _OxaTolvaSetupQueues runs. A null array ends the loop before its
    // first pass.
    for (std::uint32_t q = 0; q < family->TxQueueCount && family->TxQueues != nullptr; ++q)
      family->TxQueues[q].DescriptorType = 1;
    for (std::uint32_t q = 0; q < family->RxQueueCount && family->RxQueues != nullptr; ++q)
      family->RxQueues[q].DescriptorType = 1;
    // The rings' registers, through the VF's own window.
    status = _OxaTolvaSetupQueues(handle);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(TOLVA_DEBUG_RESET, "_OxaTolvaVirtStartAdapter failed to set up the queues 0x%08x\n", status);
      return status;
    }
  }
  // Needs both conditions: a start with TOLVA_INIT_TXRX alone leaves these registers as they are.
  // Only queue 0 is set up this way.
  if (initialised && txrx) {
    OxaDebugPrint(TOLVA_DEBUG_RESET, "Setting up tx/rx defaults by writing to several tx and rx registers\n");
    (void)_OxaTolvaVirtSetupRxQueueRegisters(handle, 0);
  }
  adapter->Stopped = 0;
  return OXA_SUCCESS;
}

// The results of the three switches are ignored, so a valid handle gives success.
OXA_STATUS _OxaTolvaVirtStopAdapter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(TOLVA_DEBUG_ENTRY, "_OxaTolvaVirtStopAdapter: Begin ");
  OXA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  OxaDebugPrint(TOLVA_DEBUG_RESET, "Stopping the transmit unit, receive unit, and masking off interrupts\n");
  (void)OxaSetTransmitUnit(handle, FALSE);
  (void)OxaSetReceiveUnit(handle, FALSE);
  (void)OxaSetInterrupts(handle, FALSE);
  adapter->Stopped = 1;
  // Half a second passes before the caller may go on to reset the hardware or free the rings.
  OxaDelayMilliseconds(500);
  return OXA_SUCCESS;
}

// Stop, default link settings, start, in that order. The stop has to come first because a start
// returns at once while Stopped is zero.
OXA_STATUS _OxaTolvaVirtResetAdapter(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
  TOLVA_VIRT_FAMILY_RECORD* virt = _OxaTolvaVirtFamily(handle);
  if (adapter == nullptr || virt == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  (void)OxaStopAdapter(handle);
  ApplyDefaultLinkSettings(adapter, &virt->Base);
  // Otherwise the hardware initialisation in the start would be skipped as already done.
  adapter->TxRxReady = 0;
  return OxaStartAdapter(handle);
}

// Also cleans up after a failed open, so it tests for the parent and family record before using
// them. The adapter record itself is not freed here.
OXA_STATUS _OxaTolvaVirtReleaseAdapter(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(0x10400, "_OxaTolvaVirtReleaseAdapter: Begin ");
  OXA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  // Null when the open ended before the parent was reached. Clearing it afterwards keeps the
  // parent from being released twice.
  if (adapter->ParentHandle != nullptr) {
    (void)OxaReleaseAdapter(adapter->ParentHandle);
    adapter->ParentHandle = nullptr;
  }
  auto* virt = static_cast<TOLVA_VIRT_FAMILY_RECORD*>(adapter->FamilyRecord);
  // An adapter opened without TOLVA_INIT_TXRX skips the stop and the hardware reset, but its
  // memory and windows are still given back below. The reset reaches the registers through the
  // window, so it must come before the unmapping.
  if (virt != nullptr && (adapter->InitFlags & TOLVA_INIT_TXRX) != 0) {
    OxaDebugPrint(TOLVA_DEBUG_RELEASE, "Stopping the adapter\n");
    (void)OxaStopAdapter(handle);
    OxaDelayMilliseconds(10);
    OxaDebugPrint(TOLVA_DEBUG_RELEASE, "Resetting the hardware\n");
    (void)ombel_reset_hw(&virt->Base.Hw);
    adapter->TxRxReady = 0;
  }
  OxaDebugPrint(TOLVA_DEBUG_RELEASE, "Freeing tx/rx resources\n");
  if (virt != nullptr) {
    (void)OxaFreeTransmitResources(handle);
    (void)OxaFreeReceiveResources(handle);
    // Must come before the family record is freed, since that record holds the array pointers.
    FreeQueueRecords(&virt->Base);
  }
  OxaDebugPrint(TOLVA_DEBUG_RELEASE, "Unmapping registerset and flash\n");
  Unmap(adapter->RegisterWindowAddress, adapter->RegisterWindowPhysicalAddress);
  // The MSI-X window was mapped by the open as well; it is given back with it.
  Unmap(adapter->SecondWindowAddress, adapter->SecondWindowPhysicalAddress);
  OxaFreeMemory(virt, kSource, __LINE__);
  // From here on _OxaTolvaVirtFamily gives null for this handle.
  adapter->FamilyRecord = nullptr;
  OxaFreeMemory(adapter->SavedRegister, kSource, __LINE__);
  adapter->SavedRegister = nullptr;
  return OXA_SUCCESS;
}

// The smaller of 9216 and the largest contiguous allocation, so that a frame fits in one buffer:
// 4096 stays 4096, 65536 becomes 9216.
std::uint32_t _OxaTolvaVirtGetMaximumFrameSize(OXA_ADAPTER_HANDLE /*handle*/) {
  const std::uint32_t contiguous = OxaGetMaximumContiguousAllocationSize();
  return contiguous > 9215 ? 9216 : contiguous;
}

// The handle is not checked, because the size does not depend on the adapter.
OXA_STATUS _OxaTolvaVirtGetMaximumFrameSizeSlot(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  *size = _OxaTolvaVirtGetMaximumFrameSize(handle);
  return OXA_SUCCESS;
}
