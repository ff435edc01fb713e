/*
 * Drives two related MAC types, Kelfi and Sorvo, through the hook tables in OMBEL_HW, branching on
 * MAC type and media where they differ. The MAC init hook must run before the PHY one, which reads
 * the media type it stores. On Kelfi copper, PHY registers are reached by toggling bits in the
 * control register, which also holds link and LED settings, so the helpers start from its current
 * value. Two flags in the Kelfi device data record whether the TBI workaround is allowed and
 * whether it is active; the copper link check switches the second, and receive statistics are
 * corrected while it is set.
 */
#include "sdk/oxa/adapters/module0/ombel_kelfi.h"

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"

namespace {

constexpr std::uint32_t kVlanTypeReg = 0x0038;
constexpr std::uint32_t kIcs = 0x00C8;
constexpr std::uint32_t kIms = 0x00D0;
constexpr std::uint32_t kTxConfigWord = 0x0178;
constexpr std::uint32_t kRxConfigWord = 0x0180;

constexpr std::uint32_t kCtrlGlobalReset = 0x04000000;
constexpr std::uint32_t kCtrlSignalPin = 0x00080000;  // reads 1: no signal
constexpr std::uint32_t kCtrlLedPin = 0x00040000;
constexpr std::uint32_t kCtrlLedOutput = 0x00400000;
constexpr std::uint32_t kCtrlMdio = 0x00100000;
constexpr std::uint32_t kCtrlMdc = 0x00200000;
// Clearing this bit releases the data line so the PHY can drive it during a read.
constexpr std::uint32_t kCtrlMdioOutput = 0x01000000;
constexpr std::uint32_t kCtrlMdcOutput = 0x02000000;
// Switched together with kTbiSbpOn in the copper link check, so the software flag mirrors the
// receive control register.
constexpr std::uint32_t kRctlSbp = 0x4;

constexpr std::uint32_t kTbiOn = 0x1;
// Can be turned on only while kTbiOn is set; ombel_set_tbi_sbp_kelfi enforces that.
constexpr std::uint32_t kTbiSbpOn = 0x2;

// dev_spec.kelfi is touched only after this test has passed, so new code using those fields needs
// the same guard.
bool IsKelfi(const OMBEL_HW* hw) { return hw->mac.type == OMBEL_MAC_KELFI; }
bool IsSorvo(const OMBEL_HW* hw) { return hw->mac.type == OMBEL_MAC_SORVO; }
bool Copper(const OMBEL_HW* hw) { return hw->phy.media_type == OMBEL_MEDIA_TYPE_COPPER; }

// Calls straight through, so the hook must already be installed. ombel_init_phy_params_kelfi does
// that for copper only.
OMBEL_STATUS ReadPhy(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  return hw->phy.ops.read_reg(hw, offset, data);
}
OMBEL_STATUS WritePhy(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  return hw->phy.ops.write_reg(hw, offset, data);
}

// The hook is optional; without it the collision distance is left as it is.
void CollisionDistance(OMBEL_HW* hw) {
  if (hw->mac.ops.config_collision_dist != nullptr) hw->mac.ops.config_collision_dist(hw);
}

}  // namespace

void ombel_init_function_pointers_kelfi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  hw->mac.ops.init_mac_params = &ombel_init_mac_params_kelfi;
  hw->nvm.ops.init_nvm_params = &ombel_init_nvm_params_kelfi;
  hw->phy.ops.init_phy_params = &ombel_init_phy_params_kelfi;
}

// ---- parameters ----

