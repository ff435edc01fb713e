// The generic link check on LINKS, the four port LEDs, plain access to the
// auto-negotiation control register, and the link set-up of dual-rate (1 and
// 10 Gb/s) fibre modules that tries 10 Gb/s first and falls back to 1 Gb/s.
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"

namespace {

constexpr std::uint32_t kEsdp = 0x20;
constexpr std::uint32_t kLedControl = 0x200;
constexpr std::uint32_t kAutoc = 0x42A0;
constexpr std::uint32_t kLinks = 0x42A4;

constexpr std::uint32_t kLinksUp = 1u << 30;
constexpr std::uint32_t kLinksAlternative = 1u << 27;
constexpr std::uint32_t kAutocForceLinkUp = 1u << 0;
constexpr std::uint32_t kAutocRestart = 1u << 12;

constexpr std::uint32_t kLedModeMask = 0xF;
constexpr std::uint32_t kLedBlink = 0x80;
constexpr std::uint32_t kLedModeOn = 0xE;
constexpr std::uint32_t kLedModeOff = 0xF;
constexpr std::uint32_t kLedModeLinkActivity = 0x4;
constexpr std::uint32_t kLedCount = 4;

constexpr std::uint8_t kModuleDiagnostics = 0xA2;
constexpr std::uint8_t kRateSelect0 = 110;
constexpr std::uint8_t kRateSelect1 = 118;
constexpr std::uint8_t kRateSelectHigh = 0x08;

constexpr std::uint32_t kMediaFiber = 1;
constexpr std::uint32_t kMediaFiberSoftRate = 2;
constexpr std::uint32_t kMediaFiberQsfp = 3;

// Each LED owns one byte of the control register, so LED 2 starts at bit 16.
std::uint32_t led_shift(std::uint32_t index) { return 8 * index; }

// The presence pin differs between MAC types. Types not listed report no module, so setting
// presence_pin_check on one of them would make varn_check_mac_link_generic report its fibre link
// as down for good.
bool module_present(VARN_HW* hw) {
  const std::uint32_t esdp = varn_rd32(hw, kEsdp);
  switch (hw->mac.type) {
    case VARN_MAC_FRANDLE: return (esdp & 0x4) != 0;
    case VARN_MAC_MENDOEM_X:
    case VARN_MAC_MENDOEM_A: return (esdp & 0x1) != 0;
    default: return false;
  }
}

// Selects the module rate for a speed as the media type asks.
void select_module_rate(VARN_HW* hw, std::uint32_t speed) {
  switch (hw->phy.media_type) {
    case kMediaFiber:
    case kMediaFiberSoftRate: varn_set_rate_select_speed(hw, speed); break;
    case kMediaFiberQsfp: break;
    default: varn_debug("%s: Unexpected media type.\n", "varn_setup_mac_link_multispeed_fiber"); break;
  }
}

// Replaces the high-rate bit of one rate-select byte of the module.
bool rewrite_rate_byte(VARN_HW* hw, std::uint8_t offset, bool high, const char* read_failed,
                       const char* write_failed) {
  std::uint8_t value = 0;
  if (varn_read_i2c_byte(hw, offset, kModuleDiagnostics, &value) != VARN_SUCCESS) {
    varn_debug(read_failed, "varn_set_soft_rate_select_speed");
    return false;
  }
  // The other bits of the byte belong to the module and are kept: 0x41 becomes 0x49 for the high
  // rate and stays 0x41 for the low one.
  value = static_cast<std::uint8_t>((value & ~kRateSelectHigh) | (high ? kRateSelectHigh : 0u));
  if (varn_write_i2c_byte(hw, offset, kModuleDiagnostics, value) != VARN_SUCCESS) {
    varn_debug(write_failed, "varn_set_soft_rate_select_speed");
    return false;
  }
  return true;
}

VARN_STATUS read_autoc(VARN_HW* hw, bool* locked, std::uint32_t* value) {
  if (hw->mac.ops.read_autoneg_control == nullptr) return varn_read_autoc_generic(hw, locked, value);
  return hw->mac.ops.read_autoneg_control(hw, locked, value);
}

VARN_STATUS write_autoc(VARN_HW* hw, std::uint32_t value, bool locked) {
  if (hw->mac.ops.write_autoneg_control == nullptr) return varn_write_autoc_generic(hw, value, locked);
  return hw->mac.ops.write_autoneg_control(hw, value, locked);
}

}  // namespace

