// Flash of the 40G adapter module: where the flash window sits behind the
// register BAR, its mapping and identification, the read paths (mapped
// window, firmware NVM reads), flash ownership, and the flash modules located
// through the Shadow RAM pointer words.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/oxaflashswi.h"

// Declares the calls for mapping, identifying, reading, writing and erasing the flash, with the
// status codes, register offsets and control bits they go with. The functions take the adapter
// handle, apart from the two serial access hooks, which take the adapter record. Reads come in 32,
// 16 and 8-bit widths for three paths (mapped window, admin queue, bit-banging), writes in the
// same widths for two (mapped window and EMP). Values come back through pointer parameters, while
// OXA_STATUS reports how the call went. Two kinds of access are bracketed by acquire and release
// calls: general flash ownership and the serial handshake.
inline constexpr OXA_STATUS FJELK_OXA_FLASH_READ_FAILED = 0xC86A2052;
inline constexpr OXA_STATUS FJELK_OXA_FLASH_NOT_PRESENT = 0xC86A200D;
inline constexpr OXA_STATUS FJELK_OXA_FLASH_NOT_MAPPED = 0xC86A2031;
inline constexpr OXA_STATUS FJELK_OXA_FLASH_IMAGE_BAD = 0xC86A2010;
inline constexpr OXA_STATUS FJELK_OXA_FLASH_INDEX_BAD = 0xC86A200F;
// Lies outside the 0xC86A20xx group of the flash codes above, so a test on that range does not
// catch it.
inline constexpr OXA_STATUS FJELK_OXA_NOT_SUPPORTED_IN_MODE = 0xC86A0007;
// Has the 16-bit type that _OxaFjelkGetFlashId hands back, so the two compare directly without a
// cast.
inline constexpr std::uint16_t FJELK_PROTECTED_FLASH_ID = 0xFEFE;
inline constexpr std::uint32_t FJELK_FLASH_CONTROL = 0xB6108;
inline constexpr std::uint32_t FJELK_BAR_CONTROL = 0xBE484;
// 65536 is one more than a uint16_t can hold, so bank offsets need 32-bit arithmetic; in 16 bits
// this size would become 0.
inline constexpr std::uint32_t FJELK_SHADOW_RAM_BANK_SIZE = 0x10000;
inline constexpr std::uint32_t FJELK_EMP_FLASH_COMMAND = 0xB6120;
inline constexpr std::uint32_t FJELK_EMP_FLASH_DATA = 0xB6124;
// Flash control register bits.
inline constexpr std::uint32_t FJELK_FLA_REQUEST = 0x10;
// The grant is the bit right above the request: 0x10 asks, 0x20 answers, and a register value with
// both set shows 0x30 in these bits.
inline constexpr std::uint32_t FJELK_FLA_GRANT = 0x20;
inline constexpr std::uint32_t FJELK_FLA_SECTOR_ERASE = 0x20000000;
// Bit 30 sits between the sector erase bit (29) and the bulk erase bit (31). Test it with this
// exact mask, since a wider one would mix erase bits into the busy state.
inline constexpr std::uint32_t FJELK_FLA_BUSY = 0x40000000;
// The top bit of the register. Keep values that carry it in unsigned types: as a signed 32-bit
// number it is negative and sign-extends when widened.
inline constexpr std::uint32_t FJELK_FLA_BULK_ERASE = 0x80000000;

// ---- mapping (adapter initialisation and release) ----
void _OxaFjelkStoreFlashAddress(OXA_ADAPTER_HANDLE handle);
void _OxaFjelkSetSerialFlashInterface(OXA_ADAPTER_HANDLE handle);
// Of the mapping calls, this one and _OxaFjelkAqDiscoverFlashSize return a status. The others
// return void, so a caller of _OxaFjelkRemapFlash gets no direct word on whether the new mapping
// worked.
OXA_STATUS _OxaFjelkMapAndIdFlash(OXA_ADAPTER_HANDLE handle);
// Unmaps the window when mapped (nothing otherwise).
void _OxaFjelkUnmapFlash(OXA_ADAPTER_HANDLE handle);
// Unmaps, takes the size as the flash size and maps again.
void _OxaFjelkRemapFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t size);
OXA_STATUS _OxaFjelkAqDiscoverFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);

