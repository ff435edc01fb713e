// The switch family's SPI flash: the switch manager's SPI controller behind
// four registers of the shared register space (header, control, transmit and
// receive data), the flash semaphore, part identification, and the raw reads,
// writes, erases and programming every NVM routine stands on.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashid.h"

// Registers (bit 31: the switch manager's space).
inline constexpr std::uint32_t SWIV_REG_FLASH_SEMAPHORE = 0x80000800;
// The low and high halves sit at adjacent offsets, 0x442 and 0x443, well away from the semaphore
// at 0x800.
inline constexpr std::uint32_t SWIV_REG_FLASH_SAVED_LOW = 0x80000442;
inline constexpr std::uint32_t SWIV_REG_FLASH_SAVED_HIGH = 0x80000443;
// With bit 31 removed, these four registers run consecutively from 0xC26 to 0xC29, in the order
// transmit, receive, header, control.
inline constexpr std::uint32_t SWIV_REG_SPI_TX_DATA = 0x80000C26;
inline constexpr std::uint32_t SWIV_REG_SPI_RX_DATA = 0x80000C27;
inline constexpr std::uint32_t SWIV_REG_SPI_HEADER = 0x80000C28;
inline constexpr std::uint32_t SWIV_REG_SPI_CONTROL = 0x80000C29;

// SPI control register.
inline constexpr std::uint32_t SWIV_SPI_SPEED_MASK = 0x3FF;
// Bit 10, the first bit above the ten-bit speed field, so a speed change must stay within 0x3FF or
// it spills into the enable.
inline constexpr std::uint32_t SWIV_SPI_ENABLE = 0x400;
inline constexpr std::uint32_t SWIV_SPI_SHIFT_HEADER = 0x800;
inline constexpr std::uint32_t SWIV_SPI_SHIFT_DATA = 0x2000;
inline constexpr std::uint32_t SWIV_SPI_RELEASE_CS = 0x4000;
// Covers bits 11 to 14: the header shift, data shift and chip-select release bits plus 0x1000,
// which has no name of its own here. Clearing this mask leaves the speed, enable and length fields
// as they were.
inline constexpr std::uint32_t SWIV_SPI_COMMAND_BITS = 0x7800;
// The header length occupies bits 15 and 16 and holds the length itself, except that 4 is stored
// as 0: 0x10000 >> 15 is 2 and 0x8000 >> 15 is 1. Leaving both bits clear therefore selects the
// longest header, not none.
inline constexpr std::uint32_t SWIV_SPI_HEADER_2 = 0x10000;  // header length 2 (0: 4, 0x8000: 1)
inline constexpr std::uint32_t SWIV_SPI_HEADER_1 = 0x8000;
inline constexpr std::uint32_t SWIV_SPI_DATA_1 = 0x20000;
inline constexpr std::uint32_t SWIV_SPI_DATA_2 = 0x40000;
// Only two bits lie between this shift and the busy flag, so a chunk code must be 0 to 3. For
// example, 3 << 19 is 0x180000, while 4 << 19 is 0x200000, which is the busy bit.
inline constexpr std::uint32_t SWIV_SPI_CHUNK_SHIFT = 19;
inline constexpr std::uint32_t SWIV_SPI_BUSY = 0x200000;

// Flash facts of the family.
inline constexpr std::uint32_t SWIV_FLASH_REPORTED_SIZE = 0x100000;
// The reported size divides into 256 of these sectors. An unaligned range can touch one more
// sector than its size suggests: 0x1000 bytes from 0x1800 end at 0x27FF and so touch sectors 1 and
// 2.
inline constexpr std::uint32_t SWIV_FLASH_SECTOR = 0x1000;
inline constexpr std::uint8_t SWIV_FLASH_PAGED_MAKER = 0x1F;
inline constexpr std::uint32_t SWIV_FLASH_PAGE_SIZE_COMMAND = 0x3D2A80A6;

// Debug masks.
inline constexpr std::uint32_t SWIV_DEBUG_FLASH = 0x80000;
inline constexpr std::uint32_t SWIV_DEBUG_FLASH_INIT = 0x10000;
// The combined masks share bits: this one contains the init bit plus 0x200, and the summary and
// error masks both contain the plain flash bit. A test for any common bit therefore matches
// several of them.
inline constexpr std::uint32_t SWIV_DEBUG_FLASH_STATUS = 0x10200;
inline constexpr std::uint32_t SWIV_DEBUG_FLASH_SUMMARY = 0x80200;
inline constexpr std::uint32_t SWIV_DEBUG_FLASH_ERROR = 0x880000;

