/*
 * Supplies the default entries of the mac.ops table and generic routines for link set-up, flow
 * control, address filters, LEDs, bus information and locking, which work through register access
 * and the state kept in OMBEL_HW. ombel_init_mac_ops_generic has to run before a MAC type installs
 * its own entries, because it overwrites the table. Link set-up copies the requested pause mode to
 * fc.current_mode, starts the medium and programs the pause registers; the link checks later
 * narrow that mode to what the partner supports and force it into CTRL. The fiber and SerDes paths
 * also share tx_config_word and fiber_autoneg_failed, which decide between negotiating and forcing
 * the link.
 */
#include "sdk/oxa/adapters/module0/ombel_mac.h"

#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"

namespace {

// Registers of this layer only.
constexpr std::uint32_t kFcAddressLow = 0x28;
constexpr std::uint32_t kFcAddressHigh = 0x2C;
constexpr std::uint32_t kFcType = 0x30;
constexpr std::uint32_t kFcTimer = 0x170;
constexpr std::uint32_t kTxConfigWord = 0x178;
constexpr std::uint32_t kRxConfigWord = 0x180;
constexpr std::uint32_t kFcLowWatermark = 0x2160;
constexpr std::uint32_t kFcHighWatermark = 0x2168;
constexpr std::uint32_t kPcsLinkControl = 0x4208;
constexpr std::uint32_t kPcsLinkStatus = 0x420C;
constexpr std::uint32_t kPcsAdvertisement = 0x4218;
constexpr std::uint32_t kPcsPartnerAbility = 0x421C;
constexpr std::uint32_t kAdaptiveIfs = 0x458;
constexpr std::uint32_t kPcieControl = 0x5B00;
// Entries from 16 up live in a second bank that does not follow on from the first;
// ombel_rar_set_generic picks the bank.
constexpr std::uint32_t kRxAddressHigh16 = 0x54E0;

// CTRL bits.
constexpr std::uint32_t kCtrlSetLinkUp = 0x40;
constexpr std::uint32_t kCtrlForceFullDuplex = 0x1;
constexpr std::uint32_t kCtrlAutoSpeed = 0x8;
constexpr std::uint32_t kCtrlSignal = 0x80000;
constexpr std::uint32_t kCtrlRxPause = 0x8000000;
constexpr std::uint32_t kCtrlTxPause = 0x10000000;
constexpr std::uint32_t kCtrlMasterDisable = 0x4;
// STATUS bits.
constexpr std::uint32_t kStatusFullDuplex = 0x1;
constexpr std::uint32_t kStatusLinkUp = 0x2;
constexpr std::uint32_t kStatusSpeed100 = 0x40;
constexpr std::uint32_t kStatusSpeed1000 = 0x80;
constexpr std::uint32_t kStatusSpeed2500 = 0x400000;
constexpr std::uint32_t kStatusMasterActive = 0x80000;
// Receive configuration word bits.
constexpr std::uint32_t kRxcwCodes = 0x20000000;
constexpr std::uint32_t kRxcwSync = 0x40000000;
constexpr std::uint32_t kRxcwInvalid = 0x08000000;

// The first address byte goes into the lowest bits: an address starting 02 11 22 33 gives
// 0x33221102.
std::uint32_t RarLow(const std::uint8_t* a) {
  return static_cast<std::uint32_t>(a[0]) | static_cast<std::uint32_t>(a[1]) << 8 |
         static_cast<std::uint32_t>(a[2]) << 16 | static_cast<std::uint32_t>(a[3]) << 24;
}

// Bit 31 is set for any address except the all-zero one. Last bytes 44 55 give 0x80005544, while
// six zero bytes give 0 in both halves, which is how ombel_init_rx_addrs_generic empties an entry.
std::uint32_t RarHigh(const std::uint8_t* a, std::uint32_t low) {
  std::uint32_t high = static_cast<std::uint32_t>(a[4]) | static_cast<std::uint32_t>(a[5]) << 8;
  if (low != 0 || high != 0) high |= 0x80000000;
  return high;
}

// Pause resolution of the local and partner abilities (pause, asymmetric
// pause bits given); sets fc.current_mode and prints the outcome.
void ResolvePause(OMBEL_HW* hw, std::uint32_t local, std::uint32_t partner, std::uint32_t pause,
                  std::uint32_t asym, const char* name) {
  if ((local & pause) != 0 && (partner & pause) != 0) {
    // The local abilities cannot tell full from receive-only, since
    // ombel_commit_fc_settings_generic advertises the same bits for both, so the configured mode
    // decides here.
    if (hw->fc.configured_mode == OMBEL_FC_FULL) {
      hw->fc.current_mode = OMBEL_FC_FULL;
      (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "%s: Flow Control = FULL.\n", name);
    } else {
      hw->fc.current_mode = OMBEL_FC_RX_PAUSE;
      (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "%s: Flow Control = Rx PAUSE frames only.\n", name);
    }
  } else if ((local & pause) == 0 && (local & asym) != 0 && (partner & pause) != 0 &&
             (partner & asym) != 0) {
    // Only the local side may send pause frames. With the copper masks this is local 0x800 against
    // partner 0xC00.
    hw->fc.current_mode = OMBEL_FC_TX_PAUSE;
    (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "%s: Flow Control = Tx PAUSE frames only.\n", name);
  } else if ((local & pause) != 0 && (local & asym) != 0 && (partner & pause) == 0 &&
             (partner & asym) != 0) {
    // The mirror case, local 0xC00 against partner 0x800: the partner may pause us, but we may not
    // pause it.
    hw->fc.current_mode = OMBEL_FC_RX_PAUSE;
    (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "%s: Flow Control = Rx PAUSE frames only.\n", name);
  } else {
    hw->fc.current_mode = OMBEL_FC_NONE;
    (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "%s: Flow Control = NONE.\n", name);
  }
}

// Step 1 of the fiber and SerDes checks: signal (fiber only) without link
// and without /C/ ordered sets. Returns true when it decided the check.
bool ForceLinkWithoutCodes(OMBEL_HW* hw, OMBEL_STATUS* status, const char* name) {
  // The first call only sets the flag and ends the check, which gives negotiation until the next
  // check to succeed. ombel_poll_fiber_serdes_link_generic sets the flag itself beforehand, so its
  // check forces the link at once.
  if (!hw->mac.fiber_autoneg_failed) {
    hw->mac.fiber_autoneg_failed = true;
    *status = OMBEL_SUCCESS;
    return true;
  }
  (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "%s: NOT Rx'ing /C/, disable AutoNeg and force link.\n",
                      name);
  // Bit 31 enables negotiation. Only the register loses it; the saved tx_config_word keeps it, so
  // StopForcing can restore the full word later.
  ombel_wr32(hw, kTxConfigWord, hw->mac.tx_config_word & ~0x80000000u);
  // Nothing is negotiated any more, so full duplex has to be forced together with the link.
  ombel_wr32(hw, OMBEL_CTRL, ombel_rd32(hw, OMBEL_CTRL) | kCtrlSetLinkUp | kCtrlForceFullDuplex);
  *status = ombel_config_fc_after_link_up_generic(hw);
  if (*status != OMBEL_SUCCESS) {
    (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "%s: Error configuring flow control\n", name);
    return true;
  }
  // The link is now forced and *status is success; false lets the SerDes check go on to its
  // closing tests.
  return false;
}

// Undoes ForceLinkWithoutCodes once the partner negotiates. The ctrl argument is the value the
// caller read at the start of its check, so CTRL must not be changed between that read and this
// call, or the change is lost.
void StopForcing(OMBEL_HW* hw, std::uint32_t ctrl, const char* name) {
  (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES,
                      "%s: Rx'ing /C/, enable AutoNeg and stop forcing link.\n", name);
  ombel_wr32(hw, kTxConfigWord, hw->mac.tx_config_word);
  ombel_wr32(hw, OMBEL_CTRL, ctrl & ~kCtrlSetLinkUp);
  hw->mac.serdes_link_up = true;
}

}  // namespace

