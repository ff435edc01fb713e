// Pause-frame flow control of a 10G port (advertising, resolving against the
// link partner, thresholds and timers) and the division of the receive and
// transmit packet buffers among the traffic classes.
#include <algorithm>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"

namespace {

// Media kinds of phy.media_type.
constexpr std::uint32_t kMediaFiberFirst = 1;
constexpr std::uint32_t kMediaFiberLast = 3;
constexpr std::uint32_t kMediaCopper = 4;
constexpr std::uint32_t kMediaBackplane = 5;

constexpr std::uint32_t kMflcn = 0x4294;
constexpr std::uint32_t kMflcnRxPause = 1u << 3;
constexpr std::uint32_t kMflcnCleared = 0xFFCu;  // bits 2-11
constexpr std::uint32_t kMflcnAlways = 1u << 1;
constexpr std::uint32_t kFccfg = 0x3D00;
constexpr std::uint32_t kFccfgTxPause = 1u << 3;
constexpr std::uint32_t kFccfgCleared = 0x18u;  // bits 3-4
constexpr std::uint32_t kFcrtlBase = 0x3220;
constexpr std::uint32_t kFcrthBase = 0x3260;
constexpr std::uint32_t kFcrtEnable = 0x80000000u;
constexpr std::uint32_t kFcttvBase = 0x3200;
constexpr std::uint32_t kFcrtv = 0x32A0;
constexpr std::uint32_t kRxpbsize = 0x3C00;
constexpr std::uint32_t kTxpbsize = 0xCC00;
constexpr std::uint32_t kTxpbthresh = 0x4950;
constexpr std::uint32_t kXoffHeadroomBytes = 24576;
constexpr std::uint32_t kClasses = 8;
constexpr std::uint32_t kTxBufferBytes = 0x28000;

constexpr std::uint32_t kPcsAdvert = 0x4218;
constexpr std::uint32_t kPcsPartner = 0x421C;
constexpr std::uint32_t kPcsSym = 0x80;
constexpr std::uint32_t kPcsAsym = 0x100;
constexpr std::uint32_t kPcsStatus = 0x420C;
constexpr std::uint32_t kPcsAnComplete = 1u << 16;
constexpr std::uint32_t kPcsAnTimedOut = 1u << 18;
constexpr std::uint32_t kPcsLinkControl = 0x4208;
constexpr std::uint32_t kPcsLinkControlBit18 = 1u << 18;
constexpr std::uint32_t kAutoc = 0x42A0;
// The pause bits sit at 28 and 29 here but at 10 and 11 in the backplane partner register, which
// is why varn_negotiate_fc takes separate masks for the local and the partner word.
constexpr std::uint32_t kAutocSym = 0x10000000u;
constexpr std::uint32_t kAutocAsym = 0x20000000u;
constexpr std::uint32_t kAutocRestart = 1u << 12;
constexpr std::uint32_t kBackplanePartner = 0x42B0;
constexpr std::uint32_t kBackplaneSym = 0x400;
constexpr std::uint32_t kBackplaneAsym = 0x800;
constexpr std::uint32_t kLinks = 0x42A4;
constexpr std::uint32_t kLinksAnComplete = 0x80000000u;
constexpr std::uint32_t kLinks2 = 0x4324;
constexpr std::uint32_t kLinks2PartnerAn = 1u << 6;
constexpr std::uint32_t kPhyAdvert = 0x10;
constexpr std::uint32_t kPhyPartner = 0x13;
constexpr std::uint32_t kPhyAnDevice = 7;
constexpr std::uint16_t kPhySym = 0x400;
constexpr std::uint16_t kPhyAsym = 0x800;

// Fiber ports of the MendoEM_a family whose pause is not negotiated.
constexpr std::uint16_t kFiberWithoutFcAutoneg[] = {VARN_DEV_ID_MENDOEM_A_SFP, VARN_DEV_ID_MENDOEM_A_SFP_N,
                                                    VARN_DEV_ID_MENDOEM_A_QSFP, VARN_DEV_ID_MENDOEM_A_FIXED_LINK};
// Copper ports whose PHY negotiates pause.
constexpr std::uint16_t kCopperWithFcAutoneg[] = {
    VARN_DEV_ID_SULVEK_COPPER_A,     VARN_DEV_ID_SULVEK_COPPER_CHECKED, VARN_DEV_ID_FRANDLE_COPPER_TN,
    VARN_DEV_ID_FRANDLE_COPPER,      VARN_DEV_ID_YARVEL_COPPER,         VARN_DEV_ID_YARVEL_COPPER_B,
    VARN_DEV_ID_MENDO_COPPER,        VARN_DEV_ID_MENDO_COPPER_B,        VARN_DEV_ID_MENDOEM_X_COPPER,
    VARN_DEV_ID_MENDOEM_X_COPPER_1G, VARN_DEV_ID_MENDOEM_A_COPPER_10G,  VARN_DEV_ID_MENDOEM_A_COPPER_1G_A};

// The range takes in both ends, so media kinds 1, 2 and 3 are fibre. The literal cases in
// varn_device_supports_autoneg_fc must stay in step with it.
bool is_fiber(std::uint32_t media) { return media >= kMediaFiberFirst && media <= kMediaFiberLast; }
// Tests the bit instead of comparing for equality, so a mode that carries the transmit bit
// together with others counts too.
bool has_tx_pause(std::uint32_t mode) { return (mode & VARN_FC_TX_PAUSE) != 0; }

// The link without waiting; an empty check_link slot counts as link down.
void read_link(VARN_HW* hw, std::uint32_t* speed, bool* up) {
  *speed = 0;
  *up = false;
  // A failed query counts as link down even if the call had already set the flag. The speed may
  // then hold anything, so callers look at the flag first.
  if (varn_check_link(hw, speed, up, false) != VARN_SUCCESS) *up = false;
}

// The MAC's own slot takes precedence over the plain register read. The plain path does not touch
// locked, so the caller must set it to false beforehand.
VARN_STATUS read_autoc(VARN_HW* hw, bool* locked, std::uint32_t* value) {
  if (hw->mac.ops.read_autoneg_control != nullptr) return hw->mac.ops.read_autoneg_control(hw, locked, value);
  *value = varn_rd32(hw, kAutoc);
  return VARN_SUCCESS;
}

// The locked value has to be the one read_autoc gave for the same update; the plain register path
// has no use for it.
VARN_STATUS write_autoc(VARN_HW* hw, std::uint32_t value, bool locked) {
  if (hw->mac.ops.write_autoneg_control != nullptr) return hw->mac.ops.write_autoneg_control(hw, value, locked);
  varn_wr32(hw, kAutoc, value);
  return VARN_SUCCESS;
}

}  // namespace

