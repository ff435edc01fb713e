// Adapter initialisation and release.
#include "sdk/oxa/src/deviceinit_i.h"

#include <cstring>

#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/windevice_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadriver.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Turns a PCI location into an open adapter record and takes it back again. OpenAdapter settles
// the location and device information, takes a record, fills it, binds it to the operating system
// and hands it to the family module that claims the location. The handle variable names the record
// as soon as it is taken, so a later failure still leaves something for OxaReleaseAdapter to
// release. Release goes through the family's own operation first, then the OS binding, then the
// lock and the record.
constexpr std::uint32_t kDebugInitEntry = OXA_DEBUG_ENTRY | OXA_DEBUG_ADAPTER_INIT;

// The location carries the virtual-function mark (byte 14).
bool IsVirtualFunctionLocation(const OXA_DEVICE_LOCATION& location) {
  return location.VirtualFunction.VirtualFunctionMark == OXA_VIRTUAL_FUNCTION_MARK;
}

// Every field the families expect to find set when they are called.
void PrepareRecord(OXA_ADAPTER_STRUCTURE* record, const OXA_DEVICE_INFO* info, std::uint32_t stored_flags) {
  record->ResetDelay = 0;
  record->InitFlags = stored_flags;
  OxaDebugPrint(OXA_DEBUG_ADAPTER_INIT, "InitFlags: 0x%08x\n", stored_flags);
  record->MacType = 0;
  record->RegisterWindowAddress = 0;
  record->RegisterWindowPhysicalAddress = 0;
  record->IoBarAddress = 0;
  record->PciX = 0;
  record->TxRxReady = 0;
  record->OsDetails = nullptr;
  // Computed from the record's own address-derived handle, so it does not depend on the caller's
  // handle variable.
  record->HandleSignature = _OxaComputeAdapterHandleSignature(_OxaAdapterHandleFromStructure(record));
  std::memset(&record->FlashInfo, 0, sizeof record->FlashInfo);
  record->VendorId = info->VendorId;
  record->DeviceId = info->DeviceId;
  record->SubsystemVendorId = info->SubsystemVendorId;
  record->SubsystemId = info->SubsystemId;
  record->RevisionId = info->Revision;
  record->CachedLinkSettings = OXA_DEFAULT_LINK_SETTINGS;
  // Empties the operation table, so when the opening stops before a family module runs,
  // OxaReleaseAdapter finds no ReleaseAdapter entry and skips that step.
  _OxaClearAdapterOperations(record);
}