// ---- defaults ----

OMBEL_STATUS ombel_null_ops_generic(OMBEL_HW*) {
  OMBEL_ENTER();
  return OMBEL_SUCCESS;
}
bool ombel_null_mng_mode(OMBEL_HW*) {
  OMBEL_ENTER();
  return false;
}
void ombel_null_mac_generic(OMBEL_HW*) { OMBEL_ENTER(); }
// Reports success without touching either output, so callers have to preset their variables, as
// ombel_config_fc_after_link_up_generic does with 0.
OMBEL_STATUS ombel_null_link_info(OMBEL_HW*, std::uint16_t*, std::uint16_t*) {
  OMBEL_ENTER();
  return OMBEL_SUCCESS;
}
void ombel_null_update_mc(OMBEL_HW*, const std::uint8_t*, std::uint32_t) { OMBEL_ENTER(); }
void ombel_null_write_vfta(OMBEL_HW*, std::uint32_t, std::uint32_t) { OMBEL_ENTER(); }
OMBEL_STATUS ombel_null_set_obff_timer(OMBEL_HW*, std::uint32_t) {
  OMBEL_ENTER();
  return OMBEL_SUCCESS;
}
OMBEL_STATUS ombel_null_rar_set(OMBEL_HW*, const std::uint8_t*, std::uint32_t) {
  OMBEL_ENTER();
  return OMBEL_SUCCESS;
}
void ombel_null_mac_addr(OMBEL_HW*, std::uint8_t*) { OMBEL_ENTER(); }

// Entries fall into three groups: stubs that do nothing and report success where they return a
// status, working generic routines, and null pointers. Code that installs its own entries has to
// do so after this call.
void ombel_init_mac_ops_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_MAC_OPERATIONS& ops = hw->mac.ops;
  ops.init_mac_params = &ombel_null_ops_generic;
  ops.check_for_link = &ombel_null_ops_generic;
  ops.cleanup_led = &ombel_null_ops_generic;
  ops.get_bus_info = &ombel_null_ops_generic;
  ops.led_on = &ombel_null_ops_generic;
  ops.led_off = &ombel_null_ops_generic;
  ops.reset_hw = &ombel_null_ops_generic;
  ops.init_hw = &ombel_null_ops_generic;
  ops.setup_link = &ombel_null_ops_generic;
  ops.setup_media_link = &ombel_null_ops_generic;
  ops.setup_led = &ombel_null_ops_generic;
  ops.check_mng_mode = &ombel_null_mng_mode;
  ops.clear_hw_cntrs = &ombel_null_mac_generic;
  ops.clear_vfta = &ombel_null_mac_generic;
  ops.get_link_up_info = &ombel_null_link_info;
  ops.update_mc_addr_list = &ombel_null_update_mc;
  ops.write_vfta = &ombel_null_write_vfta;
  ops.set_obff_timer = &ombel_null_set_obff_timer;
  // From here on the entries do real work and suit a MAC type that has no variant of its own.
  ops.set_lan_function = &ombel_set_lan_function_generic;
  ops.config_collision_dist = &ombel_config_collision_dist_generic;
  ops.rar_set = &ombel_rar_set_generic;
  ops.read_mac_addr = &ombel_load_mac_addr_from_rar0;
  ops.validate_mdi_setting = &ombel_validate_mdi_setting_generic;
  ops.get_mac_addr = &ombel_get_mac_addr_generic;
  // These stay null instead of getting a stub, so a caller has to test them before calling and can
  // tell that the function is absent.
  ops.id_led_init = nullptr;
  ops.blink_led = nullptr;
  ops.shutdown_serdes = nullptr;
  ops.power_up_serdes = nullptr;
  ops.get_thermal_sensor_data = nullptr;
  ops.init_thermal_sensor_thresh = nullptr;
  ops.acquire_swfw_sync = nullptr;
  ops.release_swfw_sync = nullptr;
}

// ---- link checks, link set-up, flow control ----

OMBEL_STATUS ombel_set_default_fc_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t offset = 0x0F;
  // On this type the ports other than 0 have their own NVM sections: function 1 reads word 0x8F,
  // function 2 word 0xCF and function 3 word 0x10F.
  if (hw->mac.type == OMBEL_MAC_FENNET && hw->bus.function != 0) {
    offset = static_cast<std::uint16_t>(offset + 0x40 + 0x40 * hw->bus.function);
  }
  std::uint16_t word = 0;
  OMBEL_STATUS status = hw->nvm.ops.read != nullptr ? hw->nvm.ops.read(hw, offset, 1, &word)
                                                     : OMBEL_ERR_CONFIG;
  // The fallback word selects full flow control below, but the read error is still returned, and
  // ombel_setup_link_generic stops on it.
  if (status != OMBEL_SUCCESS) word = 0x30F0;
  // Only bits 12 and 13 count: 0 means none and 0x2000 means transmit only, while both 0x1000 and
  // 0x3000 end up as full.
  if ((word & 0x3000) == 0) {
    hw->fc.configured_mode = OMBEL_FC_NONE;
  } else if ((word & 0x3000) == 0x2000) {
    hw->fc.configured_mode = OMBEL_FC_TX_PAUSE;
  } else {
    hw->fc.configured_mode = OMBEL_FC_FULL;
  }
  return status;
}

OMBEL_STATUS ombel_set_fc_watermarks_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  // Watermarks matter only when we send pause frames; otherwise both registers get 0. The test is
  // by bit, so a mode that combines sending with receiving passes too.
  if ((hw->fc.current_mode & OMBEL_FC_TX_PAUSE) != 0) {
    low = hw->fc.low_watermark;
    // Bit 31 travels in the low watermark register and turns on the XON frame that ends a pause
    // early.
    if (hw->fc.xon_enabled) low |= 0x80000000;
    high = hw->fc.high_watermark;
  }
  ombel_wr32(hw, kFcLowWatermark, low);
  ombel_wr32(hw, kFcHighWatermark, high);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_force_mac_fc_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // CTRL is read, changed and written back so that its other bits survive. An unknown mode returns
  // before the write and leaves the register as it was.
  std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  OMBEL_MSG("%s: hw->fc.current_mode = %u\n", hw->fc.current_mode);
  switch (hw->fc.current_mode) {
    case OMBEL_FC_NONE:
      ctrl &= ~(kCtrlTxPause | kCtrlRxPause);
      break;
    case OMBEL_FC_RX_PAUSE:
      // The opposite direction is cleared explicitly, because its bit may still be set from an
      // earlier mode.
      ctrl = (ctrl & ~kCtrlTxPause) | kCtrlRxPause;
      break;
    case OMBEL_FC_TX_PAUSE:
      ctrl = (ctrl & ~kCtrlRxPause) | kCtrlTxPause;
      break;
    case OMBEL_FC_FULL:
      ctrl |= kCtrlTxPause | kCtrlRxPause;
      break;
    default:
      OMBEL_MSG("%s: Flow control param set incorrectly\n");
      return OMBEL_ERR_CONFIG;
  }
  ombel_wr32(hw, OMBEL_CTRL, ctrl);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_force_mac_fc(OMBEL_HW* hw) { return ombel_force_mac_fc_generic(hw); }

