// The Frandle link: choosing the link operations for what the PHY
// identification found, the media type and link capabilities from the
// auto-negotiation control register, its protected programming with the
// pipeline restart that makes a change take effect, the backplane speed
// downshift, the laser and rate-select pins of SFP+ ports, the module init
// sequence and the copper link start.
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_frandle.h"
#include "sdk/oxa/adapters/module3/varn_module_id.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"

namespace {

constexpr std::uint32_t kEsdp = 0x00020;
constexpr std::uint32_t kAutoc = 0x042A0;
constexpr std::uint32_t kLinks = 0x042A4;
constexpr std::uint32_t kAutoc2 = 0x042A8;
constexpr std::uint32_t kAnlp1 = 0x042B0;
constexpr std::uint32_t kCoreCtl = 0x14F00;

constexpr std::uint32_t kEsdpSdp0 = 1u << 0;
constexpr std::uint32_t kEsdpSdp3 = 1u << 3;
constexpr std::uint32_t kEsdpSdp5 = 1u << 5;
constexpr std::uint32_t kEsdpSdp0Dir = 1u << 8;
constexpr std::uint32_t kEsdpSdp1Dir = 1u << 9;
constexpr std::uint32_t kEsdpSdp5Dir = 1u << 13;
constexpr std::uint32_t kEsdpSdp0Native = 1u << 16;
constexpr std::uint32_t kEsdpSdp1Native = 1u << 17;

constexpr std::uint32_t kAutocParallelMask = 0x3u << 7;
constexpr std::uint32_t kAutoc1gKx = 1u << 9;
constexpr std::uint32_t kAutocRestart = 1u << 12;
constexpr std::uint32_t kAutocModeMask = 0x7u << 13;
// Top bit of the three-bit link mode field in bits 15:13; the pipeline restart flips it to force a
// change of mode.
constexpr std::uint32_t kAutocModeTop = 1u << 15;
constexpr std::uint32_t kAutocKr = 1u << 16;
constexpr std::uint32_t kAutocKx = 1u << 30;
constexpr std::uint32_t kAutocKx4 = 1u << 31;
// The modes are kept in register position, so they compare directly with a value under
// kAutocModeMask. Together they cover all eight codes of the field.
constexpr std::uint32_t kMode1gNoAn = 0x0000;
constexpr std::uint32_t kMode10gParallel = 0x2000;
constexpr std::uint32_t kMode1gAn = 0x4000;
constexpr std::uint32_t kMode10gSerial = 0x6000;
constexpr std::uint32_t kModeKx4Kx = 0x8000;
constexpr std::uint32_t kModeSgmii = 0xA000;
constexpr std::uint32_t kModeKx4KxKx1g = 0xC000;
constexpr std::uint32_t kModeKx4KxSgmii = 0xE000;
constexpr std::uint32_t kAutoc2SerialMask = 0x3u << 16;
// The value 2 in the two-bit serial field at bits 17:16.
constexpr std::uint32_t kAutoc2Sfi = 0x20000;
constexpr std::uint32_t kAutoc2LinkDisableMask = 0x7u << 28;
constexpr std::uint32_t kLinksAnComplete = 1u << 31;
constexpr std::uint32_t kAnlp1StateMask = 0xFu << 16;
// Held around the pipeline restart when the LESM firmware is enabled, and around the module init
// sequence in every case.
constexpr std::uint32_t kMacCsrSemaphore = 8;

constexpr std::uint32_t kMediaFiber = 1;
constexpr std::uint32_t kMediaFiberSoftRs = 2;
constexpr std::uint32_t kMediaQsfp = 3;
constexpr std::uint32_t kMediaCopper = 4;
constexpr std::uint32_t kMediaBackplane = 5;
constexpr std::uint32_t kMediaCx4 = 6;
constexpr std::uint32_t kPhyTypeUnsupportedModule = 25;
constexpr std::uint32_t kPhyTypeSfp1gModule = 23;

// In these three modes the KX, KX4 and KR bits select what is offered, and only in them do the
// set-up and start routines wait for auto-negotiation.
bool IsBackplaneMode(std::uint32_t mode) {
  return mode == kModeKx4Kx || mode == kModeKx4KxKx1g || mode == kModeKx4KxSgmii;
}

// Waits for backplane auto-negotiation to complete: 45 reads 100 ms apart.
bool AutonegCompleted(VARN_HW* hw) {
  // A link that never completes costs the caller about 4.5 s, since the delay also follows the
  // last read.
  for (int i = 0; i < 45; ++i) {
    if ((varn_rd32(hw, kLinks) & kLinksAnComplete) != 0) return true;
    varn_msec_delay(100);
  }
  return false;
}

// The flush pushes the write out before returning, so that a delay after it, as in the laser
// routines, counts from the pin change.
void WriteEsdp(VARN_HW* hw, std::uint32_t value) {
  varn_wr32(hw, kEsdp, value);
  varn_flush(hw);
}

}  // namespace