// Statuses of the flash routines.
inline constexpr OXA_STATUS SWIV_OXA_NOT_ENOUGH_SPACE = 0xC86A0002;
inline constexpr OXA_STATUS SWIV_OXA_TIMEOUT = 0xC86A0004;
inline constexpr OXA_STATUS SWIV_OXA_FLASH_IMAGE_BAD = 0xC86A2010;
inline constexpr OXA_STATUS SWIV_OXA_RESOURCE_UNAVAILABLE = 0xC86A2014;
inline constexpr OXA_STATUS SWIV_OXA_FLASH_BUSY = 0xC86A2045;
inline constexpr OXA_STATUS SWIV_OXA_FLASH_WRITE_FAILED = 0xC86A2051;

// ---- controller layer ----
[[nodiscard]] OXA_STATUS _OxaSwivSetSpiControlRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t control);
// Enable and disable return nothing, so a caller cannot learn from the call itself whether the
// register update succeeded.
void _OxaSwivEnableSpi(OXA_ADAPTER_HANDLE handle);
void _OxaSwivDisableSpi(OXA_ADAPTER_HANDLE handle);
// True when the part is still busy after the time-out (or the controller
// stopped answering).
bool _OxaSwivIsFlashBusy(OXA_ADAPTER_HANDLE handle);
// Ownership comes back as a status only, with no guard object, so after a successful acquire the
// caller must release explicitly on its error paths too.
OXA_STATUS _OxaSwivAcquireFlashOwnership(OXA_ADAPTER_HANDLE handle, BOOLEAN write);
OXA_STATUS _OxaSwivReleaseFlashOwnership(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivFlashWriteEnable(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivFlashWriteDisable(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivWriteStatusRegister(OXA_ADAPTER_HANDLE handle, std::uint8_t unprotect);
OXA_STATUS _OxaSwivGetFlashInformation(OXA_ADAPTER_HANDLE handle);

// ---- reads, writes, erases, programming ----
OXA_STATUS _OxaSwivReadFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value,
                             std::uint32_t selector);
OXA_STATUS _OxaSwivWriteFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value,
                              std::uint32_t selector);
OXA_STATUS _OxaSwivReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS _OxaSwivReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS _OxaSwivReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
OXA_STATUS _OxaSwivWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);
// Wider arguments are narrowed silently to the parameter type: 0x12345 passed here arrives as
// 0x2345, and the 8-bit form would receive 0x45.
OXA_STATUS _OxaSwivWriteFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value);
OXA_STATUS _OxaSwivWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value);
// The length goes in by pointer, so the caller needs a variable of its own and should not assume
// it is unchanged afterwards.
OXA_STATUS _OxaSwivReadFlashData(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* buffer,
                                 std::uint32_t* length, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaSwivReadFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t* length,
                                  OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaSwivEraseFlashImage(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivEraseFlashAtmel(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaSwivEraseFlash(OXA_ADAPTER_HANDLE handle);
// Takes offset before size, while the region writers below take size before offset. Both are
// 32-bit integers, so swapped arguments compile without complaint.
OXA_STATUS _OxaSwivEraseFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t size);
OXA_STATUS _OxaSwivWriteFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t size,
                                    std::uint32_t offset, OXA_FLASH_PROGRESS_CALLBACK progress);
// The flags sit between the offset and the callback, so a call to the plain region writer cannot
// be extended by appending an argument.
OXA_STATUS _OxaSwivWriteFlashRegionEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t size,
                                      std::uint32_t offset, std::uint32_t flags,
                                      OXA_FLASH_PROGRESS_CALLBACK progress);
// Has the same signature as the plain region writer and the whole-flash writer, so one function
// pointer type can hold any of the three.
OXA_STATUS _OxaSwivWriteFlashAtmel(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t size,
                                   std::uint32_t offset, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaSwivWriteWholeFlash(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t size,
                                   std::uint32_t offset, OXA_FLASH_PROGRESS_CALLBACK progress);
// The identified part's page size and whether it is a page-mode part.
std::uint32_t _OxaSwivFlashPageSize(OXA_ADAPTER_HANDLE handle);
bool _OxaSwivIsPagedFlash(OXA_ADAPTER_HANDLE handle);
