// Generic MAC operations of the 1G hardware code: the default MAC operation
// record and its null operations, link checks and flow control, receive
// addresses, multicast and VLAN tables, LEDs, bus information, the hardware
// semaphore and the housekeeping routines the MAC families share.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_type.h"

// ---- defaults ----
void ombel_init_mac_ops_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_null_ops_generic(OMBEL_HW* hw);
bool ombel_null_mng_mode(OMBEL_HW* hw);
void ombel_null_mac_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_null_link_info(OMBEL_HW* hw, std::uint16_t* speed, std::uint16_t* duplex);
void ombel_null_update_mc(OMBEL_HW* hw, const std::uint8_t* list, std::uint32_t count);
void ombel_null_write_vfta(OMBEL_HW* hw, std::uint32_t index, std::uint32_t value);
OMBEL_STATUS ombel_null_set_obff_timer(OMBEL_HW* hw, std::uint32_t timer);
OMBEL_STATUS ombel_null_rar_set(OMBEL_HW* hw, const std::uint8_t* address, std::uint32_t index);
void ombel_null_mac_addr(OMBEL_HW* hw, std::uint8_t* address);

// ---- link checks, link set-up, flow control ----
OMBEL_STATUS ombel_check_for_copper_link_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_check_for_fiber_link_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_check_for_serdes_link_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_setup_link_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_setup_fiber_serdes_link_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_poll_fiber_serdes_link_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_commit_fc_settings_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_config_fc_after_link_up_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_force_mac_fc_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_force_mac_fc(OMBEL_HW* hw);
OMBEL_STATUS ombel_set_default_fc_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_set_fc_watermarks_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_speed_and_duplex_copper_generic(OMBEL_HW* hw, std::uint16_t* speed,
                                                      std::uint16_t* duplex);
OMBEL_STATUS ombel_get_speed_and_duplex_fiber_serdes_generic(OMBEL_HW* hw, std::uint16_t* speed,
                                                            std::uint16_t* duplex);
OMBEL_STATUS ombel_validate_mdi_setting_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_validate_mdi_setting_crossover_generic(OMBEL_HW* hw);

// ---- addresses, tables, LEDs ----
OMBEL_STATUS ombel_rar_set_generic(OMBEL_HW* hw, const std::uint8_t* address, std::uint32_t index);
void ombel_init_rx_addrs_generic(OMBEL_HW* hw, std::uint16_t count);
void ombel_get_mac_addr_generic(OMBEL_HW* hw, std::uint8_t* address);
OMBEL_STATUS ombel_check_alt_mac_addr_generic(OMBEL_HW* hw);
std::uint32_t ombel_hash_mc_addr_generic(OMBEL_HW* hw, const std::uint8_t* address);
void ombel_update_mc_addr_list_generic(OMBEL_HW* hw, const std::uint8_t* list, std::uint32_t count);
void ombel_clear_vfta_generic(OMBEL_HW* hw);
void ombel_write_vfta_generic(OMBEL_HW* hw, std::uint32_t index, std::uint32_t value);
OMBEL_STATUS ombel_id_led_init_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_valid_led_default_generic(OMBEL_HW* hw, std::uint16_t* data);
OMBEL_STATUS ombel_setup_led_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_cleanup_led_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_led_on_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_led_off_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_blink_led_generic(OMBEL_HW* hw);

// ---- bus, semaphore, housekeeping ----
OMBEL_STATUS ombel_get_bus_info_pci_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_bus_info_pcie_generic(OMBEL_HW* hw);
void ombel_set_lan_function_generic(OMBEL_HW* hw);
void ombel_set_lan_function_pci(OMBEL_HW* hw);
void ombel_set_lan_function_single_port(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_hw_semaphore_generic(OMBEL_HW* hw);
void ombel_put_hw_semaphore_generic(OMBEL_HW* hw);
// Takes the resources of `mask` in SW_FW_SYNC: under the hardware semaphore
// (taken by `semaphore`), when neither software nor firmware holds them, up
// to `attempts` times 5 ms apart; else logs "<caller>: Driver can't access
// resource, SW_FW_SYNC timeout." and gives OMBEL_ERR_SWFW_SYNC.
OMBEL_STATUS ombel_acquire_swfw_sync_bounded(OMBEL_HW* hw, std::uint16_t mask, std::uint32_t attempts,
                                             const char* caller, OMBEL_STATUS (*semaphore)(OMBEL_HW*));
// Clears the caller's software bits of SW_FW_SYNC under the hardware
// semaphore (taken by `semaphore`), trying 200 times 5 ms apart. A resource
// left held would lock the firmware out, so after the last try the bits are
// cleared without the semaphore and "<caller>: SW_FW_SYNC release forced." is
// logged.
void ombel_release_swfw_sync_bounded(OMBEL_HW* hw, std::uint16_t mask, const char* caller,
                                     OMBEL_STATUS (*semaphore)(OMBEL_HW*));
OMBEL_STATUS ombel_disable_pcie_master_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_disable_pcie_master(OMBEL_HW* hw);
OMBEL_STATUS ombel_enable_pcie_master_generic(OMBEL_HW* hw);
void ombel_set_pcie_no_snoop_generic(OMBEL_HW* hw, std::uint32_t bits);
OMBEL_STATUS ombel_get_auto_rd_done_generic(OMBEL_HW* hw);
void ombel_clear_hw_cntrs_base_generic(OMBEL_HW* hw);
void ombel_reset_adaptive_generic(OMBEL_HW* hw);
void ombel_update_adaptive_generic(OMBEL_HW* hw);
void ombel_reset_adaptive(OMBEL_HW* hw);
void ombel_update_adaptive(OMBEL_HW* hw);
void ombel_config_collision_dist_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_write_8bit_ctrl_reg_generic(OMBEL_HW* hw, std::uint32_t reg, std::uint32_t offset,
                                               std::uint8_t data);
OMBEL_STATUS ombel_write_8bit_ctrl_reg(OMBEL_HW* hw, std::uint32_t reg, std::uint32_t offset,
                                       std::uint8_t data);
void ombel_pcix_mmrbc_workaround_generic(OMBEL_HW* hw);
void ombel_stop_adapter(OMBEL_HW* hw, bool* stopped);
