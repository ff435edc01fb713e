// Flash access through the firmware's host interface on the Mendo parts whose
// flash has no mapped window: chunked read (0x30), write (0x32) and erase
// (0x35) requests, the byte/word/dword accessors built on them, the
// whole-image read and the region write.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"

// Request codes of the firmware's flash commands.
inline constexpr std::uint8_t VARN_HI_FLASH_READ = 0x30;
inline constexpr std::uint8_t VARN_HI_FLASH_WRITE = 0x32;
inline constexpr std::uint8_t VARN_HI_FLASH_ERASE = 0x35;
// At most this many bytes travel in one read or write request.
inline constexpr std::uint32_t VARN_HI_FLASH_CHUNK = 1024;
inline constexpr std::uint32_t VARN_HI_FLASH_SECTOR = 4096;

inline constexpr OXA_STATUS VARN_OXA_FLASH_READ_FAILED = 0xC86A2052;
inline constexpr OXA_STATUS VARN_OXA_FLASH_WRITE_FAILED = 0xC86A2051;
inline constexpr OXA_STATUS VARN_OXA_FLASH_IMAGE_BAD = 0xC86A2010;

// count bytes from the flash byte offset into buffer. The count must be a
// multiple of 4 and the range inside the flash (else 1). The callback hears
// the share read before each chunk, in percent.
OXA_STATUS _OxaVarnHostIfReadFlashData(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                       std::uint32_t count, std::uint8_t* buffer,
                                       OXA_FLASH_PROGRESS_CALLBACK progress);
// count bytes of buffer to the flash byte offset (the range must lie inside
// the flash, else 1). The callback hears the share written before each chunk.
OXA_STATUS _OxaVarnHostIfWriteFlashData(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                        std::uint32_t count, const std::uint8_t* buffer,
                                        OXA_FLASH_PROGRESS_CALLBACK progress);
// Erases every 4 KB sector that the byte range touches.
OXA_STATUS _OxaVarnHostIfEraseFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                          std::uint32_t size);

OXA_STATUS _OxaVarnHostIfReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                     std::uint32_t* value);
OXA_STATUS _OxaVarnHostIfReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                     std::uint16_t* value);
OXA_STATUS _OxaVarnHostIfReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                    std::uint8_t* value);
OXA_STATUS _OxaVarnHostIfWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                      std::uint32_t value);
OXA_STATUS _OxaVarnHostIfWriteFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                      std::uint16_t value);
OXA_STATUS _OxaVarnHostIfWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                     std::uint8_t value);

// The whole flash into buffer when *length holds it; otherwise *length
// becomes the flash size and the answer is 0xC86A0002.
OXA_STATUS _OxaVarnHostIfReadFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer,
                                        std::uint32_t* length,
                                        OXA_FLASH_PROGRESS_CALLBACK progress);
// Erases and writes length bytes of data at the flash byte offset.
OXA_STATUS _OxaVarnHostIfWriteFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint8_t* data,
                                          std::uint32_t length, std::uint32_t offset,
                                          OXA_FLASH_PROGRESS_CALLBACK progress);
