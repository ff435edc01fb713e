// The 100G adapter module's flash: the layout of the NVM (the two Shadow RAM
// banks and the signed modules the pointer words place), the module map on
// the device and inside image buffers, the protection mode and the flash
// description; flash ownership, the access bracket of every NVM operation,
// and the reads through the firmware (bytes, words, dwords, modules, whole
// flash).
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"

// Shadow RAM banks and module sizes.
inline constexpr std::uint32_t NORL_SR_BANK_SIZE = 0x10000;
inline constexpr std::uint32_t NORL_SR_MODULE_SIZE = 0x10000;
inline constexpr std::uint32_t NORL_FLASH_SECTOR_SIZE = 4096;
inline constexpr std::uint32_t NORL_FLASH_READ_CHUNK = 4096;
inline constexpr std::uint32_t NORL_FLASH_WINDOW_OFFSET = 0x1000000;
inline constexpr std::uint16_t NORL_FLASH_ID_PROTECTED = 0xFAFA;
inline constexpr std::uint32_t NORL_FLASH_DEFAULT_SIZE = 0x800000;
// Smallest image whose second bank's control word can be read.
inline constexpr std::uint32_t NORL_IMAGE_MIN_FOR_BANKS = 0x10002;
inline constexpr std::uint32_t NORL_IMAGE_TYPE_HEADER = 20;
inline constexpr std::uint32_t NORL_IMAGE_SIGNATURE = 0x0FF0A55A;

// Registers.
inline constexpr std::uint32_t NORL_FLASH_EXPOSED_REGISTER = 0x9DE74;  // bit 3
inline constexpr std::uint32_t NORL_NVM_STATUS_REGISTER = 0xB6100;
inline constexpr std::uint32_t NORL_FLASH_ACCESS_REGISTER = 0xB6108;   // bit 6 clear: blank

// Protection modes.
inline constexpr std::uint32_t NORL_FLASH_PROTECTED = 0;
inline constexpr std::uint32_t NORL_FLASH_DEBUG = 1;
inline constexpr std::uint32_t NORL_FLASH_BLANK = 4;

// Read retries after a busy answer, and the pause before each.
inline constexpr std::uint32_t NORL_READ_BUSY_RETRIES = 3;
inline constexpr std::uint32_t NORL_READ_BUSY_PAUSE_MSEC = 50;

// ---- the access bracket ----

// What one operation took: the tools queue and (unless it was held) flash ownership.
struct NORL_ACCESS_BRACKET {
  bool tools_queue;
  bool ownership;
};

// Takes the tools queue and, unless held, ownership of the kind asked for;
// on failure nothing stays taken.
OXA_STATUS _OxaNorlOpenAccessBracket(OXA_ADAPTER_HANDLE handle, BOOLEAN write,
                                     NORL_ACCESS_BRACKET* bracket);
// Gives back what the bracket took.
void _OxaNorlCloseAccessBracket(OXA_ADAPTER_HANDLE handle, NORL_ACCESS_BRACKET* bracket);

// ---- module map ----

BOOLEAN _OxaNorlIsFlashModuleSupported(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id);
BOOLEAN _OxaNorlIsFlashModuleSigned(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id);
OXA_STATUS _OxaNorlGetFlashModulePointerOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                               std::uint32_t* pointer);
OXA_STATUS _OxaNorlGetFlashModuleSize(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                      std::uint32_t* size);
OXA_STATUS _OxaNorlGetFlashModuleOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                        std::uint32_t* offset);
OXA_STATUS _OxaNorlGetFlashModuleOffsetFromImage(OXA_ADAPTER_HANDLE handle, const std::uint8_t* image,
                                                 std::uint32_t image_size, OXA_FLASH_MODULE_ID id,
                                                 std::uint32_t* offset);
OXA_STATUS _OxaNorlGetFlashModuleSizeFromBuffer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                std::uint16_t* image, std::uint32_t image_size,
                                                std::uint32_t* size);
OXA_STATUS _OxaNorlGetModuleFromComboImage(OXA_ADAPTER_HANDLE handle, std::uint32_t id,
                                           std::uint8_t* image, std::uint32_t image_size,
                                           std::uint8_t** module, std::uint32_t* module_size);
OXA_STATUS _OxaNorlGetShadowRamValidBankOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t* offset);
OXA_STATUS _OxaNorlGetShadowRamValidBankOffsetFromImage(OXA_ADAPTER_HANDLE handle,
                                                        const std::uint8_t* image,
                                                        std::uint32_t image_size,
                                                        std::uint32_t* offset);
OXA_STATUS _OxaNorlGetFlashImageType(std::uint8_t* image, std::uint32_t size, std::uint32_t* type);
OXA_STATUS _OxaNorlGetFlashVerifyStartOffset(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                             std::uint32_t size, std::uint32_t* offset);
std::uint32_t _OxaNorlGetFlashProtectionMode(OXA_ADAPTER_HANDLE handle);

// ---- flash description ----

OXA_STATUS _OxaNorlReadDebugFlashInfo(OXA_ADAPTER_HANDLE handle);
void _OxaNorlStoreFlashAddress(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlMapAndIdFlash(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlGetFlashAddress(OXA_ADAPTER_HANDLE handle, volatile std::uint8_t** mapped,
                                   std::uint64_t* physical);
OXA_STATUS _OxaNorlSpiGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
OXA_STATUS _OxaNorlDiscoverFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
// Unmaps the flash window when one is mapped.
void _OxaNorlUnmapFlash(OXA_ADAPTER_HANDLE handle);

// ---- ownership and reads ----

OXA_STATUS _OxaNorlAcquireFlashOwnership(OXA_ADAPTER_HANDLE handle, BOOLEAN write);
OXA_STATUS _OxaNorlReleaseFlashOwnership(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
OXA_STATUS _OxaNorlReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS _OxaNorlReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS _OxaNorlReadFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                   std::uint32_t offset, std::uint8_t* buffer, std::uint32_t length);
OXA_STATUS _OxaNorlReadFlashImageByPages(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer,
                                         std::uint32_t* length, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaNorlReadFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer,
                                  std::uint32_t* length, OXA_FLASH_PROGRESS_CALLBACK progress);
