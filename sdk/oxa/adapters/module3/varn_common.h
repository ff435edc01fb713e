// The generic operations of the 10G hardware code: EEPROM access and
// checksum, software/firmware semaphores and the firmware host interface,
// the generic operation fill and the hardware life cycle, bus information and
// port identity, the receive-address, multicast and VLAN filter tables, flow
// control and packet buffers, NVM identity records and protected NVM blocks.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_type.h"

// ---- EEPROM access and checksum ----

VARN_STATUS varn_init_eeprom_params_generic(VARN_HW* hw);
// The offset is a 16-bit number, so it spans 0 to 65535. A wider value is narrowed without an
// error: 0x10000 arrives as offset 0.
VARN_STATUS varn_read_eerd_word_generic(VARN_HW* hw, std::uint16_t offset, std::uint16_t* data);
// The count is in 16-bit words, not bytes: 64 words need 128 bytes behind data. The capacity of
// data is not passed, so the caller must size it to at least words elements.
VARN_STATUS varn_read_eerd_buffer_generic(VARN_HW* hw, std::uint16_t offset, std::uint16_t words,
                                          std::uint16_t* data);
VARN_STATUS varn_write_eewr_word_generic(VARN_HW* hw, std::uint16_t offset, std::uint16_t data);
// The source pointer is not const, so a caller holding a read-only image has to pass a mutable
// copy.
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
// Returns a signed 32-bit number rather than VARN_STATUS. The full 0 to 65535 range of a 16-bit
// checksum fits in it as non-negative values, so keep the result in 32 bits until it has been
// examined; narrowing it at once loses the sign.
std::int32_t varn_calc_eeprom_checksum_generic(VARN_HW* hw);
VARN_STATUS varn_validate_eeprom_checksum_generic(VARN_HW* hw, std::uint16_t* checksum);
VARN_STATUS varn_update_eeprom_checksum_generic(VARN_HW* hw);

// ---- semaphores and host interface ----

VARN_STATUS varn_get_eeprom_semaphore(VARN_HW* hw);
void varn_release_eeprom_semaphore(VARN_HW* hw);
VARN_STATUS varn_acquire_swfw_sync(VARN_HW* hw, std::uint32_t mask);
// Returns nothing, so a problem here cannot reach the caller. Pass the same mask that was given to
// the matching varn_acquire_swfw_sync call, and only after that call succeeded.
void varn_release_swfw_sync(VARN_HW* hw, std::uint32_t mask);
// There is no separate reply pointer, so a reply can only come back through buffer. With
// return_data set, do not count on the request still being there after the call; rebuild it before
// sending again.
VARN_STATUS varn_host_interface_command(VARN_HW* hw, std::uint32_t* buffer, std::uint32_t length,
                                        std::uint32_t timeout_ms, bool return_data);
VARN_STATUS varn_hic_unlocked(VARN_HW* hw, std::uint32_t* buffer, std::uint32_t length, std::uint32_t timeout_ms);
VARN_STATUS varn_get_hi_status(VARN_HW* hw, std::uint8_t* status);
// Works from the bytes alone, without a VARN_HW, so it can be run on a buffer before it is sent or
// after it arrives. Length counts bytes, and the result has no room for an error code.
std::uint8_t varn_calculate_checksum(const std::uint8_t* buffer, std::uint32_t length);
// The four version parts are 8 bits each, so 255 is the largest that survives; a build number of
// 256 would arrive as 0. The text travels with its own length in len.
VARN_STATUS varn_set_fw_drv_ver_generic(VARN_HW* hw, std::uint8_t maj, std::uint8_t min, std::uint8_t build,
                                        std::uint8_t sub, std::uint16_t len, const char* text);
// The plain bool leaves no way to tell a failed query from a real "no".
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
// The link status word is handed in by the caller, and nothing is returned, so a failed read of
// that word has to be handled before this call.
void varn_set_pci_config_data_generic(VARN_HW* hw, std::uint16_t link_status);
void varn_set_lan_id_multi_port_pcie(VARN_HW* hw);
std::uint16_t varn_get_pcie_msix_count_generic(VARN_HW* hw);
void varn_get_user_priority_map_generic(VARN_HW* hw, std::uint8_t* map);
VARN_STATUS varn_clear_hw_cntrs_generic(VARN_HW* hw);
// No length is passed: addr must have room for the six bytes of an Ethernet address.
VARN_STATUS varn_get_mac_addr_generic(VARN_HW* hw, std::uint8_t* addr);

// ---- receive-address, pool, unicast and multicast tables ----

