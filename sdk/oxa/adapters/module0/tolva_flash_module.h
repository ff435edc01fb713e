// The flash modules of Pembrix (OXA MAC id 68) and Zorpa (id 70): the module
// map behind the Shadow RAM pointer words, module reads and updates (the
// firmware through the free provisioning area and the hardware's
// authentication), module extraction from a combo image, the whole-flash
// erase, the image writers with the protected-region guard, verification
// against an image file, and the OTP with the Shadow RAM image load of
// flashless parts.
//
// Image buffers come from outside: every offset and size taken from one is
// checked against the buffer before it is used. The image parsers below take
// what they need of the device as a TOLVA_IMAGE_FACTS record, so they can be
// run without an adapter.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashinfo.h"

// Shadow RAM geometry and pointer words.
inline constexpr std::uint32_t TOLVA_SHADOW_RAM_BANK_BYTES = 0x1000;
inline constexpr std::uint32_t TOLVA_WORD_FW_POINTER = 0x10;
inline constexpr std::uint32_t TOLVA_WORD_FPA_POINTER = 0x40;
inline constexpr std::uint32_t TOLVA_WORD_FPA_SIZE = 0x41;
inline constexpr std::uint32_t TOLVA_WORD_OROM_POINTER = 0x4A;
inline constexpr std::uint32_t TOLVA_WORD_SECURED_POINTER_ALT = 0x7F0;

// ---------------------------------------------------------------------------
// Image parsers (no device access).

enum TOLVA_MODULE_PART : std::uint8_t { TOLVA_PART_PEMBRIX = 0, TOLVA_PART_ZORPA = 1 };

// What the image rules need of the device.
struct TOLVA_IMAGE_FACTS {
  TOLVA_MODULE_PART Part;
  std::uint32_t FlashSize;            // usable flash size in bytes
  OXA_STATUS Word4AStatus;            // Zorpa: status of reading device word 0x4A
  std::uint16_t Word4A;               // Zorpa: device word 0x4A
  OXA_STATUS DeviceModuleStatus;      // combo image: status of the device offset below
  std::uint32_t DeviceModuleOffset;   // combo image: device offset of Pembrix 7 / Zorpa 20
};

// A pointer word in bytes: bit 15 set counts 4 KB units.
constexpr std::uint32_t _OxaTolvaDecodePointer(std::uint16_t value) {
  return (value & 0x8000u) != 0 ? static_cast<std::uint32_t>(value & 0x7FFFu) * 0x1000u : value;
}
constexpr bool _OxaTolvaIsWordEmpty(std::uint16_t value) { return value == 0 || value == 0xFFFF; }

// Little-endian word w of an image of length bytes; 0xC86A2010 when the image
// is too short for it.
OXA_STATUS _OxaTolvaImageWord(const std::uint8_t* image, std::uint32_t length, std::uint32_t word,
                              std::uint16_t* value);
// The Shadow RAM bank rule: bank 0 when valid, else bank 1; 0xC86A2010 when
// neither bank is valid (or the image cannot hold the bank's word 0x12).
OXA_STATUS _OxaTolvaImageShadowRamBank(const std::uint8_t* image, std::uint32_t length,
                                       std::uint32_t* offset);
BOOLEAN _OxaTolvaImageIsModuleSupported(const TOLVA_IMAGE_FACTS& facts, OXA_FLASH_MODULE_ID id);
// Zorpa's pointer-word index of a module (20: 0x10, 29: 0x40, 35: 0x4A or 0x7F0).
OXA_STATUS _OxaTolvaImagePointerIndex(const TOLVA_IMAGE_FACTS& facts, OXA_FLASH_MODULE_ID id,
                                      std::uint16_t* index);
OXA_STATUS _OxaTolvaImageModuleOffset(const TOLVA_IMAGE_FACTS& facts, OXA_FLASH_MODULE_ID id,
                                      const std::uint8_t* image, std::uint32_t length,
                                      std::uint32_t* offset);
OXA_STATUS _OxaTolvaImageModuleSize(const TOLVA_IMAGE_FACTS& facts, OXA_FLASH_MODULE_ID id,
                                    const std::uint8_t* image, std::uint32_t length,
                                    std::uint32_t* size);
// A module inside a combo image: a pointer into the image and the module size.
// 0xC86A2036 (module empty) still sets the pointer.
OXA_STATUS _OxaTolvaImageModuleFromCombo(const TOLVA_IMAGE_FACTS& facts, OXA_FLASH_MODULE_ID id,
                                         std::uint8_t* image, std::uint32_t length,
                                         std::uint8_t** module, std::uint32_t* module_size);

// ---------------------------------------------------------------------------
// Installers of the flash operation set (ids 68 and 70; nothing for others).

void _OxaPembrixSetupFlashOperations(OXA_ADAPTER_HANDLE handle);
void _OxaZorpaSetupFlashOperations(OXA_ADAPTER_HANDLE handle);

// ---------------------------------------------------------------------------
// Module map (slots 198-206).

BOOLEAN _OxaPembrixIsFlashModuleSupported(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id);
BOOLEAN _OxaZorpaIsFlashModuleSupported(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id);
BOOLEAN _OxaPembrixIsFlashModuleSigned(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id);
OXA_STATUS _OxaPembrixGetFlashModulePointerOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                  std::uint32_t* word);
OXA_STATUS _OxaZorpaGetOptionRomPointer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                        std::uint16_t* word);
OXA_STATUS _OxaPembrixGetFlashModuleOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                           std::uint32_t* offset);
OXA_STATUS _OxaZorpaGetFlashModuleOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                         std::uint32_t* offset);
OXA_STATUS _OxaPembrixGetFlashModuleOffsetFromBuffer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                     const std::uint8_t* image, std::uint32_t length,
                                                     std::uint32_t* offset);
