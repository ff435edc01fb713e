// The switch family's NVM layout, module access, checksums and image update.
//
// The Base Configuration module (22) sits at flash offset 0, 4096 bytes; it
// holds the 24-bit big-endian pointers and the size bytes (4 KB units) of
// the MAC-address module (23), module 24 and the banks A (26) and B (25), the
// active-bank selection (byte 11 bit 0, bytes 1-3), the version (bytes 4-7),
// the ETrackId (84-87, little-endian) and the combined checksum (126-127) over
// its bytes 0-125 and the active bank. A checksum is 0xBABA plus the byte sum.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/device_priv_i.h"
#include "sdk/oxa/src/oxaflash.h"

// Module ids run without a gap from 22 to 26, and the image writer, the verifier and the range
// check in _OxaSwivUpdateFlashModule count on that order: the Base Configuration module must come
// first and bank B before bank A.
inline constexpr OXA_FLASH_MODULE_ID SWIV_MODULE_BASE = 22;
inline constexpr OXA_FLASH_MODULE_ID SWIV_MODULE_MAC = 23;
inline constexpr OXA_FLASH_MODULE_ID SWIV_MODULE_24 = 24;
inline constexpr OXA_FLASH_MODULE_ID SWIV_MODULE_BANK_B = 25;
inline constexpr OXA_FLASH_MODULE_ID SWIV_MODULE_BANK_A = 26;
// Stands for whichever bank is in use rather than for a place in flash. _OxaSwivVerifyNvmModule
// turns it into 26 or 25 before any lookup, while _OxaSwivUpdateFlashModule refuses it, as 28 lies
// above its range.
inline constexpr OXA_FLASH_MODULE_ID SWIV_MODULE_ACTIVE_BANK = 28;
inline constexpr std::uint32_t SWIV_NVM_UNIT = 4096;
inline constexpr std::uint32_t SWIV_NVM_ETRACK_OFFSET = 84;
// Only bit 0 of this byte selects the bank, clear for A and set for B; code that changes it must
// keep the other seven bits.
inline constexpr std::uint32_t SWIV_NVM_BANK_BYTE = 11;
inline constexpr std::uint16_t SWIV_NVM_CHECKSUM_BASE = 0xBABA;
// Joins two checksums that each start from 0xBABA. 0xBABA + 0x4546 is 0x10000, so adding this
// value cancels one of the two start values in 16 bits and leaves 0xBABA plus both byte sums.
inline constexpr std::uint16_t SWIV_NVM_CHECKSUM_JOIN = 0x4546;
inline constexpr std::uint32_t SWIV_NVM_ETRACK_UNREAD = 0xDEADBEAF;

inline constexpr OXA_STATUS SWIV_OXA_POINTERS_CORRUPTED = 0xC86A2038;
inline constexpr OXA_STATUS SWIV_OXA_MODULE_NOT_FOR_DEVICE = 0xC86A201F;
inline constexpr OXA_STATUS SWIV_OXA_IMAGE_TOO_LARGE = 0xC86A203F;
// Reported when a module in the image is larger than the device's module of the same id; a smaller
// one is accepted and compared over its own length.
inline constexpr OXA_STATUS SWIV_OXA_EEPROM_SIZE_WRONG = 0xC86A201B;

// Image-writer flags.
inline constexpr std::uint32_t SWIV_IMAGE_NO_ERASE = 0x01;
// Without this flag both image writers copy the device's MAC addresses over those in the caller's
// image before writing, so the image buffer itself changes.
inline constexpr std::uint32_t SWIV_IMAGE_KEEP_IMAGE_MACS = 0x02;
// _OxaSwivWriteSharedFlashImageEx honours this flag; _OxaSwivWriteFlashImageEx writes the image as
// one region and has no module to leave out.
inline constexpr std::uint32_t SWIV_IMAGE_SKIP_MODULE_24 = 0x10;
// Drops the checks ahead of the module-by-module write. _OxaSwivWriteFlashImageEx does no
// validation whatever its flags are.
inline constexpr std::uint32_t SWIV_IMAGE_NO_VALIDATION = 0x20;

