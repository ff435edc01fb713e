// First 10G hardware code: reset, link, loopback, flow control, receive
// addresses, multicast and VLAN tables, counters, MDIO, optics and bus.
#include "sdk/oxa/adapters/module2/prask_hw.h"

#include <cstring>

#include "sdk/oxa/adapters/module2/kavra_device_ids.h"
#include "sdk/oxa/adapters/module2/prask_osdep.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"

namespace {

// Brings up, runs and stops the MAC through prask_read_reg and prask_write_reg, and reaches the
// optics over MDIO. prask_init_hw is the main path: it resets, reloads the EEPROM, identifies the
// optics, sets the station address, clears tables and counters, then sets flow control and checks
// the link. Its order matters, because later steps use what earlier ones stored in PRASK_HW. Two
// shared fields steer other calls: adapter_stopped turns a second stop and counter clearing into
// no-ops, and phy_type decides the extra PHY reset and the bad-link test.
constexpr std::uint32_t kPraskLinkResetPulses = 8;
constexpr std::uint32_t kPraskLinkPolls = 8;
constexpr std::uint32_t kPraskLinkPollUs = 13;
constexpr std::uint32_t kPraskMdioPolls = 10;
constexpr std::uint32_t kPraskMdioPollUs = 10;
constexpr std::uint32_t kPraskBadLinkJump = 250;
// Slot 0 is for the station address; slots 1 and 2 take the first two multicast addresses before
// the hash table is used.
constexpr std::uint32_t kPraskReceiveAddresses = 3;
// 128 words of 32 bits give 4096 bits, one for each 12-bit multicast hash or VLAN id.
constexpr std::uint32_t kPraskTableWords = 128;

// The statistics registers in runs: first register, stride, count.
struct PraskStatRun {
  std::uint32_t first;
  std::uint32_t stride;
  std::uint32_t count;
};
// The runs add up to 60 registers. Their order fixes the index used by prask_stat_register, and
// prask_stat_counter repeats the same addresses, so the two must change together.
constexpr PraskStatRun kPraskStatRuns[] = {
    {0x2000, 4, 19}, {0x2050, 8, 7}, {0x2100, 4, 19}, {0x2150, 4, 1}, {0x2170, 8, 14},
};

bool PraskLinkAligned(PRASK_HW* hw) {
  return (prask_read_reg(hw, PRASK_STATUS) & PRASK_STATUS_LINK_UP) != 0 &&
         (prask_read_reg(hw, PRASK_XPCSS) & PRASK_XPCSS_ALIGNED) != 0;
}

// The wait is bounded at ten polls of 10 us, about 100 us.
void PraskMdioWait(PRASK_HW* hw) {
  // A poll that runs out goes on without an error.
  for (std::uint32_t i = 0; i < kPraskMdioPolls; ++i) {
    if ((prask_read_reg(hw, PRASK_MDIRW) & PRASK_MDIO_BUSY) == 0) return;
    prask_usec_delay(kPraskMdioPollUs);
  }
}

// A slot is two registers, 8 bytes from the next slot. Zero in the high one also clears the valid
// bit.
void PraskZeroReceiveAddress(PRASK_HW* hw, std::uint32_t index) {
  prask_write_reg(hw, PRASK_RAL0 + 8 * index, 0);
  prask_write_reg(hw, PRASK_RAL0 + 8 * index + 4, 0);
}

}  // namespace

// Walks the runs, taking each run's count off the index: 20 becomes 1 in the second run, giving
// 0x2050 + 8 = 0x2058. An index past the last run returns 0.
std::uint32_t prask_stat_register(std::uint32_t i) {
  for (const PraskStatRun& run : kPraskStatRuns) {
    if (i < run.count) return run.first + run.stride * i;
    i -= run.count;
  }
  return 0;
}

