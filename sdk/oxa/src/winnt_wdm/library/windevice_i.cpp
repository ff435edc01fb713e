// Operating-system binding of an adapter and control of the operating
// system's network driver.
#include "sdk/oxa/src/winnt_wdm/library/windevice_i.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "host/devicetree.h"
#include "host/errors.h"
#include "host/files.h"
#include "host/netdriver.h"
#include "host/registry.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr std::uint32_t kDebugInit = 0x200;
// Carries both the init bit and the entry bit: 0x200 | 0x10000 = 0x10200.
constexpr std::uint32_t kDebugInitEntry = 0x10200;
constexpr std::uint32_t kDebugRelease = 0x400;
constexpr std::uint32_t kDebugEntry = 0x10000;

// Used in two ways that must agree: to list the adapters, and as text inside the DeviceClasses
// registry key that holds a device's symbolic link.
constexpr const char kNetworkInterfaceClass[] = "{ad498944-762f-11d0-8dcb-00c04fc3358c}";

// Bytes of a registry text read by the look-ups.
constexpr std::uint32_t kRegistryTextSize = 256;
// Size of the buffers for the interface GUID, the driver description and the friendly name.
constexpr std::uint32_t kDriverValueSize = 260;
constexpr std::uint32_t kPathSize = 256;
constexpr std::uint32_t kPathPrefixLength = 4;  // "\\.\"

// A location comes in two forms, and the marker tells them apart. InstanceId may be read only when
// this is TRUE; the other form is addressed by LocationWord.
BOOLEAN IsOsInstance(const OXA_DEVICE_LOCATION* location) {
  return location != nullptr && location->FormMarker == OXA_DEVICE_LOCATION_MARKER;
}

// The instance path of a location (OS-instance form), zero-terminated; empty otherwise.
void CopyInstancePath(const OXA_DEVICE_LOCATION* location, char (&path)[OXA_DEVICE_INSTANCE_ID_SIZE + 1]) {
  path[0] = '\0';
  if (!IsOsInstance(location)) return;
  // The field is copied at its full size whether or not it holds a terminator, so the extra byte
  // of the buffer is what ends the text.
  std::memcpy(path, location->InstanceId, OXA_DEVICE_INSTANCE_ID_SIZE);
  path[OXA_DEVICE_INSTANCE_ID_SIZE] = '\0';
}

// Copies at most size - 1 characters and ends the text whenever there is room for a terminator.
// With size 4, "abcdef" becomes "abc". A null source gives an empty text.
void CopyText(char* destination, std::size_t size, const char* source) {
  if (destination == nullptr || size == 0) return;
  std::size_t i = 0;
  for (; source != nullptr && i + 1 < size && source[i] != '\0'; ++i) destination[i] = source[i];
  destination[i] = '\0';
}

// Opens a device of the network driver as the requests want it.
host::Handle OpenDriverDevice(const char* path) {
  return host::OpenNetworkDevice(path, 0, host::kFileShareRead, host::kOpenExisting, host::kFileAttributeReadOnly);
}

// The present devices of the network-adapter interface class.
host::DeviceInfoSet ListNetworkAdapters() {
  // The caller owns the returned set and must destroy it with SetupDiDestroyDeviceInfoList.
  return host::SetupDiGetClassDevs(kNetworkInterfaceClass, nullptr,
                                   host::kDigcfPresent | host::kDigcfDeviceInterface);
}

}  // namespace

// ---------------------------------------------------------------------------
// Binding.

OXA_STATUS _OxaInitializeAdapterOs(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                   OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags) {
  OxaDebugPrint(kDebugInitEntry, "Entering Windows _OxaInitializeAdapterOs\n");
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  // Set before the checks below, so a failing return also leaves the index at all ones.
  record->OsInstanceIndex = 0xFFFFFFFFu;
  OXA_STATUS status = OXA_STATUS_OS_BINDING_FAILED;

  // An early refusal before anything is allocated. It applies only when the caller wants traffic
  // or wants the OS driver stopped; other callers may bind to an adapter that is in use.
  if ((init_flags & (OXA_INIT_FLAG_TX_RX | OXA_INIT_FLAG_STOP_OS_DRIVER)) != 0 &&
      _OxaIsAdapterInUseOs(location) == 1) {
    OxaDebugPrint(kDebugInit, "_OxaInitializeAdapterOs failing - early adapter already in use\n");
    return OXA_STATUS_ADAPTER_IN_USE;
  }
  if (_OxaIsDeviceDisabled(record)) {
    OxaDebugPrint(kDebugInit, "_OxaInitializeAdapterOs failing - This device is disabled. (Code 22)\n");
    return OXA_STATUS_DEVICE_DISABLED;
  }
  auto* details = static_cast<OsDeviceDetails*>(OxaAllocateMemory(sizeof(OsDeviceDetails), __FILE__, __LINE__));
  if (details == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  // From here on a failing return leaves the details attached to the record. _OxaReleaseAdapterOs
  // frees them together with their driver context.
  record->OsDetails = details;
  (void)_OxaFillOsDeviceDetails(location, details);

  // Without the stop flag the adapter is not marked and InUse stays 0, so a later release neither
  // unmarks it nor starts the network driver.
  if ((init_flags & OXA_INIT_FLAG_STOP_OS_DRIVER) == 0) return OXA_SUCCESS;

  // The one path that returns the default binding error: only a device whose information carries
  // the marker may have its driver stopped.
  if (device_info == nullptr || device_info->Marker != OXA_DEVICE_INFO_MARKER) {
    OxaDebugPrint(kDebugInit, "_OxaInitializeAdapterOs error - given device is not a OXA device ");
    return status;
  }
  // This is the actual claim. The query above reserved nothing, so another user may have taken the
  // adapter since; an answer of 0 means the claim was refused.
  if (_OxaMarkAdapterInUseOs(record, location, 1) == 0) return OXA_STATUS_ADAPTER_IN_USE;
  // A nonzero AllocatedConfiguration is read as a loaded network driver, here and in
  // HasNoRunningDriver.
  if (device_info->AllocatedConfiguration != 0) {
    OxaDebugPrint(kDebugInit, "Detected NDIS driver running. Stopping the driver\n");
    status = _OxaStopOsNetworkDriver(record, details);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kDebugInit, "Could not stop NDIS. Failing init and marking adapter not in use.\n");
      (void)_OxaMarkAdapterInUseOs(record, location, 0);
      return status;
    }
    return OXA_SUCCESS;
  }
  OxaDebugPrint(kDebugInit, "NDIS device driver not detected. No need to stop it\n");
  // Nothing was stopped, but the claim is held. InUse records it so that _OxaReleaseAdapterOs
  // gives the mark back.
  details->InUse = 1;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaCompleteAdapterInitializationOs(OXA_ADAPTER_STRUCTURE* /*record*/) { return OXA_SUCCESS; }