OMBEL_STATUS ombel_init_mac_params_kelfi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Stored before anything else because Copper() is consulted below and again in the PHY init
  // hook. Ids outside the fiber group count as copper.
  hw->phy.media_type = OmbelDeviceInGroup(OMBEL_DEVICES_KELFI_FIBER, hw->device_id) ? OMBEL_MEDIA_TYPE_FIBER
                                                                                      : OMBEL_MEDIA_TYPE_COPPER;
  hw->mac.mc_table_size = 128;
  hw->mac.rx_addr_count = 15;
  OMBEL_MAC_OPERATIONS& ops = hw->mac.ops;
  ops.get_bus_info = &ombel_get_bus_info_pci_generic;
  ops.set_lan_function = &ombel_set_lan_function_pci;
  ops.reset_hw = &ombel_reset_hw_kelfi;
  ops.init_hw = &ombel_init_hw_kelfi;
  ops.setup_link = &ombel_setup_link_kelfi;
  if (Copper(hw)) {
    ops.setup_media_link = &ombel_setup_copper_link_kelfi;
    ops.check_for_link = &ombel_check_for_copper_link_kelfi;
    ops.get_link_up_info = &ombel_get_speed_and_duplex_copper_generic;
  } else {
    ops.setup_media_link = &ombel_setup_fiber_link_kelfi;
    ops.check_for_link = &ombel_check_for_fiber_link_kelfi;
    ops.get_link_up_info = &ombel_get_speed_and_duplex_fiber_serdes_generic;
  }
  ops.update_mc_addr_list = &ombel_update_mc_addr_list_generic;
  ops.clear_vfta = &ombel_clear_vfta_generic;
  ops.write_vfta = &ombel_write_vfta_kelfi;
  ops.led_on = &ombel_led_on_kelfi;
  ops.led_off = &ombel_led_off_kelfi;
  ops.clear_hw_cntrs = &ombel_clear_hw_cntrs_kelfi;
  // Kelfi copper keeps whatever compatibility setting it already has, and Kelfi fiber is forced
  // off. On Sorvo the call only logs and returns.
  if (!(IsKelfi(hw) && Copper(hw))) ombel_set_tbi_compatibility_kelfi(hw, false);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_init_nvm_params_kelfi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_NVM_INFO& nvm = hw->nvm;
  nvm.type = OMBEL_NVM_MICROWIRE;
  // The size is fixed here instead of being detected: 6 address bits reach 2^6 = 64 words.
  nvm.word_count = 64;
  nvm.delay_us = 50;
  nvm.address_bits = 6;
  nvm.opcode_bits = 3;
  nvm.ops.read = &ombel_read_nvm_microwire;
  nvm.ops.write = &ombel_write_nvm_microwire;
  nvm.ops.update_checksum = &ombel_update_nvm_checksum_generic;
  nvm.ops.validate_checksum = &ombel_validate_nvm_checksum_generic;
  nvm.ops.valid_led_default = &ombel_valid_led_default_generic;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_init_phy_params_kelfi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_PHY_INFO& phy = hw->phy;
  // Without copper no PHY hooks are installed and the result is still success, so code that calls
  // these hooks belongs on copper paths.
  if (!Copper(hw)) {
    phy.type = ombel_phy_none;
    return OMBEL_SUCCESS;
  }
  phy.addr = 1;
  phy.autoneg_allowed = 0x2F;
  phy.reset_delay_us = 10000;
  phy.type = ombel_phy_m88;
  phy.ops.power_up = &ombel_phy_copper_power_up;
  phy.ops.power_down = &ombel_phy_copper_power_down;
  phy.ops.check_polarity = &ombel_check_polarity_m88;
  phy.ops.sw_reset = &ombel_phy_sw_reset_generic;
  phy.ops.get_cable_length = &ombel_get_cable_length_m88;
  phy.ops.get_cfg_done = &ombel_get_cfg_done_generic;
  phy.ops.get_info = &ombel_get_phy_info_m88;
  phy.ops.force_speed_duplex = &ombel_phy_force_speed_duplex_kelfi;
  // Kelfi gets the bit-banged register access and its own reset. The hooks have to be in place
  // before the reset below, which goes through phy.ops and in turn uses get_cfg_done.
  if (IsKelfi(hw)) {
    phy.ops.read_reg = &ombel_read_phy_reg_kelfi;
    phy.ops.write_reg = &ombel_write_phy_reg_kelfi;
    phy.ops.reset = &ombel_phy_hw_reset_kelfi;
  } else {
    phy.ops.read_reg = &ombel_read_phy_reg_m88;
    phy.ops.write_reg = &ombel_write_phy_reg_m88;
    phy.ops.reset = &ombel_phy_hw_reset_generic;
  }
  OMBEL_STATUS status = OMBEL_SUCCESS;
  // The PHY is reset before its id is read, unless ombel_disable_init_phy_kelfi was called
  // earlier. That switch works on Kelfi only, so a Sorvo PHY is reset on every init.
  if (!ombel_init_phy_disabled_kelfi(hw)) {
    status = phy.ops.reset(hw);
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: Resetting PHY during init failed.\n");
      return status;
    }
    ombel_msec_delay(20);
  }
  status = ombel_get_phy_id(hw);
  if (status != OMBEL_SUCCESS) return status;
  // Each MAC type accepts exactly one PHY id. The other type's id, though valid there, ends in
  // OMBEL_ERR_PHY here.
  if (IsKelfi(hw) && phy.id == 0x01410C50) return OMBEL_SUCCESS;
  if (IsSorvo(hw) && phy.id == 0x01410C30) return OMBEL_SUCCESS;
  return OMBEL_ERR_PHY;
}

// ---- TBI compatibility and PHY-init switches ----

void ombel_set_tbi_compatibility_kelfi(OMBEL_HW* hw, bool state) {
  OMBEL_ENTER();
  if (!IsKelfi(hw)) {
    OMBEL_MSG("%s: TBI compatibility workaround for Kelfi only.\n");
    return;
  }
  std::uint32_t& flags = hw->dev_spec.kelfi.tbi_compatibility;
  // Only bit 0x1 changes; the SBP bit in the same word has its own setter.
  flags = state ? flags | kTbiOn : flags & ~kTbiOn;
}