VARN_STATUS varn_validate_mac_addr(const std::uint8_t* addr);
VARN_STATUS varn_set_rar_generic(VARN_HW* hw, std::uint32_t index, const std::uint8_t* addr, std::uint32_t pool,
                                 std::uint32_t enable);
VARN_STATUS varn_clear_rar_generic(VARN_HW* hw, std::uint32_t index);
VARN_STATUS varn_init_rx_addrs_generic(VARN_HW* hw);
// Unlike varn_set_rar_generic, this takes no index, so the caller does not choose the table entry.
VARN_STATUS varn_insert_mac_addr_generic(VARN_HW* hw, const std::uint8_t* addr, std::uint32_t pool);
// The table index comes before the pool. Both are 32-bit unsigned, so the compiler will not catch
// them being swapped.
VARN_STATUS varn_set_plaxen_generic(VARN_HW* hw, std::uint32_t index, std::uint32_t pool);
// Takes no index because the SAN address has a place of its own: varn_reset_rx_address_tables
// keeps it in the last entry, outside the table's count, where a loop over that count does not
// reach it.
VARN_STATUS varn_set_plaxen_san_mac_generic(VARN_HW* hw, std::uint32_t pool);
VARN_STATUS varn_clear_plaxen_generic(VARN_HW* hw, std::uint32_t index, std::uint32_t pool);
VARN_STATUS varn_update_uc_addr_list_generic(VARN_HW* hw, std::uint8_t* list, std::uint32_t count,
                                             VARN_ADDR_ITERATOR next);
void varn_add_uc_addr(VARN_HW* hw, const std::uint8_t* addr, std::uint32_t pool);
VARN_STATUS varn_update_mc_addr_list_generic(VARN_HW* hw, std::uint8_t* list, std::uint32_t count,
                                             VARN_ADDR_ITERATOR next, bool clear);
// The hash has 12 bits, so all multicast addresses share 4096 values and two addresses can land on
// the same one. Dropping one address by clearing its hash could therefore cut off another; rebuild
// the table from the full list instead. A change of mac.multicast_hash_select also calls for a
// rebuild, since the old positions were computed differently.
void varn_set_mta(VARN_HW* hw, const std::uint8_t* addr);
// 12-bit multicast hash of an address by mac.multicast_hash_select.
std::uint32_t varn_mta_vector(VARN_HW* hw, const std::uint8_t* addr);
VARN_STATUS varn_enable_mc_generic(VARN_HW* hw);
VARN_STATUS varn_disable_mc_generic(VARN_HW* hw);
VARN_STATUS varn_init_uta_tables_generic(VARN_HW* hw);

// ---- VLAN filter table, VLAN pool filters, anti-spoofing ----

VARN_STATUS varn_set_vfta_generic(VARN_HW* hw, std::uint32_t vlan, std::uint32_t pool, bool on, bool bypass);
// Here vfta comes in by value and vfta_change is a pointer, so only the latter can carry a table
// change back to the caller. An 802.1Q VLAN identifier has 12 bits, so vlan is meaningful from 0
// to 4095 although the type is wider.
VARN_STATUS varn_set_vlvf_generic(VARN_HW* hw, std::uint32_t vlan, std::uint32_t pool, bool on,
                                  std::uint32_t* vfta_change, std::uint32_t vfta, bool bypass);
// No pointer receives the slot number, so look at the returned value itself instead of assuming
// that non-zero means failure.
VARN_STATUS varn_find_vlvf_slot(VARN_HW* hw, std::uint32_t vlan, bool bypass);
VARN_STATUS varn_clear_vfta_generic(VARN_HW* hw);
// The vf number is signed, unlike the unsigned pool arguments above, so the type admits negative
// values that name no pool.
void varn_set_mac_anti_spoofing_generic(VARN_HW* hw, bool enable, std::int32_t vf);
void varn_set_vlan_anti_spoofing_generic(VARN_HW* hw, bool enable, std::int32_t vf);

// ---- flow control and receive packet buffers ----

// Flow-control modes (flow_control.requested_mode / current_mode).
inline constexpr std::uint32_t VARN_FC_NONE = 0;
// The two directions are separate bits, and 1 | 2 gives 3, which is VARN_FC_FULL. A zero-filled
// mode field means VARN_FC_NONE, not VARN_FC_DEFAULT.
inline constexpr std::uint32_t VARN_FC_RX_PAUSE = 1;
inline constexpr std::uint32_t VARN_FC_TX_PAUSE = 2;
inline constexpr std::uint32_t VARN_FC_FULL = 3;
// Not a combination of the bits above: 4 & 1 and 4 & 2 are both 0, so code that tests direction
// bits would take it for no flow control. Compare it as a whole value.
inline constexpr std::uint32_t VARN_FC_DEFAULT = 4;

