// Hosmi family link operations: copper set-up through the PHY, the PCS of
// the SerDes and SGMII paths, link check and speed/duplex report, the
// Marvell dual-media page check and the SerDes power switch.
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_hosmi.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_manage.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"

namespace {

// Sets up and watches the link on copper ports, where a PHY negotiates, and on SerDes or SGMII
// ports, which run through the MAC's PCS registers. Copper set-up first passes through the SerDes
// set-up, which returns at once unless the media type or sgmii_in_use puts the port on the PCS
// path. The link check and the speed report branch on the media type alone, so an SGMII port
// marked as copper goes to the generic copper routines. The PCS status read records its result in
// mac.serdes_link_up, which the link check then uses.
constexpr std::uint32_t kSerdesCtrl = 0x0024;
constexpr std::uint32_t kPhyPowerMgmt = 0x0E14;
constexpr std::uint32_t kPcsConfig = 0x4200;
constexpr std::uint32_t kPcsLctl = 0x4208;
constexpr std::uint32_t kPcsLstat = 0x420C;
constexpr std::uint32_t kPcsAnAdvert = 0x4218;
constexpr std::uint32_t kPcsConfigPowered = 0x8;
constexpr std::uint32_t kLinkModeMask = 0xC00000;
constexpr std::uint32_t kLinkModeSerdes = 0x400000;
constexpr std::uint32_t kLinkModeSgmii = 0x800000;
constexpr std::uint32_t kCtrlExtBit7 = 0x80;

// An SGMII PHY is recorded as copper media, so testing the media type alone would miss it;
// sgmii_in_use brings it onto the PCS path.
bool SerdesPath(const OMBEL_HW* hw) {
  return hw->phy.media_type == OMBEL_MEDIA_TYPE_INTERNAL_SERDES || hw->dev_spec.hosmi.sgmii_in_use;
}

bool HosmiOrJarnel(const OMBEL_HW* hw) {
  return hw->mac.type == OMBEL_MAC_HOSMI || hw->mac.type == OMBEL_MAC_JARNEL;
}

OMBEL_STATUS WritePhy(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  return hw->phy.ops.write_reg != nullptr ? hw->phy.ops.write_reg(hw, offset, data) : OMBEL_ERR_PHY;
}

OMBEL_STATUS ReadPhy(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  return hw->phy.ops.read_reg != nullptr ? hw->phy.ops.read_reg(hw, offset, data) : OMBEL_ERR_PHY;
}

}  // namespace

OMBEL_STATUS ombel_setup_copper_link_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Bit 6 ends up set and bits 11 and 12 cleared, so 0x1801 becomes 0x0041.
  ombel_wr32(hw, OMBEL_CTRL, (ombel_rd32(hw, OMBEL_CTRL) & ~0x1840u) | 0x40);
  const std::int32_t type = hw->mac.type;
  if (type == OMBEL_MAC_LOTTU || type == OMBEL_MAC_FENNET || type == OMBEL_MAC_PEMBRIX || type == OMBEL_MAC_SIBBEL)
    ombel_wr32(hw, kPhyPowerMgmt, ombel_rd32(hw, kPhyPowerMgmt) & ~0x20u);
  // Plain copper returns from this call with success and no register touched; for SGMII the PCS is
  // programmed before the PHY is reset.
  OMBEL_STATUS status = ombel_setup_serdes_link_hosmi(hw);
  if (status != OMBEL_SUCCESS) return status;
  if (hw->dev_spec.hosmi.sgmii_in_use && !hw->phy.reset_blocked) {
    ombel_msec_delay(300);
    status = hw->phy.ops.reset != nullptr ? hw->phy.ops.reset(hw) : OMBEL_SUCCESS;
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: Error resetting the PHY.\n");
      return status;
    }
  }
  const std::uint32_t id = hw->phy.id;
  switch (hw->phy.type) {
    case ombel_phy_m88:
    case ombel_phy_pembrix:
    case ombel_phy_sarvid:
      // The listed IDs take the second-generation set-up; other IDs of these types, such as
      // 0x01410CC0, take the older one.
      if (id == 0x01410C00 || id == 0x01410C90 || id == 0x01410DC0 || id == 0x01410DD0 || id == 0x01410DF0 ||
          id == 0x01410EA0 || id == OMBEL_SARVID_PHY_ID)
        status = ombel_copper_link_setup_m88_gen2(hw);
      else
        status = ombel_copper_link_setup_m88(hw);
      break;
    case ombel_phy_pandrel_3: status = ombel_copper_link_setup_pandrel(hw); break;
    case ombel_phy_lottu: status = ombel_copper_link_setup_moskel(hw); break;
    default: status = OMBEL_ERR_PHY; break;
  }
  if (status != OMBEL_SUCCESS) return status;
  return ombel_setup_copper_link_generic(hw);
}