bool ombel_tbi_compatibility_enabled_kelfi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (!IsKelfi(hw)) {
    OMBEL_MSG("%s: TBI compatibility workaround for Kelfi only.\n");
    return false;
  }
  return (hw->dev_spec.kelfi.tbi_compatibility & kTbiOn) != 0;
}

void ombel_set_tbi_sbp_kelfi(OMBEL_HW* hw, bool state) {
  OMBEL_ENTER();
  if (!IsKelfi(hw)) {
    OMBEL_MSG("%s: TBI compatibility workaround for Kelfi only.\n");
    return;
  }
  std::uint32_t& flags = hw->dev_spec.kelfi.tbi_compatibility;
  // A request to turn on is honoured only while compatibility is enabled; otherwise the bit is
  // cleared. With flags at 0x1, true gives 0x3; with flags at 0x0 they stay 0x0.
  flags = state && ombel_tbi_compatibility_enabled_kelfi(hw) ? flags | kTbiSbpOn : flags & ~kTbiSbpOn;
}

bool ombel_tbi_sbp_enabled_kelfi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (!IsKelfi(hw)) {
    OMBEL_MSG("%s: TBI compatibility workaround for Kelfi only.\n");
    return false;
  }
  return (hw->dev_spec.kelfi.tbi_compatibility & kTbiSbpOn) != 0;
}

// Has to be called before ombel_init_phy_params_kelfi to affect it, since the flag is read there.
// On other MAC types the request is silently ignored.
void ombel_disable_init_phy_kelfi(OMBEL_HW* hw, bool state) {
  OMBEL_ENTER();
  if (IsKelfi(hw)) hw->dev_spec.kelfi.init_phy_disabled = state ? 1 : 0;
}

bool ombel_init_phy_disabled_kelfi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return IsKelfi(hw) && hw->dev_spec.kelfi.init_phy_disabled != 0;
}

void ombel_tbi_correct_rx_stats_kelfi(OMBEL_HW* hw, OMBEL_HW_STATS* stats, std::uint32_t frame_length,
                                      const std::uint8_t* mac_address, std::uint32_t max_frame_size) {
  OMBEL_ENTER();
  // Statistics need adjusting only while the SBP mode is active; otherwise the hardware counts
  // stand.
  if (!ombel_tbi_sbp_enabled_kelfi(hw)) return;
  std::uint64_t* c = stats->counters;
  // The frame is counted without its last byte. frame_length must be at least 1, because 0 would
  // wrap around to a huge value.
  const std::uint32_t n = frame_length - 1;
  // Moves the frame from one count to another: one less in c[0], one more in c[26], with its
  // corrected length added to c[30].
  --c[0];
  ++c[26];
  c[30] += n;
  // Two leading 0xFF bytes are enough to count as broadcast. Otherwise the low bit of the first
  // byte marks multicast, so 0x01 raises c[28] and 0x00 raises neither.
  if (mac_address[0] == 0xFF && mac_address[1] == 0xFF) {
    ++c[27];
  } else if ((mac_address[0] & 1) != 0) {
    ++c[28];
  }
  // A frame exactly at the limit once the extra byte is gone gives back one count in c[35], which
  // is never taken below zero.
  if (n == max_frame_size && c[35] > 0) --c[35];
  // One byte matters only at the upper edge of a size bucket. A frame_length of 65 gives n = 64,
  // so one count moves from c[21] to c[20]; a length of 100 changes no bucket. At 1522 there is no
  // higher bucket to take from.
  switch (n) {
    case 64: ++c[20]; --c[21]; break;
    case 127: ++c[21]; --c[22]; break;
    case 255: ++c[22]; --c[23]; break;
    case 511: ++c[23]; --c[24]; break;
    case 1023: ++c[24]; --c[25]; break;
    case 1522: ++c[25]; break;
    default: break;
  }
}

// ---- bit-banged management interface ----

void ombel_mdi_clock_high_kelfi(OMBEL_HW* hw, std::uint32_t* ctrl) {
  // The caller's copy is not modified. The flush forces the write out before the 10 microseconds
  // start, so bus buffering can't shorten the high phase.
  ombel_wr32(hw, OMBEL_CTRL, *ctrl | kCtrlMdc);
  ombel_flush(hw);
  ombel_usec_delay(10);
}

void ombel_mdi_clock_low_kelfi(OMBEL_HW* hw, std::uint32_t* ctrl) {
  ombel_wr32(hw, OMBEL_CTRL, *ctrl & ~kCtrlMdc);
  ombel_flush(hw);
  ombel_usec_delay(10);
}

