// The generic operations of the 10G hardware code: EEPROM access and
// checksum, software/firmware semaphores and the firmware host interface,
// the generic operation fill and the hardware life cycle, bus information and
// port identity, NVM identity records and protected NVM blocks.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_type.h"

// ---- EEPROM access and checksum ----

VARN_STATUS varn_init_eeprom_params_generic(VARN_HW* hw);
VARN_STATUS varn_read_eerd_word_generic(VARN_HW* hw, std::uint16_t offset, std::uint16_t* data);
VARN_STATUS varn_read_eerd_buffer_generic(VARN_HW* hw, std::uint16_t offset, std::uint16_t words,
                                          std::uint16_t* data);
VARN_STATUS varn_write_eewr_word_generic(VARN_HW* hw, std::uint16_t offset, std::uint16_t data);
VARN_STATUS varn_write_eewr_buffer_generic(VARN_HW* hw, std::uint16_t offset, std::uint16_t words,
                                           std::uint16_t* data);
VARN_STATUS varn_read_eeprom_bit_bang_generic(VARN_HW* hw, std::uint16_t offset, std::uint16_t* data);
VARN_STATUS varn_read_eeprom_buffer_bit_bang_generic(VARN_HW* hw, std::uint16_t offset, std::uint16_t words,
                                                     std::uint16_t* data);
VARN_STATUS varn_write_eeprom_generic(VARN_HW* hw, std::uint16_t offset, std::uint16_t data);
VARN_STATUS varn_write_eeprom_buffer_bit_bang_generic(VARN_HW* hw, std::uint16_t offset, std::uint16_t words,
                                                      std::uint16_t* data);
VARN_STATUS varn_poll_eerd_eewr_done(VARN_HW* hw, std::uint32_t which);
VARN_STATUS varn_detect_eeprom_page_size_generic(VARN_HW* hw, std::uint16_t offset);
std::int32_t varn_calc_eeprom_checksum_generic(VARN_HW* hw);
VARN_STATUS varn_validate_eeprom_checksum_generic(VARN_HW* hw, std::uint16_t* checksum);
VARN_STATUS varn_update_eeprom_checksum_generic(VARN_HW* hw);

// ---- semaphores and host interface ----

VARN_STATUS varn_get_eeprom_semaphore(VARN_HW* hw);
void varn_release_eeprom_semaphore(VARN_HW* hw);
VARN_STATUS varn_acquire_swfw_sync(VARN_HW* hw, std::uint32_t mask);
void varn_release_swfw_sync(VARN_HW* hw, std::uint32_t mask);
VARN_STATUS varn_host_interface_command(VARN_HW* hw, std::uint32_t* buffer, std::uint32_t length,
                                        std::uint32_t timeout_ms, bool return_data);
VARN_STATUS varn_hic_unlocked(VARN_HW* hw, std::uint32_t* buffer, std::uint32_t length, std::uint32_t timeout_ms);
VARN_STATUS varn_get_hi_status(VARN_HW* hw, std::uint8_t* status);
std::uint8_t varn_calculate_checksum(const std::uint8_t* buffer, std::uint32_t length);
VARN_STATUS varn_set_fw_drv_ver_generic(VARN_HW* hw, std::uint8_t maj, std::uint8_t min, std::uint8_t build,
                                        std::uint8_t sub, std::uint16_t len, const char* text);
bool varn_fw_manageability_present(VARN_HW* hw);
bool varn_fw_manageability_active(VARN_HW* hw);

// ---- generic fill and life cycle ----

VARN_STATUS varn_init_ops_generic(VARN_HW* hw);
VARN_STATUS varn_init_hw_generic(VARN_HW* hw);
VARN_STATUS varn_start_hw_generic(VARN_HW* hw);
VARN_STATUS varn_start_hw_gen2(VARN_HW* hw);
void varn_enable_relaxed_ordering_gen2(VARN_HW* hw);
VARN_STATUS varn_stop_adapter_generic(VARN_HW* hw);
VARN_STATUS varn_disable_pcie_master(VARN_HW* hw);
std::uint32_t varn_pcie_timeout_poll_count(VARN_HW* hw);
void varn_clear_tx_pending(VARN_HW* hw);
VARN_STATUS varn_enable_rx_dma_generic(VARN_HW* hw, std::uint32_t value);
void varn_rx_unit_off_generic(VARN_HW* hw);
void varn_rx_unit_on_generic(VARN_HW* hw);
VARN_STATUS varn_disable_sec_rx_path_generic(VARN_HW* hw);
VARN_STATUS varn_enable_sec_rx_path_generic(VARN_HW* hw);
VARN_STATUS varn_toggle_pool_tx_enable_generic(VARN_HW* hw, std::uint32_t pool);

