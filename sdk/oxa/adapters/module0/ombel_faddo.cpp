/*
 * Installs the operation tables for one family of network controllers and supplies the steps in
 * which the variants differ: parameter setup, semaphores, NVM access, reset, initialization and
 * link handling. The three init functions branch on hw->mac.type, which must therefore be set
 * before they run; later calls go mostly through the pointers they leave in hw. MAC setup has to
 * precede PHY setup, which reads the media type and quirk flag that it stores. NVM setup supplies
 * the word count that bounds the semaphore waits and the EEWR writes. Access shared with firmware
 * is guarded by bits in two device registers, and the serdes link check keeps its progress in
 * hw->mac between calls.
 */
#include "sdk/oxa/adapters/module0/ombel_faddo.h"

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_manage.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"

namespace {

// Register offsets passed straight to ombel_rd32 and ombel_wr32. Several of these registers are
// touched for some MAC types and left alone for others, so check the type tests around each use
// before adding another.
constexpr std::uint32_t kSerdesCtrl = 0x0024;
constexpr std::uint32_t kTxConfigWord = 0x0178;
constexpr std::uint32_t kRxConfigWord = 0x0180;
constexpr std::uint32_t kPhyPowerCtrl = 0x0F10;
constexpr std::uint32_t kMngCfgStatus = 0x1010;
constexpr std::uint32_t kAuxCtrl1100 = 0x1100;
constexpr std::uint32_t kTxRingCtrl1 = 0x3928;
constexpr std::uint32_t kTxQueueCfg0 = 0x3840;
constexpr std::uint32_t kTxQueueCfg1 = 0x3940;
constexpr std::uint32_t kRxFeatureCtrl = 0x5008;
constexpr std::uint32_t kPcieCtrl = 0x5B00;
constexpr std::uint32_t kSwSemaphore2 = 0x5B58;
constexpr std::uint32_t kAuxCtrl5B64 = 0x5B64;

// kSmbi and kSwesmbi are bits of OMBEL_SW_SEMAPHORE, while kSwFlag belongs to OMBEL_EXTCNF_CTRL.
// The two registers form separate locks, so holding one says nothing about the other.
constexpr std::uint32_t kSmbi = 0x1;
constexpr std::uint32_t kSwesmbi = 0x2;
constexpr std::uint32_t kSwFlag = 0x20;
constexpr std::uint32_t kEecdFlashUpdate = 0x80000;
constexpr std::uint32_t kCtrlGlobalReset = 0x04000000;

// Bits of kRxConfigWord, sampled by the serdes link check to tell signal loss, a negotiating
// partner and a silent partner apart.
constexpr std::uint32_t kRxSync = 0x40000000;
constexpr std::uint32_t kRxConfig = 0x20000000;  // /C/ ordered sets
constexpr std::uint32_t kRxInvalid = 0x08000000;

// The groups do not overlap: two types here, one in IsBrenlo, two in CuvatTypes. A type outside
// all five gets an error from the PHY ID lookup and from NVM writes.
bool FaddoTypes(const OMBEL_HW* hw) { return hw->mac.type == OMBEL_MAC_FADDO || hw->mac.type == OMBEL_MAC_FADDO_B; }
bool IsBrenlo(const OMBEL_HW* hw) { return hw->mac.type == OMBEL_MAC_BRENLO; }
bool CuvatTypes(const OMBEL_HW* hw) { return hw->mac.type == OMBEL_MAC_CUVAT || hw->mac.type == OMBEL_MAC_PEXER; }
bool FlashNvm(const OMBEL_HW* hw) { return hw->nvm.type == OMBEL_NVM_FLASH; }

// Calls the installed pointer without testing it, so PHY setup for copper media must have run
// first.
OMBEL_STATUS ReadPhy(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  return hw->phy.ops.read_reg(hw, offset, data);
}
OMBEL_STATUS WritePhy(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  return hw->phy.ops.write_reg(hw, offset, data);
}
// Reads a single word. A missing read operation is reported as an NVM error, so callers handle it
// like a failed read.
OMBEL_STATUS ReadNvm(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t* word) {
  return hw->nvm.ops.read != nullptr ? hw->nvm.ops.read(hw, offset, 1, word) : OMBEL_ERR_NVM;
}

// Waits while EECD bit 19 says a flash update runs.
OMBEL_STATUS WaitFlashUpdate(OMBEL_HW* hw) {
  // The delay comes before each read, so even an idle device costs 1 ms. The limit is 2000 polls,
  // about two seconds, after which the update counts as failed.
  for (int i = 0; i < 2000; ++i) {
    ombel_msec_delay(1);
    if ((ombel_rd32(hw, OMBEL_EECD) & kEecdFlashUpdate) == 0) return OMBEL_SUCCESS;
  }
  return OMBEL_ERR_NVM;
}

}  // namespace

// Stores three pointers and touches no register. The rest of the tables stay as they were until
// those functions are called.
void ombel_init_function_pointers_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  hw->mac.ops.init_mac_params = &ombel_init_mac_params_faddo;
  hw->nvm.ops.init_nvm_params = &ombel_init_nvm_params_faddo;
  hw->phy.ops.init_phy_params = &ombel_init_phy_params_faddo;
}

// ---- parameters ----