// Media kind 2 is left out although it is fibre as well, so its link state comes from LINKS alone.
bool varn_need_crosstalk_fix(VARN_HW* hw) {
  return hw->presence_pin_check && (hw->phy.media_type == kMediaFiber || hw->phy.media_type == kMediaFiberQsfp);
}

VARN_STATUS varn_check_mac_link_generic(VARN_HW* hw, std::uint32_t* speed, bool* up, bool wait) {
  // Without a module the receiver may see the neighbour's signal: trust only the pin.
  if (varn_need_crosstalk_fix(hw) && !module_present(hw)) {
    *up = false;
    *speed = 0;
    // An empty cage is a valid answer, not an error, so callers must look at the flag and not at
    // the status.
    return VARN_SUCCESS;
  }
  // The second read supplies the result; the first one is used for nothing but the comparison and
  // the debug line.
  const std::uint32_t first = varn_rd32(hw, kLinks);
  std::uint32_t links = varn_rd32(hw, kLinks);
  if (first != links)
    varn_debug("%s: LINKS changed from %08X to %08X\n", "varn_check_mac_link_generic", first, links);
  if (wait) {
    *up = false;
    // The bit is tested before each delay, so a link that is already up costs no time. Each step
    // takes 100 ms, so 90 steps wait up to 9 seconds; with zero steps the link is reported as
    // down.
    for (std::uint32_t i = 0; i < hw->mac.link_wait_steps; ++i) {
      if ((links & kLinksUp) != 0) {
        *up = true;
        break;
      }
      varn_msec_delay(100);
      links = varn_rd32(hw, kLinks);
    }
  } else {
    *up = (links & kLinksUp) != 0;
  }
  const bool alternative = (links & kLinksAlternative) != 0;
  // Bits 28 and 29 code the speed, taken from the same read that ended the wait. LINKS =
  // 0x60000000 gives 2, which is 1 Gb/s; 0x70000000 gives 3, which is 10 Gb/s. The speed is filled
  // in even when the link is down.
  switch ((links >> 28) & 3u) {
    case 0:
      *speed = (hw->device_id == VARN_DEV_ID_MENDOEM_A_COPPER_1G_A || hw->device_id == VARN_DEV_ID_MENDOEM_A_COPPER_1G_B)
                   ? VARN_LINK_SPEED_10MB
                   : 0;
      break;
    // The alternative bit turns 100 Mb/s into 5 Gb/s on exactly one MAC type, whereas for code 3
    // it selects 2.5 Gb/s on that type and all later ones.
    case 1:
      *speed = (hw->mac.type == VARN_MAC_MENDO && alternative) ? VARN_LINK_SPEED_5GB : VARN_LINK_SPEED_100MB;
      break;
    case 2: *speed = VARN_LINK_SPEED_1GB; break;
    default:
      *speed = (hw->mac.type >= VARN_MAC_MENDO && alternative) ? VARN_LINK_SPEED_2_5GB : VARN_LINK_SPEED_10GB;
      break;
  }
  return VARN_SUCCESS;
}

VARN_STATUS varn_led_on_generic(VARN_HW* hw, std::uint32_t index) {
  // An index of 4 or more would shift the 32-bit masks by 32 bits or more, which is undefined.
  if (index >= kLedCount) return VARN_ERR_PARAM;
  std::uint32_t led = varn_rd32(hw, kLedControl);
  // Replaces the mode nibble alone: for LED 1 bits 8 to 11 become 0xE. The blink bit lies outside
  // the mask and keeps its state.
  led = (led & ~(kLedModeMask << led_shift(index))) | kLedModeOn << led_shift(index);
  varn_wr32(hw, kLedControl, led);
  varn_flush(hw);
  return VARN_SUCCESS;
}

