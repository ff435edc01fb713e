// Hosmi family media detection (copper, internal SerDes, SGMII, pluggable
// module), the PHY params initialiser, the SGMII PHY over MDIO or I2C, the
// Marvell register scripts, the low-power link-up settings, power-down and
// EMI register access.
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_hosmi.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_manage.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"
#include "sdk/oxa/adapters/module0/ombel_zorpa.h"

namespace {

// Works out which medium the port has and installs the PHY functions that suit it. Media detection
// has to run first, because the params initialiser chooses register access, reset and address
// search from the media_type and sgmii_in_use it leaves behind. The initialiser installs register
// access before it reads the PHY ID, and that ID then selects the type-specific operations. Later
// calls such as the register scripts and the power settings reach the hardware through those
// operations or through MAC registers.
constexpr std::uint32_t kMdicnfg = 0x0E04;
constexpr std::uint32_t kPhyPowerMgmt = 0x0E14;
constexpr std::uint32_t kLinkModeMask = 0xC00000;
constexpr std::uint32_t kLinkModeCopper = 0x000000;
constexpr std::uint32_t kLinkModeSerdes = 0x400000;
constexpr std::uint32_t kLinkModeSgmii = 0x800000;
constexpr std::uint32_t kLinkModeModule = 0xC00000;
constexpr std::uint32_t kCtrlExtI2cEnable = 0x2000000;
constexpr std::uint32_t kCtrlExtBit7 = 0x80;
constexpr std::uint32_t kMdioExternal = 0x80000000;
constexpr std::uint32_t kMdicnfgBit30 = 0x40000000;

// Module bytes (SFF-8472 numbering) and their values.
constexpr std::uint16_t kSfpIdentifier = 0;
constexpr std::uint16_t kSfpEthernetCompliance = 6;
constexpr std::uint8_t kSfpOnBoard = 2;
constexpr std::uint8_t kSfpPluggable = 3;
constexpr std::uint8_t kSfp1000Sx = 0x01;
constexpr std::uint8_t kSfp1000Lx = 0x02;
constexpr std::uint8_t kSfp1000T = 0x08;
constexpr std::uint8_t kSfp100Fx = 0x20;

constexpr std::uint32_t kM88Dual = 0x01410C90;
constexpr std::uint32_t kM88E1512 = 0x01410DD0;
constexpr std::uint32_t kM88E1543 = 0x01410EA0;

// One step of a register script. Register 22 switches the page, so the same register number can
// mean different registers at different points, and the steps must stay in order.
struct PhyWrite {
  std::uint8_t reg;
  std::uint16_t value;
};
constexpr PhyWrite kM88E1512Script[] = {
    {22, 0x00FF}, {17, 0x214B}, {16, 0x2144}, {17, 0x0C28}, {16, 0x2146}, {17, 0xB233}, {16, 0x214D},
    {17, 0xCC0C}, {16, 0x2159}, {22, 0x00FB}, {7, 0x000D},  {22, 0x0012}, {20, 0x8001}, {22, 0x0000}};
// Differs from the script above in two values, 0xDC0C and 0xC00D, and in an extra write to
// register 0 on page 1. Both scripts end by selecting page 0, which ordinary register access
// expects.
constexpr PhyWrite kM88E1543Script[] = {
    {22, 0x00FF}, {17, 0x214B}, {16, 0x2144}, {17, 0x0C28}, {16, 0x2146}, {17, 0xB233},
    {16, 0x214D}, {17, 0xDC0C}, {16, 0x2159}, {22, 0x00FB}, {7, 0xC00D},  {22, 0x0012},
    {20, 0x8001}, {22, 0x0001}, {0, 0x9140},  {22, 0x0000}};

OMBEL_STATUS ReadPhy(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  return hw->phy.ops.read_reg != nullptr ? hw->phy.ops.read_reg(hw, offset, data) : OMBEL_ERR_PHY;
}

// A missing operation gives OMBEL_ERR_PHY, so a script cannot appear to succeed without having
// written anything.
OMBEL_STATUS WritePhy(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  return hw->phy.ops.write_reg != nullptr ? hw->phy.ops.write_reg(hw, offset, data) : OMBEL_ERR_PHY;
}

// Stops at the first failed write, which may leave another page selected. After the last write a
// software reset commits the changes, and a missing reset operation counts as success. The call
// then blocks for a full second, so it does not belong on a path that must be quick.
template <std::size_t N>
OMBEL_STATUS RunScript(OMBEL_HW* hw, const PhyWrite (&script)[N], const char* function) {
  for (const PhyWrite& w : script) {
    const OMBEL_STATUS status = WritePhy(hw, w.reg, w.value);
    if (status != OMBEL_SUCCESS) return status;
  }
  const OMBEL_STATUS status = hw->phy.ops.sw_reset != nullptr ? hw->phy.ops.sw_reset(hw) : OMBEL_SUCCESS;
  if (status != OMBEL_SUCCESS) {
    (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "%s: Error committing the PHY changes\n", function);
    return status;
  }
  ombel_msec_delay(1000);
  return OMBEL_SUCCESS;
}

// The register that says how the SGMII PHY is reached: MDIC on Hosmi and
// Jarnel, MDICNFG on Lottu to Sibbel; 0 for the other types.
std::uint32_t MdioConfigRegister(const OMBEL_HW* hw) {
  if (hw->mac.type == OMBEL_MAC_HOSMI || hw->mac.type == OMBEL_MAC_JARNEL) return OMBEL_MDIC;
  // The range test relies on the order of the MAC type values, so a new type placed between these
  // two would be sent to MDICNFG as well.
  if (hw->mac.type >= OMBEL_MAC_LOTTU && hw->mac.type <= OMBEL_MAC_SIBBEL) return kMdicnfg;
  return 0;
}

bool IsLottuInternalPhy(std::uint32_t id) { return id == OMBEL_LOTTU_PHY_ID || id == OMBEL_LOTTU_PHY_ID_B; }
bool IsPandrel3(std::uint32_t id) { return id == OMBEL_PANDREL_3_PHY_ID || id == OMBEL_PANDREL_3_PHY_ID_B; }

}  // namespace

