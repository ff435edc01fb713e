// What the debug log uses from the OS layer's start-up, timing, kernel-driver
// service and control protocol, declared with the names those layers give them.
// The definitions in winoxalayer_pending.cpp stand in until those layers land:
// each moves to its layer then, and this pair of files goes away.
#pragma once
#include "sdk/oxa/src/oxatypes.h"

// Operating-system kind code (1-27; on Windows 6, 8-12, or 0 for unknown).
typedef std::uint32_t OXA_OS_TYPE;
// The kind's name padded with blanks to 15 characters, or "Unknown".
const char* _OxaGetOsTypeName(OXA_OS_TYPE os_type);
BOOLEAN OxaIsSupportedOsVersion(OXA_OS_TYPE* os_type);
// Writes the version text of a maker's base driver into 32 bytes.
OXA_STATUS OxaGetBaseDriverVersionById(std::uint32_t driver_id, char* version);

// The SDK's spin lock: not re-entrant, no owner; every operation does nothing
// until the lock is initialised.
struct OXA_SPIN_LOCK {
  std::uint32_t lock_word;  // 0 free, 1 taken
  std::uint8_t initialised;
  std::uint8_t held;
};
void OxaInitializeSpinLock(OXA_SPIN_LOCK* lock);
void OxaAcquireSpinLock(OXA_SPIN_LOCK* lock);
void OxaReleaseSpinLock(OXA_SPIN_LOCK* lock);
void OxaUninitializeSpinLock(OXA_SPIN_LOCK* lock);
std::uint64_t OxaGetTimeStamp();
// Counter frequency / 1000, cached; 0 when there is no counter.
std::uint64_t OxaGetTimeStampsPerMillisecond();

// Kernel-driver state as the environment block prints it.
BOOLEAN OxaIsTorqDriverInstalled();
BOOLEAN _OxaIsTorqDriverStarted();
BOOLEAN OxaIsTorqDriverLoaded();
OXA_STATUS _OxaGetTorqDriverVersionString(char* version);
BOOLEAN _OxaIsTorqDriverVersionCorrect();
// Switches the driver's own debug output on (1) or off (0).
OXA_STATUS OxaSetDriverDebugPrint(std::uint8_t enable);
