// Wobra/Stelp set-up, ownership and PHY bring-up; reset, initialisation,
// link set-up and check, receive addresses, multicast, LEDs, bus information
// and counters.
#include "sdk/oxa/adapters/module0/ombel_wobra.h"

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"

namespace {

// Ownership flag in EXTCNF_CTRL: software writes it to ask for ownership and reads it back to
// learn whether the request took effect.
constexpr std::uint32_t kExtcnfSwFlag = 0x20;
constexpr std::uint32_t kExtcnfGate = 0x80;
constexpr std::uint32_t kFwsmPresent = 0x8000;
constexpr std::uint32_t kFwsmResetAllowed = 0x40;
constexpr std::uint32_t kCtrlExtForceSmbus = 0x800;
constexpr std::uint32_t kCtrlExtLpcd = 0x4;
constexpr std::uint32_t kLanphypcReg = 0x003C;
constexpr std::uint32_t kPba = 0x1000;
constexpr std::uint32_t kGeometryReg = 0x000C;

// The type tests below compare ranges, so they depend on the numeric order of the MAC type
// constants; a new type must be placed with that in mind.
std::int32_t Type(const OMBEL_HW* hw) { return hw->mac.type; }
bool Garvo(const OMBEL_HW* hw) { return Type(hw) >= OMBEL_MAC_STELP_GARVO; }

// This is a plain read-modify-write without locking, so the caller has to keep others from
// changing the same register in between.
void SetBits(OMBEL_HW* hw, std::uint32_t reg, std::uint32_t bits) { ombel_wr32(hw, reg, ombel_rd32(hw, reg) | bits); }
void ClearBits(OMBEL_HW* hw, std::uint32_t reg, std::uint32_t bits) {
  ombel_wr32(hw, reg, ombel_rd32(hw, reg) & ~bits);
}

// A missing hook counts as success, so a caller goes on as if it held ownership, and Release is
// then equally a no-op if its hook is missing.
OMBEL_STATUS Acquire(OMBEL_HW* hw) { return hw->phy.ops.acquire != nullptr ? hw->phy.ops.acquire(hw) : 0; }
void Release(OMBEL_HW* hw) {
  if (hw->phy.ops.release != nullptr) hw->phy.ops.release(hw);
}
// Zero means a PHY reset is permitted and any other value means it is blocked; without a hook it
// is permitted.
OMBEL_STATUS CheckResetBlock(OMBEL_HW* hw) {
  return hw->phy.ops.check_reset_block != nullptr ? hw->phy.ops.check_reset_block(hw) : 0;
}

bool PilchoPhy(const OMBEL_HW* hw) {
  const std::uint32_t t = hw->phy.type;
  return t == ombel_phy_nirpo || t == ombel_phy_moskel || t == ombel_phy_ebbard || t == ombel_phy_namri;
}

}  // namespace

// ---- set-up ----

void ombel_init_function_pointers_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  hw->mac.ops.init_mac_params = &ombel_init_mac_params_wobra8lan;
  hw->nvm.ops.init_nvm_params = &ombel_init_nvm_params_wobra8lan;
  // mac.type must be set before this call, because the PHY set-up routine is chosen here once and
  // not looked at again.
  hw->phy.ops.init_phy_params =
      Type(hw) <= OMBEL_MAC_WOBRA10LAN ? &ombel_init_phy_params_wobra8lan : &ombel_init_phy_params_stelplan;
}

// General defaults come first and the later type tests overwrite some of them, as with
// rx_addr_count, rar_set and setup_media_link. Moving a block up would let a default replace the
// special case.
OMBEL_STATUS ombel_init_mac_params_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_MAC_INFO& mac = hw->mac;
  const std::int32_t type = Type(hw);
  hw->phy.media_type = OMBEL_MEDIA_TYPE_COPPER;
  mac.mc_table_size = 32;
  mac.rx_addr_count = type == OMBEL_MAC_WOBRA8LAN ? 6 : 7;
  mac.mng_firmware_present = true;
  mac.fwsm_present = true;
  mac.adaptive_ifs_enabled = true;
  mac.arc_subsystem_ok = false;
  OMBEL_MAC_OPERATIONS& ops = mac.ops;
  ops.get_bus_info = &ombel_get_bus_info_wobra8lan;
  ops.set_lan_function = &ombel_set_lan_function_single_port;
  ops.reset_hw = &ombel_reset_hw_wobra8lan;
  ops.init_hw = &ombel_init_hw_wobra8lan;
  ops.setup_link = &ombel_setup_link_wobra8lan;
  ops.setup_media_link = &ombel_setup_copper_link_wobra8lan;
  ops.check_for_link = &ombel_check_for_copper_link_wobra8lan;
  ops.get_link_up_info = &ombel_get_link_up_info_wobra8lan;
  ops.update_mc_addr_list = &ombel_update_mc_addr_list_generic;
  ops.clear_hw_cntrs = &ombel_clear_hw_cntrs_wobra8lan;
  ops.rar_set = &ombel_rar_set_generic;
  if (type <= OMBEL_MAC_WOBRA10LAN) {
    ops.check_mng_mode = &ombel_check_mng_mode_wobra8lan;
    ops.id_led_init = &ombel_id_led_init_generic;
    ops.blink_led = &ombel_blink_led_generic;
    ops.setup_led = &ombel_setup_led_generic;
    ops.cleanup_led = &ombel_cleanup_led_wobra8lan;
    ops.led_on = &ombel_led_on_wobra8lan;
    ops.led_off = &ombel_led_off_wobra8lan;
  }
  if (type == OMBEL_MAC_STELP2LAN) {
    mac.rx_addr_count = 5;
    ops.rar_set = &ombel_rar_set_stelp2lan;
  }
  if (type >= OMBEL_MAC_STELP2LAN) ops.update_mc_addr_list = &ombel_update_mc_addr_list_stelp2lan;
  if (type >= OMBEL_MAC_STELPLAN) {
    std::uint16_t revision = 0;
    ombel_read_pci_cfg(hw, 8, &revision);
    // The low byte of the word at PCI config offset 8 is the revision. A word of 0x0321 is stored
    // as 0x1 for types below STELP_HINDRAK and as 0x21 from there on.
    hw->revision_id = static_cast<std::uint8_t>(type < OMBEL_MAC_STELP_HINDRAK ? revision & 0xF : revision & 0xFF);
    ops.check_mng_mode = &ombel_check_mng_mode_stelplan;
    ops.id_led_init = &ombel_id_led_init_stelplan;
    ops.setup_led = &ombel_setup_led_stelplan;
    ops.cleanup_led = &ombel_cleanup_led_stelplan;
    ops.led_on = &ombel_led_on_stelplan;
    ops.led_off = &ombel_led_off_stelplan;
  }
  if (type >= OMBEL_MAC_STELP_GARVO) {
    mac.rx_addr_count = 12;
    ops.rar_set = &ombel_rar_set_stelp_garvo;
    ops.setup_media_link = &ombel_setup_copper_link_stelp_garvo;
    ops.set_obff_timer = &ombel_set_obff_timer_stelp_garvo;
  }
  if (type == OMBEL_MAC_WOBRA8LAN) ombel_set_fusko_lock_loss_workaround_wobra8lan(hw, true);
  // The quirk makes ombel_init_hw_wobra8lan skip the identification LED set-up and
  // ombel_reset_hw_wobra8lan skip its final write to register 0x3004.
  if (OmbelDeviceInGroup(ombel_wobra10_no_reset_tail_device_ids, hw->device_id)) mac.device_quirk = true;
  return OMBEL_SUCCESS;
}

namespace {

// Fills the slots both PHY set-up routines share. It has to run before any probing, since
// ombel_init_phy_workarounds_stelplan takes ownership through these hooks.
void CommonPhySlots(OMBEL_HW* hw) {
  OMBEL_PHY_OPERATIONS& ops = hw->phy.ops;
  hw->phy.addr = 1;
  hw->phy.reset_delay_us = 100;
  ops.acquire = &ombel_acquire_swflag_wobra8lan;
  ops.release = &ombel_release_swflag_wobra8lan;
  ops.check_reset_block = &ombel_check_reset_block_wobra8lan;
  ops.get_cfg_done = &ombel_get_cfg_done_wobra8lan;
  ops.reset = &ombel_phy_hw_reset_wobra8lan;
  ops.power_up = &ombel_phy_copper_power_up;
  ops.power_down = &ombel_power_down_phy_copper_wobra8lan;
}

}  // namespace

