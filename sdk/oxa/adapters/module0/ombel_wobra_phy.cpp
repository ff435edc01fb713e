// Wobra/Stelp power-state and link workarounds (K1, LPLU, EEE, LTR/OBFF,
// suspend/resume) and the PHY reset chain (revision fixes, LCD
// configuration from the NVM, SMBus address, OEM bits), EMI access, the
// interconnect lock-loss workaround and the jumbo-frame workaround.
#include <algorithm>

#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"
#include "sdk/oxa/adapters/module0/ombel_wobra.h"

namespace {

// The low-power functions set bits 1 and 2 here, for the D0 and D3 states.
// ombel_oem_bits_config_wobra8lan later copies these bits, with bits 3 and 6, into a PHY register,
// so a change here must come before that call to have an effect there.
constexpr std::uint32_t kPhyPowerCtrl = 0x0F10;
constexpr std::uint32_t kFwsmPresent = 0x8000;
constexpr std::uint32_t kPba = 0x1000;
constexpr std::uint32_t kLtrValue = 0x00F8;
constexpr std::uint32_t kObffHighWater = 0x00F4;
constexpr std::uint32_t kObffControl = 0x00F0;
constexpr std::uint32_t kLcdEnable = 0x0028;
constexpr std::uint32_t kLcdCount = 0x0F08;
constexpr std::uint32_t kSmbusReg = 0x000C;

std::int32_t Type(const OMBEL_HW* hw) { return hw->mac.type; }

// A PHY without an acquire hook counts as locked, so the sections between Acquire and Release
// still run. Each successful Acquire needs one Release on every path out.
OMBEL_STATUS Acquire(OMBEL_HW* hw) { return hw->phy.ops.acquire != nullptr ? hw->phy.ops.acquire(hw) : 0; }
void Release(OMBEL_HW* hw) {
  if (hw->phy.ops.release != nullptr) hw->phy.ops.release(hw);
}
// Zero means a PHY reset is allowed, and a missing hook counts as allowed.
OMBEL_STATUS CheckResetBlock(OMBEL_HW* hw) {
  return hw->phy.ops.check_reset_block != nullptr ? hw->phy.ops.check_reset_block(hw) : 0;
}
OMBEL_STATUS ReadLocked(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  return hw->phy.ops.read_reg_locked(hw, offset, data);
}
OMBEL_STATUS WriteLocked(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  return hw->phy.ops.write_reg_locked(hw, offset, data);
}
// Locked read-modify-write: clears `clear`, sets `set`.
OMBEL_STATUS ModifyLocked(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t clear, std::uint16_t set) {
  std::uint16_t data = 0;
  const OMBEL_STATUS status = ReadLocked(hw, offset, &data);
  if (status != OMBEL_SUCCESS) return status;
  return WriteLocked(hw, offset, static_cast<std::uint16_t>((data & ~clear) | set));
}
// Counterpart of ModifyLocked for callers that do not hold the PHY lock. The clear mask is applied
// before the set mask, so a bit named in both ends up set. A failed read returns before anything
// is written.
OMBEL_STATUS Modify(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t clear, std::uint16_t set) {
  std::uint16_t data = 0;
  const OMBEL_STATUS status = hw->phy.ops.read_reg(hw, offset, &data);
  if (status != OMBEL_SUCCESS) return status;
  return hw->phy.ops.write_reg(hw, offset, static_cast<std::uint16_t>((data & ~clear) | set));
}

void SetBits(OMBEL_HW* hw, std::uint32_t reg, std::uint32_t bits) { ombel_wr32(hw, reg, ombel_rd32(hw, reg) | bits); }
void ClearBits(OMBEL_HW* hw, std::uint32_t reg, std::uint32_t bits) {
  ombel_wr32(hw, reg, ombel_rd32(hw, reg) & ~bits);
}

// `phy.brastel`: 1 sets, 2 clears bit 7 of PHY register 16 (pandrel_3 only).
OMBEL_STATUS Brastel(OMBEL_HW* hw) {
  if (hw->phy.brastel == 1) return Modify(hw, 16, 0, 0x80);
  if (hw->phy.brastel == 2) return Modify(hw, 16, 0x80, 0);
  return OMBEL_SUCCESS;
}

}  // namespace

// ---- K1 ----

