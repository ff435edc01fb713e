// OS access layer start-up and shut-down, and the operating-system queries
// (Windows version and OS kind, administrator rights, processors, memory,
// Nano Server, build year, restart). Entry points that have no function on
// this operating system stay in the interface and answer "Not Implemented".
#pragma once
#include "sdk/oxa/src/deviceops_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxatypes.h"

// Operating-system kind code (1-27); on Windows 6, 8, 9, 10, 11 or 12, or 0
// for an unknown platform.
typedef std::uint32_t OXA_OS_TYPE;
inline constexpr OXA_OS_TYPE OXA_OS_WIN9X = 6;
inline constexpr OXA_OS_TYPE OXA_OS_WINNT4 = 8;
inline constexpr OXA_OS_TYPE OXA_OS_WIN2K = 9;
inline constexpr OXA_OS_TYPE OXA_OS_WINXP32 = 10;
inline constexpr OXA_OS_TYPE OXA_OS_WINXP64 = 11;
inline constexpr OXA_OS_TYPE OXA_OS_WINXP64E = 12;

// The kind's name padded with blanks to 15 characters, or "Unknown".
const char* _OxaGetOsTypeName(OXA_OS_TYPE os_type);

// The caller's options; the first byte asks for driverless mode (not used here).
struct OXA_OS_LAYER_OPTIONS {
  std::uint8_t DriverlessMode;
};

[[nodiscard]] OXA_STATUS OxaInitializeOsLayer(const OXA_OS_LAYER_OPTIONS* options);
OXA_STATUS _OxaInitializeOs();
OXA_STATUS OxaExitOsLayer();

BOOLEAN OxaIsSupportedOsVersion(OXA_OS_TYPE* os_type);
OXA_STATUS OxaGetDefaultOsType(OXA_OS_TYPE* os_type);
OXA_STATUS OxaCheckSecurityAdministrator();
BOOLEAN _OxaIsAdministrator();
std::uint32_t OxaGetLogicalCpuCount();
std::uint64_t OxaGetTotalPhysicalMemory();
BOOLEAN _OxaIsNanoServer();
const char* OxaGetBuildYear();
BOOLEAN OxaRebootSystem();
void _OxaEnableShutdownPrivilege();
void OxaClearConsole();
BOOLEAN OxaIsDriverlessModeRequested();
BOOLEAN _OxaIsDriverlessMode();
BOOLEAN OxaIsPortIoSupported();
std::uint32_t OxaOsSpecificNoOp(std::uintptr_t value);
// Physical address of an RSDP that the operating system supplies; 0 here, so
// the firmware-table code scans memory.
std::uint64_t _OxaGetOsRsdpAddress();

// Layer state read by the PCI and registry code.
BOOLEAN _OxaIsTranslatedResourceSystemFlag();

// Start-up steps owned by the PCI enumeration, registry-resource and
// configuration-store code.
BOOLEAN _OxaIsTranslatedResourceSystem();
void _OxaClearForcedDeviceIdTable();
void _OxaClearPciExpConfigStore();

// Base-driver operations: not implemented on this operating system.
OXA_STATUS OxaGetBaseDriverVersion(char* version, std::uint32_t size);
OXA_STATUS OxaGetBaseDriverVersionById(std::uint32_t driver_id, char* version);
OXA_STATUS OxaGetBaseDriverVersionByLocation(const OXA_DEVICE_LOCATION* location, char* version,
                                             std::uint32_t size);
OXA_STATUS OxaGetBaseDriverCapabilities(const OXA_DEVICE_LOCATION* location, void* record, std::uint32_t size);
BOOLEAN _OxaIsBaseDriverAvailable(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaConnectToBaseDriver(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaDisconnectFromBaseDriver(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaStopBaseDriver(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaStartBaseDriver(OXA_ADAPTER_HANDLE handle);
BOOLEAN _OxaIsBaseDriverStopped(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaBaseDriverReadEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t word_offset, std::uint16_t* word);
OXA_STATUS _OxaBaseDriverWriteEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t command, std::uint32_t word_offset,
                                       const std::uint16_t* word);
OXA_STATUS _OxaBaseDriverReadFlash(OXA_ADAPTER_HANDLE handle, std::uint8_t module_pointer_id, std::uint32_t offset,
                                   void* buffer, std::uint32_t length);
OXA_STATUS _OxaBaseDriverReadFlashEx(OXA_ADAPTER_HANDLE handle, std::uint32_t command, std::uint8_t sub_command,
                                     std::uint32_t offset, void* buffer, std::uint32_t length);
OXA_STATUS _OxaBaseDriverWriteFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t chunk_kind, std::uint32_t preservation,
                                    std::uint8_t module_pointer_id, std::uint32_t offset, const void* data,
                                    std::uint32_t length);
OXA_STATUS _OxaBaseDriverEraseFlashModule(OXA_ADAPTER_HANDLE handle, std::uint8_t area_pointer_id,
                                          std::uint32_t page_count);
OXA_STATUS _OxaBaseDriverSendCommand(OXA_ADAPTER_HANDLE handle, std::uint16_t awaited_opcode, void* request,
                                     std::uint16_t size);
OXA_STATUS _OxaBaseDriverReceiveDescriptor(OXA_ADAPTER_HANDLE handle, std::uint16_t awaited_opcode, void* request,
                                           std::uint16_t size);
OXA_STATUS OxaInitializeTorqDriverMode(std::uint32_t unused);
OXA_STATUS OxaInitializeDriverlessMode();
OXA_STATUS OxaBaseDriverNotSupported();