OMBEL_STATUS ombel_init_phy_params_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_PHY_OPERATIONS& ops = hw->phy.ops;
  CommonPhySlots(hw);
  ops.get_cable_length = &ombel_get_cable_length_pandrel_2;
  ops.read_reg = &ombel_read_phy_reg_pandrel;
  ops.write_reg = &ombel_write_phy_reg_pandrel;
  ops.set_d0_lplu_state = &ombel_set_d0_lplu_state_wobra8lan;
  ops.set_d3_lplu_state = &ombel_set_d3_lplu_state_wobra8lan;
  // The address search is tried first with the pandrel accessors and, if that fails, once more
  // with the trunsel ones; the accessors that found the PHY stay installed for the id read below.
  OMBEL_STATUS status = ombel_find_phy_addr(hw);
  if (status != OMBEL_SUCCESS) {
    ops.read_reg = &ombel_read_phy_reg_trunsel;
    ops.write_reg = &ombel_write_phy_reg_trunsel;
    status = ombel_find_phy_addr(hw);
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: Cannot determine PHY addr. Erroring out\n");
      return status;
    }
  }
  // Clearing the id makes the loop start with a fresh read. It asks again every millisecond, up to
  // 100 times, until the id maps to a known type; an id that fits none of the branches below ends
  // in OMBEL_ERR_PHY.
  hw->phy.id = 0;
  for (int tries = 0; ombel_phy_type_from_id(hw->phy.id) == ombel_phy_unknown && tries < 100; ++tries) {
    ombel_msec_delay(1);
    status = ombel_get_phy_id(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  const std::uint32_t id = hw->phy.id;
  if (OmbelDeviceInGroup(OMBEL_ZULMO_PHY_IDS, id)) {
    hw->phy.type = ombel_phy_zulmo;
    hw->phy.autoneg_allowed = 0x0F;
    ops.get_info = &ombel_get_phy_info_zulmo;
    ops.check_polarity = &ombel_check_polarity_zulmo;
    ops.force_speed_duplex = &ombel_phy_force_speed_duplex_zulmo;
  } else if (id == 0x01410CB0) {
    hw->phy.type = ombel_phy_trunsel;
    hw->phy.autoneg_allowed = 0x2F;
    // Replaces whichever pair the address search settled on, since this PHY may have answered to
    // the pandrel accessors as well.
    ops.read_reg = &ombel_read_phy_reg_trunsel;
    ops.write_reg = &ombel_write_phy_reg_trunsel;
    ops.sw_reset = &ombel_phy_sw_reset_generic;
    ops.get_info = &ombel_get_phy_info_m88;
    ops.check_polarity = &ombel_check_polarity_m88;
    ops.force_speed_duplex = &ombel_phy_force_speed_duplex_m88;
  } else if (id == OMBEL_PANDREL_3_PHY_ID) {
    hw->phy.type = ombel_phy_pandrel_3;
    hw->phy.autoneg_allowed = 0x2F;
    // The locked variants are for code that already holds ownership through the acquire hook.
    ops.read_reg_locked = &ombel_read_phy_reg_pandrel_locked;
    ops.write_reg_locked = &ombel_write_phy_reg_pandrel_locked;
    ops.get_info = &ombel_get_phy_info_pandrel;
    ops.check_polarity = &ombel_check_polarity_pandrel;
    ops.force_speed_duplex = &ombel_phy_force_speed_duplex_pandrel;
  } else {
    return OMBEL_ERR_PHY;
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_init_phy_params_stelplan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_PHY_OPERATIONS& ops = hw->phy.ops;
  CommonPhySlots(hw);
  ops.set_page = &ombel_set_page_pandrel;
  ops.read_reg = &ombel_read_phy_reg_pilcho;
  ops.read_reg_locked = &ombel_read_phy_reg_pilcho_locked;
  ops.read_reg_page = &ombel_read_phy_reg_page_pilcho;
  ops.write_reg = &ombel_write_phy_reg_pilcho;
  ops.write_reg_locked = &ombel_write_phy_reg_pilcho_locked;
  ops.write_reg_page = &ombel_write_phy_reg_page_pilcho;
  ops.set_d0_lplu_state = &ombel_set_lplu_state_stelplan;
  ops.set_d3_lplu_state = &ombel_set_lplu_state_stelplan;
  hw->phy.autoneg_allowed = 0x2F;
  hw->phy.id = 0;
  // Needs the locked accessors installed above. It may already store phy.id through
  // ombel_phy_is_accessible_stelplan, and the id reads below are then skipped.
  OMBEL_STATUS status = ombel_init_phy_workarounds_stelplan(hw);
  if (status != OMBEL_SUCCESS) return status;
  if (hw->phy.id == 0) {
    if (Type(hw) == OMBEL_MAC_STELPLAN) {
      status = ombel_get_phy_id(hw);
      if (status != OMBEL_SUCCESS) return status;
      // Zero and 0xFFFFFFF0 are the readings of a PHY that did not answer: all zeros, or all ones
      // with the low revision nibble removed. One more read is made after switching to slow mode.
      if (hw->phy.id == 0 || hw->phy.id == 0xFFFFFFF0) {
        status = ombel_set_mdio_slow_mode_pilcho(hw);
        if (status == OMBEL_SUCCESS) status = ombel_get_phy_id(hw);
        if (status != OMBEL_SUCCESS) return status;
      }
    } else {
      // Types other than STELPLAN go to slow mode straight away instead of trying a normal read
      // first.
      status = ombel_set_mdio_slow_mode_pilcho(hw);
      if (status == OMBEL_SUCCESS) status = ombel_get_phy_id(hw);
      if (status != OMBEL_SUCCESS) return status;
    }
  }
  hw->phy.type = ombel_phy_type_from_id(hw->phy.id);
  switch (hw->phy.type) {
    case ombel_phy_nirpo:
      ops.check_polarity = &ombel_check_polarity_m88;
      ops.force_speed_duplex = &ombel_phy_force_speed_duplex_m88;
      ops.get_cable_length = &ombel_get_cable_length_m88;
      ops.get_info = &ombel_get_phy_info_m88;
      break;
    case ombel_phy_moskel:
    case ombel_phy_ebbard:
    case ombel_phy_namri:
      ops.check_polarity = &ombel_check_polarity_moskel;
      ops.force_speed_duplex = &ombel_phy_force_speed_duplex_moskel;
      ops.get_cable_length = &ombel_get_cable_length_moskel;
      ops.get_info = &ombel_get_phy_info_moskel;
      ops.sw_reset = &ombel_phy_sw_reset_generic;
      // Zero in both link fields makes TuneLink leave page 770 register 17 alone on their account
      // until something sets them.
      hw->dev_spec.wobra.link_set_p770r17_bit7 = 0;
      hw->dev_spec.wobra.link_clear_p770r17_bit8 = 0;
      hw->dev_spec.wobra.ltr_override = 0;
      hw->dev_spec.wobra.ltr_override_value = 0xFFFF;
      break;
    default:
      return OMBEL_ERR_PHY;
  }
  return OMBEL_SUCCESS;
}

// ---- ownership ----

OMBEL_STATUS ombel_acquire_swflag_wobra8lan(OMBEL_HW* hw) {
  // Ownership is taken in two steps: wait for the flag to be clear, then set it and wait until it
  // reads back as set. The flag in EXTCNF_CTRL is the lock here; the mutex texts are just trace
  // output.
  OMBEL_ENTER();
  (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "Shared code requesting mutex acquire, we ignore");
  OMBEL_STATUS status = OMBEL_SUCCESS;
  std::uint32_t extcnf = 0;
  bool free = false;
  // Gives the present holder up to 100 reads, 1 ms apart, to let go.
  for (int i = 0; i < 100; ++i) {
    extcnf = ombel_rd32(hw, OMBEL_EXTCNF_CTRL);
    if ((extcnf & kExtcnfSwFlag) == 0) {
      free = true;
      break;
    }
    ombel_msec_delay(1);
  }
  if (!free) {
    OMBEL_MSG("%s: SW has already locked the resource.\n");
    status = OMBEL_ERR_CONFIG;
  } else {
    ombel_wr32(hw, OMBEL_EXTCNF_CTRL, extcnf | kExtcnfSwFlag);
    bool granted = false;
    // The write is only a request, so the flag is read back up to 1000 times at 1 ms intervals,
    // about a second, before giving up.
    for (int i = 0; i < 1000; ++i) {
      extcnf = ombel_rd32(hw, OMBEL_EXTCNF_CTRL);
      if ((extcnf & kExtcnfSwFlag) != 0) {
        granted = true;
        break;
      }
      ombel_msec_delay(1);
    }
    if (!granted) {
      OMBEL_MSG("%s: Failed to acquire the semaphore, FW or HW has it: FWSM=0x%8.8x EXTCNF_CTRL=0x%8.8x)\n",
                static_cast<unsigned>(ombel_rd32(hw, OMBEL_FWSM)), static_cast<unsigned>(extcnf));
      // Withdraws the request, so that a grant arriving later does not leave the flag set with
      // nobody to release it.
      ombel_wr32(hw, OMBEL_EXTCNF_CTRL, extcnf & ~kExtcnfSwFlag);
      status = OMBEL_ERR_CONFIG;
    }
  }
  if (status != OMBEL_SUCCESS)
    (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "Shared code requesting mutex release, we ignore");
  return status;
}

void ombel_release_swflag_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::uint32_t extcnf = ombel_rd32(hw, OMBEL_EXTCNF_CTRL);
  // If the flag is already gone it is only logged; nothing is written, so the register keeps
  // whatever the other side put there.
  if ((extcnf & kExtcnfSwFlag) != 0)
    ombel_wr32(hw, OMBEL_EXTCNF_CTRL, extcnf & ~kExtcnfSwFlag);
  else
    OMBEL_MSG("%s: Semaphore unexpectedly released by sw/fw/hw\n");
  (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "Shared code requesting mutex release, we ignore");
}

bool ombel_check_mng_mode_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::uint32_t fwsm = ombel_rd32(hw, OMBEL_FWSM);
  // Bits 1 to 3 form a mode field that must equal 2. A value of 0x8004 passes, while 0x8006 has
  // mode 3 and fails.
  return (fwsm & kFwsmPresent) != 0 && ((fwsm >> 1) & 7) == 2;
}

