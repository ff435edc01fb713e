// quorl's 100G family: the port options the firmware holds, read with Get
// Port Option (0x06EA) for logical ports 0-7 and merged into one table, the
// options' names built from their lane speeds, and a new option selected
// with Set Port Option (0x06EB) and an NVM checksum update.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "tools/quorl/lib/src/quorl_device.h"

inline constexpr std::uint32_t QUORL_NORL_LANES = 8;
inline constexpr std::uint32_t QUORL_NORL_MAX_OPTIONS = 16;
inline constexpr std::uint32_t QUORL_NORL_REPLY_SIZE = 96;
inline constexpr std::uint32_t QUORL_NORL_RECORD_SIZE = 6;

// One entry of a 100G device's "Options" table.
struct QUORL_NORL_PORT_OPTION {
    char Description[QUORL_DESCRIPTION_SIZE];
    std::uint8_t PmdCount;
    std::uint32_t Speed[QUORL_NORL_LANES];   // speed code per lane; 0: lane not used
};

// The adapter operations the 100G code goes through; tests replace them.
struct QUORL_NORL_ADAPTER_ACCESS {
    OXA_STATUS (*SendAdminQCmd)(OXA_ADAPTER_HANDLE handle, void* descriptor, std::uint32_t descriptorSize,
                                void* buffer, std::uint32_t bufferSize, std::uint32_t option);
    OXA_STATUS (*UpdateEepromChecksum)(OXA_ADAPTER_HANDLE handle);
    OXA_STATUS (*GetFirmwareRecoveryMode)(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode);
};
// Installs other operations; null puts the adapter layer's back.
void _QuorlNorlSetAdapterAccess(const QUORL_NORL_ADAPTER_ACCESS* access);

QUORL_STATUS _QuorlNorlInitializeTdiFunctions(QUORL_DEVICE* device);
const QUORL_SUPPORTED_DEVICE* _QuorlNorlGetSupportedDevicesTable();

// The slot operations.
QUORL_STATUS _QuorlNorlCheckFwRecoveryMode(QUORL_DEVICE* device);
QUORL_STATUS _QuorlNorlGetPortOptions(QUORL_DEVICE* device, std::uint32_t printFlag);
QUORL_STATUS _QuorlNorlSetPortOption(QUORL_DEVICE* device, const char* option);
QUORL_STATUS _QuorlNorlPrintPortOptions(QUORL_DEVICE* device);
const char* _QuorlNorlGetConnectorType(QUORL_DEVICE* device, std::uint32_t port);
const char* _QuorlNorlGetPortSpeed(QUORL_DEVICE* device, std::uint32_t port);
const char* _QuorlNorlGetQuads(QUORL_DEVICE* device);
const char* _QuorlNorlGetLanesPerPfCount(QUORL_DEVICE* device, std::uint32_t port);

// Internal operations.
const char* _QuorlNorlGetSpeedName(std::uint32_t code);
// The speed code of the firmware's 4-bit speed value (0 for 8-15).
std::uint32_t _QuorlNorlSpeedCode(std::uint32_t value);
void _QuorlNorlAppendLaneGroup(char* text, std::uint32_t size, std::uint32_t code, std::uint32_t count);
void _QuorlNorlBuildOptionNames(QUORL_DEVICE* device);
QUORL_STATUS _QuorlNorlGetLaneNumber(QUORL_DEVICE* device, std::uint32_t port, std::uint32_t* lane);
// The connector text of a 100G PCI device id ("N/A" when the table has none).
const char* _QuorlNorlConnectorOfDevice(std::uint16_t deviceId);
