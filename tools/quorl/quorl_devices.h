// quorl's device list: the diagnostics library's adapter list reduced to the
// PCI functions some family of the tool supports, grouped by segment and bus
// into devices; the device chosen with nic; the initialisation of every port
// with the tool's init flags; the read and set loops; and the release.
#pragma once
#include <cstdint>

#include "tools/quorl/lib/src/quorl_device.h"

// Base init flags of every port (flash and EEPROM access), and the family additions.
inline constexpr std::uint32_t QUORL_INIT_FLAGS = 0x60000000;
inline constexpr std::uint32_t QUORL_INIT_STOP_OS_DRIVER = 0x10000000;
inline constexpr std::uint32_t QUORL_INIT_BASE_DRIVER = 0x1000;
inline constexpr std::uint32_t QUORL_INIT_FORCED_BASE_DRIVER = 0x2000;

QUORL_STATUS QuorlGetDevicesList(QUORL_LIST* devices);
bool QuorlIsDeviceSupported(VOSK_ADAPTER_NODE* node);
bool QuorlIsSameAdapter(std::uint32_t locationA, std::uint32_t locationB);
VOSK_ADAPTER_NODE* QuorlGetAdapterListItem(VOSK_ADAPTER_LIST_ELEMENT* first, std::uint32_t index);
QUORL_STATUS QuorlInitializeDevicesList(QUORL_LIST* devices, std::uint32_t nic);
QUORL_STATUS QuorlGetDevicesOptions(QUORL_LIST* devices, std::uint32_t printFlag);
QUORL_STATUS QuorlSetDevicesOption(QUORL_LIST* devices, const char* option);
void QuorlSetDeviceStatus(std::uint32_t* status, std::uint32_t result);
QUORL_STATUS QuorlReleaseDevice(QUORL_DEVICE* device);
QUORL_STATUS QuorlReleaseDevicesList(QUORL_LIST* devices);

// How a port is opened (VoskInitializeAdapter); tests put another routine
// in its place, null puts the diagnostics library's back.
typedef OXA_STATUS (*QUORL_INITIALIZE_ADAPTER)(std::uint32_t initFlags, VOSK_ADAPTER_NODE* node);
void QuorlSetAdapterInitializer(QUORL_INITIALIZE_ADAPTER initialize);
