// NVM image update of the 40G adapter module: single flash modules through
// the firmware's NVM erase and update commands (4 KB chunks, each awaited by
// its completion event, the NVM semaphore renewed before it runs out), the
// EMP reset that follows an EMP image write, whole images in the flat and the
// structured layout, the checks of an image against the running NVM before an
// update and the verification after it; and the layout transitions: the
// update type an image needs, the transition firmware, the flash
// rearrangement and the NVM bank switch.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module5/fjelk_eeprom.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"

// Option flags of the image writers.
inline constexpr std::uint32_t FJELK_IMAGE_OPT_RAW_ONLY = 0x1;
inline constexpr std::uint32_t FJELK_IMAGE_OPT_NO_MAC = 0x2;
inline constexpr std::uint32_t FJELK_IMAGE_OPT_SKIP_OPTION_ROM = 0x4;
inline constexpr std::uint32_t FJELK_IMAGE_OPT_NO_FEATURES = 0x8;
inline constexpr std::uint32_t FJELK_IMAGE_OPT_NO_VALIDATION = 0x20;
inline constexpr std::uint32_t FJELK_IMAGE_OPT_NO_SR_CONFIG = 0x80000000;
// Added in firmware recovery mode: no preservation of any kind.
inline constexpr std::uint32_t FJELK_IMAGE_OPT_RECOVERY = 0x8000004A;

// Check flags of the image validation.
inline constexpr std::uint32_t FJELK_VALIDATE_SECURITY_REVISION = 0x1;
inline constexpr std::uint32_t FJELK_VALIDATE_AREA_SIZES = 0x2;
inline constexpr std::uint32_t FJELK_VALIDATE_MODULE_ID = 0x4;
inline constexpr std::uint32_t FJELK_VALIDATE_MODULE_SIZE = 0x8;
inline constexpr std::uint32_t FJELK_VALIDATE_DEVICE_ID = 0x10;
inline constexpr std::uint32_t FJELK_VALIDATE_KEY = 0x20;
inline constexpr std::uint32_t FJELK_VALIDATE_ALL = 0x3F;

// Update types of an image.
inline constexpr std::uint32_t FJELK_UPDATE_FLAT = 1;
inline constexpr std::uint32_t FJELK_UPDATE_STRUCTURED = 2;
inline constexpr std::uint32_t FJELK_UPDATE_TO_FLAT = 3;
inline constexpr std::uint32_t FJELK_UPDATE_TO_STRUCTURED = 4;

// Directions of the firmware's flash rearrangement.
inline constexpr std::uint8_t FJELK_REARRANGE_TO_FLAT = 32;
inline constexpr std::uint8_t FJELK_REARRANGE_TO_STRUCTURED = 64;

// Status codes of the update paths.
inline constexpr OXA_STATUS FJELK_OXA_MODULE_NOT_SUPPORTED = 0xC86A201F;
inline constexpr OXA_STATUS FJELK_OXA_ALLOCATION_FAILED = 0xC86A2013;
inline constexpr OXA_STATUS FJELK_OXA_ERASE_FAILED = 0xC86A2025;
inline constexpr OXA_STATUS FJELK_OXA_UPDATE_TIMEOUT = 0xC86A0004;
inline constexpr OXA_STATUS FJELK_OXA_LOWER_SECURITY_REVISION = 0xC86A205A;
inline constexpr OXA_STATUS FJELK_OXA_POWER_CYCLE_NEEDED = 0x086A2057;
inline constexpr OXA_STATUS FJELK_OXA_REBOOT_NEEDED = 0x086A2058;
inline constexpr OXA_STATUS FJELK_OXA_MODULE_UPDATE_FAILED = 0xC86A2F00;  // | module id