bool ombel_check_mng_mode_stelplan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::uint32_t fwsm = ombel_rd32(hw, OMBEL_FWSM);
  // Looks at bit 2 alone rather than the whole mode field, so 0x8006, which
  // ombel_check_mng_mode_wobra8lan rejects, is accepted here.
  return (fwsm & kFwsmPresent) != 0 && (fwsm & 0x4) != 0;
}

// Returns 12 at once if reset_blocked is set. Otherwise it polls FWSM up to 31 times, 10 ms apart,
// so a blocked call can take about 310 ms; callers test just for nonzero.
OMBEL_STATUS ombel_check_reset_block_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->phy.reset_blocked) return 12;
  for (int i = 0; i < 31; ++i) {
    if ((ombel_rd32(hw, OMBEL_FWSM) & kFwsmResetAllowed) != 0) return OMBEL_SUCCESS;
    ombel_msec_delay(10);
  }
  return 12;
}

void ombel_power_down_phy_copper_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const bool mng = hw->mac.ops.check_mng_mode != nullptr && hw->mac.ops.check_mng_mode(hw);
  // The PHY stays powered while management mode is active or a PHY reset is blocked, since
  // something other than the host may be using it.
  if (mng || CheckResetBlock(hw) != 0) return;
  ombel_phy_copper_power_down(hw);
}

void ombel_gate_hw_phy_config_wobra8lan(OMBEL_HW* hw, bool gate) {
  OMBEL_ENTER();
  // Types below STELP2LAN are left alone, so callers may call this without testing the type.
  if (Type(hw) < OMBEL_MAC_STELP2LAN) return;
  if (gate)
    SetBits(hw, OMBEL_EXTCNF_CTRL, kExtcnfGate);
  else
    ClearBits(hw, OMBEL_EXTCNF_CTRL, kExtcnfGate);
}

// Sets bit 10 of page 769 register 16 through the ordinary accessors, not the locked ones, which
// is why ombel_phy_is_accessible_stelplan gives up ownership before calling it.
OMBEL_STATUS ombel_set_mdio_slow_mode_pilcho(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t data = 0;
  const OMBEL_STATUS status = hw->phy.ops.read_reg(hw, OmbelPhyPageReg(769, 16), &data);
  if (status != OMBEL_SUCCESS) return status;
  return hw->phy.ops.write_reg(hw, OmbelPhyPageReg(769, 16), static_cast<std::uint16_t>(data | 0x0400));
}

// The caller must hold ownership, since the PHY is read through the locked accessors. The result
// says whether the PHY answers, and a first successful probe also records phy.id and phy.revision.
bool ombel_phy_is_accessible_stelplan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint32_t id = 0;
  std::uint16_t high = 0;
  std::uint16_t low = 0;
  OMBEL_STATUS status = OMBEL_SUCCESS;
  for (int retry = 0; retry < 2; ++retry) {
    status = hw->phy.ops.read_reg_locked(hw, 2, &high);
    // A half that reads as all ones means nobody drove the bus, so the whole attempt is repeated,
    // twice in all.
    if (status != OMBEL_SUCCESS || high == 0xFFFF) continue;
    status = hw->phy.ops.read_reg_locked(hw, 3, &low);
    if (status != OMBEL_SUCCESS || low == 0xFFFF) {
      id = 0;
      continue;
    }
    // The low nibble is the revision and is kept out of the id. Halves 0x1234 and 0x5678 give id
    // 0x12345670, and revision 8 is stored separately.
    id = static_cast<std::uint32_t>(high) << 16 | (low & 0xFFF0u);
    break;
  }
  bool matched = false;
  // An id known from before must match the new reading exactly; with none known, any nonzero id is
  // adopted.
  if (hw->phy.id != 0) {
    matched = hw->phy.id == id;
  } else if (id != 0) {
    hw->phy.id = id;
    hw->phy.revision = low & 0xFu;
    matched = true;
  }
  if (!matched) {
    if (Type(hw) < OMBEL_MAC_STELP_GARVO) {
      // Ownership is given up for the slow-mode switch and the id read, which use the ordinary
      // path, and then taken again so that the caller's own Release still has a partner.
      Release(hw);
      status = ombel_set_mdio_slow_mode_pilcho(hw);
      if (status == OMBEL_SUCCESS) status = ombel_get_phy_id(hw);
      (void)Acquire(hw);
    }
    if (status != OMBEL_SUCCESS) return false;
  }
  // With no firmware present, bit 0 of page 769 register 23 is cleared on the PHY and the force
  // bit on the MAC. This undoes the forced mode that ombel_init_phy_workarounds_stelplan may have
  // set to reach the PHY.
  if (Garvo(hw) && (ombel_rd32(hw, OMBEL_FWSM) & kFwsmPresent) == 0) {
    std::uint16_t data = 0;
    if (hw->phy.ops.read_reg_locked(hw, OmbelPhyPageReg(769, 23), &data) == OMBEL_SUCCESS)
      (void)hw->phy.ops.write_reg_locked(hw, OmbelPhyPageReg(769, 23), static_cast<std::uint16_t>(data & ~1u));
    ClearBits(hw, OMBEL_CTRL_EXT, kCtrlExtForceSmbus);
  }
  return true;
}

