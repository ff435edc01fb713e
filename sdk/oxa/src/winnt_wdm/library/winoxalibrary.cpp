/*
 * Brings the OS layer up and down and answers questions about the system: Windows kind,
 * administrator rights, processors, memory and registry settings. Start-up clears the shared
 * tables, reads the settings, turns on debug output, settles the resource flag and opens the
 * driver last; exit closes the driver. The OS detection here also steers which driver file
 * winoxadriver.cpp picks. Base driver calls have no implementation on this system and answer with
 * a fixed error or FALSE.
 */
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"

#include <bit>
#include <iterator>

#include "host/errors.h"
#include "host/registry.h"
#include "host/system.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadriver.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char* kOsTypeNames[] = {
    "DOS            ", "EFI32          ", "EFI64          ", "LINUX32        ", "WIN3XX         ",
    "WIN9X          ", "OS2            ", "WINNT4         ", "WIN2K          ", "WINXP32        ",
    "WINXP64        ", "WINXP64E       ", "LINUX64        ", "FREEBSD32      ", "FREEBSD64e     ",
    "LINUX64E       ", "ESXI32         ", "ESXI64E        ", "NWS            ", "EFI64E         ",
    "LINUXPPC       ", "LINUXPPC64     ", "COUNT          ", "SOLARIS_X86    ", "SOLARIS_64E    ",
    "SOLARIS_SPARC32", "SOLARIS_SPARC64"};

constexpr char kSdkKey[] = "Software\\Vemra\\SDK";
constexpr char kServerLevelsKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Server\\ServerLevels";
constexpr std::uint32_t kPlatformWindows9x = 1;
constexpr std::uint32_t kPlatformWindowsNt = 2;

// Value before start-up: TRUE, as the resource code expects.
BOOLEAN g_translated_resources = TRUE;

OXA_STATUS Error(std::uint32_t code, const char* text) {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, code, text);
}

OXA_STATUS NotImplemented(const char* name) {
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "%s: Function not implemented\n", name);
  return Error(0x0003, "Not Implemented");
}

// A 32-bit registry value read with a fresh open of the key; a missing key or
// value leaves the default.
std::uint32_t ReadRegistryDword(const char* key_path, const char* name, std::uint32_t fallback) {
  std::uint32_t value = fallback;
  host::RegistryKeyHandle key = nullptr;
  if (host::RegOpenKeyEx(host::RegistryHive::kLocalMachine, key_path, host::kKeyRead, &key) != host::kErrorSuccess)
    return value;
  std::uint32_t type = 0;
  std::uint32_t size = sizeof value;
  // The query writes here and not into value, so a failed read that has already changed the buffer
  // cannot spoil the default.
  std::uint32_t read = fallback;
  if (host::RegQueryValueEx(key, name, &type, &read, &size) == host::kErrorSuccess) value = read;
  host::RegCloseKey(key);
  return value;
}

}  // namespace

const char* _OxaGetOsTypeName(OXA_OS_TYPE os_type) {
  // Codes count from 1 and the table from 0, so code 1 gives the first entry. Code 0, the unknown
  // kind, and codes past the end give "Unknown".
  if (os_type >= 1 && os_type <= std::size(kOsTypeNames)) return kOsTypeNames[os_type - 1];
  return "Unknown";
}

// The options are ignored; start-up depends on the environment and the registry only.
OXA_STATUS OxaInitializeOsLayer(const OXA_OS_LAYER_OPTIONS* /*options*/) { return _OxaInitializeOs(); }

