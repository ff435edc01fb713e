// The adapter-access kernel driver's service: every run registers the driver
// file as a demand-start kernel service "OXA", starts it and opens its control
// device "\\.\OXA"; the close stops and deletes the service again.
#pragma once
#include "sdk/oxa/src/oxatypes.h"

inline constexpr char OXA_DRIVER_SERVICE_NAME[] = "OXA";
inline constexpr char OXA_DRIVER_DISPLAY_NAME[] = "Oxa Service ";
inline constexpr char OXA_DRIVER_DEVICE_PATH[] = "\\\\.\\OXA";
// Required driver-file version major.minor, and the full version the mismatch
// message names.
inline constexpr std::uint32_t OXA_DRIVER_VERSION_MAJOR = 1;
inline constexpr std::uint32_t OXA_DRIVER_VERSION_MINOR = 3;
inline constexpr std::uint32_t OXA_DRIVER_VERSION_BUILD = 2;
inline constexpr std::uint32_t OXA_DRIVER_VERSION_REVISION = 18;
// Buffer sizes of the system folder and the driver path.
inline constexpr std::uint32_t OXA_SYSTEM_FOLDER_SIZE = 260;
inline constexpr std::uint32_t OXA_DRIVER_PATH_SIZE = 280;

OXA_STATUS _OxaOpenDriver();
OXA_STATUS _OxaCloseDriver();
BOOLEAN InstallAndStartService();
void _OxaStopAndDeleteService();
BOOLEAN _OxaIsDriverFileVersionCorrect(const char* path);
// Builds the driver path for this OS kind into path (OXA_DRIVER_PATH_SIZE
// bytes) and logs the loading line; FALSE when the system folder is unknown.
BOOLEAN _OxaGetDriverFilePath(char* path);

BOOLEAN OxaIsTorqDriverInstalled();
BOOLEAN _OxaIsTorqDriverStarted();
BOOLEAN OxaIsTorqDriverLoaded();
// "%d.%d.%d.%d" into a buffer of at least 24 characters.
OXA_STATUS _OxaGetTorqDriverVersionString(char* version);
BOOLEAN _OxaIsTorqDriverVersionCorrect();
OXA_STATUS OxaEnableDriverDebugPrint();
OXA_STATUS OxaDisableDriverDebugPrint();
std::uint32_t _OxaGetTorqDriverReferenceCount();
std::uint32_t OxaGetTorqDriverReferenceCount();

// Not implemented on this operating system.
OXA_STATUS _OxaLoadTorqDriver();
OXA_STATUS _OxaUnloadTorqDriver();
OXA_STATUS _OxaReloadTorqDriver();
OXA_STATUS _OxaConnectToTorqDriver();
OXA_STATUS _OxaDisconnectFromTorqDriver();
OXA_STATUS _OxaPrintTorqDriverLogs();
OXA_STATUS _OxaIncrementTorqDriverReferenceCounter();
OXA_STATUS _OxaDecrementTorqDriverReferenceCounter();
