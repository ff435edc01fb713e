// The outside copper PHY's NVR interface (its vendor registers, MDIO device
// 30) as the 10G Aquantia boards use it: NVR configuration, flash offset,
// status and busy tests, and the takeover and release of the interface that
// AcquirePhyFlashOwnership and ReleasePhyFlashOwnership run. Register access
// goes through the adapter layer's PHY register operations.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

// NVR registers of device 30 and the DataFlash part's device id.
inline constexpr std::uint32_t AQUANTIA_NVR_DEVICE = 30;
inline constexpr std::uint32_t AQUANTIA_NVR_COMMAND = 0x0100;
inline constexpr std::uint32_t AQUANTIA_NVR_DATA_HIGH = 0x0104;
inline constexpr std::uint32_t AQUANTIA_NVR_DATA_LOW = 0x0105;
inline constexpr std::uint32_t AQUANTIA_DATAFLASH_DEVICE_ID = 0x2400;
inline constexpr std::uint16_t AQUANTIA_NVR_EXECUTE = 0x8000;   // set by the host, cleared when done
inline constexpr std::uint16_t AQUANTIA_NVR_BUSY = 0x0100;
inline constexpr std::uint32_t AQUANTIA_COMMAND_POLLS = 3000;   // the execute bit, 10 us apart
inline constexpr OXA_STATUS AQUANTIA_TIMEOUT = 0xC86A0004;
inline constexpr std::uint32_t AQUANTIA_DEBUG = 0x180;
inline constexpr std::uint32_t AQUANTIA_DEBUG_FLASH = 0x80180;

OXA_STATUS _OxaAquantiaChangePhyNvrConfig(OXA_ADAPTER_HANDLE handle, std::uint32_t data, std::uint32_t dummy,
                                          std::uint32_t address);
OXA_STATUS _OxaAquantiaSetPhyFlashOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t offset);
// The flash's status register (DataFlash: its own opcode).
OXA_STATUS _OxaAquantiaGetPhyFlashControl(OXA_ADAPTER_HANDLE handle, std::uint16_t* status);
// A failed status read counts as busy.
bool _OxaAquantiaIsPhyFlashBusy(OXA_ADAPTER_HANDLE handle);
bool _OxaAquantiaIsPhyNvrBusy(OXA_ADAPTER_HANDLE handle);
// Up to 300 tests, 10 ms apart; 0xC86A0004 while still busy.
OXA_STATUS _OxaAquantiaWaitForNvr(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaAquantiaAcquirePhyFlash(OXA_ADAPTER_HANDLE handle);
// AcquirePhyFlashOwnership / ReleasePhyFlashOwnership of the Aquantia boards.
OXA_STATUS _OxaAquantiaPreparePhyFlash(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaAquantiaReleasePhyFlash(OXA_ADAPTER_HANDLE handle);

// The NVR PHY's flash, versions and reset (varn_aquantia_flash.cpp).
// The version record of GetPhyFirmwareVersionEx: five fields, each a value in
// bits 0-30 and a valid flag in bit 31.
inline constexpr std::uint32_t OXA_PHY_FW_VERSION_FIELDS = 5;
OXA_STATUS _OxaAquantiaEnablePhyFlashWrite(OXA_ADAPTER_HANDLE handle, std::uint8_t enable);
OXA_STATUS _OxaAquantiaSetPhyFlashPageSize(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaAquantiaDetectPhyFlash(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaAquantiaWritePhyFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value);
OXA_STATUS _OxaAquantiaReadPhyFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
OXA_STATUS _OxaWritePhyFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value);
OXA_STATUS _OxaWritePhyFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);
OXA_STATUS _OxaReadPhyFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value);
OXA_STATUS _OxaReadPhyFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
OXA_STATUS _OxaAquantiaErasePhyFlashWithoutPreparing(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaAquantiaErasePhyFlash(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaAquantiaWritePhyFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                          BOOLEAN erase_first, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaAquantiaReadPhyFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t length,
                                         OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaAquantiaGetExternalPhyFirmwareVersion(OXA_ADAPTER_HANDLE handle, std::uint32_t* version);
// version: OXA_PHY_FW_VERSION_FIELDS words.
OXA_STATUS _OxaAstomarGetPhyFirmwareVersionEx(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                              std::uint32_t* version);
OXA_STATUS _OxaAstomarGetPhyFirmwareVersionString(OXA_ADAPTER_HANDLE handle, std::uint32_t selector, char* buffer,
                                                  std::uint32_t size);
OXA_STATUS _OxaAquantiaResetPhy(OXA_ADAPTER_HANDLE handle);

// The 10G module's own image read and page writer: the same NVR transactions
// under the PHY semaphore, straight over MDIO (varn_i_aqflash.cpp).
OXA_STATUS _OxaVarnWriteAquantiaPhyFlashPage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                             std::uint32_t start);
OXA_STATUS _OxaVarnReadAquantiaPhyFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t length,
                                             void (*progress)(std::uint32_t percent));