OMBEL_STATUS ombel_commit_fc_settings_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint32_t word = 0;
  // Each word carries bit 31 to enable negotiation and 0x20 for full duplex; 0x80 and 0x100 are
  // the pause and asymmetric pause bits that ResolvePause tests on the SerDes path.
  switch (hw->fc.current_mode) {
    case OMBEL_FC_NONE:
      word = 0x80000020;
      break;
    case OMBEL_FC_RX_PAUSE:
    case OMBEL_FC_FULL:
      // The two bits cannot express receive-only by themselves, so receive-only advertises the
      // same as full, 0x80 plus 0x100, and ResolvePause narrows the result after negotiation.
      word = 0x800001A0;
      break;
    case OMBEL_FC_TX_PAUSE:
      word = 0x80000120;
      break;
    default:
      OMBEL_MSG("%s: Flow control param set incorrectly\n");
      return OMBEL_ERR_CONFIG;
  }
  ombel_wr32(hw, kTxConfigWord, word);
  // ForceLinkWithoutCodes and StopForcing build their register writes from this copy, so it must
  // match what was last advertised.
  hw->mac.tx_config_word = word;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_setup_link_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // A blocked PHY is not an error: the function reports success and leaves the link and the flow
  // control registers as they are.
  if (hw->phy.ops.check_reset_block != nullptr && hw->phy.ops.check_reset_block(hw) != 0) {
    return OMBEL_SUCCESS;
  }
  if (hw->fc.configured_mode == OMBEL_FC_DEFAULT) {
    // OMBEL_FC_DEFAULT is only a request to consult the NVM. It must be replaced by a real mode
    // here, since the later switches on the mode reject unknown values.
    const OMBEL_STATUS status = ombel_set_default_fc_generic(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  // The configured mode is kept as the wish for the next set-up; current_mode is the working value
  // that negotiation may reduce.
  hw->fc.current_mode = hw->fc.configured_mode;
  OMBEL_MSG("%s: After fix-ups FlowControl is now = %x\n", hw->fc.current_mode);
  if (hw->mac.ops.setup_media_link != nullptr) {
    const OMBEL_STATUS status = hw->mac.ops.setup_media_link(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  OMBEL_MSG("%s: Initializing the Flow Control address, type and timer regs\n");
  // 0x8808 is the EtherType of MAC control frames. The two address registers hold the 802.3 pause
  // multicast address in the byte order of RarLow, so its first byte, 0x01, is the lowest byte of
  // 0x00C28001.
  ombel_wr32(hw, kFcType, 0x8808);
  ombel_wr32(hw, kFcAddressHigh, 0x0100);
  ombel_wr32(hw, kFcAddressLow, 0x00C28001);
  ombel_wr32(hw, kFcTimer, hw->fc.pause_time);
  // Comes last because the watermarks depend on current_mode, which the media set-up above may
  // have changed.
  return ombel_set_fc_watermarks_generic(hw);
}

OMBEL_STATUS ombel_setup_fiber_serdes_link_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  if (hw->mac.ops.config_collision_dist != nullptr) hw->mac.ops.config_collision_dist(hw);
  // The configuration word has to be in place before the CTRL write below, so that negotiation
  // starts with the intended pause bits.
  const OMBEL_STATUS status = ombel_commit_fc_settings_generic(hw);
  if (status != OMBEL_SUCCESS) return status;
  OMBEL_MSG("%s: Auto-negotiation enabled\n");
  ombel_wr32(hw, OMBEL_CTRL, ctrl & ~kCtrlAutoSpeed);
  // The flush pushes the write out to the device, so the 1 ms wait starts when it has arrived.
  ombel_flush(hw);
  ombel_msec_delay(1);
  // Fiber without a signal cannot link up, so the wait of up to 500 ms is skipped and success
  // returned; a later link check picks up the cable. Internal SerDes is polled without this test.
  if (hw->phy.media_type != OMBEL_MEDIA_TYPE_INTERNAL_SERDES &&
      (ombel_rd32(hw, OMBEL_CTRL) & kCtrlSignal) == 0) {
    OMBEL_MSG("%s: No signal detected\n");
    return OMBEL_SUCCESS;
  }
  return ombel_poll_fiber_serdes_link_generic(hw);
}

OMBEL_STATUS ombel_poll_fiber_serdes_link_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  bool link = false;
  // At most 50 rounds of 10 ms, so 500 ms in all, ending early as soon as the link is up.
  for (int i = 0; i < 50 && !link; ++i) {
    ombel_msec_delay(10);
    link = (ombel_rd32(hw, OMBEL_STATUS_REG) & kStatusLinkUp) != 0;
  }
  if (!link) {
    OMBEL_MSG("%s: Never got a valid link from auto-neg!!!\n");
    // Set before the check so that ForceLinkWithoutCodes skips its waiting round and forces the
    // link right away if the partner sends no /C/.
    hw->mac.fiber_autoneg_failed = true;
    if (hw->mac.ops.check_for_link != nullptr) {
      const OMBEL_STATUS status = hw->mac.ops.check_for_link(hw);
      if (status != OMBEL_SUCCESS) {
        OMBEL_MSG("%s: Error while checking for link\n");
        return status;
      }
    }
    // Cleared again so that the next regular check starts with a fresh waiting round. A link that
    // is still down is reported as success; only an error from the check is passed on.
    hw->mac.fiber_autoneg_failed = false;
  } else {
    hw->mac.fiber_autoneg_failed = false;
    OMBEL_MSG("%s: Valid Link Found\n");
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_check_for_fiber_link_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  const std::uint32_t status = ombel_rd32(hw, OMBEL_STATUS_REG);
  const std::uint32_t rxcw = ombel_rd32(hw, kRxConfigWord);
  // Light arrives but there is neither link nor /C/, so the partner is probably not negotiating
  // and the link has to be forced.
  if ((ctrl & kCtrlSignal) != 0 && (status & kStatusLinkUp) == 0 && (rxcw & kRxcwCodes) == 0) {
    OMBEL_STATUS result = OMBEL_SUCCESS;
    if (ForceLinkWithoutCodes(hw, &result, __func__)) return result;
  } else if ((ctrl & kCtrlSetLinkUp) != 0 && (rxcw & kRxcwCodes) != 0) {
    // We were forcing the link and the partner has begun to send /C/, so both sides can negotiate
    // again.
    StopForcing(hw, ctrl, __func__);
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_check_for_serdes_link_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  const std::uint32_t status = ombel_rd32(hw, OMBEL_STATUS_REG);
  std::uint32_t rxcw = ombel_rd32(hw, kRxConfigWord);
  // Unlike the fiber check, this one does not ask for a signal bit; missing link and missing /C/
  // are enough.
  if ((status & kStatusLinkUp) == 0 && (rxcw & kRxcwCodes) == 0) {
    OMBEL_STATUS result = OMBEL_SUCCESS;
    if (ForceLinkWithoutCodes(hw, &result, __func__)) return result;
  } else if ((ctrl & kCtrlSetLinkUp) != 0 && (rxcw & kRxcwCodes) != 0) {
    StopForcing(hw, ctrl, __func__);
  } else if ((ombel_rd32(hw, kTxConfigWord) & 0x80000000) == 0) {
    // Reached when negotiation is off and the link was forced earlier. The receive word is read
    // again after 10 us so that the verdict rests on fresh sync bits and not on those from the
    // start of the check.
    ombel_usec_delay(10);
    rxcw = ombel_rd32(hw, kRxConfigWord);
    if ((rxcw & kRxcwSync) == 0) {
      hw->mac.serdes_link_up = false;
      OMBEL_MSG("%s: SERDES: Link down - force failed.\n");
    } else if ((rxcw & kRxcwInvalid) == 0) {
      // Needs sync and no invalid codewords. With sync but invalid codewords neither branch runs,
      // and the previous serdes_link_up value stands.
      hw->mac.serdes_link_up = true;
      OMBEL_MSG("%s: SERDES: Link up - forced.\n");
    }
  }
  // The register is read again because the branches above may have switched negotiation off or on.
  // For a forced link the verdict is already in; the rest judges a negotiated one.
  if ((ombel_rd32(hw, kTxConfigWord) & 0x80000000) == 0) return OMBEL_SUCCESS;
  if ((ombel_rd32(hw, OMBEL_STATUS_REG) & kStatusLinkUp) != 0) {
    ombel_usec_delay(10);
    rxcw = ombel_rd32(hw, kRxConfigWord);
    // The link bit alone is not enough: a negotiated link counts as up only with sync and without
    // invalid codewords.
    if ((rxcw & kRxcwSync) != 0 && (rxcw & kRxcwInvalid) == 0) {
      hw->mac.serdes_link_up = true;
      OMBEL_MSG("%s: SERDES: Link up - autoneg completed successfully.\n");
    } else if ((rxcw & kRxcwSync) != 0) {
      hw->mac.serdes_link_up = false;
      OMBEL_MSG("%s: SERDES: Link down - invalid codewords detected in autoneg.\n");
    } else {
      hw->mac.serdes_link_up = false;
      OMBEL_MSG("%s: SERDES: Link down - no sync.\n");
    }
  } else {
    hw->mac.serdes_link_up = false;
    OMBEL_MSG("%s: SERDES: Link down - autoneg failed\n");
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_check_for_copper_link_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The PHY is only asked while a check is pending, so calls during a stable link cost no PHY
  // access.
  if (!hw->mac.link_check_pending) return OMBEL_SUCCESS;
  bool link = false;
  OMBEL_STATUS status = ombel_phy_has_link_generic(hw, 1, 0, &link);
  if (status != OMBEL_SUCCESS) return status;
  // The pending flag stays set here, so the next call tries again until the link comes up.
  if (!link) return OMBEL_SUCCESS;
  hw->mac.link_check_pending = false;
  (void)ombel_check_downshift_generic(hw);
  // Without negotiation there are no partner abilities to resolve, so the work ends here with
  // OMBEL_ERR_CONFIG. The link has been found by then and the pending flag is already cleared.
  if (!hw->mac.autoneg_enabled) return OMBEL_ERR_CONFIG;
  // Runs before the flow control step, and only once a link has been found.
  if (hw->mac.ops.config_collision_dist != nullptr) hw->mac.ops.config_collision_dist(hw);
  status = ombel_config_fc_after_link_up_generic(hw);
  if (status != OMBEL_SUCCESS) OMBEL_MSG("%s: Error configuring flow control\n");
  return status;
}

OMBEL_STATUS ombel_config_fc_after_link_up_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_STATUS status = OMBEL_SUCCESS;
  const std::uint32_t media = hw->phy.media_type;
  const bool fiber_like = media == OMBEL_MEDIA_TYPE_FIBER || media == OMBEL_MEDIA_TYPE_INTERNAL_SERDES;
  // Puts the present mode into CTRL at once. For fiber and SerDes that applies after failed
  // negotiation, when there is nothing to resolve; for copper the negotiated branch below writes
  // CTRL again with the resolved mode.
  if ((hw->mac.fiber_autoneg_failed && fiber_like) ||
      (!hw->mac.fiber_autoneg_failed && media == OMBEL_MEDIA_TYPE_COPPER)) {
    status = ombel_force_mac_fc_generic(hw);
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: Error forcing flow control settings\n");
      return status;
    }
  }
  if (media == OMBEL_MEDIA_TYPE_COPPER && hw->mac.autoneg_enabled) {
    std::uint16_t phy_status = 0;
    status = ombel_read_phy_reg(hw, 1, &phy_status);
    if (status != OMBEL_SUCCESS) return status;
    // The status register is read twice because some of its bits are latched: the first read
    // returns and releases the old state, the second gives the present one.
    status = ombel_read_phy_reg(hw, 1, &phy_status);
    if (status != OMBEL_SUCCESS) return status;
    // Bit 0x20 reports completed negotiation. Until then the partner register is not meaningful,
    // so the mode is left alone and the call still succeeds.
    if ((phy_status & 0x20) == 0) {
      OMBEL_MSG("%s: Copper PHY and Auto Neg has not completed.\n");
      return OMBEL_SUCCESS;
    }
    std::uint16_t local = 0;
    std::uint16_t partner = 0;
    // Registers 4 and 5 hold our own advertisement and the partner's abilities, with pause at
    // 0x400 and asymmetric pause at 0x800 in both.
    status = ombel_read_phy_reg(hw, 4, &local);
    if (status != OMBEL_SUCCESS) return status;
    status = ombel_read_phy_reg(hw, 5, &partner);
    if (status != OMBEL_SUCCESS) return status;
    ResolvePause(hw, local, partner, 0x400, 0x800, __func__);
    std::uint16_t speed = 0;
    std::uint16_t duplex = 0;
    status = hw->mac.ops.get_link_up_info != nullptr
                 ? hw->mac.ops.get_link_up_info(hw, &speed, &duplex)
                 : OMBEL_ERR_CONFIG;
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: Error getting link speed and duplex\n");
      return status;
    }
    // Pause frames are defined for full duplex only, so half duplex, coded as 1, overrides
    // whatever was resolved.
    if (duplex == 1) hw->fc.current_mode = OMBEL_FC_NONE;
    status = ombel_force_mac_fc_generic(hw);
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: Error forcing flow control settings\n");
      return status;
    }
  }
  if (media == OMBEL_MEDIA_TYPE_INTERNAL_SERDES && hw->mac.autoneg_enabled) {
    if ((ombel_rd32(hw, kPcsLinkStatus) & 0x10000) == 0) {
      OMBEL_MSG("%s: PCS Auto Neg has not completed.\n");
      return OMBEL_SUCCESS;
    }
    const std::uint32_t local = ombel_rd32(hw, kPcsAdvertisement);
    const std::uint32_t partner = ombel_rd32(hw, kPcsPartnerAbility);
    // Same rules as for copper, but the PCS words carry the two pause bits at 0x80 and 0x100.
    ResolvePause(hw, local, partner, 0x80, 0x100, __func__);
    ombel_wr32(hw, kPcsLinkControl, ombel_rd32(hw, kPcsLinkControl) | 0x80);
    status = ombel_force_mac_fc_generic(hw);
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: Error forcing flow control settings\n");
      return status;
    }
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_get_speed_and_duplex_copper_generic(OMBEL_HW* hw, std::uint16_t* speed,
                                                      std::uint16_t* duplex) {
  OMBEL_ENTER();
  const std::uint32_t status = ombel_rd32(hw, OMBEL_STATUS_REG);
  // The fastest speed is tested first, and 10 Mb/s is what remains when neither speed bit is set.
  // The 2500 bit counts only on top of the 1000 bit, and only on one MAC type.
  if ((status & kStatusSpeed1000) != 0) {
    if (hw->mac.type == OMBEL_MAC_ZORPA && (status & kStatusSpeed2500) != 0) {
      *speed = 2500;
      OMBEL_MSG("%s: 2500 Mbs, ");
    } else {
      *speed = 1000;
      OMBEL_MSG("%s: 1000 Mbs, ");
    }
  } else if ((status & kStatusSpeed100) != 0) {
    *speed = 100;
    OMBEL_MSG("%s: 100 Mbs, ");
  } else {
    *speed = 10;
    OMBEL_MSG("%s: 10 Mbs, ");
  }
  // Duplex is a code and not a flag: 2 is full and 1 is half, and the flow control code compares
  // against 1.
  if ((status & kStatusFullDuplex) != 0) {
    *duplex = 2;
    OMBEL_MSG("%s: Full Duplex\n");
  } else {
    *duplex = 1;
    OMBEL_MSG("%s: Half Duplex\n");
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_get_speed_and_duplex_fiber_serdes_generic(OMBEL_HW*, std::uint16_t* speed,
                                                            std::uint16_t* duplex) {
  // Both values are fixed and no register is read, so the result says nothing about whether a link
  // exists.
  OMBEL_ENTER();
  *speed = 1000;
  *duplex = 2;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_validate_mdi_setting_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Settings 0 and 3 are accepted only together with negotiation. The setting is replaced by 1
  // although an error is returned, so the caller hears of the change and a second call succeeds.
  if (!hw->mac.autoneg_enabled && (hw->phy.mdi_setting == 0 || hw->phy.mdi_setting == 3)) {
    OMBEL_MSG("%s: Invalid MDI setting detected\n");
    hw->phy.mdi_setting = 1;
    return OMBEL_ERR_CONFIG;
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_validate_mdi_setting_crossover_generic(OMBEL_HW*) {
  // Accepts every setting, for hardware that needs no restriction when speed is forced.
  OMBEL_ENTER();
  return OMBEL_SUCCESS;
}

// ---- addresses, tables, LEDs ----

OMBEL_STATUS ombel_rar_set_generic(OMBEL_HW* hw, const std::uint8_t* address, std::uint32_t index) {
  OMBEL_ENTER();
  const std::uint32_t low = RarLow(address);
  const std::uint32_t high = RarHigh(address, low);
  // Two banks of 8-byte entries: index 15 is at OMBEL_RAL0 + 0x78, index 16 at 0x54E0 and index 17
  // at 0x54E8.
  const std::uint32_t base = index <= 15 ? OMBEL_RAL0 + 8 * index : kRxAddressHigh16 + 8 * (index - 16);
  ombel_wr32(hw, base, low);
  // A flush after each half keeps the writes separate and in order, so the high half with its bit
  // 31 arrives after the low half is in place.
  ombel_flush(hw);
  ombel_wr32(hw, base + 4, high);
  ombel_flush(hw);
  return OMBEL_SUCCESS;
}

void ombel_init_rx_addrs_generic(OMBEL_HW* hw, std::uint16_t count) {
  OMBEL_ENTER();
  OMBEL_MSG("%s: Programming MAC Address into RAR[0]\n");
  // Goes through the table so that a MAC type with its own address routine is respected. Entry 0
  // is the station address.
  if (hw->mac.ops.rar_set != nullptr) hw->mac.ops.rar_set(hw, hw->mac.current_address, 0);
  OMBEL_MSG("%s: Clearing RAR[1-%u]\n", static_cast<unsigned>(count) - 1);
  const std::uint8_t zero[6] = {};
  // count includes entry 0, so 16 clears entries 1 to 15; the all-zero address leaves bit 31 clear
  // in each.
  for (std::uint32_t i = 1; i < count; ++i) {
    if (hw->mac.ops.rar_set != nullptr) hw->mac.ops.rar_set(hw, zero, i);
  }
}

void ombel_get_mac_addr_generic(OMBEL_HW* hw, std::uint8_t* address) {
  OMBEL_ENTER();
  const std::uint32_t low = ombel_rd32(hw, OMBEL_RAL0);
  const std::uint32_t high = ombel_rd32(hw, OMBEL_RAH0);
  // Reverses RarLow and RarHigh; the narrowing casts on the high half drop bit 31 and everything
  // else above the two address bytes.
  for (int i = 0; i < 4; ++i) address[i] = static_cast<std::uint8_t>(low >> (8 * i));
  address[4] = static_cast<std::uint8_t>(high);
  address[5] = static_cast<std::uint8_t>(high >> 8);
}

OMBEL_STATUS ombel_check_alt_mac_addr_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->nvm.ops.read == nullptr) return OMBEL_ERR_CONFIG;
  std::uint16_t word = 0;
  OMBEL_STATUS status = hw->nvm.ops.read(hw, 0x3, 1, &word);
  if (status != OMBEL_SUCCESS) return status;
  const std::int32_t type = hw->mac.type;
  // Other MAC types have no alternate address to look for, which counts as success.
  if (!(type == 13 || type == 14 || (type >= 16 && type <= 29))) return OMBEL_SUCCESS;
  std::uint16_t pointer = 0;
  status = hw->nvm.ops.read(hw, 0x37, 1, &pointer);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: NVM Read Error\n");
    return status;
  }
  // 0 and 0xFFFF both mean that no alternate address block is present, so the address already in
  // place stays.
  if (pointer == 0 || pointer == 0xFFFF) return OMBEL_SUCCESS;
  if (hw->bus.function >= 1 && hw->bus.function <= 3) {
    // Each function has three words of its own: with a pointer of 0x40, function 2 starts at 0x46.
    pointer = static_cast<std::uint16_t>(pointer + 3 * hw->bus.function);
  }
  std::uint8_t address[6] = {};
  for (std::uint16_t k = 0; k < 3; ++k) {
    status = hw->nvm.ops.read(hw, static_cast<std::uint16_t>(pointer + k), 1, &word);
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: NVM Read Error\n");
      return status;
    }
    // Each NVM word holds two address bytes, the earlier one in its low half.
    address[2 * k] = static_cast<std::uint8_t>(word);
    address[2 * k + 1] = static_cast<std::uint8_t>(word >> 8);
  }
  // A station address must be an individual one, so an address with the group bit set is skipped
  // without an error.
  if ((address[0] & 0x01) != 0) {
    OMBEL_MSG("%s: Ignoring Alternate Mac Address with MC bit set\n");
  } else if (hw->mac.ops.rar_set != nullptr) {
    // Writing entry 0 is enough for the address to take effect, since the default read_mac_addr
    // loads the address from there.
    hw->mac.ops.rar_set(hw, address, 0);
  }
  return OMBEL_SUCCESS;
}

std::uint32_t ombel_hash_mc_addr_generic(OMBEL_HW* hw, const std::uint8_t* address) {
  OMBEL_ENTER();
  // One bit for each table position: 128 registers of 32 bits give a mask of 0xFFF.
  const std::uint32_t mask = 32u * hw->mac.mc_table_size - 1;
  // The table size is a power of two not below 8, so some shift below 32
  // leaves 0xFF; a size outside that rule ends the search at 31 instead of
  // shifting forever.
  std::uint32_t shift = 0;
  while (shift < 31 && (mask >> shift) != 0xFF) ++shift;
  // The selector moves the window to other address bits. The base shift for 128 registers is 4,
  // because 0xFFF >> 4 is 0xFF; selector 3 raises it to 8.
  switch (hw->mac.mc_hash_select) {
    case 1: shift += 1; break;
    case 2: shift += 2; break;
    case 3: shift += 4; break;
    default: break;
  }
  // With shift 4, last bytes AB CD give 0x00A and 0xCD0, so the hash is 0xCDA. The two range tests
  // keep the shift counts valid when the total shift exceeds 8 or reaches 32.
  const std::uint32_t low = shift <= 8 ? static_cast<std::uint32_t>(address[4]) >> (8 - shift) : 0;
  const std::uint32_t high = shift < 32 ? static_cast<std::uint32_t>(address[5]) << shift : 0;
  return mask & (low | high);
}

void ombel_update_mc_addr_list_generic(OMBEL_HW* hw, const std::uint8_t* list, std::uint32_t count) {
  OMBEL_ENTER();
  // The table is rebuilt from the given list alone, so addresses missing from it drop out and a
  // count of 0 empties the filter.
  std::memset(hw->mac.mc_table_shadow, 0, sizeof(hw->mac.mc_table_shadow));
  std::uint32_t registers = hw->mac.mc_table_size;
  // The shadow array has a fixed size, so a larger table size is cut down before the array is
  // indexed.
  if (registers > OMBEL_MC_TABLE_SHADOW_WORDS) registers = OMBEL_MC_TABLE_SHADOW_WORDS;
  if (registers == 0) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t hash = ombel_hash_mc_addr_generic(hw, list + 6 * i);
    // The upper hash bits choose the register and the low five the bit: 0xCDA sets bit 26 of
    // register 102.
    const std::uint32_t reg = (hash >> 5) & (hw->mac.mc_table_size - 1u);
    if (reg < registers) hw->mac.mc_table_shadow[reg] |= 1u << (hash & 31);
  }
  // All registers in range are written, changed or not, which also removes bits left by the
  // previous list.
  for (std::uint32_t i = registers; i-- > 0;) {
    ombel_wr32_array(hw, OMBEL_MTA, i, hw->mac.mc_table_shadow[i]);
  }
  ombel_flush(hw);
}