// Undoes the binding in order: the in-use mark, the network driver, the driver context, then the
// details. Failures on the way are ignored, and the result is OXA_SUCCESS in all cases.
OXA_STATUS _OxaReleaseAdapterOs(OXA_ADAPTER_STRUCTURE* record) {
  if (record == nullptr) return OXA_SUCCESS;
  // The driver is restarted unless marked device information shows that none is loaded. If the
  // information cannot be had, or the location has the other form, the start is still tried.
  BOOLEAN restart = TRUE;
  if (IsOsInstance(&record->DeviceLocation)) {
    OXA_DEVICE_INFO info{};
    // OxaGetDeviceInformation takes a pointer it may write through, so it gets a copy and the
    // record's location stays as it was.
    OXA_DEVICE_LOCATION location = record->DeviceLocation;
    (void)OxaGetDeviceInformation(&location, &info);
    if (info.Marker == OXA_DEVICE_INFO_MARKER) restart = info.AllocatedConfiguration;
  }
  OsDeviceDetails* details = record->OsDetails;
  // InUse is 1 only after the adapter was taken from the network driver, or claimed with none
  // loaded. Otherwise there is no mark to give back.
  if (details != nullptr && details->InUse == 1) {
    OxaDebugPrint(kDebugRelease, "Mark adapter available for use\n");
    (void)_OxaMarkAdapterInUseOs(record, &record->DeviceLocation, 0);
    if (restart) {
      OxaDebugPrint(kDebugRelease, "Start the windows driver\n");
      (void)_OxaStartOsNetworkDriver(record, details);
    } else {
      // Without a start request nothing else would clear the flag; on the other branch
      // _OxaStartOsNetworkDriver does so when it succeeds.
      details->InUse = 0;
    }
  }
  OxaDebugPrint(kDebugRelease, "Free device context and OsDeviceDetails structures\n");
  _OxaDriverFreeContext(details != nullptr ? details->DriverContext : 0);
  OxaFreeMemory(details, __FILE__, __LINE__);
  // With the pointer cleared, DriverContextOf answers 0 instead of reading freed memory, and a
  // second release finds no details to act on.
  record->OsDetails = nullptr;
  return OXA_SUCCESS;
}

std::uint8_t _OxaIsAdapterInUseOs(const OXA_DEVICE_LOCATION* location) {
  // The driver call takes a location it may write to. The copy keeps the caller's const one
  // unchanged, and a null location goes down as an all-zero one.
  OXA_DEVICE_LOCATION copy{};
  if (location != nullptr) copy = *location;
  return _OxaDriverIsInUse(&copy);
}

// Sets the mark with in_use 1 and gives it back with 0. _OxaInitializeAdapterOs reads an answer of
// 0 as a refused claim.
std::uint8_t _OxaMarkAdapterInUseOs(OXA_ADAPTER_STRUCTURE* /*record*/, const OXA_DEVICE_LOCATION* location,
                                    std::uint8_t in_use) {
  OXA_DEVICE_LOCATION copy{};
  if (location != nullptr) copy = *location;
  return _OxaDriverMarkInUse(&copy, in_use);
}

// Creates the driver context and finds a device name that can be opened, by one of two ways. An
// OS-instance location takes the name from the registry and leaves the context unbound until
// interrupts are set up. The other form binds the context to its location word first and then asks
// the driver for the name.
OXA_STATUS _OxaFillOsDeviceDetails(const OXA_DEVICE_LOCATION* location, OsDeviceDetails* details) {
  if (details == nullptr) return OXA_INVALID_PARAMETER;
  details->DriverContext = _OxaDriverCreateContext();
  if (IsOsInstance(location)) {
    (void)_OxaGetSymbolicLinkFromRegistry(location, details->DeviceName);
  } else {
    _OxaDriverBindContext(details->DriverContext, location != nullptr ? location->LocationWord : 0);
    char name[264] = {};
    _OxaDriverGetOsDeviceName(details->DriverContext, name, sizeof name);
    // Fewer than four characters cannot hold the prefix. The name is then left empty, which
    // _OxaIssueWindowsOid treats as having no fallback to open.
    if (std::strlen(name) < 4) {
      details->DeviceName[0] = '\0';
    } else {
      // The object-manager prefix becomes a path that can be opened.
      CopyText(details->DeviceName, OXA_OS_DEVICE_NAME_SIZE, name);
      details->DeviceName[0] = '\\';
      details->DeviceName[1] = '\\';
    }
  }
  details->InUse = 0;
  return OXA_SUCCESS;
}

