// The EEPROM PHY of the 10G and 40G boards: an outside PHY whose microcode
// sits in a 64 KB EEPROM behind it, read and written one byte at a time
// through an EEPROM controller in the PHY's register space. Its registers
// are reached over I2C (combined transfers: the 10G I2C board, and the 40G
// board over its port's bit-banged lines) or over MDIO (the 10G MDIO board).
// This file has the routines the boards share and the 10G ones; the 40G
// image and detection routines live with the 40G module
// (module5/fjelk_i_eeprom_phy.cpp).
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflashinfo.h"

// The PHY's registers.
inline constexpr std::uint16_t EEPROM_PHY_CHIP_ID = 0x0000;
inline constexpr std::uint16_t EEPROM_PHY_RELOAD = 0x000D;
inline constexpr std::uint16_t EEPROM_PHY_WRITE_MODE = 0x0011;
inline constexpr std::uint16_t EEPROM_PHY_WRITE_DONE = 0x0014;
inline constexpr std::uint16_t EEPROM_PHY_VERSION = 0x0024;
inline constexpr std::uint16_t EEPROM_PHY_COMMAND = 0x5005;
inline constexpr std::uint16_t EEPROM_PHY_STATUS = 0x5006;
inline constexpr std::uint16_t EEPROM_PHY_ADDRESS = 0x5007;
inline constexpr std::uint16_t EEPROM_PHY_READ_DATA = 0x5008;
inline constexpr std::uint16_t EEPROM_PHY_WRITE_DATA = 0x5009;
inline constexpr std::uint16_t EEPROM_PHY_ID = 0x03E5;
inline constexpr std::uint16_t EEPROM_PHY_RELOAD_KEY = 0xDEAD;
inline constexpr std::uint16_t EEPROM_PHY_WRITE_DONE_KEY = 0xD232;
// Detection records the EEPROM as this many bytes; longer images are refused.
inline constexpr std::uint32_t EEPROM_PHY_SIZE = 0xFFFF;
inline constexpr std::uint8_t EEPROM_PHY_I2C_ADDRESS = 0xBE;
inline constexpr std::uint32_t EEPROM_PHY_DEBUG_ENTRY = 0x10000;
inline constexpr std::uint32_t EEPROM_PHY_DEBUG_INIT = 0x200;

// Byte access without the PHY flash ownership (the caller holds it).
OXA_STATUS _OxaCortinaReadPhyEeprom8Unlocked(OXA_ADAPTER_HANDLE handle, std::uint16_t address,
                                             std::uint8_t* value);
OXA_STATUS _OxaCortinaWritePhyEeprom8Unlocked(OXA_ADAPTER_HANDLE handle, std::uint16_t address,
                                              std::uint8_t value);
// The same under the PHY flash ownership (taken here unless the caller holds it).
OXA_STATUS _OxaCortinaReadPhyEeprom8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
OXA_STATUS _OxaCortinaWritePhyEeprom8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value);
// Writes 0 to byte 0: the PHY loads no microcode from the EEPROM.
OXA_STATUS _OxaCortinaErasePhyEeprom(OXA_ADAPTER_HANDLE handle);
// Makes the PHY load its microcode from the EEPROM.
OXA_STATUS _OxaCortinaReloadPhyEeprom(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaCortinaReadPhyEepromImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t count,
                                         OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaCortinaWritePhyEepromImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                          BOOLEAN erase, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaCortinaDetectI2CPhyEeprom(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaCortinaDetectMdioPhyEeprom(OXA_ADAPTER_HANDLE handle);
std::int32_t _OxaCortinaGetPhyAddress(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaCortinaGetPhyFirmwareVersion(OXA_ADAPTER_HANDLE handle, std::uint32_t* version);
// version: the five fields of OXA_PHY_FW_VERSION.
OXA_STATUS _OxaCortinaGetPhyFirmwareVersionEx(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                              std::uint32_t* version);
OXA_STATUS _OxaCortinaGetPhyFirmwareVersionString(OXA_ADAPTER_HANDLE handle, std::uint32_t selector, char* buffer,
                                                  std::uint32_t size);
// Register mapping of the I2C boards: combined transfers at ExternalPhyBusAddress.
OXA_STATUS _OxaCortinaReadPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t* value);
OXA_STATUS _OxaCortinaWritePhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t value);
OXA_STATUS _OxaCortinaReadI2CPhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg,
                                             std::uint16_t* value);
OXA_STATUS _OxaCortinaWriteI2CPhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg,
                                              std::uint16_t value);
// Register mapping of the MDIO board: device 0 at ExternalPhyBusAddress.
OXA_STATUS _OxaCortinaReadMdioPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t* value);
OXA_STATUS _OxaCortinaWriteMdioPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t value);

// The I2C scan: 0xBE first, then the even addresses 0 .. 254; records what it
// finds. Used by the 10G I2C board and by the 40G board's port search.
OXA_STATUS _OxaCortinaScanI2C(OXA_ADAPTER_HANDLE handle);
// Takes the PHY flash ownership unless the adapter holds it already; taken
// tells whether this call took it (and so gives it back).
OXA_STATUS _OxaCortinaTakeOwnership(OXA_ADAPTER_HANDLE handle, bool* taken);
void _OxaCortinaGiveOwnership(OXA_ADAPTER_HANDLE handle, bool taken);

// Installs the routines on a 10G PHY EEPROM board (i2c: the PHY on the
// two-wire bus, else on MDIO).
void _OxaVarnSetupEepromPhyOperations(OXA_ADAPTER_STRUCTURE* adapter, bool i2c);