OMBEL_STATUS ombel_init_mac_params_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_MAC_OPERATIONS& ops = hw->mac.ops;
  // The device ID picks the media type, and with it the three link operations that must match. IDs
  // in neither group are treated as copper.
  if (OmbelDeviceInGroup(OMBEL_DEVICES_FADDO_FIBER, hw->device_id)) {
    hw->phy.media_type = OMBEL_MEDIA_TYPE_FIBER;
    ops.setup_media_link = &ombel_setup_fiber_serdes_link_faddo;
    ops.check_for_link = &ombel_check_for_fiber_link_generic;
    ops.get_link_up_info = &ombel_get_speed_and_duplex_fiber_serdes_generic;
  } else if (OmbelDeviceInGroup(OMBEL_DEVICES_FADDO_SERDES, hw->device_id)) {
    hw->phy.media_type = OMBEL_MEDIA_TYPE_INTERNAL_SERDES;
    ops.setup_media_link = &ombel_setup_fiber_serdes_link_faddo;
    ops.check_for_link = &ombel_check_for_serdes_link_faddo;
    ops.get_link_up_info = &ombel_get_speed_and_duplex_fiber_serdes_generic;
  } else {
    // PHY setup reads this flag later and then picks the m88 accessors even on a type that would
    // otherwise get the trunsel ones.
    if (hw->device_id == OMBEL_DEV_ID_FADDO_QUIRK) hw->mac.device_quirk = true;
    hw->phy.media_type = OMBEL_MEDIA_TYPE_COPPER;
    ops.setup_media_link = &ombel_setup_copper_link_faddo;
    ops.check_for_link = &ombel_check_for_copper_link_generic;
    ops.get_link_up_info = &ombel_get_speed_and_duplex_copper_generic;
  }
  // The init path zeroes this many multicast table entries. Of the 15 receive addresses, the last
  // slot, index 14, can be reserved for the locally administered address.
  hw->mac.mc_table_size = 128;
  hw->mac.rx_addr_count = 15;
  hw->mac.mng_firmware_present = true;
  hw->mac.adaptive_ifs_enabled = true;
  ops.get_bus_info = &ombel_get_bus_info_pcie_generic;
  // The two Faddo types keep whatever set_lan_function pointer was in place before.
  if (!FaddoTypes(hw)) ops.set_lan_function = &ombel_set_lan_function_single_port;
  ops.reset_hw = &ombel_reset_hw_faddo;
  ops.init_hw = &ombel_init_hw_faddo;
  ops.setup_link = &ombel_setup_link_faddo;
  ops.check_mng_mode = CuvatTypes(hw) ? &ombel_check_mng_mode_cuvat : &ombel_check_mng_mode_generic;
  ops.led_on = CuvatTypes(hw) ? &ombel_led_on_cuvat : &ombel_led_on_generic;
  if (!CuvatTypes(hw)) ops.blink_led = &ombel_blink_led_generic;
  ops.update_mc_addr_list = &ombel_update_mc_addr_list_generic;
  ops.write_vfta = &ombel_write_vfta_generic;
  ops.clear_vfta = &ombel_clear_vfta_faddo;
  ops.read_mac_addr = &ombel_read_mac_addr_faddo;
  ops.clear_hw_cntrs = &ombel_clear_hw_cntrs_faddo;
  ops.id_led_init = &ombel_id_led_init_generic;
  ops.setup_led = &ombel_setup_led_generic;
  ops.cleanup_led = &ombel_cleanup_led_generic;
  ops.led_off = &ombel_led_off_generic;
  if (IsBrenlo(hw)) {
    hw->mac.fwsm_present = true;
    // Any of bits 1 to 3 in FWSM being set counts as a working subsystem. The Faddo types leave
    // arc_subsystem_ok untouched.
    hw->mac.arc_subsystem_ok = (ombel_rd32(hw, OMBEL_FWSM) & 0xE) != 0;
  } else if (FaddoTypes(hw)) {
    hw->mac.fwsm_present = true;
  }
  // A stale SMBI left by an old agent is cleared once per device.
  bool clear_smbi = true;
  // Bit 1 of the second semaphore register serves as a marker shared through the device. The first
  // initialization finds it clear, sets it and goes on to clear SMBI; a later one finds it set and
  // must leave SMBI alone, because by then the bit may be a live hold. Other types have no marker
  // and clear SMBI each time.
  if (FaddoTypes(hw)) {
    const std::uint32_t sem2 = ombel_rd32(hw, kSwSemaphore2);
    if ((sem2 & 0x2) == 0) {
      ombel_wr32(hw, kSwSemaphore2, sem2 | 0x2);
    } else {
      clear_smbi = false;
    }
  }
  if (clear_smbi) {
    const std::uint32_t sem = ombel_rd32(hw, OMBEL_SW_SEMAPHORE);
    if ((sem & kSmbi) != 0) OMBEL_MSG("%s: Please update your Faddo Pruvalk\n");
    ombel_wr32(hw, OMBEL_SW_SEMAPHORE, sem & ~kSmbi);
  }
  // Starting at zero gives the semaphore code its full SMBI wait again until three timeouts have
  // been counted.
  hw->dev_spec.faddo.smbi_stuck_count = 0;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_init_phy_params_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_PHY_INFO& phy = hw->phy;
  // Fiber and serdes devices finish here with their PHY operations untouched, so later code has to
  // allow for null pointers there.
  if (phy.media_type != OMBEL_MEDIA_TYPE_COPPER) {
    phy.type = ombel_phy_none;
    return OMBEL_SUCCESS;
  }
  phy.addr = 1;
  phy.autoneg_allowed = 0x2F;
  phy.reset_delay_us = 100;
  phy.ops.power_up = &ombel_phy_copper_power_up;
  phy.ops.power_down = &ombel_power_down_phy_faddo;
  phy.ops.check_reset_block = &ombel_check_reset_block_generic;
  phy.ops.reset = &ombel_phy_hw_reset_generic;
  if (!FaddoTypes(hw)) phy.ops.sw_reset = &ombel_phy_sw_reset_generic;
  // On the Cuvat types PHY and NVM setup install the same pair of lock functions, so one register
  // flag covers both resources. The remaining types use the SMBI and SWESMBI pair.
  if (CuvatTypes(hw)) {
    phy.ops.set_d0_lplu_state = &ombel_set_d0_lplu_state_cuvat;
    phy.ops.set_d3_lplu_state = &ombel_set_d3_lplu_state_cuvat;
    phy.ops.acquire = &ombel_get_hw_semaphore_cuvat;
    phy.ops.release = &ombel_put_hw_semaphore_cuvat;
  } else {
    phy.ops.set_d0_lplu_state = &ombel_set_d0_lplu_state_faddo;
    phy.ops.set_d3_lplu_state = &ombel_set_d3_lplu_state_generic;
    phy.ops.acquire = &ombel_get_hw_semaphore_faddo;
    phy.ops.release = &ombel_put_hw_semaphore_faddo;
  }
  if (FaddoTypes(hw)) {
    phy.type = ombel_phy_pandrel_2;
    phy.ops.get_cfg_done = &ombel_get_cfg_done_faddo;
    phy.ops.read_reg = &ombel_read_phy_reg_pandrel;
    phy.ops.write_reg = &ombel_write_phy_reg_pandrel;
    phy.ops.get_info = &ombel_get_phy_info_pandrel;
    phy.ops.check_polarity = &ombel_check_polarity_pandrel;
    phy.ops.force_speed_duplex = &ombel_phy_force_speed_duplex_pandrel;
    phy.ops.get_cable_length = &ombel_get_cable_length_pandrel_2;
  } else {
    // The quirk flag changes the PHY type and the register accessors together. They must stay
    // paired, since the copper link setup dispatches on phy.type.
    const bool m88 = IsBrenlo(hw) || hw->mac.device_quirk;
    phy.type = m88 ? ombel_phy_m88 : ombel_phy_trunsel;
    phy.ops.get_cfg_done = &ombel_get_cfg_done_generic;
    phy.ops.read_reg = m88 ? &ombel_read_phy_reg_m88 : &ombel_read_phy_reg_trunsel2;
    phy.ops.write_reg = m88 ? &ombel_write_phy_reg_m88 : &ombel_write_phy_reg_trunsel2;
    phy.ops.get_info = &ombel_get_phy_info_m88;
    phy.ops.check_polarity = &ombel_check_polarity_m88;
    phy.ops.force_speed_duplex = &ombel_phy_force_speed_duplex_m88;
    phy.ops.get_cable_length = &ombel_get_cable_length_m88;
  }
  if (CuvatTypes(hw)) (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "Shared code requesting mutex init, we ignore");
  // Has to follow the pointer assignments, because the Cuvat path reads the ID through
  // phy.ops.read_reg.
  const OMBEL_STATUS status = ombel_get_phy_id_faddo(hw);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: Error getting PHY ID\n");
    return status;
  }
  // The comparison uses the full 32-bit ID, and each MAC type accepts its own values. An ID valid
  // for one type is refused on another, which catches a wrongly assigned mac.type as well as an
  // unfamiliar PHY.
  bool known = false;
  if (FaddoTypes(hw)) known = phy.id == OMBEL_PANDREL_2_PHY_ID;
  if (IsBrenlo(hw)) known = phy.id == 0x01410CC0;
  if (CuvatTypes(hw)) known = phy.id == 0x01410CB1 || phy.id == 0x01410CD0;
  if (!known) {
    OMBEL_MSG("%s: PHY ID unknown: type = 0x%08x\n", static_cast<unsigned>(phy.id));
    return OMBEL_ERR_PHY;
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_get_phy_id_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // No register is read for these types: the ID is taken as given, so the later check in PHY setup
  // succeeds for them by construction.
  if (FaddoTypes(hw)) {
    hw->phy.id = OMBEL_PANDREL_2_PHY_ID;
    return OMBEL_SUCCESS;
  }
  if (IsBrenlo(hw)) return ombel_get_phy_id(hw);
  if (!CuvatTypes(hw)) return OMBEL_ERR_PHY;
  std::uint16_t value = 0;
  OMBEL_STATUS status = ReadPhy(hw, 2, &value);
  if (status != OMBEL_SUCCESS) return status;
  hw->phy.id = static_cast<std::uint32_t>(value) << 16;
  ombel_usec_delay(20);
  status = ReadPhy(hw, 3, &value);
  if (status != OMBEL_SUCCESS) return status;
  // Register 2 supplies the upper half and register 3 the lower. Reading 0x0141 and then 0x0CB1
  // gives ID 0x01410CB1 and revision 1. The revision nibble is also left inside the ID, so the
  // accepted values in PHY setup include it.
  hw->phy.id |= value;
  hw->phy.revision = value & 0xFu;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_init_nvm_params_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_NVM_INFO& nvm = hw->nvm;
  const std::uint32_t eecd = ombel_rd32(hw, OMBEL_EECD);
  nvm.opcode_bits = 8;
  nvm.delay_us = 1;
  // EECD bit 10 chooses the address width unless the override does: 1 forces 8 address bits with
  // 8-byte pages, 2 forces 16 bits with 32-byte pages, and other values keep the detected width.
  bool wide = (eecd & 0x400) != 0;
  if (nvm.override == 1) wide = false;
  if (nvm.override == 2) wide = true;
  nvm.page_size = wide ? 32 : 8;
  nvm.address_bits = wide ? 16 : 8;
  // Both bits 15 and 16 must be set for flash; one alone still means SPI. The choice matters
  // later, because flash parts need an extra copy step after a checksum update.
  if (!FaddoTypes(hw) && (eecd & 0x18000) == 0x18000) {
    nvm.type = OMBEL_NVM_FLASH;
    nvm.word_count = 2048;
    ombel_wr32(hw, OMBEL_EECD, eecd & ~0x100000u);
  } else {
    nvm.type = OMBEL_NVM_SPI;
    // The size field is an exponent offset by 6: a field of 4 gives shift 10 and 1024 words.
    // Fields of 9 and above stop at 14, or 16384 words. Without the cap a field of 15 would give
    // shift 21, which the 16-bit word count would truncate to zero.
    unsigned shift = ((eecd >> 11) & 0xF) + 6;
    if (shift > 14) shift = 14;
    nvm.word_count = static_cast<std::uint16_t>(1u << shift);
  }
  if (CuvatTypes(hw)) {
    nvm.ops.acquire = &ombel_get_hw_semaphore_cuvat;
    nvm.ops.release = &ombel_put_hw_semaphore_cuvat;
  } else {
    nvm.ops.acquire = &ombel_acquire_nvm_faddo;
    nvm.ops.release = &ombel_release_nvm_faddo;
  }
  nvm.ops.read = &ombel_read_nvm_eerd;
  nvm.ops.update_checksum = &ombel_update_nvm_checksum_faddo;
  nvm.ops.validate_checksum = &ombel_validate_nvm_checksum_faddo;
  nvm.ops.valid_led_default = &ombel_valid_led_default_faddo;
  nvm.ops.write = &ombel_write_nvm_faddo;
  return OMBEL_SUCCESS;
}