// Sends the low count bits of data, highest first, and leaves the clock low. A count of 0 sends
// nothing and 32 is the most that data can supply. Both lines are switched to output before the
// first bit.
void ombel_mdi_write_bits_kelfi(OMBEL_HW* hw, std::uint32_t data, std::uint16_t count) {
  std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL) | kCtrlMdioOutput | kCtrlMdcOutput;
  for (int bit = count - 1; bit >= 0; --bit) {
    ctrl = ((data >> bit) & 1) != 0 ? ctrl | kCtrlMdio : ctrl & ~kCtrlMdio;
    // The data line is set and given 10 microseconds to settle before the clock rises, so the PHY
    // never samples a changing bit. With the two clock phases, a bit takes at least 30
    // microseconds.
    ombel_wr32(hw, OMBEL_CTRL, ctrl);
    ombel_flush(hw);
    ombel_usec_delay(10);
    ombel_mdi_clock_high_kelfi(hw, &ctrl);
    ombel_mdi_clock_low_kelfi(hw, &ctrl);
  }
}

// Must directly follow the read command sent by ombel_mdi_write_bits_kelfi, because the PHY
// answers on the very next clocks.
std::uint16_t ombel_mdi_read_bits_kelfi(OMBEL_HW* hw) {
  // The host lets go of the data line before the first clock; keeping it as an output would
  // collide with the PHY driving it.
  std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL) & ~(kCtrlMdioOutput | kCtrlMdio);
  ombel_wr32(hw, OMBEL_CTRL, ctrl);
  ombel_flush(hw);
  // Turnaround.
  ombel_mdi_clock_high_kelfi(hw, &ctrl);
  ombel_mdi_clock_low_kelfi(hw, &ctrl);
  std::uint16_t data = 0;
  for (int i = 0; i < 16; ++i) {
    // Shifting before sampling puts the first bit received into bit 15 after all sixteen rounds.
    data = static_cast<std::uint16_t>(data << 1);
    ombel_mdi_clock_high_kelfi(hw, &ctrl);
    // CTRL is read again while the clock is high to pick up the data line. The fresh copy has the
    // clock bit set, which the clock-low helper removes.
    ctrl = ombel_rd32(hw, OMBEL_CTRL);
    if ((ctrl & kCtrlMdio) != 0) data |= 1;
    ombel_mdi_clock_low_kelfi(hw, &ctrl);
  }
  // One more pulse after the sixteenth bit completes the transfer and leaves the clock low.
  ombel_mdi_clock_high_kelfi(hw, &ctrl);
  ombel_mdi_clock_low_kelfi(hw, &ctrl);
  return data;
}