// ---- choosing the operations ----

void varn_init_mac_link_ops_frandle(VARN_HW* hw) {
  // Runs from both PHY initialisation and module set-up, so the laser pointers are cleared as well
  // as set: a pointer left from an earlier choice must not survive. The choice rests on the media
  // type, phy.dual_speed_module and phy.brastel_mode, so identification has to come first.
  varn_entering("varn_init_mac_link_ops_frandle");
  VARN_MAC_OPERATIONS& mac = hw->mac.ops;
  // Laser control is the firmware's when manageability runs.
  if (varn_get_media_type(hw) == kMediaFiber && !varn_fw_manageability_active(hw)) {
    mac.disable_tx_laser = varn_tx_laser_disable_multispeed_fiber;
    mac.enable_tx_laser = varn_tx_laser_enable_multispeed_fiber;
    mac.flap_tx_laser = varn_flap_tx_laser_multispeed_fiber;
  } else {
    mac.disable_tx_laser = nullptr;
    mac.enable_tx_laser = nullptr;
    mac.flap_tx_laser = nullptr;
  }
  // A dual-speed module gets the multispeed routine as setup_link, with the plain register routine
  // beside it as setup_mac_link. The rate-select pin is the default, and media type 2 replaces it
  // with the soft variant.
  if (hw->phy.dual_speed_module) {
    mac.setup_link = varn_setup_mac_link_multispeed_fiber;
    mac.setup_mac_link = varn_setup_mac_link_frandle;
    mac.set_rate_select_speed = varn_set_hard_rate_select_speed;
    if (varn_get_media_type(hw) == kMediaFiberSoftRs) mac.set_rate_select_speed = varn_set_soft_rate_select_speed;
    return;
  }
  // The downshift routine is chosen only for backplane media with brastel_mode at most 1 and no
  // LESM firmware enabled. In the remaining cases the register is programmed once per call,
  // without retries.
  if (varn_get_media_type(hw) == kMediaBackplane && hw->phy.brastel_mode <= 1 &&
      !varn_verify_lesm_fw_enabled_frandle(hw)) {
    mac.setup_link = varn_setup_mac_link_brastel;
  } else {
    mac.setup_link = varn_setup_mac_link_frandle;
  }
}

// Tries an external PHY first and a pluggable module second. When neither leaves a type behind,
// the port is marked as having no PHY and the call succeeds, whatever the module probe returned.
VARN_STATUS varn_identify_phy_frandle(VARN_HW* hw) {
  varn_entering("varn_identify_phy_frandle");
  VARN_STATUS status = varn_identify_phy_generic(hw);
  if (status != VARN_SUCCESS) {
    // A copper port needs its external PHY: no module probe.
    if (varn_get_media_type(hw) == kMediaCopper) return status;
    status = varn_identify_module_generic(hw);
  }
  if (hw->phy.type == VARN_PHY_NOT_IDENTIFIED) {
    hw->phy.type = VARN_PHY_NONE;
    return VARN_SUCCESS;
  }
  // An unsupported module overrides the probe's own status, so callers can tell it from a failed
  // read.
  if (hw->phy.type == kPhyTypeUnsupportedModule) return VARN_ERR_SFP_NOT_SUPPORTED;
  return status;
}

