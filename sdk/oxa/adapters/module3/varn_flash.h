// The 10G adapter module's flash side: mapping and identifying the flash
// behind the flash BAR, the size the NVM declares, the erase opcodes, the
// protection and recovery modes, flash ownership, the Yarvel erase through
// the flash access register, the Mendo-parts flash operation installer, and
// the flash modules (which exist, where they lie, how large they are, how to
// read one from the device or find one in an NVM image held in memory).
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"

// ---- identification, size, ownership, erase ----

OXA_STATUS _OxaVarnMapAndIdFlash(OXA_ADAPTER_STRUCTURE* record);
// Unmaps the flash window the identification left mapped (release).
void _OxaVarnUnmapFlash(OXA_ADAPTER_STRUCTURE* record);
void _OxaVarnSetupSerialFlashInterface(OXA_ADAPTER_STRUCTURE* record);
void _OxaVarnAcquireSerialFlashAccess(OXA_ADAPTER_STRUCTURE* record);
void _OxaVarnReleaseSerialFlashAccess(OXA_ADAPTER_STRUCTURE* record);
void _OxaVarnWriteFlopRegister(OXA_ADAPTER_STRUCTURE* record);
OXA_STATUS _OxaMendoIdentifyFlashByFirmware(OXA_ADAPTER_STRUCTURE* record);
// Sector 0-511, or 0xFFFFFFFF for the whole device.
OXA_STATUS _OxaVarnEraseFlashSector(OXA_ADAPTER_STRUCTURE* record, std::uint32_t sector);
void _OxaVarnInstallFlashOperations(OXA_ADAPTER_STRUCTURE* record);

OXA_STATUS _OxaVarnGetFlashMemoryAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* mapped,
                                         std::uint32_t* physical);
OXA_STATUS _OxaVarnGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
OXA_STATUS _OxaVarnGetFlashId(OXA_ADAPTER_HANDLE handle, std::uint16_t* id);
OXA_STATUS _OxaVarnGetFlashInfoStructure(OXA_ADAPTER_HANDLE handle, OXA_FLASH_INFO* info);
std::uint32_t _OxaVarnGetEepromFlashSize(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnFlashWriteEnable(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnFlashWriteDisable(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFrandleAcquireFlashOwnership(OXA_ADAPTER_HANDLE handle, BOOLEAN write);
OXA_STATUS _OxaFrandleReleaseFlashOwnership(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnAcquireFlashOwnership(OXA_ADAPTER_HANDLE handle, BOOLEAN write);
OXA_STATUS _OxaVarnReleaseFlashOwnership(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaYarvelEraseFlashImage(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaYarvelEraseFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t size);
OXA_STATUS _OxaYarvelGetFlashVerifyStartOffset(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                               std::uint32_t size, std::uint32_t* offset);
std::uint32_t _OxaMendoGetFlashProtectionMode(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaVarnGetFirmwareRecoveryMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode);
OXA_STATUS _OxaVarnReloadNvm(OXA_ADAPTER_HANDLE handle);

// ---- flash modules ----

BOOLEAN _OxaYarvelIsFlashModuleSupported(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id);
BOOLEAN _OxaMendoIsFlashModuleSupported(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id);
BOOLEAN _OxaMendoemIsFlashModuleSupported(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id);
BOOLEAN _OxaVarnIsFlashModuleSigned(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id);
OXA_STATUS _OxaYarvelGetFlashModuleSize(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t* size);
OXA_STATUS _OxaMendoGetFlashModuleSize(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t* size);
OXA_STATUS _OxaYarvelGetFlashModulePointerOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                 std::uint32_t* word);
OXA_STATUS _OxaMendoGetFlashModulePointerOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                std::uint32_t* word);
OXA_STATUS _OxaYarvelGetFlashModuleOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t* offset);
OXA_STATUS _OxaMendoGetFlashModuleOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t* offset);
OXA_STATUS _OxaYarvelReadFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                     std::uint8_t* buffer, std::uint32_t count);
OXA_STATUS _OxaMendoReadFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                    std::uint8_t* buffer, std::uint32_t count);
OXA_STATUS _OxaYarvelGetFlashModuleSizeFromBuffer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                  std::uint16_t* image, std::uint32_t length, std::uint32_t* size);
OXA_STATUS _OxaMendoGetFlashModuleSizeFromBuffer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                 std::uint16_t* image, std::uint32_t length, std::uint32_t* size);
OXA_STATUS _OxaYarvelGetModuleFromComboImage(OXA_ADAPTER_HANDLE handle, std::uint32_t id, std::uint8_t* image,
                                             std::uint32_t length, std::uint8_t** module, std::uint32_t* module_length);
OXA_STATUS _OxaMendoGetModuleFromComboImage(OXA_ADAPTER_HANDLE handle, std::uint32_t id, std::uint8_t* image,
                                            std::uint32_t length, std::uint8_t** module, std::uint32_t* module_length);
OXA_STATUS _OxaMendoGetFirmwareVersion(OXA_ADAPTER_HANDLE handle, char* text);

// ---- image helpers (no device access; the fuzz target drives them) ----

enum class VarnNvmLayout { kYarvel, kMendo, kMendoem };

// Module size inside an image for the ids whose size the image decides (the
// Mendo parts: ids 0, 7, 9, 12, 20, 21, 29). `length` in bytes. 1 for an id
// the layout does not size from an image.
OXA_STATUS _OxaVarnImageModuleSize(VarnNvmLayout layout, std::uint32_t id, const std::uint8_t* image,
                                   std::uint32_t length, std::uint32_t* size);
// Finds module `id` of `module_length` bytes in an image: valid bank, pointer
// word, bounds. The module pointer is cleared first; on success it points
// into the image. The caller has checked that the id is supported.
OXA_STATUS _OxaVarnFindModuleInImage(VarnNvmLayout layout, std::uint32_t id, const std::uint8_t* image,
                                     std::uint32_t length, std::uint32_t module_length, const std::uint8_t** module,
                                     std::uint32_t* found_length);