// Returns the result of _OxaOpenDriver, or 0x800F if the OS is not supported. Tables and settings
// are already changed by then, also when the result is an error.
OXA_STATUS _OxaInitializeOs() {
  _OxaClearTimerSlots();
  _OxaClearAdapterTable();
  _OxaSetProcessId(host::GetCurrentProcessId());
  // Without the registry value the setting is 1.
  _OxaSetMapToUserSetting(static_cast<std::uint8_t>(ReadRegistryDword(kSdkKey, "MapToUser", 1)));
  _OxaSetUserMappingFlag(_OxaIsDriverlessMode());

  // The environment comes first and the registry second, so a non-zero DebugPrint value replaces
  // the mask from TORQ_DEBUG_LOG. A missing or zero value leaves that mask in force. Both are read
  // this early so that the steps below can already log.
  std::uint32_t mask = 0;
  if (_OxaGetDebugMaskFromEnvironment(&mask)) {
    OxaSetDebugPrintMask(mask);
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Debug print enabled by system variable\n");
  }
  const std::uint32_t registry_mask = ReadRegistryDword(kSdkKey, "DebugPrint", 0);
  if (registry_mask != 0) {
    OxaSetDebugPrintMask(registry_mask);
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Debug print enabled by registry parameter\n");
  }

  if (_OxaIsTranslatedResourceSystem()) {
    g_translated_resources = TRUE;
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "System uses translated resources\n");
  } else {
    g_translated_resources = FALSE;
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "System can use raw resources\n");
  }

  _OxaClearForcedDeviceIdTable();
  _OxaClearPciExpConfigStore();

  // Asked before the driver is opened, so on a refused system no service is registered.
  if (!OxaIsSupportedOsVersion(nullptr)) return Error(0x800F, "Incorrect OS");
  return _OxaOpenDriver();
}

// Reports success even when the close was refused, for example at a driver reference count above
// 1; the handle and the service then stay.
OXA_STATUS OxaExitOsLayer() {
  (void)_OxaCloseDriver();
  return OXA_SUCCESS;
}

BOOLEAN _OxaIsTranslatedResourceSystemFlag() { return g_translated_resources; }

// Type and support are separate answers: NT4, Windows 9x and Itanium systems write their type yet
// return FALSE. When the version query fails, os_type is not written, so callers must preset it,
// as ChooseDriverFile does with 0.
BOOLEAN OxaIsSupportedOsVersion(OXA_OS_TYPE* os_type) {
  host::OsVersionInfo info{};
  // Windows checks this field to learn which layout the caller uses, so it must be set before the
  // call.
  info.size = sizeof info;
  if (!host::GetVersionEx(&info)) {
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "Cannot get OS Version. Error code: %d\n",
                  static_cast<int>(host::GetLastError()));
    return FALSE;
  }
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "OsVersionInfo: %d, Minor: %d, Platform %d, WIN32_NT: %d\n",
                static_cast<int>(info.major), static_cast<int>(info.minor), static_cast<int>(info.platform_id),
                static_cast<int>(kPlatformWindowsNt));
  host::SystemInfo system{};
  host::GetSystemInfo(&system);

  // These values stand for a platform that is neither 9x nor NT.
  OXA_OS_TYPE type = 0;
  BOOLEAN supported = FALSE;
  if (info.platform_id == kPlatformWindows9x) {
    type = OXA_OS_WIN9X;
  } else if (info.platform_id == kPlatformWindowsNt) {
    // Takes 5.1, 5.2 and everything from 6.0 up, so these versions differ only by processor.
    // Version 10.0 on an x86-64 processor gives OXA_OS_WINXP64E and TRUE.
    if ((info.major == 5 && info.minor >= 1) || info.major >= 6) {
      if (system.processor_architecture == host::kArchitectureIa64) {
        OxaDebugPrint(OXA_DEBUG_OS_LAYER, "64 bit Windows Detected\n");
        type = OXA_OS_WINXP64;
      } else if (system.processor_architecture == host::kArchitectureAmd64 ||
                 system.processor_architecture == host::kArchitectureIa32OnWin64) {
        OxaDebugPrint(OXA_DEBUG_OS_LAYER, "x86-64 processor on 64-bit Windows Detected\n");
        type = OXA_OS_WINXP64E;
        supported = TRUE;
      } else {
        OxaDebugPrint(OXA_DEBUG_OS_LAYER, "32 bit Windows Detected\n");
        type = OXA_OS_WINXP32;
        supported = TRUE;
      }
    } else if (info.major == 4) {
      type = OXA_OS_WINNT4;
    } else {
      type = OXA_OS_WIN2K;  // 5.0 and any other version
      supported = TRUE;
    }
  }
  if (os_type != nullptr) *os_type = type;
  return supported;
}

// Fixed answer without any detection; it can differ from what OxaIsSupportedOsVersion finds.
OXA_STATUS OxaGetDefaultOsType(OXA_OS_TYPE* os_type) {
  if (os_type != nullptr) *os_type = OXA_OS_WINXP64;
  return OXA_SUCCESS;
}