VARN_STATUS varn_init_phy_ops_frandle(VARN_HW* hw) {
  varn_entering("varn_init_phy_ops_frandle");
  VARN_PHY_OPERATIONS& phy = hw->phy.ops;
  // The bus pins and byte operations are put in place before identify runs, because identification
  // may probe a module. SDP0 becomes an output driven low, SDP1 an input, and both lose their
  // native function.
  if (hw->device_id == VARN_DEV_ID_FRANDLE_QSFP) {
    hw->phy.shared_i2c_bus = true;
    std::uint32_t esdp = varn_rd32(hw, kEsdp);
    esdp |= kEsdpSdp0Dir;
    esdp &= ~(kEsdpSdp1Dir | kEsdpSdp0 | kEsdpSdp0Native | kEsdpSdp1Native);
    WriteEsdp(hw, esdp);
    phy.read_i2c_byte = varn_read_i2c_byte_frandle;
    phy.write_i2c_byte = varn_write_i2c_byte_frandle;
  }
  // The link operations are chosen whatever the identification found.
  const VARN_STATUS status = phy.identify != nullptr ? phy.identify(hw) : VARN_SUCCESS;
  varn_init_mac_link_ops_frandle(hw);
  if (hw->phy.sfp_type != VARN_SFP_UNKNOWN) phy.reset = nullptr;  // a module has no PHY to reset
  // Must follow varn_init_mac_link_ops_frandle, which has just stored a MAC-only setup_link; a
  // copper port replaces it with the routine that sets up the PHY as well.
  if (varn_get_media_type(hw) == kMediaCopper) {
    hw->mac.ops.setup_link = varn_setup_copper_link_frandle;
    hw->mac.ops.get_link_capabilities = varn_get_copper_link_capabilities_generic;
  }
  if (hw->phy.type == VARN_PHY_TN) {
    phy.setup_link = varn_setup_phy_link_tnx;
    phy.check_link = varn_check_phy_link_tnx;
    phy.get_firmware_version = varn_get_phy_firmware_version_tnx;
  } else if (hw->phy.type == VARN_PHY_COPPER) {
    phy.get_firmware_version = varn_get_phy_firmware_version_generic;
  }
  return status;
}

// ---- media, capabilities, physical layers ----

std::uint32_t varn_get_media_type_frandle(VARN_HW* hw) {
  // An identified copper PHY outranks the device id, so the answer for the same device can change
  // once identification has run.
  const std::uint32_t type = hw->phy.type;
  if (type == VARN_PHY_TN || type == VARN_PHY_COPPER || type == VARN_PHY_UNKNOWN_COPPER) return kMediaCopper;
  switch (hw->device_id) {
    case VARN_DEV_ID_FRANDLE_BACKPLANE_A:
    case VARN_DEV_ID_FRANDLE_BACKPLANE_B:
    case VARN_DEV_ID_FRANDLE_BACKPLANE_KR:
    case VARN_DEV_ID_FRANDLE_COMBO_BACKPLANE:
    case VARN_DEV_ID_FRANDLE_XAUI:
    case VARN_DEV_ID_FRANDLE_LOM:
    case VARN_DEV_ID_FRANDLE_QSFP_B:
      return kMediaBackplane;
    case VARN_DEV_ID_FRANDLE_OTHER_MEDIA:
      return kMediaCx4;
    case VARN_DEV_ID_FRANDLE_COPPER_TN:
    case VARN_DEV_ID_FRANDLE_COPPER:
      return kMediaCopper;
    case VARN_DEV_ID_FRANDLE_SFP:
    case VARN_DEV_ID_FRANDLE_SFP_B:
    case VARN_DEV_ID_FRANDLE_SFP_C:
    case VARN_DEV_ID_FRANDLE_SFP_D:
    case VARN_DEV_ID_FRANDLE_SFP_FCOE:
    case VARN_DEV_ID_FRANDLE_SFP_BYPASS:
    case VARN_DEV_ID_FRANDLE_FIXED_LINK:
      return kMediaFiber;
    case VARN_DEV_ID_FRANDLE_QSFP:
      return kMediaQsfp;
    case VARN_DEV_ID_FRANDLE_SFP_E:
      // This query also has a side effect: it marks the port as dual-speed, which later steers the
      // choice of link operations and the reported capabilities.
      hw->phy.dual_speed_module = true;
      return kMediaFiberSoftRs;
    default:
      return 0;
  }
}

