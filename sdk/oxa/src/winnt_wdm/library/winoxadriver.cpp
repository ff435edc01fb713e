/*
 * Registers the driver file as a kernel service, starts it, opens its control device and takes it
 * all down again, and reads the version resource of the file on disk. Opening runs in a fixed
 * order: administrator check, service start, device open. The handle gained is stored through
 * _OxaSetDriverHandle, and that stored handle is what the close and the loaded check work on. The
 * service code and the version queries get their path from the same builder, so they look at the
 * same file for a given OS kind.
 */
#include "sdk/oxa/src/winnt_wdm/library/winoxadriver.h"

#include <cstdio>
#include <cstring>

#include "host/errors.h"
#include "host/files.h"
#include "host/services.h"
#include "host/system.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Win32 code with which StartService refuses a service that already runs. The start code counts it
// as success.
constexpr std::uint32_t kErrorServiceAlreadyRunning = 1056;

// Puts the error severity and the adapter facility on a code, so callers here pass only the number
// and its text.
OXA_STATUS Error(std::uint32_t code, const char* text) {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, code, text);
}

OXA_STATUS NotImplemented(const char* name) {
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "%s: Function not implemented\n", name);
  return Error(0x0003, "Not Implemented");
}

// Driver file for the OS kind: (path format, loading line).
struct DriverFileChoice {
  const char* format;
  const char* line;
};

// The detection result is ignored on purpose of the type alone: unsupported kinds such as NT4
// still get their own file. Kinds without a case, and type 0 after a failed query, take the 32-bit
// file.
DriverFileChoice ChooseDriverFile() {
  OXA_OS_TYPE type = 0;
  (void)OxaIsSupportedOsVersion(&type);  // a failed query leaves type 0
  switch (type) {
    case OXA_OS_WINNT4: return {"%s\\Drivers\\kzdnt4.sys", "Loading NT4 driver\n"};
    case OXA_OS_WINXP64: return {"%s\\Drivers\\kzdw64.sys", "Loading Win64 driver\n"};
    case OXA_OS_WINXP64E: return {"%s\\Drivers\\kzdw64e.sys", "Loading Win64e driver\n"};
    default: return {"%s\\Drivers\\kzdw32.sys", "Loading Win32 driver\n"};
  }
}

// Fills path, which must hold OXA_DRIVER_PATH_SIZE bytes. Only callers about to load the driver
// set log_choice; the version queries pass FALSE, so that no loading line appears when nothing is
// loaded.
BOOLEAN BuildDriverPath(char* path, BOOLEAN log_choice) {
  char folder[OXA_SYSTEM_FOLDER_SIZE] = {};
  const std::uint32_t length = host::GetSystemDirectory(folder, sizeof folder);
  // Length 0 means the call failed, and a length at or above the buffer size means the folder did
  // not fit. Either way the buffer content is not usable as a path.
  if (length == 0 || length >= sizeof folder) folder[0] = '\0';
  const DriverFileChoice choice = ChooseDriverFile();
  if (log_choice) OxaDebugPrint(OXA_DEBUG_OS_LAYER, "%s", choice.line);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The format is one of the literals above, each with exactly one %s, hence the silenced warning.
  // The longest case fits exactly: 259 folder characters plus the 20 of "\Drivers\kzdw64e.sys"
  // plus the terminator make 280. A longer file name needs a larger OXA_DRIVER_PATH_SIZE.
  std::snprintf(path, OXA_DRIVER_PATH_SIZE, choice.format, folder);
#pragma GCC diagnostic pop
  // With an unknown folder, path still holds text, such as "\Drivers\kzdw32.sys", so the result
  // and not the buffer tells whether the folder was found.
  return folder[0] != '\0' ? TRUE : FALSE;
}

// Returns null on failure, which includes a name that is already registered. Demand start means
// Windows does not load the driver at boot, so a StartService call has to follow.
host::ServiceHandle CreateDriverService(host::ServiceHandle manager, const char* path) {
  return host::CreateService(manager, OXA_DRIVER_SERVICE_NAME, OXA_DRIVER_DISPLAY_NAME, host::kServiceAllAccess,
                             host::kServiceKernelDriver, host::kServiceDemandStart, host::kServiceErrorNormal,
                             path);
}

}  // namespace

BOOLEAN _OxaGetDriverFilePath(char* path) { return BuildDriverPath(path, TRUE); }

