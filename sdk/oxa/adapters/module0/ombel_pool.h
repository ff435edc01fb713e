// Virtualisation-pool register controls of the Jarnel, Fennet and Gaspo
// MAC types (29, 31, 32).
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_type.h"

// Bit 31 of the switch control register (0x3500 on Jarnel, 0x5ACC on
// Fennet and Gaspo); other MAC types are left alone.
void ombel_set_switch_ctrl_bit31_jarnel(OMBEL_HW* hw, bool enable);
// Bits 15:0 of the same register: all ones but bits pool and pool + 7 when
// enabled, 0 when not; bits 31:16 kept.
void ombel_set_switch_ctrl_pool_bits_jarnel(OMBEL_HW* hw, bool enable, std::uint32_t pool);
// Bit 30 of register 0x581C, on any MAC type.
void ombel_set_pool_ctrl_bit30(OMBEL_HW* hw, bool enable);