// Derives the speeds from the link mode field unless the model or the module type fixes them.
// Either output pointer may be null.
VARN_STATUS varn_get_link_capabilities_frandle(VARN_HW* hw, std::uint32_t* speed, bool* autoneg) {
  varn_entering("varn_get_link_capabilities_frandle");
  std::uint32_t speeds = 0;
  bool an = false;
  if (hw->mac.fixed_link_model) {
    speeds = VARN_LINK_SPEED_1GB;
  } else if (hw->phy.sfp_type >= 9 && hw->phy.sfp_type <= 14) {
    speeds = VARN_LINK_SPEED_1GB;
    an = true;
  } else {
    // The saved value is preferred because varn_setup_mac_link_frandle narrows the live register
    // to the speeds last asked for; reading that back would make the narrowing permanent.
    const std::uint32_t autoc = hw->mac.link_settings_saved ? hw->mac.saved_autoneg_control : varn_rd32(hw, kAutoc);
    switch (autoc & kAutocModeMask) {
      case kMode1gNoAn: speeds = VARN_LINK_SPEED_1GB; break;
      case kMode10gParallel: speeds = VARN_LINK_SPEED_10GB; break;
      case kMode1gAn: speeds = VARN_LINK_SPEED_1GB; an = true; break;
      case kMode10gSerial: speeds = VARN_LINK_SPEED_10GB; break;
      // Adds 100 Mb/s and then falls into the shared backplane decoding. With KR and KX set, for
      // example, the result is 10 Gb/s, 1 Gb/s and 100 Mb/s.
      case kModeKx4KxSgmii: speeds = VARN_LINK_SPEED_100MB; [[fallthrough]];
      case kModeKx4Kx:
      case kModeKx4KxKx1g:
        if ((autoc & kAutocKr) != 0) speeds |= VARN_LINK_SPEED_10GB;
        if ((autoc & kAutocKx4) != 0) speeds |= VARN_LINK_SPEED_10GB;
        if ((autoc & kAutocKx) != 0) speeds |= VARN_LINK_SPEED_1GB;
        an = true;
        break;
      case kModeSgmii: speeds = VARN_LINK_SPEED_1GB | VARN_LINK_SPEED_100MB; break;
      default: break;
    }
    // Whatever single speed the mode field shows, a dual-speed module can do both. This sits
    // inside the else branch, so a fixed-link model or a 1 Gb/s module type is not widened.
    if (hw->phy.dual_speed_module) {
      speeds |= VARN_LINK_SPEED_10GB | VARN_LINK_SPEED_1GB;
      an = hw->phy.media_type != kMediaQsfp;
    }
  }
  if (speed != nullptr) *speed = speeds;
  if (autoneg != nullptr) *autoneg = an;
  return VARN_SUCCESS;
}

std::uint64_t varn_get_supported_physical_layer_frandle(VARN_HW* hw) {
  const std::uint32_t autoc = varn_rd32(hw, kAutoc);
  const std::uint32_t autoc2 = varn_rd32(hw, kAutoc2);
  // Refreshes phy.type, which decides between the copper and the register path below; a failed
  // identification is ignored and the type it left is used.
  if (hw->phy.ops.identify != nullptr) (void)hw->phy.ops.identify(hw);
  const std::uint32_t type = hw->phy.type;
  if (type == VARN_PHY_TN || type == VARN_PHY_COPPER || type == VARN_PHY_UNKNOWN_COPPER) {
    std::uint16_t ability = 0;
    (void)varn_read_phy_reg(hw, 11, 1, &ability);
    // Each ability bit maps to one layer bit, and several can add up: an ability of 0xA0 has bits
    // 0x20 and 0x80 set and gives 0x2 | 0x4 = 0x6.
    std::uint64_t layer = 0;
    if ((ability & 0x4) != 0) layer |= 0x1;
    if ((ability & 0x20) != 0) layer |= 0x2;
    if ((ability & 0x80) != 0) layer |= 0x4;
    return layer;
  }
  switch (autoc & kAutocModeMask) {
    case kMode1gNoAn:
    case kMode1gAn:
      return (autoc & kAutoc1gKx) != 0 ? 0x600 : varn_get_supported_phy_sfp_layer_generic(hw);
    case kMode10gParallel:
      // The parallel type sits in bits 8:7. A register value of 0x2100 has mode 0x2000 and type
      // 0x100 >> 7 = 2, which gives layer 0x100.
      switch ((autoc & kAutocParallelMask) >> 7) {
        case 2: return 0x100;
        case 1: return 0x80;
        case 0: return 0x1000;
        default: return 0;
      }
    case kMode10gSerial:
      return (autoc2 & kAutoc2SerialMask) == 0 ? 0x800 : varn_get_supported_phy_sfp_layer_generic(hw);
    case kModeKx4Kx:
    case kModeKx4KxKx1g: {
      std::uint64_t layer = 0;
      if ((autoc & kAutocKx) != 0) layer |= 0x200;
      if ((autoc & kAutocKx4) != 0) layer |= 0x80;
      if ((autoc & kAutocKr) != 0) layer |= 0x800;
      return layer;
    }
    default:
      return 0;
  }
}