VARN_STATUS varn_led_off_generic(VARN_HW* hw, std::uint32_t index) {
  if (index >= kLedCount) return VARN_ERR_PARAM;
  std::uint32_t led = varn_rd32(hw, kLedControl);
  led = (led & ~(kLedModeMask << led_shift(index))) | kLedModeOff << led_shift(index);
  varn_wr32(hw, kLedControl, led);
  varn_flush(hw);
  return VARN_SUCCESS;
}

// Records which LED shows link activity by looking for the first one in that mode. If none is, a
// default that depends on the MAC type is recorded; the LED register itself is not changed.
VARN_STATUS varn_init_led_link_act_generic(VARN_HW* hw) {
  const std::uint32_t led = varn_rd32(hw, kLedControl);
  for (std::uint32_t i = 0; i < kLedCount; ++i) {
    if (((led >> led_shift(i)) & kLedModeMask) == kLedModeLinkActivity) {
      hw->mac.activity_led = static_cast<std::uint8_t>(i);
      return VARN_SUCCESS;
    }
  }
  hw->mac.activity_led = (hw->mac.type == VARN_MAC_MENDOEM_X || hw->mac.type == VARN_MAC_MENDOEM_A) ? 1 : 2;
  return VARN_SUCCESS;
}

// Sets the LED blinking, forcing the link up first if there is none. A caller should end it with
// varn_blink_led_stop_generic, which takes the forced link back.
VARN_STATUS varn_blink_led_start_generic(VARN_HW* hw, std::uint32_t index) {
  if (index >= kLedCount) return VARN_ERR_PARAM;
  std::uint32_t speed = 0;
  bool up = false;
  (void)varn_check_link(hw, &speed, &up, false);
  if (!up) {
    // A blinking LED needs a link: force one while there is none.
    bool locked = false;
    std::uint32_t autoc = 0;
    VARN_STATUS status = read_autoc(hw, &locked, &autoc);
    if (status != VARN_SUCCESS) return status;
    // Forcing the link takes effect through a restart, so both bits go out in one write.
    autoc |= kAutocForceLinkUp | kAutocRestart;
    status = write_autoc(hw, autoc, locked);
    if (status != VARN_SUCCESS) return status;
    varn_flush(hw);
    // Gives the forced link time to settle before the LED is switched.
    varn_msec_delay(10);
  }
  std::uint32_t led = varn_rd32(hw, kLedControl);
  led &= ~(kLedModeMask << led_shift(index));
  // The nibble has just been cleared, so the LED blinks in mode 0; for LED 0 the low byte ends
  // with 0x80 set.
  led |= kLedBlink << led_shift(index);
  varn_wr32(hw, kLedControl, led);
  varn_flush(hw);
  return VARN_SUCCESS;
}

VARN_STATUS varn_blink_led_stop_generic(VARN_HW* hw, std::uint32_t index) {
  if (index >= kLedCount) return VARN_ERR_PARAM;
  bool locked = false;
  std::uint32_t autoc = 0;
  VARN_STATUS status = read_autoc(hw, &locked, &autoc);
  if (status != VARN_SUCCESS) return status;
  // No record is kept of whether the start had to force the link, so the force bit is cleared and
  // a restart requested in either case.
  autoc = (autoc & ~kAutocForceLinkUp) | kAutocRestart;
  status = write_autoc(hw, autoc, locked);
  if (status != VARN_SUCCESS) return status;
  std::uint32_t led = varn_rd32(hw, kLedControl);
  // The LED ends in link-activity mode, not in the mode it had before blinking. Unlike the on and
  // off routines, the mask here includes the blink bit.
  led &= ~((kLedModeMask | kLedBlink) << led_shift(index));
  led |= kLedModeLinkActivity << led_shift(index);
  varn_wr32(hw, kLedControl, led);
  varn_flush(hw);
  return VARN_SUCCESS;
}

VARN_STATUS varn_read_autoc_generic(VARN_HW* hw, bool* locked, std::uint32_t* value) {
  *locked = false;
  *value = varn_rd32(hw, kAutoc);
  return VARN_SUCCESS;
}

