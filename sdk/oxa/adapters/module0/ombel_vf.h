// Virtual-function MAC types (36, 37): no PHY or NVM of their own, link from
// STATUS, everything else asked of the PF through mailbox messages.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_type.h"

// Message types (bits 0-15 of word 0) and the PF's answer bits.
inline constexpr std::uint32_t OMBEL_VF_RESET = 1;
inline constexpr std::uint32_t OMBEL_VF_SET_MAC_ADDR = 2;
inline constexpr std::uint32_t OMBEL_VF_SET_MULTICAST = 3;
inline constexpr std::uint32_t OMBEL_VF_SET_FLAGGED_VALUE = 4;
inline constexpr std::uint32_t OMBEL_VF_SET_VALUE = 5;
inline constexpr std::uint32_t OMBEL_VF_SET_MODE = 6;
// Lies above the address count, which starts at bit 16 and needs five bits for its maximum of 30,
// so the two never overlap.
inline constexpr std::uint32_t OMBEL_VF_MULTICAST_TRUNCATED = 1u << 23;
// Its absence from a message makes ombel_check_for_link_vf keep the link pending.
inline constexpr std::uint32_t OMBEL_VF_READY = 1u << 29;
inline constexpr std::uint32_t OMBEL_VF_NACK = 1u << 30;
inline constexpr std::uint32_t OMBEL_VF_ACK = 1u << 31;
// Raising this needs a larger mailbox message, since two hashes share each word after the header.
inline constexpr std::uint32_t OMBEL_VF_MAX_MULTICAST = 30;

void ombel_init_function_pointers_vf(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_mac_params_vf(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_phy_params_vf(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_nvm_params_vf(OMBEL_HW* hw);
OMBEL_STATUS ombel_null_acquire_vf(OMBEL_HW* hw);
void ombel_null_release_vf(OMBEL_HW* hw);
OMBEL_STATUS ombel_setup_link_vf(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_bus_info_pcie_vf(OMBEL_HW* hw);
OMBEL_STATUS ombel_reset_hw_vf(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_hw_vf(OMBEL_HW* hw);
OMBEL_STATUS ombel_check_for_link_vf(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_link_up_info_vf(OMBEL_HW* hw, std::uint16_t* speed, std::uint16_t* duplex);
// The list holds count addresses of six bytes each, back to back.
void ombel_update_mc_addr_list_vf(OMBEL_HW* hw, const std::uint8_t* list, std::uint32_t count);
// address must point to six readable bytes.
OMBEL_STATUS ombel_rar_set_vf(OMBEL_HW* hw, const std::uint8_t* address, std::uint32_t index);
OMBEL_STATUS ombel_read_mac_addr_vf(OMBEL_HW* hw);
// message is read for the given number of words and does not receive the reply.
OMBEL_STATUS ombel_write_msg_read_ack_vf(OMBEL_HW* hw, std::uint32_t* message, std::uint16_t words);
// Reads mac.mc_table_size, so ombel_init_mac_params_vf must have run; only the last two address
// bytes count.
std::uint32_t ombel_hash_mc_addr_vf(OMBEL_HW* hw, const std::uint8_t* address);
OMBEL_STATUS ombel_vf_msg_set_flagged_value(OMBEL_HW* hw, std::uint16_t value, bool flag);
OMBEL_STATUS ombel_vf_msg_set_value(OMBEL_HW* hw, std::uint16_t value);
OMBEL_STATUS ombel_vf_msg_set_mode(OMBEL_HW* hw, int mode);