OMBEL_STATUS ombel_configure_k1_wobra8lan(OMBEL_HW* hw, bool enable) {
  // The caller must hold the PHY lock, because both interconnect accesses use the locked variants.
  // K1 is bit 1 of interconnect register 7; the rest of the function briefly overrides CTRL and
  // CTRL_EXT, with 20 microsecond waits around each change.
  OMBEL_ENTER();
  std::uint16_t data = 0;
  OMBEL_STATUS status = ombel_read_fusko_reg_locked(hw, 7, &data);
  if (status != OMBEL_SUCCESS) return status;
  data = static_cast<std::uint16_t>(enable ? data | 0x2 : data & ~0x2u);
  status = ombel_write_fusko_reg_locked(hw, 7, data);
  if (status != OMBEL_SUCCESS) return status;
  ombel_usec_delay(20);
  // Both registers are read before either is touched, so that the second pair of writes can put
  // back exactly what was there. The flush ahead of each delay makes the writes reach the device
  // before the wait starts.
  const std::uint32_t ctrl_ext = ombel_rd32(hw, OMBEL_CTRL_EXT);
  const std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  ombel_wr32(hw, OMBEL_CTRL, (ctrl & ~0x300u) | 0x800u);
  ombel_wr32(hw, OMBEL_CTRL_EXT, ctrl_ext | 0x8000u);
  ombel_flush(hw);
  ombel_usec_delay(20);
  ombel_wr32(hw, OMBEL_CTRL, ctrl);
  ombel_wr32(hw, OMBEL_CTRL_EXT, ctrl_ext);
  ombel_flush(hw);
  ombel_usec_delay(20);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_k1_gig_workaround_pilcho(OMBEL_HW* hw, bool link) {
  OMBEL_ENTER();
  if (Type(hw) != OMBEL_MAC_STELPLAN) return OMBEL_SUCCESS;
  // The NVM setting is the upper limit: the link checks below can turn K1 off but cannot turn it
  // on when the NVM forbids it. Without link the NVM value is used as it is.
  bool k1 = hw->dev_spec.wobra.k1_allowed_by_nvm != 0;
  OMBEL_STATUS status = Acquire(hw);
  if (status != OMBEL_SUCCESS) return status;
  if (link) {
    std::uint16_t data = 0;
    if (hw->phy.type == ombel_phy_nirpo) {
      status = ReadLocked(hw, 17, &data);
      if (status != OMBEL_SUCCESS) {
        Release(hw);
        return status;
      }
      // K1 goes off when bits 15, 11 and 10 are set and bit 14 is clear. For example 0xAC00 masks
      // to 0x8C00 and matches, while 0xCC00 has bit 14 set and does not.
      if ((data & 0xCC00) == 0x8C00) k1 = false;
    }
    if (hw->phy.type == ombel_phy_moskel) {
      status = ReadLocked(hw, 26, &data);
      if (status != OMBEL_SUCCESS) {
        Release(hw);
        return status;
      }
      // The same kind of test for the other PHY type: bits 12, 9 and 6 must be set and bit 8
      // clear, so 0x1240 matches and 0x1340 does not.
      if ((data & 0x1340) == 0x1240) k1 = false;
    }
    status = WriteLocked(hw, OmbelPhyPageReg(770, 19), 0x0100);
  } else {
    status = WriteLocked(hw, OmbelPhyPageReg(770, 19), 0x4100);
  }
  // K1 is programmed inside the same lock hold as the status reads and the page 770 write, as
  // ombel_configure_k1_wobra8lan expects. A failed write above leaves K1 as it was.
  if (status == OMBEL_SUCCESS) status = ombel_configure_k1_wobra8lan(hw, k1);
  Release(hw);
  return status;
}

OMBEL_STATUS ombel_k1_workaround_marnet(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (Type(hw) != OMBEL_MAC_STELP2LAN) return OMBEL_SUCCESS;
  std::uint16_t data = 0;
  OMBEL_STATUS status = hw->phy.ops.read_reg(hw, 26, &data);
  // Both bits 12 and 6 must be set for the workaround to apply. Otherwise the function returns the
  // read status, which is success when the bits are just not there.
  if (status != OMBEL_SUCCESS || (data & 0x1040) != 0x1040) return status;
  if ((data & 0x300) != 0)
    status = Modify(hw, OmbelPhyPageReg(770, 17), 0x4000, 0);
  else
    ombel_wr32(hw, 0x0024, (ombel_rd32(hw, 0x0024) & ~7u) | 3u);
  return status;
}

OMBEL_STATUS ombel_speed_workaround_stelp_garvo(OMBEL_HW* hw, bool link) {
  OMBEL_ENTER();
  std::uint32_t eecd = ombel_rd32(hw, OMBEL_EECD);
  const std::uint32_t status_reg = ombel_rd32(hw, OMBEL_STATUS_REG);
  // With link and status bit 7 set, bit 8 of EECD is turned on, but only while K1 is off: bit 1 of
  // interconnect register 7 is cleared first and the saved value is written back afterwards. The
  // lock is held throughout, so no other lock holder sees the temporary state.
  if (link && (status_reg & 0x80) != 0) {
    OMBEL_STATUS status = Acquire(hw);
    if (status != OMBEL_SUCCESS) return status;
    std::uint16_t saved = 0;
    status = ombel_read_fusko_reg_locked(hw, 7, &saved);
    if (status == OMBEL_SUCCESS) status = ombel_write_fusko_reg_locked(hw, 7, static_cast<std::uint16_t>(saved & ~2u));
    if (status == OMBEL_SUCCESS) {
      ombel_usec_delay(10);
      ombel_wr32(hw, OMBEL_EECD, eecd | 0x100u);
      status = ombel_write_fusko_reg_locked(hw, 7, saved);
    }
    Release(hw);
    return status;
  }
  eecd &= ~0x100u;
  // Reached when the branch above did not apply. A link with status bits 6 and 0 both set needs no
  // new timeout, and neither does a PHY revision above 5; then just bit 8 of EECD is cleared.
  if (hw->phy.revision <= 5 && link && ((status_reg & 0x40) == 0 || (status_reg & 0x1) == 0)) {
    std::uint16_t data = 0;
    OMBEL_STATUS status = hw->phy.ops.read_reg(hw, OmbelPhyPageReg(770, 18), &data);
    if (status != OMBEL_SUCCESS) return status;
    // Clears bits 13 to 8, the field set below. It becomes 0x05 when status bit 6 is set and 0x32
    // otherwise, and bit 9 of EECD is cleared or set to match.
    data = static_cast<std::uint16_t>(data & 0xC0FF);
    if ((status_reg & 0x40) != 0) {
      data |= 0x0500;
      eecd &= ~0x200u;
    } else {
      data |= 0x3200;
      eecd |= 0x200u;
    }
    status = hw->phy.ops.write_reg(hw, OmbelPhyPageReg(770, 18), data);
    if (status != OMBEL_SUCCESS) return status;
  }
  // EECD is written last, so a failed PHY access above leaves the register unchanged.
  ombel_wr32(hw, OMBEL_EECD, eecd);
  return OMBEL_SUCCESS;
}

// ---- LPLU ----

OMBEL_STATUS ombel_set_lplu_state_stelplan(OMBEL_HW* hw, bool active) {
  OMBEL_ENTER();
  std::uint16_t data = 0;
  OMBEL_STATUS status = hw->phy.ops.read_reg(hw, OmbelPhyPageReg(768, 25), &data);
  if (status != OMBEL_SUCCESS) return status;
  data = static_cast<std::uint16_t>(active ? data | 0x4 : data & ~0x4u);
  // Bit 10 is added only while PHY resets are allowed. ombel_oem_bits_config_wobra8lan applies the
  // same rule to this same register.
  if (CheckResetBlock(hw) == 0) data |= 0x400;
  return hw->phy.ops.write_reg(hw, OmbelPhyPageReg(768, 25), data);
}

OMBEL_STATUS ombel_set_d0_lplu_state_wobra8lan(OMBEL_HW* hw, bool active) {
  OMBEL_ENTER();
  if (hw->phy.type == ombel_phy_zulmo) return OMBEL_SUCCESS;
  // Bit 1 of the power control register holds the D0 setting. On a pandrel_3 PHY, turning it on
  // also runs the downshift workaround and clears bit 7 of register 16; turning it off lets
  // phy.brastel decide about that bit.
  if (active) {
    SetBits(hw, kPhyPowerCtrl, 0x2);
    if (hw->phy.type != ombel_phy_pandrel_3) return OMBEL_SUCCESS;
    ombel_gig_downshift_workaround_wobra8lan(hw);
    return Modify(hw, 16, 0x80, 0);
  }
  ClearBits(hw, kPhyPowerCtrl, 0x2);
  return hw->phy.type == ombel_phy_pandrel_3 ? Brastel(hw) : OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_set_d3_lplu_state_wobra8lan(OMBEL_HW* hw, bool active) {
  OMBEL_ENTER();
  if (active) {
    const std::uint16_t adv = hw->phy.autoneg_advertised;
    // Low power in D3 is turned on for just these three advertisement masks. With any other mask
    // the call succeeds and leaves the current setting alone, whereas turning it off below does
    // not look at the mask.
    if (adv != 0x2F && adv != 0x0F && adv != 0x03) return OMBEL_SUCCESS;
    SetBits(hw, kPhyPowerCtrl, 0x4);
    if (hw->phy.type != ombel_phy_pandrel_3) return OMBEL_SUCCESS;
    ombel_gig_downshift_workaround_wobra8lan(hw);
    return Modify(hw, 16, 0x80, 0);
  }
  ClearBits(hw, kPhyPowerCtrl, 0x4);
  return hw->phy.type == ombel_phy_pandrel_3 ? Brastel(hw) : OMBEL_SUCCESS;
}

// ---- EEE ----

OMBEL_STATUS ombel_set_eee_stelplan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t partner_reg = 0;
  std::uint16_t adv_reg = 0;
  std::uint16_t pcs_reg = 0;
  // The two supported PHY types keep the same three registers at different EMI addresses. Other
  // types return here, before the lock is taken.
  if (hw->phy.type == ombel_phy_ebbard) {
    partner_reg = 0x040F;
    adv_reg = 0x040E;
    pcs_reg = 0x182E;
  } else if (hw->phy.type == ombel_phy_namri) {
    partner_reg = 0x8002;
    adv_reg = 0x8001;
    pcs_reg = 0x9401;
  } else {
    return OMBEL_SUCCESS;
  }
  OMBEL_STATUS status = Acquire(hw);
  if (status != OMBEL_SUCCESS) return status;
  std::uint16_t c = 0;
  status = ReadLocked(hw, OmbelPhyPageReg(772, 20), &c);
  if (status != OMBEL_SUCCESS) {
    Release(hw);
    return status;
  }
  // Both enable bits start out cleared, so with eee_off set the final write turns EEE off. The
  // bits come back one at a time for modes that both sides support.
  c = static_cast<std::uint16_t>(c & ~0x6000u);
  if (hw->dev_spec.wobra.eee_off == 0) {
    std::uint16_t adv = 0;
    status = ombel_read_emi_reg_locked(hw, partner_reg, &hw->dev_spec.wobra.eee_partner_abilities);
    if (status == OMBEL_SUCCESS) status = ombel_read_emi_reg_locked(hw, adv_reg, &adv);
    if (status != OMBEL_SUCCESS) {
      Release(hw);
      return status;
    }
    // A mode counts only if the partner and this side both offer it. With partner 0x6 and own 0x4,
    // the result is 0x4 and just bit 14 is set in the control value.
    const std::uint16_t both = hw->dev_spec.wobra.eee_partner_abilities & adv;
    if ((both & 0x4) != 0) c |= 0x4000;
    if ((both & 0x2) != 0) {
      // Bit 1 also needs bit 8 of PHY register 5. If that is missing, or the read fails and lpa
      // stays zero, the ability is removed from the stored partner value, which
      // ombel_suspend_workarounds_wobra8lan consults later.
      std::uint16_t lpa = 0;
      (void)ReadLocked(hw, 5, &lpa);
      if ((lpa & 0x100) != 0)
        c |= 0x2000;
      else
        hw->dev_spec.wobra.eee_partner_abilities = static_cast<std::uint16_t>(hw->dev_spec.wobra.eee_partner_abilities & ~2u);
    }
  }
  if (hw->phy.type == ombel_phy_ebbard) {
    std::uint16_t data = 0;
    status = ombel_read_emi_reg_locked(hw, 0x4412, &data);
    if (status != OMBEL_SUCCESS) {
      Release(hw);
      return status;
    }
    status = ombel_write_emi_reg_locked(hw, 0x4412, static_cast<std::uint16_t>(data & ~4u));
  }
  std::uint16_t pcs = 0;
  // The value read is not used afterwards, but the read has to succeed before the new control
  // value is written.
  status = ombel_read_emi_reg_locked(hw, pcs_reg, &pcs);
  if (status == OMBEL_SUCCESS) status = WriteLocked(hw, OmbelPhyPageReg(772, 20), c);
  Release(hw);
  return status;
}

// ---- LTR and OBFF ----

std::uint32_t ombel_ltr_decode_ns(std::uint16_t latency) {
  // The low ten bits are a value and the next three a power of 32. For example 0x8B9 is value 185
  // with scale 2, so it decodes to 185 * 32 * 32 = 189440 ns.
  std::uint32_t value = latency & 0x3FF;
  for (unsigned n = (latency >> 10) & 7; n > 0; --n) value *= 32;
  return value;
}

// Turns the receive buffer size and link speed into a latency the device can tolerate, and into a
// high-water mark for OBFF. All checks come before the first register write, so an error return
// leaves the old settings in place. Without link both results are zero.
OMBEL_STATUS ombel_platform_pm_stelp_garvo(OMBEL_HW* hw, bool link) {
  OMBEL_ENTER();
  std::uint16_t lat_enc = 0;
  std::int64_t high_water = 0;
  if (link) {
    std::uint32_t frame = hw->mac.max_frame_size;
    if (frame == 0) {
      // Nothing in this system sets the frame size: take the largest
      // standard frame and go on, so the link check can complete.
      OMBEL_MSG("%s: max_frame_size not set.\n");
      frame = 1522;
    }
    std::uint16_t speed = 0;
    std::uint16_t duplex = 0;
    if (hw->mac.ops.get_link_up_info != nullptr) (void)hw->mac.ops.get_link_up_info(hw, &speed, &duplex);
    if (speed == 0) {
      OMBEL_MSG("%s: Speed not set.\n");
      return OMBEL_ERR_CONFIG;
    }
    const std::int64_t rxa = ombel_rd32(hw, kPba) & 0xFFFF;
    // Time to fill the receive buffer, less two full frames, at link speed. With 26 KB, 1522-byte
    // frames and speed 1000: (26624 - 3044) * 8 * 1000 / 1000 = 188640 ns. A buffer smaller than
    // two frames gives a negative number, which is clamped to zero.
    std::int64_t lat_ns = (rxa * 1024 - 2 * static_cast<std::int64_t>(frame)) * 8 * 1000;
    lat_ns = lat_ns < 0 ? 0 : lat_ns / speed;
    std::int64_t value = lat_ns;
    int scale = 0;
    // Shrinks the latency until it fits in ten bits, rounding up at each division. 188640 becomes
    // 5895 and then 185, so the scale is 2 and the encoded value is 0x8B9.
    while (value > 1023) {
      ++scale;
      value = (value + 31) / 32;
    }
    if (scale > 5) {
      OMBEL_MSG("%s: Invalid LTR latency scale %d\n", scale);
      return OMBEL_ERR_CONFIG;
    }
    lat_enc = static_cast<std::uint16_t>(scale << 10 | value);
    std::uint16_t a = 0;
    std::uint16_t b = 0;
    ombel_read_pci_cfg(hw, 0xA8, &a);
    ombel_read_pci_cfg(hw, 0xAA, &b);
    // The larger of the two limits in PCI configuration space caps the latency. When the cap
    // applies, lat_ns is decoded again from it, so that the high-water mark matches the value
    // really reported.
    const std::uint16_t max = std::max(a, b);
    if (lat_enc > max) {
      lat_enc = max;
      lat_ns = ombel_ltr_decode_ns(max);
    }
    if (lat_ns != 0) {
      // Kilobytes that arrive during the latency, taken off the buffer size. In the example 188640
      // ns at speed 1000 is 23 KB, leaving a mark of 26 - 23 = 3. With zero latency the mark stays
      // zero.
      const std::int64_t used_kb = ((lat_ns * speed * 1000) / 8) / 1'000'000'000;
      high_water = rxa - used_kb;
    }
    // The mark goes into a five-bit field, so anything outside 0 to 31 is refused instead of
    // spilling into neighbouring bits.
    if (high_water < 0 || high_water > 31) {
      OMBEL_MSG("%s: Invalid high water mark %d\n", static_cast<int>(high_water));
      return OMBEL_ERR_CONFIG;
    }
  }
  // The same latency is placed in both 16-bit halves. Bits 15 and 31 are added only with link.
  std::uint32_t ltr = lat_enc | static_cast<std::uint32_t>(lat_enc) << 16 | 0x40000000u;
  if (link) ltr |= 0x80008000u;
  // An override replaces the latency in both halves but keeps the flag bits computed above. The
  // limit 0x17FF is scale 5 with value 1023, the largest encoding that the scale check above would
  // accept.
  if (hw->dev_spec.wobra.ltr_override != 0 && hw->dev_spec.wobra.ltr_override_value <= 0x17FF) {
    const std::uint32_t v = hw->dev_spec.wobra.ltr_override_value & 0x1FFF;
    ltr = (ltr & ~0x1FFF1FFFu) | v | v << 16;
  }
  ombel_wr32(hw, kLtrValue, ltr);
  ombel_wr32(hw, kObffHighWater, (ombel_rd32(hw, kObffHighWater) & ~0x1Fu) | static_cast<std::uint32_t>(high_water));
  SetBits(hw, kObffControl, 0x1001);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_set_obff_timer_stelp_garvo(OMBEL_HW* hw, std::uint32_t timer) {
  OMBEL_ENTER();
  // The timer is scaled by 256/1000 and placed in the upper half of the register. For example 1000
  // becomes 256, stored as 0x01000000. The 20-bit mask keeps the multiplication within 32 bits,
  // and the low half, with the bits set by ombel_platform_pm_stelp_garvo, is preserved.
  const std::uint32_t t = ((timer & 0xFFFFF) * 256 / 1000) << 16;
  ombel_wr32(hw, kObffControl, (ombel_rd32(hw, kObffControl) & 0xFFFF) | t);
  return OMBEL_SUCCESS;
}

// The caller must hold the PHY lock. Write errors are dropped, so the caller cannot tell whether
// the block was fully programmed.
void ombel_write_emi_block_stelp(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->phy.type < ombel_phy_ebbard) return;
  // Types after ebbard have the same block at a fixed distance: 0x2C09 becomes 0xAA08 there.
  const std::uint16_t b = hw->phy.type == ombel_phy_ebbard ? 0 : 0x7DFF;
  auto w = [&](std::uint16_t address, std::uint16_t value) {
    (void)ombel_write_emi_reg_locked(hw, static_cast<std::uint16_t>(b + address), value);
  };
  w(0x2C09, 1);
  w(0x2C0F, 1);
  w(0x2C15, 1);
  // Four pairs, four addresses apart: 0x2C2F, 0x2C33, 0x2C37 and 0x2C3B get 1, and the address two
  // above each of them gets 7.
  for (std::uint16_t i = 0; i < 4; ++i) {
    w(static_cast<std::uint16_t>(0x2C2F + 4 * i), 1);
    w(static_cast<std::uint16_t>(0x2C31 + 4 * i), 7);
  }
  w(0x2C69, 0);
}

// ---- suspend and resume ----

void ombel_suspend_workarounds_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The new power control value is collected in p and written once, after the PHY changes below.
  // Bit 6 is always part of it.
  std::uint32_t p = ombel_rd32(hw, kPhyPowerCtrl) | 0x40;
  if (hw->phy.type == ombel_phy_namri) {
    const std::uint32_t fwsm = ombel_rd32(hw, OMBEL_FWSM);
    if (OmbelDeviceInGroup(ombel_garvo_quirk_device_ids, hw->device_id) || Type(hw) > OMBEL_MAC_STELP_GARVO)
      ClearBits(hw, OMBEL_EECD, 0x100);
    if (Acquire(hw) == OMBEL_SUCCESS) {
      bool ok = true;
      if (hw->dev_spec.wobra.eee_off == 0) {
        std::uint16_t adv = 0;
        ok = ombel_read_emi_reg_locked(hw, 0x8001, &adv) == OMBEL_SUCCESS;
        // When both sides support this EEE mode and bit 3 is advertised, the two low-power bits
        // are dropped from p and bit 11 of page 772 register 18 is set.
        // ombel_resume_workarounds_stelplan clears that bit again.
        if (ok && (adv & 2) != 0 && (hw->dev_spec.wobra.eee_partner_abilities & 2) != 0 &&
            (hw->phy.autoneg_advertised & 0x8) != 0) {
          p &= ~0x6u;
          (void)ModifyLocked(hw, OmbelPhyPageReg(772, 18), 0, 0x800);
        }
      }
      // Skipped if the EMI read failed or the PHY setup is to be kept. Bit 4 of page 772 register
      // 26 and bit 1 of register 29, changed here, are put back on resume, so the two functions
      // must be edited together.
      if (ok && hw->dev_spec.wobra.suspend_keep_phy == 0) {
        if ((fwsm & kFwsmPresent) == 0) {
          (void)ModifyLocked(hw, OmbelPhyPageReg(800, 70), 0, 0x80);
          (void)ModifyLocked(hw, OmbelPhyPageReg(769, 28), 0, 0x1000);
          (void)ModifyLocked(hw, OmbelPhyPageReg(772, 26), 0x10, 0);
        }
        (void)ModifyLocked(hw, OmbelPhyPageReg(772, 29), 0, 0x2);
      }
      Release(hw);
    }
  }
  // Must come before the OEM bits call below, which reads this register back and copies its
  // low-power bits into the PHY.
  ombel_wr32(hw, kPhyPowerCtrl, p);
  if (Type(hw) == OMBEL_MAC_WOBRA8LAN) ombel_gig_downshift_workaround_wobra8lan(hw);
  if (Type(hw) < OMBEL_MAC_STELPLAN) return;
  (void)ombel_oem_bits_config_wobra8lan(hw, false);
  // On this MAC type the OEM bits call leaves out bit 10 when its argument is false; a full PHY
  // reset follows here instead.
  if (Type(hw) == OMBEL_MAC_STELPLAN) (void)ombel_phy_hw_reset_generic(hw);
  // ombel_write_smbus_addr does not take the lock itself, so it is held around the call. It comes
  // after the reset, which could otherwise undo the address.
  if (Acquire(hw) == OMBEL_SUCCESS) {
    (void)ombel_write_smbus_addr(hw);
    Release(hw);
  }
}