// Changes the pause bits in local copies of the present advertisement and then writes back the
// copies that the MAC type and media call for. An unsupported mode is refused before any
// advertisement is written.
VARN_STATUS varn_setup_fc_generic(VARN_HW* hw) {
  static const char* const kName = "varn_setup_fc_generic";
  varn_entering(kName);
  VARN_FC_INFO& fc = hw->flow_control;
  // Receive-only is advertised with the same two bits as full, so a partner could not tell the two
  // apart. Strict mode refuses the request for that reason.
  if (fc.strict_ieee && fc.requested_mode == VARN_FC_RX_PAUSE) {
    varn_debug("%s: varn_fc_rx_pause not valid in strict IEEE mode\n\n", kName);
    return VARN_ERR_INVALID_LINK_SETTINGS;
  }
  // The replacement is stored in the shared record, so the later negotiation and the fallback in
  // varn_fc_autoneg see full and not default.
  if (fc.requested_mode == VARN_FC_DEFAULT) fc.requested_mode = VARN_FC_FULL;

  const std::uint32_t media = hw->phy.media_type;
  // This relies on the order of the MAC type enumerators: types placed before VARN_MAC_YARVEL get
  // the PCS advertisement written below, later ones do not.
  const bool early_mac = hw->mac.type < VARN_MAC_YARVEL;
  // Copies that are not read for the current media stay zero. The switch below still edits them,
  // which does no harm because they are not written for that media.
  std::uint32_t pcs = 0;
  std::uint32_t autoc = 0;
  std::uint16_t phy = 0;
  bool locked = false;
  // The PCS advertisement is read whenever it will be written back, so that
  // only its pause bits change.
  if (is_fiber(media) || media == kMediaBackplane || early_mac) pcs = varn_rd32(hw, kPcsAdvert);
  if (media == kMediaCopper) {
    (void)varn_read_phy_reg(hw, kPhyAdvert, kPhyAnDevice, &phy);
  } else if (media == kMediaBackplane) {
    const VARN_STATUS status = read_autoc(hw, &locked, &autoc);
    if (status != VARN_SUCCESS) return status;
  }

  switch (fc.requested_mode) {
    case VARN_FC_NONE:
      pcs &= ~(kPcsSym | kPcsAsym);
      autoc &= ~(kAutocSym | kAutocAsym);
      phy = static_cast<std::uint16_t>(phy & ~(kPhySym | kPhyAsym));
      break;
    // Both modes set both bits. varn_negotiate_fc tells them apart afterwards by looking at
    // requested_mode.
    case VARN_FC_RX_PAUSE:
    case VARN_FC_FULL:
      pcs |= kPcsSym | kPcsAsym;
      autoc |= kAutocSym | kAutocAsym;
      phy = static_cast<std::uint16_t>(phy | kPhySym | kPhyAsym);
      break;
    // Transmit-only is the asymmetric bit without the symmetric one, so the latter must be cleared
    // as well: a PHY word of 0x0401 becomes 0x0801.
    case VARN_FC_TX_PAUSE:
      pcs = (pcs & ~kPcsSym) | kPcsAsym;
      autoc = (autoc & ~kAutocSym) | kAutocAsym;
      phy = static_cast<std::uint16_t>((phy & ~kPhySym) | kPhyAsym);
      break;
    default:
      varn_debug("%s: Flow control param set incorrectly\n\n", kName);
      return VARN_ERR_CONFIG;
  }

  std::uint32_t logged = pcs;
  if (early_mac) {
    varn_wr32(hw, kPcsAdvert, pcs);
    std::uint32_t control = varn_rd32(hw, kPcsLinkControl);
    // Bit 18 is cleared in strict mode and otherwise goes back as it was read; nothing here sets
    // it.
    if (fc.strict_ieee) control &= ~kPcsLinkControlBit18;
    varn_wr32(hw, kPcsLinkControl, control);
    varn_debug("%s: Set up FC; PCS1GLCTL = 0x%08X\n", kName, control);
    logged = control;
  }
  if (media == kMediaBackplane) {
    // The restart request goes out in the same write as the new pause bits, so that the link is
    // negotiated again with them.
    autoc |= kAutocRestart;
    const VARN_STATUS status = write_autoc(hw, autoc, locked);
    if (status != VARN_SUCCESS) return status;
    logged = autoc;
  } else if (media == kMediaCopper && varn_device_supports_autoneg_fc(hw)) {
    (void)varn_write_phy_reg(hw, kPhyAdvert, kPhyAnDevice, phy);
    logged = phy;
  }
  varn_debug("%s: Set up FC; PCS1GLCTL = 0x%08X\n", kName, logged);
  return VARN_SUCCESS;
}