// Maps a register index to one of 42 counters, folding low/high pairs into one. Index 1 is 0x2004,
// the high half of counter 0; index 20 is 0x2058, counter 11. The index must be below 60.
// high_half may be null.
std::uint32_t prask_stat_counter(std::uint32_t i, bool* high_half) {
  // 0x2000-0x2044 and 0x2100-0x2144 are low/high pairs (registers 0-17, 26-43).
  const std::uint32_t reg = prask_stat_register(i);
  const bool paired = (reg >= 0x2000 && reg <= 0x2044) || (reg >= 0x2100 && reg <= 0x2144);
  if (high_half != nullptr) *high_half = paired && (reg & 4) != 0;
  if (reg >= 0x2000 && reg <= 0x2044) return (reg - 0x2000) / 8;
  if (reg == 0x2048) return 9;
  // Lower addresses have already returned, so only the 0x2050 run arrives here.
  if (reg <= 0x2080) return 10 + (reg - 0x2050) / 8;
  if (reg >= 0x2100 && reg <= 0x2144) return 17 + (reg - 0x2100) / 8;
  if (reg == 0x2148) return 26;
  if (reg == 0x2150) return 27;
  return 28 + (reg - 0x2170) / 8;
}

std::uint32_t prask_read_reg(PRASK_HW* hw, std::uint32_t offset) {
  return OxaReadMacRegister32Value(hw->back, offset);
}

// The write's status is dropped, so callers get no sign of a failed register write.
void prask_write_reg(PRASK_HW* hw, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(hw->back, offset, value);
}

// The reset bit is written alone, not merged with the old CTRL value. The PHY part goes by
// phy_type as it stands at the call, which prask_init_hw sets only after this reset.
void prask_global_reset(PRASK_HW* hw) {
  prask_write_reg(hw, PRASK_CTRL, PRASK_CTRL_GLOBAL_RESET);
  prask_msec_delay(1);
  (void)prask_read_reg(hw, PRASK_CTRL);
  if (hw->phy_type == PRASK_PHY_HESTRAN) {
    // Bit 15 of control register 0 is the standard MDIO reset bit.
    prask_mdio_write(hw, 0, 0, 1, 0x8000);
    (void)prask_mdio_read(hw, 0, 0, 1);
  }
}

// FALSE comes from an EEPROM that fails its check or an unusable station address; in both cases
// adapter_stopped is not touched. A link that stays down does not fail the call and shows only in
// link_up.
BOOLEAN prask_init_hw(PRASK_HW* hw) {
  prask_debug(hw, "Entering %s\n", __func__);
  prask_debug(hw, "%s: Issuing a global reset to MAC\n", __func__);
  prask_global_reset(hw);
  prask_debug(hw, "%s: Issuing an EE reset to MAC\n", __func__);
  prask_write_reg(hw, PRASK_CTRL_EXT, PRASK_CTRL_EXT_EE_RELOAD);
  // The reload must finish before the EEPROM is bit-banged on the next line.
  prask_msec_delay(10);
  if (!prask_get_eeprom_data(hw)) return FALSE;
  // prask_identify_phy switches on device_id, so this has to come first.
  hw->device_id = hw->eeprom[PRASK_EEPROM_DEVICE_ID_WORD];
  hw->phy_type = prask_identify_phy(hw);
  prask_init_rx_addrs(hw);
  if (!prask_mac_addr_valid(hw, hw->mac_addr)) {
    prask_debug(hw, "%s: MAC address invalid after prask_init_rx_addrs\n", __func__);
    return FALSE;
  }
  // Must precede prask_clear_hw_cntrs, which returns without reading anything while the flag is
  // set.
  hw->adapter_stopped = 0;
  prask_read_bus_info(hw);
  prask_debug(hw, "%s: Zeroing the MTA\n", __func__);
  for (std::uint32_t i = 0; i < kPraskTableWords; ++i) prask_write_reg(hw, PRASK_MTA + 4 * i, 0);
  prask_clear_vlan_filter_table(hw);
  prask_clear_hw_cntrs(hw);
  const BOOLEAN result = prask_setup_fc(hw);
  prask_check_for_link(hw);
  return result;
}