// ---- media detection ----

OMBEL_STATUS ombel_detect_media_type_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_HOSMI_DEV_SPEC& dev_data = hw->dev_spec.hosmi;
  // Both flags are cleared before any early return, so a repeated detection cannot keep the answer
  // for a module that has since been removed.
  dev_data.sgmii_in_use = false;
  dev_data.sfp_module_present = false;
  std::uint32_t ctrl_ext = ombel_rd32(hw, OMBEL_CTRL_EXT);
  const std::uint32_t link_mode = ctrl_ext & kLinkModeMask;
  if (link_mode == kLinkModeCopper) {
    hw->phy.media_type = OMBEL_MEDIA_TYPE_COPPER;
    return OMBEL_SUCCESS;
  }
  if (link_mode == kLinkModeSerdes) {
    hw->phy.media_type = OMBEL_MEDIA_TYPE_INTERNAL_SERDES;
    return OMBEL_SUCCESS;
  }
  // An SGMII PHY reached over MDIO needs no module lookup. One reached over I2C falls through to
  // the module read, as does mode 0xC00000.
  if (link_mode == kLinkModeSgmii && ombel_sgmii_uses_mdio_hosmi(hw)) {
    hw->phy.media_type = OMBEL_MEDIA_TYPE_COPPER;
    dev_data.sgmii_in_use = true;
    return OMBEL_SUCCESS;
  }
  const OMBEL_STATUS status = ombel_set_sfp_media_type_hosmi(hw);
  // Without a usable answer from the module, the link mode decides: SGMII becomes copper with
  // sgmii_in_use set, and the module mode becomes internal SerDes. An unrecognised module still
  // returns success, while a failed read returns its error with the fallback in place.
  if (status != OMBEL_SUCCESS || hw->phy.media_type == OMBEL_MEDIA_TYPE_UNKNOWN) {
    hw->phy.media_type = OMBEL_MEDIA_TYPE_INTERNAL_SERDES;
    if (link_mode == kLinkModeSgmii) {
      hw->phy.media_type = OMBEL_MEDIA_TYPE_COPPER;
      dev_data.sgmii_in_use = true;
    }
    return status;
  }
  // The module's answer replaces the configured link mode: a 1000T module on a port in mode
  // 0xC00000 moves it to 0x800000. A 100FX module leaves the mode alone.
  if ((dev_data.sfp_compliance & kSfp100Fx) == 0) {
    // The register is read again because the module lookup has changed bit 7 since the first read,
    // and writing the old copy would undo that.
    ctrl_ext = ombel_rd32(hw, OMBEL_CTRL_EXT) & ~kLinkModeMask;
    ctrl_ext |= hw->phy.media_type == OMBEL_MEDIA_TYPE_COPPER ? kLinkModeSgmii : kLinkModeModule;
    ombel_wr32(hw, OMBEL_CTRL_EXT, ctrl_ext);
  }
  return status;
}