// Answers from the media type, the device ID and, for fibre, the present link. The result can
// therefore change while the port runs and should not be cached.
bool varn_device_supports_autoneg_fc(VARN_HW* hw) {
  bool supported = false;
  switch (hw->phy.media_type) {
    case 1:
    case 2:
    case 3:
      // Listed devices are refused before the link is queried, so their answer does not depend on
      // link state.
      if (std::find(std::begin(kFiberWithoutFcAutoneg), std::end(kFiberWithoutFcAutoneg), hw->device_id) !=
          std::end(kFiberWithoutFcAutoneg)) {
        supported = false;
      } else {
        std::uint32_t speed = 0;
        bool up = false;
        read_link(hw, &speed, &up);
        // With the link down the speed is unknown and the port counts as capable. With the link up
        // only 1 Gb/s qualifies, the same speed varn_fc_autoneg asks for before it resolves a
        // fibre port.
        supported = !up || speed == VARN_LINK_SPEED_1GB;
      }
      break;
    case kMediaCopper:
      // Copper works from a list of capable devices, so a new copper ID is unsupported until it is
      // added. Backplane below works the other way round and names the single exception.
      supported = std::find(std::begin(kCopperWithFcAutoneg), std::end(kCopperWithFcAutoneg), hw->device_id) !=
                  std::end(kCopperWithFcAutoneg);
      break;
    case kMediaBackplane: supported = hw->device_id != VARN_DEV_ID_MENDOEM_X_BACKPLANE_NO_FC_AN; break;
    default: supported = false; break;
  }
  if (!supported)
    varn_debug("%s: Device %x does not support flow control autoneg\n", "varn_device_supports_autoneg_fc",
               hw->device_id);
  return supported;
}