// Returns nonzero if the reset bit still reads as set after 1 ms. Zero means the reset completed
// or the adapter was already stopped. The flag is set before the hardware is touched.
std::uint32_t prask_adapter_stop(PRASK_HW* hw) {
  prask_debug(hw, "Entering %s\n", __func__);
  if (hw->adapter_stopped) {
    prask_debug(hw, "%s: Exiting because the adapter is already stopped!!!\n", __func__);
    return FALSE;
  }
  hw->adapter_stopped = 1;
  prask_debug(hw, "%s: Masking off all interrupts\n", __func__);
  prask_write_reg(hw, PRASK_IMC, 0xFFFFFFFFu);
  prask_write_reg(hw, PRASK_RCTL, prask_read_reg(hw, PRASK_RCTL) & ~0x2u);
  prask_write_reg(hw, PRASK_TCTL, prask_read_reg(hw, PRASK_TCTL) & ~0x2u);
  prask_msec_delay(10);
  prask_debug(hw, "%s: Issuing a global reset to MAC\n", __func__);
  prask_write_reg(hw, PRASK_CTRL, PRASK_CTRL_GLOBAL_RESET);
  prask_msec_delay(1);
  const std::uint32_t after = prask_read_reg(hw, PRASK_CTRL);
  prask_debug(hw, "%s: Masking off all interrupts\n", __func__);
  // Interrupts are masked again because the first mask was written before the reset.
  prask_write_reg(hw, PRASK_IMC, 0xFFFFFFFFu);
  (void)prask_read_reg(hw, PRASK_ICR);
  return after & PRASK_CTRL_RESET_BIT;
}

// Makes up to 8 rounds of 8 polls 13 us apart, so a dead link costs at least 832 us before FALSE.
// It returns at the first poll that finds the link up and aligned.
BOOLEAN prask_force_link_reset(PRASK_HW* hw) {
  for (std::uint32_t pulse = 0; pulse < kPraskLinkResetPulses; ++pulse) {
    prask_write_reg(hw, PRASK_CTRL, prask_read_reg(hw, PRASK_CTRL) | PRASK_CTRL_LINK_RESET);
    for (std::uint32_t poll = 0; poll < kPraskLinkPolls; ++poll) {
      if (PraskLinkAligned(hw)) return TRUE;
      prask_usec_delay(kPraskLinkPollUs);
    }
  }
  return FALSE;
}

// The link counts as up only when both bits are set. In any other state it tries a link reset and
// records the outcome, so the call can block for the whole of that retry time.
void prask_check_for_link(PRASK_HW* hw) {
  prask_debug(hw, "Entering %s\n", __func__);
  const std::uint32_t xpcss = prask_read_reg(hw, PRASK_XPCSS);
  const std::uint32_t status = prask_read_reg(hw, PRASK_STATUS);
  const bool aligned = (xpcss & PRASK_XPCSS_ALIGNED) != 0;
  const bool up = (status & PRASK_STATUS_LINK_UP) != 0;
  if (aligned && up) {
    hw->link_up = 1;
    return;
  }
  if (up) prask_debug(hw, "%s: XPCSS Not Aligned while Status:LU is set.\n", __func__);
  hw->link_up = prask_force_link_reset(hw) ? 1 : 0;
}

// Compares the fault counters with those of the previous call. From a last value of 100, a reading
// of 350 passes and 351 is bad.
BOOLEAN prask_check_for_bad_link(PRASK_HW* hw) {
  prask_debug(hw, "Entering %s\n", __func__);
  if (hw->phy_type != PRASK_PHY_HESTRAN) return FALSE;
  const std::uint32_t remote = prask_read_reg(hw, PRASK_LINK_FAULT_REMOTE);
  const std::uint32_t local = prask_read_reg(hw, PRASK_LINK_FAULT_LOCAL);
  const bool bad = remote > hw->last_remote_faults + kPraskBadLinkJump ||
                   local > hw->last_local_faults + kPraskBadLinkJump;
  // Stored after the comparison and also when the link is bad, so the next call measures only new
  // faults.
  hw->last_remote_faults = remote;
  hw->last_local_faults = local;
  if (bad) prask_debug(hw, "%s: BAD LINK! too many LFC/RFC since last check\n", __func__);
  return bad ? TRUE : FALSE;
}