// Follows three registry entries, each giving part of the next key: the device's Driver value,
// that driver's NetCfgInstanceId, and the SymbolicLink under the interface class. device_name must
// have room for 256 bytes. When one of the first two reads fails it is left untouched.
OXA_STATUS _OxaGetSymbolicLinkFromRegistry(const OXA_DEVICE_LOCATION* location, char* device_name) {
  if (!IsOsInstance(location) || device_name == nullptr) return OXA_INVALID_PARAMETER;
  char instance[OXA_DEVICE_INSTANCE_ID_SIZE + 1];
  CopyInstancePath(location, instance);

  char key[1024];
  char driver[kRegistryTextSize] = {};
  std::snprintf(key, sizeof key, "System\\CurrentControlSet\\Enum\\PCI\\%s", instance);
  OXA_STATUS status = _OxaReadRegistryString(key, "Driver", driver, sizeof driver);
  if (status != OXA_SUCCESS) return status;
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Driver: %s\n", driver);

  char guid[kRegistryTextSize] = {};
  std::snprintf(key, sizeof key, "System\\CurrentControlSet\\Control\\Class\\%s", driver);
  status = _OxaReadRegistryString(key, "NetCfgInstanceId", guid, sizeof guid);
  if (status != OXA_SUCCESS) return status;
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Driver GUID: %s\n", guid);

  char modified[kRegistryTextSize + 1];
  CopyText(modified, kRegistryTextSize + 1, instance);
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "DeviceRegKey: %s\n", modified);
  // The DeviceClasses key name uses # where the instance path has a backslash. Only the first one
  // is replaced, so VEN_1&DEV_2\3&4 becomes VEN_1&DEV_2#3&4.
  if (char* slash = std::strchr(modified, '\\'); slash != nullptr) *slash = '#';
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "DeviceRegKey MOd: %s\n", modified);

  // _OxaReadRegistryString uses at most 256 characters of a key. The fixed text and three GUIDs of
  // 38 characters take 173 of them, which leaves 83 for the instance path.
  std::snprintf(key, sizeof key, "System\\CurrentControlSet\\Control\\DeviceClasses\\%s\\##?#PCI#%s#%s\\#%s",
                kNetworkInterfaceClass, modified, kNetworkInterfaceClass, guid);
  char link[kRegistryTextSize] = {};
  status = _OxaReadRegistryString(key, "SymbolicLink", link, sizeof link);
  // Copied even when the last read failed. The link is still all zeros then, so the caller gets an
  // empty name along with the error.
  CopyText(device_name, kRegistryTextSize, link);
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "SL: %s\n", device_name);
  return status;
}

// Answers TRUE only on clear evidence. A missing record, a failed listing, a device that is not
// found or an unreadable node status all count as not disabled, so initialization goes on.
BOOLEAN _OxaIsDeviceDisabled(OXA_ADAPTER_STRUCTURE* record) {
  if (record == nullptr) return FALSE;
  char instance[OXA_DEVICE_INSTANCE_ID_SIZE + 1];
  CopyInstancePath(&record->DeviceLocation, instance);
  host::DeviceInfoSet set = ListNetworkAdapters();
  if (set == host::kInvalidDeviceInfoSet) return FALSE;
  BOOLEAN disabled = FALSE;
  // The first field states the size of the structure, which the SetupDi calls expect to be filled
  // in beforehand.
  host::DeviceInfoData data{sizeof(host::DeviceInfoData), 0, 0};
  if (_OxaFindDeviceByInstanceId(instance, set, &data) == OXA_SUCCESS) {
    std::uint32_t node_status = 0;
    std::uint32_t problem = 0;
    // The problem code has a meaning only while the node's problem flag is set, so both are
    // tested. A device stopped by another problem is not reported as disabled.
    if (host::CM_Get_DevNode_Status(&node_status, &problem, data.dev_inst, 0) == host::kCrSuccess &&
        (node_status & OXA_DEVICE_NODE_HAS_PROBLEM) != 0 && problem == OXA_PROBLEM_DEVICE_DISABLED) {
      disabled = TRUE;
    }
  }
  host::SetupDiDestroyDeviceInfoList(set);
  return disabled;
}

// Gives 0 when there is no record or no details, so the interrupt functions below can be called
// before binding and after release without following a null pointer.
static std::uint64_t DriverContextOf(OXA_ADAPTER_STRUCTURE* record) {
  return record != nullptr && record->OsDetails != nullptr ? record->OsDetails->DriverContext : 0;
}

OXA_STATUS _OxaInitializeInterruptsOs(OXA_ADAPTER_STRUCTURE* record) {
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "_OxaInitializeInterruptsOs - Initializing Interrupts\n");
  // A context opened by instance name was never told its function; the
  // driver must know whose interrupt line to watch.
  if (record != nullptr && IsOsInstance(&record->DeviceLocation))
    _OxaDriverBindContext(DriverContextOf(record), record->DeviceLocation.LocationWord);
  return _OxaDriverSetUpInterrupts(DriverContextOf(record));
}

OXA_STATUS _OxaInterruptRequestOs(OXA_ADAPTER_STRUCTURE* record) {
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Initializing Interrupts\n");
  // The counterpart of _OxaInitializeInterruptsOs: it tears the interrupt set-up of the same
  // context down.
  return _OxaDriverTearDownInterrupts(DriverContextOf(record));
}

std::uint8_t _OxaQueryInterruptStateOs(OXA_ADAPTER_STRUCTURE* record) {
  return _OxaDriverQueryInterrupt(DriverContextOf(record));
}

// TRUE for an OS-instance location whose device information is marked and
// shows no loaded network driver: there is nothing to stop or start.
static BOOLEAN HasNoRunningDriver(OXA_ADAPTER_STRUCTURE* record) {
  if (!IsOsInstance(&record->DeviceLocation)) return FALSE;
  OXA_DEVICE_INFO info{};
  OXA_DEVICE_LOCATION location = record->DeviceLocation;
  (void)OxaGetDeviceInformation(&location, &info);
  // Information without the marker proves nothing about the driver. The answer is then FALSE, and
  // the stop or start request is sent.
  return info.Marker == OXA_DEVICE_INFO_MARKER && info.AllocatedConfiguration == 0;
}

// Needs a record that is already bound. With no driver loaded it only sets InUse, so a later
// release treats the adapter the same way as after a real stop.
OXA_STATUS OxaStopAdapterOsDriver(OXA_ADAPTER_STRUCTURE* record) {
  if (record == nullptr || record->OsDetails == nullptr) return OXA_INVALID_PARAMETER;
  if (HasNoRunningDriver(record)) {
    record->OsDetails->InUse = 1;
    return OXA_SUCCESS;
  }
  return _OxaStopOsNetworkDriver(record, record->OsDetails);
}

// The reverse of OxaStopAdapterOsDriver. With no driver loaded it clears InUse and reports TRUE
// without sending a request.
BOOLEAN OxaStartAdapterOsDriver(OXA_ADAPTER_STRUCTURE* record) {
  if (record == nullptr || record->OsDetails == nullptr) return FALSE;
  if (HasNoRunningDriver(record)) {
    record->OsDetails->InUse = 0;
    return TRUE;
  }
  return _OxaStartOsNetworkDriver(record, record->OsDetails) == OXA_SUCCESS ? TRUE : FALSE;
}