// ---- programming the auto-negotiation control register ----

VARN_STATUS varn_reset_pipeline_frandle(VARN_HW* hw) {
  // Takes no semaphore itself: with the LESM firmware enabled, the caller must already hold the
  // MAC one, as both callers here do. Any link-disable bits are cleared first, so the restart acts
  // on an enabled link.
  const std::uint32_t autoc2 = varn_rd32(hw, kAutoc2);
  if ((autoc2 & kAutoc2LinkDisableMask) != 0) {
    varn_wr32(hw, kAutoc2, autoc2 & ~kAutoc2LinkDisableMask);
    varn_flush(hw);
  }
  // Kept unchanged so the same mode can be written back at the end. Mode 0x6000, for instance, is
  // written as 0xE000 for the restart and then returns to 0x6000.
  const std::uint32_t autoc = varn_rd32(hw, kAutoc);
  // A change of the link mode is what makes the pipeline pick the new value up.
  varn_wr32(hw, kAutoc, (autoc | kAutocRestart) ^ kAutocModeTop);
  VARN_STATUS status = VARN_ERR_RESET_FAILED;
  // Waits up to 40 ms for the state field to leave zero, sleeping before each read so the restart
  // has time to act.
  for (int i = 0; i < 10; ++i) {
    varn_msec_delay(4);
    if ((varn_rd32(hw, kAnlp1) & kAnlp1StateMask) != 0) {
      status = VARN_SUCCESS;
      break;
    }
  }
  if (status != VARN_SUCCESS) varn_debug("%s: auto negotiation not completed\n", "varn_reset_pipeline_frandle");
  // Done on timeout too; without it the port would stay in the flipped link mode.
  varn_wr32(hw, kAutoc, autoc | kAutocRestart);
  varn_flush(hw);
  return status;
}

