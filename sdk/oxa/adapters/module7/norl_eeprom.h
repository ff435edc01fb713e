// The 100G adapter module's Shadow RAM (the adapter layer's EEPROM): its
// size, word and run reads, the checksum calculation and verification, the
// pointer-word predicate and the word source that reads either the device or
// a caller's image.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

OXA_STATUS _OxaNorlGetShadowRamSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
OXA_STATUS _OxaNorlReadShadowRam16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS _OxaNorlReadShadowRamBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                         std::uint32_t count, std::uint16_t* buffer);
OXA_STATUS _OxaNorlCalculateShadowRamSwChecksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* checksum);
OXA_STATUS _OxaNorlVerifyShadowRamSwChecksum(OXA_ADAPTER_HANDLE handle);
BOOLEAN _OxaNorlIsShadowRamPointerWord(OXA_ADAPTER_HANDLE handle, std::uint32_t offset);
// One Shadow RAM word: from image (image_count words) when given, else from the device.
OXA_STATUS _OxaNorlReadNvmWord(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint16_t* value,
                               const std::uint16_t* image, std::uint32_t image_count);