OMBEL_STATUS ombel_resume_workarounds_stelplan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (Type(hw) < OMBEL_MAC_STELP2LAN) return OMBEL_SUCCESS;
  OMBEL_STATUS status = ombel_init_phy_workarounds_stelplan(hw);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: Failed to init PHY flow ret_val=%d\n", static_cast<int>(status));
    return status;
  }
  // PHY init runs for every MAC type that gets this far; the undo steps below are for the namri
  // PHY, and only if suspend was free to change it.
  if (hw->dev_spec.wobra.suspend_keep_phy != 0 || hw->phy.type != ombel_phy_namri) return OMBEL_SUCCESS;
  status = Acquire(hw);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: Failed to setup iRST\n");
    return status;
  }
  // Undoes the suspend changes, each step running only if the one before succeeded. Page 800
  // register 70 is cleared completely, not just the bit that suspend set.
  status = ModifyLocked(hw, OmbelPhyPageReg(772, 18), 0x800, 0);
  if (status == OMBEL_SUCCESS && (ombel_rd32(hw, OMBEL_FWSM) & kFwsmPresent) == 0) {
    status = ModifyLocked(hw, OmbelPhyPageReg(772, 26), 0, 0x10);
    if (status == OMBEL_SUCCESS) status = WriteLocked(hw, OmbelPhyPageReg(800, 70), 0);
  }
  if (status == OMBEL_SUCCESS) status = ModifyLocked(hw, OmbelPhyPageReg(772, 29), 0x2, 0);
  Release(hw);
  if (status != OMBEL_SUCCESS) OMBEL_MSG("%s: Error %d in resume workarounds\n", static_cast<int>(status));
  return status;
}

