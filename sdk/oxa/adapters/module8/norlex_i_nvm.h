// The norlex adapter module's Shadow RAM (the adapter layer's EEPROM) and NVM
// operations: size, version string, ETrack id, part number, word and run
// reads, word and image writes, the software checksum, the flash protection
// mode, the wait for the firmware's completion event of an NVM update, and
// the flash-ownership pair that holds the NVM resource for one operation.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module8/norlex_i.h"
#include "sdk/oxa/adapters/module8/norlex_type.h"
#include "sdk/oxa/src/device_i.h"

// Init flag that opens Shadow RAM access.
inline constexpr std::uint32_t NORLEX_INIT_EEPROM = 0x20000000;
// Flash protection modes this family reports.
inline constexpr std::uint32_t NORLEX_FLASH_PROTECTED = 0;
inline constexpr std::uint32_t NORLEX_FLASH_BLANK = 4;

// Installs GetFlashProtectionMode always and, with init flag 0x20000000, the
// Shadow RAM operations and the flash-ownership pair.
void _OxaNorlexSetupNvmOperations(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags);
void _OxaNorlexSetupNvmOperations(OXA_ADAPTER_HANDLE handle, std::uint32_t init_flags);

// The open's NVM step (init flag 0x20000000): norlex_init_nvm. A blank NVM
// opens (protection mode 4); any other failure gives 0xC86A2002.
OXA_STATUS _OxaNorlexOpenNvm(NORLEX_HW* hw);

OXA_STATUS _OxaNorlexGetShadowRamSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
OXA_STATUS _OxaNorlexGetNvmVersionString(OXA_ADAPTER_HANDLE handle, char* buffer);
BOOLEAN _OxaNorlexIsShadowRamPointerWord(OXA_ADAPTER_HANDLE handle, std::uint32_t offset);
OXA_STATUS _OxaNorlexReadETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id);
OXA_STATUS _OxaNorlexWriteETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t id);
OXA_STATUS _OxaNorlexReadPbaString(OXA_ADAPTER_HANDLE handle, char* buffer, std::uint32_t size);
OXA_STATUS _OxaNorlexReadShadowRam16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                     std::uint16_t* value);
OXA_STATUS _OxaNorlexReadShadowRamBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                           std::uint32_t count, std::uint16_t* buffer);
OXA_STATUS _OxaNorlexWriteShadowRam16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                      std::uint16_t value);
OXA_STATUS _OxaNorlexUpdateShadowRamSwChecksum(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlexCalculateShadowRamSwChecksum(OXA_ADAPTER_HANDLE handle,
                                                  std::uint16_t* checksum);
OXA_STATUS _OxaNorlexVerifyShadowRamSwChecksum(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlexWriteShadowRamImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                         std::uint32_t count, BOOLEAN keep,
                                         std::uint16_t* previous);
OXA_STATUS _OxaNorlexWriteSharedShadowRamImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                               std::uint32_t count, BOOLEAN keep,
                                               std::uint32_t ignored, std::uint16_t* previous);
std::uint32_t _OxaNorlexGetFlashProtectionMode(OXA_ADAPTER_HANDLE handle);
// Takes the NVM resource (access 1 to read, 2 to write) and marks it held.
OXA_STATUS _OxaNorlexAcquireFlashOwnership(OXA_ADAPTER_HANDLE handle, BOOLEAN write);
OXA_STATUS _OxaNorlexReleaseFlashOwnership(OXA_ADAPTER_HANDLE handle);

// Waits for the firmware's 0x0703 completion event of the update of module at
// the byte offset and length: 0, or 0xC86A0A02 when it failed or did not come
// within 80000 ms.
OXA_STATUS _OxaNorlexWaitForNvmUpdateCompletion(OXA_ADAPTER_HANDLE handle, std::uint32_t module,
                                                std::uint32_t offset, std::uint32_t length);

// The longest completion wait, in milliseconds.
inline constexpr std::uint32_t NORLEX_NVM_COMPLETION_LIMIT_MS = 80000;
