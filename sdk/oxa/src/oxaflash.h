// Public adapter API for the adapter's flash (the NVM): identification, size
// and protection mode, byte/word/dword access, images and regions, erase,
// flash ownership, the flash modules (separately addressable parts of the NVM)
// and verification of the flash or the NVM against an image.
//
// Every function checks the handle (0xC86A2001), then its arguments (1), then
// its operation entry (empty: 0xC86A0003) and calls the family's operation;
// the comments give what goes beyond that.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflashinfo.h"

// A flash module: 0 to 35 and 37 are valid, 36 and everything above 37 are not.
// Each family maps the ids it supports to its own NVM layout.
typedef std::uint32_t OXA_FLASH_MODULE_ID;

inline constexpr OXA_FLASH_MODULE_ID OXA_FLASH_MODULE_SHADOW_RAM = 0;
// Reported as the failing module when the whole flash was compared.
inline constexpr OXA_FLASH_MODULE_ID OXA_FLASH_MODULE_WHOLE_FLASH = 38;

constexpr bool _OxaIsFlashModuleIdValid(OXA_FLASH_MODULE_ID id) { return id < 36 || id == 37; }

// Operation entries of this group.
OXA_OPERATION_SIGNATURE(GetFlashMemoryAddress, OXA_STATUS, std::uint64_t*, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetFlashSize, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetFlashId, OXA_STATUS, std::uint16_t*);
OXA_OPERATION_SIGNATURE(GetFlashInfoStructure, OXA_STATUS, OXA_FLASH_INFO*);
OXA_OPERATION_SIGNATURE(GetFlashProtectionMode, std::uint32_t);
OXA_OPERATION_SIGNATURE(IsFlashModuleSupported, BOOLEAN, OXA_FLASH_MODULE_ID);
OXA_OPERATION_SIGNATURE(IsFlashModuleSigned, BOOLEAN, OXA_FLASH_MODULE_ID);
OXA_OPERATION_SIGNATURE_EXACT(UpdateImageBufferChecksum, OXA_STATUS, std::uint16_t*);
OXA_OPERATION_SIGNATURE(GetFlashModuleSize, OXA_STATUS, OXA_FLASH_MODULE_ID, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetFlashModuleSizeFromBuffer, OXA_STATUS, OXA_FLASH_MODULE_ID,
                        std::uint16_t*, std::uint32_t, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetModuleFromComboImage, OXA_STATUS, std::uint32_t, std::uint8_t*,
                        std::uint32_t, std::uint8_t**, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetFlashModulePointerOffset, OXA_STATUS, OXA_FLASH_MODULE_ID,
                        std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetOptionRomPointer, OXA_STATUS, OXA_FLASH_MODULE_ID, std::uint16_t*);