void ombel_pandrel3_phy_powerdown_workaround_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->phy.type != ombel_phy_pandrel_3) return;
  // At most two attempts. Each writes binary 10 to bits 9 and 8 of register 0x6112 and reads them
  // back; if the first did not take, bit 31 of CTRL is set before the second. The loop ends after
  // the second whatever the result.
  for (int pass = 0; pass < 2; ++pass) {
    SetBits(hw, kPhyPowerCtrl, 0x48);
    if (Type(hw) == OMBEL_MAC_WOBRA8LAN) ombel_gig_downshift_workaround_wobra8lan(hw);
    std::uint16_t data = 0;
    (void)hw->phy.ops.read_reg(hw, 0x6112, &data);
    (void)hw->phy.ops.write_reg(hw, 0x6112, static_cast<std::uint16_t>((data & ~0x300u) | 0x200u));
    (void)hw->phy.ops.read_reg(hw, 0x6112, &data);
    if ((data & 0x300) == 0x200 || pass == 1) break;
    SetBits(hw, OMBEL_CTRL, 0x80000000u);
  }
}

OMBEL_STATUS ombel_pilcho_phy_powerdown_workaround_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->phy.type == ombel_phy_moskel && hw->revision_id < 3)
    return hw->phy.ops.write_reg(hw, OmbelPhyPageReg(768, 25), 0x0444);
  return OMBEL_SUCCESS;
}