// Packet-buffer strategies.
inline constexpr std::int32_t VARN_PBA_EQUAL = 0;
// The strategies are plain choices, not flags, and a zero value selects VARN_PBA_EQUAL.
inline constexpr std::int32_t VARN_PBA_WEIGHTED = 1;

VARN_STATUS varn_fc_enable_generic(VARN_HW* hw);
VARN_STATUS varn_setup_fc_generic(VARN_HW* hw);
// Returns nothing, while the fibre, backplane and copper variants below return a status. The
// outcome can be learned only from the state kept behind hw.
void varn_fc_autoneg(VARN_HW* hw);
VARN_STATUS varn_fc_autoneg_fiber(VARN_HW* hw);
VARN_STATUS varn_fc_autoneg_backplane(VARN_HW* hw);
VARN_STATUS varn_fc_autoneg_copper(VARN_HW* hw);
// The four masks say which bits of local and partner stand for symmetric and asymmetric pause,
// which lets one resolver serve media that place those bits differently. All six values are 32-bit
// unsigned, so a mask given for the wrong side compiles silently.
VARN_STATUS varn_negotiate_fc(VARN_HW* hw, std::uint32_t local, std::uint32_t partner, std::uint32_t local_sym,
                              std::uint32_t local_asym, std::uint32_t partner_sym, std::uint32_t partner_asym);
bool varn_device_supports_autoneg_fc(VARN_HW* hw);
// Headroom is in kilobytes, not bytes: 64 means 65536 bytes. The strategy is one of the VARN_PBA_
// values above.
void varn_set_rx_packet_buffers_generic(VARN_HW* hw, std::int32_t count, std::uint32_t headroom_kb,
                                        std::int32_t strategy);

// ---- link check, LEDs, auto-negotiation control, multispeed fibre ----

bool varn_need_crosstalk_fix(VARN_HW* hw);
// The link state comes back in up, apart from the status, so a successful return does not by
// itself mean that the link is up; test both.
VARN_STATUS varn_check_mac_link_generic(VARN_HW* hw, std::uint32_t* speed, bool* up, bool wait);
// Installs the address, pool, VLAN, anti-spoofing, packet-buffer and link-check
// slots that Frandle and every later generation share.
void varn_fill_gen2_table_ops(VARN_MAC_OPERATIONS* mac);
// The address part of a reset: the permanent address read again, the
// receive-address table started afresh, and a valid SAN address kept in the
// last entry, which leaves the table's count.
void varn_reset_rx_address_tables(VARN_HW* hw);
VARN_STATUS varn_led_on_generic(VARN_HW* hw, std::uint32_t index);
VARN_STATUS varn_led_off_generic(VARN_HW* hw, std::uint32_t index);
VARN_STATUS varn_blink_led_start_generic(VARN_HW* hw, std::uint32_t index);
VARN_STATUS varn_blink_led_stop_generic(VARN_HW* hw, std::uint32_t index);
VARN_STATUS varn_init_led_link_act_generic(VARN_HW* hw);
VARN_STATUS varn_read_autoc_generic(VARN_HW* hw, bool* locked, std::uint32_t* value);
// Counterpart of varn_read_autoc_generic in a read-modify-write: hand back the locked flag which
// that read produced, unchanged, because it tells this call whether the read left a lock held.
VARN_STATUS varn_write_autoc_generic(VARN_HW* hw, std::uint32_t value, bool locked);
VARN_STATUS varn_setup_mac_link_multispeed_fiber(VARN_HW* hw, std::uint32_t speed, bool wait);
void varn_set_soft_rate_select_speed(VARN_HW* hw, std::uint32_t speed);

// ---- NVM identity records ----

VARN_STATUS varn_read_pba_num_generic(VARN_HW* hw, std::uint32_t* pba);
VARN_STATUS varn_read_pba_string_generic(VARN_HW* hw, std::uint8_t* text, std::uint32_t size);
// The image size is in 16-bit words, so a 65536-byte image has image_words 32768.
VARN_STATUS varn_get_pba_block_size(VARN_HW* hw, const std::uint16_t* image, std::uint32_t image_words,
                                    std::uint16_t* size);
VARN_STATUS varn_read_pba_raw(VARN_HW* hw, const std::uint16_t* image, std::uint32_t image_words,
                              std::uint16_t max_block_words, VARN_PBA_RAW* pba);
