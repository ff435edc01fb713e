// The 100G module's link operations: link reset with requested settings,
// link state (from the firmware, or from the link status register for an
// adapter opened without init flags), stored settings, supported speeds,
// link status change events, MAC loopback; media and SFP type, link-mode
// names, forward error correction; and the installer of their slots.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

// Link status register of the function's port: bit 30 up, bits 26-29 the speed code.
inline constexpr std::uint32_t NORL_LINK_STATUS_REGISTER = 0x1E47A0;

// Loopback modes of the module.
inline constexpr std::uint32_t NORL_LOOPBACK_NONE = 0;
inline constexpr std::uint32_t NORL_LOOPBACK_MAC = 1;

// SDK media types answered here.
inline constexpr std::uint32_t NORL_OXA_MEDIA_COPPER = 0;
inline constexpr std::uint32_t NORL_OXA_MEDIA_FIBER = 1;
inline constexpr std::uint32_t NORL_OXA_MEDIA_DIRECT_ATTACH = 6;
inline constexpr std::uint32_t NORL_OXA_MEDIA_BACKPLANE = 7;
inline constexpr std::uint32_t NORL_OXA_MEDIA_UNKNOWN = 0xFFFF;

inline constexpr OXA_STATUS NORL_OXA_NO_LINK = 0xC86A2008;

// Installs ResetLink, GetLinkState, GetLinkSettings and the three FEC slots
// always, and with init flag 0x80000000 GetLinkMode, GetMediaType,
// GetSfpType, GetLinkCapabilities and IsLinkStatusChanged.
void _OxaNorlSetupLinkOperations(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags);

// SDK speed bit of a firmware link speed (0 for none).
std::uint32_t _OxaNorlSpeedFromLinkSpeed(std::uint16_t link_speed);
// Adds the PHY type groups of the SDK speed bits.
void _OxaNorlPhyTypesOfSpeeds(std::uint32_t speeds, std::uint64_t* low, std::uint64_t* high);
// SDK speed bits of a PHY type pair (0x8 for the two lowest types).
std::uint32_t _OxaNorlSpeedsOfPhyTypes(std::uint64_t low, std::uint64_t high);
// Link-mode code and name of a PHY type pair ("Unknown" code 0 when none matches).
std::uint32_t _OxaNorlLinkModeOf(std::uint64_t low, std::uint64_t high, const char** name);

OXA_STATUS _OxaNorlResetLink(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings, OXA_LINK_STATE* state);
OXA_STATUS _OxaNorlGetLinkState(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state);
OXA_STATUS _OxaNorlGetLinkSettings(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings);
OXA_STATUS _OxaNorlGetLinkCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* speeds);
BOOLEAN _OxaNorlIsLinkStatusChanged(OXA_ADAPTER_HANDLE handle);
BOOLEAN _OxaNorlGetLinkStatus(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlGetLinkStateFromRegister(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state);
BOOLEAN _OxaNorlSetLoopbackMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);
OXA_STATUS _OxaNorlSetMacLoopback(OXA_ADAPTER_HANDLE handle, std::uint8_t on);
OXA_STATUS _OxaNorlSetLinkStatus(OXA_ADAPTER_HANDLE handle, BOOLEAN up);

std::uint32_t _OxaNorlGetMediaType(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaNorlGetSfpType(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaNorlGetLinkMode(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlGetFecCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* bits);
OXA_STATUS _OxaNorlGetFecMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode);
OXA_STATUS _OxaNorlSetFecMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);
