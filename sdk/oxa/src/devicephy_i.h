// Public adapter API for the flash and EEPROM of an outside PHY: ownership of
// the PHY flash, detection on first use (remembered in the adapter record),
// sizes, byte/word/dword access with offset checks, whole images and erase.
// Every function but the two ownership functions answers an invalid handle
// with 1.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

OXA_OPERATION_SIGNATURE(AcquirePhyFlashOwnership, OXA_STATUS);
#if OXA_PHY_OWNERSHIP_EX
OXA_OPERATION_SIGNATURE(AcquirePhyFlashOwnershipEx, OXA_STATUS);
#endif
OXA_OPERATION_SIGNATURE(ReleasePhyFlashOwnership, OXA_STATUS);
OXA_OPERATION_SIGNATURE(WritePhyFlash8, OXA_STATUS, std::uint32_t, std::uint8_t);
OXA_OPERATION_SIGNATURE(WritePhyFlash16, OXA_STATUS, std::uint32_t, std::uint16_t);
OXA_OPERATION_SIGNATURE(WritePhyFlash32, OXA_STATUS, std::uint32_t, std::uint32_t);
OXA_OPERATION_SIGNATURE(WritePhyFlashImage, OXA_STATUS, std::uint8_t*, std::uint32_t, BOOLEAN,
                        OXA_FLASH_PROGRESS_CALLBACK);
OXA_OPERATION_SIGNATURE(ReadPhyFlash8, OXA_STATUS, std::uint32_t, std::uint8_t*);
OXA_OPERATION_SIGNATURE(ReadPhyFlash16, OXA_STATUS, std::uint32_t, std::uint16_t*);
OXA_OPERATION_SIGNATURE(ReadPhyFlash32, OXA_STATUS, std::uint32_t, std::uint32_t*);
OXA_OPERATION_SIGNATURE(ReadPhyFlashImage, OXA_STATUS, std::uint8_t*, std::uint32_t,
                        OXA_FLASH_PROGRESS_CALLBACK);
OXA_OPERATION_SIGNATURE(ErasePhyFlash, OXA_STATUS);
// Fills the record's PhyFlashInfo and sets Detected when the flash is found.
OXA_OPERATION_SIGNATURE(DetectPhyFlash, OXA_STATUS);
OXA_OPERATION_SIGNATURE(WritePhyEeprom8, OXA_STATUS, std::uint32_t, std::uint8_t);
OXA_OPERATION_SIGNATURE(WritePhyEepromImage, OXA_STATUS, std::uint8_t*, std::uint32_t, BOOLEAN,
                        OXA_FLASH_PROGRESS_CALLBACK);
OXA_OPERATION_SIGNATURE(ReadPhyEeprom8, OXA_STATUS, std::uint32_t, std::uint8_t*);
OXA_OPERATION_SIGNATURE(ReadPhyEepromImage, OXA_STATUS, std::uint8_t*, std::uint32_t,
                        OXA_FLASH_PROGRESS_CALLBACK);
OXA_OPERATION_SIGNATURE(ErasePhyEeprom, OXA_STATUS);
// Fills the record's PhyEepromInfo and sets Detected when the EEPROM is found.
OXA_OPERATION_SIGNATURE(DetectPhyEeprom, OXA_STATUS);

// Invalid handle: 0xC86A2001. A nested acquire (or a release without an
// acquire) logs a warning and answers 0 without calling the family.
OXA_STATUS OxaAcquirePhyFlashOwnership(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaReleasePhyFlashOwnership(OXA_ADAPTER_HANDLE handle);
#if OXA_PHY_OWNERSHIP_EX
// The same acquire through AcquirePhyFlashOwnershipEx: the family keeps the
// semaphores it takes until the release, so that PHY register access may go
// without them while Owned is set.
OXA_STATUS OxaAcquirePhyFlashOwnershipEx(OXA_ADAPTER_HANDLE handle);
#endif

// Detection runs until it succeeds once; the record's description is copied
// out also after a failed detection, with the detection's status.
OXA_STATUS OxaGetPhyFlashInfo(OXA_ADAPTER_HANDLE handle, OXA_PHY_FLASH_INFO* info);
OXA_STATUS OxaGetPhyFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);
OXA_STATUS OxaDetectPhyEeprom(OXA_ADAPTER_HANDLE handle, OXA_PHY_EEPROM_INFO* info);
OXA_STATUS OxaGetPhyEepromSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);

// Byte reads accept offsets up to the size, byte writes below it; a failed
// size query is answered with its own status, a range failure with 1.
OXA_STATUS OxaReadPhyFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
OXA_STATUS OxaReadPhyFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                             std::uint16_t* value);
OXA_STATUS OxaReadPhyFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                             std::uint32_t* value);
OXA_STATUS OxaWritePhyFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value);
OXA_STATUS OxaWritePhyFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                              std::uint16_t value);
OXA_STATUS OxaWritePhyFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                              std::uint32_t value);
// The buffer must hold the whole memory; the memory must hold the whole image.
OXA_STATUS OxaReadPhyFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer,
                                std::uint32_t buffer_size, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS OxaWritePhyFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                 std::uint32_t image_size, BOOLEAN option,
                                 OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS OxaErasePhyFlash(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaReadPhyEeprom8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
OXA_STATUS OxaWritePhyEeprom8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value);
OXA_STATUS OxaReadPhyEepromImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer,
                                 std::uint32_t buffer_size, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS OxaWritePhyEepromImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                  std::uint32_t image_size, BOOLEAN option,
                                  OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS OxaErasePhyEeprom(OXA_ADAPTER_HANDLE handle);
// The record's external-PHY word; 0 for an invalid handle.
std::uint32_t OxaGetExternalPhyWord(OXA_ADAPTER_HANDLE handle);
