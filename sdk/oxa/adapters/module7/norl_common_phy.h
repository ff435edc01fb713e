// Firmware commands of the 100G hardware code that the flash and address
// routines of the adapter module need: the PHY debug mode that keeps the
// firmware off the flash while it is written directly, and the adapter MAC
// address read and write.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_type.h"

inline constexpr std::uint16_t NORL_AQC_OPC_SET_PHY_DEBUG = 0x0622;
inline constexpr std::uint16_t NORL_AQC_OPC_MANAGE_MAC_READ = 0x0107;
inline constexpr std::uint16_t NORL_AQC_OPC_MANAGE_MAC_WRITE = 0x0108;
// Records of the MAC read answer a switch-mode function asks room for.
inline constexpr std::uint32_t NORL_MANAGE_MAC_SWITCH_RECORDS = 21;

// Debug flags of the PHY debug command as the module uses them.
inline constexpr std::uint8_t NORL_PHY_DEBUG_ON = 0x10;
inline constexpr std::uint8_t NORL_PHY_DEBUG_FULL = 0x30;

[[nodiscard]] NORL_STATUS norl_aq_set_phy_debug(NORL_HW* hw, std::uint8_t logical_port, std::uint8_t flags,
                                                std::uint8_t value, NORL_CMD_DETAILS* cd);
// Reads the function's MAC addresses into the port records (buffer: 8 bytes a record).
[[nodiscard]] NORL_STATUS norl_aq_manage_mac_read(NORL_HW* hw, void* buffer, std::uint16_t size, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_manage_mac_write(NORL_HW* hw, const std::uint8_t* address, std::uint8_t port,
                                                   std::uint8_t flags, NORL_CMD_DETAILS* cd);