OMBEL_STATUS ombel_read_phy_reg_kelfi(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  OMBEL_ENTER();
  // The register field is five bits wide. A value of 32 would spill into the PHY address and
  // select register 0 of another PHY address.
  if (offset > 31) {
    OMBEL_MSG("%s: PHY Address %d is out of range\n", static_cast<int>(offset));
    return OMBEL_ERR_PARAM;
  }
  // Thirty-two ones form the preamble that lets the PHY find the start of the frame. Counting
  // delays alone, a whole read takes about 1.74 ms.
  ombel_mdi_write_bits_kelfi(hw, 0xFFFFFFFF, 32);
  // Fourteen bits: start 01, read opcode 10, five PHY address bits, five register bits. For PHY
  // address 1 and register 2 this is 0x1822, sent as 01 10 00001 00010.
  ombel_mdi_write_bits_kelfi(hw, offset | (hw->phy.addr << 5) | 0x1800, 14);
  *data = ombel_mdi_read_bits_kelfi(hw);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_write_phy_reg_kelfi(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  OMBEL_ENTER();
  if (offset > 31) {
    OMBEL_MSG("%s: PHY Address %d is out of range\n", static_cast<int>(offset));
    return OMBEL_ERR_PARAM;
  }
  ombel_mdi_write_bits_kelfi(hw, 0xFFFFFFFF, 32);
  // The upper half holds start 01, write opcode 01, the PHY address, the register and the
  // turnaround 10; the data fills the lower half. PHY address 1 and register 2 give 0x508A there.
  // The host drives all 32 bits, so no read phase follows.
  const std::uint32_t frame = ((offset << 2) | 2 | (hw->phy.addr << 7) | 0x5000) << 16 | data;
  ombel_mdi_write_bits_kelfi(hw, frame, 32);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_phy_hw_reset_kelfi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::uint32_t ext = ombel_rd32(hw, OMBEL_CTRL_EXT);
  // Bit 0x100 is held set while bit 0x10 goes low for 10 ms and then high again. Starting from 0,
  // the register takes 0x100 and then 0x110.
  ombel_wr32(hw, OMBEL_CTRL_EXT, (ext | 0x100) & ~0x10u);
  ombel_flush(hw);
  ombel_msec_delay(10);
  ombel_wr32(hw, OMBEL_CTRL_EXT, ext | 0x110);
  ombel_flush(hw);
  ombel_usec_delay(150);
  // Waiting for the configuration is optional: without the hook the reset counts as complete after
  // the 150 microsecond delay.
  return hw->phy.ops.get_cfg_done != nullptr ? hw->phy.ops.get_cfg_done(hw) : OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_phy_force_speed_duplex_kelfi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const OMBEL_STATUS status = ombel_phy_force_speed_duplex_m88(hw);
  if (status != OMBEL_SUCCESS) return status;
  // The extra sequence is needed only when autonegotiation is off and one of the two lowest
  // forced-mode bits is set; other forced modes are finished here.
  if (!hw->mac.autoneg_enabled && (hw->mac.forced_link_mode & 3) != 0) return ombel_forced_10_workaround_kelfi(hw);
  return OMBEL_SUCCESS;
}

// Writes a series of values through the register pair 0x1D (selector) and 0x1E (data), then waits
// for link. It sleeps for more than a second even in the best case, so callers must be able to
// block that long.
OMBEL_STATUS ombel_forced_10_workaround_kelfi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->phy.ops.write_reg == nullptr) return OMBEL_SUCCESS;
  OMBEL_STATUS status = WritePhy(hw, 0x1D, 0x0019);
  if (status == OMBEL_SUCCESS) status = WritePhy(hw, 0x1E, 0xFFFF);
  if (status == OMBEL_SUCCESS) status = WritePhy(hw, 0x1D, 0x0000);
  if (status != OMBEL_SUCCESS) return status;
  // At most 20 rounds of 100 ms, so the wait adds roughly two seconds at worst.
  for (int i = 0; i < 20; ++i) {
    std::uint16_t value = 0;
    status = ReadPhy(hw, 1, &value);
    // The link bit in the PHY status register latches low, so the first read may report an old
    // drop. The second read gives the present state.
    if (status == OMBEL_SUCCESS) status = ReadPhy(hw, 1, &value);
    if (status != OMBEL_SUCCESS) return status;
    if ((value & ~0x4u) == 0) break;
    ombel_msec_delay(100);
  }
  ombel_msec_delay(1000);
  // The selector went back to 0 above, so it has to be set again before the values in 0x1E are
  // stepped down: 0xFFF0, 0xFF00, 0x0000, with 50 ms between steps.
  status = WritePhy(hw, 0x1D, 0x0019);
  if (status != OMBEL_SUCCESS) return status;
  ombel_msec_delay(50);
  status = WritePhy(hw, 0x1E, 0xFFF0);
  if (status != OMBEL_SUCCESS) return status;
  ombel_msec_delay(50);
  status = WritePhy(hw, 0x1E, 0xFF00);
  if (status != OMBEL_SUCCESS) return status;
  ombel_msec_delay(50);
  status = WritePhy(hw, 0x1E, 0x0000);
  if (status == OMBEL_SUCCESS) status = WritePhy(hw, 0x1D, 0x0000);
  if (status != OMBEL_SUCCESS) return status;
  bool link = false;
  // Up to 20 tries with a 100000 microsecond interval. Whether link came up is not passed on; only
  // an access error reaches the caller.
  return ombel_phy_has_link_generic(hw, 20, 100000, &link);
}

// ---- reset, init, link ----