// ---- bus information, port identity, counters ----

VARN_STATUS varn_get_bus_info_generic(VARN_HW* hw);
void varn_set_pci_config_data_generic(VARN_HW* hw, std::uint16_t link_status);
void varn_set_lan_id_multi_port_pcie(VARN_HW* hw);
std::uint16_t varn_get_pcie_msix_count_generic(VARN_HW* hw);
void varn_get_user_priority_map_generic(VARN_HW* hw, std::uint8_t* map);
VARN_STATUS varn_clear_hw_cntrs_generic(VARN_HW* hw);
VARN_STATUS varn_get_mac_addr_generic(VARN_HW* hw, std::uint8_t* addr);

// ---- NVM identity records ----

VARN_STATUS varn_read_pba_num_generic(VARN_HW* hw, std::uint32_t* pba);
VARN_STATUS varn_read_pba_string_generic(VARN_HW* hw, std::uint8_t* text, std::uint32_t size);
VARN_STATUS varn_get_pba_block_size(VARN_HW* hw, const std::uint16_t* image, std::uint32_t image_words,
                                    std::uint16_t* size);
VARN_STATUS varn_read_pba_raw(VARN_HW* hw, const std::uint16_t* image, std::uint32_t image_words,
                              std::uint16_t max_block_words, VARN_PBA_RAW* pba);
VARN_STATUS varn_write_pba_raw(VARN_HW* hw, std::uint16_t* image, std::uint32_t image_words, VARN_PBA_RAW* pba);
VARN_STATUS varn_get_san_mac_addr_offset(VARN_HW* hw, std::uint16_t* pointer);
VARN_STATUS varn_get_san_mac_addr_generic(VARN_HW* hw, std::uint8_t* addr);
VARN_STATUS varn_set_san_mac_addr_generic(VARN_HW* hw, const std::uint8_t* addr);
VARN_STATUS varn_get_wwn_prefix_generic(VARN_HW* hw, std::uint16_t* wwnn, std::uint16_t* wwpn);
VARN_STATUS varn_get_fcoe_boot_status_generic(VARN_HW* hw, std::uint16_t* state);
VARN_STATUS varn_get_device_caps_generic(VARN_HW* hw, std::uint16_t* caps);
void varn_get_etrack_id_generic(VARN_HW* hw, VARN_NVM_VERSION* version);
void varn_get_oem_product_version_generic(VARN_HW* hw, VARN_NVM_VERSION* version);
void varn_get_option_rom_version_generic(VARN_HW* hw, VARN_NVM_VERSION* version);
void varn_get_nvm_version(VARN_HW* hw, VARN_NVM_VERSION* version);

// ---- protected NVM blocks ----

VARN_STATUS varn_get_protected_blocks_from_table(VARN_HW* hw, const VARN_PROTECTED_BLOCK* table, std::uint32_t entries,
                                                 VARN_PROTECTED_BLOCK* out, std::uint16_t* count,
                                                 std::uint32_t type_mask, std::uint16_t* image,
                                                 std::uint32_t image_words);
VARN_STATUS varn_validate_protected_block(VARN_HW* hw, VARN_PROTECTED_BLOCK* block, std::uint16_t* image,
                                          std::uint32_t image_words, bool* absent);
VARN_STATUS varn_get_protected_block_size_generic(VARN_HW* hw, VARN_PROTECTED_BLOCK* block,
                                                  const std::uint16_t* image, std::uint32_t image_words);
VARN_STATUS varn_read_protected_blocks_generic(VARN_HW* hw, VARN_PROTECTED_BLOCK* blocks, std::uint16_t count,
                                               std::uint16_t* image, std::uint32_t image_words);
VARN_STATUS varn_read_eeprom_protected_block_generic(VARN_HW* hw, VARN_PROTECTED_BLOCK* block,
                                                     const std::uint16_t* image, std::uint32_t image_words);
VARN_STATUS varn_write_protected_blocks_generic(VARN_HW* hw, VARN_PROTECTED_BLOCK* blocks, std::uint16_t count,
                                                std::uint16_t* image, std::uint32_t image_words);
VARN_STATUS varn_write_eeprom_protected_block_generic(VARN_HW* hw, VARN_PROTECTED_BLOCK* block,
                                                      std::uint16_t* image, std::uint32_t image_words);