// Resolves the two advertisements into current_mode. It leaves the negotiated flag to
// varn_fc_autoneg, and a result of no flow control is still a success.
VARN_STATUS varn_negotiate_fc(VARN_HW* hw, std::uint32_t local, std::uint32_t partner, std::uint32_t local_sym,
                              std::uint32_t local_asym, std::uint32_t partner_sym, std::uint32_t partner_asym) {
  static const char* const kName = "varn_negotiate_fc";
  VARN_FC_INFO& fc = hw->flow_control;
  // An all-zero word is taken as no advertisement at all. The copper path starts its words at
  // zero, so a PHY read that delivers nothing ends here too.
  if (local == 0 || partner == 0) {
    varn_debug(
        "%s: Local or link partner's advertised flow control settings are NULL. Local: %x, link partner: %x\n\n",
        kName, local, partner);
    return VARN_ERR_FC_NOT_NEGOTIATED;
  }
  // Reducing both words to flags lets one decision table serve three register layouts.
  const bool ls = (local & local_sym) != 0, la = (local & local_asym) != 0;
  const bool ps = (partner & partner_sym) != 0, pa = (partner & partner_asym) != 0;
  if (ls && ps) {
    // Both sides are symmetric, but a receive-only request was advertised as full. The request
    // decides here, so that this port does not start sending pause frames it was told not to send.
    if (fc.requested_mode == VARN_FC_FULL) {
      fc.current_mode = VARN_FC_FULL;
      varn_debug("%s: Flow Control = FULL.\n", kName);
    } else {
      fc.current_mode = VARN_FC_RX_PAUSE;
      varn_debug("%s: Flow Control=RX PAUSE frames only\n", kName);
    }
  } else if (!ls && la && ps && pa) {
    // This side offers asymmetric only and the partner offers both, for example 0x800 against
    // 0xC00 on copper: this port may send pause frames and the partner obeys them.
    fc.current_mode = VARN_FC_TX_PAUSE;
    varn_debug("%s: Flow Control = TX PAUSE frames only.\n", kName);
  } else if (ls && la && !ps && pa) {
    // The mirror case, for example 0xC00 against 0x800 on copper: the partner sends pause frames
    // and this port obeys them.
    fc.current_mode = VARN_FC_RX_PAUSE;
    varn_debug("%s: Flow Control = RX PAUSE frames only.\n", kName);
  } else {
    // Any other pairing has no common direction. Local 0x400 against partner 0x800, for example,
    // ends here.
    fc.current_mode = VARN_FC_NONE;
    varn_debug("%s: Flow Control = NONE.\n", kName);
  }
  return VARN_SUCCESS;
}

