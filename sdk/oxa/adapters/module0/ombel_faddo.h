// MAC types 13-17 (Faddo, Faddo B, Brenlo, Cuvat, Pexer): PCI Express parts
// with the SW_SEMAPHORE or EXTCNF_CTRL semaphores, NVM writes through EEWR on
// flash-backed parts, and the internal-SerDes link state machine.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_type.h"

// mac.serdes_state values.
enum OMBEL_SERDES_LINK_STATE : std::uint32_t {
  // Zero is the link-down value, so an mac.serdes_state cleared to zero reads as link down.
  OMBEL_SERDES_LINK_DOWN = 0,
  OMBEL_SERDES_LINK_AN_PROG = 1,
  OMBEL_SERDES_LINK_AN_UP = 2,
  OMBEL_SERDES_LINK_FORCED_UP = 3
};

// Returns no status, as with the Hosmi installer, so a failure during set-up can be reported only
// by the three initialisers below.
void ombel_init_function_pointers_faddo(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_mac_params_faddo(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_nvm_params_faddo(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_phy_params_faddo(OMBEL_HW* hw);

bool ombel_get_laa_state_faddo(OMBEL_HW* hw);
void ombel_set_laa_state_faddo(OMBEL_HW* hw, bool state);
bool ombel_check_phy_cuvat(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_phy_id_faddo(OMBEL_HW* hw);
// offset and words are both 16-bit, so a range check has to add them in a wider type: 0xFFFF plus
// 2 is 0x10001, which wraps to 1 in 16 bits.
OMBEL_STATUS ombel_validate_nvm_bits_faddo(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                           std::uint16_t* data);
OMBEL_STATUS ombel_write_nvm_eewr_faddo(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                        std::uint16_t* data);
OMBEL_STATUS ombel_write_nvm_faddo(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data);
OMBEL_STATUS ombel_fix_nvm_checksum_faddo(OMBEL_HW* hw);
OMBEL_STATUS ombel_update_nvm_checksum_faddo(OMBEL_HW* hw);
OMBEL_STATUS ombel_validate_nvm_checksum_faddo(OMBEL_HW* hw);
OMBEL_STATUS ombel_valid_led_default_faddo(OMBEL_HW* hw, std::uint16_t* data);
void ombel_initialize_hw_bits_faddo(OMBEL_HW* hw);

// The get and put functions pair up by suffix: a get that succeeded is balanced by the put with
// the same suffix. The puts return void, so the caller's knowledge of ownership rests on checking
// the status of the get.
OMBEL_STATUS ombel_get_hw_semaphore_faddo(OMBEL_HW* hw);
void ombel_put_hw_semaphore_faddo(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_hw_semaphore_brenlo(OMBEL_HW* hw);
void ombel_put_hw_semaphore_brenlo(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_hw_semaphore_cuvat(OMBEL_HW* hw);
void ombel_put_hw_semaphore_cuvat(OMBEL_HW* hw);
OMBEL_STATUS ombel_acquire_nvm_faddo(OMBEL_HW* hw);
void ombel_release_nvm_faddo(OMBEL_HW* hw);

OMBEL_STATUS ombel_reset_hw_faddo(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_hw_faddo(OMBEL_HW* hw);
OMBEL_STATUS ombel_setup_link_faddo(OMBEL_HW* hw);
OMBEL_STATUS ombel_setup_copper_link_faddo(OMBEL_HW* hw);
OMBEL_STATUS ombel_setup_fiber_serdes_link_faddo(OMBEL_HW* hw);
OMBEL_STATUS ombel_check_for_serdes_link_faddo(OMBEL_HW* hw);
OMBEL_STATUS ombel_set_d0_lplu_state_faddo(OMBEL_HW* hw, bool active);
OMBEL_STATUS ombel_set_d0_lplu_state_cuvat(OMBEL_HW* hw, bool active);
OMBEL_STATUS ombel_set_d3_lplu_state_cuvat(OMBEL_HW* hw, bool active);
OMBEL_STATUS ombel_get_cfg_done_faddo(OMBEL_HW* hw);
// The answer is a bare bool, so a caller cannot tell a failure inside from a plain false.
bool ombel_check_mng_mode_cuvat(OMBEL_HW* hw);
OMBEL_STATUS ombel_led_on_cuvat(OMBEL_HW* hw);
OMBEL_STATUS ombel_read_mac_addr_faddo(OMBEL_HW* hw);
// Neither this call nor the two below it hand back a status.
void ombel_clear_vfta_faddo(OMBEL_HW* hw);
void ombel_clear_hw_cntrs_faddo(OMBEL_HW* hw);
void ombel_power_down_phy_faddo(OMBEL_HW* hw);