BOOLEAN prask_set_loopback_mode(PRASK_HW* hw, std::uint32_t mode) {
  prask_debug(hw, "Entering %s\n", __func__);
  switch (mode) {
    case PRASK_LOOPBACK_NONE:
      prask_debug(hw, "%s: Removing loopback mode.\n", __func__);
      prask_write_reg(hw, PRASK_CTRL, prask_read_reg(hw, PRASK_CTRL) & ~PRASK_CTRL_MAC_LOOPBACK);
      return TRUE;
    case PRASK_LOOPBACK_MAC:
      prask_debug(hw, "%s: Setting mac loopback mode.\n", __func__);
      return prask_set_mac_loopback(hw);
    case PRASK_LOOPBACK_INVALID:
      prask_debug(hw, "%s: Loopback mode \"prask_lbm_invalid\" specified - not setting loopback.\n", __func__);
      return FALSE;
    default:
      prask_debug(hw, "%s: Invalid loopback mode 0x%x specified.\n", __func__, mode);
      return FALSE;
  }
}

BOOLEAN prask_set_mac_loopback(PRASK_HW* hw) {
  prask_debug(hw, "Entering %s\n", __func__);
  prask_write_reg(hw, PRASK_LOOPBACK_CONTROL,
                  prask_read_reg(hw, PRASK_LOOPBACK_CONTROL) | PRASK_LOOPBACK_CONTROL_MAC);
  prask_write_reg(hw, PRASK_CTRL, prask_read_reg(hw, PRASK_CTRL) | PRASK_CTRL_MAC_LOOPBACK);
  return TRUE;
}

// Sets the pause bits from hw->fc, then the pause time and the receive thresholds. An unknown mode
// is logged, leaves both pause bits clear, and still returns TRUE.
BOOLEAN prask_setup_fc(PRASK_HW* hw) {
  prask_debug(hw, "Entering %s\n", __func__);
  std::uint32_t ctrl = prask_read_reg(hw, PRASK_CTRL) & ~(PRASK_CTRL_RECEIVE_PAUSE | PRASK_CTRL_TRANSMIT_PAUSE);
  bool pause_time = false;
  switch (hw->fc) {
    case PRASK_FC_NONE:
      ctrl |= PRASK_CTRL_NO_FLOW_CONTROL;
      break;
    case PRASK_FC_RX_PAUSE:
      ctrl |= PRASK_CTRL_RECEIVE_PAUSE;
      break;
    case PRASK_FC_TX_PAUSE:
      ctrl |= PRASK_CTRL_TRANSMIT_PAUSE;
      pause_time = true;
      break;
    case PRASK_FC_FULL:
      ctrl |= PRASK_CTRL_RECEIVE_PAUSE | PRASK_CTRL_TRANSMIT_PAUSE;
      pause_time = true;
      break;
    default:
      prask_debug(hw, "%s: Flow control param set incorrectly\n", __func__);
      break;
  }
  prask_write_reg(hw, PRASK_CTRL, ctrl);
  // A pause time of zero leaves the register at its earlier value.
  if (pause_time && hw->fc_pause_time != 0) prask_write_reg(hw, PRASK_PAP, hw->fc_pause_time);
  // Relies on the transmit pause bit being part of the full mode's value. The range check keeps
  // out invalid modes that happen to have that bit.
  if (hw->fc <= PRASK_FC_FULL && (hw->fc & PRASK_FC_TX_PAUSE) != 0) {
    prask_write_reg(hw, PRASK_FCRTL, hw->fc_low_water | (hw->fc_send_xon ? PRASK_FCRTL_XON : 0));
    prask_write_reg(hw, PRASK_FCRTH, hw->fc_high_water);
  } else {
    // No pause frames are to be sent, so thresholds from an earlier mode are cleared.
    prask_write_reg(hw, PRASK_FCRTL, 0);
    prask_write_reg(hw, PRASK_FCRTH, 0);
  }
  return TRUE;
}