OXA_OPERATION_SIGNATURE(GetFlashModuleOffset, OXA_STATUS, OXA_FLASH_MODULE_ID, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetBaseDriverFlashOffset, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(FindPfaSubmoduleOffsetInBuffer, OXA_STATUS, std::uint16_t, std::uint16_t*,
                        std::uint16_t, std::uint16_t*);
OXA_OPERATION_SIGNATURE(GetPfaSubmoduleOffset, OXA_STATUS, std::uint32_t, std::uint16_t*,
                        std::uint32_t, std::uint32_t*);
OXA_OPERATION_SIGNATURE(ReadPfaSubmodule, OXA_STATUS, std::uint32_t, std::uint16_t*, std::uint32_t,
                        std::uint16_t*);
OXA_OPERATION_SIGNATURE(GetPfaSubmoduleList, OXA_STATUS, std::uint16_t*, std::uint32_t,
                        std::uint32_t*, std::uint32_t*);
OXA_OPERATION_SIGNATURE(FindPfaSubmoduleInBuffer, OXA_STATUS, std::uint16_t, std::uint16_t*,
                        std::uint16_t, std::uint16_t**, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetPfaOffsetAndSize, OXA_STATUS, std::uint16_t*, std::uint32_t,
                        std::uint16_t*, std::uint16_t*);
OXA_OPERATION_SIGNATURE(ReadFlash32, OXA_STATUS, std::uint32_t, std::uint32_t*);
OXA_OPERATION_SIGNATURE(ReadFlash16, OXA_STATUS, std::uint32_t, std::uint16_t*);
OXA_OPERATION_SIGNATURE(ReadFlash8, OXA_STATUS, std::uint32_t, std::uint8_t*);
OXA_OPERATION_SIGNATURE(ReadFlashImage, OXA_STATUS, std::uint8_t*, std::uint32_t*,
                        OXA_FLASH_PROGRESS_CALLBACK);
OXA_OPERATION_SIGNATURE(ReadFlashModule, OXA_STATUS, OXA_FLASH_MODULE_ID, std::uint32_t,
                        std::uint8_t*, std::uint32_t);
OXA_OPERATION_SIGNATURE(FlashWriteEnable, OXA_STATUS);
OXA_OPERATION_SIGNATURE(FlashWriteDisable, OXA_STATUS);
OXA_OPERATION_SIGNATURE(WriteFlash32, OXA_STATUS, std::uint32_t, std::uint32_t);
OXA_OPERATION_SIGNATURE(WriteFlash16, OXA_STATUS, std::uint32_t, std::uint16_t);
OXA_OPERATION_SIGNATURE(WriteFlash8, OXA_STATUS, std::uint32_t, std::uint8_t);
OXA_OPERATION_SIGNATURE(EraseFlashImage, OXA_STATUS);
OXA_OPERATION_SIGNATURE(EraseFlashRegion, OXA_STATUS, std::uint32_t, std::uint32_t);
// The module entries get an offset in the module (always 0 from the public API).
OXA_OPERATION_SIGNATURE(UpdateFlashModule, OXA_STATUS, OXA_FLASH_MODULE_ID, std::uint32_t,
                        std::uint8_t*, std::uint32_t);
OXA_OPERATION_SIGNATURE(UpdateFlashModuleEx, OXA_STATUS, OXA_FLASH_MODULE_ID, std::uint32_t,
                        std::uint8_t*, std::uint32_t, std::uint32_t);
OXA_OPERATION_SIGNATURE(UpdateFlashModuleChecksum, OXA_STATUS, OXA_FLASH_MODULE_ID);
OXA_OPERATION_SIGNATURE(WriteFlashImage, OXA_STATUS, std::uint8_t*, std::uint32_t,
                        OXA_FLASH_PROGRESS_CALLBACK);
OXA_OPERATION_SIGNATURE(WriteFlashImageEx, OXA_STATUS, std::uint8_t*, std::uint32_t, std::uint32_t,
                        OXA_FLASH_PROGRESS_CALLBACK);
OXA_OPERATION_SIGNATURE(WriteActivate, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetFwLog, OXA_STATUS, std::uint32_t, void*);
// Buffer, size, flash offset, progress.
OXA_OPERATION_SIGNATURE(WriteFlashRegion, OXA_STATUS, std::uint8_t*, std::uint32_t, std::uint32_t,
                        OXA_FLASH_PROGRESS_CALLBACK);
// Buffer, size, flash offset, flags, progress.
OXA_OPERATION_SIGNATURE(WriteFlashRegionEx, OXA_STATUS, std::uint8_t*, std::uint32_t,
                        std::uint32_t, std::uint32_t, OXA_FLASH_PROGRESS_CALLBACK);
OXA_OPERATION_SIGNATURE(WriteSharedFlashImageEx, OXA_STATUS, std::uint8_t*, std::uint32_t,
                        std::uint32_t, OXA_FLASH_PROGRESS_CALLBACK);
OXA_OPERATION_SIGNATURE(ReservedFlashOperation1, OXA_STATUS, void*);
OXA_OPERATION_SIGNATURE(ReservedFlashOperation2, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(AcquireFlashOwnership, OXA_STATUS, BOOLEAN);
OXA_OPERATION_SIGNATURE(ReleaseFlashOwnership, OXA_STATUS);
OXA_OPERATION_SIGNATURE(OemPostUpdate, OXA_STATUS);
OXA_OPERATION_SIGNATURE(SaveFactorySettings, OXA_STATUS);
// Start offset, image, image size, mismatch offset out, progress.
OXA_OPERATION_SIGNATURE(VerifyFlash, OXA_STATUS, std::uint32_t, std::uint8_t*, std::uint32_t,
                        std::uint32_t*, OXA_FLASH_PROGRESS_CALLBACK);
OXA_OPERATION_SIGNATURE(GetEepromFlashSize, std::uint32_t);
// Image, image size, the family's verification start offset out.
OXA_OPERATION_SIGNATURE(GetFlashVerifyStartOffset, OXA_STATUS, std::uint8_t*, std::uint32_t,
                        std::uint32_t*);
// Image, image size, failed module out, error offset out, progress.
OXA_OPERATION_SIGNATURE(VerifyNvm, OXA_STATUS, std::uint8_t*, std::uint32_t, std::uint32_t*,
                        std::uint32_t*, OXA_FLASH_PROGRESS_CALLBACK);
// Image, image size, module id, error offset out, progress.
OXA_OPERATION_SIGNATURE(VerifyNvmModule, OXA_STATUS, std::uint8_t*, std::uint32_t, std::uint32_t,
                        std::uint32_t*, OXA_FLASH_PROGRESS_CALLBACK);

// ---------------------------------------------------------------------------
// Identification, size and mode. Where the family leaves the operation empty
// (or answers 0xC86A0003) the answer comes from the flash description that the
// family's identification stored; the status is then that of
// OxaGetFlashPartNameById for the stored id (0xC86A200D when no flash answered).

OXA_STATUS OxaGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
// No operation: invalid handle gives 0 and stores nothing.
OXA_STATUS OxaGetFlashChipSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
OXA_STATUS OxaGetFlashId(OXA_ADAPTER_HANDLE handle, std::uint16_t* id);
// Fallback: copies the whole description, unless no flash answered (0xC86A200D).
OXA_STATUS OxaGetFlashInfoStructure(OXA_ADAPTER_HANDLE handle, OXA_FLASH_INFO* info);
// The family's protection-mode code; 1 for an invalid handle, 3 for an empty entry.
std::uint32_t OxaGetFlashProtectionMode(OXA_ADAPTER_HANDLE handle);
// No argument check.
OXA_STATUS OxaGetFlashMemoryAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* address,
                                    std::uint32_t* size);
OXA_STATUS OxaGetBaseDriverFlashOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t* offset);
// The operation takes the image only.
OXA_STATUS OxaUpdateImageBufferChecksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* image);
OXA_STATUS OxaOemPostUpdate(OXA_ADAPTER_HANDLE handle);

