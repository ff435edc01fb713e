// The 10G API layer: MAC-type classification, shared-code set-up and one
// wrapper per operation slot. A wrapper forwards to the record's slot and
// answers for an empty slot as the slot tables say.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_type.h"

VARN_STATUS varn_set_mac_type(VARN_HW* hw);
VARN_STATUS varn_init_shared_code(VARN_HW* hw);

// MAC operations.
VARN_STATUS varn_init_hw(VARN_HW* hw);
VARN_STATUS varn_reset_hw(VARN_HW* hw);
VARN_STATUS varn_start_hw(VARN_HW* hw);
VARN_STATUS varn_clear_hw_cntrs(VARN_HW* hw);
void varn_enable_relaxed_ordering(VARN_HW* hw);
std::uint32_t varn_get_media_type(VARN_HW* hw);
std::uint64_t varn_get_supported_physical_layer(VARN_HW* hw);
VARN_STATUS varn_get_mac_addr(VARN_HW* hw, std::uint8_t* addr);
VARN_STATUS varn_get_san_mac_addr(VARN_HW* hw, std::uint8_t* addr);
VARN_STATUS varn_set_san_mac_addr(VARN_HW* hw, const std::uint8_t* addr);
VARN_STATUS varn_get_device_caps(VARN_HW* hw, std::uint16_t* caps);
VARN_STATUS varn_get_wwn_prefix(VARN_HW* hw, std::uint16_t* wwnn, std::uint16_t* wwpn);
VARN_STATUS varn_get_fcoe_boot_status(VARN_HW* hw, std::uint16_t* status);
VARN_STATUS varn_stop_adapter(VARN_HW* hw);
VARN_STATUS varn_get_bus_info(VARN_HW* hw);
VARN_STATUS varn_read_analog_reg8(VARN_HW* hw, std::uint32_t reg, std::uint8_t* value);
VARN_STATUS varn_write_analog_reg8(VARN_HW* hw, std::uint32_t reg, std::uint8_t value);
VARN_STATUS varn_enable_rx_dma(VARN_HW* hw, std::uint32_t rxctrl);
VARN_STATUS varn_disable_sec_rx_path(VARN_HW* hw);
VARN_STATUS varn_enable_sec_rx_path(VARN_HW* hw);
VARN_STATUS varn_mac_acquire_swfw_sync(VARN_HW* hw, std::uint32_t mask);
void varn_mac_release_swfw_sync(VARN_HW* hw, std::uint32_t mask);
void varn_init_swfw_sync(VARN_HW* hw);
void varn_disable_tx_laser(VARN_HW* hw);
void varn_enable_tx_laser(VARN_HW* hw);
void varn_flap_tx_laser(VARN_HW* hw);
VARN_STATUS varn_setup_link(VARN_HW* hw, std::uint32_t speed, bool wait);
VARN_STATUS varn_setup_mac_link(VARN_HW* hw, std::uint32_t speed, bool wait);
VARN_STATUS varn_check_link(VARN_HW* hw, std::uint32_t* speed, bool* up, bool wait);
VARN_STATUS varn_get_link_capabilities(VARN_HW* hw, std::uint32_t* speed, bool* autoneg);
void varn_set_rate_select_speed(VARN_HW* hw, std::uint32_t speed);
VARN_STATUS varn_led_on(VARN_HW* hw, std::uint32_t index);
VARN_STATUS varn_led_off(VARN_HW* hw, std::uint32_t index);
VARN_STATUS varn_blink_led_start(VARN_HW* hw, std::uint32_t index);
VARN_STATUS varn_blink_led_stop(VARN_HW* hw, std::uint32_t index);
VARN_STATUS varn_set_rar(VARN_HW* hw, std::uint32_t index, const std::uint8_t* addr, std::uint32_t pool,
                         std::uint32_t enable);