// Walks the token's group list for an enabled Administrators group. Returns 0x8009 when it is not
// found or the token cannot be read, and 0x2013 when the list's size or memory cannot be had.
OXA_STATUS OxaCheckSecurityAdministrator() {
  host::OsVersionInfo info{};
  info.size = sizeof info;
  // Windows 9x has no access tokens, so there is nothing to check and the caller passes.
  if (host::GetVersionEx(&info) && info.platform_id == kPlatformWindows9x) return OXA_SUCCESS;

  const OXA_STATUS denied = Error(0x8009, "Access Denied");
  host::TokenHandle token = nullptr;
  // A thread that impersonates a user has its own token, and that one counts. Only the error
  // saying that there is none leads to the process token; any other error denies.
  if (!host::OpenThreadToken(host::kTokenQuery, true, &token)) {
    if (host::GetLastError() != host::kErrorNoToken || !host::OpenProcessToken(host::kTokenQuery, &token))
      return denied;
  }
  OXA_STATUS status = denied;
  std::uint32_t needed = 0;
  (void)host::GetTokenGroups(token, nullptr, 0, &needed);
  // The call before, made without a buffer, fails by design and delivers the size needed. The
  // second call below then fills a block of that size.
  auto* groups = static_cast<host::TokenGroups*>(OxaAllocateMemory(needed, __FILE__, __LINE__));
  if (needed == 0 || groups == nullptr) {
    OxaFreeMemory(groups, __FILE__, __LINE__);
    host::CloseToken(token);
    return Error(0x2013, "Resource allocation failed");
  }
  // Built from two sub-authorities, the built-in domain and the administrators alias. It stays
  // null if the group query fails first, hence the test before FreeSid.
  host::Sid* admins = nullptr;
  if (host::GetTokenGroups(token, groups, needed, &needed) &&
      host::AllocateAndInitializeSid(host::kNtAuthority, 2, host::kBuiltinDomainRid, host::kAliasAdminsRid,
                                     &admins)) {
    for (std::uint32_t i = 0; i < groups->group_count; ++i) {
      const host::SidAndAttributes& g = groups->groups[i];
      // The group must be enabled and not marked deny-only. Under user account control an
      // administrator's unelevated token lists the group as deny-only, and that must not pass.
      if (host::EqualSid(g.sid, admins) &&
          (g.attributes & (host::kGroupEnabled | host::kGroupUseForDenyOnly)) == host::kGroupEnabled) {
        status = OXA_SUCCESS;
        break;
      }
    }
  }
  OxaFreeMemory(groups, __FILE__, __LINE__);
  if (admins != nullptr) host::FreeSid(admins);
  host::CloseToken(token);
  return status;
}

// Lets Windows do the membership test; the null token stands for the identity of the calling
// thread. A failed call counts as not being an administrator. _OxaOpenDriver relies on this check.
BOOLEAN _OxaIsAdministrator() {
  host::Sid* admins = nullptr;
  if (!host::AllocateAndInitializeSid(host::kNtAuthority, 2, host::kBuiltinDomainRid, host::kAliasAdminsRid,
                                      &admins))
    return FALSE;
  bool member = false;
  const bool ok = host::CheckTokenMembership(nullptr, admins, &member);
  host::FreeSid(admins);
  return ok && member ? TRUE : FALSE;
}

