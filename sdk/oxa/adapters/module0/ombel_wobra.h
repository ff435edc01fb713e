// Wobra/Stelp MAC types (19-27): chipset MACs that share their PHY, their
// NVM (a region of the platform flash behind a small flash-controller
// window) and the PHY's management interface with the platform firmware.
// Set-up, ownership and bring-up; the flash-backed NVM; power-state and link
// workarounds; reset, initialisation, link, addresses and LEDs; the PHY reset
// chain, LCD configuration, interconnect lock loss and jumbo frames.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_type.h"

// The device-id groups of the family (quirks, LCD enable bit, tuning) are in
// ombel_device_ids.h.

// PHY register offsets of the paged scheme: the register's low five bits in
// bits 0-4, the page in bits 5-20 and the register's bits above bit 4 from
// bit 21 on. Registers past 31 (the wakeup page's address and filter
// registers) keep their page this way instead of spilling into the next one.
constexpr std::uint32_t OmbelPhyPageReg(std::uint32_t page, std::uint32_t reg) {
  // For example, page 800 with register 33 gives 1 in the low five bits (33 & 0x1F), 0x6400 from
  // the page (800 << 5) and 0x200000 from the remaining 32 shifted up by 16, together 0x206401.
  // Without the split, bit 5 of the register would be added into the page field and select another
  // page.
  return (reg & 0x1Fu) | page << 5 | (reg & ~0x1Fu) << 16;
}