// The image is mutable here but const in varn_read_pba_raw, so give this a working copy if the
// original must be kept.
VARN_STATUS varn_write_pba_raw(VARN_HW* hw, std::uint16_t* image, std::uint32_t image_words, VARN_PBA_RAW* pba);
// Yields a 16-bit location, not the address itself; varn_get_san_mac_addr_generic delivers the
// address bytes.
VARN_STATUS varn_get_san_mac_addr_offset(VARN_HW* hw, std::uint16_t* pointer);
VARN_STATUS varn_get_san_mac_addr_generic(VARN_HW* hw, std::uint8_t* addr);
VARN_STATUS varn_set_san_mac_addr_generic(VARN_HW* hw, const std::uint8_t* addr);
// Each prefix is 16 bits; joined with a 48-bit MAC address it makes a 64-bit world wide name.
VARN_STATUS varn_get_wwn_prefix_generic(VARN_HW* hw, std::uint16_t* wwnn, std::uint16_t* wwpn);
VARN_STATUS varn_get_fcoe_boot_status_generic(VARN_HW* hw, std::uint16_t* state);
VARN_STATUS varn_get_device_caps_generic(VARN_HW* hw, std::uint16_t* caps);
// This and the three getters below return nothing, so a failed read can show only in the contents
// of version.
void varn_get_etrack_id_generic(VARN_HW* hw, VARN_NVM_VERSION* version);
void varn_get_oem_product_version_generic(VARN_HW* hw, VARN_NVM_VERSION* version);
void varn_get_option_rom_version_generic(VARN_HW* hw, VARN_NVM_VERSION* version);
void varn_get_nvm_version(VARN_HW* hw, VARN_NVM_VERSION* version);

// ---- protected NVM blocks ----

VARN_STATUS varn_get_protected_blocks_from_table(VARN_HW* hw, const VARN_PROTECTED_BLOCK* table, std::uint32_t entries,
                                                 VARN_PROTECTED_BLOCK* out, std::uint16_t* count,
                                                 std::uint32_t type_mask, std::uint16_t* image,
                                                 std::uint32_t image_words);
// The absent flag is reported apart from the status, so a caller can treat a block that does not
// exist differently from one that fails validation.
VARN_STATUS varn_validate_protected_block(VARN_HW* hw, VARN_PROTECTED_BLOCK* block, std::uint16_t* image,
                                          std::uint32_t image_words, bool* absent);
VARN_STATUS varn_get_protected_block_size_generic(VARN_HW* hw, VARN_PROTECTED_BLOCK* block,
                                                  const std::uint16_t* image, std::uint32_t image_words);
// Blocks and count have the types that varn_get_protected_blocks_from_table fills in as out and
// count, so its result can be passed straight on.
VARN_STATUS varn_read_protected_blocks_generic(VARN_HW* hw, VARN_PROTECTED_BLOCK* blocks, std::uint16_t count,
                                               std::uint16_t* image, std::uint32_t image_words);
VARN_STATUS varn_read_eeprom_protected_block_generic(VARN_HW* hw, VARN_PROTECTED_BLOCK* block,
                                                     const std::uint16_t* image, std::uint32_t image_words);
VARN_STATUS varn_write_protected_blocks_generic(VARN_HW* hw, VARN_PROTECTED_BLOCK* blocks, std::uint16_t count,
                                                std::uint16_t* image, std::uint32_t image_words);
VARN_STATUS varn_write_eeprom_protected_block_generic(VARN_HW* hw, VARN_PROTECTED_BLOCK* block,
                                                      std::uint16_t* image, std::uint32_t image_words);

// ---- external thermal sensor (varn_thermal.cpp) ----

// Port 0 of a Frandle adapter only; every other port: VARN_NOT_IMPLEMENTED.
VARN_STATUS varn_init_thermal_sensor_thresh_generic(VARN_HW* hw);
// There is no output parameter, so the readings can reach the caller only through hw.
VARN_STATUS varn_get_thermal_sensor_data_generic(VARN_HW* hw);

// ---- bypass controller over the SDP pins (varn_bypass.cpp) ----

VARN_STATUS varn_bypass_rw_generic(VARN_HW* hw, std::uint32_t cmd, std::uint32_t* status);
// Judges two register words by themselves, without a VARN_HW. Both have the same type, so keep
// their order: in_reg first, then out_reg.
bool varn_bypass_valid_rd_generic(std::uint32_t in_reg, std::uint32_t out_reg);
VARN_STATUS varn_bypass_set_generic(VARN_HW* hw, std::uint32_t cmd, std::uint32_t event, std::uint32_t action);
// Delivers a single byte through value per call, although addr is 32 bits wide.
VARN_STATUS varn_bypass_rd_eep_generic(VARN_HW* hw, std::uint32_t addr, std::uint8_t* value);