BOOLEAN _OxaIsDriverlessModeOs() { return FALSE; }

void _OxaEnterForcedBaseDriverModeOs() {}

// Neither argument is touched, so after this status the caller must not read a result from
// capable.
OXA_STATUS _OxaGetAdapterOsCapabilitiesOs(const OXA_DEVICE_INFO* /*device_info*/, BOOLEAN* /*capable*/) {
  return OXA_STATUS_NOT_SUPPORTED_IN_MODE;
}

// ---------------------------------------------------------------------------
// Network driver control.

OXA_STATUS _OxaStopOsNetworkDriver(OXA_ADAPTER_STRUCTURE* record, OsDeviceDetails* details) {
  const char* name = details != nullptr ? details->DeviceName : "";
  OXA_STATUS status = _OxaIssueWindowsOid(record, name, OXA_NDIS_REQUEST_STOP, nullptr);
  if (status != OXA_SUCCESS) status = _OxaWmiStopDriver(record);
  // Set whatever the outcome, so _OxaReleaseAdapterOs still clears the mark and can send the start
  // after a stop that reported an error.
  if (details != nullptr) details->InUse = 1;
  return status;
}

OXA_STATUS _OxaStartOsNetworkDriver(OXA_ADAPTER_STRUCTURE* record, OsDeviceDetails* details) {
  const char* name = details != nullptr ? details->DeviceName : "";
  OXA_STATUS status = _OxaIssueWindowsOid(record, name, OXA_NDIS_REQUEST_START, nullptr);
  if (status != OXA_SUCCESS) status = _OxaWmiStartDriver(record);
  // Unlike the stop, this changes InUse only on success. After a failed start the details still
  // show the adapter as taken from the network driver.
  if (status == OXA_SUCCESS && details != nullptr) details->InUse = 0;
  return status;
}

// Sends one request code to the network driver. It opens the device by interface GUID, or else by
// the fallback name. It then sends the code directly and, if the driver refuses, through the
// control device that the driver names. answer is written only when a reply came back, so the
// caller must preset it to tell the cases apart.
OXA_STATUS _OxaIssueWindowsOid(OXA_ADAPTER_STRUCTURE* record, const char* fallback_name, std::uint32_t request,
                               std::uint32_t* answer) {
  char instance[OXA_DEVICE_INSTANCE_ID_SIZE + 1] = {};
  if (record != nullptr) CopyInstancePath(&record->DeviceLocation, instance);
  const char* fallback = fallback_name != nullptr ? fallback_name : "";
  OXA_STATUS status = OXA_SUCCESS;
  std::uint8_t reply[8] = {};
  char path[kPathSize] = "\\\\.\\";
  host::Handle device = host::kInvalidHandle;

  if (instance[0] != '\0') {
    char guid[kDriverValueSize] = {};
    if (_OxaGetAdapterNetCfgInstanceFromRegistry(instance, guid, sizeof guid, nullptr, 0, nullptr, 0) ==
        OXA_SUCCESS) {
      CopyText(path + kPathPrefixLength, kPathSize - kPathPrefixLength, guid);
      OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Opening driver with string '%s'.\n", path);
      device = OpenDriverDevice(path);
    }
  }
  if (device == host::kInvalidHandle) {
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Driver FAILED to open using GUID, code %d.\n",
                  static_cast<int>(host::GetLastError()));
    status = OXA_STATUS_INVALID_DRIVER_HANDLE;
    if (fallback[0] != '\0') {
      OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Driver Name: '%s'\n", fallback);
      device = OpenDriverDevice(fallback);
    }
  }
  if (device == host::kInvalidHandle) {
    // No device to send to: the driver counts as stopped.
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Driver FAILED to open using name, code %d.\n",
                  static_cast<int>(host::GetLastError()));
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "DriverName is nothing. Returning success on driver stop\n");
    // This holds for any request code, a start or a query too. answer stays as the caller set it.
    status = OXA_SUCCESS;
  } else {
    std::uint32_t input = request;
    std::uint32_t returned = 0;
    if (host::NetworkDeviceIoControl(device, host::kNetworkStatisticsQuery, &input, sizeof input, reply,
                                     sizeof reply, &returned)) {
      status = OXA_SUCCESS;
    } else {
      OxaDebugPrint(OXA_DEBUG_OS_LAYER,
                    "_OxaIssueWindowsOid: DeviceIoControl Ist method Failed Error %d, OID: 0x%x sizeof output "
                    "buffer %d\n",
                    static_cast<int>(host::GetLastError()), request, static_cast<int>(sizeof reply));
      status = OXA_STATUS_DRIVER_REQUEST_FAILED;
      // Second method: the driver names a device that takes the request record.
      std::uint32_t name_request = OXA_NDIS_REQUEST_CONTROL_NAME;
      char* name_answer = path + kPathPrefixLength;
      std::memset(name_answer, 0, kPathSize - kPathPrefixLength);
      if (!host::NetworkDeviceIoControl(device, host::kNetworkStatisticsQuery, &name_request, sizeof name_request,
                                        name_answer, kPathSize - kPathPrefixLength, &returned)) {
        OxaDebugPrint(OXA_DEBUG_OS_LAYER,
                      "_OxaIssueWindowsOid: DeviceIoControl Failed Error %d, OID: 0x%xm sizeof output buffer %d\n",
                      static_cast<int>(host::GetLastError()), OXA_NDIS_REQUEST_CONTROL_NAME,
                      static_cast<int>(sizeof reply));
      } else {
        // Ends the text even if the driver filled all 252 bytes.
        path[kPathSize - 1] = '\0';
        host::Handle second = OpenDriverDevice(path);
        if (second == host::kInvalidHandle) {
          OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Driver FAILED to open code %d.\n",
                        static_cast<int>(host::GetLastError()));
          status = OXA_STATUS_INVALID_DRIVER_HANDLE;
        } else {
          // The same record is input and output of the private request: Request goes in, and
          // Answer is read back from it.
          auto* info = static_cast<OID_INFO*>(OxaAllocateMemory(sizeof(OID_INFO), __FILE__, __LINE__));
          if (info == nullptr) {
            OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Unable to allocate memory for OID_INFO.\n");
            status = OXA_STATUS_BUFFER_TOO_SMALL;
          } else {
            info->Request = request;
            if (host::NetworkDeviceIoControl(second, host::kNetworkDriverPrivateRequest, info, sizeof(OID_INFO),
                                             info, sizeof(OID_INFO), &returned)) {
              std::memcpy(reply, info->Answer, sizeof reply);
              status = OXA_SUCCESS;
            } else {
              OxaDebugPrint(
                  OXA_DEBUG_OS_LAYER,
                  "_OxaIssueWindowsOid: DeviceIoControl Failed Error %d, OID: 0x%xm sizeof output buffer %d\n",
                  static_cast<int>(host::GetLastError()), request, static_cast<int>(sizeof reply));
              status = OXA_STATUS_DRIVER_REQUEST_FAILED;
            }
            // The record and the second device are given back on success and on failure alike. The
            // first device stays open until the end.
            OxaFreeMemory(info, __FILE__, __LINE__);
          }
          host::CloseNetworkDevice(second);
        }
      }
    }
    if (status == OXA_SUCCESS) {
      OxaDebugPrint(OXA_DEBUG_OS_LAYER, "_OxaIssueWindowsOid: Success in oid call\n");
      // The reply has 8 bytes, but only the first 4 fit the caller's word.
      if (answer != nullptr) std::memcpy(answer, reply, sizeof *answer);
    }
    host::CloseNetworkDevice(device);
  }
  if (instance[0] == '\0' && fallback[0] == '\0') {
    status = OXA_SUCCESS;
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "DriverName is nothing. Returning success on driver stop\n");
  }
  return status;
}