OXA_STATUS OpenAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info, OXA_ADAPTER_HANDLE* handle,
                       std::uint32_t init_flags) {
  if (handle == nullptr || location == nullptr) {
    OxaDebugPrint(OXA_DEBUG_ADAPTER_INIT, "Returning early, parameter invalid\n");
    return OXA_INVALID_PARAMETER;
  }
  if ((init_flags & OXA_INIT_TX_RX) != 0 && _OxaIsDriverlessModeOs()) {
    OxaDebugPrint(OXA_DEBUG_ADAPTER_INIT,
                  "Adapter cannot be initialized in Driverless Mode and with TX/RX enabled.\n");
    return OXA_STATUS_DRIVERLESS_TX_RX;
  }

  OXA_DEVICE_LOCATION completed = *location;
  if (!OxaIsOsInstanceLocation(location)) (void)OxaGetFullDeviceLocation(location, &completed);

  // Zeroed because the results of both reads below are dropped: a field that a read leaves alone
  // enters the record as 0.
  OXA_DEVICE_INFO local_info{};
  OXA_DEVICE_INFO* info = &local_info;
  if (device_info == nullptr) {
    OxaDebugPrint(OXA_DEBUG_ADAPTER_INIT, "DeviceInfo was NULL - read device from location.\n");
    (void)OxaGetDeviceInformation(&completed, &local_info);
  } else if (OxaIsDeviceInfoExtended(device_info)) {
    OxaDebugPrint(OXA_DEBUG_ADAPTER_INIT, "OXA_DEVICE detected\n");
    info = device_info;
  } else {
    // A plain configuration header only selects this branch; the ids come from a fresh read of the
    // location, not from the caller's buffer.
    OxaDebugPrint(OXA_DEBUG_ADAPTER_INIT, "PCI_DEVICE detected\n");
    (void)OxaGetDeviceInformation(&completed, &local_info);
  }

  // Tested before a record is taken, so an unsupported device uses up no slot and leaves the
  // handle variable alone.
  if (!OxaIsDeviceSupported(&completed)) {
    OxaDebugPrint(OXA_DEBUG_ADAPTER_INIT,
                  "Returning Early. Device is not supported; returns OXA_WRONG_MODULE_FOR_DEVICE\n");
    return OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
  }

  OXA_ADAPTER_STRUCTURE* record = nullptr;
  if (_OxaAllocateAdapterStructure(&completed, &record) != OXA_SUCCESS || record == nullptr) {
    OxaDebugPrint(OXA_DEBUG_ADAPTER_INIT,
                  "Internal memory structures full, returning early code OXA_NO_SLOT_AVAILABLE\n");
    return OXA_STATUS_NO_SLOT_AVAILABLE;
  }

  // From here on the caller holds a valid handle, whatever follows.
  *handle = _OxaAdapterHandleFromStructure(record);
  std::uint32_t flags = init_flags & ~OXA_INIT_FORCED_BASE_DRIVER;
  // Has to run before the virtual-function mask below: init_flags 0x90000000 on a virtual function
  // leaves InitFlags at 0x90000000, while the OS binding and the module get 0x80000000.
  PrepareRecord(record, info, flags);
  // The OS binding and the family never stop the network driver for a
  // virtual function; the stored flags keep what the caller asked.
  if (IsVirtualFunctionLocation(completed)) flags &= ~OXA_INIT_STOP_OS_DRIVER;
  if ((flags & OXA_INIT_FORCED_BASE_DRIVER) != 0) {
    OxaDebugPrint(OXA_DEBUG_ADAPTER_INIT, "Forced base driver mode\n");
    _OxaEnterForcedBaseDriverModeOs();
  }

  // The lock lies inside the pool, so the wipe must come before its initialisation. Both come
  // before the OS binding can fail, because OxaReleaseAdapter uninitialises the lock for any valid
  // handle.
  std::memset(&record->TransmitBufferPool, 0, sizeof record->TransmitBufferPool);
  OxaInitializeSpinLock(&record->TransmitBufferPool.Lock);

  OXA_STATUS result = _OxaInitializeAdapterOs(&completed, info, record, flags);
  if (result != OXA_SUCCESS) return result;

  BOOLEAN capable = FALSE;
  const OXA_STATUS capabilities = _OxaGetAdapterOsCapabilitiesOs(info, &capable);
  // This answer counts as not capable and leaves result at success, so the opening goes on;
  // another failure code skips the family module.
  if (capabilities == OXA_STATUS_NOT_SUPPORTED_IN_MODE) {
    capable = FALSE;
  } else if (capabilities != OXA_SUCCESS) {
    result = capabilities;
  } else if (capable) {
    record->OsCapable = 1;
    // On a capable adapter 0x1000 turns result into 0xC86A8027, which skips the family module and
    // leads to the OS release below.
    if ((flags & OXA_INIT_NON_EXCLUSIVE_RESOURCES) != 0 && (flags & OXA_INIT_FORCED_BASE_DRIVER) == 0)
      result = OXA_STATUS_PCI_RESOURCES_EXCLUSIVE;
    if (!OxaIsTorqDriverLoaded()) OxaDisableUserMapping();
  }
  OxaDebugPrint(OXA_DEBUG_ADAPTER_INIT, "Driver mode: %s\n",
                _OxaIsDriverlessModeOs() ? "Torq driverless" : "Torq driver");

  if (result == OXA_SUCCESS) {
    OXA_MODULE_NUMBER module = 0;
    if (_OxaFindModuleForLocation(&completed, &module)) {
      result = _OxaModuleInitializeAdapter(&completed, info, handle, flags, module);
    } else {
      result = OXA_STATUS_WRONG_MODULE_FOR_DEVICE;
    }
  }
  // Undoes the OS binding only: the record stays taken, and the handle still has to go to
  // OxaReleaseAdapter.
  if (result != OXA_SUCCESS) {
    (void)_OxaReleaseAdapterOs(record);
  } else {
    result = _OxaCompleteAdapterInitializationOs(record);
  }
  return result;
}

}  // namespace

OXA_STATUS OxaInitializeAdapter(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags) {
  OxaDebugPrint(kDebugInitEntry, "Entering OxaInitializeAdapter\n");
  const OXA_STATUS result = OpenAdapter(location, device_info, handle, init_flags);
  OxaDebugPrint(OXA_DEBUG_ADAPTER_INIT, "OxaInitializeAdapter returning %x\n", result);
  return result;
}

OXA_STATUS OxaReleaseAdapter(OXA_ADAPTER_HANDLE handle) {
  if (!_OxaIsAdapterHandleValid(handle, __FILE__, __LINE__)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  OXA_STATUS status = OXA_STATUS_NOT_IMPLEMENTED;
  // The family's release comes before the OS release, so it does not run against a binding already
  // taken down here.
  if (const auto release = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReleaseAdapter>(record->Operations))
    status = release(handle);
  OxaDebugPrint(OXA_DEBUG_ADAPTER_RELEASE, "Starting _OxaReleaseAdapterOs\n");
  (void)_OxaReleaseAdapterOs(record);
  OxaUninitializeSpinLock(&record->TransmitBufferPool.Lock);
  // A freed record answers 0 even when the family's release failed; that status, or
  // not-implemented without such an entry, shows only when freeing fails.
  return _OxaFreeAdapterStructure(record) ? OXA_SUCCESS : status;
}