// ---------------------------------------------------------------------------
// Flash modules. An invalid module id gives 1 (FALSE for the two questions).

BOOLEAN OxaIsFlashModuleSupported(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id);
BOOLEAN OxaIsFlashModuleSigned(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id);
OXA_STATUS OxaGetFlashModuleSize(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                 std::uint32_t* size);
OXA_STATUS OxaGetFlashModuleSizeFromBuffer(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                           std::uint16_t* image, std::uint32_t image_size,
                                           std::uint32_t* size);
OXA_STATUS OxaGetFlashModulePointerOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                          std::uint32_t* offset);
OXA_STATUS OxaGetFlashModuleOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                   std::uint32_t* offset);
// The id is not range-tested here: the families ask OxaIsFlashModuleSupported.
OXA_STATUS OxaGetModuleFromComboImage(OXA_ADAPTER_HANDLE handle, std::uint32_t id,
                                      std::uint8_t* image, std::uint32_t image_size,
                                      std::uint8_t** module, std::uint32_t* module_size);
// 0xC86A201F with a log line when the family does not support the module.
OXA_STATUS OxaReadFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                              std::uint32_t offset, std::uint8_t* buffer, std::uint32_t size);
// Refused with 0xC86A2053 on the one part these updates cannot drive.
OXA_STATUS OxaUpdateFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                std::uint8_t* buffer, std::uint32_t size);
OXA_STATUS OxaUpdateFlashModuleEx(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                  std::uint8_t* buffer, std::uint32_t size, std::uint32_t flags);
OXA_STATUS OxaUpdateFlashModuleChecksum(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id);

// ---------------------------------------------------------------------------
// Preserved-field area submodules.

OXA_STATUS OxaFindPfaSubmoduleOffsetInBuffer(OXA_ADAPTER_HANDLE handle, std::uint16_t type,
                                             std::uint16_t* image, std::uint16_t words,
                                             std::uint16_t* offset);
OXA_STATUS OxaFindPfaSubmoduleInBuffer(OXA_ADAPTER_HANDLE handle, std::uint16_t type,
                                       std::uint16_t* image, std::uint16_t words,
                                       std::uint16_t** submodule, std::uint32_t* size);