// Connected is 0. The state starts at 255, so a failed query or a device that could not be opened
// reads as link down.
BOOLEAN _OxaGetNdisLinkState(OXA_ADAPTER_STRUCTURE* record, const char* device_name) {
  std::uint32_t state = 255;
  (void)_OxaIssueWindowsOid(record, device_name, OXA_NDIS_REQUEST_MEDIA_CONNECT_STATUS, &state);
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "NDIS Link state is %s\n", state == 0 ? "Up" : "Down");
  return state == 0 ? TRUE : FALSE;
}

// Builds the WMI path of one adapter's object. With the name A"B and the class
// VmraLan_AdapterStop, the result is VmraLan_AdapterStop.InstanceName="A\"B". size must also cover
// the terminator.
BOOLEAN _OxaBuildWmiInstancePath(const char* class_name, const char* instance_name, char* path,
                                 std::uint32_t size) {
  if (class_name == nullptr || instance_name == nullptr || path == nullptr || size == 0) return FALSE;
  // Inside the quoted key value a quote or a backslash is escaped by a
  // backslash, so the name cannot end the value early and address another object.
  std::string text = std::string(class_name) + ".InstanceName=\"";
  for (const char* c = instance_name; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\') text.push_back('\\');
    text.push_back(*c);
  }
  text.push_back('"');
  // A path that does not fit is refused as a whole and the buffer left empty, never cut short.
  if (text.size() + 1 > size) {
    path[0] = '\0';
    return FALSE;
  }
  std::memcpy(path, text.c_str(), text.size() + 1);
  return TRUE;
}