// ---- semaphores ----

OMBEL_STATUS ombel_get_hw_semaphore_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_DEV_SPEC_FADDO& dev_data = hw->dev_spec.faddo;
  // The number of polls grows with the NVM size, since another holder may be working through it.
  // With 1024 words the bound is 1025 polls of 50 microseconds, roughly 51 ms. Once SMBI has timed
  // out three times, later calls test it a single time, so a bit that stays set does not slow
  // every access.
  const std::uint32_t bound = static_cast<std::uint32_t>(hw->nvm.word_count) + 1;
  const std::uint32_t first = dev_data.smbi_stuck_count > 2 ? 1 : bound;
  std::uint32_t i = 0;
  for (; i < first; ++i) {
    if ((ombel_rd32(hw, OMBEL_SW_SEMAPHORE) & kSmbi) == 0) break;
    ombel_usec_delay(50);
  }
  // An SMBI timeout is counted but does not end the attempt; the SWESMBI stage below decides the
  // result.
  if (i == first) {
    OMBEL_MSG("%s: Driver can't access device - SMBI bit is set.\n");
    ++dev_data.smbi_stuck_count;
  }
  // Ownership is claimed by setting the bit and reading it back. The bit sticks when the claim is
  // granted, so the read after the write is the real test and must not be dropped.
  for (i = 0; i < bound; ++i) {
    const std::uint32_t sem = ombel_rd32(hw, OMBEL_SW_SEMAPHORE);
    ombel_wr32(hw, OMBEL_SW_SEMAPHORE, sem | kSwesmbi);
    if ((ombel_rd32(hw, OMBEL_SW_SEMAPHORE) & kSwesmbi) != 0) return OMBEL_SUCCESS;
    ombel_usec_delay(50);
  }
  // Clears both bits, so a failed attempt leaves no partial claim behind.
  ombel_put_hw_semaphore_faddo(hw);
  OMBEL_MSG("%s: Driver can't access the NVM\n");
  return OMBEL_ERR_NVM;
}

