// MAC type 1 (Mobry): a fiber-only MAC with a Microwire NVM, no PHY and 15
// receive addresses, and the register translation to its older layout.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_type.h"

std::uint32_t ombel_translate_register_mobry(std::uint32_t offset);

void ombel_init_function_pointers_mobry(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_mac_params_mobry(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_nvm_params_mobry(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_phy_params_mobry(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_bus_info_mobry(OMBEL_HW* hw);
OMBEL_STATUS ombel_reset_hw_mobry(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_hw_mobry(OMBEL_HW* hw);
OMBEL_STATUS ombel_setup_link_mobry(OMBEL_HW* hw);
OMBEL_STATUS ombel_led_on_mobry(OMBEL_HW* hw);
OMBEL_STATUS ombel_led_off_mobry(OMBEL_HW* hw);
OMBEL_STATUS ombel_rar_set_mobry(OMBEL_HW* hw, const std::uint8_t* address, std::uint32_t index);
void ombel_clear_hw_cntrs_mobry(OMBEL_HW* hw);
OMBEL_STATUS ombel_read_mac_addr_mobry(OMBEL_HW* hw);