OMBEL_STATUS ombel_set_sfp_media_type_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_HOSMI_DEV_SPEC& dev_data = hw->dev_spec.hosmi;
  const std::uint32_t saved = ombel_rd32(hw, OMBEL_CTRL_EXT);
  // The module's bytes are read over I2C, so the interface is enabled and bit 7 cleared before the
  // first access. The flush makes sure the device has seen this.
  ombel_wr32(hw, OMBEL_CTRL_EXT, (saved & ~kCtrlExtBit7) | kCtrlExtI2cEnable);
  ombel_flush(hw);
  std::uint8_t identifier = 0;
  OMBEL_STATUS status = OMBEL_SUCCESS;
  // A module that does not answer at once gets three tries, 100 ms apart, with no wait after the
  // last. An empty cage therefore costs at least 200 ms.
  for (int attempt = 0; attempt < 3; ++attempt) {
    status = ombel_read_sfp_data_byte(hw, kSfpIdentifier, &identifier);
    if (status == OMBEL_SUCCESS) break;
    if (attempt < 2) ombel_msec_delay(100);
  }
  // If either read fails, media_type is left as it was and the caller has to choose a fallback.
  if (status == OMBEL_SUCCESS) status = ombel_read_sfp_data_byte(hw, kSfpEthernetCompliance, &dev_data.sfp_compliance);
  if (status == OMBEL_SUCCESS) {
    if (identifier == kSfpOnBoard || identifier == kSfpPluggable) {
      dev_data.sfp_module_present = true;
      const std::uint8_t c = dev_data.sfp_compliance;
      // The 1000 SX and LX bits are tested first and win over the others. So 0x01 gives plain
      // SerDes, 0x08 gives copper with SGMII, 0x20 gives SerDes with sgmii_in_use, and a byte with
      // none of these bits is unknown.
      if ((c & (kSfp1000Lx | kSfp1000Sx)) != 0) {
        hw->phy.media_type = OMBEL_MEDIA_TYPE_INTERNAL_SERDES;
      } else if ((c & (kSfp100Fx | kSfp1000T)) != 0) {
        dev_data.sgmii_in_use = true;
        hw->phy.media_type = (c & kSfp100Fx) != 0 ? OMBEL_MEDIA_TYPE_INTERNAL_SERDES : OMBEL_MEDIA_TYPE_COPPER;
      } else {
        hw->phy.media_type = OMBEL_MEDIA_TYPE_UNKNOWN;
        OMBEL_MSG("%s: PHY module has not been recognized\n");
      }
    } else {
      hw->phy.media_type = OMBEL_MEDIA_TYPE_UNKNOWN;
    }
  }
  // Runs on failure too: the I2C enable bit returns to its earlier state, while bit 7 stays clear
  // whatever it was before.
  ombel_wr32(hw, OMBEL_CTRL_EXT, saved & ~kCtrlExtBit7);
  return status;
}

bool ombel_sgmii_active_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return hw->dev_spec.hosmi.sgmii_in_use;
}

bool ombel_sgmii_uses_mdio_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::uint32_t reg = MdioConfigRegister(hw);
  // Types without such a register answer false, which sends an SGMII PHY to I2C access.
  if (reg == 0) return false;
  return (ombel_rd32(hw, reg) & kMdioExternal) != 0;
}

// ---- PHY params ----