// ---- PHY reset chain ----

OMBEL_STATUS ombel_phy_hw_reset_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Hardware PHY configuration is gated before the reset when the firmware bit is clear.
  // ombel_post_phy_reset_wobra8lan opens the gate again after its own configuration.
  if (Type(hw) == OMBEL_MAC_STELP2LAN && (ombel_rd32(hw, OMBEL_FWSM) & kFwsmPresent) == 0)
    ombel_gate_hw_phy_config_wobra8lan(hw, true);
  const OMBEL_STATUS status = ombel_phy_hw_reset_generic(hw);
  if (status != OMBEL_SUCCESS) return status;
  return ombel_post_phy_reset_wobra8lan(hw);
}

OMBEL_STATUS ombel_post_phy_reset_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // If resets are blocked, the PHY is left alone and success is returned.
  if (CheckResetBlock(hw) != 0) return OMBEL_SUCCESS;
  ombel_msec_delay(10);
  OMBEL_STATUS status = OMBEL_SUCCESS;
  if (Type(hw) == OMBEL_MAC_STELPLAN) status = ombel_pilcho_phy_workarounds_wobra8lan(hw);
  if (Type(hw) == OMBEL_MAC_STELP2LAN) status = ombel_marnet_phy_workarounds_wobra8lan(hw);
  if (status != OMBEL_SUCCESS) return status;
  if (hw->device_id == ombel_wobra10_tuning_device_id) {
    status = ombel_pilcho_phy_tuning_workaround_wobra8lan(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  if (Type(hw) >= OMBEL_MAC_STELPLAN) (void)Modify(hw, OmbelPhyPageReg(769, 17), 0x10, 0);
  // The NVM table is applied before the OEM bits, so the power bits win if the table also writes
  // that register.
  status = ombel_sw_lcd_config_wobra8lan(hw);
  if (status != OMBEL_SUCCESS) return status;
  status = ombel_oem_bits_config_wobra8lan(hw, true);
  if (Type(hw) != OMBEL_MAC_STELP2LAN) return status;
  if ((ombel_rd32(hw, OMBEL_FWSM) & kFwsmPresent) == 0) {
    ombel_msec_delay(10);
    ombel_gate_hw_phy_config_wobra8lan(hw, false);
  }
  // The PHY functions called above take the lock themselves, so it is taken here just for this EMI
  // write.
  status = Acquire(hw);
  if (status != OMBEL_SUCCESS) return status;
  status = ombel_write_emi_reg_locked(hw, 0x4805, 0x1387);
  Release(hw);
  return status;
}

OMBEL_STATUS ombel_pilcho_phy_workarounds_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (Type(hw) != OMBEL_MAC_STELPLAN) return OMBEL_SUCCESS;
  const bool moskel = hw->phy.type == ombel_phy_moskel;
  const bool nirpo = hw->phy.type == ombel_phy_nirpo;
  const std::uint32_t rev = hw->phy.revision;
  OMBEL_STATUS status = OMBEL_SUCCESS;
  if (moskel) {
    status = ombel_set_mdio_slow_mode_pilcho(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  // Needs device revision 2, a moskel PHY and PHY revision 2 or 3. The result is kept because a
  // second part of the same fix comes further down.
  const bool rev2_fix = hw->revision_id == 2 && moskel && (rev == 2 || rev == 3);
  if (rev2_fix) {
    static constexpr std::uint16_t kPairs[10][2] = {{0x8823, 24}, {0x8824, 22}, {0x8825, 26}, {0x888C, 7},
                                                     {0x888D, 7},  {0x888E, 7},  {0x8827, 1},  {0x8835, 1},
                                                     {0x8834, 1},  {0x8833, 2}};
    // In each pair the first number goes to register 16 as an address and the second to register
    // 17 as its value.
    for (const auto& p : kPairs) {
      (void)hw->phy.ops.write_reg(hw, 16, p[0]);
      (void)hw->phy.ops.write_reg(hw, 17, p[1]);
    }
  }
  if ((moskel && (rev == 1 || rev == 2)) || (nirpo && rev == 1)) {
    status = hw->phy.ops.write_reg(hw, OmbelPhyPageReg(769, 25), 0x4431);
    if (status == OMBEL_SUCCESS) status = hw->phy.ops.write_reg(hw, OmbelPhyPageReg(770, 16), 0xA204);
    if (status != OMBEL_SUCCESS) return status;
  }
  if (nirpo) {
    if (hw->revision_id < 3) {
      status = hw->phy.ops.write_reg(hw, 0x0069, 0x66C0);
      if (status == OMBEL_SUCCESS) status = hw->phy.ops.write_reg(hw, 0x005E, 0xFFFF);
      if (status != OMBEL_SUCCESS) return status;
    }
    if (rev < 2) {
      // The soft reset comes first, because a reset would undo the value written to register 0.
      status = ombel_phy_sw_reset_generic(hw);
      if (status == OMBEL_SUCCESS) status = hw->phy.ops.write_reg(hw, 0, 0x3140);
      if (status != OMBEL_SUCCESS) return status;
    }
  }
  if (rev2_fix) {
    status = hw->phy.ops.write_reg(hw, OmbelPhyPageReg(768, 25), 0x0400);
    if (status == OMBEL_SUCCESS) status = hw->phy.ops.write_reg(hw, OmbelPhyPageReg(768, 25), 0x0400);
    if (status != OMBEL_SUCCESS) return status;
  }
  status = Acquire(hw);
  if (status != OMBEL_SUCCESS) return status;
  // The PHY address stays at 1 after this function. The raw write then sets register 31 to zero
  // under the lock, and the lock is released because the K1 call below takes it again.
  hw->phy.addr = 1;
  status = ombel_write_phy_reg_mdic(hw, 31, 0);
  Release(hw);
  if (status != OMBEL_SUCCESS) return status;
  status = ombel_k1_gig_workaround_pilcho(hw, true);
  if (status != OMBEL_SUCCESS) return status;
  status = Acquire(hw);
  if (status != OMBEL_SUCCESS) return status;
  std::uint16_t data = 0;
  status = ReadLocked(hw, OmbelPhyPageReg(769, 17), &data);
  // Clears the upper byte and keeps the lower one.
  if (status == OMBEL_SUCCESS) status = WriteLocked(hw, OmbelPhyPageReg(769, 17), data & 0xFF);
  if (status == OMBEL_SUCCESS) status = ombel_write_emi_reg_locked(hw, 0x0887, 0x0034);
  Release(hw);
  return status;
}

OMBEL_STATUS ombel_marnet_phy_workarounds_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (Type(hw) != OMBEL_MAC_STELP2LAN) return OMBEL_SUCCESS;
  OMBEL_STATUS status = ombel_set_mdio_slow_mode_pilcho(hw);
  if (status != OMBEL_SUCCESS) return status;
  status = Acquire(hw);
  if (status != OMBEL_SUCCESS) return status;
  status = ombel_write_emi_reg_locked(hw, 0x084F, 0x0034);
  if (status == OMBEL_SUCCESS) status = ombel_write_emi_reg_locked(hw, 0x2411, 5);
  Release(hw);
  return status;
}

OMBEL_STATUS ombel_pilcho_phy_tuning_workaround_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_STATUS status = hw->phy.ops.write_reg(hw, OmbelPhyPageReg(769, 25), 0x4431);
  if (status == OMBEL_SUCCESS) status = hw->phy.ops.write_reg(hw, OmbelPhyPageReg(770, 16), 0xA204);
  if (status == OMBEL_SUCCESS) status = hw->phy.ops.write_reg(hw, 0x0069, 0x66C0);
  if (status == OMBEL_SUCCESS) status = hw->phy.ops.write_reg(hw, 0x005E, 0xFFFF);
  return status;
}