void ombel_clear_vfta_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // 128 registers of 32 bits cover the 4096 VLAN ids.
  for (std::uint32_t i = 0; i < 128; ++i) {
    ombel_wr32_array(hw, OMBEL_VFTA, i, 0);
    ombel_flush(hw);
  }
}

void ombel_write_vfta_generic(OMBEL_HW* hw, std::uint32_t index, std::uint32_t value) {
  OMBEL_ENTER();
  // Replaces a whole group of 32 VLAN ids, so the caller must pass the bits of the neighbours too.
  // VLAN 100 is bit 4 of index 3.
  ombel_wr32_array(hw, OMBEL_VFTA, index, value);
  ombel_flush(hw);
}

OMBEL_STATUS ombel_valid_led_default_generic(OMBEL_HW* hw, std::uint16_t* data) {
  OMBEL_ENTER();
  const OMBEL_STATUS status =
      hw->nvm.ops.read != nullptr ? hw->nvm.ops.read(hw, 0x4, 1, data) : OMBEL_ERR_CONFIG;
  // A failed read is treated like blank NVM: both end in the default word 0x8911, which is why the
  // function reports success either way.
  if (status != OMBEL_SUCCESS) *data = 0xFFFF;
  if (*data == 0 || *data == 0xFFFF) *data = 0x8911;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_id_led_init_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t word = 0;
  if (hw->nvm.ops.valid_led_default != nullptr) {
    const OMBEL_STATUS status = hw->nvm.ops.valid_led_default(hw, &word);
    if (status != OMBEL_SUCCESS) return status;
  }
  // The on and off images both start as the present register value, so LEDs whose code asks for no
  // change keep their mode in both.
  hw->mac.led_ctrl_default = ombel_rd32(hw, OMBEL_LED_CONTROL);
  hw->mac.led_ctrl_off = hw->mac.led_ctrl_default;
  hw->mac.led_ctrl_on = hw->mac.led_ctrl_default;
  for (std::uint32_t n = 0; n < 4; ++n) {
    // Each nibble of the word describes one LED and its byte in the register. For 0x8911, LEDs 0
    // and 1 have code 1 and stay as they are, LED 2 has code 9 and gets mode 0x0F in both images,
    // and LED 3 has code 8 and gets 0x0E when on and 0x0F when off.
    const std::uint32_t code = (word >> (4 * n)) & 0xF;
    const std::uint32_t field = 0xFFu << (8 * n);
    if (code == 4 || code == 5 || code == 6) {
      hw->mac.led_ctrl_off = (hw->mac.led_ctrl_off & ~field) | (0x0Eu << (8 * n));
    } else if (code == 7 || code == 8 || code == 9) {
      hw->mac.led_ctrl_off = (hw->mac.led_ctrl_off & ~field) | (0x0Fu << (8 * n));
    }
    if (code == 2 || code == 5 || code == 8) {
      hw->mac.led_ctrl_on = (hw->mac.led_ctrl_on & ~field) | (0x0Eu << (8 * n));
    } else if (code == 3 || code == 6 || code == 9) {
      hw->mac.led_ctrl_on = (hw->mac.led_ctrl_on & ~field) | (0x0Fu << (8 * n));
    }
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_setup_led_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Only valid while this routine is the installed entry; a MAC type with its own LED set-up gets
  // an error instead of a mixed state.
  if (hw->mac.ops.setup_led != &ombel_setup_led_generic) return OMBEL_ERR_CONFIG;
  if (hw->phy.media_type == OMBEL_MEDIA_TYPE_FIBER) {
    // The register is saved first so that ombel_cleanup_led_generic can put it back. Copper relies
    // on the images that ombel_id_led_init_generic prepared.
    hw->mac.led_ctrl_default = ombel_rd32(hw, OMBEL_LED_CONTROL);
    ombel_wr32(hw, OMBEL_LED_CONTROL, (hw->mac.led_ctrl_default & ~0xCFu) | 0x0F);
  } else if (hw->phy.media_type == OMBEL_MEDIA_TYPE_COPPER) {
    ombel_wr32(hw, OMBEL_LED_CONTROL, hw->mac.led_ctrl_off);
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_cleanup_led_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Needs a default saved earlier by ombel_id_led_init_generic or, on fiber, by
  // ombel_setup_led_generic.
  ombel_wr32(hw, OMBEL_LED_CONTROL, hw->mac.led_ctrl_default);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_led_on_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->phy.media_type == OMBEL_MEDIA_TYPE_COPPER) {
    ombel_wr32(hw, OMBEL_LED_CONTROL, hw->mac.led_ctrl_on);
  } else if (hw->phy.media_type == OMBEL_MEDIA_TYPE_FIBER) {
    // On fiber the LED hangs on CTRL instead of the LED register. Bit 0x400000 is set for both on
    // and off; 0x40000 makes the difference and is clear when lit.
    ombel_wr32(hw, OMBEL_CTRL, (ombel_rd32(hw, OMBEL_CTRL) & ~0x40000u) | 0x400000);
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_led_off_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->phy.media_type == OMBEL_MEDIA_TYPE_COPPER) {
    ombel_wr32(hw, OMBEL_LED_CONTROL, hw->mac.led_ctrl_off);
  } else if (hw->phy.media_type == OMBEL_MEDIA_TYPE_FIBER) {
    ombel_wr32(hw, OMBEL_CTRL, ombel_rd32(hw, OMBEL_CTRL) | 0x440000);
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_blink_led_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->phy.media_type == OMBEL_MEDIA_TYPE_FIBER) {
    ombel_wr32(hw, OMBEL_LED_CONTROL, 0x8E);
    return OMBEL_SUCCESS;
  }
  std::uint32_t value = hw->mac.led_ctrl_on;
  for (std::uint32_t n = 0; n < 4; ++n) {
    const std::uint32_t mode = (hw->mac.led_ctrl_on >> (8 * n)) & 0x0F;
    // Inversion is taken from the default value, because ombel_id_led_init_generic may have
    // replaced the whole byte, bit 0x40 included, in the on image.
    const bool inverted = ((hw->mac.led_ctrl_default >> (8 * n)) & 0x40) != 0;
    // Only LEDs that are lit in the on image blink: mode 0x0E on a normal output or 0x0F on an
    // inverted one. The others keep their mode.
    if ((mode == 0x0E && !inverted) || (mode == 0x0F && inverted)) {
      value = (value & ~(0x0Fu << (8 * n))) | (0x8Eu << (8 * n));
    }
  }
  ombel_wr32(hw, OMBEL_LED_CONTROL, value);
  return OMBEL_SUCCESS;
}

// ---- bus, semaphore, housekeeping ----

OMBEL_STATUS ombel_get_bus_info_pci_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::uint32_t status = ombel_rd32(hw, OMBEL_STATUS_REG);
  const bool pcix = (status & 0x2000) != 0;
  hw->bus.type = pcix ? OMBEL_BUS_TYPE_PCIX : OMBEL_BUS_TYPE_PCI;
  if (!pcix) {
    hw->bus.speed = (status & 0x800) != 0 ? OMBEL_BUS_SPEED_66 : OMBEL_BUS_SPEED_33;
  } else {
    static constexpr std::uint32_t kPcixSpeed[4] = {OMBEL_BUS_SPEED_66, OMBEL_BUS_SPEED_100,
                                                    OMBEL_BUS_SPEED_133, OMBEL_BUS_SPEED_RESERVED};
    // Bits 14 and 15 index the table, so 0 means 66, 1 means 100 and 2 means 133; 3 is reserved.
    hw->bus.speed = kPcixSpeed[(status >> 14) & 3];
  }
  hw->bus.width = (status & 0x1000) != 0 ? OMBEL_BUS_WIDTH_64 : OMBEL_BUS_WIDTH_32;
  // The function number is refreshed together with the bus data, since the NVM offsets of the
  // individual ports depend on it.
  if (hw->mac.ops.set_lan_function != nullptr) hw->mac.ops.set_lan_function(hw);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_get_bus_info_pcie_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  hw->bus.type = OMBEL_BUS_TYPE_PCI_EXPRESS;
  std::uint16_t link = 0;
  // When the link status cannot be read, speed and width are marked unknown, but the call still
  // succeeds.
  if (ombel_read_pcie_cap_reg(hw, 0x12, &link) != 0) {
    hw->bus.speed = OMBEL_BUS_SPEED_UNKNOWN;
    hw->bus.width = 0;
  } else {
    // The low four bits give the speed code and the next six the lane count: 0x1042 means 5000 and
    // four lanes.
    const std::uint32_t speed = link & 0xF;
    hw->bus.speed = speed == 1 ? OMBEL_BUS_SPEED_2500 : speed == 2 ? OMBEL_BUS_SPEED_5000 : 0;
    hw->bus.width = (link >> 4) & 0x3F;
  }
  if (hw->mac.ops.set_lan_function != nullptr) hw->mac.ops.set_lan_function(hw);
  return OMBEL_SUCCESS;
}