// Needs an administrator, since registering a kernel service does. The result of the service start
// is dropped: whether the device can be opened decides between success and 0x2015.
OXA_STATUS _OxaOpenDriver() {
  if (!_OxaIsAdministrator()) return Error(0x8009, "Access Denied");
  (void)InstallAndStartService();
  // Access 0 asks for neither read nor write; on Windows such a handle can still carry control
  // codes defined for any access.
  host::Handle handle = host::CreateFile(OXA_DRIVER_DEVICE_PATH, 0, host::kFileShareRead, host::kOpenExisting,
                                         host::kFileAttributeReadOnly);
  if (handle == host::kInvalidHandle) return Error(0x2015, "Connection to driver failed");
  // Stored only once it is known to be valid, because OxaIsTorqDriverLoaded judges by the stored
  // handle.
  _OxaSetDriverHandle(handle);
  return OXA_SUCCESS;
}

// Returns TRUE when the service runs at the end, whether started here or found running. It tries a
// new registration first, then an existing one, and after a failed start registers once more.
BOOLEAN InstallAndStartService() {
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "InstallAndStartService - Starting the service.\n");
  // This copy of the folder serves the log line only; BuildDriverPath asks for it again.
  char folder[OXA_SYSTEM_FOLDER_SIZE] = {};
  const std::uint32_t length = host::GetSystemDirectory(folder, sizeof folder);
  if (length >= sizeof folder) folder[0] = '\0';
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "System folder is %s\n", folder);

  char path[OXA_DRIVER_PATH_SIZE] = {};
  (void)BuildDriverPath(path, TRUE);
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "%s\n", path);

  // Checked before the service manager is touched, so a missing file or another major.minor
  // version is never registered. Both cases log the same line.
  if (!_OxaIsDriverFileVersionCorrect(path)) {
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Driver not found !!!\n");
    return FALSE;
  }

  host::ServiceHandle manager = host::OpenSCManager(host::kServiceManagerAllAccess);
  host::ServiceHandle service = CreateDriverService(manager, path);
  if (service == nullptr) {
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "ServiceHandle is NULL - create failed %d\n",
                  static_cast<int>(host::GetLastError()));
    // The usual reason for a failed create is an entry left by an earlier run, so the existing one
    // is opened under the same name.
    service = host::OpenService(manager, OXA_DRIVER_SERVICE_NAME, host::kServiceAllAccess);
    if (service == nullptr) {
      OxaDebugPrint(OXA_DEBUG_OS_LAYER, "ServiceHandle is still NULL - failing to start driver\n");
      if (manager != nullptr) host::CloseServiceHandle(manager);
      return FALSE;
    }
  }

  BOOLEAN running = FALSE;
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Starting service\n");
  if (host::StartService(service) || host::GetLastError() == kErrorServiceAlreadyRunning) {
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Service is running!\n");
    running = TRUE;
  } else {
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Service failed to start: %d\n", static_cast<int>(host::GetLastError()));
    // A stale entry from an earlier run: remove it and register the service afresh.
    (void)host::ControlService(service, host::kServiceControlStop);
    (void)host::DeleteService(service);
    // Windows removes a service marked for deletion only after its last open handle is closed.
    // Without this close the name would still be taken when the next create runs.
    host::CloseServiceHandle(service);
    service = CreateDriverService(manager, path);
    if (service != nullptr) {
      if (host::StartService(service) || host::GetLastError() == kErrorServiceAlreadyRunning) {
        OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Service is re-running!\n");
        running = TRUE;
      }
    } else {
      OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Couldnt create the service the 2nd time either\n");
      OxaDebugPrint(OXA_DEBUG_OS_LAYER, "ServiceHandle is NULL - create failed %d\n",
                    static_cast<int>(host::GetLastError()));
    }
  }
  // Closing the handles does not stop the service. The service handle is null here if the second
  // create failed.
  if (service != nullptr) host::CloseServiceHandle(service);
  if (manager != nullptr) host::CloseServiceHandle(manager);
  return running;
}

