// The flash software interface: three device registers (command/status, data,
// byte count; offsets from the flash description) through which controllers
// without a flash window read, write and erase their flash. Family set-up
// routines install these routines in the flash slots of the operation table.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflashinfo.h"

// Command opcodes (bits 24-27 of the command register).
inline constexpr std::uint32_t OXA_FLSW_OPCODE_READ = 0x00000000;
inline constexpr std::uint32_t OXA_FLSW_OPCODE_WRITE = 0x01000000;
inline constexpr std::uint32_t OXA_FLSW_OPCODE_ERASE_SECTOR = 0x02000000;
// Bits of the command/status register as read.
inline constexpr std::uint32_t OXA_FLSW_ACCEPTED = 1u << 28;
inline constexpr std::uint32_t OXA_FLSW_CYCLE_RUNNING = 1u << 29;
inline constexpr std::uint32_t OXA_FLSW_READY = 1u << 30;
inline constexpr std::uint32_t OXA_FLSW_FLAG = 1u << 31;
inline constexpr std::uint32_t OXA_FLSW_SECTOR_SIZE = 4096;
inline constexpr std::uint32_t OXA_FLSW_MAXIMUM_COUNT = 4095;

// Up to 10,000,000 polls 1 us apart: 0 once ready, else 0xC86A0004. The flag
// (optional) reports bit 31 set with bit 29 clear, as of the last poll.
OXA_STATUS _OxaFlswWaitForReady(OXA_ADAPTER_HANDLE handle, std::uint8_t* flag);
// 1 for an address beyond 24 bits, an opcode outside bits 24-27 or a command not accepted.
OXA_STATUS _OxaFlswIssueCommand(OXA_ADAPTER_HANDLE handle, std::uint32_t opcode, std::uint32_t address);
OXA_STATUS _OxaFlswSetByteCount(OXA_ADAPTER_HANDLE handle, std::uint32_t count);

// Single accesses of 1 to 4 bytes.
OXA_STATUS _OxaFlswReadFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t width,
                             std::uint32_t* value);
OXA_STATUS _OxaFlswWriteFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t width,
                              std::uint32_t value);
OXA_STATUS _OxaFlswReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
OXA_STATUS _OxaFlswReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS _OxaFlswReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS _OxaFlswWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value);
OXA_STATUS _OxaFlswWriteFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value);
OXA_STATUS _OxaFlswWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);

// Bulk reads: whole dwords, in commands of at most 1023 dwords.
OXA_STATUS _OxaFlswReadFlashData(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t length,
                                 std::uint32_t* buffer, OXA_FLASH_PROGRESS_CALLBACK progress);
// The whole flash; a size below the flash size gives the flash size and 0xC86A0002.
OXA_STATUS _OxaFlswReadFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t* size,
                                  OXA_FLASH_PROGRESS_CALLBACK progress);
// Bulk write: whole dwords in commands of at most 64, the last bytes one by one.
OXA_STATUS _OxaFlswWriteFlashData(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t length,
                                  const std::uint8_t* data, OXA_FLASH_PROGRESS_CALLBACK progress);
// Erases the region, then writes it.
OXA_STATUS _OxaFlswWriteFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint8_t* data, std::uint32_t length,
                                    std::uint32_t offset, OXA_FLASH_PROGRESS_CALLBACK progress);
// Erases every 4 KB sector that [offset, offset + size) touches.
OXA_STATUS OxaFlswEraseFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t size);

// Write enable and disable for controllers that need neither.
OXA_STATUS _OxaNullFlashWriteEnable(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNullFlashWriteDisable(OXA_ADAPTER_HANDLE handle);