void ombel_set_lan_function_generic(OMBEL_HW* hw) {
  hw->bus.function = static_cast<std::uint16_t>((ombel_rd32(hw, OMBEL_STATUS_REG) >> 2) & 3);
}

void ombel_set_lan_function_pci(OMBEL_HW* hw) {
  std::uint16_t header = 0;
  ombel_read_pci_cfg(hw, 0x0E, &header);
  // Bit 7 of the PCI header type marks a device with several functions. Without it the STATUS bits
  // are ignored and the function is 0.
  hw->bus.function = (header & 0x80) != 0
                         ? static_cast<std::uint16_t>((ombel_rd32(hw, OMBEL_STATUS_REG) >> 2) & 3)
                         : 0;
}

void ombel_set_lan_function_single_port(OMBEL_HW* hw) { hw->bus.function = 0; }

OMBEL_STATUS ombel_get_hw_semaphore_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The number of tries grows with the NVM size; the added 1 guarantees one attempt even when the
  // word count is 0.
  const std::uint32_t limit = static_cast<std::uint32_t>(hw->nvm.word_count) + 1;
  std::uint32_t value = 0;
  bool free = false;
  for (std::uint32_t i = 0; i < limit; ++i) {
    value = ombel_rd32(hw, OMBEL_SW_SEMAPHORE);
    // First stage: bit 0 must read as clear, which shows that no other software holds the device.
    if ((value & 0x1) == 0) {
      free = true;
      break;
    }
    ombel_usec_delay(50);
  }
  if (!free) {
    OMBEL_MSG("%s: Driver can't access device - SMBI bit is set.\n");
    return OMBEL_ERR_NVM;
  }
  for (std::uint32_t i = 0; i < limit; ++i) {
    // Second stage: bit 1 is requested by writing it and is ours only if it reads back as set, so
    // write and read repeat until it sticks.
    ombel_wr32(hw, OMBEL_SW_SEMAPHORE, value | 0x2);
    value = ombel_rd32(hw, OMBEL_SW_SEMAPHORE);
    if ((value & 0x2) != 0) return OMBEL_SUCCESS;
    ombel_usec_delay(50);
  }
  // Gives up what the first stage obtained, so that a failed second stage does not lock others
  // out.
  ombel_put_hw_semaphore_generic(hw);
  OMBEL_MSG("%s: Driver can't access the NVM\n");
  return OMBEL_ERR_NVM;
}