// Bits 16 and 17 of CTRL are driven to 01 for 1 ms and then back to 00. Each write is flushed so
// that the delay counts from the moment the device sees it.
void ombel_toggle_lanphypc_stelp_garvo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint32_t r = ombel_rd32(hw, kLanphypcReg);
  // Puts the value 2 into the two-bit field at bits 26 and 27 and keeps the rest, so 0x0C000000
  // becomes 0x08000000.
  r = (r & ~(3u << 26)) | (1u << 27);
  ombel_wr32(hw, kLanphypcReg, r);
  std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  ctrl = (ctrl & ~(3u << 16)) | (1u << 16);
  ombel_wr32(hw, OMBEL_CTRL, ctrl);
  ombel_flush(hw);
  ombel_msec_delay(1);
  ctrl &= ~(3u << 16);
  ombel_wr32(hw, OMBEL_CTRL, ctrl);
  ombel_flush(hw);
  // Types below STELP_GARVO get a fixed 50 ms pause. Later ones are polled for the LPCD bit, up to
  // 21 times 5 ms, and then get another 30 ms whether or not it appeared.
  if (!Garvo(hw)) {
    ombel_msec_delay(50);
    return;
  }
  for (int i = 0; i < 21; ++i) {
    ombel_msec_delay(5);
    if ((ombel_rd32(hw, OMBEL_CTRL_EXT) & kCtrlExtLpcd) != 0) break;
  }
  ombel_msec_delay(30);
}

OMBEL_STATUS ombel_init_phy_workarounds_stelplan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Sampled once at entry; the firmware tests further down use this value and not the state after
  // the toggle or reset.
  const std::uint32_t fwsm = ombel_rd32(hw, OMBEL_FWSM);
  const std::int32_t type = Type(hw);
  // Hardware configuration of the PHY is held off before the PHY is touched, so the two do not
  // work on it at the same time.
  ombel_gate_hw_phy_config_wobra8lan(hw, true);
  OMBEL_STATUS status = Acquire(hw);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: Failed to initialize PHY flow\n");
  } else {
    // STELPLAN asks for the toggle outright, while STELP2LAN and the STELP_GARVO range ask for it
    // only if the PHY does not answer.
    bool toggle = false;
    if (type == OMBEL_MAC_STELPLAN) {
      toggle = true;
    } else if (type == OMBEL_MAC_STELP2LAN) {
      toggle = !ombel_phy_is_accessible_stelplan(hw);
    } else if (type >= OMBEL_MAC_STELP_GARVO) {
      if (!ombel_phy_is_accessible_stelplan(hw)) {
        // A silent PHY may be in SMBus mode, so the MAC is forced into it as well and the probe
        // repeated after 50 ms before falling back to the toggle.
        SetBits(hw, OMBEL_CTRL_EXT, kCtrlExtForceSmbus);
        ombel_msec_delay(50);
        toggle = !ombel_phy_is_accessible_stelplan(hw);
      }
    }
    // On STELPLAN the toggle is left out when firmware is present, even though it was requested
    // above.
    if (toggle && !(type == OMBEL_MAC_STELPLAN && (fwsm & kFwsmPresent) != 0)) {
      if (CheckResetBlock(hw) != 0) {
        OMBEL_MSG("%s: Required LANPHYPC toggle blocked by ME\n");
        status = OMBEL_ERR_PHY;
      } else {
        ombel_toggle_lanphypc_stelp_garvo(hw);
        // After the toggle the PHY is tried first with the MAC mode as it stands and then with the
        // force bit cleared. Only when both probes fail does the set-up report OMBEL_ERR_PHY.
        if (type >= OMBEL_MAC_STELP_GARVO && !ombel_phy_is_accessible_stelplan(hw)) {
          ClearBits(hw, OMBEL_CTRL_EXT, kCtrlExtForceSmbus);
          if (!ombel_phy_is_accessible_stelplan(hw)) status = OMBEL_ERR_PHY;
        }
      }
    }
    // Best effort: failed accesses here do not change status. Bit 12 of page 772 register 20 is
    // cleared, and written back only if it was set.
    if (type >= OMBEL_MAC_STELP_GARVO && hw->dev_spec.wobra.eee_off == 0 && (fwsm & kFwsmPresent) == 0) {
      ombel_msec_delay(1);
      std::uint16_t data = 0;
      if (hw->phy.ops.read_reg_locked(hw, OmbelPhyPageReg(772, 20), &data) == OMBEL_SUCCESS && (data & 0x1000) != 0)
        (void)hw->phy.ops.write_reg_locked(hw, OmbelPhyPageReg(772, 20), static_cast<std::uint16_t>(data & ~0x1000u));
    }
    // Ownership ends before the PHY reset. The second CheckResetBlock after it waits for resets to
    // be permitted again and turns a lasting block into an error.
    Release(hw);
    if (status == OMBEL_SUCCESS && CheckResetBlock(hw) == 0) {
      status = ombel_phy_hw_reset_generic(hw);
      if (status == OMBEL_SUCCESS) status = CheckResetBlock(hw);
    }
  }
  // Lies outside the ownership branch, so the gate closed at the start is opened again on
  // STELP2LAN without firmware even if the set-up failed.
  if (type == OMBEL_MAC_STELP2LAN && (fwsm & kFwsmPresent) == 0) {
    ombel_msec_delay(10);
    ombel_gate_hw_phy_config_wobra8lan(hw, false);
  }
  return status;
}

// ---- reset and initialisation ----

OMBEL_STATUS ombel_reset_hw_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::int32_t type = Type(hw);
  if (ombel_disable_pcie_master_generic(hw) != OMBEL_SUCCESS)
    OMBEL_MSG("%s: PCI-E Master disable polling has failed.\n");
  OMBEL_MSG("%s: Masking off all interrupts\n");
  // Interrupts are masked and receive and transmit quieted before the global reset; the flush and
  // 10 ms pause let these writes take hold first.
  ombel_wr32(hw, OMBEL_IMC, 0xFFFFFFFF);
  ombel_wr32(hw, OMBEL_RCTL, 0);
  ombel_wr32(hw, OMBEL_TX_CONTROL, 8);
  ombel_flush(hw);
  ombel_msec_delay(10);
  if (type == OMBEL_MAC_WOBRA8LAN) {
    ombel_wr32(hw, kPba, 8);
    ombel_wr32(hw, 0x1008, 0x10);
  }
  if (type == OMBEL_MAC_STELPLAN) {
    std::uint16_t word = 0;
    // Done before the reset is issued, so a failed NVM read returns with the device not yet reset.
    // Bit 0 of the word is what is remembered.
    const OMBEL_STATUS status = ombel_read_nvm(hw, 0x1B, 1, &word);
    if (status != OMBEL_SUCCESS) return status;
    hw->dev_spec.wobra.k1_allowed_by_nvm = static_cast<std::uint8_t>(word & 1);
  }
  std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  // Bit 31 adds a PHY reset to the MAC reset, only if that is permitted. The same bit of ctrl
  // decides further down whether the PHY needs its follow-up steps.
  if (CheckResetBlock(hw) == 0) {
    ctrl |= 0x80000000u;
    if (type == OMBEL_MAC_STELP2LAN && (ombel_rd32(hw, OMBEL_FWSM) & kFwsmPresent) == 0)
      ombel_gate_hw_phy_config_wobra8lan(hw, true);
  }
  // The reset goes ahead even if ownership was not obtained; the result is used only for the trace
  // line after the reset.
  const bool flag = ombel_acquire_swflag_wobra8lan(hw) == OMBEL_SUCCESS;
  std::uint16_t word = 0;
  ombel_read_pci_cfg(hw, 0, &word);
  ombel_wr32(hw, kGeometryReg, word);
  OMBEL_MSG("%s: Issuing a global reset to wobra8lan\n");
  ombel_wr32(hw, OMBEL_CTRL, ctrl | 0x04000000u);
  // No register is touched for 20 ms after the reset is written, while the device restarts.
  ombel_msec_delay(20);
  // The same config word is written on both sides of the reset, so the register holds it again
  // even if the reset cleared it.
  ombel_read_pci_cfg(hw, 0, &word);
  ombel_wr32(hw, kGeometryReg, word);
  if (type == OMBEL_MAC_STELP2LAN)
    ombel_wr32(hw, kLanphypcReg, (ombel_rd32(hw, kLanphypcReg) & ~(3u << 26)) | (1u << 27));
  if (flag) (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "Shared code requesting mutex release, we ignore");
  // Following a PHY reset, configuration must be complete before ombel_post_phy_reset_wobra8lan
  // works on the PHY; a failure in either step ends the function early.
  if ((ctrl & 0x80000000u) != 0) {
    OMBEL_STATUS status = hw->phy.ops.get_cfg_done != nullptr ? hw->phy.ops.get_cfg_done(hw) : 0;
    if (status != OMBEL_SUCCESS) return status;
    status = ombel_post_phy_reset_wobra8lan(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  if (type == OMBEL_MAC_STELPLAN) ombel_wr32(hw, 0x5F50, 0x65656565);
  // The mask is applied a second time because the reset may have undone the first. ICR is read for
  // its side effect and the value is dropped.
  ombel_wr32(hw, OMBEL_IMC, 0xFFFFFFFF);
  (void)ombel_rd32(hw, OMBEL_ICR);
  if (!hw->mac.device_quirk) SetBits(hw, 0x3004, (1u << 18) | (1u << 16));
  return OMBEL_SUCCESS;
}

void ombel_initialize_hw_bits_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->mac.skip_hw_bits_init) return;
  const std::int32_t type = Type(hw);
  const bool w8 = type == OMBEL_MAC_WOBRA8LAN;
  // The bit at position 20 is added from STELPLAN up, so the value ORed in is 0x00500000 there and
  // 0x00400000 below.
  SetBits(hw, OMBEL_CTRL_EXT, (1u << 22) | (type >= OMBEL_MAC_STELPLAN ? 1u << 20 : 0u));
  SetBits(hw, 0x3828, 1u << 22);
  SetBits(hw, 0x3928, 1u << 22);
  SetBits(hw, 0x3840, 0x0D800000u | (w8 ? 0x30000000u : 0u));
  std::uint32_t r = ombel_rd32(hw, 0x3940);
  // Bit 28 of register 0x3940 is made the opposite of bit 28 of TX_CONTROL. The constant ORed in
  // afterwards does not contain bit 28, so it cannot disturb this choice.
  if ((ombel_rd32(hw, OMBEL_TX_CONTROL) & (1u << 28)) != 0)
    r &= ~(1u << 28);
  else
    r |= 1u << 28;
  ombel_wr32(hw, 0x3940, r | 0x45000000u);
  if (w8) ClearBits(hw, OMBEL_STATUS_REG, 1u << 31);
  SetBits(hw, 0x5008, 0xC0u | (w8 ? 0x30000u : 0u));
  if (type >= OMBEL_MAC_STELP_GARVO) {
    SetBits(hw, 0x100C, 1u << 16);
    SetBits(hw, OMBEL_CTRL, 1u << 19);
  }
}