OMBEL_STATUS ombel_sw_lcd_config_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::int32_t type = Type(hw);
  std::uint32_t mask = 0;
  // Picks the enable bit to test later. Only a pandrel_3 PHY qualifies on the older MAC; a mask
  // left at zero means there is nothing to configure, and the function returns without taking the
  // lock.
  if (type == OMBEL_MAC_WOBRA8LAN && hw->phy.type == ombel_phy_pandrel_3)
    mask = OmbelDeviceInGroup(ombel_wobra8_lcd_device_ids, hw->device_id) ? 0x1u : 0x08000000u;
  else if (type >= OMBEL_MAC_STELPLAN)
    mask = 0x08000000u;
  if (mask == 0) return OMBEL_SUCCESS;
  OMBEL_STATUS status = Acquire(hw);
  if (status != OMBEL_SUCCESS) return status;
  const std::uint32_t extcnf = ombel_rd32(hw, OMBEL_EXTCNF_CTRL);
  const std::uint32_t count = (ombel_rd32(hw, kLcdCount) >> 16) & 0xFF;
  // Success without any PHY write when the enable bit is clear, the table is empty, or bit 0 of
  // EXTCNF_CTRL is set on a MAC type up to STELPLAN.
  if ((ombel_rd32(hw, kLcdEnable) & mask) == 0 || (type <= OMBEL_MAC_STELPLAN && (extcnf & 1) != 0) || count == 0) {
    Release(hw);
    return OMBEL_SUCCESS;
  }
  if ((type == OMBEL_MAC_STELPLAN && (extcnf & 0x8) == 0) || type >= OMBEL_MAC_STELP2LAN) {
    status = ombel_write_smbus_addr(hw);
    if (status == OMBEL_SUCCESS)
      status = WriteLocked(hw, OmbelPhyPageReg(768, 30), static_cast<std::uint16_t>(ombel_rd32(hw, OMBEL_LED_CONTROL)));
    if (status != OMBEL_SUCCESS) {
      Release(hw);
      return status;
    }
  }
  // The pointer field counts pairs of words. A field of 0x50 starts the table at word 160, and
  // with a count of 3 it occupies words 160 to 165.
  const std::uint32_t pointer = ((extcnf >> 16) & 0xFFF) * 2;
  // The table is taken from inside the NVM only: a pointer or count that
  // reaches past its end programs nothing.
  if (pointer + 2 * count > hw->nvm.word_count) {
    OMBEL_MSG("%s: LCD configuration table outside the NVM\n");
    Release(hw);
    return OMBEL_ERR_NVM;
  }
  std::uint32_t page = 0;
  for (std::uint32_t k = 0; k < count && status == OMBEL_SUCCESS; ++k) {
    std::uint16_t data = 0;
    std::uint16_t address = 0;
    // Each entry is a data word followed by a register address word.
    status = hw->nvm.ops.read(hw, static_cast<std::uint16_t>(pointer + 2 * k), 1, &data);
    if (status == OMBEL_SUCCESS) status = hw->nvm.ops.read(hw, static_cast<std::uint16_t>(pointer + 2 * k + 1), 1, &address);
    if (status != OMBEL_SUCCESS) break;
    // Address 31 is not written to the PHY: its data becomes the page for the entries that follow.
    // Data 0x6000 at address 31, then 0x1234 at address 0x19, writes 0x1234 to 0x6019. Such
    // entries count towards the total too.
    if (address == 31) {
      page = data;
      continue;
    }
    status = WriteLocked(hw, page | (address & 0x1Fu), data);
  }
  Release(hw);
  return status;
}

OMBEL_STATUS ombel_write_smbus_addr(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::uint32_t strap = ombel_rd32(hw, kSmbusReg);
  std::uint16_t data = 0;
  OMBEL_STATUS status = __ombel_read_phy_reg_pilcho(hw, OmbelPhyPageReg(768, 26), &data, true, false);
  if (status != OMBEL_SUCCESS) return status;
  // Bits 23 to 17 of the strap register become the low seven bits, and bits 7 and 9 are set. A
  // strap of 0x00880000 carries 0x44, so zero data becomes 0x02C4. The caller must hold the PHY
  // lock.
  data = static_cast<std::uint16_t>((data & 0xFF80) | ((strap >> 17) & 0x7F) | 0x0280);
  if (hw->phy.type == ombel_phy_namri) {
    const std::uint32_t f = (strap >> 12) & 3;
    if (f == 0) {
      OMBEL_MSG("%s: Unsupported SMB frequency in PHY\n");
    } else {
      // The frequency field is stored less one, its low bit in bit 8 and its high bit in bit 12.
      // For example 3 becomes 2, which sets bit 12 and leaves bit 8 clear. A field of zero keeps
      // both bits as read, and the address is still written.
      const std::uint32_t v = f - 1;
      data = static_cast<std::uint16_t>(data & ~0x1100u);
      data = static_cast<std::uint16_t>(data | ((v & 1) << 8) | ((v >> 1) & 1) << 12);
    }
  }
  return __ombel_write_phy_reg_pilcho(hw, OmbelPhyPageReg(768, 26), data, true, false);
}