void ombel_put_hw_semaphore_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Both bits go in one write. There is no ownership check, so call this only after a successful
  // acquire or to clean up a failed one.
  ombel_wr32(hw, OMBEL_SW_SEMAPHORE, ombel_rd32(hw, OMBEL_SW_SEMAPHORE) & ~(kSmbi | kSwesmbi));
}

OMBEL_STATUS ombel_get_hw_semaphore_brenlo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Each try writes the flag on top of the value last read, so changes made to the other bits
  // between tries are carried along. The flag reading back as set means success; ten tries with 2
  // ms pauses make the wait about 20 ms.
  std::uint32_t value = ombel_rd32(hw, OMBEL_EXTCNF_CTRL);
  for (int i = 0; i < 10; ++i) {
    ombel_wr32(hw, OMBEL_EXTCNF_CTRL, value | kSwFlag);
    value = ombel_rd32(hw, OMBEL_EXTCNF_CTRL);
    if ((value & kSwFlag) != 0) return OMBEL_SUCCESS;
    ombel_msec_delay(2);
  }
  ombel_put_hw_semaphore_brenlo(hw);
  OMBEL_MSG("%s: Driver can't access the PHY\n");
  return OMBEL_ERR_PHY;
}

void ombel_put_hw_semaphore_brenlo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_wr32(hw, OMBEL_EXTCNF_CTRL, ombel_rd32(hw, OMBEL_EXTCNF_CTRL) & ~kSwFlag);
}

// Uses the same flag as the Brenlo lock. No hold count is kept, so the lock does not nest: an
// inner release would clear the flag for the outer holder too. This matters because PHY and NVM
// operations share it.
OMBEL_STATUS ombel_get_hw_semaphore_cuvat(OMBEL_HW* hw) {
  OMBEL_ENTER();
  (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "Shared code requesting mutex acquire, we ignore");
  const OMBEL_STATUS status = ombel_get_hw_semaphore_brenlo(hw);
  if (status != OMBEL_SUCCESS)
    (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "Shared code requesting mutex release, we ignore");
  return status;
}

void ombel_put_hw_semaphore_cuvat(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_put_hw_semaphore_brenlo(hw);
  (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "Shared code requesting mutex release, we ignore");
}

OMBEL_STATUS ombel_acquire_nvm_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_STATUS status = ombel_get_hw_semaphore_faddo(hw);
  if (status != OMBEL_SUCCESS) return status;
  // The semaphore comes first and the generic NVM request second. If the request fails the
  // semaphore is given back, so on error the caller holds nothing and must not release.
  if (!IsBrenlo(hw)) {
    status = ombel_acquire_nvm_generic(hw);
    if (status != OMBEL_SUCCESS) ombel_put_hw_semaphore_faddo(hw);
  }
  return status;
}

void ombel_release_nvm_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Undone in the reverse order of the acquire, so the NVM request is dropped while the semaphore
  // is still held.
  ombel_release_nvm_generic(hw);
  ombel_put_hw_semaphore_faddo(hw);
}

// ---- NVM ----

OMBEL_STATUS ombel_validate_nvm_bits_faddo(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                           std::uint16_t* data) {
  OMBEL_ENTER();
  // Edits the caller's buffer in place, before the words are written. The index and address are 32
  // bits wide, so a range near the top of the 16-bit offset space does not wrap round to low
  // addresses.
  for (std::uint32_t i = 0; i < words; ++i) {
    const std::uint32_t address = offset + i;
    if (address == 0x19) data[i] = static_cast<std::uint16_t>(data[i] | 0x1000);
    // Word 0x1B has bits forced off by type: a value of 0xFFFF becomes 0xFFBF on OMBEL_MAC_CUVAT
    // and 0xFC3F on every other type, OMBEL_MAC_PEXER included.
    if (address == 0x1B)
      data[i] = static_cast<std::uint16_t>(data[i] & (hw->mac.type == OMBEL_MAC_CUVAT ? ~0x40u : 0xFC3Fu));
    if (address == 0x4A && (IsBrenlo(hw) || CuvatTypes(hw)) && FlashNvm(hw))
      data[i] = static_cast<std::uint16_t>(data[i] & ~0x20u);
  }
  return OMBEL_SUCCESS;
}

// The buffer may come back changed, since the fixed bits are applied to it first. After that the
// types split: SPI writes for the two Faddo types, the EEWR register for Brenlo and Cuvat, and an
// error for the rest.
OMBEL_STATUS ombel_write_nvm_faddo(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data) {
  OMBEL_ENTER();
  (void)ombel_validate_nvm_bits_faddo(hw, offset, words, data);
  if (FaddoTypes(hw)) return ombel_write_nvm_spi(hw, offset, words, data);
  if (!IsBrenlo(hw) && !CuvatTypes(hw)) return OMBEL_ERR_NVM;
  // EEWR writes go out only while the NVM is held, as the SPI path holds it
  // for each page: firmware that owns the NVM keeps the words it is using.
  OMBEL_STATUS status = hw->nvm.ops.acquire(hw);
  if (status != OMBEL_SUCCESS) return status;
  status = ombel_write_nvm_eewr_faddo(hw, offset, words, data);
  hw->nvm.ops.release(hw);
  return status;
}