OMBEL_STATUS ombel_init_hw_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_initialize_hw_bits_wobra8lan(hw);
  // An LED failure is logged and initialisation goes on, since the link does not depend on it.
  if (!hw->mac.device_quirk && hw->mac.ops.id_led_init != nullptr && hw->mac.ops.id_led_init(hw) != OMBEL_SUCCESS)
    OMBEL_MSG("%s: Error initializing identification LED\n");
  ombel_init_rx_addrs_generic(hw, hw->mac.rx_addr_count);
  OMBEL_MSG("%s: Zeroing the MTA\n");
  for (std::uint32_t i = 0; i < hw->mac.mc_table_size; ++i) ombel_wr32_array(hw, OMBEL_MTA, i, 0);
  // This PHY has bit 4 of page 769 register 17 cleared and is then reset. A failed read or write
  // of the bit is tolerated, but a failed reset ends initialisation.
  if (hw->phy.type == ombel_phy_nirpo) {
    std::uint16_t data = 0;
    if (hw->phy.ops.read_reg(hw, OmbelPhyPageReg(769, 17), &data) == OMBEL_SUCCESS)
      (void)hw->phy.ops.write_reg(hw, OmbelPhyPageReg(769, 17), static_cast<std::uint16_t>(data & ~0x10u));
    const OMBEL_STATUS status = ombel_phy_hw_reset_wobra8lan(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  // The link result is kept and returned at the end, so the register set-up and counter clearing
  // below still happen when link set-up fails.
  const OMBEL_STATUS result = hw->mac.ops.setup_link != nullptr ? hw->mac.ops.setup_link(hw) : 0;
  for (std::uint32_t reg : {0x3828u, 0x3928u}) {
    std::uint32_t v = ombel_rd32(hw, reg);
    // Bits 0-5 become 31 and bits 16-21 become 1, with bit 24 set and the others kept. A register
    // that read zero ends up as 0x0101001F.
    v = (v & ~0x003F003Fu) | 0x00010000u | 0x1Fu | (1u << 24);
    ombel_wr32(hw, reg, v);
  }
  ombel_set_pcie_no_snoop_generic(hw, Type(hw) == OMBEL_MAC_WOBRA8LAN ? 0x3F : 0xFFFFFFC0);
  SetBits(hw, OMBEL_CTRL_EXT, 1u << 17);
  // Comes after link set-up, so that events counted during bring-up do not stay in the statistics.
  ombel_clear_hw_cntrs_wobra8lan(hw);
  return result;
}

// ---- link ----

OMBEL_STATUS ombel_setup_link_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // When PHY resets are blocked the link is left as it is, and this counts as success, not as an
  // error.
  if (CheckResetBlock(hw) != 0) return OMBEL_SUCCESS;
  // OMBEL_FC_DEFAULT is replaced for good by full flow control. current_mode starts out equal to
  // the request, separately from it, so the request survives later changes to the mode in use.
  if (hw->fc.configured_mode == OMBEL_FC_DEFAULT) hw->fc.configured_mode = OMBEL_FC_FULL;
  hw->fc.current_mode = hw->fc.configured_mode;
  OMBEL_MSG("%s: After fix-ups FlowControl is now = %x\n", static_cast<unsigned>(hw->fc.current_mode));
  OMBEL_STATUS status = hw->mac.ops.setup_media_link != nullptr ? hw->mac.ops.setup_media_link(hw) : 0;
  if (status != OMBEL_SUCCESS) return status;
  ombel_wr32(hw, 0x0170, hw->fc.pause_time);
  // These PHYs need the pause time in page 769 register 27 as well as in the MAC, so both copies
  // must be kept the same.
  if (PilchoPhy(hw)) {
    ombel_wr32(hw, 0x5F40, hw->fc.pause_refresh);
    status = hw->phy.ops.write_reg(hw, OmbelPhyPageReg(769, 27), hw->fc.pause_time);
    if (status != OMBEL_SUCCESS) return status;
  }
  return ombel_set_fc_watermarks_generic(hw);
}

namespace {

// One write leaves bits 11 and 12 clear and bit 6 set; the remaining CTRL bits keep their values.
void CopperCtrl(OMBEL_HW* hw) {
  std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  ctrl &= ~((1u << 12) | (1u << 11) | (1u << 6));
  ombel_wr32(hw, OMBEL_CTRL, ctrl | (1u << 6));
}

}  // namespace

OMBEL_STATUS ombel_setup_copper_link_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  CopperCtrl(hw);
  OMBEL_STATUS status = ombel_write_fusko_reg_generic(hw, 4, 0xFFFF);
  if (status != OMBEL_SUCCESS) return status;
  std::uint16_t data = 0;
  status = ombel_read_fusko_reg_generic(hw, 9, &data);
  if (status != OMBEL_SUCCESS) return status;
  status = ombel_write_fusko_reg_generic(hw, 9, static_cast<std::uint16_t>(data | 0x3F));
  if (status != OMBEL_SUCCESS) return status;
  // A PHY type without a case here, ombel_phy_namri among them, gets no step of its own and goes
  // directly to the generic set-up.
  switch (hw->phy.type) {
    case ombel_phy_pandrel_3:
      status = ombel_copper_link_setup_pandrel(hw);
      break;
    case ombel_phy_zulmo:
      status = hw->phy.ops.read_reg(hw, 28, &data);
      if (status != OMBEL_SUCCESS) break;
      data = static_cast<std::uint16_t>(data & ~0x80u);
      // Bit 7 was cleared above. Setting 1 leaves bits 6 and 7 both clear, setting 2 sets bit 6,
      // and any other setting sets bit 7 and keeps bit 6 as read.
      if (hw->phy.mdi_setting == 1)
        data = static_cast<std::uint16_t>(data & ~0x40u);
      else if (hw->phy.mdi_setting == 2)
        data = static_cast<std::uint16_t>(data | 0x40u);
      else
        data = static_cast<std::uint16_t>(data | 0x80u);
      status = hw->phy.ops.write_reg(hw, 28, data);
      break;
    case ombel_phy_trunsel:
    case ombel_phy_nirpo:
      status = ombel_copper_link_setup_m88(hw);
      break;
    case ombel_phy_moskel:
    case ombel_phy_ebbard:
      status = ombel_copper_link_setup_moskel(hw);
      break;
    default:
      break;
  }
  if (status != OMBEL_SUCCESS) return status;
  return ombel_setup_copper_link_generic(hw);
}