// ---- set-up, device data, ownership ----
void ombel_init_function_pointers_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_mac_params_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_phy_params_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_phy_params_stelplan(OMBEL_HW* hw);
OMBEL_STATUS ombel_acquire_swflag_wobra8lan(OMBEL_HW* hw);
void ombel_release_swflag_wobra8lan(OMBEL_HW* hw);
bool ombel_check_mng_mode_wobra8lan(OMBEL_HW* hw);
bool ombel_check_mng_mode_stelplan(OMBEL_HW* hw);
OMBEL_STATUS ombel_check_reset_block_wobra8lan(OMBEL_HW* hw);
void ombel_power_down_phy_copper_wobra8lan(OMBEL_HW* hw);
void ombel_gate_hw_phy_config_wobra8lan(OMBEL_HW* hw, bool gate);
OMBEL_STATUS ombel_set_mdio_slow_mode_pilcho(OMBEL_HW* hw);
bool ombel_phy_is_accessible_stelplan(OMBEL_HW* hw);
void ombel_toggle_lanphypc_stelp_garvo(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_phy_workarounds_stelplan(OMBEL_HW* hw);

// ---- flash-backed NVM ----
OMBEL_STATUS ombel_init_nvm_params_wobra8lan(OMBEL_HW* hw);
// Acquire and release take no lock and acquire cannot fail, so callers that may overlap on the NVM
// or on the flash window have to serialise themselves.
OMBEL_STATUS ombel_acquire_nvm_wobra8lan(OMBEL_HW* hw);
void ombel_release_nvm_wobra8lan(OMBEL_HW* hw);
// Offsets count 16-bit words from the start of the image, not of a bank; the bank is found on each
// call. Zero words, or a range that runs past word_count, fails before data is touched, while a
// flash error midway leaves the words already read in data.
OMBEL_STATUS ombel_read_nvm_wobra8lan(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data);
OMBEL_STATUS ombel_read_nvm_hindrak(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data);
// Changes only the shadow RAM. Later reads see the new words at once, but the flash keeps the old
// ones until an update_checksum call succeeds.
OMBEL_STATUS ombel_write_nvm_wobra8lan(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data);
// Rewrites a whole bank, so it is slow; group several word writes before one call. If the commit
// fails the shadow RAM is kept, and the call can be repeated without writing the words again.
OMBEL_STATUS ombel_update_nvm_checksum_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_update_nvm_checksum_hindrak(OMBEL_HW* hw);
// Not a read-only check: when the image's valid bit is clear, it sets the bit and commits the
// image to flash before verifying the sum.
OMBEL_STATUS ombel_validate_nvm_checksum_wobra8lan(OMBEL_HW* hw);
// Reports success even when the NVM read fails, because data then gets a built-in default.
OMBEL_STATUS ombel_valid_led_default_wobra8lan(OMBEL_HW* hw, std::uint16_t* data);
// The byte accessors take a byte offset, while the word and dword accessors take a word offset and
// double it themselves. These offsets are relative to the NVM region, so the caller adds the
// bank's start.
OMBEL_STATUS ombel_read_flash_byte_wobra8lan(OMBEL_HW* hw, std::uint32_t offset, std::uint8_t* data);
OMBEL_STATUS ombel_read_flash_word_wobra8lan(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data);
OMBEL_STATUS ombel_read_flash_dword_wobra8lan(OMBEL_HW* hw, std::uint32_t offset, std::uint32_t* data);
OMBEL_STATUS ombel_write_flash_byte_wobra8lan(OMBEL_HW* hw, std::uint32_t offset, std::uint8_t data);
OMBEL_STATUS ombel_write_flash_word_wobra8lan(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data);
OMBEL_STATUS ombel_retry_write_flash_byte_wobra8lan(OMBEL_HW* hw, std::uint32_t offset, std::uint8_t byte);
// Takes a word offset, unlike the byte version above, whose offset is in bytes.
OMBEL_STATUS ombel_retry_write_flash_dword_wobra8lan(OMBEL_HW* hw, std::uint32_t offset, std::uint32_t dword);
// Bank 1 selects the second bank; any other number erases the first.
OMBEL_STATUS ombel_erase_flash_bank_wobra8lan(OMBEL_HW* hw, std::uint32_t bank);
// On failure bank is left as it was, so the caller must supply its own fallback.
OMBEL_STATUS ombel_valid_nvm_bank_detect_wobra8lan(OMBEL_HW* hw, std::uint32_t* bank);
// Takes a byte offset and a size of 1 or 2; a single byte is returned zero-extended.
OMBEL_STATUS ombel_read_flash_data_wobra8lan(OMBEL_HW* hw, std::uint32_t offset, std::uint8_t size,
                                             std::uint16_t* data);
// Works from OMBEL_MAC_STELP_HINDRAK on and fails on earlier types, with offset again in bytes.
OMBEL_STATUS ombel_read_flash_data32_wobra8lan(OMBEL_HW* hw, std::uint32_t offset, std::uint32_t* data);
OMBEL_STATUS ombel_write_flash_data_wobra8lan(OMBEL_HW* hw, std::uint32_t offset, std::uint8_t size,
                                              std::uint16_t data);
OMBEL_STATUS ombel_write_flash_data32_wobra8lan(OMBEL_HW* hw, std::uint32_t offset, std::uint32_t data);
// Has to run before the control word of each cycle is written, since it clears the flags by which
// the cycle's end is recognised.
OMBEL_STATUS ombel_flash_cycle_init_wobra8lan(OMBEL_HW* hw);
// Starts the cycle that the control, address and data registers already describe. The timeout
// counts polls with a one-microsecond delay between them, not milliseconds.
OMBEL_STATUS ombel_flash_cycle_wobra8lan(OMBEL_HW* hw, std::uint32_t timeout);

// ---- power-state and link workarounds ----
OMBEL_STATUS ombel_configure_k1_wobra8lan(OMBEL_HW* hw, bool enable);
OMBEL_STATUS ombel_k1_gig_workaround_pilcho(OMBEL_HW* hw, bool link);
OMBEL_STATUS ombel_k1_workaround_marnet(OMBEL_HW* hw);
OMBEL_STATUS ombel_speed_workaround_stelp_garvo(OMBEL_HW* hw, bool link);
OMBEL_STATUS ombel_set_lplu_state_stelplan(OMBEL_HW* hw, bool active);
OMBEL_STATUS ombel_set_d0_lplu_state_wobra8lan(OMBEL_HW* hw, bool active);
OMBEL_STATUS ombel_set_d3_lplu_state_wobra8lan(OMBEL_HW* hw, bool active);
OMBEL_STATUS ombel_set_eee_stelplan(OMBEL_HW* hw);
OMBEL_STATUS ombel_platform_pm_stelp_garvo(OMBEL_HW* hw, bool link);
std::uint32_t ombel_ltr_decode_ns(std::uint16_t latency);
OMBEL_STATUS ombel_set_obff_timer_stelp_garvo(OMBEL_HW* hw, std::uint32_t timer);
void ombel_write_emi_block_stelp(OMBEL_HW* hw);
void ombel_suspend_workarounds_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_resume_workarounds_stelplan(OMBEL_HW* hw);
void ombel_pandrel3_phy_powerdown_workaround_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_pilcho_phy_powerdown_workaround_wobra8lan(OMBEL_HW* hw);

// ---- reset, initialisation, link, addresses, LEDs, counters ----
OMBEL_STATUS ombel_reset_hw_wobra8lan(OMBEL_HW* hw);
void ombel_initialize_hw_bits_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_hw_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_setup_link_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_setup_copper_link_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_setup_copper_link_stelp_garvo(OMBEL_HW* hw);
OMBEL_STATUS ombel_check_for_copper_link_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_link_up_info_wobra8lan(OMBEL_HW* hw, std::uint16_t* speed, std::uint16_t* duplex);
OMBEL_STATUS ombel_get_cfg_done_wobra8lan(OMBEL_HW* hw);
void ombel_lan_init_done_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_rar_set_stelp2lan(OMBEL_HW* hw, const std::uint8_t* address, std::uint32_t index);
OMBEL_STATUS ombel_rar_set_stelp_garvo(OMBEL_HW* hw, const std::uint8_t* address, std::uint32_t index);
void ombel_update_mc_addr_list_stelp2lan(OMBEL_HW* hw, const std::uint8_t* list, std::uint32_t count);
OMBEL_STATUS ombel_cleanup_led_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_led_on_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_led_off_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_id_led_init_stelplan(OMBEL_HW* hw);
OMBEL_STATUS ombel_setup_led_stelplan(OMBEL_HW* hw);
OMBEL_STATUS ombel_cleanup_led_stelplan(OMBEL_HW* hw);
OMBEL_STATUS ombel_led_on_stelplan(OMBEL_HW* hw);
OMBEL_STATUS ombel_led_off_stelplan(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_bus_info_wobra8lan(OMBEL_HW* hw);
void ombel_clear_hw_cntrs_wobra8lan(OMBEL_HW* hw);

// ---- PHY reset chain, LCD configuration, lock loss, jumbo frames ----
OMBEL_STATUS ombel_phy_hw_reset_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_post_phy_reset_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_pilcho_phy_workarounds_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_marnet_phy_workarounds_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_pilcho_phy_tuning_workaround_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_sw_lcd_config_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_write_smbus_addr(OMBEL_HW* hw);
OMBEL_STATUS ombel_oem_bits_config_wobra8lan(OMBEL_HW* hw, bool d0_state);
OMBEL_STATUS __ombel_access_emi_reg_locked(OMBEL_HW* hw, std::uint16_t address, std::uint16_t* data, bool read);
OMBEL_STATUS ombel_read_emi_reg_locked(OMBEL_HW* hw, std::uint16_t address, std::uint16_t* data);
OMBEL_STATUS ombel_write_emi_reg_locked(OMBEL_HW* hw, std::uint16_t address, std::uint16_t data);
void ombel_set_fusko_lock_loss_workaround_wobra8lan(OMBEL_HW* hw, bool enable);
bool ombel_get_fusko_lock_loss_workaround_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_fusko_lock_loss_workaround_wobra8lan(OMBEL_HW* hw);
void ombel_gig_downshift_workaround_wobra8lan(OMBEL_HW* hw);
OMBEL_STATUS ombel_marnet_jumbo_workaround_wobra8lan(OMBEL_HW* hw, bool enable);
void ombel_copy_rx_addrs_to_phy_wobra8lan(OMBEL_HW* hw);
// The [6] does not make the compiler check the length: the parameter is a plain pointer, so the
// caller must provide the six bytes.
std::uint32_t ombel_calc_rx_da_crc(const std::uint8_t address[6]);
