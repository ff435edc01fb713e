// The small operations of the 100G adapter module: I2C bytes and the module
// EEPROM behind the port, registers of other units through the sideband
// queue, the firmware's alternate RAM, the PHY-register stubs, the
// identification LED, the NVM configuration elements, the end-of-
// manufacturing check and interrupt enabling; and the installer of their
// operation-table slots.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

// ---- I2C and module EEPROM ----
OXA_STATUS _OxaNorlReadI2CByte(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t device_address,
                               std::uint8_t* byte);
OXA_STATUS _OxaNorlWriteI2CByte(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t device_address,
                                std::uint8_t value);
OXA_STATUS _OxaNorlReadI2CEeprom8(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t* byte);
OXA_STATUS _OxaNorlWriteI2CEeprom8(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t value);

// ---- sideband registers ----
OXA_STATUS _OxaNorlReadSbGemdrakRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t address,
                                         std::uint32_t destination, std::uint32_t* value);
OXA_STATUS _OxaNorlWriteSbGemdrakRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t address,
                                          std::uint32_t destination, std::uint32_t value);

// ---- alternate RAM ----
OXA_STATUS _OxaNorlReadAltRam32(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint32_t* value);
OXA_STATUS _OxaNorlWriteAltRam32(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint32_t value);
OXA_STATUS _OxaNorlGetAltRamSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size);

// ---- PHY registers (not reachable from the SDK) ----
OXA_STATUS _OxaNorlReadPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t* value);
OXA_STATUS _OxaNorlReadPhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t page, std::uint32_t reg,
                                       std::uint16_t* value);
OXA_STATUS _OxaNorlWritePhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t value);
OXA_STATUS _OxaNorlWritePhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t page, std::uint32_t reg,
                                        std::uint16_t value);

// ---- LED, NVM configuration, end of manufacturing, interrupts ----
// The word the manufacturing flow leaves at byte 4 of the factory settings
// sector once manufacturing has ended.
inline constexpr std::uint16_t NORL_EOM_MARKER = 0x454D;
OXA_STATUS _OxaNorlBlinkAdapterLeds(OXA_ADAPTER_HANDLE handle, std::uint32_t seconds, std::uint32_t ignored);
OXA_STATUS _OxaNorlWriteNvmConfig(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint16_t buffer_size,
                                  std::uint16_t element_count, std::uint8_t variant);
OXA_STATUS _OxaNorlReadNvmConfig(OXA_ADAPTER_HANDLE handle, std::uint32_t field_id, void* buffer,
                                 std::uint16_t buffer_size, std::uint16_t* element_count, std::uint8_t variant);
OXA_STATUS _OxaNorlWriteNvmFeatureConfig(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint16_t buffer_size,
                                         std::uint16_t element_count);
OXA_STATUS _OxaNorlWriteNvmConfiguration(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint16_t buffer_size,
                                         std::uint16_t element_count);
OXA_STATUS _OxaNorlReadNvmConfiguration(OXA_ADAPTER_HANDLE handle, std::uint32_t field_id, void* buffer,
                                        std::uint16_t buffer_size, std::uint16_t* element_count);
OXA_STATUS _OxaNorlReadNvmConfigurationEx(OXA_ADAPTER_HANDLE handle, std::uint32_t field_id, void* buffer,
                                          std::uint16_t buffer_size, std::uint16_t* element_count);
OXA_STATUS _OxaNorlIsEomDone(OXA_ADAPTER_HANDLE handle, BOOLEAN* done);
OXA_STATUS _OxaNorlSetInterrupts(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
std::uint32_t _OxaNorlGetPfId(OXA_ADAPTER_HANDLE handle);

// Installs the slots above: LED, interrupts and the end-of-manufacturing
// check always; the NVM configuration slots when a queue user's init flag is
// set; alternate RAM when the init flags are not 0 and the SDK is not
// driverless or the command window is in use; the PHY, I2C and sideband
// slots always. Every slot is this installer's alone, so it may run at any
// point of the set-up.
void _OxaNorlSetupMiscOperations(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags);

// Values of the module's routines.
inline constexpr std::uint32_t NORL_I2C_PAGE_LIMIT = 4;      // device addresses up to this are module pages
inline constexpr std::uint8_t NORL_I2C_READ_SIZE = 0xA1;     // one byte, bits 5 and 7
inline constexpr std::uint8_t NORL_I2C_WRITE_SIZE = 0x01;
inline constexpr std::uint8_t NORL_MODULE_EEPROM_ADDRESS = 0xA0;
inline constexpr std::uint32_t NORL_SB_DESTINATIONS = 16;
inline constexpr std::uint32_t NORL_SB_ACCESS_ENABLE = 0x2300F0;  // low byte 0xFF: sideband targets reachable
inline constexpr std::uint32_t NORL_INTERRUPT_CONTROL = 0x9DF00;  // bit 2: MSI interrupts of the PF
inline constexpr std::uint32_t NORL_INTERRUPT_ENABLE_BIT = 0x4;
inline constexpr std::uint16_t NORL_PCI_INTERRUPT_DISABLE = 0x400;
inline constexpr std::uint32_t NORL_FACTORY_SETTINGS_WORD = 0x61;  // bits 0-14: 4 KB sector of the area
inline constexpr OXA_STATUS NORL_OXA_GEMDRAK_ACCESS_FAILED = 0xC86A4012;
inline constexpr OXA_STATUS NORL_OXA_ALT_RAM_WRITE_FAILED = 0xC86A2041;