// ---- operations ----
std::uint32_t _OxaFjelkIsBlankFlashMode(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
OXA_STATUS _OxaFjelkGetFlashId(OXA_ADAPTER_HANDLE handle, std::uint16_t* id);
OXA_STATUS _OxaFjelkGetFlashInfoStructure(OXA_ADAPTER_HANDLE handle, OXA_FLASH_INFO* info);
// Both times are in milliseconds and have the same type, timeout first and poll interval second;
// swapped arguments compile without a warning.
BOOLEAN _OxaFjelkIsFlashBusy(OXA_ADAPTER_HANDLE handle, std::uint32_t timeout_ms,
                             std::uint32_t poll_ms);
// The result pointer has the width of the read, so passing a variable of the wrong width fails to
// compile. The write functions take their value directly and give no such protection.
OXA_STATUS _OxaFjelkMemReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                   std::uint32_t* value);
OXA_STATUS _OxaFjelkMemReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                   std::uint16_t* value);
OXA_STATUS _OxaFjelkMemReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                  std::uint8_t* value);
// The admin queue reads have the same signatures as the mapped and bit-banged reads of equal
// width, so one function pointer type serves all three paths. Keep them in step when a parameter
// changes.
OXA_STATUS _OxaFjelkAqReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                  std::uint32_t* value);
OXA_STATUS _OxaFjelkAqReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                  std::uint16_t* value);
OXA_STATUS _OxaFjelkAqReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                 std::uint8_t* value);
// The length goes in by pointer, so the caller needs a variable of its own for it and cannot pass
// a constant.
OXA_STATUS _OxaFjelkReadFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer,
                                   std::uint32_t* length, OXA_FLASH_PROGRESS_CALLBACK progress);
// Bit-banged reads belong to the path guarded by _OxaFjelkAcquireSerialFlashAccess, not to the one
// behind _OxaFjelkAcquireFlashOwnership.
OXA_STATUS _OxaFjelkBitBangReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                       std::uint32_t* value);
OXA_STATUS _OxaFjelkBitBangReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                       std::uint16_t* value);
OXA_STATUS _OxaFjelkBitBangReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                      std::uint8_t* value);
// FL_REQ/FL_GNT handshake for bit-banged access (blank-flash or debug mode only).
OXA_STATUS _OxaFjelkAcquireSerialFlashAccess(OXA_ADAPTER_HANDLE handle);
// Counterpart of _OxaFjelkAcquireSerialFlashAccess. It returns void, so cleanup paths can call it
// without losing the status they are about to return.
void _OxaFjelkReleaseSerialFlashAccess(OXA_ADAPTER_HANDLE handle);
// Hooks the adapter layer calls around every bit-banged transfer.
void _OxaFjelkSerialFlashPreAccess(OXA_ADAPTER_STRUCTURE* record);
void _OxaFjelkSerialFlashPostAccess(OXA_ADAPTER_STRUCTURE* record);
OXA_STATUS _OxaFjelkMemWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                    std::uint32_t value);
// A wider argument is narrowed silently on the way in: 0x12345678 arrives here as 0x5678, and in
// the 8-bit variant as 0x78.
OXA_STATUS _OxaFjelkMemWriteFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                    std::uint16_t value);
OXA_STATUS _OxaFjelkMemWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                   std::uint8_t value);
OXA_STATUS _OxaFjelkEmpWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                    std::uint32_t value);
OXA_STATUS _OxaFjelkEmpWriteFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                    std::uint16_t value);
OXA_STATUS _OxaFjelkEmpWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                   std::uint8_t value);
// Clears the serial part's protection bits (Dervosk class, before raw writes and erases).
void _OxaFjelkUnprotectFlash(OXA_ADAPTER_HANDLE handle);
// Takes a sector number where _OxaFjelkEraseFlashRegion takes an offset and a size. Both are plain
// 32-bit values, so the compiler does not notice when one is passed for the other.
OXA_STATUS _OxaFjelkEraseFlashSector(OXA_ADAPTER_HANDLE handle, std::uint32_t sector);
OXA_STATUS _OxaFjelkEraseFlashImage(OXA_ADAPTER_HANDLE handle);
// The order here is offset, then size, whereas _OxaFjelkWriteFlashRegion takes length first and
// flash offset last. Since the types are equal, copying the argument order from one call to the
// other compiles and addresses the wrong range.
OXA_STATUS _OxaFjelkEraseFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                     std::uint32_t size);
OXA_STATUS _OxaFjelkWriteFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint8_t* data,
                                     std::uint32_t length, std::uint32_t flash_offset,
                                     OXA_FLASH_PROGRESS_CALLBACK progress);