VARN_STATUS varn_clear_rar(VARN_HW* hw, std::uint32_t index);
VARN_STATUS varn_insert_mac_addr(VARN_HW* hw, const std::uint8_t* addr, std::uint32_t pool);
VARN_STATUS varn_set_plaxen(VARN_HW* hw, std::uint32_t rar, std::uint32_t pool);
VARN_STATUS varn_set_plaxen_san_mac(VARN_HW* hw, std::uint32_t pool);
VARN_STATUS varn_clear_plaxen(VARN_HW* hw, std::uint32_t rar, std::uint32_t pool);
VARN_STATUS varn_init_rx_addrs(VARN_HW* hw);
VARN_STATUS varn_update_uc_addr_list(VARN_HW* hw, std::uint8_t* list, std::uint32_t count,
                                     VARN_ADDR_ITERATOR next);
VARN_STATUS varn_update_mc_addr_list(VARN_HW* hw, std::uint8_t* list, std::uint32_t count,
                                     VARN_ADDR_ITERATOR next, bool clear);
VARN_STATUS varn_enable_mc(VARN_HW* hw);
VARN_STATUS varn_disable_mc(VARN_HW* hw);
VARN_STATUS varn_clear_vfta(VARN_HW* hw);
VARN_STATUS varn_set_vfta(VARN_HW* hw, std::uint32_t vlan, std::uint32_t pool, bool on, bool bypass_vlvf);
VARN_STATUS varn_set_vlvf(VARN_HW* hw, std::uint32_t vlan, std::uint32_t pool, bool on,
                          std::uint32_t* vfta_delta, std::uint32_t vfta, bool bypass_vlvf);
VARN_STATUS varn_init_uta_tables(VARN_HW* hw);
VARN_STATUS varn_toggle_pool_tx_enable(VARN_HW* hw, std::uint32_t pool);
VARN_STATUS varn_fc_enable(VARN_HW* hw);
VARN_STATUS varn_setup_fc(VARN_HW* hw);
VARN_STATUS varn_set_fw_drv_ver(VARN_HW* hw, std::uint8_t maj, std::uint8_t min, std::uint8_t build,
                                std::uint8_t sub, std::uint16_t len, const char* text);
VARN_STATUS varn_get_thermal_sensor_data(VARN_HW* hw);
VARN_STATUS varn_init_thermal_sensor_thresh(VARN_HW* hw);
VARN_STATUS varn_bypass_rw(VARN_HW* hw, std::uint32_t cmd, std::uint32_t* status);
bool varn_bypass_valid_rd(VARN_HW* hw, std::uint32_t in_reg, std::uint32_t out_reg);
VARN_STATUS varn_bypass_set(VARN_HW* hw, std::uint32_t cmd, std::uint32_t event, std::uint32_t action);
VARN_STATUS varn_bypass_rd_eep(VARN_HW* hw, std::uint32_t addr, std::uint8_t* value);
void varn_get_up_to_tc_map(VARN_HW* hw, std::uint8_t* map);
void varn_disable_rx(VARN_HW* hw);
void varn_enable_rx(VARN_HW* hw);
void varn_set_source_address_pruning(VARN_HW* hw, bool enable, std::uint32_t pool);
void varn_set_ethertype_anti_spoofing(VARN_HW* hw, bool enable, std::int32_t vf);
VARN_STATUS varn_dmac_update_tcs(VARN_HW* hw);
VARN_STATUS varn_dmac_config_tcs(VARN_HW* hw);
VARN_STATUS varn_dmac_config(VARN_HW* hw);
VARN_STATUS varn_setup_eee(VARN_HW* hw, bool enable);
VARN_STATUS varn_read_gemdrak_sb_reg(VARN_HW* hw, std::uint32_t reg, std::uint32_t device, std::uint32_t* data);
VARN_STATUS varn_write_gemdrak_sb_reg(VARN_HW* hw, std::uint32_t reg, std::uint32_t device, std::uint32_t data);
void varn_disable_mdd(VARN_HW* hw);
void varn_enable_mdd(VARN_HW* hw);
void varn_mdd_event(VARN_HW* hw, std::uint32_t* vf_bitmap);
void varn_restore_mdd_vf(VARN_HW* hw, std::uint32_t vf);