void ombel_put_hw_semaphore_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Clears both stages at once, whichever of them was reached.
  ombel_wr32(hw, OMBEL_SW_SEMAPHORE, ombel_rd32(hw, OMBEL_SW_SEMAPHORE) & ~0x3u);
}

OMBEL_STATUS ombel_acquire_swfw_sync_bounded(OMBEL_HW* hw, std::uint16_t mask, std::uint32_t attempts,
                                             const char* caller, OMBEL_STATUS (*semaphore)(OMBEL_HW*)) {
  // The low half of the register holds the software claims and the high half those of the
  // firmware, so both are tested: mask 0x2 gives 0x00020002.
  const std::uint32_t busy = static_cast<std::uint32_t>(mask) | static_cast<std::uint32_t>(mask) << 16;
  for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
    // A failed semaphore ends the whole attempt; only a resource that is in use leads to another
    // round.
    if (semaphore(hw) != OMBEL_SUCCESS) return OMBEL_ERR_SWFW_SYNC;
    const std::uint32_t sync = ombel_rd32(hw, OMBEL_SW_FW_SYNC);
    if ((sync & busy) == 0) {
      // Only the software half is set. The semaphore protects just this read and write, while the
      // bit itself stays as the lock until ombel_release_swfw_sync_bounded clears it.
      ombel_wr32(hw, OMBEL_SW_FW_SYNC, sync | mask);
      ombel_put_hw_semaphore_generic(hw);
      return OMBEL_SUCCESS;
    }
    // Has to be released before the wait, because the present owner needs the semaphore to clear
    // its own bit.
    ombel_put_hw_semaphore_generic(hw);
    ombel_msec_delay(5);
  }
  (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "%s: Driver can't access resource, SW_FW_SYNC timeout.\n", caller);
  return OMBEL_ERR_SWFW_SYNC;
}

