// Small read-outs of the 100G adapter's NVM that tools print or compare: the
// NVM and map version, the netlist version, the ETrack id, the board's part
// number (PBA) and the firmware log; and the switch that turns pre-boot mode off.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

// Texts are written into caller buffers of this many characters.
inline constexpr std::uint32_t NORL_VERSION_TEXT_SIZE = 64;
// Writing 1 disables pre-boot (PXE) mode.
inline constexpr std::uint32_t NORL_PXE_DISABLE_REGISTER = 0x2941F8;

OXA_STATUS _OxaNorlGetNvmVersionString(OXA_ADAPTER_HANDLE handle, char* text);
// count: words of the image (null: the device).
OXA_STATUS _OxaNorlGetNvmVersionStringFromBuffer(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                                 std::uint32_t count, char* text);
// The netlist version; size: bytes of the image (null: the device).
OXA_STATUS _OxaNorlGetFlashModuleVersionStringFromBuffer(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                                         std::uint32_t size, char* text);
OXA_STATUS _OxaNorlReadETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id);
OXA_STATUS _OxaNorlWriteETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t id);
OXA_STATUS _OxaNorlReadPbaString(OXA_ADAPTER_HANDLE handle, char* buffer, std::uint32_t size);
OXA_STATUS _OxaNorlGetFwLog(OXA_ADAPTER_HANDLE handle, std::uint32_t size, void* buffer);
OXA_STATUS _OxaNorlSetPxeMode(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