// Calls the adapter's stop or start method through WMI. It finds the adapter's names in the
// registry, builds the object path, connects, fills in the method's parameters and runs it. The
// names and the path come first, so failures there need no WMI cleanup.
OXA_STATUS _OxaWmiStopStartDriver(OXA_ADAPTER_STRUCTURE* record, BOOLEAN stop) {
  OxaDebugPrint(kDebugEntry, "Entering %s\n", "_OxaWmiStopStartDriver");
  const char* class_name = stop ? "VmraLan_AdapterStop" : "VmraLan_AdapterStart";
  const char* method = stop ? "WmiAdapterStop" : "WmiAdapterStart";

  // Stays empty for a location of the other form. The look-up below then finds no matching device,
  // and the function returns its error.
  char instance[OXA_DEVICE_INSTANCE_ID_SIZE + 1] = {};
  if (record != nullptr) CopyInstancePath(&record->DeviceLocation, instance);
  char guid[kDriverValueSize] = {};
  char description[kDriverValueSize] = {};
  char friendly_name[kDriverValueSize] = {};
  OXA_STATUS status = _OxaGetAdapterNetCfgInstanceFromRegistry(instance, guid, sizeof guid, description,
                                                               sizeof description, friendly_name,
                                                               sizeof friendly_name);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "_OxaWmiStopStartDriver: error - 0x%x\n", status);
    return status;
  }
  OxaDebugPrint(OXA_DEBUG_OS_LAYER,
                "_OxaWmiStopStartDriver: _OxaGetAdapterNetCfgInstanceFromRegistry success\n");
  // The friendly name is preferred; the driver description stands in when the device has none.
  const char* instance_name = friendly_name[0] != '\0' ? friendly_name : description;
  char object_path[OXA_OS_DEVICE_NAME_SIZE];
  if (!_OxaBuildWmiInstancePath(class_name, instance_name, object_path, sizeof object_path)) {
    // A path cut short would name another object or none: nothing is called.
    OxaDebugPrint(OXA_DEBUG_OS_LAYER,
                  "ERROR - Failed to %s device driver via WMI (Istance ID: \"%s\", Instance name: \"%s\")\n",
                  stop ? "STOP" : "START", guid, instance_name);
    return OXA_STATUS_DRIVER_REQUEST_FAILED;
  }

  OXA_WMI_CONNECTION connection{};
  status = _OxaWmiConnectNamespace(&connection);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "_OxaWmiStopStartDriver: connect namespace error, 0x%x\n", status);
    return status;
  }

  std::uint32_t result = host::kResultOk;
  host::WmiObject* class_object = nullptr;
  host::WmiObject* signature = nullptr;
  host::WmiObject* parameters = nullptr;
  // The loop runs once. Its break statements take each failure to the shared release code below,
  // where pointers still null were never obtained.
  do {
    result = host::WmiGetObject(connection.Services, class_name, &class_object);
    if (host::Failed(result)) {
      OxaDebugPrint(OXA_DEBUG_OS_LAYER, "ERROR - WMI call build failed. Cannot get instance\n");
      break;
    }
    result = host::WmiGetMethod(class_object, method, &signature);
    if (host::Failed(result)) {
      OxaDebugPrint(OXA_DEBUG_OS_LAYER, "ERROR - WMI call build failed. Unable to get STOP/START method\n");
      break;
    }
    result = host::WmiSpawnInstance(signature, &parameters);
    if (host::Failed(result)) {
      OxaDebugPrint(OXA_DEBUG_OS_LAYER, "ERROR - WMI call build failed. InParams SpawnInstance failed\n");
      break;
    }
    static constexpr std::uint32_t kValues[3] = {1, 1, 4};
    static constexpr const char* kNames[3] = {"Type", "Version", "Size"};
    // All three numbers are turned into text before the first is put, so a failed conversion
    // leaves the parameters untouched. 16 bytes hold the longest 32-bit value, which has 10
    // digits.
    char values[3][16] = {};
    for (int i = 0; i < 3 && !host::Failed(result); ++i) {
      result = host::WmiValueToString(kValues[i], values[i], sizeof values[i]);
      if (host::Failed(result))
        OxaDebugPrint(OXA_DEBUG_OS_LAYER, "ERROR - WMI call build failed. Cannot create parameter %d\n", i);
    }
    if (host::Failed(result)) break;
    for (int i = 0; i < 3 && !host::Failed(result); ++i) {
      result = host::WmiPut(parameters, kNames[i], values[i], host::kCimUint32);
      if (host::Failed(result))
        OxaDebugPrint(OXA_DEBUG_OS_LAYER, "ERROR - WMI call build failed. Cannot put parameter %d\n", i);
    }
    if (host::Failed(result)) break;
    host::WmiObject* output = nullptr;
    result = host::WmiExecMethod(connection.Services, object_path, method, parameters, &output);
    if (host::Failed(result)) {
      OxaDebugPrint(OXA_DEBUG_OS_LAYER,
                    "ERROR - Failed to %s device driver via WMI (Istance ID: \"%s\", Instance name: \"%s\")\n",
                    stop ? "STOP" : "START", guid, instance_name);
    } else {
      OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Device driver %s via WMI (Istance ID: \"%s\", Instance name: \"%s\")\n",
                    stop ? "STOPED" : "STARTED", guid, instance_name);
    }
    // Checked apart from the result, so an output object is released if the call gave one back.
    if (output != nullptr) host::WmiRelease(output);
  } while (false);
  // The objects go back in reverse order of creation, and before the disconnect, which may shut
  // COM down on this thread.
  if (parameters != nullptr) host::WmiRelease(parameters);
  if (signature != nullptr) host::WmiRelease(signature);
  if (class_object != nullptr) host::WmiRelease(class_object);
  _OxaWmiDisconnectNamespace(&connection);
  return host::Failed(result) ? OXA_STATUS_DRIVER_REQUEST_FAILED : OXA_SUCCESS;
}

OXA_STATUS _OxaWmiStopDriver(OXA_ADAPTER_STRUCTURE* record) { return _OxaWmiStopStartDriver(record, TRUE); }

OXA_STATUS _OxaWmiStartDriver(OXA_ADAPTER_STRUCTURE* record) { return _OxaWmiStopStartDriver(record, FALSE); }

// Sets up COM, process security, the locator, the services connection and the proxy's security, in
// that order; after a failure the remaining steps are skipped. The connection must arrive zeroed,
// because the failure path releases whatever pointer is not null and reads UninitializeCom, which
// is not written on each path.
OXA_STATUS _OxaWmiConnectNamespace(OXA_WMI_CONNECTION* connection) {
  if (connection == nullptr) return OXA_INVALID_PARAMETER;
  bool failed = false;
  std::uint32_t result = host::CoInitializeEx(host::kCoInitApartmentThreaded);
  if (result == host::kResultFalse) {
    OxaDebugPrint(OXA_DEBUG_OS_LAYER,
                  "_OxaWmiConnectNamespace: CoInitializeEx error, last error: %d , result = 0x%x (It is already "
                  "initialized on this thread)\n",
                  static_cast<int>(host::GetLastError()), result);
    // COM counts this result as an initialization too, so it must be balanced by CoUninitialize.
    // The flag makes the failure path do that.
    connection->UninitializeCom = 1;
    failed = true;
  } else if (host::Failed(result) && result != host::kResultChangedMode) {
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "_OxaWmiConnectNamespace: CoInitializeEx error, last error: %d , result = 0x%x\n",
                  static_cast<int>(host::GetLastError()), result);
    failed = true;
  } else if (result == host::kResultOk) {
    // Changed-mode sets no flag and is no failure. COM already runs on this thread in another
    // mode, and this call added nothing to undo.
    connection->UninitializeCom = 1;
  }
  if (!failed) {
    result = host::CoInitializeSecurity(host::kAuthnLevelDefault, host::kImpLevelImpersonate);
    // Security can be set only once per process. Too late means it is already in place, and the
    // connection goes on with it.
    if (host::Failed(result) && result != host::kResultTooLate) {
      OxaDebugPrint(OXA_DEBUG_OS_LAYER,
                    "_OxaWmiConnectNamespace: CoInitializeSecurity error, last error: %d , result = 0x%x\n",
                    static_cast<int>(host::GetLastError()), result);
      failed = true;
    }
  }
  if (!failed) {
    result = host::CoCreateWmiLocator(&connection->Locator);
    if (host::Failed(result)) {
      OxaDebugPrint(OXA_DEBUG_OS_LAYER,
                    "_OxaWmiConnectNamespace: CoCreateInstance error, last error: %d , result = 0x%x\n",
                    static_cast<int>(host::GetLastError()), result);
      failed = true;
    }
  }
  if (!failed) {
    result = host::WmiConnectServer(connection->Locator, "root\\wmi", &connection->Services);
    if (host::Failed(result)) {
      OxaDebugPrint(OXA_DEBUG_OS_LAYER, "_OxaWmiConnectNamespace: ConnectServer error, last error: %d , result = 0x%x\n",
                    static_cast<int>(host::GetLastError()), result);
      failed = true;
    }
  }
  if (!failed) {
    // Calls through the services interface use this authentication and impersonation level, so it
    // has to be set before the first object is fetched.
    result = host::CoSetProxyBlanket(connection->Services, host::kAuthnWinNt, host::kAuthzNone,
                                     host::kAuthnLevelCall, host::kImpLevelImpersonate);
    if (host::Failed(result)) {
      OxaDebugPrint(OXA_DEBUG_OS_LAYER,
                    "_OxaWmiConnectNamespace: CoSetProxyBlanket error, last error: %d , result = 0x%x\n",
                    static_cast<int>(host::GetLastError()), result);
      failed = true;
    }
  }
  if (!failed) return OXA_SUCCESS;
  // Interfaces taken before the failure are given back with COM.
  if (connection->Services != nullptr) host::WmiRelease(connection->Services);
  // Both interfaces must be released before CoUninitialize, after which they may no longer be
  // used.
  if (connection->Locator != nullptr) host::WmiRelease(connection->Locator);
  connection->Services = nullptr;
  connection->Locator = nullptr;
  if (connection->UninitializeCom == 1) {
    host::CoUninitialize();
    // Cleared so that a later disconnect of the same connection does not uninitialize COM twice.
    connection->UninitializeCom = 0;
  }
  return OXA_STATUS_OS_BINDING_FAILED;
}