// A null image means the device's NVM.
OXA_STATUS OxaGetPfaSubmoduleOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t type,
                                    std::uint16_t* image, std::uint32_t words,
                                    std::uint32_t* offset);
OXA_STATUS OxaReadPfaSubmodule(OXA_ADAPTER_HANDLE handle, std::uint32_t type, std::uint16_t* image,
                               std::uint32_t words, std::uint16_t* submodule);
OXA_STATUS OxaGetPfaSubmoduleList(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                  std::uint32_t words, std::uint32_t* count, std::uint32_t* list);
OXA_STATUS OxaGetPfaOffsetAndSize(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                  std::uint32_t words, std::uint16_t* offset, std::uint16_t* size);

// ---------------------------------------------------------------------------
// Access, images and regions.

OXA_STATUS OxaReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
// When the family answers 0xC86A200F the value is assembled from byte reads,
// lowest offset least significant.
OXA_STATUS OxaReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS OxaReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS OxaWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value);
OXA_STATUS OxaWriteFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value);
OXA_STATUS OxaWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);
OXA_STATUS OxaFlashWriteEnable(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaFlashWriteDisable(OXA_ADAPTER_HANDLE handle);
// size: in the buffer size; a family may store the size it needs. No argument check.
OXA_STATUS OxaReadFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t* size,
                             OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS OxaWriteFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size,
                              OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS OxaWriteFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size,
                                std::uint32_t flags, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS OxaWriteSharedFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                    std::uint32_t size, OXA_FLASH_PROGRESS_CALLBACK progress);
// After success the progress callback, when given, hears 100 once more.
OXA_STATUS OxaWriteSharedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                      std::uint32_t size, std::uint32_t flags,
                                      OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS OxaWriteFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t size,
                               std::uint32_t flash_offset, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS OxaWriteFlashRegionEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer,
                                 std::uint32_t size, std::uint32_t flash_offset,
                                 std::uint32_t flags, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS OxaEraseFlashImage(OXA_ADAPTER_HANDLE handle);
// 0xC86A200F for a region reaching past 128 KB of the part that cannot go further.
OXA_STATUS OxaEraseFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t size);
OXA_STATUS OxaWriteActivate(OXA_ADAPTER_HANDLE handle, std::uint32_t flags);
OXA_STATUS OxaSaveFactorySettings(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaGetFwLog(OXA_ADAPTER_HANDLE handle, std::uint32_t selector, void* buffer);
// Two entries that no family fills; they keep the table order.
OXA_STATUS OxaReservedFlashOperation1(OXA_ADAPTER_HANDLE handle, void* argument);
// Invalid handle gives 0.
OXA_STATUS OxaReservedFlashOperation2(OXA_ADAPTER_HANDLE handle, std::uint32_t argument);

// ---------------------------------------------------------------------------
// Ownership. The layer keeps a read mark and a write mark: a second acquire of
// the same kind is a no-op with a warning, an acquire of the other kind first
// releases, a release without ownership only warns.

OXA_STATUS OxaAcquireFlashOwnership(OXA_ADAPTER_HANDLE handle, BOOLEAN write);
OXA_STATUS OxaReleaseFlashOwnership(OXA_ADAPTER_HANDLE handle);

// ---------------------------------------------------------------------------
// Verification.

OXA_STATUS OxaVerifyFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t argument, std::uint8_t* image,
                          std::uint32_t image_size, std::uint32_t* mismatch_offset,
                          OXA_FLASH_PROGRESS_CALLBACK progress);
// The family's size value itself; 0 for an invalid handle, 0xC86A0003 for an empty entry.
std::uint32_t OxaGetEepromFlashSize(OXA_ADAPTER_HANDLE handle);
// Without a module-wise verifier the whole flash is compared; a difference then
// names module 38.
OXA_STATUS OxaVerifyNvm(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t image_size,
                        std::uint32_t* failed_module, std::uint32_t* error_offset,
                        OXA_FLASH_PROGRESS_CALLBACK progress);
// One module against the image; without the family's verifier the generic one runs.
OXA_STATUS OxaVerifyNvmModule(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                              std::uint32_t image_size, OXA_FLASH_MODULE_ID module,
                              std::uint32_t* error_offset, OXA_FLASH_PROGRESS_CALLBACK progress);
