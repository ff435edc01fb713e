// MAC addresses of the 100G adapter module: where an address of each kind
// and index lies in the preserved-field area, reading it from the device, the
// alternate-RAM address, and the small queries the address routines use (the
// function's port number, the firmware status).
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

// Word offset of the address (third: of its third word, may be null), in
// the image of count words when given, else on the device.
OXA_STATUS _OxaNorlGetMacAddressOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint32_t index,
                                       std::uint32_t* offset, std::uint32_t* third, std::uint16_t* image,
                                       std::uint32_t count);
// The six address bytes of a kind and index into out (behind OxaGetMacAddressOffset).
OXA_STATUS _OxaNorlReadMacAddressByIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint32_t* out,
                                         std::uint32_t index);
OXA_STATUS _OxaNorlWriteMacAddressToImageByIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                                 std::uint32_t index, std::uint16_t* image, std::uint32_t count);
OXA_STATUS _OxaNorlReadAltRamMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address);
OXA_STATUS _OxaNorlGetFirmwareStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* status);
std::uint32_t _OxaNorlGetPortNumber(OXA_ADAPTER_HANDLE handle);

inline constexpr std::uint32_t NORL_ALT_RAM_SIZE = 2048;
inline constexpr std::uint32_t NORL_ALT_RAM_MAC_STRIDE = 64;
inline constexpr OXA_STATUS NORL_OXA_ALT_RAM_READ_FAILED = 0xC86A2040;
inline constexpr OXA_STATUS NORL_OXA_ALT_RAM_MAC_INVALID = 0x886A205C;
inline constexpr std::uint32_t NORL_PORT_NUMBER_REGISTER = 0x1D2400;  // + 4 x PF id, bits 0-2