// Expects the caller to hold the NVM already; it neither takes nor drops the lock itself.
OMBEL_STATUS ombel_write_nvm_eewr_faddo(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                        std::uint16_t* data) {
  OMBEL_ENTER();
  const std::uint32_t size = hw->nvm.word_count;
  // The offset test must stay first: it guarantees that size - offset cannot go below zero. With
  // 2048 words and offset 2040, up to 8 words are accepted. A request for zero words is an error
  // here, not a silent success.
  if (offset >= size || words > size - offset || words == 0) {
    OMBEL_MSG("%s: nvm parameter(s) out of bounds\n");
    return OMBEL_ERR_NVM;
  }
  // Waiting before the write keeps it from overrunning an operation in progress, and waiting after
  // it catches failure of this word. An error stops the loop with the earlier words already
  // written.
  for (std::uint32_t i = 0; i < words; ++i) {
    OMBEL_STATUS status = ombel_poll_eerd_eewr_done(hw, 1);
    if (status != OMBEL_SUCCESS) return status;
    // Data sits in the upper half, the word address starts at bit 2, and bit 0 starts the write.
    // Writing 0x1234 to word 0x23 sends 0x1234008D. With at most 16384 words the shifted address
    // stays within 16 bits and cannot spill into the data.
    ombel_wr32(hw, OMBEL_EEWR, static_cast<std::uint32_t>(data[i]) << 16 | (offset + i) << 2 | 1);
    status = ombel_poll_eerd_eewr_done(hw, 1);
    if (status != OMBEL_SUCCESS) return status;
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_update_nvm_checksum_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_STATUS status = ombel_update_nvm_checksum_generic(hw);
  if (status != OMBEL_SUCCESS) return status;
  // SPI parts are finished once the words are written; the steps below concern flash.
  if (!FlashNvm(hw)) return OMBEL_SUCCESS;
  // The flash update copies the whole NVM: it starts only while the NVM is held.
  status = hw->nvm.ops.acquire(hw);
  if (status != OMBEL_SUCCESS) return status;
  // An update already in progress must end before a new one is requested. If it does not, the new
  // request is skipped and the lock is still released below.
  status = WaitFlashUpdate(hw);
  if (status == OMBEL_SUCCESS) {
    if (((ombel_rd32(hw, OMBEL_FLOP) >> 8) & 0xFF) == 0xDB) {
      ombel_wr32(hw, OMBEL_HICR, 0x40);
      // The flush pushes the first HICR write out to the device before the second follows, keeping
      // them as two distinct steps.
      ombel_flush(hw);
      ombel_wr32(hw, OMBEL_HICR, 0x80);
    }
    // Setting the bit starts the copy, and the same bit reads as busy until it ends, which is why
    // the wait helper is used again afterwards.
    ombel_wr32(hw, OMBEL_EECD, ombel_rd32(hw, OMBEL_EECD) | kEecdFlashUpdate);
    status = WaitFlashUpdate(hw);
  }
  hw->nvm.ops.release(hw);
  return status;
}

OMBEL_STATUS ombel_fix_nvm_checksum_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (!FlashNvm(hw)) return OMBEL_SUCCESS;
  std::uint16_t word = 0;
  OMBEL_STATUS status = ReadNvm(hw, 0x10, &word);
  if (status != OMBEL_SUCCESS) return status;
  // The fix applies when bit 4 of word 0x10 and bit 15 of word 0x23 are both clear. Writing bit 15
  // makes the next call return here or at the second test, so the NVM is not rewritten on every
  // validation.
  if ((word & 0x10) != 0) return OMBEL_SUCCESS;
  status = ReadNvm(hw, 0x23, &word);
  if (status != OMBEL_SUCCESS) return status;
  if ((word & 0x8000) != 0) return OMBEL_SUCCESS;
  word = static_cast<std::uint16_t>(word | 0x8000);
  status = hw->nvm.ops.write(hw, 0x23, 1, &word);
  if (status != OMBEL_SUCCESS) return status;
  return hw->nvm.ops.update_checksum(hw);
}

OMBEL_STATUS ombel_validate_nvm_checksum_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // May write to the NVM before the checksum is judged. A failed fix does not stop validation; the
  // returned status comes from the generic check alone.
  if (FlashNvm(hw)) (void)ombel_fix_nvm_checksum_faddo(hw);
  return ombel_validate_nvm_checksum_generic(hw);
}

OMBEL_STATUS ombel_valid_led_default_faddo(OMBEL_HW* hw, std::uint16_t* data) {
  OMBEL_ENTER();
  // A failed read is turned into 0xFFFF and the function still reports success. On the Faddo types
  // that value is then replaced by 0x8911, as is a blank 0x0000. Brenlo and Cuvat replace just
  // 0xF746, so there 0xFFFF reaches the caller.
  if (ReadNvm(hw, 0x04, data) != OMBEL_SUCCESS) *data = 0xFFFF;
  if (IsBrenlo(hw) || CuvatTypes(hw)) {
    if (*data == 0xF746) *data = 0x1811;
  } else if (*data == 0x0000 || *data == 0xFFFF) {
    *data = 0x8911;
  }
  return OMBEL_SUCCESS;
}

// ---- reset, init, one-time bits ----

OMBEL_STATUS ombel_reset_hw_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // A failure here is logged and the reset goes ahead, since the reset is also the way out of a
  // stuck device.
  if (ombel_disable_pcie_master_generic(hw) != OMBEL_SUCCESS)
    OMBEL_MSG("%s: PCI-E Master disable polling has failed.\n");
  OMBEL_MSG("%s: Masking off all interrupts\n");
  ombel_wr32(hw, OMBEL_IMC, 0xFFFFFFFF);
  // Receive and transmit are stopped before the reset, then the flush and the 10 ms pause give
  // transfers already under way time to finish.
  ombel_wr32(hw, OMBEL_RCTL, 0);
  ombel_wr32(hw, OMBEL_TX_CONTROL, ombel_rd32(hw, OMBEL_TX_CONTROL) & ~0x2u);
  ombel_flush(hw);
  ombel_msec_delay(10);
  // Starts as an error so that the Faddo types, which take no lock here, skip the release below.
  // When the lock cannot be had the reset is still issued, and the release is skipped in that case
  // too.
  OMBEL_STATUS semaphore = OMBEL_ERR_CONFIG;
  if (IsBrenlo(hw)) semaphore = ombel_get_hw_semaphore_brenlo(hw);
  if (CuvatTypes(hw)) semaphore = ombel_get_hw_semaphore_cuvat(hw);
  const std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  OMBEL_MSG("%s: Issuing a global reset to MAC\n");
  ombel_wr32(hw, OMBEL_CTRL, ctrl | kCtrlGlobalReset);
  if (semaphore == OMBEL_SUCCESS) {
    if (IsBrenlo(hw)) ombel_put_hw_semaphore_brenlo(hw);
    if (CuvatTypes(hw)) ombel_put_hw_semaphore_cuvat(hw);
  }
  if (FlashNvm(hw)) {
    ombel_usec_delay(10);
    ombel_wr32(hw, OMBEL_CTRL_EXT, ombel_rd32(hw, OMBEL_CTRL_EXT) | 0x2000);
    ombel_flush(hw);
  }
  // The device reloads its settings from NVM after a reset. Later register writes must wait for
  // this, and a failure returns before any of them.
  OMBEL_STATUS status = ombel_get_auto_rd_done_generic(hw);
  if (status != OMBEL_SUCCESS) return status;
  if (FaddoTypes(hw)) {
    ombel_wr32(hw, OMBEL_EECD, ombel_rd32(hw, OMBEL_EECD) & ~0xC0u);
  } else {
    ombel_msec_delay(25);
  }
  // Interrupts are masked again because the reset may have undone the first mask. ICR is read for
  // its side effect of clearing pending causes, so the value is dropped.
  ombel_wr32(hw, OMBEL_IMC, 0xFFFFFFFF);
  (void)ombel_rd32(hw, OMBEL_ICR);
  if (hw->mac.type == OMBEL_MAC_FADDO) {
    status = ombel_check_alt_mac_addr_generic(hw);
    if (status != OMBEL_SUCCESS) return status;
    // Rewrites the current address into the last receive slot and records that the slot is in use,
    // which the init path checks later.
    ombel_set_laa_state_faddo(hw, true);
  }
  // The serdes state machine must begin again from DOWN, because the reset discarded whatever link
  // it had tracked.
  if (hw->phy.media_type == OMBEL_MEDIA_TYPE_INTERNAL_SERDES) hw->mac.serdes_state = OMBEL_SERDES_LINK_DOWN;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_init_hw_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_initialize_hw_bits_faddo(hw);
  if (hw->mac.ops.id_led_init != nullptr && hw->mac.ops.id_led_init(hw) != OMBEL_SUCCESS)
    OMBEL_MSG("%s: Error initializing identification LED\n");
  OMBEL_MSG("%s: Initializing the IEEE VLAN\n");
  if (hw->mac.ops.clear_vfta != nullptr) hw->mac.ops.clear_vfta(hw);
  std::uint16_t count = hw->mac.rx_addr_count;
  // With a locally administered address in use, the count drops from 15 to 14 so that the slot at
  // index 14 is left out of the receive address setup.
  if (ombel_get_laa_state_faddo(hw)) --count;
  ombel_init_rx_addrs_generic(hw, count);
  OMBEL_MSG("%s: Zeroing the MTA\n");
  for (std::uint32_t i = 0; i < hw->mac.mc_table_size; ++i) ombel_wr32_array(hw, OMBEL_MTA, i, 0);
  // The link result is held rather than returned at once, so the queue registers and counters
  // below are set up even when link setup fails.
  const OMBEL_STATUS status = hw->mac.ops.setup_link != nullptr ? hw->mac.ops.setup_link(hw) : OMBEL_ERR_CONFIG;
  // Bits 16 to 21 are cleared, then bits 16, 22 and 24 are set; the other fields keep their
  // values.
  ombel_wr32(hw, OMBEL_TX_RING_CTRL, (ombel_rd32(hw, OMBEL_TX_RING_CTRL) & 0xFFC0FFFF) | 0x01410000);
  if (IsBrenlo(hw)) {
    (void)ombel_enable_tx_pkt_filtering_generic(hw);
    ombel_wr32(hw, kPcieCtrl, ombel_rd32(hw, kPcieCtrl) | 0x08000000);
  } else if (CuvatTypes(hw)) {
    ombel_wr32(hw, kPcieCtrl, ombel_rd32(hw, kPcieCtrl) | 0x08000000);
  } else {
    ombel_wr32(hw, kTxRingCtrl1, (ombel_rd32(hw, kTxRingCtrl1) & 0xFFC0FFFF) | 0x01410000);
  }
  // Comes last so that events counted during link setup do not show up in the statistics.
  ombel_clear_hw_cntrs_faddo(hw);
  return status;
}