OMBEL_STATUS ombel_setup_copper_link_stelp_garvo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  CopperCtrl(hw);
  const OMBEL_STATUS status = ombel_copper_link_setup_moskel(hw);
  if (status != OMBEL_SUCCESS) return status;
  return ombel_setup_copper_link_generic(hw);
}

namespace {

// The MAC and PHY re-tuning of types 23-27 after a link change.
OMBEL_STATUS TuneLink(OMBEL_HW* hw) {
  const std::int32_t type = Type(hw);
  std::uint16_t speed = 0;
  std::uint16_t duplex = 0;
  OMBEL_STATUS status = ombel_get_speed_and_duplex_copper_generic(hw, &speed, &duplex);
  if (status != OMBEL_SUCCESS) return status;
  const bool ten_half = speed == 10 && duplex == 1;
  // The low ten bits are replaced: 0xFF for 10 half duplex, 0x0C for full duplex below 1000 from
  // STELP_HINDRAK up, and 0x08 otherwise. On STELP_HINDRAK, 100 full gives 0x0C and 1000 full
  // gives 0x08.
  std::uint32_t ipg = ombel_rd32(hw, 0x0410) & ~0x3FFu;
  if (ten_half)
    ipg |= 0xFF;
  else if (type >= OMBEL_MAC_STELP_HINDRAK && duplex == 2 && speed != 1000)
    ipg |= 0x0C;
  else
    ipg |= 0x08;
  ombel_wr32(hw, 0x0410, ipg);
  status = Acquire(hw);
  if (status != OMBEL_SUCCESS) return status;
  // From here on errors are carried in status instead of returned, so that each path reaches the
  // Release below. The value written is 0 for 10 half duplex and 1 for other links.
  status = ombel_write_emi_reg_locked(hw, type == OMBEL_MAC_STELP2LAN ? 0x3412 : 0xB20C, ten_half ? 0 : 1);
  if (status == OMBEL_SUCCESS && hw->dev_spec.wobra.emi_program != 0) ombel_write_emi_block_stelp(hw);
  if (status == OMBEL_SUCCESS &&
      (hw->dev_spec.wobra.link_set_p770r17_bit7 != 0 || hw->dev_spec.wobra.link_clear_p770r17_bit8 != 0)) {
    std::uint16_t data = 0;
    status = hw->phy.ops.read_reg_locked(hw, OmbelPhyPageReg(770, 17), &data);
    if (status == OMBEL_SUCCESS) {
      // Both requests are applied to one reading of the register, so they cost a single write.
      if (hw->dev_spec.wobra.link_set_p770r17_bit7 != 0) data |= 0x80;
      if (hw->dev_spec.wobra.link_clear_p770r17_bit8 != 0) data = static_cast<std::uint16_t>(data & ~0x100u);
      status = hw->phy.ops.write_reg_locked(hw, OmbelPhyPageReg(770, 17), data);
    }
  }
  if (status == OMBEL_SUCCESS && type >= OMBEL_MAC_STELP_GARVO) {
    std::uint16_t data = 0;
    status = hw->phy.ops.read_reg_locked(hw, OmbelPhyPageReg(772, 28), &data);
    if (status == OMBEL_SUCCESS) {
      // The low 11 bits become 1000 at speeds 10 and 100 and 250 otherwise, with the top five
      // kept. At gigabit, 0xA123 turns into 0xA0FA.
      data = static_cast<std::uint16_t>((data & 0xF800) | (speed == 10 || speed == 100 ? 1000 : 250));
      status = hw->phy.ops.write_reg_locked(hw, OmbelPhyPageReg(772, 28), data);
    }
    if (status == OMBEL_SUCCESS && speed == 1000) {
      status = hw->phy.ops.read_reg_locked(hw, OmbelPhyPageReg(770, 17), &data);
      if (status == OMBEL_SUCCESS)
        status = hw->phy.ops.write_reg_locked(hw, OmbelPhyPageReg(770, 17), static_cast<std::uint16_t>(data | 0x200));
    }
  }
  Release(hw);
  if (status != OMBEL_SUCCESS) return status;
  if (type >= OMBEL_MAC_STELP_HINDRAK) {
    // Ownership is taken a second time for this part, after the first stretch has ended without an
    // error.
    status = Acquire(hw);
    if (status != OMBEL_SUCCESS) return status;
    std::uint16_t data = 0;
    if (speed == 1000) {
      status = hw->phy.ops.read_reg_locked(hw, OmbelPhyPageReg(776, 20), &data);
      // Enforces a minimum of 24 in bits 2 to 11: a field of 10 is raised by writing 0x0060, which
      // is 24 << 2, while 24 and above stay unchanged. Bits 0-1 and 12-15 are preserved.
      if (status == OMBEL_SUCCESS && ((data >> 2) & 0x3FF) < 24)
        status = hw->phy.ops.write_reg_locked(hw, OmbelPhyPageReg(776, 20),
                                              static_cast<std::uint16_t>((data & 0xF003) | 0x0060));
    } else {
      status = hw->phy.ops.write_reg_locked(hw, OmbelPhyPageReg(776, 20), 0xC023);
    }
    Release(hw);
  }
  return status;
}

}  // namespace

