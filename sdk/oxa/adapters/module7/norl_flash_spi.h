// Direct flash access of the 100G adapter module through the controller's
// SPI registers, for a blank flash (no firmware runs from it) and flash debug
// mode: byte, word and dword reads, sector reads and rewrites, erase and
// write of the whole flash, and the Shadow RAM checksum computed and stored
// over SPI; the PHY debug mode that keeps the firmware off the flash meanwhile.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"

// SPI access registers.
inline constexpr std::uint32_t NORL_SPI_COMMAND = 0xB7020;    // bit 31 start / busy
inline constexpr std::uint32_t NORL_SPI_RESULT = 0xB7024;     // bit 31 error, bit 30 size mismatch
inline constexpr std::uint32_t NORL_SPI_OPERATION = 0xB70F4;
inline constexpr std::uint32_t NORL_SPI_ADDRESS = 0xB70F8;
inline constexpr std::uint32_t NORL_SPI_COUNT = 0xB70FC;
inline constexpr std::uint32_t NORL_SPI_WRITE_DATA = 0xB7100;
inline constexpr std::uint32_t NORL_SPI_READ_DATA = 0xB7300;

// Most bytes of one transfer; a transfer stays inside one such page.
inline constexpr std::uint32_t NORL_SPI_PAGE = 64;

inline constexpr OXA_STATUS NORL_OXA_FLASH_WRITE_FAILED = 0xC86A2051;
inline constexpr OXA_STATUS NORL_OXA_FLASH_NOT_ERASED = 0xC86A2025;
inline constexpr OXA_STATUS NORL_OXA_SR_POINTERS_CORRUPTED = 0xC86A2038;

// Flags of the whole-image write.
inline constexpr std::uint32_t NORL_SPI_IMAGE_ERASED = 0x1;
inline constexpr std::uint32_t NORL_SPI_IMAGE_KEEP_IMAGE_MACS = 0x2;

// True while the SPI unit stays busy after limit microseconds (0: 500000),
// polled every interval microseconds (0: 10000).
BOOLEAN _OxaNorlSpiWaitReady(OXA_ADAPTER_HANDLE handle, std::uint32_t limit, std::uint32_t interval);
OXA_STATUS _OxaNorlSpiReadDwords(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* buffer,
                                 std::uint8_t length);
OXA_STATUS _OxaNorlSpiWriteDwords(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, const std::uint8_t* data,
                                  std::uint8_t length);
OXA_STATUS _OxaNorlSpiWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t data);
OXA_STATUS _OxaNorlSpiEraseSector(OXA_ADAPTER_HANDLE handle, std::uint32_t sector);
OXA_STATUS _OxaNorlSpiReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
OXA_STATUS _OxaNorlSpiReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS _OxaNorlSpiReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS _OxaNorlSpiReadFlashSector(OXA_ADAPTER_HANDLE handle, std::uint32_t sector, std::uint8_t* buffer,
                                      std::uint32_t* length);
OXA_STATUS _OxaNorlSpiWriteFlashSector(OXA_ADAPTER_HANDLE handle, std::uint32_t sector, const std::uint8_t* data,
                                       std::uint32_t length);
OXA_STATUS _OxaNorlSpiEraseFlashImage(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlSpiWriteFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size,
                                      OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaNorlSpiWriteFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size,
                                        std::uint32_t flags, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaNorlSpiGetShadowRamValidBankOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t* offset);
OXA_STATUS _OxaNorlSpiCalculateChecksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* checksum);
OXA_STATUS _OxaNorlSpiUpdateChecksum(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaNorlSetPhyDebugMode(OXA_ADAPTER_HANDLE handle, BOOLEAN enable, BOOLEAN full);
