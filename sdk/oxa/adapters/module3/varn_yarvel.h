// The Yarvel generation: operation set-up, Shadow RAM access through
// EERD/EEWR under the software/firmware sync, the Yarvel checksum, the flash
// commit and the register semaphore shared with the Mendo family.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_type.h"

VARN_STATUS varn_init_ops_Yarvel(VARN_HW* hw);
VARN_STATUS varn_start_hw_Yarvel(VARN_HW* hw);
VARN_STATUS varn_reset_hw_Yarvel(VARN_HW* hw);
VARN_STATUS varn_setup_mac_link_Yarvel(VARN_HW* hw, std::uint32_t speed, bool wait);
std::uint32_t varn_get_media_type_Yarvel(VARN_HW* hw);
VARN_STATUS varn_get_link_capabilities_Yarvel(VARN_HW* hw, std::uint32_t* speed, bool* autoneg);
// The result is 64 bits wide and comes back without a status, so keeping it in a 32-bit variable
// would drop the upper half.
std::uint64_t varn_get_supported_physical_layer_Yarvel(VARN_HW* hw);
VARN_STATUS varn_blink_led_start_Yarvel(VARN_HW* hw, std::uint32_t index);
VARN_STATUS varn_blink_led_stop_Yarvel(VARN_HW* hw, std::uint32_t index);
VARN_STATUS varn_get_thermal_sensor_data_Yarvel(VARN_HW* hw);
VARN_STATUS varn_init_thermal_sensor_thresh_Yarvel(VARN_HW* hw);
VARN_STATUS varn_get_protected_blocks_Yarvel(VARN_HW* hw, VARN_PROTECTED_BLOCK* blocks, std::uint16_t* count,
                                             std::uint32_t type_mask, std::uint16_t* image, std::uint32_t image_words);

VARN_STATUS varn_init_eeprom_params_Yarvel(VARN_HW* hw);
VARN_STATUS varn_read_eerd_Yarvel(VARN_HW* hw, std::uint16_t offset, std::uint16_t* data);
// Both offset and words are 16-bit, and data must have room for words elements, which is twice
// that many bytes.
VARN_STATUS varn_read_eerd_buffer_Yarvel(VARN_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data);
VARN_STATUS varn_write_eewr_Yarvel(VARN_HW* hw, std::uint16_t offset, std::uint16_t data);
VARN_STATUS varn_write_eewr_buffer_Yarvel(VARN_HW* hw, std::uint16_t offset, std::uint16_t words,
                                          std::uint16_t* data);
// Returns a signed 32-bit value instead of VARN_STATUS, unlike the validate and update calls
// below, so its result has to be handled differently from theirs.
std::int32_t varn_calc_eeprom_checksum_Yarvel(VARN_HW* hw);
VARN_STATUS varn_validate_eeprom_checksum_Yarvel(VARN_HW* hw, std::uint16_t* checksum);
VARN_STATUS varn_update_eeprom_checksum_Yarvel(VARN_HW* hw);
VARN_STATUS varn_update_flash_Yarvel(VARN_HW* hw);
VARN_STATUS varn_poll_flash_update_done_Yarvel(VARN_HW* hw);
// The acquire can fail, so check its status before touching what mask covers, and pair each
// success with a release of the same mask. The release returns nothing, so it cannot report a
// problem.
VARN_STATUS varn_acquire_swfw_sync_Yarvel(VARN_HW* hw, std::uint32_t mask);
void varn_release_swfw_sync_Yarvel(VARN_HW* hw, std::uint32_t mask);
void varn_clean_swfw_sync_Yarvel(VARN_HW* hw);
// Takes no mask, unlike the acquire above. A successful call is balanced by
// varn_release_swfw_sync_semaphore.
VARN_STATUS varn_get_swfw_sync_semaphore(VARN_HW* hw);
void varn_release_swfw_sync_semaphore(VARN_HW* hw);