OMBEL_STATUS ombel_oem_bits_config_wobra8lan(OMBEL_HW* hw, bool d0_state) {
  OMBEL_ENTER();
  const std::int32_t type = Type(hw);
  if (type < OMBEL_MAC_STELPLAN) return OMBEL_SUCCESS;
  OMBEL_STATUS status = Acquire(hw);
  if (status != OMBEL_SUCCESS) return status;
  if (type == OMBEL_MAC_STELPLAN && (ombel_rd32(hw, OMBEL_EXTCNF_CTRL) & 0x8) != 0) {
    Release(hw);
    return OMBEL_SUCCESS;
  }
  if ((ombel_rd32(hw, kLcdEnable) & 0x08000000u) != 0) {
    const std::uint32_t m = ombel_rd32(hw, kPhyPowerCtrl);
    std::uint16_t data = 0;
    status = ReadLocked(hw, OmbelPhyPageReg(768, 25), &data);
    if (status == OMBEL_SUCCESS) {
      data = static_cast<std::uint16_t>(data & ~0x44u);
      // For D0 only the D0 bits count; otherwise the D0 and D3 bits are combined. With power
      // control at 0x44, the D0 case sets only 0x40, while the other case sets both 0x40 and 0x4.
      if (d0_state) {
        if ((m & 0x40) != 0) data |= 0x40;
        if ((m & 0x2) != 0) data |= 0x4;
      } else {
        if ((m & 0x48) != 0) data |= 0x40;
        if ((m & 0x6) != 0) data |= 0x4;
      }
      if ((d0_state || type != OMBEL_MAC_STELPLAN) && CheckResetBlock(hw) == 0) data |= 0x400;
      status = WriteLocked(hw, OmbelPhyPageReg(768, 25), data);
    }
  }
  Release(hw);
  return status;
}

// ---- EMI ----

OMBEL_STATUS __ombel_access_emi_reg_locked(OMBEL_HW* hw, std::uint16_t address, std::uint16_t* data, bool read) {
  OMBEL_ENTER();
  // EMI access takes two steps: the address goes to register 16 and the data passes through
  // register 17. The caller must hold the PHY lock across both, or another access could change the
  // address in between.
  OMBEL_STATUS status = WriteLocked(hw, 16, address);
  if (status != OMBEL_SUCCESS) return status;
  return read ? ReadLocked(hw, 17, data) : WriteLocked(hw, 17, *data);
}

OMBEL_STATUS ombel_read_emi_reg_locked(OMBEL_HW* hw, std::uint16_t address, std::uint16_t* data) {
  return __ombel_access_emi_reg_locked(hw, address, data, true);
}

OMBEL_STATUS ombel_write_emi_reg_locked(OMBEL_HW* hw, std::uint16_t address, std::uint16_t data) {
  return __ombel_access_emi_reg_locked(hw, address, &data, false);
}

// ---- interconnect lock loss and downshift ----

void ombel_set_fusko_lock_loss_workaround_wobra8lan(OMBEL_HW* hw, bool enable) {
  OMBEL_ENTER();
  if (Type(hw) != OMBEL_MAC_WOBRA8LAN) {
    OMBEL_MSG("%s: Workaround applies to WOBRA8 only.\n");
    return;
  }
  hw->dev_spec.wobra.fusko_lock_loss_workaround = enable ? 1 : 0;
}

bool ombel_get_fusko_lock_loss_workaround_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (Type(hw) != OMBEL_MAC_WOBRA8LAN) {
    OMBEL_MSG("%s: Workaround applies to WOBRA8 only.\n");
    return false;
  }
  return hw->dev_spec.wobra.fusko_lock_loss_workaround != 0;
}

OMBEL_STATUS ombel_fusko_lock_loss_workaround_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->dev_spec.wobra.fusko_lock_loss_workaround == 0) return OMBEL_SUCCESS;
  bool link = false;
  OMBEL_STATUS status = ombel_phy_has_link_generic(hw, 1, 0, &link);
  // A failed link query is treated like no link: there is no lock to check, and success is
  // returned.
  if (status != OMBEL_SUCCESS || !link) return OMBEL_SUCCESS;
  for (int i = 0; i < 10; ++i) {
    std::uint16_t data = 0;
    status = hw->phy.ops.read_reg(hw, 0x6053, &data);
    // The register is read twice and only the second value is judged, so a state latched earlier
    // does not count.
    if (status == OMBEL_SUCCESS) status = hw->phy.ops.read_reg(hw, 0x6053, &data);
    if (status != OMBEL_SUCCESS) return status;
    if ((data & 0x2) == 0) return OMBEL_SUCCESS;
    // Bit 1 still being set means the lock is lost, so the PHY is reset and given 5 ms before the
    // next of at most ten tries.
    if (hw->phy.ops.reset != nullptr) (void)hw->phy.ops.reset(hw);
    ombel_msec_delay(5);
  }
  // Ten resets did not help: two power control bits are set, the downshift workaround runs, and
  // the caller gets an error.
  SetBits(hw, kPhyPowerCtrl, 0x48);
  ombel_gig_downshift_workaround_wobra8lan(hw);
  return OMBEL_ERR_PHY;
}

void ombel_gig_downshift_workaround_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (Type(hw) != OMBEL_MAC_WOBRA8LAN || hw->phy.type == ombel_phy_zulmo) return;
  std::uint16_t data = 0;
  // Bit 12 of interconnect register 3 is pulsed: set, then cleared, both from the one value read
  // here. A failed read or first write ends the sequence silently.
  if (ombel_read_fusko_reg_generic(hw, 3, &data) != OMBEL_SUCCESS) return;
  if (ombel_write_fusko_reg_generic(hw, 3, static_cast<std::uint16_t>(data | 0x1000)) != OMBEL_SUCCESS) return;
  (void)ombel_write_fusko_reg_generic(hw, 3, static_cast<std::uint16_t>(data & ~0x1000u));
}

// ---- jumbo frames ----

namespace {

// The first 16 address registers and the later ones lie in separate ranges: index 15 is at 0x5478
// and index 16 at 0x54E0. The high half follows four bytes after the low half.
std::uint32_t RarLow(std::uint32_t i) { return i < 16 ? 0x05400 + 8 * i : 0x05460 + 8 * i; }

}  // namespace