void ombel_initialize_hw_bits_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // When this flag is set, none of the per-type register bits below are changed.
  if (hw->mac.skip_hw_bits_init) return;
  ombel_wr32(hw, OMBEL_TX_RING_CTRL, ombel_rd32(hw, OMBEL_TX_RING_CTRL) | 0x400000);
  ombel_wr32(hw, kTxRingCtrl1, ombel_rd32(hw, kTxRingCtrl1) | 0x400000);
  // Bits 27 to 30 are cleared for every type, then bits are added by type. Brenlo gets the
  // clearing alone.
  std::uint32_t cfg0 = ombel_rd32(hw, kTxQueueCfg0) & ~0x78000000u;
  if (FaddoTypes(hw)) cfg0 |= 0x07800000;
  if (CuvatTypes(hw)) cfg0 |= 0x04000000;
  ombel_wr32(hw, kTxQueueCfg0, cfg0);
  if (FaddoTypes(hw)) {
    std::uint32_t cfg1 = (ombel_rd32(hw, kTxQueueCfg1) & 0x9FFFFFFF) | 0x07400000;
    // Bit 28 is kept opposite to bit 28 of the transmit control register: if that one is set this
    // one is cleared, and the reverse. Code that changes transmit control later must keep the two
    // in step.
    cfg1 = (ombel_rd32(hw, OMBEL_TX_CONTROL) & 0x10000000) != 0 ? cfg1 & ~0x10000000u : cfg1 | 0x10000000u;
    ombel_wr32(hw, kTxQueueCfg1, cfg1);
  } else {
    ombel_wr32(hw, OMBEL_CTRL, ombel_rd32(hw, OMBEL_CTRL) & ~0x20000000u);
    ombel_wr32(hw, OMBEL_CTRL_EXT, (ombel_rd32(hw, OMBEL_CTRL_EXT) & ~0x800000u) | 0x400000u);
  }
  if (hw->mac.type == OMBEL_MAC_FADDO) ombel_wr32(hw, kAuxCtrl1100, ombel_rd32(hw, kAuxCtrl1100) | 0x1);
  if (FaddoTypes(hw)) ombel_wr32(hw, OMBEL_CTRL_EXT, ombel_rd32(hw, OMBEL_CTRL_EXT) & ~0x80000u);
  if (FaddoTypes(hw) || IsBrenlo(hw)) ombel_wr32(hw, kRxFeatureCtrl, ombel_rd32(hw, kRxFeatureCtrl) | 0x30000);
  if (CuvatTypes(hw)) {
    ombel_wr32(hw, kPcieCtrl, ombel_rd32(hw, kPcieCtrl) | 0x400000);
    ombel_wr32(hw, kAuxCtrl5B64, ombel_rd32(hw, kAuxCtrl5B64) | 0x1);
  }
}

// ---- addresses, VLAN filter, LEDs, counters ----

bool ombel_get_laa_state_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return hw->mac.type == OMBEL_MAC_FADDO && hw->dev_spec.faddo.local_address_present;
}

void ombel_set_laa_state_faddo(OMBEL_HW* hw, bool state) {
  OMBEL_ENTER();
  if (hw->mac.type != OMBEL_MAC_FADDO) return;
  hw->dev_spec.faddo.local_address_present = state;
  // The address goes into the highest slot, index 14 when the count is 15. The test for a count
  // above zero prevents the subtraction from wrapping. Turning the state off changes the flag and
  // leaves the slot's contents alone.
  if (state && hw->mac.ops.rar_set != nullptr && hw->mac.rx_addr_count > 0)
    (void)hw->mac.ops.rar_set(hw, hw->mac.current_address, hw->mac.rx_addr_count - 1u);
}

OMBEL_STATUS ombel_read_mac_addr_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->mac.type == OMBEL_MAC_FADDO) {
    // On this type the alternate address check comes before the address is loaded from RAR0, and
    // its failure ends the read.
    const OMBEL_STATUS status = ombel_check_alt_mac_addr_generic(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  return ombel_load_mac_addr_from_rar0(hw);
}

void ombel_clear_vfta_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint32_t keep_index = 0, keep_bit = 0;
  // The manageability VLAN id: bytes 6-7 of the cookie, little-endian.
  const std::uint16_t vlan = static_cast<std::uint16_t>(hw->mng_cookie.bytes[6] | hw->mng_cookie.bytes[7] << 8);
  if ((IsBrenlo(hw) || CuvatTypes(hw)) && vlan != 0) {
    // Each table entry covers 32 VLAN ids. VLAN 100 gives entry 3 and bit 4, so entry 3 is written
    // as 0x10 and the others as zero; management traffic on that VLAN keeps passing the filter.
    // With no VLAN to keep, keep_bit is zero and the whole table is cleared.
    keep_index = (vlan >> 5) & 0x7F;
    keep_bit = 1u << (vlan & 0x1F);
  }
  for (std::uint32_t i = 0; i < 128; ++i) {
    ombel_wr32_array(hw, OMBEL_VFTA, i, i == keep_index ? keep_bit : 0);
    ombel_flush(hw);
  }
}

