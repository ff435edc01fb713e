// The Frandle generation: operation set-up, start, and the EEPROM reads that
// choose between EERD and bit-banging.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_type.h"

VARN_STATUS varn_init_ops_frandle(VARN_HW* hw);
VARN_STATUS varn_start_hw_frandle(VARN_HW* hw);
VARN_STATUS varn_start_hw_rev0_frandle(VARN_HW* hw);
VARN_STATUS varn_enable_rx_dma_frandle(VARN_HW* hw, std::uint32_t value);
VARN_STATUS varn_read_eeprom_frandle(VARN_HW* hw, std::uint16_t offset, std::uint16_t* data);
VARN_STATUS varn_read_eeprom_buffer_frandle(VARN_HW* hw, std::uint16_t offset, std::uint16_t words,
                                            std::uint16_t* data);
VARN_STATUS varn_get_protected_blocks_frandle(VARN_HW* hw, VARN_PROTECTED_BLOCK* blocks, std::uint16_t* count,
                                              std::uint32_t type_mask, std::uint16_t* image,
                                              std::uint32_t image_words);