// Register the whole-image update sets to 31 and restores at its end.
inline constexpr std::uint32_t FJELK_UPDATE_GUARD_REGISTER = 0xB8180;
inline constexpr std::uint32_t FJELK_UPDATE_GUARD_VALUE = 31;
// Smallest whole image.
inline constexpr std::uint32_t FJELK_MIN_IMAGE_SIZE = 0x400000;
// The NVM semaphore is taken again when fewer ticks than this remain.
inline constexpr std::uint32_t FJELK_SEMAPHORE_RENEW_TICKS = 80000000;

// TRUE when the NVM semaphore must be taken again before the next chunk: the
// time left is the signed difference of the deadline and the 32-bit device
// timer, so a deadline already passed, or one that lies beyond a timer wrap,
// is measured correctly.
BOOLEAN _OxaFjelkNvmSemaphoreNeedsRenewal(std::uint64_t deadline, std::uint32_t timer);

// ---- single modules ----
OXA_STATUS _OxaFjelkUpdateFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                      std::uint32_t offset, std::uint8_t* data, std::uint32_t size);
OXA_STATUS _OxaFjelkUpdateFlashModuleEx(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                        std::uint32_t preservation, std::uint32_t offset,
                                        std::uint8_t* data, std::uint32_t size);
OXA_STATUS _OxaFjelkEraseFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id);
OXA_STATUS _OxaFjelkWriteFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                     std::uint32_t preservation, std::uint8_t* data,
                                     std::uint32_t length);

// ---- single modules through the operating system's driver ----
// The update waits for the driver, erases the module's FPA area and writes
// the module; the write sends it in 4 KB chunks (partial: the caller asked
// for a part of the module only, which the driver cannot do).
OXA_STATUS _OxaFjelkBaseDriverUpdateFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                std::uint32_t offset, std::uint8_t* data, std::uint32_t size);
OXA_STATUS _OxaFjelkBaseDriverUpdateFlashModuleEx(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                  std::uint32_t preservation, std::uint32_t offset,
                                                  std::uint8_t* data, std::uint32_t size);
OXA_STATUS _OxaFjelkBaseDriverWriteFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                               std::uint32_t preservation, BOOLEAN partial,
                                               std::uint8_t* data, std::uint32_t size);

// ---- whole images ----
OXA_STATUS _OxaFjelkWriteSharedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                            std::uint32_t length, std::uint32_t options,
                                            OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaFjelkWriteFlatFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                        std::uint32_t length, std::uint32_t options,
                                        OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaFjelkWriteStructuredFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                              std::uint32_t length, std::uint32_t options,
                                              OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaFjelkPreUpdateEmpImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                      std::uint32_t length);
OXA_STATUS _OxaFjelkIsAdaptiveNvmEnabled(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                         std::uint32_t length, std::uint8_t* image_has,
                                         std::uint8_t* device_has);
OXA_STATUS _OxaFjelkValidateImageForUpdate(OXA_ADAPTER_HANDLE handle, std::uint32_t checks,
                                           std::uint8_t* image, std::uint32_t length);
OXA_STATUS _OxaFjelkVerifyNvm(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                              std::uint32_t* failed_module, std::uint32_t* difference_offset,
                              OXA_FLASH_PROGRESS_CALLBACK progress);

// ---- layout transitions and bank switching ----
OXA_STATUS _OxaFjelkGetRequiredUpdateType(OXA_ADAPTER_HANDLE handle, std::uint32_t* type,
                                          std::uint8_t* image, std::uint32_t length);
std::uint8_t _OxaFjelkIsTransitionFwAvailable(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkTransitionToFlatNvm(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                        std::uint32_t length, std::uint32_t options,
                                        OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaFjelkTransitionToStructuredNvm(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                              std::uint32_t length, std::uint32_t options,
                                              OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaFjelkSwitchNvmBank(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkRearrangeFlash(OXA_ADAPTER_HANDLE handle, std::uint8_t direction);

// Fills the update slots of the operation table (normal mode; the image
// validation in every mode).
void _OxaFjelkSetupUpdateOperations(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags);
