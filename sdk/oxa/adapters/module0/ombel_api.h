// Set-up of the 1G hardware record and the public wrappers through which the
// adapter module and the diagnostics reach the operation slots.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_type.h"

// Needs only device_id filled in. An unknown id returns OMBEL_ERR_MAC_INIT and leaves the record's
// type unchanged.
OMBEL_STATUS ombel_set_mac_type(OMBEL_HW* hw);
// Call this before the wrappers below, with device_id set and the registers mapped at hw_addr. It
// selects the MAC type itself, so a separate ombel_set_mac_type call is not needed. Passing false
// for init_params fills the slots but runs no parameter initialiser.
OMBEL_STATUS ombel_setup_init_funcs(OMBEL_HW* hw, bool init_params);

// These four are what ombel_setup_init_funcs runs, in this order, when init_params is true. Each
// returns OMBEL_ERR_CONFIG if its slot is empty.
OMBEL_STATUS ombel_init_mac_params(OMBEL_HW* hw);
// Also sets the NVM release delay to 10 ms before calling the family's initialiser.
OMBEL_STATUS ombel_init_nvm_params(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_phy_params(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_mbx_params(OMBEL_HW* hw);

// ---- wrappers ----
void ombel_power_up_serdes_link(OMBEL_HW* hw);
// Void wrappers do nothing when their slot is empty and give no sign of it.
void ombel_shutdown_serdes_link(OMBEL_HW* hw);
OMBEL_STATUS ombel_set_obff_timer(OMBEL_HW* hw, std::uint32_t timer);
OMBEL_STATUS ombel_get_bus_info(OMBEL_HW* hw);
void ombel_clear_vfta(OMBEL_HW* hw);
void ombel_write_vfta(OMBEL_HW* hw, std::uint32_t index, std::uint32_t value);
// From here to ombel_get_link_up_info an empty slot gives OMBEL_ERR_CONFIG.
OMBEL_STATUS ombel_check_for_link(OMBEL_HW* hw);
OMBEL_STATUS ombel_reset_hw(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_hw(OMBEL_HW* hw);
OMBEL_STATUS ombel_setup_link(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_link_up_info(OMBEL_HW* hw, std::uint16_t* speed, std::uint16_t* duplex);
void ombel_config_collision_dist(OMBEL_HW* hw);
OMBEL_STATUS ombel_rar_set(OMBEL_HW* hw, const std::uint8_t* address, std::uint32_t index);
// Uses the generic hash for every family.
std::uint32_t ombel_hash_mc_addr(OMBEL_HW* hw, const std::uint8_t* address);
void ombel_update_mc_addr_list(OMBEL_HW* hw, const std::uint8_t* list, std::uint32_t count);
OMBEL_STATUS ombel_setup_led(OMBEL_HW* hw);
OMBEL_STATUS ombel_cleanup_led(OMBEL_HW* hw);
OMBEL_STATUS ombel_check_reset_block(OMBEL_HW* hw);
OMBEL_STATUS ombel_blink_led(OMBEL_HW* hw);
OMBEL_STATUS ombel_led_on(OMBEL_HW* hw);
OMBEL_STATUS ombel_led_off(OMBEL_HW* hw);
OMBEL_STATUS ombel_id_led_init(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_cable_length(OMBEL_HW* hw);
OMBEL_STATUS ombel_validate_mdi_setting(OMBEL_HW* hw);
// Returns 0 and leaves data unwritten when the PHY has no read routine.
OMBEL_STATUS ombel_read_phy_reg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data);
OMBEL_STATUS ombel_write_phy_reg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data);
OMBEL_STATUS ombel_get_phy_info(OMBEL_HW* hw);
void ombel_release_phy(OMBEL_HW* hw);
OMBEL_STATUS ombel_acquire_phy(OMBEL_HW* hw);
OMBEL_STATUS ombel_cfg_on_link_up(OMBEL_HW* hw);
OMBEL_STATUS ombel_phy_hw_reset(OMBEL_HW* hw);
OMBEL_STATUS ombel_phy_commit(OMBEL_HW* hw);
// Also sets up the link afterwards and returns that status.
OMBEL_STATUS ombel_power_up_phy(OMBEL_HW* hw);
void ombel_power_down_phy(OMBEL_HW* hw);
// Falls back to loading the address from receive address register 0 when the family has no
// routine.
OMBEL_STATUS ombel_read_mac_addr(OMBEL_HW* hw);
OMBEL_STATUS ombel_read_pba_num(OMBEL_HW* hw, std::uint32_t* number);
OMBEL_STATUS ombel_read_pba_string(OMBEL_HW* hw, std::uint8_t* buffer, std::uint32_t size);
OMBEL_STATUS ombel_read_pba_length(OMBEL_HW* hw, std::uint32_t* length);
void ombel_reload_nvm(OMBEL_HW* hw);
OMBEL_STATUS ombel_update_nvm_checksum(OMBEL_HW* hw);
OMBEL_STATUS ombel_validate_nvm_checksum(OMBEL_HW* hw);
// An empty read slot is an error, whereas an empty write slot returns 0; a 0 from ombel_write_nvm
// does not by itself prove that words were written.
OMBEL_STATUS ombel_read_nvm(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data);
OMBEL_STATUS ombel_write_nvm(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data);
OMBEL_STATUS ombel_set_d3_lplu_state(OMBEL_HW* hw, bool active);
OMBEL_STATUS ombel_set_d0_lplu_state(OMBEL_HW* hw, bool active);
bool ombel_check_mng_mode(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_thermal_sensor_data(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_thermal_sensor_thresh(OMBEL_HW* hw);
OMBEL_STATUS ombel_check_polarity(OMBEL_HW* hw);
void ombel_get_mac_addr(OMBEL_HW* hw, std::uint8_t* address);
void ombel_clear_hw_cntrs(OMBEL_HW* hw);
// For these four an empty slot returns OMBEL_ERR_CONFIG, so a family without protected-block
// support is reported as an error, not as an empty result.
OMBEL_STATUS ombel_get_protected_block_size(OMBEL_HW* hw, OMBEL_PROTECTED_BLOCK* block,
                                            std::uint16_t* image, std::uint32_t image_words);
OMBEL_STATUS ombel_get_protected_blocks(OMBEL_HW* hw, OMBEL_PROTECTED_BLOCK* blocks,
                                        std::uint16_t* count, std::uint32_t kind_mask,
                                        std::uint16_t* image, std::uint32_t image_words);
OMBEL_STATUS ombel_read_protected_blocks(OMBEL_HW* hw, OMBEL_PROTECTED_BLOCK* blocks,
                                         std::uint16_t count, std::uint16_t* image,
                                         std::uint32_t image_words);
OMBEL_STATUS ombel_write_protected_blocks(OMBEL_HW* hw, OMBEL_PROTECTED_BLOCK* blocks,
                                          std::uint16_t count, std::uint16_t* image,
                                          std::uint32_t image_words);