OMBEL_STATUS ombel_check_for_copper_link_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::int32_t type = Type(hw);
  // The PHY is not touched unless a link change is waiting to be handled, which keeps frequent
  // calls cheap.
  if (!hw->mac.link_check_pending) return OMBEL_SUCCESS;
  bool link = false;
  OMBEL_STATUS status = ombel_phy_has_link_generic(hw, 1, 0, &link);
  if (status != OMBEL_SUCCESS) return status;
  if (type == OMBEL_MAC_STELPLAN) {
    // Runs for link up and link down alike, because the link state is an input to the workaround.
    // An error here leaves link_check_pending set, so the check is repeated.
    status = ombel_k1_gig_workaround_pilcho(hw, link);
    if (status != OMBEL_SUCCESS) return status;
  }
  if (type >= OMBEL_MAC_STELP2LAN && link) {
    status = TuneLink(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  if (type >= OMBEL_MAC_STELP_GARVO) SetBits(hw, 0x0024, 7);
  if (OmbelDeviceInGroup(ombel_garvo_quirk_device_ids, hw->device_id)) {
    status = ombel_speed_workaround_stelp_garvo(hw, link);
    if (status != OMBEL_SUCCESS) return status;
  }
  if (type >= OMBEL_MAC_STELP_GARVO) {
    status = ombel_platform_pm_stelp_garvo(hw, link);
    if (status != OMBEL_SUCCESS) return status;
  }
  hw->dev_spec.wobra.eee_partner_abilities = 0;
  if (type >= OMBEL_MAC_STELP_GARVO) {
    std::uint32_t eecd = ombel_rd32(hw, OMBEL_EECD);
    if (type == OMBEL_MAC_STELP_HINDRAK)
      eecd = (eecd & ~0x80000000u) | (ombel_rd32(hw, 0x0F18) & 0x80000000u);
    // Tested after the copy from 0x0F18, so a request to clear bit 31 wins over the copied value.
    if (hw->dev_spec.wobra.clear_r0010_bit31 == 1) eecd &= ~0x80000000u;
    ombel_wr32(hw, OMBEL_EECD, eecd);
  }
  // With no link the pending flag stays set, and the next call polls again.
  if (!link) return OMBEL_SUCCESS;
  // Cleared before the remaining steps, so an error in one of them is reported once and does not
  // make the next call repeat the sequence.
  hw->mac.link_check_pending = false;
  if (type == OMBEL_MAC_STELP2LAN) {
    status = ombel_k1_workaround_marnet(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  if ((type == OMBEL_MAC_STELPLAN || type == OMBEL_MAC_STELP2LAN) && hw->phy.type == ombel_phy_nirpo) {
    status = ombel_link_stall_workaround_pilcho(hw);
    if (status != OMBEL_SUCCESS) return status;
    std::uint16_t data = 0;
    status = hw->phy.ops.read_reg(hw, OmbelPhyPageReg(770, 16), &data);
    if (status != OMBEL_SUCCESS) return status;
    // Bits 12 to 14 are rewritten: 0 when STATUS bit 0 shows full duplex and 1 for half duplex.
    data = static_cast<std::uint16_t>(data & ~0x7000u);
    if ((ombel_rd32(hw, OMBEL_STATUS_REG) & 1) == 0) data |= 0x1000;
    status = hw->phy.ops.write_reg(hw, OmbelPhyPageReg(770, 16), data);
    if (status != OMBEL_SUCCESS) return status;
  }
  (void)ombel_check_downshift_generic(hw);
  // Another ordered comparison: it takes in PHY types numbered above ombel_phy_ebbard, so the
  // order of those constants matters as well.
  if (hw->phy.type > ombel_phy_ebbard) {
    status = ombel_set_eee_stelplan(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  // Without autonegotiation there is no negotiated result to derive flow control from, so the
  // function stops here with OMBEL_ERR_CONFIG although the link is up.
  if (!hw->mac.autoneg_enabled) return OMBEL_ERR_CONFIG;
  if (hw->mac.ops.config_collision_dist != nullptr) hw->mac.ops.config_collision_dist(hw);
  status = ombel_config_fc_after_link_up_generic(hw);
  if (status != OMBEL_SUCCESS) OMBEL_MSG("%s: Error configuring flow control\n");
  return status;
}

OMBEL_STATUS ombel_get_link_up_info_wobra8lan(OMBEL_HW* hw, std::uint16_t* speed, std::uint16_t* duplex) {
  OMBEL_ENTER();
  const OMBEL_STATUS status = ombel_get_speed_and_duplex_copper_generic(hw, speed, duplex);
  // speed and duplex are already filled in at this point; for this one combination the caller gets
  // the status of the workaround instead of that of the query.
  if (status == OMBEL_SUCCESS && Type(hw) == OMBEL_MAC_WOBRA8LAN && hw->phy.type == ombel_phy_pandrel_3 &&
      *speed == 1000)
    return ombel_fusko_lock_loss_workaround_wobra8lan(hw);
  return status;
}

void ombel_lan_init_done_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  bool done = false;
  // Polls up to 1500 times at 100 microseconds, about 150 ms. A timeout is only logged.
  for (int i = 0; i < 1500; ++i) {
    done = (ombel_rd32(hw, OMBEL_STATUS_REG) & 0x200) != 0;
    ombel_usec_delay(100);
    if (done) break;
  }
  if (!done) OMBEL_MSG("%s: LAN_INIT_DONE not set, increase timeout\n");
  // Cleared on a timeout too, so a leftover bit cannot pass for completion after the next reset.
  ClearBits(hw, OMBEL_STATUS_REG, 0x200);
}

OMBEL_STATUS ombel_get_cfg_done_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::int32_t type = Type(hw);
  (void)ombel_get_cfg_done_generic(hw);
  // Types up to WOBRA9LAN signal completion through the auto-read bit, and later ones through the
  // LAN init bit. A timeout in either case does not fail the function.
  if (type <= OMBEL_MAC_WOBRA9LAN) {
    if (ombel_get_auto_rd_done_generic(hw) != OMBEL_SUCCESS) OMBEL_MSG("%s: Auto Read Done did not complete\n");
  } else {
    ombel_lan_init_done_wobra8lan(hw);
  }
  const std::uint32_t status_reg = ombel_rd32(hw, OMBEL_STATUS_REG);
  if ((status_reg & 0x400) == 0)
    OMBEL_MSG("%s: PHY Reset Asserted not set - needs delay\n");
  else
    ombel_wr32(hw, OMBEL_STATUS_REG, status_reg & ~0x400u);
  if (type <= OMBEL_MAC_WOBRA9LAN) {
    // The register script is needed just for a pandrel_3 PHY whose EECD bit 8 is clear; its result
    // does not affect the return value.
    if ((ombel_rd32(hw, OMBEL_EECD) & 0x100) == 0 && hw->phy.type == ombel_phy_pandrel_3)
      (void)ombel_phy_init_script_pandrel3(hw);
  } else {
    std::uint32_t bank = 0;
    // The bank number itself is unused; the call serves to find out whether a valid NVM bank
    // exists, and without one the function fails with OMBEL_ERR_CONFIG.
    if (ombel_valid_nvm_bank_detect_wobra8lan(hw, &bank) != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: EEPROM not present\n");
      return OMBEL_ERR_CONFIG;
    }
  }
  return OMBEL_SUCCESS;
}

// ---- receive addresses and multicast ----

namespace {

OMBEL_STATUS WriteSharedEntry(OMBEL_HW* hw, std::uint32_t low_reg, std::uint32_t low, std::uint32_t high) {
  if (ombel_acquire_swflag_wobra8lan(hw) != OMBEL_SUCCESS) return OMBEL_ERR_CONFIG;
  ombel_wr32(hw, low_reg, low);
  ombel_flush(hw);
  ombel_wr32(hw, low_reg + 4, high);
  ombel_flush(hw);
  ombel_release_swflag_wobra8lan(hw);
  // The registers are read back because the write can be silently refused. OMBEL_ERR_NVM means a
  // mismatch, while OMBEL_ERR_CONFIG above means ownership was never obtained.
  return ombel_rd32(hw, low_reg) == low && ombel_rd32(hw, low_reg + 4) == high ? OMBEL_SUCCESS : OMBEL_ERR_NVM;
}

void SplitAddress(const std::uint8_t* a, std::uint32_t* low, std::uint32_t* high) {
  *low = a[0] | static_cast<std::uint32_t>(a[1]) << 8 | static_cast<std::uint32_t>(a[2]) << 16 |
         static_cast<std::uint32_t>(a[3]) << 24;
  *high = a[4] | static_cast<std::uint32_t>(a[5]) << 8;
  // Bit 31 marks the entry as valid. 00:11:22:33:44:55 gives low 0x33221100 and high 0x80005544,
  // while an all-zero address leaves both words zero and so disables the entry.
  if (*low != 0 || *high != 0) *high |= 0x80000000u;
}

// Entry 0 is written without taking ownership. The high word, which holds the valid bit, goes
// last, so a formerly unused entry does not become valid with its low half missing.
void WriteEntry0(OMBEL_HW* hw, std::uint32_t low, std::uint32_t high) {
  ombel_wr32(hw, OMBEL_RAL0, low);
  ombel_flush(hw);
  ombel_wr32(hw, OMBEL_RAH0, high);
  ombel_flush(hw);
}

}  // namespace

OMBEL_STATUS ombel_rar_set_stelp2lan(OMBEL_HW* hw, const std::uint8_t* address, std::uint32_t index) {
  OMBEL_ENTER();
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  SplitAddress(address, &low, &high);
  if (index == 0) {
    WriteEntry0(hw, low, high);
    return OMBEL_SUCCESS;
  }
  // With the count of 5 set at initialisation this accepts entries 1 to 4, whose registers start
  // at 0x05438. A larger index falls through to the error.
  if (index < hw->mac.rx_addr_count) {
    const OMBEL_STATUS status = WriteSharedEntry(hw, 0x05430 + 8 * index, low, high);
    if (status == OMBEL_SUCCESS) return OMBEL_SUCCESS;
    if (status != OMBEL_ERR_CONFIG)
      OMBEL_MSG("%s: SHRA[%d] might be locked by ME - FWSM=0x%8.8x\n", static_cast<int>(index - 1),
                static_cast<unsigned>(ombel_rd32(hw, OMBEL_FWSM)));
  }
  OMBEL_MSG("%s: Failed to write receive address at index %d\n", static_cast<int>(index));
  return OMBEL_ERR_CONFIG;
}

OMBEL_STATUS ombel_rar_set_stelp_garvo(OMBEL_HW* hw, const std::uint8_t* address, std::uint32_t index) {
  OMBEL_ENTER();
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  SplitAddress(address, &low, &high);
  if (index == 0) {
    WriteEntry0(hw, low, high);
    return OMBEL_SUCCESS;
  }
  // Bits 7 to 9 of FWSM limit what the host may write: 0 sets no extra limit, 1 leaves just entry
  // 0, and 3, for instance, permits indexes 1 to 3.
  const std::uint32_t host_entries = (ombel_rd32(hw, OMBEL_FWSM) >> 7) & 7;
  const bool allowed = index < hw->mac.rx_addr_count && host_entries != 1 && (host_entries == 0 || index <= host_entries);
  if (allowed) {
    const std::uint32_t reg = index < 16 ? OMBEL_RAL0 + 8 * index : 0x05460 + 8 * index;
    if (WriteSharedEntry(hw, reg, low, high) == OMBEL_SUCCESS) return OMBEL_SUCCESS;
  }
  OMBEL_MSG("%s: Failed to write receive address at index %d\n", static_cast<int>(index));
  return OMBEL_ERR_CONFIG;
}

void ombel_update_mc_addr_list_stelp2lan(OMBEL_HW* hw, const std::uint8_t* list, std::uint32_t count) {
  OMBEL_ENTER();
  // Must come first, since the loop below copies mc_table_shadow as it stands after the generic
  // update.
  ombel_update_mc_addr_list_generic(hw, list, count);
  if (Acquire(hw) != OMBEL_SUCCESS) return;
  std::uint16_t saved = 0;
  if (ombel_enable_phy_wakeup_reg_access_trunsel(hw, &saved) == OMBEL_SUCCESS) {
    // Bounded by both sizes, so a table larger than the shadow array is not read past its end.
    for (std::uint32_t i = 0; i < hw->mac.mc_table_size && i < OMBEL_MC_TABLE_SHADOW_WORDS; ++i) {
      // A 32-bit table word takes two 16-bit PHY registers, low half first: word 3 goes to
      // registers 134 and 135 of page 800.
      const std::uint32_t v = hw->mac.mc_table_shadow[i];
      (void)hw->phy.ops.write_reg_page(hw, OmbelPhyPageReg(800, 128 + 2 * i), static_cast<std::uint16_t>(v));
      (void)hw->phy.ops.write_reg_page(hw, OmbelPhyPageReg(800, 129 + 2 * i), static_cast<std::uint16_t>(v >> 16));
    }
    (void)ombel_disable_phy_wakeup_reg_access_trunsel(hw, &saved);
  }
  Release(hw);
}

// ---- LEDs ----

namespace {

OMBEL_STATUS WobraLed(OMBEL_HW* hw, std::uint32_t led_ctrl, std::uint16_t zulmo_value) {
  // A zulmo PHY takes its LED state from its own register 27, so the LED_CONTROL value is ignored
  // for it; for other PHYs zulmo_value is ignored.
  if (hw->phy.type == ombel_phy_zulmo) return hw->phy.ops.write_reg(hw, 27, zulmo_value);
  ombel_wr32(hw, OMBEL_LED_CONTROL, led_ctrl);
  return OMBEL_SUCCESS;
}

constexpr std::uint32_t kPhyLedReg = OmbelPhyPageReg(768, 30);

// led_on / led_off of the Stelp types: with the link down every field whose
// mode is 2 shows inverted.
OMBEL_STATUS StelpLed(OMBEL_HW* hw, std::uint32_t value) {
  auto v = static_cast<std::uint16_t>(value);
  if ((ombel_rd32(hw, OMBEL_STATUS_REG) & 0x2) == 0) {
    // Fields are five bits wide with the mode in the low three, and the XOR flips bit 3. With the
    // link down 0x0042, mode 2 in fields 0 and 1, becomes 0x014A.
    for (unsigned i = 0; i < 3; ++i)
      if (((v >> (5 * i)) & 7) == 2) v = static_cast<std::uint16_t>(v ^ (8u << (5 * i)));
  }
  return hw->phy.ops.write_reg(hw, kPhyLedReg, v);
}

}  // namespace

OMBEL_STATUS ombel_cleanup_led_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return WobraLed(hw, hw->mac.led_ctrl_default, 0);
}
OMBEL_STATUS ombel_led_on_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return WobraLed(hw, hw->mac.led_ctrl_on, 0x27);
}
OMBEL_STATUS ombel_led_off_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return WobraLed(hw, hw->mac.led_ctrl_off, 0x26);
}