OMBEL_STATUS ombel_init_phy_params_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_PHY_INFO& phy = hw->phy;
  OMBEL_PHY_OPERATIONS& ops = phy.ops;
  const bool sgmii = hw->dev_spec.hosmi.sgmii_in_use;
  // These two are set before the media test so that ports without a copper PHY get them as well.
  ops.read_i2c_byte = &ombel_read_i2c_byte_generic;
  ops.write_i2c_byte = &ombel_write_i2c_byte_generic;
  if (phy.media_type != OMBEL_MEDIA_TYPE_COPPER) {
    phy.type = ombel_phy_none;
    return OMBEL_SUCCESS;
  }
  ops.power_up = &ombel_phy_copper_power_up;
  ops.power_down = &ombel_power_down_phy_copper_hosmi;
  // Zorpa allows one more bit, 0x80, on top of the 0x2F that the other types use.
  phy.autoneg_allowed = hw->mac.type == OMBEL_MAC_ZORPA ? 0xAF : 0x2F;
  phy.reset_delay_us = 100;
  ops.acquire = &ombel_acquire_phy_hosmi;
  ops.check_reset_block = &ombel_check_reset_block_generic;
  ops.sw_reset = &ombel_phy_sw_reset_generic;
  ops.get_cfg_done = &ombel_get_cfg_done_hosmi;
  ops.release = &ombel_release_phy_hosmi;

  std::uint32_t ctrl_ext = ombel_rd32(hw, OMBEL_CTRL_EXT);
  // The I2C enable bit follows SGMII use, and SGMII gets its own reset routine, which works
  // through PHY registers.
  if (sgmii) {
    ops.reset = &ombel_phy_hw_reset_sgmii_hosmi;
    ctrl_ext |= kCtrlExtI2cEnable;
  } else {
    ops.reset = &ombel_phy_hw_reset_generic;
    ctrl_ext &= ~kCtrlExtI2cEnable;
  }
  ombel_wr32(hw, OMBEL_CTRL_EXT, ctrl_ext);
  (void)ombel_reset_mdicnfg_lottu(hw);

  // The Lottu restore of MDICNFG just above has to come before this test, because the test reads
  // bit 31 of that register to choose between MDIO and I2C.
  if (sgmii && !ombel_sgmii_uses_mdio_hosmi(hw)) {
    ops.read_reg = &ombel_read_phy_reg_sgmii_hosmi;
    ops.write_reg = &ombel_write_phy_reg_sgmii_hosmi;
  } else if (hw->mac.type >= OMBEL_MAC_LOTTU && hw->mac.type <= OMBEL_MAC_GASPO) {
    ops.read_reg = &ombel_read_phy_reg_lottu;
    ops.write_reg = &ombel_write_phy_reg_lottu;
  } else if (hw->mac.type == OMBEL_MAC_PEMBRIX || hw->mac.type == OMBEL_MAC_SIBBEL) {
    ops.read_reg = &ombel_read_phy_reg_mettol;
    ops.write_reg = &ombel_write_phy_reg_mettol;
  } else if (hw->mac.type == OMBEL_MAC_ZORPA) {
    ops.read_reg = &ombel_read_phy_reg_sarvid;
    ops.write_reg = &ombel_write_phy_reg_sarvid;
  } else {
    ops.read_reg = &ombel_read_phy_reg_pandrel;
    ops.write_reg = &ombel_write_phy_reg_pandrel;
  }

  OMBEL_STATUS result = OMBEL_SUCCESS;
  // With device_quirk set, the locking operations become no-ops and an address search takes the
  // place of the usual ID read.
  if (hw->mac.device_quirk) {
    ops.acquire = &ombel_null_ops_generic;
    ops.release = &ombel_null_phy_generic;
    (void)ombel_find_phy_addr(hw);
  } else {
    // A failed ID read does not end the function here. The status is held while phy.id is matched,
    // and an ID that matches nothing returns OMBEL_ERR_PHY below.
    result = ombel_get_phy_id_hosmi(hw);
  }

  const std::uint32_t id = phy.id;
  if (id == kM88Dual || id == 0x01410CC0 || id == 0x01410CD0 || id == 0x01410DC0 || id == 0x01410DF0 ||
      id == kM88E1512 || id == kM88E1543) {
    phy.type = ombel_phy_m88;
    ops.check_polarity = &ombel_check_polarity_m88;
    ops.get_info = &ombel_get_phy_info_m88;
    ops.force_speed_duplex = &ombel_phy_force_speed_duplex_m88;
    // These two IDs use the first-generation cable length routine. The copper link set-up draws
    // the same line, so a new ID should be placed on the same side in both.
    ops.get_cable_length = id == 0x01410CC0 || id == 0x01410CD0 ? &ombel_get_cable_length_m88
                                                                : &ombel_get_cable_length_m88_gen2;
  } else if (id == 0x01410C00) {
    phy.type = ombel_phy_pembrix;
    ops.check_polarity = &ombel_check_polarity_m88;
    ops.get_info = &ombel_get_phy_info_m88;
    ops.force_speed_duplex = &ombel_phy_force_speed_duplex_m88;
    ops.get_cable_length = &ombel_get_cable_length_m88_gen2;
    // This PHY pairs the M88 routines with the Lottu low-power ones, which set bits in a MAC
    // register and not in the PHY.
    ops.set_d0_lplu_state = &ombel_set_d0_lplu_state_lottu;
    ops.set_d3_lplu_state = &ombel_set_d3_lplu_state_lottu;
  } else if (IsLottuInternalPhy(id)) {
    phy.type = ombel_phy_lottu;
    ops.check_polarity = &ombel_check_polarity_moskel;
    ops.get_info = &ombel_get_phy_info_moskel;
    ops.force_speed_duplex = &ombel_phy_force_speed_duplex_moskel;
    ops.get_cable_length = &ombel_get_cable_length_moskel;
    ops.set_d0_lplu_state = &ombel_set_d0_lplu_state_lottu;
    ops.set_d3_lplu_state = &ombel_set_d3_lplu_state_lottu;
  } else if (IsPandrel3(id)) {
    phy.type = ombel_phy_pandrel_3;
    ops.check_polarity = &ombel_check_polarity_pandrel;
    ops.get_info = &ombel_get_phy_info_pandrel;
    ops.force_speed_duplex = &ombel_phy_force_speed_duplex_pandrel;
    ops.get_cable_length = &ombel_get_cable_length_pandrel_2;
    ops.set_d0_lplu_state = &ombel_set_d0_lplu_state_hosmi;
    ops.set_d3_lplu_state = &ombel_set_d3_lplu_state_generic;
  } else if (id == OMBEL_SARVID_PHY_ID) {
    // Only the low-power operations are assigned for this type; polarity, info, cable length and
    // forced speed are left as they were.
    phy.type = ombel_phy_sarvid;
    ops.set_d0_lplu_state = &ombel_set_d0_lplu_state_zorpa;
    ops.set_d3_lplu_state = &ombel_set_d3_lplu_state_zorpa;
  } else {
    // The register access and reset operations chosen above stay installed even though the call
    // fails.
    return OMBEL_ERR_PHY;
  }

  if (id == kM88Dual) {
    OMBEL_STATUS status = WritePhy(hw, 22, 2);
    if (status != OMBEL_SUCCESS) return status;
    std::uint16_t value = 0;
    status = ReadPhy(hw, 16, &value);
    if (status != OMBEL_SUCCESS) return status;
    // The mode sits in bits 7 to 9 of register 16 on page 2. A value of 0x0100 gives mode 2, which
    // installs the link check that watches both media; 0x0080 gives mode 1 and keeps the normal
    // check.
    const std::uint16_t mode = (value >> 7) & 0x7;
    if (mode == 2 || mode == 3) hw->mac.ops.check_for_link = &ombel_check_for_link_media_swap;
  }
  if (id == kM88E1512) result = ombel_initialize_M88E1512_phy(hw);
  if (id == kM88E1543) result = ombel_initialize_M88E1543_phy(hw);
  return result;
}