OXA_STATUS _OxaZorpaGetFlashModuleOffsetFromBuffer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                   const std::uint8_t* image, std::uint32_t length,
                                                   std::uint32_t* offset);
OXA_STATUS _OxaPembrixGetFlashModuleSize(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                         std::uint32_t* size);
OXA_STATUS _OxaZorpaGetFlashModuleSize(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                       std::uint32_t* size);
// image: length bytes.
OXA_STATUS _OxaPembrixGetFlashModuleSizeFromBuffer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                   std::uint16_t* image, std::uint32_t length,
                                                   std::uint32_t* size);
OXA_STATUS _OxaZorpaGetFlashModuleSizeFromBuffer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                 std::uint16_t* image, std::uint32_t length,
                                                 std::uint32_t* size);

// Ownership (slots 238, 239): reads take no semaphore.
OXA_STATUS _OxaPembrixAcquireFlashOwnership(OXA_ADAPTER_HANDLE handle, BOOLEAN for_write);
OXA_STATUS _OxaPembrixReleaseFlashOwnership(OXA_ADAPTER_HANDLE handle);

// ---------------------------------------------------------------------------
// Module read, write, update, combo image (slots 218, 226, 203).

OXA_STATUS _OxaPembrixReadFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                      std::uint8_t* buffer, std::uint32_t size);
OXA_STATUS _OxaZorpaReadFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                    std::uint8_t* buffer, std::uint32_t size);
// Writes a module image at a flash offset; modules 20 and 35 go through the
// hardware's authentication.
OXA_STATUS _OxaPembrixWriteFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                       std::uint32_t flash_offset, std::uint8_t* image, std::uint32_t* size);
OXA_STATUS _OxaPembrixUpdateFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                        std::uint8_t* image, std::uint32_t size);
OXA_STATUS _OxaZorpaUpdateFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                      std::uint8_t* image, std::uint32_t size);
OXA_STATUS _OxaPembrixGetModuleFromComboImage(OXA_ADAPTER_HANDLE handle, std::uint32_t id, std::uint8_t* image,
                                              std::uint32_t length, std::uint8_t** module,
                                              std::uint32_t* module_size);
OXA_STATUS _OxaZorpaGetModuleFromComboImage(OXA_ADAPTER_HANDLE handle, std::uint32_t id, std::uint8_t* image,
                                            std::uint32_t length, std::uint8_t** module,
                                            std::uint32_t* module_size);

// ---------------------------------------------------------------------------
// Erase and image writers (slots 224, 229, 233, 235).

OXA_STATUS _OxaPembrixEraseFlashImage(OXA_ADAPTER_HANDLE handle);
// options: bit 0 skips the erase, bit 1 is required (MAC preservation).
OXA_STATUS _OxaPembrixWriteFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                      std::uint32_t options, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaPembrixWriteFlashImageNoPreserve(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                                std::uint32_t length, OXA_FLASH_PROGRESS_CALLBACK progress);
bool _OxaPembrixIsWriteToProtectedRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t size);
bool _OxaZorpaIsWriteToProtectedRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t size);
OXA_STATUS _OxaPembrixWriteFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint8_t* data, std::uint32_t size,
                                       std::uint32_t offset, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaZorpaWriteFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint8_t* data, std::uint32_t size,
                                     std::uint32_t offset, OXA_FLASH_PROGRESS_CALLBACK progress);
// options: bit 1 keeps the configuration, bit 2 skips the option ROM (Pembrix).
OXA_STATUS _OxaPembrixWriteProtectedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                                 std::uint32_t length, std::uint32_t options,
                                                 OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaZorpaWriteProtectedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                               std::uint32_t length, std::uint32_t options,
                                               OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaPembrixWriteSharedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                              std::uint32_t options, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaZorpaWriteSharedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                            std::uint32_t options, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaPembrixSaveMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address, BOOLEAN copy);

// ---------------------------------------------------------------------------
// Verification (slots 240, 243).

OXA_STATUS _OxaPembrixVerifyFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t ignored, std::uint8_t* image,
                                  std::uint32_t image_size, std::uint32_t* failing_offset,
                                  OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaPembrixVerifyNvm(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t image_size,
                                std::uint32_t* ignored, std::uint32_t* failing_offset,
                                OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaZorpaVerifyFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t ignored, std::uint8_t* image,
                                std::uint32_t image_size, std::uint32_t* failing_offset,
                                OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaZorpaVerifyNvm(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t image_size,
                              std::uint32_t* ignored, std::uint32_t* failing_offset,
                              OXA_FLASH_PROGRESS_CALLBACK progress);

// ---------------------------------------------------------------------------
// OTP and Shadow RAM image load (slots 399-409, 404).

OXA_STATUS _OxaPembrixInitializeOtp(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaIsOtpAvailable(OXA_ADAPTER_HANDLE handle, BOOLEAN* available);
OXA_STATUS _OxaPembrixReadOtp32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS _OxaPembrixWriteOtp32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);
OXA_STATUS _OxaPembrixGetOtpLockBit(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* lock);
OXA_STATUS _OxaPembrixSetOtpLockBit(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t lock);
OXA_STATUS _OxaPembrixGetOtpProtectionStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* protection);
// Polls the OTP status register until (value & mask) == wanted; 0xC86A1009 at the limit.
OXA_STATUS _OxaPembrixWaitOtpStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t mask, std::uint32_t wanted,
                                    std::uint32_t limit_us, std::uint32_t step_us);
// Loads an image (length bytes, at most 2048 words) into the Shadow RAM.
OXA_STATUS _OxaTolvaFinishOtpWrite(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length);
OXA_STATUS _OxaTolvaWriteShadowRamWord(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint16_t value);