// First half of a read-modify-write. When *locked comes back true the semaphore is still held, and
// passing that flag on to varn_write_autoneg_control_frandle releases it.
VARN_STATUS varn_read_autoneg_control_frandle(VARN_HW* hw, bool* locked, std::uint32_t* value) {
  if (locked != nullptr) *locked = false;
  if (varn_verify_lesm_fw_enabled_frandle(hw)) {
    if (varn_mac_acquire_swfw_sync(hw, kMacCsrSemaphore) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
    if (locked != nullptr) *locked = true;
  }
  if (value != nullptr) *value = varn_rd32(hw, kAutoc);
  return VARN_SUCCESS;
}

// Takes over a semaphore the caller already holds and releases it before returning, even when a
// blocked reset means nothing is written. With locked false it acquires the semaphore itself if
// the LESM firmware is enabled.
VARN_STATUS varn_write_autoneg_control_frandle(VARN_HW* hw, std::uint32_t value, bool locked) {
  VARN_STATUS status = VARN_SUCCESS;
  if (!varn_check_reset_blocked(hw)) {
    if (!locked && varn_verify_lesm_fw_enabled_frandle(hw)) {
      if (varn_mac_acquire_swfw_sync(hw, kMacCsrSemaphore) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
      locked = true;
    }
    varn_wr32(hw, kAutoc, value);
    status = varn_reset_pipeline_frandle(hw);
  }
  if (locked) varn_mac_release_swfw_sync(hw, kMacCsrSemaphore);
  return status;
}

// Works out a new register value from the requested speeds and the current link mode, and writes
// it only if it differs, since each write restarts the link pipeline.
VARN_STATUS varn_setup_mac_link_frandle(VARN_HW* hw, std::uint32_t speeds, bool wait) {
  varn_entering("varn_setup_mac_link_frandle");
  const std::uint32_t current = varn_rd32(hw, kAutoc);
  const std::uint32_t autoc2 = varn_rd32(hw, kAutoc2);
  std::uint32_t capabilities = 0;
  bool autoneg = false;
  VARN_STATUS status = varn_get_link_capabilities(hw, &capabilities, &autoneg);
  if (status != VARN_SUCCESS) return status;
  // Speeds the port cannot do are dropped silently; only a request with nothing left is an error.
  speeds &= capabilities;
  if (speeds == 0) return VARN_ERR_LINK_SETUP;

  // Source of the KX4 and KR bits below. They are copied from here, not set outright, so a
  // technology absent from the reference is not switched on, while one cleared by an earlier 1
  // Gb/s request can return from the saved value.
  const std::uint32_t reference = hw->mac.link_settings_saved ? hw->mac.saved_autoneg_control : current;
  const std::uint32_t mode = current & kAutocModeMask;
  std::uint32_t value = current;
  const bool sfi = (autoc2 & kAutoc2SerialMask) == kAutoc2Sfi && (current & kAutoc1gKx) == 0;
  if (IsBackplaneMode(mode)) {
    // With KX4 and KR in the reference and both speeds requested, the bits become 0xC0010000.
    // While brastel_active is set KR is left out, giving 0xC0000000.
    value &= ~(kAutocKx4 | kAutocKx | kAutocKr);
    if ((speeds & VARN_LINK_SPEED_10GB) != 0) {
      value |= reference & kAutocKx4;
      if (!hw->phy.brastel_active) value |= reference & kAutocKr;
    }
    if ((speeds & VARN_LINK_SPEED_1GB) != 0) value |= kAutocKx;
  } else if ((mode == kMode1gNoAn || mode == kMode1gAn) && (current & kAutoc1gKx) == 0) {
    // Leaves a 1 Gb/s mode only when 10 Gb/s is the sole speed left and the serial field selects
    // SFI: mode 0x4000 then becomes 0x6000.
    if (speeds == VARN_LINK_SPEED_10GB && (autoc2 & kAutoc2SerialMask) == kAutoc2Sfi) {
      value = (value & ~kAutocModeMask) | kMode10gSerial;
    }
  } else if (mode == kMode10gSerial && sfi) {
    // The reverse switch, from 10 Gb/s serial to 1 Gb/s. A request that still contains both speeds
    // keeps the current mode.
    if (speeds == VARN_LINK_SPEED_1GB) {
      const bool an = autoneg || hw->phy.type == kPhyTypeSfp1gModule;
      value = (value & ~kAutocModeMask) | (an ? kMode1gAn : kMode1gNoAn);
    }
  }
  // Skipping the write keeps an established link up when nothing changes.
  if (value == current) return VARN_SUCCESS;

  if (hw->mac.ops.write_autoneg_control == nullptr) return VARN_NOT_IMPLEMENTED;
  // The false says that no semaphore is held here, so the operation has to take it if one is
  // needed.
  status = hw->mac.ops.write_autoneg_control(hw, value, false);
  if (status != VARN_SUCCESS) return status;
  // The mode read before the write still holds, because the backplane branch changes only the KX,
  // KX4 and KR bits.
  if (wait && IsBackplaneMode(mode) && !AutonegCompleted(hw)) {
    varn_debug("%s: Autoneg did not complete.\n", "varn_setup_mac_link_frandle");
    status = VARN_ERR_AUTONEG_NOT_COMPLETE;
  }
  varn_msec_delay(50);
  return status;
}

// Restarts the link with the register value already in place. A pipeline timeout is not passed on;
// the call fails only for the semaphore or, with wait set, for unfinished auto-negotiation.
VARN_STATUS varn_start_mac_link_frandle(VARN_HW* hw, bool wait) {
  varn_entering("varn_start_mac_link_frandle");
  bool locked = false;
  if (varn_verify_lesm_fw_enabled_frandle(hw)) {
    const VARN_STATUS status = varn_mac_acquire_swfw_sync(hw, kMacCsrSemaphore);
    if (status != VARN_SUCCESS) return status;
    locked = true;
  }
  (void)varn_reset_pipeline_frandle(hw);
  if (locked) varn_mac_release_swfw_sync(hw, kMacCsrSemaphore);
  const std::uint32_t mode = varn_rd32(hw, kAutoc) & kAutocModeMask;
  if (wait && IsBackplaneMode(mode) && !AutonegCompleted(hw)) {
    varn_debug("%s: Autoneg did not complete.\n", "varn_start_mac_link_frandle");
    varn_msec_delay(50);
    return VARN_ERR_AUTONEG_NOT_COMPLETE;
  }
  varn_msec_delay(50);
  return VARN_SUCCESS;
}

// Tries the full set of technologies first, then once without KR, and puts KR back if that brings
// no link either. A port with no link partner still returns success, since only a failed set-up or
// link check is an error.
VARN_STATUS varn_setup_mac_link_brastel(VARN_HW* hw, std::uint32_t speeds, bool wait) {
  varn_entering("varn_setup_mac_link_brastel");
  // Taken before any set-up call, so the KR test further down sees the bits as they were on entry.
  const std::uint32_t autoc = varn_rd32(hw, kAutoc);
  hw->phy.advertised_speeds = speeds & (VARN_LINK_SPEED_10GB | VARN_LINK_SPEED_1GB | VARN_LINK_SPEED_100MB);
  hw->phy.brastel_active = false;
  VARN_STATUS status = VARN_SUCCESS;
  std::uint32_t speed = 0;
  bool up = false;
  // Checks the link `times` times 100 ms apart; true when the run is over
  // (a failed check or link up).
  auto settled = [&](int times) {
    for (int i = 0; i < times; ++i) {
      varn_msec_delay(100);
      status = varn_check_link(hw, &speed, &up, false);
      if (status != VARN_SUCCESS || up) return true;
    }
    return false;
  };
  auto finish = [&]() {
    if (up && speed == VARN_LINK_SPEED_1GB) {
      varn_debug("%s: Brastel has downgraded the link speed from the maximum advertised\n",
                 "varn_setup_mac_link_brastel");
    }
    return status;
  };
  // Up to three rounds of 500 ms each. Once the register holds the wanted value, the set-up call
  // returns at once and a round is simply more waiting time.
  for (int round = 0; round < 3; ++round) {
    status = varn_setup_mac_link_frandle(hw, speeds, wait);
    if (status != VARN_SUCCESS) return finish();
    if (settled(5)) return finish();
  }
  // Dropping KR makes sense only if KR was offered and KX4 or KX remains to fall back on.
  if ((autoc & kAutocKr) == 0 || (autoc & (kAutocKx4 | kAutocKx)) == 0) return finish();
  // This flag makes varn_setup_mac_link_frandle leave KR out, so it has to be set before the call
  // and cleared before the last one.
  hw->phy.brastel_active = true;
  status = varn_setup_mac_link_frandle(hw, speeds, wait);
  if (status != VARN_SUCCESS) return finish();
  if (settled(6)) return finish();
  hw->phy.brastel_active = false;
  status = varn_setup_mac_link_frandle(hw, speeds, wait);
  return finish();
}

// The PHY is set up before the MAC restarts. The MAC is started even after a PHY failure, and the
// PHY's status is the one returned.
VARN_STATUS varn_setup_copper_link_frandle(VARN_HW* hw, std::uint32_t speeds, bool wait) {
  varn_entering("varn_setup_copper_link_frandle");
  const VARN_STATUS status =
      hw->phy.ops.setup_link_speed != nullptr ? hw->phy.ops.setup_link_speed(hw, speeds, wait) : VARN_SUCCESS;
  (void)varn_start_mac_link_frandle(hw, wait);
  return status;
}

// ---- laser and rate select ----

void varn_tx_laser_disable_multispeed_fiber(VARN_HW* hw) {
  // SDP3 high turns the laser off and low turns it on; nothing is touched while a reset is
  // blocked.
  const std::uint32_t esdp = varn_rd32(hw, kEsdp);
  if (varn_check_reset_blocked(hw)) return;
  WriteEsdp(hw, esdp | kEsdpSdp3);
  varn_usec_delay(100);
}

void varn_tx_laser_enable_multispeed_fiber(VARN_HW* hw) {
  WriteEsdp(hw, varn_rd32(hw, kEsdp) & ~kEsdpSdp3);
  varn_msec_delay(100);
}

void varn_flap_tx_laser_multispeed_fiber(VARN_HW* hw) {
  varn_entering("varn_flap_tx_laser_multispeed_fiber");
  if (varn_check_reset_blocked(hw)) return;
  // The flag allows one flap per request. It is cleared only after the pulse, so a call turned
  // away by a blocked reset leaves the request standing.
  if (hw->mac.laser_flap_pending) {
    varn_tx_laser_disable_multispeed_fiber(hw);
    varn_tx_laser_enable_multispeed_fiber(hw);
    hw->mac.laser_flap_pending = false;
  }
}

// Drives SDP5 high for 10 Gb/s and low for 1 Gb/s. The value must be exactly one speed: a mask
// with both falls into the error branch and leaves the pin alone.
void varn_set_hard_rate_select_speed(VARN_HW* hw, std::uint32_t speed) {
  std::uint32_t esdp = varn_rd32(hw, kEsdp);
  if (speed == VARN_LINK_SPEED_10GB) {
    esdp |= kEsdpSdp5 | kEsdpSdp5Dir;
  } else if (speed == VARN_LINK_SPEED_1GB) {
    esdp = (esdp & ~kEsdpSdp5) | kEsdpSdp5Dir;
  } else {
    varn_debug("%s: Invalid fixed module speed\n", "varn_set_hard_rate_select_speed");
    return;
  }
  WriteEsdp(hw, esdp);
}

// ---- module set-up ----

VARN_STATUS varn_setup_sfp_modules_frandle(VARN_HW* hw) {
  varn_entering("varn_setup_sfp_modules_frandle");
  if (hw->phy.sfp_type == VARN_SFP_UNKNOWN) return VARN_SUCCESS;
  // The module may differ from the one seen at initialisation, so the link operations are chosen
  // again before the sequence runs.
  varn_init_mac_link_ops_frandle(hw);
  hw->phy.ops.reset = nullptr;
  std::uint16_t list_offset = 0;
  std::uint16_t data_offset = 0;
  VARN_STATUS status = varn_get_sfp_init_sequence_offsets(hw, &list_offset, &data_offset);
  // A module without a sequence needs no set-up, and the mode write at the end is skipped as well.
  if (status == VARN_ERR_SFP_NO_INIT_SEQ) return VARN_SUCCESS;
  if (status != VARN_SUCCESS) return status;
  if (varn_mac_acquire_swfw_sync(hw, kMacCsrSemaphore) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;

  // The words run to a 0xFFFF terminator; the walk stops at the end of the
  // 16-bit word space whatever the EEPROM holds.
  bool failed = false;
  std::uint16_t failed_offset = 0;
  // Starts one word past data_offset. The 32-bit counter can reach 0x10000 and end the loop, where
  // a 16-bit one would wrap to 0 and go on.
  for (std::uint32_t offset = std::uint32_t{data_offset} + 1; offset <= 0xFFFF; ++offset) {
    std::uint16_t word = 0;
    if (hw->eeprom.ops.read == nullptr ||
        hw->eeprom.ops.read(hw, static_cast<std::uint16_t>(offset), &word) != VARN_SUCCESS) {
      failed = true;
      failed_offset = static_cast<std::uint16_t>(offset);
      break;
    }
    if (word == 0xFFFF) break;
    varn_wr32(hw, kCoreCtl, word);
    varn_flush(hw);
  }
  // Released on the failure path too, and before the mode write below, because the Frandle write
  // routine may acquire the same semaphore.
  varn_mac_release_swfw_sync(hw, kMacCsrSemaphore);
  varn_msec_delay(hw->eeprom.semaphore_delay_ms);
  if (failed) {
    varn_debug("%s: eeprom read at offset %d failed\n", "varn_setup_sfp_modules_frandle", failed_offset);
    return VARN_ERR_PHY;
  }
  // The OR sets mode bits 14:13, so a saved mode of 0x0000 or 0x4000 becomes 0x6000, 10 Gb/s
  // serial.
  if (hw->mac.ops.write_autoneg_control == nullptr ||
      hw->mac.ops.write_autoneg_control(hw, hw->mac.saved_autoneg_control | kMode10gSerial, false) != VARN_SUCCESS) {
    varn_debug("%s: sfp module setup not complete\n", "varn_setup_sfp_modules_frandle");
    return VARN_ERR_SFP_SETUP_NOT_COMPLETE;
  }
  return VARN_SUCCESS;
}
