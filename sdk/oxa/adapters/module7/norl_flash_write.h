// The 100G adapter module's NVM writes: Shadow RAM words and images, the
// checksum update and the commit of the Shadow RAM to flash; module erase and
// page writes with their completion events, write-activate, partial module
// updates, pending updates and rollback, and the activation of new firmware;
// whole-image updates with the image checks that come before them; the
// preserved-field area (PFA) the checks and MAC copies read.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"

// SDK update flags handed through module and image updates.
inline constexpr std::uint32_t NORL_UPDATE_SKIP_OROM = 0x4;
inline constexpr std::uint32_t NORL_UPDATE_NO_VALIDATION = 0x20;
inline constexpr std::uint32_t NORL_UPDATE_MODE_2 = 0x80;
inline constexpr std::uint32_t NORL_UPDATE_EARLY_FW_WORKAROUND = 0x100;
inline constexpr std::uint32_t NORL_UPDATE_MODE_0 = 0x200;
inline constexpr std::uint32_t NORL_UPDATE_MODE_4 = 0x400;
inline constexpr std::uint32_t NORL_UPDATE_SKIP_NETLIST = 0x800;
inline constexpr std::uint32_t NORL_UPDATE_ACTIVATE_NVM = 0x1000;
inline constexpr std::uint32_t NORL_UPDATE_ACTIVATE_OROM = 0x2000;
inline constexpr std::uint32_t NORL_UPDATE_ACTIVATE_NETLIST = 0x4000;
inline constexpr std::uint32_t NORL_UPDATE_SKIP_ACTIVATION = 0x8000;
inline constexpr std::uint32_t NORL_UPDATE_ROLLBACK = 0x10000;
inline constexpr std::uint32_t NORL_UPDATE_NO_FW_RESET = 0x20000;
inline constexpr std::uint32_t NORL_UPDATE_ROLLBACK_PENDING = 0x40000;
inline constexpr std::uint32_t NORL_UPDATE_ACTIVATE_ANY =
    NORL_UPDATE_ACTIVATE_NVM | NORL_UPDATE_ACTIVATE_OROM | NORL_UPDATE_ACTIVATE_NETLIST;

// Pending-update bits of OxaIsPendingUpdate.
inline constexpr std::uint32_t NORL_PENDING_OROM = 0x80000;
inline constexpr std::uint32_t NORL_PENDING_NETLIST = 0x100000;
inline constexpr std::uint32_t NORL_PENDING_NVM = 0x200000;

// Check flags of the image validation.
inline constexpr std::uint32_t NORL_CHECK_SECURITY_REVISION = 0x01;
inline constexpr std::uint32_t NORL_CHECK_MODULE_ID = 0x04;
inline constexpr std::uint32_t NORL_CHECK_MODULE_SIZE = 0x08;
inline constexpr std::uint32_t NORL_CHECK_DEVICE_ID = 0x10;
inline constexpr std::uint32_t NORL_CHECK_PUBLIC_KEY = 0x20;
inline constexpr std::uint32_t NORL_CHECK_OROM = 0x40;

// Whole-image sizes.
inline constexpr std::uint32_t NORL_IMAGE_MIN_SIZE = 0x7FF000;
inline constexpr std::uint32_t NORL_IMAGE_MAX_SIZE = 0x1000000;

// Status codes of the write side.
inline constexpr OXA_STATUS NORL_OXA_RO_WORD = 0xC86A203E;
inline constexpr OXA_STATUS NORL_OXA_FLASH_ERASE_FAILED = 0xC86A2025;
inline constexpr OXA_STATUS NORL_OXA_OWNERSHIP_FAILED = 0xC86A2051;
inline constexpr OXA_STATUS NORL_OXA_MODULE_UPDATE_FAILED = 0xC86A2F00;  // | module id
inline constexpr OXA_STATUS NORL_OXA_MIN_SEC_REV_UNCHANGED = 0xC86A2FFE;
inline constexpr OXA_STATUS NORL_OXA_LOWER_SECURITY_REVISION = 0xC86A205A;
inline constexpr OXA_STATUS NORL_OXA_EEPROM_IMAGE_BAD = 0xC86A200B;
inline constexpr OXA_STATUS NORL_OXA_POWER_CYCLE_NEEDED = 0x086A2057;
inline constexpr OXA_STATUS NORL_OXA_REBOOT_NEEDED = 0x086A2058;

// Polls of the completion waits: each adds 100 (200 after "no work") to a
// counter that ends the wait at this value.
inline constexpr std::uint32_t NORL_COMPLETION_COUNTER_LIMIT = 80000000;

// ---- Shadow RAM writes ----