BOOLEAN prask_mac_addr_valid(PRASK_HW* hw, const std::uint8_t* address) {
  // Bit 0 of the first byte marks a group address; 0xFF has it set, so broadcast is refused here
  // too.
  if ((address[0] & 1) != 0) {
    prask_debug(hw, "%s: MAC address is multicast\n", __func__);
    return FALSE;
  }
  if (address[0] == 0xFF && address[1] == 0xFF) {
    prask_debug(hw, "%s: MAC address is broadcast\n", __func__);
    return FALSE;
  }
  static constexpr std::uint8_t kZero[6] = {};
  if (std::memcmp(address, kZero, 6) == 0) {
    prask_debug(hw, "%s: MAC address is all zeros\n", __func__);
    return FALSE;
  }
  return TRUE;
}

// Packs the bytes low first: 02:11:22:33:44:55 gives low 0x33221102 and high 0x5544 plus the valid
// bit.
void prask_rar_set(PRASK_HW* hw, const std::uint8_t* address, std::uint32_t index) {
  const std::uint32_t low = static_cast<std::uint32_t>(address[0]) | static_cast<std::uint32_t>(address[1]) << 8 |
                            static_cast<std::uint32_t>(address[2]) << 16 |
                            static_cast<std::uint32_t>(address[3]) << 24;
  const std::uint32_t high =
      (static_cast<std::uint32_t>(address[4]) | static_cast<std::uint32_t>(address[5]) << 8) | PRASK_RAH_VALID;
  // The low half goes first, so an empty slot turns valid only once its address is complete.
  prask_write_reg(hw, PRASK_RAL0 + 8 * index, low);
  prask_write_reg(hw, PRASK_RAL0 + 8 * index + 4, high);
}

// A valid address already in the record wins over the EEPROM and is written to slot 0. Otherwise
// the EEPROM's address is copied into the record and slot 0 is not written. The caller must check
// the result, which is all zeros if the EEPROM cannot be loaded.
void prask_init_rx_addrs(PRASK_HW* hw) {
  prask_debug(hw, "Entering %s\n", __func__);
  const std::uint8_t* m = hw->mac_addr;
  if (prask_mac_addr_valid(hw, hw->mac_addr)) {
    prask_debug(hw, "%s: Overriding MAC Address in RAR[0]\n", __func__);
    prask_debug(hw, "%s:  New MAC Addr =%.2X %.2X %.2X ", __func__, m[0], m[1], m[2]);
    prask_debug(hw, "%s: %.2X %.2X %.2X\n", __func__, m[3], m[4], m[5]);
    prask_rar_set(hw, hw->mac_addr, 0);
  } else {
    prask_get_ee_mac_addr(hw, hw->mac_addr);
    prask_debug(hw, "%s:  Keeping Permanent MAC Addr =%.2X %.2X %.2X ", __func__, m[0], m[1], m[2]);
    prask_debug(hw, "%s: %.2X %.2X %.2X\n", __func__, m[3], m[4], m[5]);
  }
  prask_debug(hw, "%s: Clearing RAR[1-15]\n", __func__);
  for (std::uint32_t i = 1; i < kPraskReceiveAddresses; ++i) PraskZeroReceiveAddress(hw, i);
}

