// Zorpa MAC type (35), the newest member of the Hosmi family: the Pembrix
// NVM, semaphore and iNVM pieces under its own names, flash programming word
// by word through the flash software interface when no firmware does the
// update, copper set-up, low-power link-up and energy-efficient Ethernet.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_type.h"

// Positive status of the flash software interface paths.
inline constexpr OMBEL_STATUS OMBEL_ERR_FLSW = 16;
// FLSW commands (the address part is the flash byte address).
inline constexpr std::uint32_t OMBEL_FLSW_ERASE = 0x2000000;
inline constexpr std::uint32_t OMBEL_FLSW_WRITE = 0x1000000;

void ombel_init_function_pointers_zorpa(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_nvm_params_zorpa(OMBEL_HW* hw);
bool ombel_get_flash_presence_zorpa(OMBEL_HW* hw);
OMBEL_STATUS ombel_acquire_nvm_zorpa(OMBEL_HW* hw);
void ombel_release_nvm_zorpa(OMBEL_HW* hw);
OMBEL_STATUS ombel_acquire_swfw_sync_zorpa(OMBEL_HW* hw, std::uint16_t mask);
void ombel_release_swfw_sync_zorpa(OMBEL_HW* hw, std::uint16_t mask);
OMBEL_STATUS ombel_get_hw_semaphore_zorpa(OMBEL_HW* hw);
OMBEL_STATUS ombel_read_nvm_srrd_zorpa(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                       std::uint16_t* data);
OMBEL_STATUS ombel_write_nvm_srwr_zorpa(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                        std::uint16_t* data);
OMBEL_STATUS ombel_validate_nvm_checksum_zorpa(OMBEL_HW* hw);
OMBEL_STATUS ombel_update_nvm_checksum_zorpa(OMBEL_HW* hw);
OMBEL_STATUS ombel_update_flash_zorpa(OMBEL_HW* hw);
OMBEL_STATUS ombel_pool_flash_update_done_zorpa(OMBEL_HW* hw);
OMBEL_STATUS ombel_write_erase_flash_command_zorpa(OMBEL_HW* hw, std::uint32_t command, std::uint32_t address);
OMBEL_STATUS ombel_set_flsw_flash_burst_counter_zorpa(OMBEL_HW* hw, std::uint32_t count);
OMBEL_STATUS ombel_read_invm_zorpa(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data);
OMBEL_STATUS ombel_read_invm_word_zorpa(OMBEL_HW* hw, std::uint8_t address, std::uint16_t* data);
OMBEL_STATUS ombel_read_invm_version_zorpa(OMBEL_HW* hw, OMBEL_FW_VERSION* version);
OMBEL_STATUS ombel_valid_led_default_zorpa(OMBEL_HW* hw, std::uint16_t* data);
OMBEL_STATUS ombel_get_cfg_done_zorpa(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_hw_zorpa(OMBEL_HW* hw);
OMBEL_STATUS ombel_check_phy_config_zorpa(OMBEL_HW* hw);
OMBEL_STATUS ombel_setup_copper_link_zorpa(OMBEL_HW* hw);
OMBEL_STATUS ombel_set_d0_lplu_state_zorpa(OMBEL_HW* hw, bool active);
OMBEL_STATUS ombel_set_d3_lplu_state_zorpa(OMBEL_HW* hw, bool active);
OMBEL_STATUS ombel_set_eee_zorpa(OMBEL_HW* hw, bool enable_a, bool enable_b, bool enable_c);