// The locked flag can be ignored because the matching generic read takes no lock and reports
// false.
VARN_STATUS varn_write_autoc_generic(VARN_HW* hw, std::uint32_t value, bool /*locked*/) {
  varn_wr32(hw, kAutoc, value);
  return VARN_SUCCESS;
}

VARN_STATUS varn_setup_mac_link_multispeed_fiber(VARN_HW* hw, std::uint32_t speed, bool wait) {
  std::uint32_t capable = 0;
  bool autoneg = false;
  VARN_STATUS status = varn_get_link_capabilities(hw, &capable, &autoneg);
  if (status != VARN_SUCCESS) return status;
  // Speeds the port cannot do are dropped at once. If nothing is left, both attempts are skipped
  // and no speed is advertised.
  speed &= capable;
  std::uint32_t highest_tried = 0;
  bool up = false;
  std::uint32_t link_speed = 0;

  if ((speed & VARN_LINK_SPEED_10GB) != 0) {
    select_module_rate(hw, VARN_LINK_SPEED_10GB);
    // The module needs time to change its rate before the MAC is set up for it; the laser is
    // flapped last so that the partner notices the new attempt.
    varn_msec_delay(40);
    status = varn_setup_mac_link(hw, VARN_LINK_SPEED_10GB, wait);
    if (status != VARN_SUCCESS) return status;
    varn_flap_tx_laser(hw);
    // 10 Gb/s gets five looks 100 ms apart, up to half a second, while 1 Gb/s below gets a single
    // one.
    for (int i = 0; i < 5; ++i) {
      varn_msec_delay(100);
      status = varn_check_link(hw, &link_speed, &up, false);
      if (status != VARN_SUCCESS) return status;
      if (up) goto done;
    }
    // If 1 Gb/s fails as well, this sends the port back to 10 Gb/s through a recursive call. That
    // call is given 10 Gb/s alone, so it cannot recurse again.
    highest_tried = VARN_LINK_SPEED_10GB;
  }

  if ((speed & VARN_LINK_SPEED_1GB) != 0) {
    select_module_rate(hw, VARN_LINK_SPEED_1GB);
    varn_msec_delay(40);
    status = varn_setup_mac_link(hw, VARN_LINK_SPEED_1GB, wait);
    if (status != VARN_SUCCESS) return status;
    varn_flap_tx_laser(hw);
    varn_msec_delay(100);
    status = varn_check_link(hw, &link_speed, &up, false);
    if (status != VARN_SUCCESS) return status;
    if (up) goto done;
    if (highest_tried == 0) highest_tried = VARN_LINK_SPEED_1GB;
  }

  // Neither speed gave a link: stay configured for the highest one tried.
  if (highest_tried == VARN_LINK_SPEED_10GB && (speed & VARN_LINK_SPEED_1GB) != 0)
    status = varn_setup_mac_link_multispeed_fiber(hw, highest_tried, wait);

done:
  // The recursive call has stored its single speed in this field, so the full requested set must
  // be written after it. The absence of a link is not turned into an error.
  hw->phy.advertised_speeds = speed & (VARN_LINK_SPEED_10GB | VARN_LINK_SPEED_1GB);
  return status;
}

// Writes the same rate bit to both rate-select bytes of the module. Speeds other than 1 and 10
// Gb/s are refused before any I2C access, and the second byte is left alone if the first could not
// be rewritten.
void varn_set_soft_rate_select_speed(VARN_HW* hw, std::uint32_t speed) {
  bool high = false;
  if (speed == VARN_LINK_SPEED_10GB) {
    high = true;
  } else if (speed != VARN_LINK_SPEED_1GB) {
    varn_debug("%s: Invalid fixed module speed\n", "varn_set_soft_rate_select_speed");
    return;
  }
  if (!rewrite_rate_byte(hw, kRateSelect0, high, "%s: Failed to read Rx Rate Select RS0\n",
                         "%s: Failed to write Rx Rate Select RS0\n"))
    return;
  (void)rewrite_rate_byte(hw, kRateSelect1, high, "%s: Failed to read Rx Rate Select RS1\n",
                          "%s: Failed to write Rx Rate Select RS1\n");
}