// Adds up the logical processors over all core records. Each failing step logs its reason and
// returns 1, so a caller can still go on with one processor.
std::uint32_t OxaGetLogicalCpuCount() {
  std::uint32_t length = 0;
  // Called without a buffer to learn the size, so the insufficient-buffer error is the expected
  // outcome and only other errors end here.
  if (!host::GetLogicalProcessorInformation(nullptr, &length)) {
    const std::uint32_t error = host::GetLastError();
    if (error != host::kErrorInsufficientBuffer) {
      OxaDebugPrint(OXA_DEBUG_OS_LAYER,
                    "OxaGetLogicalCpuCount: Error, unknown error when execute GetLogicalProcessorInformation "
                    "function: %lu\n",
                    static_cast<unsigned long>(error));
      return 1;
    }
  }
  if (length == 0) {
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "OxaGetLogicalCpuCount: Error, buffer length returned by the function is 0!\n");
    return 1;
  }
  auto* records = static_cast<host::LogicalProcessorRecord*>(OxaAllocateMemory(length, __FILE__, __LINE__));
  if (records == nullptr) {
    OxaDebugPrint(OXA_DEBUG_OS_LAYER, "OxaGetLogicalCpuCount: Error, cannot allocate memory!\n");
    return 1;
  }
  if (!host::GetLogicalProcessorInformation(records, &length)) {
    OxaDebugPrint(OXA_DEBUG_OS_LAYER,
                  "OxaGetLogicalCpuCount: Error, unknown error when execute GetLogicalProcessorInformation "
                  "function: %lu\n",
                  static_cast<unsigned long>(host::GetLastError()));
    OxaFreeMemory(records, __FILE__, __LINE__);
    return 1;
  }
  std::uint32_t count = 0;
  // The second call may have changed length, so the record count comes from the value it left.
  const std::uint32_t n = length / static_cast<std::uint32_t>(sizeof(host::LogicalProcessorRecord));
  // Only core records count, because cache, node and package records name the same processors
  // again. Each mask bit is one logical processor: four cores with masks 0x3, 0xC, 0x30 and 0xC0
  // add 2 each and give 8.
  for (std::uint32_t i = 0; i < n; ++i)
    if (records[i].relationship == host::kRelationProcessorCore)
      count += static_cast<std::uint32_t>(std::popcount(records[i].processor_mask));
  OxaFreeMemory(records, __FILE__, __LINE__);
  return count;
}

std::uint64_t OxaGetTotalPhysicalMemory() {
  // The query result is ignored, so 0 is what callers see if it fails without writing a size.
  std::uint64_t bytes = 0;
  (void)host::GetTotalPhysicalMemory(&bytes);
  return bytes;
}

// Only the value 1 means yes; a missing key or value reads as 0 and gives FALSE.
BOOLEAN _OxaIsNanoServer() { return ReadRegistryDword(kServerLevelsKey, "NanoServer", 0) == 1 ? TRUE : FALSE; }

// Gives the year in which this file was compiled. The text lives in a static buffer that each call
// fills with the same characters, so callers must not free it.
const char* OxaGetBuildYear() {
  // The build date reads "Mmm dd yyyy": the year is at positions 7 to 10.
  static char year[5];
  static constexpr char kDate[] = __DATE__;
  for (int i = 0; i < 4; ++i) year[i] = kDate[7 + i];
  year[4] = '\0';
  return year;
}

// Windows grants the shutdown privilege switched off, and a restart is refused until it is enabled
// in the token. Failures are not reported; they show up when the restart itself fails.
void _OxaEnableShutdownPrivilege() {
  host::OsVersionInfo info{};
  info.size = sizeof info;
  if (!host::GetVersionEx(&info) || info.platform_id != kPlatformWindowsNt) return;
  const std::uint32_t access = host::kTokenAdjustPrivileges | host::kTokenAdjustGroups | host::kTokenAdjustDefault |
                               host::kReadControl | host::kTokenQuery;
  host::TokenHandle token = nullptr;
  // Tries the thread's token first and falls back to the process token on any error, unlike
  // OxaCheckSecurityAdministrator.
  if (!host::OpenThreadToken(access, false, &token) && !host::OpenProcessToken(access, &token)) return;
  std::uint64_t luid = 0;
  if (host::LookupPrivilegeValue("SeShutdownPrivilege", &luid)) (void)host::EnableTokenPrivilege(token, luid);
  host::CloseToken(token);
}

// TRUE means that Windows accepted the request; the restart itself goes on after the call returns.
BOOLEAN OxaRebootSystem() {
  _OxaEnableShutdownPrivilege();
  return host::ExitWindowsEx(host::kExitWindowsReboot, 0) ? TRUE : FALSE;
}

void OxaClearConsole() { (void)host::RunCommandInterpreter("cls"); }

BOOLEAN OxaIsDriverlessModeRequested() { return FALSE; }
// Start-up passes this answer to _OxaSetUserMappingFlag, so on this system that flag is set to
// FALSE.
BOOLEAN _OxaIsDriverlessMode() { return FALSE; }
BOOLEAN OxaIsPortIoSupported() { return TRUE; }
std::uint32_t OxaOsSpecificNoOp(std::uintptr_t /*value*/) { return 0; }
std::uint64_t _OxaGetOsRsdpAddress() { return 0; }

