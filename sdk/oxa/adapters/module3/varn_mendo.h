// The Mendo family (Mendo, MendoEM_x, MendoEM_a): operation set-ups, Shadow
// RAM access through firmware host-interface commands, the Mendo checksum
// (also over an image buffer), the flash update and the protected blocks.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_type.h"

VARN_STATUS varn_init_ops_Mendo(VARN_HW* hw);
VARN_STATUS varn_init_ops_MendoEM(VARN_HW* hw);
VARN_STATUS varn_init_ops_MendoEM_x(VARN_HW* hw);
VARN_STATUS varn_init_ops_MendoEM_a(VARN_HW* hw);

std::uint32_t varn_get_media_type_Mendoem(VARN_HW* hw);
VARN_STATUS varn_get_link_capabilities_Mendoem(VARN_HW* hw, std::uint32_t* speed, bool* autoneg);
std::uint64_t varn_get_supported_physical_layer_Mendoem(VARN_HW* hw);
VARN_STATUS varn_identify_phy_Mendoem(VARN_HW* hw);
VARN_STATUS varn_get_bus_info_Mendoem(VARN_HW* hw);

VARN_STATUS varn_init_eeprom_params_Mendo(VARN_HW* hw);
VARN_STATUS varn_read_ee_hostif_Mendo(VARN_HW* hw, std::uint16_t offset, std::uint16_t* data);
// Offset and length are 16-bit values that count words, so one call can name at most 65535 words,
// and data needs room for words entries of two bytes each.
VARN_STATUS varn_read_ee_hostif_buffer_Mendo(VARN_HW* hw, std::uint16_t offset, std::uint16_t words,
                                             std::uint16_t* data);
VARN_STATUS varn_write_ee_hostif_Mendo(VARN_HW* hw, std::uint16_t offset, std::uint16_t data);
VARN_STATUS varn_write_ee_hostif_buffer_Mendo(VARN_HW* hw, std::uint16_t offset, std::uint16_t words,
                                              std::uint16_t* data);
VARN_STATUS varn_write_ee_hostif_data_Mendo(VARN_HW* hw, std::uint16_t offset, std::uint16_t data);
// The result is a signed 32-bit value and not a VARN_STATUS, which leaves room for the full 16-bit
// range of a checksum word as well as for negative values. Look at the sign before narrowing the
// result to 16 bits.
std::int32_t varn_calc_checksum_Mendo(VARN_HW* hw, const std::uint16_t* buffer, std::uint32_t buffer_words);
std::int32_t varn_calc_eeprom_checksum_Mendo(VARN_HW* hw);
// The sum goes through a pointer because the return value carries the status. The image buffer is
// const here, so it is read and not changed.
VARN_STATUS varn_checksum_ptr_mendo(VARN_HW* hw, std::uint16_t pointer, std::uint16_t fixed_size, std::uint16_t* sum,
                                    const std::uint16_t* buffer, std::uint32_t buffer_words);
VARN_STATUS varn_validate_eeprom_checksum_Mendo(VARN_HW* hw, std::uint16_t* checksum);
VARN_STATUS varn_update_eeprom_checksum_Mendo(VARN_HW* hw);
VARN_STATUS varn_update_flash_Mendo(VARN_HW* hw);
// image_words is a length in 16-bit words, so a length in bytes must be halved first.
VARN_STATUS varn_get_protected_blocks_Mendo(VARN_HW* hw, VARN_PROTECTED_BLOCK* blocks, std::uint16_t* count,
                                            std::uint32_t type_mask, std::uint16_t* image, std::uint32_t image_words);