OMBEL_STATUS ombel_reset_hw_kelfi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_MSG("%s: Masking off all interrupts\n");
  ombel_wr32(hw, OMBEL_IMC, 0xFFFFFFFF);
  ombel_wr32(hw, OMBEL_RCTL, 0);
  ombel_wr32(hw, OMBEL_TX_CONTROL, 0x00000008);
  ombel_flush(hw);
  // The receive control register has just been zeroed, which also drops its SBP bit, so the
  // software flag is cleared to match.
  ombel_set_tbi_sbp_kelfi(hw, false);
  ombel_msec_delay(10);
  const std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  OMBEL_MSG("%s: Issuing a global reset to Kelfi/Sorvo MAC\n");
  // Sorvo takes the reset through I/O space, Kelfi through a normal register write. Other control
  // bits are written back as read.
  if (IsSorvo(hw)) {
    (void)ombel_write_reg_io(hw->back, OMBEL_CTRL, ctrl | kCtrlGlobalReset);
  } else {
    ombel_wr32(hw, OMBEL_CTRL, ctrl | kCtrlGlobalReset);
  }
  if (hw->nvm.ops.reload != nullptr) hw->nvm.ops.reload(hw);
  ombel_msec_delay(2);
  // The mask is written once more after the reset, and the discarded ICR read clears causes left
  // pending.
  ombel_wr32(hw, OMBEL_IMC, 0xFFFFFFFF);
  (void)ombel_rd32(hw, OMBEL_ICR);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_init_hw_kelfi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_wr32(hw, kVlanTypeReg, 0);
  if (hw->mac.ops.clear_vfta != nullptr) hw->mac.ops.clear_vfta(hw);
  ombel_init_rx_addrs_generic(hw, hw->mac.rx_addr_count);
  OMBEL_MSG("%s: Zeroing the MTA\n");
  for (std::uint32_t i = 0; i < hw->mac.mc_table_size; ++i) {
    ombel_wr32_array(hw, OMBEL_MTA, i, 0);
    ombel_flush(hw);
  }
  // Optional setting for Kelfi: adds bit 0x4 to CTRL before the link is set up and leaves the
  // other bits alone.
  if (IsKelfi(hw) && hw->dev_spec.kelfi.ctrl_bit2_on_init != 0)
    ombel_wr32(hw, OMBEL_CTRL, ombel_rd32(hw, OMBEL_CTRL) | 0x4);
  ombel_pcix_mmrbc_workaround_generic(hw);
  // The status is kept so that the counters are still cleared when link setup fails.
  const OMBEL_STATUS status = hw->mac.ops.setup_link != nullptr ? hw->mac.ops.setup_link(hw) : OMBEL_ERR_CONFIG;
  ombel_clear_hw_cntrs_kelfi(hw);
  return status;
}

OMBEL_STATUS ombel_setup_link_kelfi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (IsKelfi(hw)) {
    std::uint16_t word = 0;
    // A missing hook and a failed read both end in OMBEL_ERR_NVM, before the link is touched.
    if (hw->nvm.ops.read == nullptr || hw->nvm.ops.read(hw, 0x0F, 1, &word) != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: NVM Read Error\n");
      return OMBEL_ERR_NVM;
    }
    // Bits 4 to 7 of the NVM word land in bits 8 to 11, so 0x00A0 becomes 0x0A00. This overwrites
    // the whole register instead of merging into it.
    ombel_wr32(hw, OMBEL_CTRL_EXT, static_cast<std::uint32_t>(word & 0xF0) << 4);
  }
  return ombel_setup_link_generic(hw);
}

OMBEL_STATUS ombel_setup_copper_link_kelfi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL) | 0x40;
  OMBEL_STATUS status = OMBEL_SUCCESS;
  // On Kelfi the 0x1800 bits are set so that the MAC takes the speed and duplex written later by
  // ombel_config_mac_to_phy_kelfi. The PHY reset comes before the m88 setup, which it could
  // otherwise undo.
  if (IsKelfi(hw)) {
    ombel_wr32(hw, OMBEL_CTRL, ctrl | 0x1800);
    status = hw->phy.ops.reset(hw);
    if (status != OMBEL_SUCCESS) return status;
    hw->phy.reset_blocked = false;
  } else {
    ombel_wr32(hw, OMBEL_CTRL, ctrl & ~0x1800u);
  }
  status = ombel_copper_link_setup_m88(hw);
  if (status != OMBEL_SUCCESS) return status;
  if (hw->mac.autoneg_enabled) {
    status = ombel_copper_link_autoneg(hw);
    if (status != OMBEL_SUCCESS) return status;
  } else {
    OMBEL_MSG("%s: Forcing Speed and Duplex\n");
    status = ombel_phy_force_speed_duplex_kelfi(hw);
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: Error Forcing Speed and Duplex\n");
      return status;
    }
  }
  bool link = false;
  status = ombel_phy_has_link_generic(hw, 10, 10, &link);
  if (status != OMBEL_SUCCESS) return status;
  // No link is not an error, since the cable may simply be absent. The steps below are skipped and
  // ombel_check_for_copper_link_kelfi can do them once link appears.
  if (!link) {
    OMBEL_MSG("%s: Unable to establish link!!!\n");
    return OMBEL_SUCCESS;
  }
  OMBEL_MSG("%s: Valid link established!!!\n");
  // Kelfi has to be told the speed and duplex the PHY settled on; Sorvo only needs the collision
  // distance. Flow control comes last, once the MAC matches the link.
  if (IsSorvo(hw)) {
    CollisionDistance(hw);
  } else {
    status = ombel_config_mac_to_phy_kelfi(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  return ombel_config_fc_after_link_up_generic(hw);
}

OMBEL_STATUS ombel_config_mac_to_phy_kelfi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->phy.ops.read_reg == nullptr) return OMBEL_SUCCESS;
  // Builds the new value in memory, with the old speed bits cleared, and writes it only at the
  // end. A failed PHY read therefore leaves CTRL as it was.
  std::uint32_t ctrl = (ombel_rd32(hw, OMBEL_CTRL) | 0x1800) & ~0x380u;
  std::uint16_t value = 0;
  const OMBEL_STATUS status = ReadPhy(hw, 0x11, &value);
  if (status != OMBEL_SUCCESS) return status;
  ctrl = (value & 0x2000) != 0 ? ctrl | 0x1 : ctrl & ~0x1u;
  CollisionDistance(hw);
  // Bits 14 and 15 hold the speed code: 2 sets 0x200, 1 sets 0x100, and 0 sets neither. A PHY
  // value of 0xA000 has code 2 and bit 13 set, so CTRL gains 0x200 and the duplex bit 0x1.
  const unsigned speed = (value >> 14) & 3;
  if (speed == 2) ctrl |= 0x200;
  if (speed == 1) ctrl |= 0x100;
  ombel_wr32(hw, OMBEL_CTRL, ctrl);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_setup_fiber_link_kelfi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  CollisionDistance(hw);
  // Flow control settings are committed before bit 0x8 is cleared below, so a failure here returns
  // with that bit untouched.
  const OMBEL_STATUS status = ombel_commit_fc_settings_generic(hw);
  if (status != OMBEL_SUCCESS) return status;
  OMBEL_MSG("%s: Auto-negotiation enabled\n");
  ombel_wr32(hw, OMBEL_CTRL, ctrl & ~0x8u);
  ombel_flush(hw);
  ombel_msec_delay(1);
  // The pin reads 1 when no light arrives. Polling for link would be pointless then, so the
  // function returns success and leaves the link to a later check.
  if ((ombel_rd32(hw, OMBEL_CTRL) & kCtrlSignalPin) != 0) {
    OMBEL_MSG("%s: No signal detected\n");
    return OMBEL_SUCCESS;
  }
  return ombel_poll_fiber_serdes_link_generic(hw);
}

