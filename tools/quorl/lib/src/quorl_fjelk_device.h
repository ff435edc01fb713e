// quorl's 40G family: the QSFP+ link modes that the adapter's NVM offers (the
// port-option structures read with plain word reads, every pointer and length
// checked against the flash size), the mode in force (feature 0xFFF1 of the
// NVM feature configuration), and a mode change written back as a feature
// record through the firmware, under the flash ownership, followed by an NVM
// checksum update.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "tools/quorl/lib/src/quorl_device.h"

// One entry of a 40G device's "Options" table.
struct QUORL_FJELK_LINK_MODE {
    std::uint16_t Mode;
    std::uint16_t NameLength;   // in words
    char* Name;                 // 2 x NameLength + 1 bytes, owned by the table
};

// One row of the base-driver table (empty in this build but for its end row).
struct QUORL_BASE_DRIVER_REQUIREMENT {
    std::uint64_t MacType;
    const char* MinimumVersion;
    std::uint64_t Reserved;
};

inline constexpr std::uint16_t QUORL_FJELK_LINK_MODE_FEATURE = 0xFFF1;

QUORL_STATUS _QuorlFjelkInitializeTdiFunctions(QUORL_DEVICE* device);
const QUORL_SUPPORTED_DEVICE* _QuorlFjelkGetSupportedDevicesTable();
// Frees the link-mode table and its names.
void _QuorlFjelkFreeLinkModes(QUORL_DEVICE* device);

// The slot operations.
QUORL_STATUS _QuorlUlmakCheckBaseDriverCapability(QUORL_DEVICE* device);
QUORL_STATUS _QuorlFjelkCheckFwRecoveryMode(QUORL_DEVICE* device);
QUORL_STATUS _QuorlFjelkGetOptions(QUORL_DEVICE* device, std::uint32_t printFlag);
QUORL_STATUS _QuorlFjelkSetPortOption(QUORL_DEVICE* device, const char* option);
QUORL_STATUS _QuorlFjelkPrintPortOptions(QUORL_DEVICE* device);
const char* _QuorlFjelkGetConnectorType(QUORL_DEVICE* device, std::uint32_t port);
const char* _QuorlFjelkGetPortSpeed(QUORL_DEVICE* device, std::uint32_t port);
const char* _QuorlFjelkGetQuads(QUORL_DEVICE* device);
const char* _QuorlFjelkGetLanesPerPfCount(QUORL_DEVICE* device, std::uint32_t port);

// Link modes.
QUORL_STATUS _QuorlFjelkIsOptionSupported(QUORL_DEVICE* device, const char* text);
const char* _QuorlFjelkGetCurrentLinkModeString(QUORL_DEVICE* device);
QUORL_STATUS _QuorlFjelkSetLinkMode(QUORL_DEVICE* device, const char* text);
void _QuorlFjelkDisplaySupportedLinkModes(QUORL_DEVICE* device);
// The display form of a mode name (up to the first '(' after any leading
// ones, trailing white space removed) in out (size bytes).
void _QuorlFjelkGetDisplayName(const char* name, char* out, std::size_t size);
// The alternate mode word of a current mode (0 when it has none).
std::uint16_t _QuorlFjelkGetAlternateMode(std::uint16_t mode);

// NVM port-option structures.
OXA_STATUS _QuorlFjelkReadNvmWord(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* word);
std::uint32_t _QuorlFjelkNvmPointerToOffset(std::uint16_t pointer);
bool _QuorlFjelkIsNvmPointerValid(std::uint64_t offset, std::uint32_t flashSize);
bool _QuorlFjelkIsNvmLengthValid(std::uint32_t value, std::uint32_t flashSize);
bool _QuorlFjelkIsNvmStructureVersionValid(std::uint16_t version);
QUORL_STATUS _QuorlFjelkParseFeatureConfiguration(QUORL_DEVICE* device);
QUORL_STATUS _QuorlFjelkParseMetadata(QUORL_DEVICE* device);
QUORL_STATUS _QuorlFjelkParseAnvm(QUORL_DEVICE* device);