VARN_STATUS varn_fc_autoneg_fiber(VARN_HW* hw) {
  const std::uint32_t status = varn_rd32(hw, kPcsStatus);
  // Completion alone is not enough: a negotiation that has also flagged a time-out is rejected,
  // and the partner word is then not read.
  if ((status & kPcsAnComplete) == 0 || (status & kPcsAnTimedOut) != 0) {
    varn_debug("%s: Auto-Negotiation did not complete or timed out\n", "varn_fc_autoneg_fiber");
    return VARN_ERR_FC_NOT_NEGOTIATED;
  }
  return varn_negotiate_fc(hw, varn_rd32(hw, kPcsAdvert), varn_rd32(hw, kPcsPartner), kPcsSym, kPcsAsym, kPcsSym,
                           kPcsAsym);
}

// Resolves from the backplane registers once LINKS reports that negotiation is complete. The local
// and partner words use different bit positions, hence the two pairs of masks at the end.
VARN_STATUS varn_fc_autoneg_backplane(VARN_HW* hw) {
  if ((varn_rd32(hw, kLinks) & kLinksAnComplete) == 0) {
    varn_debug("%s: Auto-Negotiation did not complete\n", "varn_fc_autoneg_backplane");
    return VARN_ERR_FC_NOT_NEGOTIATED;
  }
  // The extra partner check applies to one MAC type; the short circuit keeps the second register
  // from being read on the others.
  if (hw->mac.type == VARN_MAC_FRANDLE && (varn_rd32(hw, kLinks2) & kLinks2PartnerAn) == 0) {
    varn_debug("%s: Link partner is not AN enabled\n", "varn_fc_autoneg_backplane");
    return VARN_ERR_FC_NOT_NEGOTIATED;
  }
  // The partner register also holds the negotiation state (bits 19:16):
  // only its pause bits take part.
  return varn_negotiate_fc(hw, varn_rd32(hw, kAutoc),
                           varn_rd32(hw, kBackplanePartner) & (kBackplaneSym | kBackplaneAsym), kAutocSym,
                           kAutocAsym, kBackplaneSym, kBackplaneAsym);
}

// Reads both words from the PHY, with no completion check of its own. The results of the reads are
// dropped, so the zero starting values are what turns a failed read into "not negotiated".
VARN_STATUS varn_fc_autoneg_copper(VARN_HW* hw) {
  std::uint16_t local = 0;
  std::uint16_t partner = 0;
  (void)varn_read_phy_reg(hw, kPhyAdvert, kPhyAnDevice, &local);
  (void)varn_read_phy_reg(hw, kPhyPartner, kPhyAnDevice, &partner);
  return varn_negotiate_fc(hw, local, partner, kPhySym, kPhyAsym, kPhySym, kPhyAsym);
}

// Picks the resolver for the media and settles current_mode and negotiated in the shared record.
// It returns nothing; callers read the outcome from there.
void varn_fc_autoneg(VARN_HW* hw) {
  static const char* const kName = "varn_fc_autoneg";
  varn_entering(kName);
  VARN_FC_INFO& fc = hw->flow_control;
  // Starting from the failure code means that each path which runs no resolver, such as link down,
  // an unsupported device or an unknown media type, ends in the fallback below.
  VARN_STATUS status = VARN_ERR_FC_NOT_NEGOTIATED;
  if (fc.autoneg_disabled) {
    varn_debug("%s: Flow control autoneg is disabled\n", kName);
  } else {
    std::uint32_t speed = 0;
    bool up = false;
    read_link(hw, &speed, &up);
    if (!up) {
      varn_debug("%s: The link is down\n", kName);
    } else {
      const std::uint32_t media = hw->phy.media_type;
      if (is_fiber(media)) {
        if (speed == VARN_LINK_SPEED_1GB) status = varn_fc_autoneg_fiber(hw);
      } else if (media == kMediaCopper) {
        if (varn_device_supports_autoneg_fc(hw)) status = varn_fc_autoneg_copper(hw);
      } else if (media == kMediaBackplane) {
        status = varn_fc_autoneg_backplane(hw);
      }
    }
  }
  if (status == VARN_SUCCESS) {
    // current_mode has already been set by varn_negotiate_fc at this point.
    fc.negotiated = true;
  } else {
    fc.negotiated = false;
    // Without a negotiated result the port uses what was requested, whatever the partner would
    // have wanted.
    fc.current_mode = fc.requested_mode;
  }
}