OMBEL_STATUS ombel_led_on_cuvat(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint32_t control = hw->mac.led_ctrl_on;
  // With the link bit clear, each of the four LED bytes equal to 0x0E gains bit 6. A control value
  // of 0x00000E0E is written as 0x00004E4E. The change is made on a local copy, so the stored
  // led_ctrl_on still suits a later call with the link up.
  if ((ombel_rd32(hw, OMBEL_STATUS_REG) & 0x2) == 0) {
    for (unsigned i = 0; i < 4; ++i) {
      if (((control >> (8 * i)) & 0xFF) == 0x0E) control |= 0x40u << (8 * i);
    }
  }
  ombel_wr32(hw, OMBEL_LED_CONTROL, control);
  return OMBEL_SUCCESS;
}

bool ombel_check_mng_mode_cuvat(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t word = 0;
  // An unreadable NVM counts as no management mode. The PHY power-down consults this result, so a
  // failed read does not hold it back.
  if (ReadNvm(hw, 0x0F, &word) != OMBEL_SUCCESS) return false;
  return (word & 0x6000) != 0;
}

bool ombel_check_phy_cuvat(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t a = 0, b = 0;
  // True requires both registers to read back as all ones, the second in its low byte only. A
  // failed read gives false, and the second register is not read if the first fails.
  if (ReadPhy(hw, 0x15, &a) != OMBEL_SUCCESS || ReadPhy(hw, 0x0A, &b) != OMBEL_SUCCESS) return false;
  return a == 0xFFFF && (b & 0xFF) == 0xFF;
}

void ombel_clear_hw_cntrs_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_clear_hw_cntrs_base_generic(hw);
  static constexpr std::uint32_t kCounters[] = {
      0x405C, 0x4060, 0x4064, 0x4068, 0x406C, 0x4070, 0x40D8, 0x40DC, 0x40E0, 0x40E4,
      0x40E8, 0x40EC, 0x4004, 0x400C, 0x4034, 0x403C, 0x40F8, 0x40FC, 0x40B4, 0x40B8,
      0x40BC, 0x4100, 0x4124, 0x4104, 0x4108, 0x410C, 0x4110, 0x4118, 0x411C, 0x4120};
  // These counters clear when read, so reading and dropping the values is what resets them.
  for (std::uint32_t offset : kCounters) (void)ombel_rd32(hw, offset);
}

void ombel_power_down_phy_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The PHY stays powered when management firmware may need it or when a reset is blocked. A
  // missing reset-block check also keeps it on, whereas a missing management check does not.
  if (hw->phy.ops.check_reset_block == nullptr) return;
  if (hw->mac.ops.check_mng_mode != nullptr && hw->mac.ops.check_mng_mode(hw)) return;
  if (hw->phy.ops.check_reset_block(hw) != OMBEL_SUCCESS) return;
  ombel_phy_copper_power_down(hw);
}

// ---- link ----

OMBEL_STATUS ombel_setup_link_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The default is replaced before the generic setup looks at it. An explicitly configured mode
  // passes through unchanged.
  if ((IsBrenlo(hw) || CuvatTypes(hw)) && hw->fc.configured_mode == OMBEL_FC_DEFAULT)
    hw->fc.configured_mode = OMBEL_FC_FULL;
  return ombel_setup_link_generic(hw);
}

OMBEL_STATUS ombel_setup_copper_link_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Bits 11 and 12 are turned off and bit 6 on, leaving the rest of CTRL as it was.
  ombel_wr32(hw, OMBEL_CTRL, (ombel_rd32(hw, OMBEL_CTRL) & ~0x1840u) | 0x40);
  // The starting error covers PHY types with no matching branch, so these stop before the generic
  // link setup.
  OMBEL_STATUS status = OMBEL_ERR_PHY;
  if (hw->phy.type == ombel_phy_m88 || hw->phy.type == ombel_phy_trunsel) {
    status = ombel_copper_link_setup_m88(hw);
  } else if (hw->phy.type == ombel_phy_pandrel_2) {
    status = ombel_copper_link_setup_pandrel(hw);
  }
  if (status != OMBEL_SUCCESS) return status;
  return ombel_setup_copper_link_generic(hw);
}

OMBEL_STATUS ombel_setup_fiber_serdes_link_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (FaddoTypes(hw)) ombel_wr32(hw, kSerdesCtrl, 0x400);
  return ombel_setup_fiber_serdes_link_generic(hw);
}