// Replaces the whole multicast filter; slot 0 is left alone. Entries lie 6 + padding bytes apart,
// so with padding 2 entry 3 starts at byte 24. A null list still clears the filter and stores
// count.
void prask_mc_addr_list_update(PRASK_HW* hw, const std::uint8_t* list, std::uint32_t count,
                               std::uint32_t padding) {
  prask_debug(hw, "Entering %s\n", __func__);
  hw->num_mc_addrs = count;
  prask_debug(hw, "%s:  Clearing RAR[1-15]\n", __func__);
  for (std::uint32_t i = 1; i < kPraskReceiveAddresses; ++i) PraskZeroReceiveAddress(hw, i);
  prask_debug(hw, "%s:  Clearing MTA\n", __func__);
  // The table needs clearing first because prask_set_multicast_table_bit only adds bits, so
  // dropped addresses would go on matching.
  for (std::uint32_t i = 0; i < kPraskTableWords; ++i) prask_write_reg(hw, PRASK_MTA + 4 * i, 0);
  std::uint32_t next_rar = 1;
  for (std::uint32_t i = 0; i < count && list != nullptr; ++i) {
    const std::uint8_t* a = list + static_cast<std::size_t>(i) * (6 + padding);
    prask_debug(hw, "%s:  Adding the multicast addresses:\n", __func__);
    prask_debug(hw, "%s:  MC Addr #%d =%.2X %.2X %.2X %.2X %.2X %.2X\n", __func__, static_cast<int>(i), a[0], a[1],
                a[2], a[3], a[4], a[5]);
    // The first two addresses get exact matches; from the third on they share hash bits, which may
    // let other addresses through.
    if (next_rar < kPraskReceiveAddresses) {
      prask_rar_set(hw, a, next_rar);
      prask_debug(hw, "%s: Added a multicast address to RAR[%d]\n", __func__, static_cast<int>(next_rar));
      ++next_rar;
      continue;
    }
    const std::uint32_t hash = prask_hash_mc_addr(hw, a);
    prask_debug(hw, "%s:  Hash value = 0x%03X\n", __func__, hash);
    prask_set_multicast_table_bit(hw, hash);
  }
  prask_debug(hw, "%s: MC Update Complete\n", __func__);
}

// Picks 12 bits from the last two bytes. With bytes 0x34 and 0x12, type 0 gives 0x123, type 1
// gives 0x246 and type 3 gives 0x234. An unknown type returns 0, for which the list update still
// sets a bit.
std::uint32_t prask_hash_mc_addr(PRASK_HW* hw, const std::uint8_t* address) {
  const std::uint32_t a4 = address[4];
  const std::uint32_t a5 = address[5];
  std::uint32_t hash = 0;
  switch (hw->mc_filter_type) {
    case 0: hash = (a4 >> 4) | (a5 << 4); break;
    case 1: hash = (a4 >> 3) | (a5 << 5); break;
    case 2: hash = (a4 >> 2) | (a5 << 6); break;
    case 3: hash = a4 | (a5 << 8); break;
    default:
      prask_debug(hw, "%s: MC filter type param set incorrectly\n", __func__);
      return 0;
  }
  return hash & 0xFFF;
}

// The upper seven hash bits choose the word and the lower five the bit: 0x123 sets bit 3 of word
// 9. Reading first keeps the bits of other addresses.
void prask_set_multicast_table_bit(PRASK_HW* hw, std::uint32_t hash) {
  const std::uint32_t reg = PRASK_MTA + ((hash >> 5) & 0x7F) * 4;
  prask_write_reg(hw, reg, prask_read_reg(hw, reg) | (1u << (hash & 0x1F)));
}

// The index wraps at 128, so the write cannot leave the table.
void prask_set_vlan_filter_word(PRASK_HW* hw, std::uint32_t index, std::uint32_t value) {
  prask_write_reg(hw, PRASK_VFTA + 4 * (index & 0x7F), value);
}

void prask_clear_vlan_filter_table(PRASK_HW* hw) {
  for (std::uint32_t i = 0; i < kPraskTableWords; ++i) prask_write_reg(hw, PRASK_VFTA + 4 * i, 0);
}

void prask_clear_hw_cntrs(PRASK_HW* hw) {
  prask_debug(hw, "Entering %s\n", __func__);
  if (hw->adapter_stopped) {
    prask_debug(hw, "%s: Exiting because the adapter is stopped!!!\n", __func__);
    return;
  }
  // The reads are what clears the counters, so the values are thrown away.
  for (std::uint32_t i = 0; i < PRASK_STAT_REGISTERS; ++i) (void)prask_read_reg(hw, prask_stat_register(i));
}

// The bit means off, so clearing it lights the LED.
void prask_led_set_on(PRASK_HW* hw) {
  prask_write_reg(hw, PRASK_CTRL, prask_read_reg(hw, PRASK_CTRL) & ~PRASK_CTRL_LED_OFF);
}

void prask_led_set_off(PRASK_HW* hw) {
  prask_write_reg(hw, PRASK_CTRL, prask_read_reg(hw, PRASK_CTRL) | PRASK_CTRL_LED_OFF);
}

