/*
 * Read-modify-write helpers for virtualisation-pool bits in MAC registers. The two switch control
 * setters get their register from one lookup by MAC type and return before any access when it
 * gives 0; the register 0x581C setter makes no type check.
 */
#include "sdk/oxa/adapters/module0/ombel_pool.h"

#include "sdk/oxa/adapters/module0/ombel_osdep.h"

namespace {

constexpr std::uint32_t kPoolCtrl = 0x581C;

// The switch control register of the MAC type, 0 for types without one.
std::uint32_t SwitchCtrl(const OMBEL_HW* hw) {
  if (hw->mac.type == OMBEL_MAC_JARNEL) return 0x3500;
  if (hw->mac.type == OMBEL_MAC_FENNET || hw->mac.type == OMBEL_MAC_GASPO) return 0x5ACC;
  return 0;
}

}  // namespace

void ombel_set_switch_ctrl_bit31_jarnel(OMBEL_HW* hw, bool enable) {
  OMBEL_ENTER();
  const std::uint32_t reg = SwitchCtrl(hw);
  if (reg == 0) return;
  const std::uint32_t value = ombel_rd32(hw, reg);
  ombel_wr32(hw, reg, enable ? value | 0x80000000u : value & ~0x80000000u);
}

void ombel_set_switch_ctrl_pool_bits_jarnel(OMBEL_HW* hw, bool enable, std::uint32_t pool) {
  OMBEL_ENTER();
  const std::uint32_t reg = SwitchCtrl(hw);
  if (reg == 0) return;
  std::uint32_t value = ombel_rd32(hw, reg) & 0xFFFF0000u;
  if (enable) {
    std::uint32_t bits = 0xFFFF;
    // The range checks keep both shifts inside the 16-bit field: pool 3 clears bits 3 and 10,
    // giving 0xFBF7, while pool 12 clears bit 12 only.
    if (pool < 16) bits &= ~(1u << pool);
    if (pool + 7 < 16) bits &= ~(1u << (pool + 7));
    value |= bits;
  }
  ombel_wr32(hw, reg, value);
}

void ombel_set_pool_ctrl_bit30(OMBEL_HW* hw, bool enable) {
  OMBEL_ENTER();
  const std::uint32_t value = ombel_rd32(hw, kPoolCtrl);
  ombel_wr32(hw, kPoolCtrl, enable ? value | 0x40000000u : value & ~0x40000000u);
}
