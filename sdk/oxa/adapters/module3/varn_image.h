// NVM image writes of the 10G module: carrying the adapter's own MAC
// addresses and module pointers over into a new image, writing it to the
// device or into a buffer, keeping protected configuration blocks, MAC
// addresses by kind, the port number, and the CRC-8 sections that the
// manageability firmware reads.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

// MAC address kinds of the read and write operations.
inline constexpr std::uint32_t VARN_MAC_KIND_LAN = 0;
inline constexpr std::uint32_t VARN_MAC_KIND_SAN = 1;
inline constexpr std::uint32_t VARN_MAC_KIND_ALTERNATE = 5;
inline constexpr std::uint32_t VARN_MAC_KIND_PORT_COPY = 6;

inline constexpr OXA_STATUS VARN_OXA_CONFIGURATION_FAILED = 0xC86A0006;
inline constexpr OXA_STATUS VARN_OXA_MERGE_FAILED = 0xC86A2037;

// Slot routines.
OXA_STATUS _OxaVarnWriteEepromImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words,
                                    BOOLEAN keep_image_mac, std::uint16_t* current);
OXA_STATUS _OxaVarnWriteSharedEepromImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                          std::uint32_t words, BOOLEAN keep_image_mac,
                                          std::uint32_t keep_image_pointers, std::uint16_t* current);
// keep_image_mac: its low byte.
OXA_STATUS _OxaVarnWriteEepromImageToBuffer(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                            std::uint32_t words, std::uint32_t keep_image_mac,
                                            std::uint16_t* target, std::uint32_t target_words);
// blocks: a VARN_PROTECTED_BLOCK list from OxaAllocateMemory (freed here) or null.
OXA_STATUS OxaVarnWriteEepromImageKeepConfig(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                             std::uint32_t words, BOOLEAN write,
                                             std::uint16_t* current, std::uint32_t class_mask,
                                             void* blocks, std::uint32_t block_count);
OXA_STATUS _OxaVarnReadMacAddressFromEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                            std::uint8_t* address);
OXA_STATUS _OxaVarnWriteMacAddressToEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                           std::uint8_t* address);
// Kind 5 only: the alternate address into the 6 bytes at out.
OXA_STATUS _OxaVarnGetMacAddressOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint32_t* out,
                                       std::uint32_t unused);
std::uint32_t _OxaVarnGetPortNumber(OXA_ADAPTER_HANDLE handle);
// update 1 writes the CRC bytes, anything else verifies them.
OXA_STATUS _OxaVarnUpdateManageabilityChecksums(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                                std::uint32_t words, BOOLEAN update);

// Internal steps, open to the update routines and the tests.
OXA_STATUS _OxaVarnPreserveMacAddresses(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words);
OXA_STATUS _OxaVarnPreserveNvmPointerWords(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                           std::uint32_t words);
// Word address of the alternate MAC address of the image (or the device
// when image is null); 0xC86A2026 when there is none.
OXA_STATUS _OxaVarnGetAlternateMacOffset(OXA_ADAPTER_HANDLE handle, const std::uint16_t* image,
                                         std::uint32_t words, std::uint32_t* offset);
OXA_STATUS _OxaVarnReadAlternateMacAddress(OXA_ADAPTER_HANDLE handle, const std::uint16_t* image,
                                           std::uint32_t words, std::uint8_t* address);
OXA_STATUS _OxaVarnWriteAlternateMacAddress(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                            std::uint32_t words, const std::uint8_t* address);
BOOLEAN _OxaVarnIsLanSwapped(OXA_ADAPTER_HANDLE handle);