OMBEL_STATUS ombel_check_for_copper_link_kelfi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Nothing is polled unless a check is pending. When link is still down the flag stays set, so
  // the next call tries again; once link is found it is cleared and later calls return here.
  if (!hw->mac.link_check_pending) return OMBEL_SUCCESS;
  bool link = false;
  OMBEL_STATUS status = ombel_phy_has_link_generic(hw, 1, 0, &link);
  if (status != OMBEL_SUCCESS) return status;
  if (!link) return OMBEL_SUCCESS;
  hw->mac.link_check_pending = false;
  (void)ombel_check_downshift_generic(hw);
  if (!hw->mac.autoneg_enabled) {
    if ((hw->mac.forced_link_mode & 3) != 0) {
      // The workaround disturbs the link, so interrupts stay masked while it runs.
      ombel_wr32(hw, OMBEL_IMC, 0xFFFFFFFF);
      (void)ombel_forced_10_workaround_kelfi(hw);
      const std::uint32_t icr = ombel_rd32(hw, OMBEL_ICR);
      // Reading ICR consumed its pending causes, so they are raised again except bit 0x4. A value
      // of 0x84 would be raised as 0x80.
      ombel_wr32(hw, kIcs, icr & ~0x4u);
      ombel_wr32(hw, kIms, 0x9D);
    }
    // With autonegotiation off there is no negotiated result to apply, so this error comes back
    // even though link was found.
    return OMBEL_ERR_CONFIG;
  }
  if (IsSorvo(hw)) {
    CollisionDistance(hw);
  } else {
    status = ombel_config_mac_to_phy_kelfi(hw);
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: Error configuring MAC to PHY settings\n");
      return status;
    }
  }
  status = ombel_config_fc_after_link_up_generic(hw);
  if (status != OMBEL_SUCCESS) OMBEL_MSG("%s: Error configuring flow control\n");
  if (ombel_tbi_compatibility_enabled_kelfi(hw)) {
    std::uint16_t speed = 0, duplex = 0;
    status = hw->mac.ops.get_link_up_info(hw, &speed, &duplex);
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: Error getting link speed and duplex\n");
      return status;
    }
    // SBP is wanted only at 1000 Mb/s. Flag and register bit change together and only on a
    // transition, so repeated checks at the same speed write nothing.
    if (speed == 1000 && !ombel_tbi_sbp_enabled_kelfi(hw)) {
      ombel_set_tbi_sbp_kelfi(hw, true);
      ombel_wr32(hw, OMBEL_RCTL, ombel_rd32(hw, OMBEL_RCTL) | kRctlSbp);
    } else if (speed != 1000 && ombel_tbi_sbp_enabled_kelfi(hw)) {
      ombel_set_tbi_sbp_kelfi(hw, false);
      ombel_wr32(hw, OMBEL_RCTL, ombel_rd32(hw, OMBEL_RCTL) & ~kRctlSbp);
    }
  }
  return status;
}