OMBEL_STATUS ombel_get_phy_id_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_PHY_INFO& phy = hw->phy;
  // The status of this extra read is dropped; the reads below decide the result.
  if (hw->mac.type == OMBEL_MAC_GASPO) (void)ombel_get_phy_id(hw);
  if (!hw->dev_spec.hosmi.sgmii_in_use) {
    // Without SGMII the PHY is taken to be at address 1, so no search is needed.
    phy.addr = 1;
    return ombel_get_phy_id(hw);
  }
  if (ombel_sgmii_uses_mdio_hosmi(hw)) {
    const std::uint32_t reg = MdioConfigRegister(hw);
    if (reg == 0) return OMBEL_ERR_PHY;
    // The address is held in bits 21 to 25 of the MDIO register, so 0x00400000 gives address 2.
    phy.addr = (ombel_rd32(hw, reg) >> 21) & 0x1F;
    return ombel_get_phy_id(hw);
  }
  const std::uint32_t ctrl_ext = ombel_rd32(hw, OMBEL_CTRL_EXT);
  // Clearing bit 7 and waiting 300 ms comes before the first probe. The original CTRL_EXT value is
  // written back once the search is over.
  ombel_wr32(hw, OMBEL_CTRL_EXT, ctrl_ext & ~kCtrlExtBit7);
  ombel_flush(hw);
  ombel_msec_delay(300);
  bool found = false;
  // phy.addr is itself the loop variable because the register read takes its address from hw.
  // Addresses 1 to 7 are tried, and breaking out leaves the matching one in place.
  for (phy.addr = 1; phy.addr < 8; ++phy.addr) {
    std::uint16_t vendor = 0;
    if (ombel_read_phy_reg_sgmii_hosmi(hw, 2, &vendor) != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: PHY address %u was unreadable\n", phy.addr);
      continue;
    }
    OMBEL_MSG("%s: Vendor ID 0x%08X read at address %u\n", static_cast<std::uint32_t>(vendor), phy.addr);
    // Register 2 holds the upper half of the PHY ID, and only Marvell's 0x0141 is accepted. A
    // device that answers with something else is passed over, as is an address that cannot be
    // read.
    if (vendor == 0x0141) {
      found = true;
      break;
    }
  }
  OMBEL_STATUS result = OMBEL_ERR_PHY;
  if (found) {
    result = ombel_get_phy_id(hw);
  } else {
    // An unsuccessful loop ends with the address at 8, so it is set to 0 to avoid leaving a value
    // that was never probed.
    phy.addr = 0;
  }
  ombel_wr32(hw, OMBEL_CTRL_EXT, ctrl_ext);
  return result;
}