void ombel_release_swfw_sync_bounded(OMBEL_HW* hw, std::uint16_t mask, const char* caller,
                                     OMBEL_STATUS (*semaphore)(OMBEL_HW*)) {
  constexpr std::uint32_t kTries = 200;
  constexpr std::uint32_t kWaitMs = 5;
  const std::uint32_t keep = ~static_cast<std::uint32_t>(mask);
  // Up to 200 tries with 5 ms between them, so at least one second passes before the release is
  // forced.
  for (std::uint32_t attempt = 0; attempt < kTries; ++attempt) {
    if (semaphore(hw) == OMBEL_SUCCESS) {
      ombel_wr32(hw, OMBEL_SW_FW_SYNC, ombel_rd32(hw, OMBEL_SW_FW_SYNC) & keep);
      ombel_put_hw_semaphore_generic(hw);
      return;
    }
    ombel_msec_delay(kWaitMs);
  }
  // The bit is cleared even without the semaphore, since a claim left behind would block the
  // resource for every later user.
  ombel_wr32(hw, OMBEL_SW_FW_SYNC, ombel_rd32(hw, OMBEL_SW_FW_SYNC) & keep);
  (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "%s: SW_FW_SYNC release forced.\n", caller);
}

OMBEL_STATUS ombel_disable_pcie_master_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->bus.type != OMBEL_BUS_TYPE_PCI_EXPRESS) return OMBEL_SUCCESS;
  ombel_wr32(hw, OMBEL_CTRL, ombel_rd32(hw, OMBEL_CTRL) | kCtrlMasterDisable);
  // Waits up to 800 times 100 us, or 80 ms, for requests already under way to finish; a reset
  // should not cut them off.
  for (int i = 0; i < 800; ++i) {
    if ((ombel_rd32(hw, OMBEL_STATUS_REG) & kStatusMasterActive) == 0) return OMBEL_SUCCESS;
    ombel_usec_delay(100);
  }
  OMBEL_MSG("%s: Master requests are pending.\n");
  return OMBEL_ERR_MASTER_REQUESTS_PENDING;
}

OMBEL_STATUS ombel_disable_pcie_master(OMBEL_HW* hw) { return ombel_disable_pcie_master_generic(hw); }

