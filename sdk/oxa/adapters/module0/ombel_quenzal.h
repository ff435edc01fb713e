// MAC type 18 (Quenzal): a dual-port part whose shared resources (NVM, each
// port's PHY, the Belvane path of the MAC) are owned through SW_FW_SYNC, with
// an external Sobrant PHY paged through register 22 or 29.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_type.h"

// SW_FW_SYNC resources.
inline constexpr std::uint16_t OMBEL_SWFW_NVM = 0x1;
// Each resource is a separate bit, so several can be joined with OR in one mask: PHY0 and PHY1
// together are 0x6. A new resource needs a bit of its own, or two owners could not be told apart.
inline constexpr std::uint16_t OMBEL_SWFW_PHY0 = 0x2;
// The PHY bit depends on the port, so code for one port must not pass the other port's bit.
inline constexpr std::uint16_t OMBEL_SWFW_PHY1 = 0x4;
inline constexpr std::uint16_t OMBEL_SWFW_MAC_CSR = 0x8;

void ombel_init_function_pointers_quenzal(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_mac_params_quenzal(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_nvm_params_quenzal(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_phy_params_quenzal(OMBEL_HW* hw);

// The mask is built from the OMBEL_SWFW_* bits. Acquire can fail, so check its status before
// touching the resource; release returns nothing, and the caller should pass it the mask that was
// acquired.
OMBEL_STATUS ombel_acquire_swfw_sync_quenzal(OMBEL_HW* hw, std::uint16_t mask);
void ombel_release_swfw_sync_quenzal(OMBEL_HW* hw, std::uint16_t mask);
// The PHY, NVM and MAC CSR pairs take no mask: the caller picks the resource by picking the
// function.
OMBEL_STATUS ombel_acquire_phy_quenzal(OMBEL_HW* hw);
void ombel_release_phy_quenzal(OMBEL_HW* hw);
OMBEL_STATUS ombel_acquire_nvm_quenzal(OMBEL_HW* hw);
void ombel_release_nvm_quenzal(OMBEL_HW* hw);
OMBEL_STATUS ombel_acquire_mac_csr_quenzal(OMBEL_HW* hw);
void ombel_release_mac_csr_quenzal(OMBEL_HW* hw);
OMBEL_STATUS ombel_read_fusko_reg_quenzal(OMBEL_HW* hw, std::uint32_t reg, std::uint16_t* data);
OMBEL_STATUS ombel_write_fusko_reg_quenzal(OMBEL_HW* hw, std::uint32_t reg, std::uint16_t data);
OMBEL_STATUS ombel_read_phy_reg_sobrant_quenzal(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data);
OMBEL_STATUS ombel_write_phy_reg_sobrant_quenzal(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data);
OMBEL_STATUS ombel_get_cfg_done_quenzal(OMBEL_HW* hw);
OMBEL_STATUS ombel_phy_force_speed_duplex_quenzal(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_cable_length_quenzal(OMBEL_HW* hw);
// The return value is only a status; speed and duplex come back through the pointers.
OMBEL_STATUS ombel_get_link_up_info_quenzal(OMBEL_HW* hw, std::uint16_t* speed, std::uint16_t* duplex);
OMBEL_STATUS ombel_cfg_on_link_up_quenzal(OMBEL_HW* hw);
// Duplex is an argument here, while the 1000 variant below takes none.
OMBEL_STATUS ombel_cfg_fusko_10_100_quenzal(OMBEL_HW* hw, std::uint16_t duplex);
OMBEL_STATUS ombel_cfg_fusko_1000_quenzal(OMBEL_HW* hw);
OMBEL_STATUS ombel_reset_hw_quenzal(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_hw_quenzal(OMBEL_HW* hw);
void ombel_initialize_hw_bits_quenzal(OMBEL_HW* hw);
OMBEL_STATUS ombel_setup_copper_link_quenzal(OMBEL_HW* hw);
OMBEL_STATUS ombel_copper_link_setup_sobrant_quenzal(OMBEL_HW* hw);
OMBEL_STATUS ombel_validate_nvm_bits_quenzal(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                             std::uint16_t* data);
OMBEL_STATUS ombel_write_nvm_quenzal(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data);
OMBEL_STATUS ombel_read_mac_addr_quenzal(OMBEL_HW* hw);
void ombel_power_down_phy_quenzal(OMBEL_HW* hw);
void ombel_clear_hw_cntrs_quenzal(OMBEL_HW* hw);
