// Port-addressed firmware commands of the 100G hardware code that reach the
// identification LED and the devices behind a port: I2C devices by link
// topology and the pluggable module's EEPROM by page.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_type.h"

inline constexpr std::uint16_t NORL_AQC_OPC_READ_I2C = 0x06E2;
inline constexpr std::uint16_t NORL_AQC_OPC_WRITE_I2C = 0x06E3;
inline constexpr std::uint16_t NORL_AQC_OPC_SET_PORT_ID_LED = 0x06E9;
inline constexpr std::uint16_t NORL_AQC_OPC_SFF_EEPROM = 0x06EE;

// Bytes of a link topology handle, and the most data bytes one I2C write carries.
inline constexpr std::uint32_t NORL_LINK_TOPO_BYTES = 6;
inline constexpr std::uint32_t NORL_I2C_MAX_WRITE = 4;
// Logical port argument of the module EEPROM command: bit 8 marks it valid.
inline constexpr std::uint16_t NORL_SFF_PORT_VALID = 0x100;

struct NORL_PORT_INFO;

// normal: 1 returns the LED to its normal function, 0 blinks it for identification.
[[nodiscard]] NORL_STATUS norl_aq_set_port_id_led(NORL_PORT_INFO* port, bool normal, NORL_CMD_DETAILS* cd);
// Reads (size_byte & 15) bytes of register reg of the I2C device at bus_address.
[[nodiscard]] NORL_STATUS norl_aq_read_i2c(NORL_HW* hw, const std::uint8_t* topology, std::uint16_t bus_address,
                                           std::uint16_t reg, std::uint8_t size_byte, std::uint8_t* data,
                                           NORL_CMD_DETAILS* cd);
// Writes (size_byte & 15) bytes, at most four.
[[nodiscard]] NORL_STATUS norl_aq_write_i2c(NORL_HW* hw, const std::uint8_t* topology, std::uint16_t bus_address,
                                            std::uint16_t reg, std::uint8_t size_byte, const std::uint8_t* data,
                                            NORL_CMD_DETAILS* cd);
// Reads or writes length bytes of the module EEPROM at bus_address, memory
// address, page and bank.
[[nodiscard]] NORL_STATUS norl_aq_sff_eeprom(NORL_HW* hw, std::uint16_t logical_port, std::uint16_t bus_address,
                                             std::uint16_t memory_address, std::uint16_t page, std::uint16_t bank,
                                             std::uint8_t* buffer, std::uint16_t length, bool write,
                                             NORL_CMD_DETAILS* cd);