OMBEL_STATUS ombel_setup_serdes_link_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (!SerdesPath(hw)) return OMBEL_SUCCESS;
  ombel_wr32(hw, kSerdesCtrl, 0x400);
  // The cleared value is kept because the link mode is taken from it below. Bit 7 is the one the
  // shutdown routine sets.
  const std::uint32_t ctrl_ext = ombel_rd32(hw, OMBEL_CTRL_EXT) & ~kCtrlExtBit7;
  ombel_wr32(hw, OMBEL_CTRL_EXT, ctrl_ext);
  std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL) | 0x40;
  if (HosmiOrJarnel(hw)) ctrl |= 0xC0000;
  std::uint32_t lctl = ombel_rd32(hw, kPcsLctl);
  bool autoneg = hw->mac.autoneg_enabled;
  const std::uint32_t link_mode = ctrl_ext & kLinkModeMask;
  // SGMII negotiates even when mac.autoneg_enabled is false, and it skips the CTRL bits that the
  // other modes set below.
  if (link_mode == kLinkModeSgmii) {
    autoneg = true;
    lctl &= ~0x40000u;
  } else {
    // Mode 0x400000 rules out autoneg. Mode 0xC00000 keeps the MAC's setting unless, on Hosmi and
    // Jarnel, bit 14 of NVM word 3 turns it off.
    if (link_mode == kLinkModeSerdes) autoneg = false;
    if (HosmiOrJarnel(hw)) {
      std::uint16_t word = 0;
      const OMBEL_STATUS status =
          hw->nvm.ops.read != nullptr ? hw->nvm.ops.read(hw, 3, 1, &word) : OMBEL_ERR_CONFIG;
      if (status != OMBEL_SUCCESS) {
        OMBEL_MSG("%s: NVM Read Error\n");
        // Leaving here skips the CTRL and PCS_LCTL writes, but the SerDes control and CTRL_EXT
        // writes above have already taken place.
        return status;
      }
      if ((word & 0x4000) != 0) autoneg = false;
    }
    ctrl |= 0x1A01;
    lctl |= 0xC;
  }
  ombel_wr32(hw, OMBEL_CTRL, ctrl);
  // Clearing bits 0, 4, 5 and 16 before the choice drops bit 16 left by an earlier autoneg run and
  // bit 4 left by an earlier forced one.
  lctl &= ~0x10031u;
  if (autoneg) {
    lctl = (lctl | 0x30000) & ~0x80u;
    std::uint32_t advert = ombel_rd32(hw, kPcsAnAdvert) & ~0x180u;
    const std::uint32_t mode = hw->fc.configured_mode;
    // Receive-only pause cannot be advertised by itself, so it offers both pause bits just as full
    // does. Transmit-only offers 0x100, and other modes leave both bits clear.
    if (mode == OMBEL_FC_RX_PAUSE || mode == OMBEL_FC_FULL) advert |= 0x180;
    if (mode == OMBEL_FC_TX_PAUSE) advert |= 0x100;
    ombel_wr32(hw, kPcsAnAdvert, advert);
    OMBEL_MSG("%s: Configuring Autoneg:PCS_LCTL=0x%08X\n", lctl);
  } else {
    lctl |= 0x90;
    OMBEL_MSG("%s: Configuring Forced Link:PCS_LCTL=0x%08X\n", lctl);
  }
  ombel_wr32(hw, kPcsLctl, lctl);
  // With a forced link there is no negotiated pause result, so the configured flow control is
  // forced on the MAC.
  if (!autoneg && !hw->dev_spec.hosmi.sgmii_in_use) (void)ombel_force_mac_fc_generic(hw);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_check_for_link_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->phy.media_type == OMBEL_MEDIA_TYPE_COPPER) return ombel_check_for_copper_link_generic(hw);
  // The two values are thrown away; the PCS read is made for its update of mac.serdes_link_up,
  // which the pending flag below depends on.
  std::uint16_t speed = 0, duplex = 0;
  (void)ombel_get_pcs_speed_and_duplex_hosmi(hw, &speed, &duplex);
  hw->mac.link_check_pending = !hw->mac.serdes_link_up;
  const OMBEL_STATUS status = ombel_config_fc_after_link_up_generic(hw);
  if (status != OMBEL_SUCCESS) OMBEL_MSG("%s: Error configuring flow control\n");
  return status;
}