// Compares major and minor only; build and revision appear just in the message. A missing file,
// one without version data and a failed allocation all give FALSE.
BOOLEAN _OxaIsDriverFileVersionCorrect(const char* path) {
  const std::uint32_t size = host::GetFileVersionInfoSize(path);
  if (size == 0) return FALSE;
  void* data = OxaAllocateMemory(size, __FILE__, __LINE__);
  if (data == nullptr) return FALSE;
  BOOLEAN correct = FALSE;
  // Points into data after the query, so data may be freed only once the version numbers have been
  // used.
  const host::FixedFileInfo* info = nullptr;
  if (host::GetFileVersionInfo(path, size, data) && host::QueryFixedFileInfo(data, &info)) {
    // Each 32-bit half packs two 16-bit numbers: file_version_ms 0x00010003 gives major 1 and
    // minor 3.
    const std::uint32_t major = info->file_version_ms >> 16;
    const std::uint32_t minor = info->file_version_ms & 0xFFFF;
    if (major == OXA_DRIVER_VERSION_MAJOR && minor == OXA_DRIVER_VERSION_MINOR) {
      correct = TRUE;
    } else {
      // Goes to standard output rather than the debug log, so it appears whatever the debug masks
      // are.
      std::printf(
          "\nDriver Mismatch Error - please reinstall the driver.\nDriver version is v%d.%d.%d.%d - expected "
          "v%d.%d.%d.%d\n",
          static_cast<int>(major), static_cast<int>(minor), static_cast<int>(info->file_version_ls >> 16),
          static_cast<int>(info->file_version_ls & 0xFFFF), static_cast<int>(OXA_DRIVER_VERSION_MAJOR),
          static_cast<int>(OXA_DRIVER_VERSION_MINOR), static_cast<int>(OXA_DRIVER_VERSION_BUILD),
          static_cast<int>(OXA_DRIVER_VERSION_REVISION));
      std::fflush(stdout);
    }
  }
  OxaFreeMemory(data, __FILE__, __LINE__);
  return correct;
}

// The stored handle is replaced by the invalid one only after a successful close, so a refused or
// failed close leaves handle and service as they were.
OXA_STATUS _OxaCloseDriver() {
  // The driver is asked only through a valid handle. A count of 1 or 0 lets the close go on; 2 or
  // more refuses it with 0x2016.
  const std::uint32_t count = _OxaIsDriverHandleValid() ? _OxaGetTorqDriverReferenceCount() : 0;
  const OXA_STATUS invalid = Error(0x2016, "Invalid Driver Handle");
  if (count > 1) return invalid;
  if (!host::CloseHandle(_OxaGetDriverHandle())) return invalid;
  // Runs after the handle is closed, since a driver cannot unload while its device is still open.
  _OxaStopAndDeleteService();
  _OxaSetDriverHandle(host::kInvalidHandle);
  return OXA_SUCCESS;
}

// Best effort: nothing is reported, and the delete is tried even if the stop fails, for instance
// because the service is not running.
void _OxaStopAndDeleteService() {
  host::ServiceHandle manager = host::OpenSCManager(host::kServiceManagerAllAccess);
  if (manager == nullptr) return;
  host::ServiceHandle service = host::OpenService(manager, OXA_DRIVER_SERVICE_NAME, host::kServiceAllAccess);
  if (service != nullptr) {
    (void)host::ControlService(service, host::kServiceControlStop);
    (void)host::DeleteService(service);
    host::CloseServiceHandle(service);
  }
  host::CloseServiceHandle(manager);
}

// Judges by the file alone: any version data in it counts as installed. Neither the version
// numbers nor the service registration are looked at.
BOOLEAN OxaIsTorqDriverInstalled() {
  if (!OxaIsSupportedOsVersion(nullptr)) {
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Incorrect OS\n");
    return FALSE;
  }
  char path[OXA_DRIVER_PATH_SIZE] = {};
  (void)BuildDriverPath(path, FALSE);
  if (host::GetFileVersionInfoSize(path) != 0) return TRUE;
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "%s: Torq driver not found\n", "OxaIsTorqDriverInstalled");
  return FALSE;
}

BOOLEAN _OxaIsTorqDriverStarted() { return TRUE; }

BOOLEAN OxaIsTorqDriverLoaded() { return _OxaIsDriverHandleValid(); }