// Gives back what a successful connect took, interfaces before COM. Call it on the thread that
// connected, since COM is initialized per thread. Cleared fields make a second call do nothing.
void _OxaWmiDisconnectNamespace(OXA_WMI_CONNECTION* connection) {
  if (connection == nullptr) return;
  if (connection->Services != nullptr) host::WmiRelease(connection->Services);
  if (connection->Locator != nullptr) host::WmiRelease(connection->Locator);
  connection->Services = nullptr;
  connection->Locator = nullptr;
  if (connection->UninitializeCom == 1) {
    host::CoUninitialize();
    connection->UninitializeCom = 0;
  }
}

// Finds the adapter by its instance path and reads its interface GUID and, where the caller passes
// buffers, its description and friendly name. An output whose value cannot be read is left
// untouched, so callers zero their buffers first.
OXA_STATUS _OxaGetAdapterNetCfgInstanceFromRegistry(const char* instance_path, char* interface_guid,
                                                    std::uint32_t guid_size, char* description,
                                                    std::uint32_t description_size, char* friendly_name,
                                                    std::uint32_t friendly_name_size) {
  host::DeviceInfoSet set = ListNetworkAdapters();
  if (set == host::kInvalidDeviceInfoSet) return OXA_INVALID_PARAMETER;
  host::DeviceInfoData data{sizeof(host::DeviceInfoData), 0, 0};
  OXA_STATUS status = _OxaFindDeviceByInstanceId(instance_path, set, &data);
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "_OxaGetAdapterNetCfgInstanceFromRegistry: looking for NetCfgInstance\n");
    char value[kDriverValueSize] = {};
    status = _OxaReadDriverRegistryValueString(set, &data, "NetCfgInstanceId", sizeof value, value);
    if (status == OXA_SUCCESS) CopyText(interface_guid, guid_size, value);
    if (description != nullptr) {
      // Cleared so that no part of the previous value remains behind a shorter one.
      std::memset(value, 0, sizeof value);
      status = _OxaReadDriverRegistryValueString(set, &data, "DriverDesc", sizeof value, value);
      if (status == OXA_SUCCESS) CopyText(description, description_size, value);
    }
    if (friendly_name != nullptr) {
      std::memset(value, 0, sizeof value);
      std::uint32_t required = 0;
      // A missing friendly name is no error: the status stays as it was and the buffer is not
      // written.
      if (host::SetupDiGetDeviceFriendlyName(set, &data, value, sizeof value, &required))
        CopyText(friendly_name, friendly_name_size, value);
    }
  }
  host::SetupDiDestroyDeviceInfoList(set);
  return status;
}

// Walks the set and compares instance ids without regard to case by lowering both sides. No match
// gives the same error as a bad argument. On a match, entry receives the device data, which is
// usable only while the set exists.
OXA_STATUS _OxaFindDeviceByInstanceId(const char* instance_path, host::DeviceInfoSet set,
                                      host::DeviceInfoData* entry) {
  if (set == host::kInvalidDeviceInfoSet || entry == nullptr) return OXA_INVALID_PARAMETER;
  // The ids in the set begin with the bus name, which the instance path lacks, so it is put in
  // front. The path is cut at 255 characters to fit.
  char wanted[4 + 255 + 1] = "PCI\\";
  CopyText(wanted + 4, 256, instance_path);
  (void)_OxaStringToLower(wanted);
  host::DeviceInfoData data{sizeof(host::DeviceInfoData), 0, 0};
  for (std::uint32_t i = 0; host::SetupDiEnumDeviceInfo(set, i, &data); ++i) {
    char id[260] = {};
    std::uint32_t required = 0;
    // A device whose id cannot be read, or does not fit, is passed over and the search goes on.
    if (!host::SetupDiGetDeviceInstanceId(set, &data, id, sizeof id, &required)) continue;
    (void)_OxaStringToLower(id);
    if (std::strcmp(id, wanted) == 0) {
      *entry = data;
      return OXA_SUCCESS;
    }
  }
  return OXA_INVALID_PARAMETER;
}

// Reads a value from the device's driver key. size counts bytes, terminator included. The text is
// meaningful only when OXA_SUCCESS comes back.
OXA_STATUS _OxaReadDriverRegistryValueString(host::DeviceInfoSet set, const host::DeviceInfoData* entry,
                                             const char* value_name, std::uint32_t size, char* text) {
  OXA_STATUS status = OXA_STATUS_REGISTRY_VALUE_FAILED;
  host::RegistryKeyHandle key =
      host::SetupDiOpenDevRegKey(set, entry, host::kDicsFlagGlobal, 0, host::kDiregDrv, host::kKeyAllAccess);
  if (key != nullptr && text != nullptr && size != 0) {
    std::uint32_t type = 0;
    // Goes in as the buffer size and comes back as the length of the value.
    std::uint32_t length = size;
    const std::uint32_t error = host::RegQueryValueEx(key, value_name, &type, text, &length);
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "_OxaReadDriverRegistryValueString: RegQuaeryValueEx returned %x\n", error);
    if (error == host::kErrorSuccess) status = OXA_SUCCESS;
    // Registry text need not be stored with a terminator. The last byte is given up for one, so a
    // value that fills the whole buffer loses its last character.
    text[size - 1] = '\0';
  }
  if (key != nullptr) host::RegCloseKey(key);
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "_OxaReadDriverRegistryValueString: returning %x\n", status);
  return status;
}

