// Module-by-module NVM updates of the Yarvel and Mendo parts: each changed
// module goes into the free provisioning area and is then made current (by
// exchanging Shadow RAM pointers on Yarvel, by the firmware's apply request
// on the Mendo parts), the Shadow RAM last. Also the Mendo image validation
// against the running NVM and the unprotected Mendo image write and verify.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"

// Image-write flags.
inline constexpr std::uint32_t VARN_IMAGE_KEEP_IMAGE_MAC = 0x2;
inline constexpr std::uint32_t VARN_IMAGE_SKIP_OPTION_ROM = 0x4;
inline constexpr std::uint32_t VARN_IMAGE_SKIP_VALIDATION = 0x20;

// Validation flags.
inline constexpr std::uint32_t VARN_VALIDATE_SECURITY_REVISION = 0x01;
inline constexpr std::uint32_t VARN_VALIDATE_FREE_AREA_SIZE = 0x02;
inline constexpr std::uint32_t VARN_VALIDATE_MODULE_ID = 0x04;
inline constexpr std::uint32_t VARN_VALIDATE_MODULE_SIZE = 0x08;
inline constexpr std::uint32_t VARN_VALIDATE_DEVICE_ID = 0x10;
inline constexpr std::uint32_t VARN_VALIDATE_KEY = 0x20;

// A failed module of an image write: this | module id (no text of its own).
inline constexpr OXA_STATUS VARN_OXA_MODULE_FAILED = 0xC86A2F00;
inline constexpr OXA_STATUS VARN_OXA_AUTHENTICATION_FAILED = 0xC86A2039;
inline constexpr OXA_STATUS VARN_OXA_AUTHENTICATION_TIMEOUT = 0xC86A203B;
inline constexpr OXA_STATUS VARN_OXA_UPDATE_IN_PROGRESS = 0xC86A2044;
inline constexpr OXA_STATUS VARN_OXA_LOWER_SECURITY_REVISION = 0xC86A205A;
inline constexpr OXA_STATUS VARN_OXA_AREA_TOO_SMALL = 0xC86A203F;

// Firmware progress counter; it rises once new firmware runs.
inline constexpr std::uint32_t VARN_FW_PROGRESS_COUNTER = 0x15F40;
// Image-update lock bit of the software/firmware synchronisation register.
inline constexpr std::uint32_t VARN_IMAGE_UPDATE_LOCK = 0x200;

// Yarvel (installed for MAC type 0x30003).
OXA_STATUS _OxaYarvelWriteSharedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                             std::uint32_t length, std::uint32_t flags,
                                             OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaYarvelUpdateFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                       std::uint8_t* data, std::uint32_t length);
OXA_STATUS _OxaYarvelWriteProtectedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                                std::uint32_t length, std::uint32_t flags,
                                                OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaYarvelWriteFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint8_t* data,
                                      std::uint32_t* length);

// Mendo parts.
OXA_STATUS _OxaMendoWriteSharedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                            std::uint32_t length, std::uint32_t flags,
                                            OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaMendoValidateImageForUpdate(OXA_ADAPTER_HANDLE handle, std::uint32_t flags, std::uint8_t* image,
                                           std::uint32_t length);
OXA_STATUS _OxaMendoUpdateFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                      std::uint8_t* data, std::uint32_t length);
// WriteFlashImage on secured flash (protection mode 0, and MendoEM_a).
OXA_STATUS _OxaMendoWriteProtectedFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                             std::uint32_t length, OXA_FLASH_PROGRESS_CALLBACK progress);
// WriteFlashImage and VerifyFlash on unsecured flash.
OXA_STATUS _OxaMendoWriteFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                    OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaMendoVerifyFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t start_offset, std::uint8_t* image,
                                std::uint32_t length, std::uint32_t* mismatch_offset,
                                OXA_FLASH_PROGRESS_CALLBACK progress);

OXA_STATUS _OxaMendoWriteProtectedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                               std::uint32_t length, std::uint32_t flags,
                                               OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaMendoWriteFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint8_t* data,
                                     std::uint32_t* length);
OXA_STATUS _OxaMendoApplyFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id);
std::uint8_t _OxaMendoGetFirmwareModuleCode(OXA_FLASH_MODULE_ID id);
std::uint8_t _OxaMendoReadUpdateBehavior(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaMendoPrepareImageShadowRam(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length);