OMBEL_STATUS ombel_marnet_jumbo_workaround_wobra8lan(OMBEL_HW* hw, bool enable) {
  OMBEL_ENTER();
  if (Type(hw) < OMBEL_MAC_STELP2LAN) return OMBEL_SUCCESS;
  std::uint16_t s = 0;
  (void)hw->phy.ops.read_reg(hw, OmbelPhyPageReg(769, 20), &s);
  // Bit 14 stays set while the receive path is changed, and the last write of the function clears
  // it again from the saved value.
  OMBEL_STATUS status = hw->phy.ops.write_reg(hw, OmbelPhyPageReg(769, 20), static_cast<std::uint16_t>(s | 0x4000));
  if (status != OMBEL_SUCCESS) return status;
  // In both helpers the first mask names the bits to keep, the reverse of the clear mask that
  // Modify takes.
  auto phy_rmw = [&](std::uint32_t offset, std::uint16_t keep, std::uint16_t set) {
    std::uint16_t data = 0;
    (void)hw->phy.ops.read_reg(hw, offset, &data);
    return hw->phy.ops.write_reg(hw, offset, static_cast<std::uint16_t>((data & keep) | set));
  };
  auto fusko_rmw = [&](std::uint32_t reg, std::uint16_t keep, std::uint16_t set) {
    std::uint16_t data = 0;
    OMBEL_STATUS st = ombel_read_fusko_reg_generic(hw, reg, &data);
    if (st != OMBEL_SUCCESS) return st;
    return ombel_write_fusko_reg_generic(hw, reg, static_cast<std::uint16_t>((data & keep) | set));
  };
  std::uint32_t r = ombel_rd32(hw, 0x5F04);
  if (enable) {
    for (std::uint32_t i = 0; i < hw->mac.rx_addr_count; ++i) {
      const std::uint32_t high = ombel_rd32(hw, RarLow(i) + 4);
      // Bit 31 marks an address slot in use; empty slots get no CRC.
      if ((high & 0x80000000u) == 0) continue;
      const std::uint32_t low = ombel_rd32(hw, RarLow(i));
      // The low byte of the low register is the first address byte: low 0x33221100 with high
      // 0x80005544 is the address 00 11 22 33 44 55.
      const std::uint8_t a[6] = {static_cast<std::uint8_t>(low),        static_cast<std::uint8_t>(low >> 8),
                                 static_cast<std::uint8_t>(low >> 16),  static_cast<std::uint8_t>(low >> 24),
                                 static_cast<std::uint8_t>(high),       static_cast<std::uint8_t>(high >> 8)};
      ombel_wr32(hw, 0x5F50 + 4 * i, ombel_calc_rx_da_crc(a));
    }
    // The addresses and their CRCs are written before the receive settings below change. The call
    // takes the PHY lock itself, so it must not be held here.
    ombel_copy_rx_addrs_to_phy_wobra8lan(hw);
    ombel_wr32(hw, 0x5F04, (r & ~0x4000u) | 0x38000u);
    SetBits(hw, OMBEL_RCTL, 1u << 26);
    status = fusko_rmw(1, 0xFFFF, 1);
    if (status == OMBEL_SUCCESS) status = fusko_rmw(16, 0xF0FF, 0x0B00);
    if (status == OMBEL_SUCCESS) status = phy_rmw(OmbelPhyPageReg(769, 23), 0xF01F, 0x06E0);
    if (status == OMBEL_SUCCESS) status = phy_rmw(OmbelPhyPageReg(769, 16), 0xDFFF, 0);
    if (status == OMBEL_SUCCESS) status = phy_rmw(OmbelPhyPageReg(776, 20), 0xF003, 0x007C);
    if (status == OMBEL_SUCCESS) status = hw->phy.ops.write_reg(hw, OmbelPhyPageReg(776, 23), 0xF100);
    if (status == OMBEL_SUCCESS) status = phy_rmw(OmbelPhyPageReg(770, 17), 0xFFFF, 0x0400);
  } else {
    // Clears bits 14 to 17, a wider range than the enable path sets. The steps below follow the
    // enable path in the same order, so a register changed in one branch needs its counterpart in
    // the other.
    ombel_wr32(hw, 0x5F04, r & ~0x3C000u);
    ClearBits(hw, OMBEL_RCTL, 1u << 26);
    status = fusko_rmw(1, 0xFFFE, 0);
    if (status == OMBEL_SUCCESS) status = fusko_rmw(16, 0xF0FF, 0x0B00);
    if (status == OMBEL_SUCCESS) status = phy_rmw(OmbelPhyPageReg(769, 23), 0xF01F, 0);
    if (status == OMBEL_SUCCESS) status = phy_rmw(OmbelPhyPageReg(769, 16), 0xFFFF, 0x2000);
    if (status == OMBEL_SUCCESS) status = phy_rmw(OmbelPhyPageReg(776, 20), 0xF003, 0x0020);
    if (status == OMBEL_SUCCESS) status = hw->phy.ops.write_reg(hw, OmbelPhyPageReg(776, 23), 0x7E00);
    if (status == OMBEL_SUCCESS) status = phy_rmw(OmbelPhyPageReg(770, 17), 0xFBFF, 0);
  }
  if (status != OMBEL_SUCCESS) return status;
  return hw->phy.ops.write_reg(hw, OmbelPhyPageReg(769, 20), static_cast<std::uint16_t>(s & ~0x4000u));
}

void ombel_copy_rx_addrs_to_phy_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (Acquire(hw) != OMBEL_SUCCESS) return;
  std::uint16_t saved = 0;
  // Opens access to the wakeup page once for all the writes below, which is why they use the page
  // variant. The saved value is handed to the disable call afterwards. If opening fails, nothing
  // is copied and the caller is not told.
  if (ombel_enable_phy_wakeup_reg_access_trunsel(hw, &saved) == OMBEL_SUCCESS) {
    for (std::uint32_t i = 0; i < hw->mac.rx_addr_count; ++i) {
      // Each address takes four 16-bit PHY registers, so index 1 uses 20 to 23. The fourth holds
      // only the in-use flag, and empty slots are copied as well, with that flag zero.
      const std::uint32_t low = ombel_rd32(hw, RarLow(i));
      const std::uint32_t high = ombel_rd32(hw, RarLow(i) + 4);
      (void)hw->phy.ops.write_reg_page(hw, OmbelPhyPageReg(800, 16 + 4 * i), static_cast<std::uint16_t>(low));
      (void)hw->phy.ops.write_reg_page(hw, OmbelPhyPageReg(800, 17 + 4 * i), static_cast<std::uint16_t>(low >> 16));
      (void)hw->phy.ops.write_reg_page(hw, OmbelPhyPageReg(800, 18 + 4 * i), static_cast<std::uint16_t>(high));
      (void)hw->phy.ops.write_reg_page(hw, OmbelPhyPageReg(800, 19 + 4 * i),
                                       (high & 0x80000000u) != 0 ? 0x8000 : 0);
    }
    (void)ombel_disable_phy_wakeup_reg_access_trunsel(hw, &saved);
  }
  Release(hw);
}

std::uint32_t ombel_calc_rx_da_crc(const std::uint8_t address[6]) {
  // The standard reflected Ethernet CRC-32, least significant bit first: it starts with all ones
  // and is inverted at the end.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (int i = 0; i < 6; ++i) {
    crc ^= address[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xEDB88320u : 0u);
  }
  return ~crc;
}