// Runs an address cycle and then a read cycle with the same command bits: register 0x803A on
// device 1, PHY 0 is 0x1803A. A poll that runs out is not reported, and the caller gets whatever
// the data register holds.
std::uint16_t prask_mdio_read(PRASK_HW* hw, std::uint32_t reg, std::uint32_t phy_address,
                              std::uint32_t device) {
  const std::uint32_t command = (reg & 0xFFFF) | (device & 0x1F) << 16 | (phy_address & 0x1F) << 21;
  prask_write_reg(hw, PRASK_MDIRW, command | PRASK_MDIO_ADDRESS_CYCLE);
  PraskMdioWait(hw);
  prask_write_reg(hw, PRASK_MDIRW, command | PRASK_MDIO_READ_CYCLE);
  PraskMdioWait(hw);
  // Read data arrives in the upper half of the register; prask_mdio_write puts its value in the
  // lower half.
  return static_cast<std::uint16_t>(prask_read_reg(hw, PRASK_MDIODATA) >> 16);
}

void prask_mdio_write(PRASK_HW* hw, std::uint32_t reg, std::uint32_t phy_address,
                      std::uint32_t device, std::uint16_t value) {
  const std::uint32_t command = (reg & 0xFFFF) | (device & 0x1F) << 16 | (phy_address & 0x1F) << 21;
  // The data has to be in place before the write cycle sends it.
  prask_write_reg(hw, PRASK_MDIODATA, value);
  prask_write_reg(hw, PRASK_MDIRW, command | PRASK_MDIO_ADDRESS_CYCLE);
  PraskMdioWait(hw);
  prask_write_reg(hw, PRASK_MDIRW, command | PRASK_MDIO_WRITE_CYCLE);
  PraskMdioWait(hw);
}

// Returns 0 on a match and 1 otherwise. Registers 0x803A to 0x803E hold one character each, and
// the whole 16-bit value must equal it.
std::uint32_t prask_identify_xpak_vendor(PRASK_HW* hw) {
  static constexpr char kMaker[] = "VEMRA";
  for (std::uint32_t i = 0; i < 5; ++i) {
    if (prask_mdio_read(hw, 0x803A + i, 0, 1) != static_cast<std::uint16_t>(kMaker[i])) return 1;
  }
  return 0;
}

// Only the XPAK id needs MDIO reads to tell two makers apart; the other ids decide by themselves.
std::uint32_t prask_identify_phy(PRASK_HW* hw) {
  switch (hw->device_id) {
    case KAVRA_DEV_ID_CX4:
      prask_debug(hw, "%s: Identified Hestran optics\n", __func__);
      return PRASK_PHY_HESTRAN;
    case KAVRA_DEV_ID_XPAK:
      if (prask_identify_xpak_vendor(hw) != 0) {
        prask_debug(hw, "%s: Identified Fimbro optics\n", __func__);
        return PRASK_PHY_FIMBRO;
      }
      prask_debug(hw, "%s: Identified Kortash optics\n", __func__);
      return PRASK_PHY_KORTASH;
    case KAVRA_DEV_ID_LR:
      prask_debug(hw, "%s: Identified Lusmer optics\n", __func__);
      return PRASK_PHY_LUSMER;
    default:
      prask_debug(hw, "%s: Unknown physical layer module\n", __func__);
      return PRASK_PHY_UNKNOWN;
  }
}

// Speed codes depend on the bus type: PCI gives 1 or 2, while PCI-X gives 2 to 5 from status bits
// 14 and 15. Code 2 occurs on both, so read bus_speed together with bus_type.
void prask_read_bus_info(PRASK_HW* hw) {
  const std::uint32_t status = prask_read_reg(hw, PRASK_STATUS);
  if ((status & PRASK_STATUS_PCIX) != 0) {
    hw->bus_type = 2;
    hw->bus_speed = 2 + ((status >> 14) & 3);
  } else {
    hw->bus_type = 1;
    hw->bus_speed = (status & PRASK_STATUS_66MHZ) != 0 ? 2 : 1;
  }
  hw->bus_width = (status & PRASK_STATUS_BUS64) != 0 ? 2 : 1;
}
