// The 40G module's access to the outside PHY and the board's I2C devices:
// PHY debug mode and the PHY ownerships, the external PHY's identity and
// address, the I2C command engine with the byte, module-EEPROM and PHY ID
// NVM routines, the module type, the sideband register window, and the
// checksummed combined I2C transfers over a port's bit-banged lines.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/src/devicenvm_i.h"

// Status codes of the outside-PHY routines.
inline constexpr OXA_STATUS FJELK_OXA_I2C_FAILED = 0xC86A8002;
inline constexpr OXA_STATUS FJELK_OXA_I2C_TIMEOUT = 0xC86A0004;
inline constexpr OXA_STATUS FJELK_OXA_PHY_REGISTER_COMMAND_FAILED = 0xC86A2007;
inline constexpr OXA_STATUS FJELK_OXA_SIDEBAND_FAILED = 0xC86A4012;

// Module types of _OxaFjelkGetSfpType.
inline constexpr std::uint32_t FJELK_MODULE_TYPE_FIXED = 0;
inline constexpr std::uint32_t FJELK_MODULE_TYPE_PLUGGABLE = 1;
inline constexpr std::uint32_t FJELK_MODULE_TYPE_UNKNOWN = 2;
inline constexpr std::uint32_t FJELK_MODULE_TYPE_QSFP = 3;

// Debug mode and ownerships.
OXA_STATUS _OxaFjelkSetPhyDebugMode(OXA_ADAPTER_HANDLE handle, std::uint8_t enable, std::uint8_t full);
OXA_STATUS _OxaFjelkAcquirePhyInterfaceOwnership(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkReleasePhyInterfaceOwnership(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkAcquirePhyFlashOwnership(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkReleasePhyFlashOwnership(OXA_ADAPTER_HANDLE handle);

// Identity and address.
OXA_STATUS _OxaFjelkGetExternalPhyType(OXA_ADAPTER_HANDLE handle, std::uint32_t* type);

// The I2C command engine.
OXA_STATUS _OxaFjelkWaitForI2CCommand(OXA_ADAPTER_HANDLE handle, std::uint32_t port);
// Argument order as the operation slots take them: port, device, register.
OXA_STATUS _OxaFjelkReadI2CWordByMdioPort(OXA_ADAPTER_HANDLE handle, std::uint8_t port, std::uint8_t device,
                                          std::uint8_t reg, std::uint16_t* word);
OXA_STATUS _OxaFjelkWriteI2CWordByMdioPort(OXA_ADAPTER_HANDLE handle, std::uint8_t port, std::uint8_t device,
                                           std::uint8_t reg, std::uint16_t word);
OXA_STATUS _OxaFjelkReadI2CByteByMdioPort(OXA_ADAPTER_HANDLE handle, std::uint8_t port, std::uint8_t device,
                                          std::uint8_t reg, std::uint8_t* byte);
OXA_STATUS _OxaFjelkWriteI2CByteByMdioPort(OXA_ADAPTER_HANDLE handle, std::uint8_t port, std::uint8_t device,
                                           std::uint8_t reg, std::uint8_t byte);
OXA_STATUS _OxaFjelkReadI2CByte(OXA_ADAPTER_HANDLE handle, std::uint8_t device, std::uint8_t reg,
                                std::uint8_t* byte);
OXA_STATUS _OxaFjelkWriteI2CByte(OXA_ADAPTER_HANDLE handle, std::uint8_t device, std::uint8_t reg,
                                 std::uint8_t byte);
OXA_STATUS _OxaFjelkReadI2CEeprom8(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t* byte);
OXA_STATUS _OxaFjelkWriteI2CEeprom8(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t byte);
std::uint32_t _OxaFjelkGetSfpType(OXA_ADAPTER_HANDLE handle);

// The sideband register window.
OXA_STATUS _OxaFjelkWaitForSbGemdrak(OXA_ADAPTER_HANDLE handle, std::uint32_t* command);
OXA_STATUS _OxaFjelkReadSbGemdrakRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t target,
                                          std::uint32_t* value);
OXA_STATUS _OxaFjelkWriteSbGemdrakRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t target,
                                           std::uint32_t value);

// The PHY ID NVM.
OXA_STATUS _OxaFjelkGetPhyIdNvmConfiguration(OXA_ADAPTER_HANDLE handle);
BOOLEAN _OxaFjelkIsPhyIdNvmSupported(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkReadPhyIdNvm8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* byte);
OXA_STATUS _OxaFjelkWritePhyIdNvm8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t byte);
OXA_STATUS _OxaFjelkReadPhyIdNvmImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t length,
                                      OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaFjelkWritePhyIdNvmImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t length,
                                       OXA_FLASH_PROGRESS_CALLBACK progress);

// Combined I2C over the bit-banged lines of the record's I2cBitBangPort.
OXA_STATUS _OxaFjelkReadI2CCombined(OXA_ADAPTER_HANDLE handle, std::uint16_t reg, std::uint16_t* value,
                                    std::uint8_t device);
OXA_STATUS _OxaFjelkWriteI2CCombined(OXA_ADAPTER_HANDLE handle, std::uint16_t reg, std::uint16_t value,
                                     std::uint8_t device);
OXA_STATUS _OxaFjelkReadI2CCombinedUnlocked(OXA_ADAPTER_HANDLE handle, std::uint16_t reg, std::uint16_t* value,
                                            std::uint8_t device);
OXA_STATUS _OxaFjelkWriteI2CCombinedUnlocked(OXA_ADAPTER_HANDLE handle, std::uint16_t reg, std::uint16_t value,
                                             std::uint8_t device);
std::uint8_t _OxaFjelkI2CChecksumAdd(std::uint8_t a, std::uint8_t b);

// Installs the routines above into the operation table by board model.
void _OxaFjelkSetupExternalPhyOperations(OXA_ADAPTER_STRUCTURE* record);