OXA_STATUS _OxaNorlWriteShadowRam16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value);
OXA_STATUS _OxaNorlUpdateShadowRamSwChecksum(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlWriteShadowRamImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t count,
                                       BOOLEAN keep, std::uint16_t* previous);
OXA_STATUS _OxaNorlWriteSharedShadowRamImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                             std::uint32_t count, BOOLEAN keep, std::uint32_t unused,
                                             std::uint16_t* previous);
OXA_STATUS _OxaNorlDumpShadowRam(OXA_ADAPTER_HANDLE handle);

// ---- module writes and activation ----

OXA_STATUS _OxaNorlWaitForNvmUpdateCompletion(OXA_ADAPTER_HANDLE handle, std::uint32_t module_id,
                                              std::uint32_t offset, std::uint32_t length);
OXA_STATUS _OxaNorlWaitForEventCompletion(OXA_ADAPTER_HANDLE handle, std::uint16_t opcode);
OXA_STATUS _OxaNorlWriteActivate(OXA_ADAPTER_HANDLE handle, std::uint32_t flags);
// The flash's valid Shadow RAM bank (its byte offset) and that bank's
// control word; false when either cannot be read.
bool _OxaNorlReadFlashValidBank(OXA_ADAPTER_HANDLE handle, std::uint32_t* bank, std::uint16_t* control);
OXA_STATUS _OxaNorlSaveFactorySettings(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlEraseFlashModuleFpa(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id);
OXA_STATUS _OxaNorlWriteFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint8_t* data,
                                    std::uint32_t* length, std::uint32_t flags);
OXA_STATUS _OxaNorlUpdateFlashModuleEx(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                       std::uint8_t* data, std::uint32_t length, std::uint32_t flags);
OXA_STATUS _OxaNorlUpdateFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                     std::uint8_t* data, std::uint32_t length);
OXA_STATUS _OxaNorlIsPendingUpdate(OXA_ADAPTER_HANDLE handle, std::uint32_t* flags);
OXA_STATUS _OxaNorlCheckRollback(OXA_ADAPTER_HANDLE handle, std::uint32_t flags);
OXA_STATUS _OxaNorlActivateNewFirmware(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlWaitForResetCompletion(OXA_ADAPTER_HANDLE handle);
// Update-mode value (command flags bits 1-2) and the write-activate byte of a flags word.
std::uint8_t _OxaNorlUpdateModeBits(std::uint32_t flags);
std::uint8_t _OxaNorlActivateFlagsByte(std::uint32_t flags);
// Default flags of OxaUpdateFlashModule for a module.
std::uint32_t _OxaNorlDefaultUpdateFlags(OXA_FLASH_MODULE_ID id);

// ---- whole-image update and validation ----

OXA_STATUS _OxaNorlWriteSharedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size,
                                           std::uint32_t flags, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaNorlVerifyNvm(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size,
                             std::uint32_t* module_id, std::uint32_t* mismatch,
                             OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaNorlValidateImageForUpdate(OXA_ADAPTER_HANDLE handle, std::uint32_t checks, std::uint8_t* image,
                                          std::uint32_t size);
OXA_STATUS _OxaNorlUpdateMinimalSecurityRevision(OXA_ADAPTER_HANDLE handle, std::uint32_t flags);
OXA_STATUS _OxaNorlApplyUpdateWorkaround(OXA_ADAPTER_HANDLE handle, std::uint8_t* module, std::uint32_t length);

// ---- preserved-field area ----

OXA_STATUS _OxaNorlFindPfaSubmoduleOffsetInBuffer(OXA_ADAPTER_HANDLE handle, std::uint16_t type,
                                                  std::uint16_t* pfa, std::uint16_t length,
                                                  std::uint16_t* offset);
OXA_STATUS _OxaNorlFindPfaSubmoduleInBuffer(OXA_ADAPTER_HANDLE handle, std::uint16_t type, std::uint16_t* pfa,
                                            std::uint16_t length, std::uint16_t** data,
                                            std::uint32_t* data_length);
OXA_STATUS _OxaNorlGetPfaOffsetAndSize(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t count,
                                       std::uint16_t* length, std::uint16_t* copy);
OXA_STATUS _OxaNorlGetPfaSubmoduleOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t type, std::uint16_t* image,
                                         std::uint32_t count, std::uint32_t* offset);
OXA_STATUS _OxaNorlReadPfaSubmodule(OXA_ADAPTER_HANDLE handle, std::uint32_t type, std::uint16_t* image,
                                    std::uint32_t count, std::uint16_t* value);
OXA_STATUS _OxaNorlUpdateChecksumInBuffer(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size);
// Copies the device's MAC addresses into a Shadow RAM image.
OXA_STATUS _OxaNorlWriteMacAddressToImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t count);