OMBEL_STATUS ombel_reset_mdicnfg_lottu(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->mac.type != OMBEL_MAC_LOTTU || !hw->dev_spec.hosmi.sgmii_in_use) return OMBEL_SUCCESS;
  const std::uint16_t f = hw->bus.function;
  // Gives the start of this function's NVM section: functions 0 to 3 map to 0, 0x80, 0xC0 and
  // 0x100, the same starts the checksum code uses.
  const std::uint16_t section = f == 0 ? 0 : static_cast<std::uint16_t>(0x40 * (f + 1));
  std::uint16_t word = 0;
  const OMBEL_STATUS status = hw->nvm.ops.read != nullptr
                                  ? hw->nvm.ops.read(hw, static_cast<std::uint16_t>(section + 0x24), 1, &word)
                                  : OMBEL_ERR_CONFIG;
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: NVM Read Error\n");
    return status;
  }
  std::uint32_t mdicnfg = ombel_rd32(hw, kMdicnfg);
  // NVM bits 2 and 3 can only switch on MDICNFG bits 31 and 30; a clear NVM bit leaves the
  // register bit as it was read.
  if ((word & 0x4) != 0) mdicnfg |= kMdioExternal;
  if ((word & 0x8) != 0) mdicnfg |= kMdicnfgBit30;
  ombel_wr32(hw, kMdicnfg, mdicnfg);
  return OMBEL_SUCCESS;
}

// ---- PHY operations ----