// A link that is down is not an error: the call succeeds with speed and duplex 0. Bit 2 outranks
// bit 1, so a status of 0xD means 1000 full and 0x3 means 100 half.
OMBEL_STATUS ombel_get_pcs_speed_and_duplex_hosmi(OMBEL_HW* hw, std::uint16_t* speed, std::uint16_t* duplex) {
  OMBEL_ENTER();
  const std::uint32_t lstat = ombel_rd32(hw, kPcsLstat);
  if ((lstat & 0x1) == 0) {
    hw->mac.serdes_link_up = false;
    *speed = 0;
    *duplex = 0;
    return OMBEL_SUCCESS;
  }
  hw->mac.serdes_link_up = true;
  *speed = (lstat & 0x4) != 0 ? 1000 : (lstat & 0x2) != 0 ? 100 : 10;
  *duplex = (lstat & 0x8) != 0 ? 2 : 1;
  if (hw->mac.type == OMBEL_MAC_GASPO) {
    const std::uint32_t status = ombel_rd32(hw, OMBEL_STATUS_REG);
    // The PCS bits decoded above cannot express 2500, so on Gaspo the device status overrides them
    // when bit 12 is set and bit 13 is clear.
    if ((status & 0x1000) != 0 && (status & 0x2000) == 0) {
      *speed = 2500;
      *duplex = 2;
      OMBEL_MSG("%s: 2500 Mbs, ");
      OMBEL_MSG("%s: Full Duplex\n");
    }
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_get_link_up_info_hosmi(OMBEL_HW* hw, std::uint16_t* speed, std::uint16_t* duplex) {
  OMBEL_ENTER();
  if (hw->phy.media_type == OMBEL_MEDIA_TYPE_COPPER)
    return ombel_get_speed_and_duplex_copper_generic(hw, speed, duplex);
  return ombel_get_pcs_speed_and_duplex_hosmi(hw, speed, duplex);
}

OMBEL_STATUS ombel_check_for_link_media_swap(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t page0 = 0, page1 = 0;
  // Register 22 selects the page, so register 1 is read once for each page. Bit 2 of that register
  // is the standard link status bit.
  OMBEL_STATUS status = WritePhy(hw, 22, 0);
  if (status != OMBEL_SUCCESS) return status;
  status = ReadPhy(hw, 1, &page0);
  if (status != OMBEL_SUCCESS) return status;
  status = WritePhy(hw, 22, 1);
  if (status != OMBEL_SUCCESS) return status;
  status = ReadPhy(hw, 1, &page1);
  if (status != OMBEL_SUCCESS) return status;
  std::uint8_t page = 0;
  // The stored number is the register page plus one, which leaves 0 to mean no link. If both pages
  // report link, page 1 wins and the value is 2.
  if ((page1 & 0x4) != 0)
    page = 2;
  else if ((page0 & 0x4) != 0)
    page = 1;
  OMBEL_HOSMI_DEV_SPEC& dev_data = hw->dev_spec.hosmi;
  // Losing link gives 0 and keeps the last active page, so a cable pulled and put back on the same
  // medium does not count as a change.
  if (page != 0 && page != dev_data.active_media_page) {
    dev_data.active_media_page = page;
    dev_data.media_page_changed = true;
  }
  // With link on page 0, that page is selected before the link check runs. Otherwise the check
  // runs with page 1 selected and page 0 is restored afterwards.
  if (page == 1) {
    status = WritePhy(hw, 22, 0);
    if (status != OMBEL_SUCCESS) return status;
    (void)ombel_check_for_link_hosmi(hw);
    return OMBEL_SUCCESS;
  }
  (void)ombel_check_for_link_hosmi(hw);
  return WritePhy(hw, 22, 0);
}

void ombel_shutdown_serdes_link_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The path stays powered while management pass-through is on, because management traffic may
  // still need the link.
  if (!SerdesPath(hw) || ombel_enable_mng_pass_thru(hw)) return;
  ombel_wr32(hw, kPcsConfig, ombel_rd32(hw, kPcsConfig) & ~kPcsConfigPowered);
  ombel_wr32(hw, OMBEL_CTRL_EXT, ombel_rd32(hw, OMBEL_CTRL_EXT) | kCtrlExtBit7);
  ombel_flush(hw);
  ombel_msec_delay(1);
}

void ombel_power_up_serdes_link_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (!SerdesPath(hw)) return;
  ombel_wr32(hw, kPcsConfig, ombel_rd32(hw, kPcsConfig) | kPcsConfigPowered);
  ombel_wr32(hw, OMBEL_CTRL_EXT, ombel_rd32(hw, OMBEL_CTRL_EXT) & ~kCtrlExtBit7);
  // The flush pushes the posted writes out to the device, so that the delay starts after they have
  // arrived.
  ombel_flush(hw);
  ombel_msec_delay(1);
}