// flags bit 0: do not erase first.
OXA_STATUS _OxaFjelkWriteFlashRegionEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* data,
                                       std::uint32_t length, std::uint32_t flash_offset,
                                       std::uint32_t flags, OXA_FLASH_PROGRESS_CALLBACK progress);
// The length is a pointer here but a plain value in _OxaFjelkWriteFlashSector.
OXA_STATUS _OxaFjelkReadFlashSector(OXA_ADAPTER_HANDLE handle, std::uint32_t sector,
                                    std::uint8_t* buffer, std::uint32_t* length);
OXA_STATUS _OxaFjelkWriteFlashSector(OXA_ADAPTER_HANDLE handle, std::uint32_t sector,
                                     std::uint8_t* buffer, std::uint32_t length);
// physical may be null.
OXA_STATUS _OxaFjelkGetFlashMemoryAddress(OXA_ADAPTER_HANDLE handle, volatile std::uint8_t** window,
                                          std::uint64_t* physical);
// The caller states up front whether it means to write. Check the status before touching the
// flash, and pair a successful call with _OxaFjelkReleaseFlashOwnership on every way out, error
// paths included.
OXA_STATUS _OxaFjelkAcquireFlashOwnership(OXA_ADAPTER_HANDLE handle, BOOLEAN for_write);
OXA_STATUS _OxaFjelkReleaseFlashOwnership(OXA_ADAPTER_HANDLE handle);

// ---- flash modules ----
BOOLEAN _OxaFjelkIsFlatNvm(OXA_ADAPTER_HANDLE handle, const std::uint8_t* image,
                           std::uint32_t length);
BOOLEAN _OxaFjelkIsFlashModuleSupported(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id);
BOOLEAN _OxaFjelkIsFlashModuleSigned(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id);
OXA_STATUS _OxaFjelkGetFlashModuleSize(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                       std::uint32_t* size);
// Pointer and offset are different results with the same type: this hands back the module's
// pointer, _OxaFjelkGetFlashModuleOffset its offset. The compiler cannot tell them apart, so name
// variables accordingly.
OXA_STATUS _OxaFjelkGetFlashModulePointer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                          std::uint32_t* pointer);
OXA_STATUS _OxaFjelkGetFlashModuleOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                         std::uint32_t* offset);
OXA_STATUS _OxaFjelkReadFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                    std::uint32_t offset, std::uint8_t* buffer,
                                    std::uint32_t length);
// The image is passed as 16-bit words, while _OxaFjelkReadFlashModule and the combo image call use
// bytes. A byte buffer cast for this call must be aligned to two bytes.
OXA_STATUS _OxaFjelkGetFlashModuleSizeFromBuffer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                 std::uint16_t* image, std::uint32_t length,
                                                 std::uint32_t* size);
// The id is a plain 32-bit number here, not OXA_FLASH_MODULE_ID as in the neighbouring calls. The
// module comes back as a writable pointer, with its size beside it.
OXA_STATUS _OxaFjelkGetModuleFromComboImage(OXA_ADAPTER_HANDLE handle, std::uint32_t id,
                                            std::uint8_t* image, std::uint32_t length,
                                            std::uint8_t** module, std::uint32_t* size);
// FPA area that holds a module (nothing written for module 0).
OXA_STATUS _OxaFjelkGetFlashModuleFpa(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                      std::uint32_t* area);
BOOLEAN _OxaFjelkIsFlashModulePointer(OXA_ADAPTER_HANDLE handle, std::uint32_t firmware_version,
                                      std::uint32_t word);
// Waits for the firmware's completion event of an NVM update and checks that
// it answers the expected module pointer, byte offset and byte length.
OXA_STATUS _OxaFjelkWaitForNvmUpdateCompletion(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                               std::uint8_t module_pointer, std::uint32_t offset,
                                               std::uint16_t length);
// Flash offset of the one valid Shadow RAM bank (blank-flash mode).
OXA_STATUS _OxaFjelkBlankFlashGetShadowRamBank(OXA_ADAPTER_HANDLE handle, std::uint32_t* offset);
// Firmware version in flash: major << 16 | minor.
OXA_STATUS _OxaFjelkGetFwVersion(OXA_ADAPTER_HANDLE handle, std::uint32_t* version);