OMBEL_STATUS ombel_check_for_serdes_link_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_MAC_INFO& mac = hw->mac;
  // Each call advances the link by at most one state, so it must be called repeatedly: coming up
  // from DOWN takes one call to reach AN_PROG and another to reach AN_UP or FORCED_UP. Both
  // registers are read once, and later CTRL writes build on this snapshot.
  const std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  const std::uint32_t status_reg = ombel_rd32(hw, OMBEL_STATUS_REG);
  (void)ombel_rd32(hw, kRxConfigWord);
  ombel_usec_delay(10);
  // The earlier read is discarded so that this one, 10 microseconds later, reflects the present
  // line rather than a condition latched before.
  const std::uint32_t rx = ombel_rd32(hw, kRxConfigWord);
  const bool sync = (rx & kRxSync) != 0;
  const bool invalid = (rx & kRxInvalid) != 0;
  const bool config = (rx & kRxConfig) != 0;
  const bool link = (status_reg & 0x2) != 0;
  // Restores the saved transmit word and drops bit 6 of CTRL, which undoes the forced link that
  // AN_PROG may have set.
  auto restart_autoneg = [&] {
    ombel_wr32(hw, kTxConfigWord, mac.tx_config_word);
    ombel_wr32(hw, OMBEL_CTRL, ctrl & ~0x40u);
  };
  if (!sync) {
    mac.serdes_state = OMBEL_SERDES_LINK_DOWN;
    mac.serdes_link_up = false;
    OMBEL_MSG("%s: ANYSTATE  -> DOWN\n");
    return OMBEL_SUCCESS;
  }
  // One invalid sample may be noise, so five more are taken. A sample fails when the invalid bit
  // is set without both sync and config: 0x48000000 takes the link down, while 0x68000000 passes.
  // If all five pass, negotiation is restarted through bit 31 of the transmit word.
  if (invalid) {
    for (int i = 0; i < 5; ++i) {
      ombel_usec_delay(10);
      const std::uint32_t sample = ombel_rd32(hw, kRxConfigWord);
      const bool good = (sample & kRxSync) != 0 && (sample & kRxConfig) != 0;
      if (!good && (sample & kRxInvalid) != 0) {
        mac.serdes_state = OMBEL_SERDES_LINK_DOWN;
        mac.serdes_link_up = false;
        OMBEL_MSG("%s: ANYSTATE  -> DOWN\n");
        return OMBEL_SUCCESS;
      }
    }
    ombel_wr32(hw, kTxConfigWord, ombel_rd32(hw, kTxConfigWord) | 0x80000000u);
    mac.serdes_state = OMBEL_SERDES_LINK_AN_PROG;
    mac.serdes_link_up = false;
    OMBEL_MSG("%s: ANYSTATE  -> AN_PROG\n");
    return OMBEL_SUCCESS;
  }
  switch (mac.serdes_state) {
    case OMBEL_SERDES_LINK_AN_UP:
      if (link) {
        mac.serdes_link_up = true;
      } else {
        mac.serdes_state = OMBEL_SERDES_LINK_AN_PROG;
        mac.serdes_link_up = false;
        OMBEL_MSG("%s: AN_UP     -> AN_PROG\n");
      }
      break;
    case OMBEL_SERDES_LINK_FORCED_UP:
      // Config ordered sets arriving on a forced link mean that the partner has begun to
      // negotiate, so forcing is abandoned.
      if (!config) {
        mac.serdes_link_up = true;
      } else {
        restart_autoneg();
        mac.serdes_state = OMBEL_SERDES_LINK_AN_PROG;
        mac.serdes_link_up = false;
        OMBEL_MSG("%s: FORCED_UP -> AN_PROG\n");
      }
      break;
    case OMBEL_SERDES_LINK_AN_PROG:
      if (config && link) {
        mac.serdes_state = OMBEL_SERDES_LINK_AN_UP;
        mac.serdes_link_up = true;
        OMBEL_MSG("%s: AN_PROG   -> AN_UP\n");
      } else if (config) {
        mac.serdes_state = OMBEL_SERDES_LINK_DOWN;
        OMBEL_MSG("%s: AN_PROG   -> DOWN\n");
      } else {
        // Without config sets the partner is taken not to negotiate, so bit 31 is turned off and
        // the link is forced through bits 0 and 6 of CTRL.
        ombel_wr32(hw, kTxConfigWord, mac.tx_config_word & ~0x80000000u);
        ombel_wr32(hw, OMBEL_CTRL, ctrl | 0x41);
        const OMBEL_STATUS status = ombel_config_fc_after_link_up_generic(hw);
        // On failure the state remains AN_PROG, so the next call evaluates the line again and can
        // repeat the attempt.
        if (status != OMBEL_SUCCESS) {
          OMBEL_MSG("%s: Error config flow control\n");
          return status;
        }
        mac.serdes_state = OMBEL_SERDES_LINK_FORCED_UP;
        mac.serdes_link_up = true;
        OMBEL_MSG("%s: AN_PROG   -> FORCED_UP\n");
      }
      break;
    // Covers DOWN and any value without a case of its own.
    default:
      restart_autoneg();
      mac.serdes_state = OMBEL_SERDES_LINK_AN_PROG;
      mac.serdes_link_up = false;
      OMBEL_MSG("%s: DOWN      -> AN_PROG\n");
      break;
  }
  return OMBEL_SUCCESS;
}

// ---- low-power link-up, configuration done ----

OMBEL_STATUS ombel_set_d0_lplu_state_faddo(OMBEL_HW* hw, bool active) {
  OMBEL_ENTER();
  // Media without PHY operations have nothing to change, which counts as success.
  if (hw->phy.ops.read_reg == nullptr) return OMBEL_SUCCESS;
  std::uint16_t value = 0;
  OMBEL_STATUS status = ReadPhy(hw, 0x19, &value);
  if (status != OMBEL_SUCCESS) return status;
  std::uint16_t config = 0;
  // Bit 1 of register 0x19 and bit 7 of register 0x10 are not left on together: turning the first
  // on is followed by turning the second off.
  if (active) {
    status = WritePhy(hw, 0x19, static_cast<std::uint16_t>(value | 0x2));
    if (status == OMBEL_SUCCESS) status = ReadPhy(hw, 0x10, &config);
    if (status != OMBEL_SUCCESS) return status;
    return WritePhy(hw, 0x10, static_cast<std::uint16_t>(config & ~0x80u));
  }
  (void)WritePhy(hw, 0x19, static_cast<std::uint16_t>(value & ~0x2u));
  // When low power is turned off, brastel decides bit 7: 1 sets it, 2 clears it, and any other
  // value leaves register 0x10 untouched.
  if (hw->phy.brastel != 1 && hw->phy.brastel != 2) return OMBEL_SUCCESS;
  status = ReadPhy(hw, 0x10, &config);
  if (status != OMBEL_SUCCESS) return status;
  config = hw->phy.brastel == 1 ? static_cast<std::uint16_t>(config | 0x80) : static_cast<std::uint16_t>(config & ~0x80u);
  return WritePhy(hw, 0x10, config);
}

OMBEL_STATUS ombel_set_d0_lplu_state_cuvat(OMBEL_HW* hw, bool active) {
  OMBEL_ENTER();
  // The setting is in a MAC register here, so no PHY access is involved and the function cannot
  // fail.
  const std::uint32_t value = ombel_rd32(hw, kPhyPowerCtrl);
  ombel_wr32(hw, kPhyPowerCtrl, active ? value | 0x2 : value & ~0x2u);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_set_d3_lplu_state_cuvat(OMBEL_HW* hw, bool active) {
  OMBEL_ENTER();
  std::uint32_t value = ombel_rd32(hw, kPhyPowerCtrl);
  const std::uint16_t adv = hw->phy.autoneg_advertised;
  // Turning the state off is unconditional. Turning it on depends on the advertised mask being
  // 0x2F, 0x0F or 0x03; with any other mask the register is written back unchanged and success is
  // still returned.
  if (!active) {
    value &= ~0x4u;
  } else if (adv == 0x2F || adv == 0x0F || adv == 0x03) {
    value |= 0x4;
  }
  ombel_wr32(hw, kPhyPowerCtrl, value);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_get_cfg_done_faddo(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The bit is tested before each delay, so a finished configuration returns at once. Otherwise
  // the wait lasts about 100 ms and ends in a reset error.
  for (int i = 0; i < 100; ++i) {
    if ((ombel_rd32(hw, kMngCfgStatus) & 0x40000) != 0) return OMBEL_SUCCESS;
    ombel_msec_delay(1);
  }
  OMBEL_MSG("%s: MNG configuration cycle has not completed.\n");
  return OMBEL_ERR_RESET;
}
