// MAC types 9-12 (Trasp, Trasp rev 2, Wuzel, Wuzel rev 2): copper-only parts
// with the maker's Pandrel PHY, its init script and calibration fix-up, the
// DSP/FFE reconfiguration after link changes, the TTL workaround and the
// Wuzel transmit-FIFO workaround.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_type.h"

// Declares the routines for one MAC family, all taking the hardware record first. Many signatures
// match slots of the MAC, PHY and NVM operation records, so they can be reached through those
// pointers. The family's private data is dev_spec.trasp, a union member that shares storage with
// other families' data, so it has meaning only for these MAC types.
void ombel_init_function_pointers_trasp(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_mac_params_trasp(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_nvm_params_trasp(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_phy_params_trasp(OMBEL_HW* hw);
OMBEL_STATUS ombel_reset_hw_trasp(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_hw_trasp(OMBEL_HW* hw);
OMBEL_STATUS ombel_phy_hw_reset_trasp(OMBEL_HW* hw);
OMBEL_STATUS ombel_phy_init_script_trasp(OMBEL_HW* hw);
OMBEL_STATUS ombel_setup_copper_link_trasp(OMBEL_HW* hw);
OMBEL_STATUS ombel_check_for_link_trasp(OMBEL_HW* hw);
// The extra link_up argument keeps this out of one-argument slots such as cfg_on_link_up.
OMBEL_STATUS ombel_config_dsp_after_link_change_trasp(OMBEL_HW* hw, bool link_up);
// The return value is a status, not a length.
OMBEL_STATUS ombel_get_cable_length_pandrel_trasp(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_link_up_info_trasp(OMBEL_HW* hw, std::uint16_t* speed, std::uint16_t* duplex);
OMBEL_STATUS ombel_set_d3_lplu_state_trasp(OMBEL_HW* hw, bool active);
OMBEL_STATUS ombel_setup_led_trasp(OMBEL_HW* hw);
OMBEL_STATUS ombel_cleanup_led_trasp(OMBEL_HW* hw);
void ombel_clear_hw_cntrs_trasp(OMBEL_HW* hw);
void ombel_power_down_phy_copper_trasp(OMBEL_HW* hw);

void ombel_init_script_state_trasp(OMBEL_HW* hw, bool state);
// With no status returned, a caller cannot learn of a failure here.
void ombel_get_dsp_config_trasp(OMBEL_HW* hw, std::int32_t* out);
void ombel_get_ffe_config_trasp(OMBEL_HW* hw, std::int32_t* out);
void ombel_set_dsp_config_trasp(OMBEL_HW* hw, std::int32_t value);
void ombel_set_ffe_config_trasp(OMBEL_HW* hw, std::int32_t value);
void ombel_set_ttl_workaround_state_trasp(OMBEL_HW* hw, bool state);
bool ombel_ttl_workaround_enabled_trasp(OMBEL_HW* hw);
OMBEL_STATUS ombel_pandrel_ttl_workaround_wuzel(OMBEL_HW* hw);
// The length is 16 bits wide: passing 65536 would arrive as 0.
OMBEL_STATUS ombel_fifo_workaround_wuzel(OMBEL_HW* hw, std::uint16_t length);
void ombel_update_tx_fifo_head_wuzel(OMBEL_HW* hw, std::uint32_t length);
