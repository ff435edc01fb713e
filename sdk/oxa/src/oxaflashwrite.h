// Generic flash writing and erasing for families whose flash is a plain
// parallel part, or a serial part reached through a mapped window and/or the
// bit-banged pins. Family set-up routines install these in the flash slots of
// the operation table; they reach the flash only through the public flash
// operations, the mapped window and the serial line primitives.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflashinfo.h"

// Option flags of the image, region and shared-image writers.
inline constexpr std::uint32_t OXA_FLASH_WRITE_NO_ERASE = 0x1;       // do not erase first
inline constexpr std::uint32_t OXA_FLASH_WRITE_NO_PRESERVE = 0x2;    // image writer: required; shared: keep flag
inline constexpr std::uint32_t OXA_FLASH_WRITE_SKIP_MODULE_7 = 0x4;  // shared-image writer

// Image writers (from flash offset 0).
OXA_STATUS OxaGenericWriteFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                     OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS OxaGenericWriteFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                       std::uint32_t flags, OXA_FLASH_PROGRESS_CALLBACK progress);
// Region writers: erase (unless flag 0x1) and write one region of an identified part.
OXA_STATUS OxaGenericWriteFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint8_t* data, std::uint32_t length,
                                      std::uint32_t flash_offset, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS OxaGenericEraseFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint8_t* data, std::uint32_t length,
                                      std::uint32_t flash_offset, std::uint32_t flags,
                                      OXA_FLASH_PROGRESS_CALLBACK progress);
// Shared image: the EEPROM module through the shared EEPROM-image write, every
// other supported module through the module update.
OXA_STATUS OxaGenericWriteSharedFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                           OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS OxaGenericWriteSharedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                             std::uint32_t flags, OXA_FLASH_PROGRESS_CALLBACK progress);

// Serial write path: window, then byte operations, then the bit-banged
// writer of the applied strategy for whatever the window cannot reach.
OXA_STATUS _OxaSerialFlashWriteImage(OXA_ADAPTER_HANDLE handle, const std::uint8_t* data, std::uint32_t length,
                                     std::uint32_t flash_offset, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaSerialFlashUsingBarsWriteImage(OXA_ADAPTER_HANDLE handle, const std::uint8_t* data,
                                              std::uint32_t length, std::uint32_t flash_offset,
                                              OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaSerialFlashWriteImageByBytes(OXA_ADAPTER_HANDLE handle, const std::uint8_t* data,
                                            std::uint32_t length, std::uint32_t flash_offset,
                                            OXA_FLASH_PROGRESS_CALLBACK progress);
// Page-program writer (strategy 0) and auto-increment word writer (strategy 1).
OXA_STATUS _OxaAtmelSerialFlashWriteImage(OXA_ADAPTER_HANDLE handle, const std::uint8_t* data, std::uint32_t length,
                                          std::uint32_t flash_offset, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaSstSerialFlashWriteImage(OXA_ADAPTER_HANDLE handle, const std::uint8_t* data, std::uint32_t length,
                                        std::uint32_t flash_offset, OXA_FLASH_PROGRESS_CALLBACK progress);

// Parallel writers, from flash offset 0 through the flash byte operations.
OXA_STATUS _OxaParallelFlashProgramVerifyImage(OXA_ADAPTER_HANDLE handle, const std::uint8_t* image,
                                               std::uint32_t length, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaParallelFlashByteWriteImage(OXA_ADAPTER_HANDLE handle, const std::uint8_t* image,
                                           std::uint32_t length, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaParallelFlashPageWriteImage(OXA_ADAPTER_HANDLE handle, const std::uint8_t* image,
                                           std::uint32_t length, OXA_FLASH_PROGRESS_CALLBACK progress);
// 0 once bit 6 of two reads of byte 0 agrees, else 0xC86A2051 after 1000 tries.
OXA_STATUS _OxaParallelFlashWaitToggle(OXA_ADAPTER_HANDLE handle);

// Erasers. Every unit-wise eraser refuses an erase unit or opcode of 0 with
// 0xC86A200F; a wait that runs out gives 0xC86A0004.
OXA_STATUS _OxaSerialFlashEraseImage(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSerialFlashEraseSize(OXA_ADAPTER_HANDLE handle, std::uint32_t byte_count);
OXA_STATUS _OxaSerialFlashEraseSectorRange(OXA_ADAPTER_STRUCTURE* record, std::uint32_t byte_count,
                                           std::uint8_t opcode, std::uint32_t sector_size);
OXA_STATUS _OxaSerialFlashEraseFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t flash_offset, std::uint32_t size);
OXA_STATUS _OxaSerialFlashEraseSectors(OXA_ADAPTER_HANDLE handle, std::uint32_t flash_offset, std::uint32_t size);
OXA_STATUS _OxaParallelFlashEraseImage(OXA_ADAPTER_HANDLE handle);
bool _OxaParallelFlashNeedsErase(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaParallelFlashEraseVerify(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaParallelFlashChipErase(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaParallelFlashEraseRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t size);

// Serial sub-steps.
OXA_STATUS _OxaSerialFlashPageProgramStart(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint8_t first_byte);
OXA_STATUS _OxaSerialFlashAaiWordStart(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint16_t word);
void _OxaSerialFlashAaiWordNext(OXA_ADAPTER_STRUCTURE* record, std::uint16_t word);
void _OxaSerialFlashWriteDisable(OXA_ADAPTER_STRUCTURE* record);