// Validates the settings, negotiates, then programs the registers in that order. The receive
// buffer sizes must already be in place, because the thresholds of classes without transmit pause
// are computed from them.
VARN_STATUS varn_fc_enable_generic(VARN_HW* hw) {
  static const char* const kName = "varn_fc_enable_generic";
  varn_entering(kName);
  VARN_FC_INFO& fc = hw->flow_control;
  if (fc.pause_time == 0) return VARN_ERR_INVALID_LINK_SETTINGS;
  // The mode in use after negotiation is the negotiated or, failing that,
  // the requested one: the water marks must hold for either.
  if (has_tx_pause(fc.current_mode) || has_tx_pause(fc.requested_mode) || fc.requested_mode == VARN_FC_DEFAULT) {
    for (std::uint32_t i = 0; i < kClasses; ++i) {
      // A high mark of zero means the class sends no pause frames, so its low mark is not looked
      // at.
      if (fc.high_water[i] == 0) continue;
      // The low mark must be nonzero and strictly below the high one: 96 with 96 is refused, since
      // pausing and resuming would share one level.
      if (fc.low_water[i] == 0 || fc.low_water[i] >= fc.high_water[i]) {
        varn_debug("%s: Invalid water mark configuration\n", kName);
        return VARN_ERR_INVALID_LINK_SETTINGS;
      }
    }
  }
  // Either route leaves its result in current_mode, which everything below depends on.
  if (hw->mac.ops.fc_autoneg != nullptr) {
    hw->mac.ops.fc_autoneg(hw);
  } else {
    varn_fc_autoneg(hw);
  }

  // The old mode bits are dropped first, so that a change from full to none really switches both
  // directions off while unrelated bits survive.
  std::uint32_t mflcn = varn_rd32(hw, kMflcn) & ~kMflcnCleared;
  std::uint32_t fccfg = varn_rd32(hw, kFccfg) & ~kFccfgCleared;
  switch (fc.current_mode) {
    case VARN_FC_NONE: break;
    case VARN_FC_RX_PAUSE: mflcn |= kMflcnRxPause; break;
    case VARN_FC_TX_PAUSE: fccfg |= kFccfgTxPause; break;
    case VARN_FC_FULL:
      mflcn |= kMflcnRxPause;
      fccfg |= kFccfgTxPause;
      break;
    // Returning here leaves both registers untouched, because the new values exist only in local
    // variables so far.
    default:
      varn_debug("%s: Flow control param set incorrectly\n\n", kName);
      return VARN_ERR_CONFIG;
  }
  varn_wr32(hw, kMflcn, mflcn | kMflcnAlways);
  varn_wr32(hw, kFccfg, fccfg);

  for (std::uint32_t i = 0; i < kClasses; ++i) {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    if (has_tx_pause(fc.current_mode) && fc.high_water[i] != 0) {
      // The shift multiplies the marks by 1024 and the top bit enables the threshold: a low mark
      // of 64 gives 0x80010000.
      low = fc.low_water[i] << 10 | kFcrtEnable;
      high = fc.high_water[i] << 10 | kFcrtEnable;
    } else {
      // Without transmit pause the high threshold sits at the buffer's end
      // less the XOFF headroom; a class without such a buffer gets none.
      const std::uint32_t size = varn_rd32(hw, kRxpbsize + 4 * i);
      // The enable bit stays clear here. A buffer of 0x80000 bytes gives 0x7A000; the comparison
      // keeps a buffer of 0x6000 bytes or less from wrapping to a huge threshold.
      high = size > kXoffHeadroomBytes ? size - kXoffHeadroomBytes : 0u;
    }
    varn_wr32(hw, kFcrtlBase + 4 * i, low);
    varn_wr32(hw, kFcrthBase + 4 * i, high);
  }
  // The multiplication copies the pause time into both halves of the word, 0x0680 becoming
  // 0x06800680. Each register thus serves two classes and four registers cover all eight.
  const std::uint32_t timer = std::uint32_t{fc.pause_time} * 0x10001u;
  for (std::uint32_t i = 0; i < 4; ++i) varn_wr32(hw, kFcttvBase + 4 * i, timer);
  // Half the pause time, 0x340 for 0x680, so that a pause still needed can be renewed before the
  // partner's timer runs out.
  varn_wr32(hw, kFcrtv, fc.pause_time / 2u);
  return VARN_SUCCESS;
}