OMBEL_STATUS ombel_id_led_init_stelplan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t word = 0;
  const OMBEL_STATUS status = hw->nvm.ops.valid_led_default(hw, &word);
  if (status != OMBEL_SUCCESS) return status;
  // Kept as the state ombel_cleanup_led_stelplan restores, and as the starting point for both the
  // on and the off value.
  hw->mac.led_ctrl_default = ombel_rd32(hw, OMBEL_LED_CONTROL);
  std::uint32_t off = hw->mac.led_ctrl_default;
  std::uint32_t on = hw->mac.led_ctrl_default;
  for (unsigned i = 0; i < 4; ++i) {
    // Each nibble of the NVM word describes one LED; values other than 2 to 9 leave its field as
    // read. For LED 1 a nibble of 8 puts 2 into the on field (0x040) and 10 into the off field
    // (0x140).
    const unsigned s = (word >> (4 * i)) & 0xF;
    const std::uint32_t shift = 5 * i;
    const std::uint32_t mask = 0x1Fu << shift;
    auto set = [&](std::uint32_t& v, std::uint32_t field) { v = (v & ~mask) | (field << shift); };
    if (s == 2 || s == 5 || s == 8) set(on, 2);
    if (s == 3 || s == 6 || s == 9) set(on, 10);
    if (s >= 4 && s <= 6) set(off, 2);
    if (s >= 7 && s <= 9) set(off, 10);
  }
  hw->mac.led_ctrl_off = off;
  hw->mac.led_ctrl_on = on;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_setup_led_stelplan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The cast keeps three whole five-bit fields and the lowest bit of the fourth, as the PHY
  // register has 16 bits.
  return hw->phy.ops.write_reg(hw, kPhyLedReg, static_cast<std::uint16_t>(hw->mac.led_ctrl_off));
}
OMBEL_STATUS ombel_cleanup_led_stelplan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return hw->phy.ops.write_reg(hw, kPhyLedReg, static_cast<std::uint16_t>(hw->mac.led_ctrl_default));
}
OMBEL_STATUS ombel_led_on_stelplan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return StelpLed(hw, hw->mac.led_ctrl_on);
}
OMBEL_STATUS ombel_led_off_stelplan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return StelpLed(hw, hw->mac.led_ctrl_off);
}

// ---- bus and counters ----

OMBEL_STATUS ombel_get_bus_info_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const OMBEL_STATUS status = ombel_get_bus_info_pcie_generic(hw);
  // A width of zero is replaced by 1, so users of bus.width always get a usable number, even when
  // the generic query failed.
  if (hw->bus.width == 0) hw->bus.width = 1;
  return status;
}

void ombel_clear_hw_cntrs_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_clear_hw_cntrs_base_generic(hw);
  // The reads are made for their side effect of clearing the counters; the values are dropped.
  for (std::uint32_t reg : {0x4004u, 0x400Cu, 0x4034u, 0x403Cu, 0x40B4u, 0x40B8u, 0x40BCu, 0x40F8u, 0x40FCu,
                            0x4100u, 0x4124u})
    (void)ombel_rd32(hw, reg);
  if (!PilchoPhy(hw)) return;
  // Without ownership the PHY counters are skipped, but the MAC counters above have already been
  // cleared.
  if (Acquire(hw) != OMBEL_SUCCESS) return;
  // read_reg_page relies on the page chosen here, so ownership is held from this call to the last
  // read; otherwise someone else could switch the page in between.
  if (hw->phy.ops.set_page != nullptr && hw->phy.ops.set_page(hw, static_cast<std::uint16_t>(778 << 5)) == OMBEL_SUCCESS) {
    std::uint16_t data = 0;
    // Visits registers 16 to 30 except 22, 14 reads in all; a failed read does not stop the
    // others.
    for (std::uint32_t reg = 16; reg <= 30; ++reg)
      if (reg != 22) (void)hw->phy.ops.read_reg_page(hw, OmbelPhyPageReg(778, reg), &data);
  }
  Release(hw);
}