OMBEL_STATUS ombel_phy_hw_reset_sgmii_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_MSG("%s: Soft resetting SGMII attached PHY...\n");
  // With no write operation there is nothing to reset through, and the call counts as successful.
  if (hw->phy.ops.write_reg == nullptr) return OMBEL_SUCCESS;
  // Register 27 is written ahead of the software reset, and a failure here skips the reset.
  OMBEL_STATUS status = hw->phy.ops.write_reg(hw, 27, 0x8084);
  if (status != OMBEL_SUCCESS) return status;
  status = hw->phy.ops.sw_reset != nullptr ? hw->phy.ops.sw_reset(hw) : OMBEL_SUCCESS;
  // The script is run again after this reset. It performs a software reset of its own and waits a
  // second, so resetting this PHY takes longer than resetting others.
  if (status == OMBEL_SUCCESS && hw->phy.id == kM88E1512) return ombel_initialize_M88E1512_phy(hw);
  return status;
}

OMBEL_STATUS ombel_read_phy_reg_sgmii_hosmi(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  OMBEL_ENTER();
  // The range is checked before the lock is taken, so a refused call has nothing to release.
  if (offset > 255) {
    OMBEL_MSG("%s: PHY Address %u is out of range\n", offset);
    return OMBEL_ERR_PARAM;
  }
  if (hw->phy.ops.acquire != nullptr) {
    const OMBEL_STATUS status = hw->phy.ops.acquire(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  const OMBEL_STATUS status = ombel_read_phy_reg_i2c(hw, offset, data);
  // The release runs whether or not the transfer worked; returning early on a failed read would
  // leave the PHY locked.
  if (hw->phy.ops.release != nullptr) hw->phy.ops.release(hw);
  return status;
}

OMBEL_STATUS ombel_write_phy_reg_sgmii_hosmi(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  OMBEL_ENTER();
  if (offset > 255) {
    OMBEL_MSG("%s: PHY Address %d is out of range\n", static_cast<int>(offset));
    return OMBEL_ERR_PARAM;
  }
  if (hw->phy.ops.acquire != nullptr) {
    const OMBEL_STATUS status = hw->phy.ops.acquire(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  const OMBEL_STATUS status = ombel_write_phy_reg_i2c(hw, offset, data);
  // As in the read, the lock is given back before the transfer status is returned.
  if (hw->phy.ops.release != nullptr) hw->phy.ops.release(hw);
  return status;
}

OMBEL_STATUS ombel_read_phy_reg_lottu(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  OMBEL_ENTER();
  if (hw->phy.ops.acquire != nullptr) {
    const OMBEL_STATUS status = hw->phy.ops.acquire(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  // Takes and releases the lock as the SGMII read does, but goes over MDIC and leaves any check of
  // the offset to the call below.
  const OMBEL_STATUS status = ombel_read_phy_reg_mdic(hw, offset, data);
  if (hw->phy.ops.release != nullptr) hw->phy.ops.release(hw);
  return status;
}

OMBEL_STATUS ombel_write_phy_reg_lottu(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  OMBEL_ENTER();
  if (hw->phy.ops.acquire != nullptr) {
    const OMBEL_STATUS status = hw->phy.ops.acquire(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  const OMBEL_STATUS status = ombel_write_phy_reg_mdic(hw, offset, data);
  if (hw->phy.ops.release != nullptr) hw->phy.ops.release(hw);
  return status;
}

OMBEL_STATUS ombel_initialize_M88E1512_phy(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The ID test makes the call harmless for other PHYs: they get success and no register is
  // written.
  if (hw->phy.id != kM88E1512) return OMBEL_SUCCESS;
  return RunScript(hw, kM88E1512Script, __func__);
}

OMBEL_STATUS ombel_initialize_M88E1543_phy(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->phy.id != kM88E1543) return OMBEL_SUCCESS;
  return RunScript(hw, kM88E1543Script, __func__);
}

namespace {

// PHY_POWER_MGMT bit 0 follows the downshift setting: 1 on, 2 off, else kept.
std::uint32_t ApplyDownshift(const OMBEL_HW* hw, std::uint32_t value) {
  if (hw->phy.brastel == 1) value |= 0x1;
  if (hw->phy.brastel == 2) value &= ~0x1u;
  return value;
}

}  // namespace

OMBEL_STATUS ombel_set_d0_lplu_state_lottu(OMBEL_HW* hw, bool active) {
  OMBEL_ENTER();
  std::uint32_t value = ombel_rd32(hw, kPhyPowerMgmt);
  if (active) {
    // Low power uses bit 1, and turning it on always clears bit 0. When low power is turned off,
    // bit 0 follows the downshift setting again.
    value = (value | 0x2) & ~0x1u;
  } else {
    value = ApplyDownshift(hw, value & ~0x2u);
  }
  ombel_wr32(hw, kPhyPowerMgmt, value);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_set_d3_lplu_state_lottu(OMBEL_HW* hw, bool active) {
  OMBEL_ENTER();
  std::uint32_t value = ombel_rd32(hw, kPhyPowerMgmt);
  if (!active) {
    value = ApplyDownshift(hw, value & ~0x4u);
  } else {
    const std::uint16_t adv = hw->phy.autoneg_advertised;
    // Low power in D3 is enabled only for these three advertised sets. With any other set the
    // register is written back unchanged and the call still succeeds.
    if (adv == 0x2F || adv == 0x0F || adv == 0x03) value = (value | 0x4) & ~0x1u;
  }
  ombel_wr32(hw, kPhyPowerMgmt, value);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_set_d0_lplu_state_hosmi(OMBEL_HW* hw, bool active) {
  OMBEL_ENTER();
  // A missing read operation counts as success here, whereas ReadPhy would have returned an error.
  if (hw->phy.ops.read_reg == nullptr) return OMBEL_SUCCESS;
  std::uint16_t data = 0;
  OMBEL_STATUS status = ReadPhy(hw, 25, &data);
  if (status != OMBEL_SUCCESS) return status;
  if (active) {
    status = WritePhy(hw, 25, static_cast<std::uint16_t>(data | 0x2));
    if (status != OMBEL_SUCCESS) return status;
    // The same variable now receives register 16, whose bit 7 is cleared while low power is
    // active. The register 25 value is no longer needed.
    status = ReadPhy(hw, 16, &data);
    if (status != OMBEL_SUCCESS) return status;
    return WritePhy(hw, 16, static_cast<std::uint16_t>(data & ~0x80));
  }
  status = WritePhy(hw, 25, static_cast<std::uint16_t>(data & ~0x2));
  if (status != OMBEL_SUCCESS) return status;
  // Settings other than 1 and 2 leave register 16 as it is, which matches how ApplyDownshift
  // treats the MAC register.
  if (hw->phy.brastel == 1 || hw->phy.brastel == 2) {
    status = ReadPhy(hw, 16, &data);
    if (status != OMBEL_SUCCESS) return status;
    data = hw->phy.brastel == 1 ? static_cast<std::uint16_t>(data | 0x80) : static_cast<std::uint16_t>(data & ~0x80);
    status = WritePhy(hw, 16, data);
  }
  return status;
}

void ombel_power_down_phy_copper_hosmi(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->phy.ops.check_reset_block == nullptr) return;
  // The PHY stays powered while management pass-through needs it or while PHY resets are blocked.
  // A missing check operation also prevents the power-down, since blocking cannot then be ruled
  // out.
  if (ombel_enable_mng_pass_thru(hw)) return;
  if (hw->phy.ops.check_reset_block(hw) != OMBEL_SUCCESS) return;
  ombel_phy_copper_power_down(hw);
}

OMBEL_STATUS __ombel_access_emi_reg(OMBEL_HW* hw, std::uint16_t address, std::uint16_t* data, bool read) {
  OMBEL_ENTER();
  // Access is indirect: the address goes to register 16 and the data then passes through register
  // 17. Nothing else may write register 16 between the two steps, or the data would go to or come
  // from another address.
  const OMBEL_STATUS status = WritePhy(hw, 16, address);
  if (status != OMBEL_SUCCESS) return status;
  return read ? ReadPhy(hw, 17, data) : WritePhy(hw, 17, *data);
}

OMBEL_STATUS ombel_read_emi_reg(OMBEL_HW* hw, std::uint16_t address, std::uint16_t* data) {
  OMBEL_ENTER();
  // The pointer is only written to on this path; with read set to false the shared routine would
  // take its input from it.
  return __ombel_access_emi_reg(hw, address, data, true);
}