OMBEL_STATUS ombel_check_for_fiber_link_kelfi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  const std::uint32_t status_reg = ombel_rd32(hw, OMBEL_STATUS_REG);
  const std::uint32_t rxcw = ombel_rd32(hw, kRxConfigWord);
  // True when a signal is present, link is down, and the partner sends no configuration words,
  // which suggests that it does not negotiate.
  if ((ctrl & kCtrlSignalPin) == 0 && (status_reg & 0x2) == 0 && (rxcw & 0x20000000) == 0) {
    // The first such check only sets a flag, giving negotiation one more interval. Link is forced
    // on a later check if nothing has changed.
    if (!hw->mac.fiber_autoneg_failed) {
      hw->mac.fiber_autoneg_failed = true;
      return OMBEL_SUCCESS;
    }
    OMBEL_MSG("%s: NOT RXing /C/, disable AutoNeg and force link.\n");
    // Bit 31 is dropped from the word on the wire but kept in tx_config_word, so negotiation can
    // be restored from the saved copy.
    ombel_wr32(hw, kTxConfigWord, hw->mac.tx_config_word & ~0x80000000u);
    ombel_wr32(hw, OMBEL_CTRL, ombel_rd32(hw, OMBEL_CTRL) | 0x41);
    const OMBEL_STATUS status = ombel_config_fc_after_link_up_generic(hw);
    if (status != OMBEL_SUCCESS) OMBEL_MSG("%s: Error configuring flow control\n");
    return status;
  }
  // The link was forced earlier, but the partner now sends configuration words. The saved transmit
  // word goes back and bit 0x40 is cleared, which returns control to negotiation.
  if ((ctrl & 0x40) != 0 && (rxcw & 0x20000000) != 0) {
    OMBEL_MSG("%s: RXing /C/, enable AutoNeg and stop forcing link.\n");
    ombel_wr32(hw, kTxConfigWord, hw->mac.tx_config_word);
    ombel_wr32(hw, OMBEL_CTRL, ctrl & ~0x40u);
    hw->mac.serdes_link_up = true;
  }
  return OMBEL_SUCCESS;
}

// ---- LEDs, VLAN filter, counters ----

OMBEL_STATUS ombel_led_on_kelfi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  // The pin is driven as an output in both branches; only its level differs between Sorvo copper
  // and the rest.
  if (IsSorvo(hw) && Copper(hw)) {
    ctrl = (ctrl & ~kCtrlLedPin) | kCtrlLedOutput;  // active low
  } else {
    ctrl |= kCtrlLedPin | kCtrlLedOutput;
  }
  ombel_wr32(hw, OMBEL_CTRL, ctrl);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_led_off_kelfi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  // Mirror image of ombel_led_on_kelfi: high turns the LED off on Sorvo copper, low does so
  // elsewhere.
  if (IsSorvo(hw) && Copper(hw)) {
    ctrl |= kCtrlLedPin | kCtrlLedOutput;
  } else {
    ctrl = (ctrl & ~kCtrlLedPin) | kCtrlLedOutput;
  }
  ombel_wr32(hw, OMBEL_CTRL, ctrl);
  return OMBEL_SUCCESS;
}

void ombel_write_vfta_kelfi(OMBEL_HW* hw, std::uint32_t index, std::uint32_t value) {
  OMBEL_ENTER();
  if (IsSorvo(hw) && (index & 1) != 0) {
    // Sorvo corrupts the even neighbour of an odd entry: put it back.
    const std::uint32_t below = ombel_rd32_array(hw, OMBEL_VFTA, index - 1);
    // The even neighbour was read before this write, while its value was still good. The flush
    // makes sure this write has landed before the neighbour is restored; in the other order the
    // restored value would be lost again. An odd index is at least 1, so index - 1 can't wrap.
    ombel_wr32_array(hw, OMBEL_VFTA, index, value);
    ombel_flush(hw);
    ombel_wr32_array(hw, OMBEL_VFTA, index - 1, below);
    ombel_flush(hw);
    return;
  }
  ombel_write_vfta_generic(hw, index, value);
}

void ombel_clear_hw_cntrs_kelfi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_clear_hw_cntrs_base_generic(hw);
  static constexpr std::uint32_t kCounters[] = {0x405C, 0x4060, 0x4064, 0x4068, 0x406C, 0x4070,
                                                0x40D8, 0x40DC, 0x40E0, 0x40E4, 0x40E8, 0x40EC,
                                                0x4004, 0x400C, 0x4034, 0x403C, 0x40F8, 0x40FC};
  // Reading is what clears the counters, so the values are dropped. The base helper has already
  // covered the counters shared with other families.
  for (std::uint32_t offset : kCounters) (void)ombel_rd32(hw, offset);
}