OMBEL_STATUS ombel_enable_pcie_master_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->bus.type == OMBEL_BUS_TYPE_PCI_EXPRESS) {
    ombel_wr32(hw, OMBEL_CTRL, ombel_rd32(hw, OMBEL_CTRL) & ~kCtrlMasterDisable);
  }
  return OMBEL_SUCCESS;
}

void ombel_set_pcie_no_snoop_generic(OMBEL_HW* hw, std::uint32_t bits) {
  OMBEL_ENTER();
  // A value of 0 means leave the setting alone, not clear it; any other value replaces the six low
  // bits as a group.
  if (hw->bus.type != OMBEL_BUS_TYPE_PCI_EXPRESS || bits == 0) return;
  ombel_wr32(hw, kPcieControl, (ombel_rd32(hw, kPcieControl) & ~0x3Fu) | bits);
}

OMBEL_STATUS ombel_get_auto_rd_done_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Polls for about 10 ms until the hardware has loaded its settings from the NVM.
  for (int i = 0; i < 10; ++i) {
    if ((ombel_rd32(hw, OMBEL_EECD) & 0x200) != 0) return OMBEL_SUCCESS;
    ombel_msec_delay(1);
  }
  OMBEL_MSG("%s: Auto read by HW from NVM has not completed.\n");
  return OMBEL_ERR_RESET;
}

void ombel_clear_hw_cntrs_base_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  static constexpr std::uint32_t kCounters[] = {
      0x4000, 0x4008, 0x4010, 0x4014, 0x4018, 0x401C, 0x4020, 0x4028, 0x4030, 0x4038,
      0x4040, 0x4048, 0x404C, 0x4050, 0x4054, 0x4058, 0x4074, 0x4078, 0x407C, 0x4080,
      0x4088, 0x408C, 0x4090, 0x4094, 0x40A0, 0x40A4, 0x40A8, 0x40AC, 0x40B0, 0x40C0,
      0x40C4, 0x40C8, 0x40CC, 0x40D0, 0x40D4, 0x40F0, 0x40F4};
  // These counters clear when read, so the values are thrown away on purpose.
  for (std::uint32_t offset : kCounters) (void)ombel_rd32(hw, offset);
}

void ombel_reset_adaptive_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (!hw->mac.adaptive_ifs_enabled) {
    OMBEL_MSG("%s: Not in Adaptive IFS mode!\n");
    return;
  }
  // The spacing starts at 0; the first increase jumps to 40, and further ones add 10 up to 80.
  hw->mac.ifs_value = 0;
  hw->mac.ifs_min = 40;
  hw->mac.ifs_max = 80;
  hw->mac.ifs_step = 10;
  hw->mac.ifs_ratio = 4;
  hw->mac.ifs_active = false;
  ombel_wr32(hw, kAdaptiveIfs, 0);
}

void ombel_update_adaptive_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (!hw->mac.adaptive_ifs_enabled) {
    OMBEL_MSG("%s: Not in Adaptive IFS mode!\n");
    return;
  }
  OMBEL_MAC_INFO& mac = hw->mac;
  // True when collisions are frequent compared with traffic: 2000 packets and 600 collisions give
  // 2000 < 2400 at ratio 4. The 64-bit product cannot overflow.
  if (static_cast<std::uint64_t>(mac.ifs_tx_packets) <
      static_cast<std::uint64_t>(mac.ifs_collisions) * mac.ifs_ratio) {
    // With little traffic the ratio says nothing, so the spacing only grows above 1000 packets in
    // the period.
    if (mac.ifs_tx_packets > 1000) {
      mac.ifs_active = true;
      if (mac.ifs_value < mac.ifs_max) {
        mac.ifs_value = mac.ifs_value == 0 ? mac.ifs_min
                                           : static_cast<std::uint16_t>(mac.ifs_value + mac.ifs_step);
        ombel_wr32(hw, kAdaptiveIfs, mac.ifs_value);
      }
    }
  } else if (mac.ifs_active && mac.ifs_tx_packets <= 1000) {
    // The spacing goes back to 0 only when traffic has dropped to 1000 packets or fewer; a busy
    // period with few collisions keeps the present value.
    mac.ifs_value = 0;
    mac.ifs_active = false;
    ombel_wr32(hw, kAdaptiveIfs, 0);
  }
}

void ombel_reset_adaptive(OMBEL_HW* hw) { ombel_reset_adaptive_generic(hw); }
void ombel_update_adaptive(OMBEL_HW* hw) { ombel_update_adaptive_generic(hw); }

void ombel_config_collision_dist_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Replaces bits 12 to 21 with 0x3F, a distance of 63, and keeps the rest of the transmit control
  // register.
  ombel_wr32(hw, OMBEL_TX_CONTROL, (ombel_rd32(hw, OMBEL_TX_CONTROL) & 0xFFC00FFF) | 0x3F000);
  ombel_flush(hw);
}

OMBEL_STATUS ombel_write_8bit_ctrl_reg_generic(OMBEL_HW* hw, std::uint32_t reg, std::uint32_t offset,
                                               std::uint8_t data) {
  OMBEL_ENTER();
  // Data sits in the low byte with the offset above it: offset 0x10 with data 0x5A is written as
  // 0x105A.
  ombel_wr32(hw, reg, static_cast<std::uint32_t>(data) | offset << 8);
  // Bit 31 reports that the write is finished. The wait is at most 640 times 5 us, about 3.2 ms.
  for (int i = 0; i < 640; ++i) {
    ombel_usec_delay(5);
    if ((ombel_rd32(hw, reg) & 0x80000000) != 0) return OMBEL_SUCCESS;
  }
  OMBEL_MSG("%s: Reg %08x did not indicate ready\n", reg);
  return OMBEL_ERR_PHY;
}

OMBEL_STATUS ombel_write_8bit_ctrl_reg(OMBEL_HW* hw, std::uint32_t reg, std::uint32_t offset,
                                       std::uint8_t data) {
  return ombel_write_8bit_ctrl_reg_generic(hw, reg, offset, data);
}

void ombel_pcix_mmrbc_workaround_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->bus.type != OMBEL_BUS_TYPE_PCIX) return;
  std::uint16_t command = 0;
  std::uint16_t status = 0;
  ombel_read_pci_cfg(hw, 0xE6, &command);
  ombel_read_pci_cfg(hw, 0xEA, &status);
  // Both fields use the PCI-X code for the maximum read size, where 0 is 512 bytes and each step
  // doubles it.
  const std::uint16_t wanted = (command >> 2) & 3;
  std::uint16_t allowed = (status >> 5) & 3;
  // Code 3, 4096 bytes, is never accepted: a device that asks for 3 and supports 3 is lowered to
  // 2, which is 2048 bytes.
  if (allowed == 3) allowed = 2;
  // The setting is only ever lowered; a smaller value already in place stays.
  if (allowed < wanted) {
    command = static_cast<std::uint16_t>((command & ~0x000Cu) | (allowed << 2));
    (void)ombel_write_pci_cfg(hw, 0xE6, &command);
  }
}

void ombel_stop_adapter(OMBEL_HW* hw, bool* stopped) {
  OMBEL_ENTER();
  // Makes a repeated stop harmless. The caller owns the flag, must initialise it and has to clear
  // it when the adapter is started again.
  if (*stopped) {
    OMBEL_MSG("%s: Exiting because the adapter is already stopped!!!\n");
    return;
  }
  OMBEL_MSG("%s: Masking off all interrupts\n");
  // Interrupts are masked before the reset so that none is raised while the device goes down.
  ombel_wr32(hw, OMBEL_IMC, 0xFFFFFFFF);
  *stopped = true;
  // The flag is already set by now and the result is dropped, so a failed reset still counts as
  // stopped and is not tried again.
  if (hw->mac.ops.reset_hw != nullptr) (void)hw->mac.ops.reset_hw(hw);
}
