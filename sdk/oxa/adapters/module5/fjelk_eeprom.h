// Shadow RAM (the adapter layer's EEPROM) of the 40G adapter module: size,
// word and run reads and writes (admin queue, or the Shadow RAM registers in
// blank-flash mode), the software checksum, whole-image writes, the ETrack
// id, the NVM version string and the pointer-word list.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicelink_i.h"

inline constexpr OXA_STATUS FJELK_OXA_EEPROM_SIZE_INCORRECT = 0xC86A201B;
inline constexpr OXA_STATUS FJELK_OXA_RO_WORD_WRITE = 0xC86A203E;
inline constexpr OXA_STATUS FJELK_OXA_FLASH_WRITE_FAILED = 0xC86A2051;
inline constexpr OXA_STATUS FJELK_OXA_EEPROM_PRESERVATION_FAILED = 0xC86A2056;

// Shadow RAM control registers of the register write path.
inline constexpr std::uint32_t FJELK_SR_CONTROL = 0xB6110;
inline constexpr std::uint32_t FJELK_SR_DATA = 0xB6114;
inline constexpr std::uint32_t FJELK_SR_CONTROL_ADDRESS = 0x1FFFC000;
inline constexpr std::uint32_t FJELK_SR_CONTROL_WRITE = 0x20000000;
inline constexpr std::uint32_t FJELK_SR_CONTROL_START = 0x40000000;
inline constexpr std::uint32_t FJELK_SR_CONTROL_DONE = 0x80000000;

// Words of an admin-queue write chunk (one 4096-byte staging buffer).
inline constexpr std::uint32_t FJELK_SR_CHUNK_WORDS = 2048;

OXA_STATUS _OxaFjelkGetShadowRamSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* words);
OXA_STATUS _OxaFjelkReadShadowRam16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                    std::uint16_t* value);
OXA_STATUS _OxaFjelkReadShadowRamBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                          std::uint32_t words, std::uint16_t* buffer);
OXA_STATUS _OxaFjelkWriteShadowRam16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                     std::uint16_t value);
OXA_STATUS _OxaFjelkWriteShadowRamBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                           std::uint32_t words, std::uint16_t* buffer);
OXA_STATUS _OxaFjelkSrRegWriteShadowRamBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                                std::uint32_t words, std::uint16_t* buffer);
OXA_STATUS _OxaFjelkUpdateShadowRamSwChecksum(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkVerifyShadowRamSwChecksum(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkCalculateShadowRamSwChecksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* checksum);
OXA_STATUS _OxaFjelkWriteShadowRamImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                        std::uint32_t words, BOOLEAN keep_mac,
                                        std::uint16_t* reference);
OXA_STATUS _OxaFjelkWriteSharedShadowRamImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                              std::uint32_t words, BOOLEAN keep_mac,
                                              std::uint32_t keep_pointers,
                                              std::uint16_t* reference);
OXA_STATUS _OxaFjelkWriteShadowRamImageToBuffer(OXA_ADAPTER_HANDLE handle, std::uint16_t* source,
                                                std::uint32_t source_words, std::uint32_t keep_mac,
                                                std::uint16_t* destination,
                                                std::uint32_t destination_words);
OXA_STATUS _OxaFjelkReadETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t* etrack);
OXA_STATUS _OxaFjelkWriteETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t etrack);
// text: at least 64 characters.
OXA_STATUS _OxaFjelkGetNvmVersionString(OXA_ADAPTER_HANDLE handle, char* text);
// image: Shadow RAM words (little-endian bytes), words: their count.
OXA_STATUS _OxaFjelkGetNvmVersionStringFromBuffer(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                                  std::uint32_t words, char* text);
BOOLEAN _OxaFjelkIsShadowRamPointerWord(OXA_ADAPTER_HANDLE handle, std::uint32_t word);

// Module-local services of the Shadow RAM.
// Map version (word 0x29, or the extended form behind 0xFAFA) and the second
// version word (0x2B, 0xFFFF read as 0), from an image when one is given.
OXA_STATUS _OxaFjelkGetNvmMapVersion(OXA_ADAPTER_HANDLE handle, std::uint32_t* map_version,
                                     std::uint16_t* second, const std::uint16_t* image,
                                     std::uint32_t words);
OXA_STATUS _OxaFjelkReadWordFromImageOrDevice(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                              std::uint16_t* value, const std::uint16_t* image,
                                              std::uint32_t words);
// Copies the device's module pointer words into the image (read failures ignored).
void _OxaFjelkWritePointersToImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                   std::uint32_t words);
// Carries the device's MAC addresses into an image (fjelk_i_mac.cpp).
OXA_STATUS _OxaFjelkWriteMacAddressToImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                           std::uint32_t words);