// ---- layout and module access ----
BOOLEAN _OxaSwivIsFlashModuleSupported(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id);
// NVM byte offset of a module's 24-bit pointer.
OXA_STATUS _OxaSwivGetFlashModulePointerOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID module,
                                               std::uint32_t* offset);
std::uint32_t _OxaSwivGetModuleSizeByteOffset(OXA_FLASH_MODULE_ID id);
std::uint32_t _OxaSwivGetModuleChecksumOffset(OXA_FLASH_MODULE_ID id);
OXA_STATUS _OxaSwivGetFlashModuleOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t* offset);
OXA_STATUS _OxaSwivGetFlashModuleSize(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t* size);
OXA_STATUS _OxaSwivGetFlashModuleSizeFromBuffer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                std::uint16_t* image, std::uint32_t length, std::uint32_t* size);
// The module pointer handed back refers to the caller's image, not to a copy, so a change made
// through it changes the image. SWIV_OXA_FLASH_REGION_EMPTY is the status verification logs as an
// empty module.
OXA_STATUS _OxaSwivGetModuleFromComboImage(OXA_ADAPTER_HANDLE handle, std::uint32_t id, std::uint8_t* image,
                                           std::uint32_t length, std::uint8_t** module, std::uint32_t* module_length);
bool _OxaSwivIsBankAActive(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivReadFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                   std::uint8_t* buffer, std::uint32_t length);
OXA_STATUS _OxaSwivWriteFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint8_t* buffer,
                                    std::uint32_t length);

// ---- checksums, ETrackId, version ----
OXA_STATUS _OxaSwivGetChecksumAreaSize(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t* size);
OXA_STATUS _OxaSwivCalculateModuleChecksum(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                           const std::uint8_t* bytes, std::uint32_t length, std::uint16_t* checksum);
OXA_STATUS _OxaSwivGetModuleChecksum(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint16_t* checksum);
OXA_STATUS _OxaSwivUpdateFlashModuleChecksum(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id);
OXA_STATUS _OxaSwivUpdateEepromChecksum(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivVerifyEepromChecksum(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivReadETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t* value);
OXA_STATUS _OxaSwivWriteETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t value);
OXA_STATUS _OxaSwivGetNvmVersionString(OXA_ADAPTER_HANDLE handle, char* text);
OXA_STATUS _OxaSwivGetETrackIdOffset(std::uint32_t* offset);

// ---- image update and verification ----
OXA_STATUS _OxaSwivUpdateFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                     std::uint8_t* buffer, std::uint32_t length);
// There is no length argument, so the caller must supply a buffer that covers byte 11 and the
// pointer slot of each module.
OXA_STATUS _OxaSwivPreserveModulePointers(OXA_ADAPTER_HANDLE handle, std::uint8_t* base);
OXA_STATUS _OxaSwivPreserveMacAddresses(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length);
// The combined checksum no longer fits after this call; follow it with a checksum update, as
// _OxaSwivUpdateFlashModule does.
OXA_STATUS _OxaSwivSetActiveBank(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id);
OXA_STATUS _OxaSwivValidateNvmImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length);
OXA_STATUS _OxaSwivValidateImageForUpdate(OXA_ADAPTER_HANDLE handle, std::uint32_t flags, std::uint8_t* image,
                                          std::uint32_t length);
OXA_STATUS _OxaSwivWriteSharedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                           std::uint32_t flags, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaSwivWriteFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                   OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaSwivWriteFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                     std::uint32_t flags, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaSwivVerifyNvmModule(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                   std::uint32_t id, std::uint32_t* failing_offset,
                                   OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaSwivVerifyNvm(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                             std::uint32_t* failing_module, std::uint32_t* failing_offset,
                             OXA_FLASH_PROGRESS_CALLBACK progress);