// Returns 0x8001 for an unsupported OS, a missing file or unreadable version data, and 0x0002 when
// memory runs out. A null version only tests whether the data can be read.
OXA_STATUS _OxaGetTorqDriverVersionString(char* version) {
  const OXA_STATUS failed = Error(0x8001, "Initialization Failed");
  if (!OxaIsSupportedOsVersion(nullptr)) {
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Incorrect OS\n");
    return failed;
  }
  char path[OXA_DRIVER_PATH_SIZE] = {};
  (void)BuildDriverPath(path, FALSE);
  const std::uint32_t size = host::GetFileVersionInfoSize(path);
  if (size == 0) {
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Torq driver not found\n");
    return failed;
  }
  void* data = OxaAllocateMemory(size, __FILE__, __LINE__);
  if (data == nullptr) {
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Cannot allocate memory\n");
    return Error(0x0002, "Not enough space");
  }
  const host::FixedFileInfo* info = nullptr;
  OXA_STATUS status = OXA_SUCCESS;
  if (!host::GetFileVersionInfo(path, size, data) || !host::QueryFixedFileInfo(data, &info)) {
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Cannot get Torq driver info\n");
    status = failed;
  } else if (version != nullptr) {
    // Four numbers of at most 65535 take 20 digits, and with three dots and the terminator fill
    // exactly 24 bytes.
    std::snprintf(version, 24, "%d.%d.%d.%d", static_cast<int>(info->file_version_ms >> 16),
                  static_cast<int>(info->file_version_ms & 0xFFFF), static_cast<int>(info->file_version_ls >> 16),
                  static_cast<int>(info->file_version_ls & 0xFFFF));
  }
  OxaFreeMemory(data, __FILE__, __LINE__);
  return status;
}

BOOLEAN _OxaIsTorqDriverVersionCorrect() {
  char found[24] = {};
  const OXA_STATUS status = _OxaGetTorqDriverVersionString(found);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "_OxaIsTorqDriverVersionCorrect: Cannot read driver version: 0x%x\n", status);
    return FALSE;
  }
  char required[24] = {};
  std::snprintf(required, sizeof required, "%d.%d", static_cast<int>(OXA_DRIVER_VERSION_MAJOR),
                static_cast<int>(OXA_DRIVER_VERSION_MINOR));
  if (std::strncmp(found, required, std::strlen(required)) == 0) return TRUE;
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "_OxaIsTorqDriverVersionCorrect: Version not correct - Required %s, Found %s\n",
                required, found);
  return FALSE;
}

// Success means that a driver handle was open; the driver's own answer to the switch is not passed
// on.
OXA_STATUS OxaEnableDriverDebugPrint() {
  if (!OxaIsTorqDriverLoaded()) return Error(0x8022, "Torq driver is not connected.");
  (void)OxaSetDriverDebugPrint(1);
  return OXA_SUCCESS;
}

OXA_STATUS OxaDisableDriverDebugPrint() {
  if (!OxaIsTorqDriverLoaded()) return Error(0x8022, "Torq driver is not connected.");
  (void)OxaSetDriverDebugPrint(0);
  return OXA_SUCCESS;
}

std::uint32_t _OxaGetTorqDriverReferenceCount() { return _OxaDriverGetReferenceCount(); }
std::uint32_t OxaGetTorqDriverReferenceCount() { return _OxaGetTorqDriverReferenceCount(); }

// These log their name and return code 0x0003. Loading and unloading go through _OxaOpenDriver and
// _OxaCloseDriver instead.
OXA_STATUS _OxaLoadTorqDriver() { return NotImplemented("_OxaLoadTorqDriver"); }
OXA_STATUS _OxaUnloadTorqDriver() { return NotImplemented("_OxaUnloadTorqDriver"); }
OXA_STATUS _OxaReloadTorqDriver() { return NotImplemented("_OxaReloadTorqDriver"); }
OXA_STATUS _OxaConnectToTorqDriver() { return NotImplemented("_OxaConnectToTorqDriver"); }
OXA_STATUS _OxaDisconnectFromTorqDriver() { return NotImplemented("_OxaDisconnectFromTorqDriver"); }
OXA_STATUS _OxaPrintTorqDriverLogs() { return NotImplemented("_OxaPrintTorqDriverLogs"); }
OXA_STATUS _OxaIncrementTorqDriverReferenceCounter() {
  return NotImplemented("_OxaIncrementTorqDriverReferenceCounter");
}
OXA_STATUS _OxaDecrementTorqDriverReferenceCounter() {
  return NotImplemented("_OxaDecrementTorqDriverReferenceCounter");
}