// Does the same as _OxaReadDriverRegistryValueString, but starts from a device node and so needs
// no device set.
OXA_STATUS _OxaReadDriverRegistryValueStringByCfgMgr32(std::uint32_t device_node, const char* value_name,
                                                       std::uint32_t size, char* text) {
  host::RegistryKeyHandle key = nullptr;
  if (host::CM_Open_DevNode_Key(device_node, host::kKeyAllAccess, 0, host::kRegDispositionOpenExisting, &key,
                                host::kCmRegistrySoftware) != host::kCrSuccess ||
      key == nullptr || text == nullptr || size == 0) {
    // The condition opens the key before it looks at the buffer arguments, so a bad argument can
    // arrive here with an open key that must be closed.
    if (key != nullptr) host::RegCloseKey(key);
    return OXA_STATUS_REGISTRY_VALUE_FAILED;
  }
  std::uint32_t type = 0;
  std::uint32_t length = size;
  const std::uint32_t error = host::RegQueryValueEx(key, value_name, &type, text, &length);
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "_OxaReadDriverRegistryValueStringByCfgMgr32: RegQuaeryValueEx returned %x\n",
                error);
  text[size - 1] = '\0';
  host::RegCloseKey(key);
  return error == host::kErrorSuccess ? OXA_SUCCESS : OXA_STATUS_REGISTRY_VALUE_FAILED;
}

// Reads one text value below the local machine hive. On failure text is left untouched, so callers
// that look at it anyway must clear it first.
OXA_STATUS _OxaReadRegistryString(const char* key_path, const char* value_name, char* text, std::uint32_t size) {
  if (key_path == nullptr || value_name == nullptr || text == nullptr || size == 0) return OXA_INVALID_PARAMETER;
  // Key path and value name are taken up to 256 characters each.
  char key_text[kRegistryTextSize + 1];
  char name_text[kRegistryTextSize + 1];
  CopyText(key_text, sizeof key_text, key_path);
  CopyText(name_text, sizeof name_text, value_name);
  host::RegistryKeyHandle key = nullptr;
  if (host::RegOpenKeyEx(host::RegistryHive::kLocalMachine, key_text, host::kKeyRead, &key) != host::kErrorSuccess)
    return OXA_INVALID_PARAMETER;
  char value[2 * kRegistryTextSize] = {};
  // One byte less than the zeroed buffer, so at least the last byte stays zero and ends the text.
  // A value longer than 511 bytes makes the query fail.
  std::uint32_t length = sizeof value - 1;
  std::uint32_t type = 0;
  const std::uint32_t error = host::RegQueryValueEx(key, name_text, &type, value, &length);
  host::RegCloseKey(key);
  if (error != host::kErrorSuccess) return OXA_INVALID_PARAMETER;
  // The caller gets at most 255 characters, even if its buffer is larger than 256 bytes.
  CopyText(text, size < kRegistryTextSize ? size : kRegistryTextSize, value);
  return OXA_SUCCESS;
}

// Changes the text in place and touches only the letters A to Z. Null is accepted and the result
// is OXA_SUCCESS in all cases, which is why callers drop it.
OXA_STATUS _OxaStringToLower(char* text) {
  for (char* c = text; c != nullptr && *c != '\0'; ++c)
    if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
  return OXA_SUCCESS;
}

// Finds the connection name that Windows shows for an adapter. It goes from the device's Driver
// value to the interface GUID, as the symbolic-link look-up does, and then to the Connection key
// of that GUID. A failed registry read gives OXA_INVALID_PARAMETER.
OXA_STATUS _OxaGetAdapterConnectionName(const OXA_DEVICE_LOCATION* location, char* text, std::uint32_t* size) {
  if (location == nullptr || text == nullptr || size == nullptr || *size == 0) return OXA_INVALID_PARAMETER;
  char instance[OXA_DEVICE_INSTANCE_ID_SIZE + 1];
  CopyInstancePath(location, instance);
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "DeviceRegKey: %s\n", instance);

  char key[1024];
  char driver[kRegistryTextSize] = {};
  std::snprintf(key, sizeof key, "System\\CurrentControlSet\\Enum\\PCI\\%s", instance);
  if (_OxaReadRegistryString(key, "Driver", driver, sizeof driver) != OXA_SUCCESS) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Driver: %s\n", driver);
  char guid[kRegistryTextSize] = {};
  std::snprintf(key, sizeof key, "System\\CurrentControlSet\\Control\\Class\\%s", driver);
  if (_OxaReadRegistryString(key, "NetCfgInstanceId", guid, sizeof guid) != OXA_SUCCESS)
    return OXA_INVALID_PARAMETER;
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Driver GUID [NetCfgInstanceId]: %s\n", guid);

  // The GUID in the key is the fixed device class of network adapters; the one filled in is the
  // adapter's own.
  std::snprintf(key, sizeof key,
                "System\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\%s\\Connection\\",
                guid);
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Opening: %s\n", key);
  char name[kRegistryTextSize] = {};
  if (_OxaReadRegistryString(key, "Name", name, sizeof name) != OXA_SUCCESS) return OXA_INVALID_PARAMETER;
  const auto length = static_cast<std::uint32_t>(std::strlen(name));
  // size is input and output. A name such as Ethernet has 8 characters and needs 9 bytes; with
  // less, 9 is stored, text is not written, and the caller can try again with a larger buffer. On
  // success size is not changed.
  if (*size < length + 1) {
    *size = length + 1;
    return OXA_STATUS_BUFFER_TOO_SMALL;
  }
  std::memcpy(text, name, length + 1);
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "ConnectionName: %s\n", text);
  return OXA_SUCCESS;
}
