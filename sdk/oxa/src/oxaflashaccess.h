// Generic flash access paths for the operation table: the mapped flash window
// (plain and under flash ownership), the serial pins, and the OS base driver;
// the bulk readers that switch between window and pins, and byte-wise
// verification of the flash against an image.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashinfo.h"

// The family's image-type query: image, size, type out (no handle).
OXA_OPERATION_SIGNATURE_EXACT(GetFlashImageType, OXA_STATUS, std::uint8_t*, std::uint32_t, std::uint32_t*);

// Window. Reads: 1 for an absent out value, no window or an offset past the
// flash size; 32-bit reads must be dword aligned and 16-bit reads must not
// cross a dword (0xC86A200F). Writes wait 2 us and store, without alignment check.
OXA_STATUS OxaMemReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS OxaMemReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS OxaMemReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
OXA_STATUS OxaMemWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);
OXA_STATUS OxaMemWriteFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value);
OXA_STATUS OxaMemWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value);
// The same, taking read or write ownership around the access unless it is held.
OXA_STATUS OxaMemReadFlash32WithSemaphore(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS OxaMemReadFlash16WithSemaphore(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS OxaMemReadFlash8WithSemaphore(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
OXA_STATUS OxaMemWriteFlash32WithSemaphore(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);
OXA_STATUS OxaMemWriteFlash16WithSemaphore(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value);
OXA_STATUS OxaMemWriteFlash8WithSemaphore(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value);
// Whole flash through the window: size below the flash size gives the size
// needed and 0xC86A0002; above the chip size, the chip size and 1.
OXA_STATUS OxaMemReadFlashImageWithSemaphore(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t* size,
                                             OXA_FLASH_PROGRESS_CALLBACK progress);
// [offset, offset + length): through the window up to the flash size, the rest
// (or everything, without a window) over the serial pins.
OXA_STATUS OxaMemReadFlashData(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t length,
                               std::uint8_t* buffer, OXA_FLASH_PROGRESS_CALLBACK progress);

// Serial pins. Writes send one page-program command per byte; callers enable
// writes and wait for the part themselves.
OXA_STATUS _OxaSerialFlashReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
OXA_STATUS _OxaSerialFlashReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS _OxaSerialFlashReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS _OxaSerialFlashWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value);
OXA_STATUS _OxaSerialFlashWriteFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value);
OXA_STATUS _OxaSerialFlashWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);
// One read command for length bytes; progress runs from start_percent to 100.
OXA_STATUS _OxaSerialFlashReadFlashData(OXA_ADAPTER_HANDLE handle, std::uint32_t length, std::uint8_t* buffer,
                                        std::uint32_t offset, OXA_FLASH_PROGRESS_CALLBACK progress,
                                        std::uint32_t start_percent);
OXA_STATUS _OxaSerialFlashReadFlashImage(OXA_ADAPTER_HANDLE handle, std::uint32_t length, std::uint8_t* buffer);

// Base driver: the OS layer implements none of its requests, so every access
// ends with 0xC86A0003 after its own argument checks.
OXA_STATUS _OxaBaseDriverReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS _OxaBaseDriverWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);
OXA_STATUS _OxaViaBaseDriverReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
OXA_STATUS _OxaViaBaseDriverReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS _OxaViaBaseDriverReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS _OxaViaBaseDriverWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value);
OXA_STATUS _OxaViaBaseDriverWriteFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value);
OXA_STATUS _OxaViaBaseDriverWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);
OXA_STATUS _OxaVarnBaseDriverReadFlashImage(OXA_ADAPTER_HANDLE handle, std::uint32_t* buffer, std::uint32_t* size,
                                            OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaVarnBaseDriverReadFlashData(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t length,
                                           std::uint32_t* buffer, OXA_FLASH_PROGRESS_CALLBACK progress);

// Compares every byte of the flash with the image (the length must equal the
// flash size): 0xC86A2010 at the first difference, 0xC86A2052 when a byte
// cannot be read, with its offset in mismatch_offset.
OXA_STATUS _OxaVerifyFlashImageBytes(OXA_ADAPTER_HANDLE handle, std::uint32_t unused, std::uint8_t* image,
                                     std::uint32_t length, std::uint32_t* mismatch_offset,
                                     OXA_FLASH_PROGRESS_CALLBACK progress);

// Default of VerifyFlash: compares the flash with the image from the family's
// start offset plus the caller's, through the window under read ownership and
// beyond the window over the serial pins. 0xC86A203F for an image longer than
// the part; 0xC86A2010 or 0xC86A2052 with the mismatch offset.
OXA_STATUS _OxaGenericVerifyFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t start_offset,
                                  std::uint8_t* image, std::uint32_t length,
                                  std::uint32_t* mismatch_offset,
                                  OXA_FLASH_PROGRESS_CALLBACK progress);
// Default of VerifyNvmModule: the module read from flash against the module
// found in the combined image; 0xC86A2010 with the offset of the first
// difference inside the module.
OXA_STATUS _OxaGenericVerifyNvmModule(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                      std::uint32_t length, OXA_FLASH_MODULE_ID module,
                                      std::uint32_t* mismatch_offset,
                                      OXA_FLASH_PROGRESS_CALLBACK progress);
// Verifies every supported module 1-26 except 21 in turn; empty modules are
// skipped with a warning. The first other failure names its module.
OXA_STATUS OxaGenericVerifyNvm(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                               std::uint32_t length, std::uint32_t* failed_module,
                               std::uint32_t* error_offset, OXA_FLASH_PROGRESS_CALLBACK progress);

// The family's image-type query; 0xC86A0003 when it has none.
OXA_STATUS OxaGetFlashImageType(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size,
                                std::uint32_t* type);