// PHY operations.
VARN_STATUS varn_identify_phy(VARN_HW* hw);
VARN_STATUS varn_reset_phy(VARN_HW* hw);
VARN_STATUS varn_read_phy_reg(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t* data);
VARN_STATUS varn_write_phy_reg(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t data);
VARN_STATUS varn_setup_phy_link(VARN_HW* hw);
VARN_STATUS varn_setup_internal_phy(VARN_HW* hw);
VARN_STATUS varn_setup_phy_link_speed(VARN_HW* hw, std::uint32_t speed, bool wait);
VARN_STATUS varn_check_phy_link(VARN_HW* hw, std::uint32_t* speed, bool* up);
VARN_STATUS varn_get_phy_firmware_version(VARN_HW* hw, std::uint16_t* version);
VARN_STATUS varn_read_i2c_byte(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr, std::uint8_t* data);
VARN_STATUS varn_write_i2c_byte(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr, std::uint8_t data);
VARN_STATUS varn_read_i2c_eeprom(VARN_HW* hw, std::uint8_t offset, std::uint8_t* data);
VARN_STATUS varn_write_i2c_eeprom(VARN_HW* hw, std::uint8_t offset, std::uint8_t data);
VARN_STATUS varn_set_phy_power(VARN_HW* hw, bool on);
VARN_STATUS varn_enter_low_power_link_up(VARN_HW* hw);
VARN_STATUS varn_handle_phy_interrupt(VARN_HW* hw);
VARN_STATUS varn_read_i2c_byte_unlocked(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr,
                                        std::uint8_t* data);
VARN_STATUS varn_write_i2c_byte_unlocked(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr,
                                         std::uint8_t data);

// Link operations.
VARN_STATUS varn_read_i2c_combined(VARN_HW* hw, std::uint8_t addr, std::uint16_t reg, std::uint16_t* value);
VARN_STATUS varn_read_i2c_combined_unlocked(VARN_HW* hw, std::uint8_t addr, std::uint16_t reg,
                                            std::uint16_t* value);
VARN_STATUS varn_write_i2c_combined(VARN_HW* hw, std::uint8_t addr, std::uint16_t reg, std::uint16_t value);
VARN_STATUS varn_write_i2c_combined_unlocked(VARN_HW* hw, std::uint8_t addr, std::uint16_t reg,
                                             std::uint16_t value);

// EEPROM operations.
VARN_STATUS varn_init_eeprom_params(VARN_HW* hw);
VARN_STATUS varn_read_eeprom(VARN_HW* hw, std::uint16_t offset, std::uint16_t* data);
VARN_STATUS varn_read_eeprom_buffer(VARN_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data);
VARN_STATUS varn_write_eeprom(VARN_HW* hw, std::uint16_t offset, std::uint16_t data);
VARN_STATUS varn_write_eeprom_buffer(VARN_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data);
VARN_STATUS varn_validate_eeprom_checksum(VARN_HW* hw, std::uint16_t* checksum);
VARN_STATUS varn_update_eeprom_checksum(VARN_HW* hw);
VARN_STATUS varn_get_protected_block_size(VARN_HW* hw, VARN_PROTECTED_BLOCK* block, const std::uint16_t* image,
                                          std::uint32_t image_words);
VARN_STATUS varn_get_protected_blocks(VARN_HW* hw, VARN_PROTECTED_BLOCK* blocks, std::uint16_t* count,
                                      std::uint32_t type_mask, std::uint16_t* image, std::uint32_t image_words);
VARN_STATUS varn_read_protected_blocks(VARN_HW* hw, VARN_PROTECTED_BLOCK* blocks, std::uint16_t count,
                                       std::uint16_t* image, std::uint32_t image_words);
VARN_STATUS varn_write_protected_blocks(VARN_HW* hw, VARN_PROTECTED_BLOCK* blocks, std::uint16_t count,
                                        std::uint16_t* image, std::uint32_t image_words);

// Record readers and the common NVM readers.
std::uint32_t varn_get_max_tx_queues(VARN_HW* hw);
std::uint32_t varn_get_max_rx_queues(VARN_HW* hw);
std::uint32_t varn_get_num_rar_entries(VARN_HW* hw);
VARN_STATUS varn_read_pba_num(VARN_HW* hw, std::uint32_t* pba);
VARN_STATUS varn_read_pba_string(VARN_HW* hw, std::uint8_t* text, std::uint32_t size);