// Splits the receive space by strategy and the transmit space evenly, then zeroes the classes not
// in use. A strategy other than the two handled leaves the receive sizes of the first n classes as
// they are.
void varn_set_rx_packet_buffers_generic(VARN_HW* hw, std::int32_t count, std::uint32_t headroom_kb,
                                        std::int32_t strategy) {
  varn_entering("varn_set_rx_packet_buffers_generic");
  // At least one buffer and at most one per traffic class.
  const std::uint32_t n = count <= 0 ? 1u : std::min<std::uint32_t>(static_cast<std::uint32_t>(count), kClasses);
  // Headroom larger than the buffer gives zero space instead of an unsigned wrap.
  const std::uint32_t space = hw->mac.rx_buffer_kb > headroom_kb ? hw->mac.rx_buffer_kb - headroom_kb : 0u;
  if (strategy == VARN_PBA_EQUAL) {
    // The division is done in KB and its remainder is left unassigned: 512 KB over 3 classes gives
    // 170 each and leaves 2 over.
    for (std::uint32_t i = 0; i < n; ++i) varn_wr32(hw, kRxpbsize + 4 * i, (space / n) << 10);
  } else if (strategy == VARN_PBA_WEIGHTED) {
    const std::uint32_t first = n / 2;
    // Each class in the first half gets five quarters of an equal share and the second half
    // divides the rest. With 512 KB and 8 classes that is 80 KB for the first four and (512 - 320)
    // / 4 = 48 KB for the others. One class gives first = 0, so it receives the whole space.
    const std::uint32_t weighted = (space * 5) / (n * 4);
    const std::uint32_t rest = (space - std::min(space, weighted * first)) / (n - first);
    for (std::uint32_t i = 0; i < n; ++i) varn_wr32(hw, kRxpbsize + 4 * i, (i < first ? weighted : rest) << 10);
  }
  const std::uint32_t tx = kTxBufferBytes / n;
  for (std::uint32_t i = 0; i < n; ++i) {
    varn_wr32(hw, kTxpbsize + 4 * i, tx);
    // The threshold is in KB and lies 10 below the buffer size: 150 for one class, 10 for eight.
    // The cap of eight classes keeps the subtraction from going below zero.
    varn_wr32(hw, kTxpbthresh + 4 * i, tx / 1024 - 10);
  }
  // Sizes left by an earlier set-up with more classes must go, or the buffers would add up to more
  // than the memory. varn_fc_enable_generic then reads zero for these classes and gives them no
  // threshold.
  for (std::uint32_t i = n; i < kClasses; ++i) {
    varn_wr32(hw, kRxpbsize + 4 * i, 0);
    varn_wr32(hw, kTxpbsize + 4 * i, 0);
    varn_wr32(hw, kTxpbthresh + 4 * i, 0);
  }
}