// The base driver calls from here on touch none of their arguments and write to no buffer, so a
// caller must not read its output after the 0x0003 error.
OXA_STATUS OxaGetBaseDriverVersion(char*, std::uint32_t) { return NotImplemented("OxaGetBaseDriverVersion"); }
OXA_STATUS OxaGetBaseDriverVersionById(std::uint32_t, char*) { return NotImplemented("OxaGetBaseDriverVersionById"); }
OXA_STATUS OxaGetBaseDriverVersionByLocation(const OXA_DEVICE_LOCATION*, char*, std::uint32_t) {
  return NotImplemented("OxaGetBaseDriverVersionByLocation");
}
OXA_STATUS OxaGetBaseDriverCapabilities(const OXA_DEVICE_LOCATION*, void*, std::uint32_t) {
  return NotImplemented("OxaGetBaseDriverCapabilities");
}
// A BOOLEAN cannot carry the error code, so the call is only logged and the answer is FALSE.
BOOLEAN _OxaIsBaseDriverAvailable(OXA_ADAPTER_HANDLE) {
  (void)NotImplemented("_OxaIsBaseDriverAvailable");
  return FALSE;
}
OXA_STATUS _OxaConnectToBaseDriver(OXA_ADAPTER_HANDLE) { return NotImplemented("_OxaConnectToBaseDriver"); }
OXA_STATUS _OxaDisconnectFromBaseDriver(OXA_ADAPTER_HANDLE) { return NotImplemented("_OxaDisconnectFromBaseDriver"); }
OXA_STATUS _OxaStopBaseDriver(OXA_ADAPTER_HANDLE) { return NotImplemented("_OxaStopBaseDriver"); }
OXA_STATUS _OxaStartBaseDriver(OXA_ADAPTER_HANDLE) { return NotImplemented("_OxaStartBaseDriver"); }
// FALSE here says nothing about a running driver; it is the answer in every case.
BOOLEAN _OxaIsBaseDriverStopped(OXA_ADAPTER_HANDLE) {
  (void)NotImplemented("_OxaIsBaseDriverStopped");
  return FALSE;
}
OXA_STATUS _OxaBaseDriverReadEeprom16(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint16_t*) {
  return NotImplemented("_OxaBaseDriverReadEeprom16");
}
OXA_STATUS _OxaBaseDriverWriteEeprom16(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint32_t, const std::uint16_t*) {
  return NotImplemented("_OxaBaseDriverWriteEeprom16");
}
OXA_STATUS _OxaBaseDriverReadFlash(OXA_ADAPTER_HANDLE, std::uint8_t, std::uint32_t, void*, std::uint32_t) {
  return NotImplemented("_OxaBaseDriverReadFlash");
}
OXA_STATUS _OxaBaseDriverReadFlashEx(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint8_t, std::uint32_t, void*,
                                     std::uint32_t) {
  return NotImplemented("_OxaBaseDriverReadFlashEx");
}
OXA_STATUS _OxaBaseDriverWriteFlash(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint32_t, std::uint8_t, std::uint32_t,
                                    const void*, std::uint32_t) {
  return NotImplemented("_OxaBaseDriverWriteFlash");
}
OXA_STATUS _OxaBaseDriverEraseFlashModule(OXA_ADAPTER_HANDLE, std::uint8_t, std::uint32_t) {
  return NotImplemented("_OxaBaseDriverEraseFlashModule");
}
OXA_STATUS _OxaBaseDriverSendCommand(OXA_ADAPTER_HANDLE, std::uint16_t, void*, std::uint16_t) {
  return NotImplemented("_OxaBaseDriverSendCommand");
}
OXA_STATUS _OxaBaseDriverReceiveDescriptor(OXA_ADAPTER_HANDLE, std::uint16_t, void*, std::uint16_t) {
  return NotImplemented("_OxaBaseDriverReceiveDescriptor");
}
OXA_STATUS OxaInitializeTorqDriverMode(std::uint32_t) { return NotImplemented("OxaInitializeTorqDriverMode"); }
OXA_STATUS OxaInitializeDriverlessMode() { return NotImplemented("OxaInitializeDriverlessMode"); }
// Returns the same code as the calls above but writes no log line.
OXA_STATUS OxaBaseDriverNotSupported() { return Error(0x0003, "Not Implemented"); }
