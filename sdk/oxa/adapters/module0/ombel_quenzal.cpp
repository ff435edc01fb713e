/*
 * Fills the MAC, PHY and NVM operation tables of the Quenzal adapters and implements part of their
 * entries. Three parameter routines are installed first; the MAC one has to run before the PHY
 * one, because it sets the media type that decides whether PHY operations are installed. PHY and
 * Belvane register accesses take an ownership bit first and give it back afterwards. Hardware
 * initialisation sets up the link, then decides whether later PHY accesses verify their page
 * select. When link information is read on copper, the negotiated speed selects the Belvane,
 * transmit timing and PHY settings.
 */
#include "sdk/oxa/adapters/module0/ombel_quenzal.h"

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_faddo.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_manage.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"

namespace {

constexpr std::uint32_t kCollisionDistCtrl = 0x0404;
constexpr std::uint32_t kTxTiming = 0x0410;
constexpr std::uint32_t kMngCfgStatus = 0x1010;
constexpr std::uint32_t kTxRingCtrl1 = 0x3928;
constexpr std::uint32_t kTxQueueCfg0 = 0x3840;
constexpr std::uint32_t kTxQueueCfg1 = 0x3940;
constexpr std::uint32_t kRxFeatureCtrl = 0x5008;
constexpr std::uint32_t kAuxCtrl5F04 = 0x5F04;

// PHY offsets carry the page above five register bits, so 0x10 is register 16 of page 0.
constexpr std::uint32_t kPscr = 0x10;
constexpr std::uint32_t kCtrlGlobalReset = 0x04000000;

// How long the ownership release waits for the hardware semaphore.

constexpr std::uint16_t kCableTable[] = {0, 60, 115, 150, 150, 60, 115, 150, 180, 180, 255};

OMBEL_STATUS ReadPhy(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  return hw->phy.ops.read_reg(hw, offset, data);
}
OMBEL_STATUS WritePhy(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  return hw->phy.ops.write_reg(hw, offset, data);
}

// Function 0 maps to the PHY0 ownership bit and any other function to the PHY1 bit. Acquire and
// release both derive the mask here, so they name the same bit.
std::uint16_t PhyMask(const OMBEL_HW* hw) { return hw->bus.function != 0 ? OMBEL_SWFW_PHY1 : OMBEL_SWFW_PHY0; }

// Read-modify-write of a Belvane register.
OMBEL_STATUS FuskoSet(OMBEL_HW* hw, std::uint32_t reg, std::uint16_t bits) {
  std::uint16_t value = 0;
  // The read and the write each take and free MAC CSR ownership themselves, so callers do not take
  // it. A failed read returns before anything is written.
  const OMBEL_STATUS status = ombel_read_fusko_reg_quenzal(hw, reg, &value);
  if (status != OMBEL_SUCCESS) return status;
  return ombel_write_fusko_reg_quenzal(hw, reg, static_cast<std::uint16_t>(value | bits));
}

void DisableFarEndLoopback(OMBEL_HW* hw, const char* function) {
  // Sets bit 9 of Belvane register 9. A failure is only logged, so reset and initialisation carry
  // on.
  if (FuskoSet(hw, 9, 0x200) != OMBEL_SUCCESS)
    (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "%s: Error disabling far-end loopback\n", function);
}

// Sobrant register 0x1830 read twice per try until both reads agree.
OMBEL_STATUS ReadStable1830(OMBEL_HW* hw, std::uint16_t* value) {
  std::uint16_t a = 0, b = 0;
  // A failed read ends the loop at once. If five tries bring no matching pair, the first read of
  // the last try is returned with success.
  for (int i = 0; i < 5; ++i) {
    OMBEL_STATUS status = ReadPhy(hw, 0x1830, &a);
    if (status == OMBEL_SUCCESS) status = ReadPhy(hw, 0x1830, &b);
    if (status != OMBEL_SUCCESS) return status;
    if (a == b) break;
  }
  *value = a;
  return OMBEL_SUCCESS;
}

}  // namespace

void ombel_init_function_pointers_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  hw->mac.ops.init_mac_params = &ombel_init_mac_params_quenzal;
  hw->nvm.ops.init_nvm_params = &ombel_init_nvm_params_quenzal;
  hw->phy.ops.init_phy_params = &ombel_init_phy_params_quenzal;
}

// ---- parameters ----

OMBEL_STATUS ombel_init_mac_params_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_MAC_OPERATIONS& ops = hw->mac.ops;
  // The serdes device differs from the copper ones only in the media type, the link check and the
  // media setup; the entries below are common to both.
  if (hw->device_id == OMBEL_DEV_ID_QUENZAL_SERDES_MEDIA) {
    hw->phy.media_type = OMBEL_MEDIA_TYPE_INTERNAL_SERDES;
    ops.check_for_link = &ombel_check_for_serdes_link_generic;
    ops.setup_media_link = &ombel_setup_fiber_serdes_link_generic;
  } else {
    hw->phy.media_type = OMBEL_MEDIA_TYPE_COPPER;
    ops.check_for_link = &ombel_check_for_copper_link_generic;
    ops.setup_media_link = &ombel_setup_copper_link_quenzal;
  }
  hw->mac.mc_table_size = 128;
  hw->mac.rx_addr_count = 15;
  hw->mac.mng_firmware_present = true;
  hw->mac.fwsm_present = true;
  // Bits 3:1 of FWSM; any non-zero value there counts as a working subsystem.
  hw->mac.arc_subsystem_ok = (ombel_rd32(hw, OMBEL_FWSM) & 0xE) != 0;
  hw->mac.adaptive_ifs_enabled = false;
  ops.get_bus_info = &ombel_get_bus_info_pcie_generic;
  ops.setup_link = &ombel_setup_link_generic;
  ops.check_mng_mode = &ombel_check_mng_mode_generic;
  ops.reset_hw = &ombel_reset_hw_quenzal;
  ops.init_hw = &ombel_init_hw_quenzal;
  ops.read_mac_addr = &ombel_read_mac_addr_quenzal;
  ops.clear_hw_cntrs = &ombel_clear_hw_cntrs_quenzal;
  ops.get_link_up_info = &ombel_get_link_up_info_quenzal;
  ops.update_mc_addr_list = &ombel_update_mc_addr_list_generic;
  ops.write_vfta = &ombel_write_vfta_generic;
  ops.clear_vfta = &ombel_clear_vfta_generic;
  ops.id_led_init = &ombel_id_led_init_generic;
  ops.blink_led = &ombel_blink_led_generic;
  ops.setup_led = &ombel_setup_led_generic;
  ops.cleanup_led = &ombel_cleanup_led_generic;
  ops.led_on = &ombel_led_on_generic;
  ops.led_off = &ombel_led_off_generic;
  ops.acquire_swfw_sync = &ombel_acquire_swfw_sync_quenzal;
  ops.release_swfw_sync = &ombel_release_swfw_sync_quenzal;
  // Not assigned in this routine, so it runs only if it was already set in the table.
  if (ops.set_lan_function != nullptr) ops.set_lan_function(hw);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_init_phy_params_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_PHY_INFO& phy = hw->phy;
  // Without copper the PHY table is left as it was, which is why several routines below test an
  // entry for null before they call it.
  if (phy.media_type != OMBEL_MEDIA_TYPE_COPPER) {
    phy.type = ombel_phy_none;
    return OMBEL_SUCCESS;
  }
  phy.addr = 1;
  phy.autoneg_allowed = 0x2F;
  phy.reset_delay_us = 100;
  phy.type = ombel_phy_sobrant;
  phy.ops.acquire = &ombel_acquire_phy_quenzal;
  phy.ops.release = &ombel_release_phy_quenzal;
  phy.ops.read_reg = &ombel_read_phy_reg_sobrant_quenzal;
  phy.ops.write_reg = &ombel_write_phy_reg_sobrant_quenzal;
  phy.ops.get_cfg_done = &ombel_get_cfg_done_quenzal;
  phy.ops.force_speed_duplex = &ombel_phy_force_speed_duplex_quenzal;
  phy.ops.get_cable_length = &ombel_get_cable_length_quenzal;
  phy.ops.cfg_on_link_up = &ombel_cfg_on_link_up_quenzal;
  phy.ops.check_polarity = &ombel_check_polarity_m88;
  phy.ops.get_info = &ombel_get_phy_info_m88;
  phy.ops.sw_reset = &ombel_phy_sw_reset_generic;
  phy.ops.check_reset_block = &ombel_check_reset_block_generic;
  phy.ops.reset = &ombel_phy_hw_reset_generic;
  phy.ops.set_d3_lplu_state = &ombel_set_d3_lplu_state_generic;
  phy.ops.power_up = &ombel_phy_copper_power_up;
  phy.ops.power_down = &ombel_power_down_phy_quenzal;
  const OMBEL_STATUS status = ombel_get_phy_id(hw);
  if (status != OMBEL_SUCCESS) return status;
  // Any other PHY id is an error, although the operations assigned above stay in the table.
  return phy.id == 0x01410CA0 ? OMBEL_SUCCESS : OMBEL_ERR_PHY;
}

OMBEL_STATUS ombel_init_nvm_params_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_NVM_INFO& nvm = hw->nvm;
  const std::uint32_t eecd = ombel_rd32(hw, OMBEL_EECD);
  nvm.opcode_bits = 8;
  nvm.delay_us = 1;
  // Bit 10 of EECD selects 16-bit addresses with 32-byte pages, otherwise 8-bit addresses with
  // 8-byte pages. Override 1 forces the narrow form and 2 the wide one; other values keep what the
  // register says.
  bool wide = (eecd & 0x400) != 0;
  if (nvm.override == 1) wide = false;
  if (nvm.override == 2) wide = true;
  nvm.page_size = wide ? 32 : 8;
  nvm.address_bits = wide ? 16 : 8;
  nvm.type = OMBEL_NVM_SPI;
  // The size field is bits 14:11 and counts from 64 words: field 0 gives 1 << 6 = 64, field 4
  // gives 1024. Field 9 would give shift 15 and is cut to 14, or 16384 words. Without the limit, a
  // shift of 16 or more would not fit the 16-bit word count.
  unsigned shift = ((eecd >> 11) & 0xF) + 6;
  if (shift > 14) shift = 14;
  nvm.word_count = static_cast<std::uint16_t>(1u << shift);
  nvm.ops.acquire = &ombel_acquire_nvm_quenzal;
  nvm.ops.release = &ombel_release_nvm_quenzal;
  nvm.ops.read = &ombel_read_nvm_eerd;
  nvm.ops.write = &ombel_write_nvm_quenzal;
  nvm.ops.update_checksum = &ombel_update_nvm_checksum_generic;
  nvm.ops.validate_checksum = &ombel_validate_nvm_checksum_generic;
  nvm.ops.valid_led_default = &ombel_valid_led_default_generic;
  return OMBEL_SUCCESS;
}

// ---- ownership ----

OMBEL_STATUS ombel_acquire_swfw_sync_quenzal(OMBEL_HW* hw, std::uint16_t mask) {
  OMBEL_ENTER();
  // The PHY, NVM and MAC CSR acquirers below all end up here and differ only in the mask they
  // pass.
  return ombel_acquire_swfw_sync_bounded(hw, mask, 50, __func__, &ombel_get_hw_semaphore_generic);
}

void ombel_release_swfw_sync_quenzal(OMBEL_HW* hw, std::uint16_t mask) {
  OMBEL_ENTER();
  ombel_release_swfw_sync_bounded(hw, mask, __func__, &ombel_get_hw_semaphore_generic);
}

OMBEL_STATUS ombel_acquire_phy_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return ombel_acquire_swfw_sync_quenzal(hw, PhyMask(hw));
}
void ombel_release_phy_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_release_swfw_sync_quenzal(hw, PhyMask(hw));
}

OMBEL_STATUS ombel_acquire_nvm_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_STATUS status = ombel_acquire_swfw_sync_quenzal(hw, OMBEL_SWFW_NVM);
  if (status != OMBEL_SUCCESS) return status;
  status = ombel_acquire_nvm_generic(hw);
  // Undoes the first step when the second fails, so a failed acquire holds nothing and must not be
  // followed by a release.
  if (status != OMBEL_SUCCESS) ombel_release_swfw_sync_quenzal(hw, OMBEL_SWFW_NVM);
  return status;
}
void ombel_release_nvm_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Reverse order of the acquire: the software/firmware bit is held until the NVM itself has been
  // given up.
  ombel_release_nvm_generic(hw);
  ombel_release_swfw_sync_quenzal(hw, OMBEL_SWFW_NVM);
}

OMBEL_STATUS ombel_acquire_mac_csr_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return ombel_acquire_swfw_sync_quenzal(hw, OMBEL_SWFW_MAC_CSR);
}
void ombel_release_mac_csr_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_release_swfw_sync_quenzal(hw, OMBEL_SWFW_MAC_CSR);
}

// ---- Belvane and Sobrant access ----

OMBEL_STATUS ombel_read_fusko_reg_quenzal(OMBEL_HW* hw, std::uint32_t reg, std::uint16_t* data) {
  OMBEL_ENTER();
  const OMBEL_STATUS status = ombel_acquire_mac_csr_quenzal(hw);
  if (status != OMBEL_SUCCESS) return status;
  // A read takes two steps through one register: this write puts the register number in bits 20:16
  // and the read flag in bit 21, and the data then comes back in the low 16 bits. Register 9 gives
  // 0x290000. Ownership spans both steps, since another access in between would replace the
  // selection.
  ombel_wr32(hw, OMBEL_FUSKO_CTRL_STATUS, ((reg << 16) & 0x1F0000) | 0x200000);
  // Pushes the posted write out to the device, so that the delay counts from its arrival.
  ombel_flush(hw);
  ombel_usec_delay(2);
  *data = static_cast<std::uint16_t>(ombel_rd32(hw, OMBEL_FUSKO_CTRL_STATUS));
  ombel_release_mac_csr_quenzal(hw);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_write_fusko_reg_quenzal(OMBEL_HW* hw, std::uint32_t reg, std::uint16_t data) {
  OMBEL_ENTER();
  const OMBEL_STATUS status = ombel_acquire_mac_csr_quenzal(hw);
  if (status != OMBEL_SUCCESS) return status;
  // Same layout as for a read but with bit 21 clear and the data in bits 15:0: writing 0x0200 to
  // register 9 gives 0x90200.
  ombel_wr32(hw, OMBEL_FUSKO_CTRL_STATUS, ((reg << 16) & 0x1F0000) | data);
  ombel_flush(hw);
  ombel_usec_delay(2);
  ombel_release_mac_csr_quenzal(hw);
  return OMBEL_SUCCESS;
}

namespace {

OMBEL_STATUS SobrantAccess(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data, bool read) {
  // The selected page is state shared by all PHY accesses, so ownership has to cover both the page
  // select and the access that follows it.
  OMBEL_STATUS status = ombel_acquire_phy_quenzal(hw);
  if (status != OMBEL_SUCCESS) return status;
  // Splits the offset into bits 4:0 for the register and the next 11 bits for the page: 0x1830 is
  // register 16 of page 193. Registers 30 and 31 take their page from select register 29, the
  // others from 22.
  const std::uint32_t reg = offset & 0x1F;
  const std::uint32_t select = reg == 30 || reg == 31 ? 29 : 22;
  const auto page = static_cast<std::uint16_t>((offset >> 5) & 0x7FF);
  status = ombel_write_phy_reg_mdic(hw, select, page);
  // With the check on, the select register is read back after a 200 microsecond delay, and a
  // mismatch becomes a PHY error before the target register is touched. With it off, the access
  // follows the page write directly.
  if (status == OMBEL_SUCCESS && hw->dev_spec.quenzal.mdic_page_check) {
    ombel_usec_delay(200);
    std::uint16_t back = 0;
    status = ombel_read_phy_reg_mdic(hw, select, &back);
    if (status == OMBEL_SUCCESS && back != page) status = OMBEL_ERR_PHY;
    if (status == OMBEL_SUCCESS) {
      ombel_usec_delay(200);
      status = read ? ombel_read_phy_reg_mdic(hw, reg, data) : ombel_write_phy_reg_mdic(hw, reg, *data);
      ombel_usec_delay(200);
    }
  } else if (status == OMBEL_SUCCESS) {
    status = read ? ombel_read_phy_reg_mdic(hw, reg, data) : ombel_write_phy_reg_mdic(hw, reg, *data);
  }
  // Reached on success and on failure alike, so ownership is given back whatever the access
  // returned.
  ombel_release_phy_quenzal(hw);
  return status;
}

}  // namespace

OMBEL_STATUS ombel_read_phy_reg_sobrant_quenzal(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  OMBEL_ENTER();
  return SobrantAccess(hw, offset, data, true);
}

OMBEL_STATUS ombel_write_phy_reg_sobrant_quenzal(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  OMBEL_ENTER();
  return SobrantAccess(hw, offset, &data, false);
}

// ---- PHY operations ----

OMBEL_STATUS ombel_get_cfg_done_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Each function has its own done bit: bit 19 for function 1, bit 18 for the others.
  const std::uint32_t bit = hw->bus.function == 1 ? 0x80000u : 0x40000u;
  // Polls before it waits, so a finished configuration costs no delay; otherwise it gives up after
  // 100 waits of 1 ms.
  for (int i = 0; i < 100; ++i) {
    if ((ombel_rd32(hw, kMngCfgStatus) & bit) != 0) return OMBEL_SUCCESS;
    ombel_msec_delay(1);
  }
  OMBEL_MSG("%s: MNG configuration cycle has not completed.\n");
  return OMBEL_ERR_RESET;
}

OMBEL_STATUS ombel_phy_force_speed_duplex_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->phy.ops.read_reg == nullptr) return OMBEL_SUCCESS;
  std::uint16_t value = 0;
  OMBEL_STATUS status = ReadPhy(hw, kPscr, &value);
  if (status != OMBEL_SUCCESS) return status;
  // Clears bits 6:5, the same crossover setting that mdi_setting 1 gives in the copper link setup.
  value = static_cast<std::uint16_t>(value & ~0x60u);
  status = WritePhy(hw, kPscr, value);
  if (status != OMBEL_SUCCESS) return status;
  OMBEL_MSG("%s: Sobrant PSCR: %X\n", static_cast<unsigned>(value));
  status = ReadPhy(hw, 0, &value);
  if (status != OMBEL_SUCCESS) return status;
  ombel_phy_force_speed_duplex_setup(hw, &value);
  // Bit 15 of PHY register 0 is the standard reset bit; it goes out in the same write as the
  // forced mode prepared by the setup call.
  value = static_cast<std::uint16_t>(value | 0x8000);
  status = WritePhy(hw, 0, value);
  if (status != OMBEL_SUCCESS) return status;
  ombel_usec_delay(1);
  if (hw->phy.wait_for_autoneg) {
    OMBEL_MSG("%s: Waiting for forced speed/duplex link on Sobrant phy.\n");
    bool link = false;
    status = ombel_phy_has_link_generic(hw, 20, 100000, &link);
    if (status != OMBEL_SUCCESS) return status;
    // No link after the first wait leads to a DSP reset and a second wait. Only a failing status
    // stops the routine; a link still down after the second wait does not.
    if (!link) {
      status = ombel_phy_reset_dsp_generic(hw);
      if (status != OMBEL_SUCCESS) return status;
    }
    status = ombel_phy_has_link_generic(hw, 20, 100000, &link);
    if (status != OMBEL_SUCCESS) return status;
  }
  status = ReadPhy(hw, 0x55, &value);
  if (status != OMBEL_SUCCESS) return status;
  // Replaces bits 2:0 with 4 when bit 0 or 1 of forced_link_mode is set and with 5 otherwise, and
  // sets bit 4 in both cases: 0x0007 becomes 0x0014 or 0x0015.
  value = static_cast<std::uint16_t>((value & ~0x7u) | ((hw->mac.forced_link_mode & 3) != 0 ? 4 : 5) | 0x10);
  return WritePhy(hw, 0x55, value);
}

OMBEL_STATUS ombel_get_cable_length_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->phy.ops.read_reg == nullptr) return OMBEL_SUCCESS;
  std::uint16_t value = 0;
  const OMBEL_STATUS status = ReadPhy(hw, 0xBA, &value);
  if (status != OMBEL_SUCCESS) return status;
  const unsigned code = value & 7;
  // The table has 11 entries and the maximum is read five places after the minimum, so 5 is the
  // last code that stays inside it. Code 2 gives 115 and 150, and a length of 265 / 2 = 132.
  if (code > 5) return OMBEL_ERR_PHY;
  hw->phy.min_cable_length = kCableTable[code];
  hw->phy.max_cable_length = kCableTable[code + 5];
  hw->phy.cable_length = static_cast<std::uint16_t>((hw->phy.min_cable_length + hw->phy.max_cable_length) / 2);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_get_link_up_info_quenzal(OMBEL_HW* hw, std::uint16_t* speed, std::uint16_t* duplex) {
  OMBEL_ENTER();
  if (hw->phy.media_type != OMBEL_MEDIA_TYPE_COPPER)
    return ombel_get_speed_and_duplex_fiber_serdes_generic(hw, speed, duplex);
  const OMBEL_STATUS status = ombel_get_speed_and_duplex_copper_generic(hw, speed, duplex);
  // Runs even when the speed could not be read, as the hook reads speed and duplex again for
  // itself. Its result is dropped, so the caller sees only the status of its own query.
  if (hw->phy.ops.cfg_on_link_up != nullptr) (void)hw->phy.ops.cfg_on_link_up(hw);
  return status;
}

OMBEL_STATUS ombel_cfg_on_link_up_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->phy.media_type != OMBEL_MEDIA_TYPE_COPPER) return OMBEL_SUCCESS;
  std::uint16_t speed = 0, duplex = 0;
  const OMBEL_STATUS status = ombel_get_speed_and_duplex_copper_generic(hw, &speed, &duplex);
  if (status != OMBEL_SUCCESS) return status;
  return speed == 1000 ? ombel_cfg_fusko_1000_quenzal(hw) : ombel_cfg_fusko_10_100_quenzal(hw, duplex);
}

OMBEL_STATUS ombel_cfg_fusko_10_100_quenzal(OMBEL_HW* hw, std::uint16_t duplex) {
  OMBEL_ENTER();
  // The counterpart of the gigabit routine below: Belvane register 16 gets 4 instead of 0, and the
  // low ten bits of the transmit timing get 9 instead of 8. Both values have to change together on
  // a speed change.
  OMBEL_STATUS status = ombel_write_fusko_reg_quenzal(hw, 16, 4);
  if (status != OMBEL_SUCCESS) return status;
  ombel_wr32(hw, kTxTiming, (ombel_rd32(hw, kTxTiming) & ~0x3FFu) | 9);
  std::uint16_t value = 0;
  status = ReadStable1830(hw, &value);
  if (status != OMBEL_SUCCESS) return status;
  // Bit 11 is set only for duplex value 1 at 10 or 100; any other duplex value clears it, as the
  // gigabit routine does regardless of duplex.
  value = duplex == 1 ? static_cast<std::uint16_t>(value | 0x800) : static_cast<std::uint16_t>(value & ~0x800u);
  return WritePhy(hw, 0x1830, value);
}

OMBEL_STATUS ombel_cfg_fusko_1000_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_STATUS status = ombel_write_fusko_reg_quenzal(hw, 16, 0);
  if (status != OMBEL_SUCCESS) return status;
  ombel_wr32(hw, kTxTiming, (ombel_rd32(hw, kTxTiming) & ~0x3FFu) | 8);
  std::uint16_t value = 0;
  status = ReadStable1830(hw, &value);
  if (status != OMBEL_SUCCESS) return status;
  return WritePhy(hw, 0x1830, static_cast<std::uint16_t>(value & ~0x800u));
}

// ---- reset, init ----

OMBEL_STATUS ombel_reset_hw_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // A failure here is logged and the reset still goes ahead.
  if (ombel_disable_pcie_master_generic(hw) != OMBEL_SUCCESS)
    OMBEL_MSG("%s: PCI-E Master disable polling has failed.\n");
  OMBEL_MSG("%s: Masking off all interrupts\n");
  // Interrupts are masked and the receive and transmit controls overwritten before the reset; the
  // flush and the 10 ms wait let that take effect first.
  ombel_wr32(hw, OMBEL_IMC, 0xFFFFFFFF);
  ombel_wr32(hw, OMBEL_RCTL, 0);
  ombel_wr32(hw, OMBEL_TX_CONTROL, 0x00000008);
  ombel_flush(hw);
  ombel_msec_delay(10);
  const std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  // Holding the PHY keeps the reset from landing in the middle of another owner's PHY access. If
  // it cannot be had, no reset is issued and the status is returned.
  OMBEL_STATUS status = ombel_acquire_phy_quenzal(hw);
  if (status != OMBEL_SUCCESS) return status;
  OMBEL_MSG("%s: Issuing a global reset to MAC\n");
  ombel_wr32(hw, OMBEL_CTRL, ctrl | kCtrlGlobalReset);
  ombel_release_phy_quenzal(hw);
  DisableFarEndLoopback(hw, __func__);
  status = ombel_get_auto_rd_done_generic(hw);
  if (status != OMBEL_SUCCESS) return status;
  // Masks the interrupts again now that the reset is over. The value read from ICR is thrown away;
  // the read itself is what counts.
  ombel_wr32(hw, OMBEL_IMC, 0xFFFFFFFF);
  (void)ombel_rd32(hw, OMBEL_ICR);
  return ombel_check_alt_mac_addr_generic(hw);
}

OMBEL_STATUS ombel_init_hw_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_initialize_hw_bits_quenzal(hw);
  if (hw->mac.ops.id_led_init != nullptr && hw->mac.ops.id_led_init(hw) != OMBEL_SUCCESS)
    OMBEL_MSG("%s: Error initializing identification LED\n");
  OMBEL_MSG("%s: Initializing the IEEE VLAN\n");
  if (hw->mac.ops.clear_vfta != nullptr) hw->mac.ops.clear_vfta(hw);
  ombel_init_rx_addrs_generic(hw, hw->mac.rx_addr_count);
  OMBEL_MSG("%s: Zeroing the MTA\n");
  for (std::uint32_t i = 0; i < hw->mac.mc_table_size; ++i) ombel_wr32_array(hw, OMBEL_MTA, i, 0);
  // A missing setup_link entry is a configuration error. Any failure here returns before the
  // transmit registers below are programmed.
  OMBEL_STATUS status = hw->mac.ops.setup_link != nullptr ? hw->mac.ops.setup_link(hw) : OMBEL_ERR_CONFIG;
  if (status != OMBEL_SUCCESS) return status;
  DisableFarEndLoopback(hw, __func__);
  // Puts 1 in bits 21:16 and sets bits 22 and 24, here and in the second ring register. Bit 22 is
  // also set by the hardware bits routine, so this write keeps it.
  ombel_wr32(hw, OMBEL_TX_RING_CTRL, (ombel_rd32(hw, OMBEL_TX_RING_CTRL) & 0xFFC0FFFF) | 0x01410000);
  ombel_wr32(hw, kTxRingCtrl1, (ombel_rd32(hw, kTxRingCtrl1) & 0xFFC0FFFF) | 0x01410000);
  ombel_wr32(hw, OMBEL_TX_CONTROL, ombel_rd32(hw, OMBEL_TX_CONTROL) | 0x01000000);
  // Replaces bits 19:10; 0x00010000 is the value 64 in that field.
  ombel_wr32(hw, kCollisionDistCtrl, (ombel_rd32(hw, kCollisionDistCtrl) & 0xFFF003FF) | 0x00010000);
  ombel_wr32(hw, kTxTiming, (ombel_rd32(hw, kTxTiming) & ~0x3FFu) | 8);
  ombel_wr32(hw, kAuxCtrl5F04, ombel_rd32(hw, kAuxCtrl5F04) & ~0x100000u);
  // The check starts out on and is dropped only if bits 3:2 of Belvane register 31 read 1, as in
  // 0x0004. A failed read therefore leaves it on, and that failure becomes the result of the whole
  // routine, after the counters are cleared.
  hw->dev_spec.quenzal.mdic_page_check = true;
  std::uint16_t value = 0;
  status = ombel_read_fusko_reg_quenzal(hw, 31, &value);
  if (status == OMBEL_SUCCESS && ((value >> 2) & 3) == 1) hw->dev_spec.quenzal.mdic_page_check = false;
  ombel_clear_hw_cntrs_quenzal(hw);
  return status;
}

void ombel_initialize_hw_bits_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->mac.skip_hw_bits_init) return;
  ombel_wr32(hw, OMBEL_TX_RING_CTRL, ombel_rd32(hw, OMBEL_TX_RING_CTRL) | 0x400000);
  ombel_wr32(hw, kTxRingCtrl1, ombel_rd32(hw, kTxRingCtrl1) | 0x400000);
  // Bits 30:27 are cleared on every medium, bit 20 only when the medium is not copper.
  std::uint32_t cfg0 = ombel_rd32(hw, kTxQueueCfg0) & ~0x78000000u;
  if (hw->phy.media_type != OMBEL_MEDIA_TYPE_COPPER) cfg0 &= ~0x100000u;
  ombel_wr32(hw, kTxQueueCfg0, cfg0);
  const std::uint32_t cfg1 = ombel_rd32(hw, kTxQueueCfg1);
  // Bit 28 of this register is kept as the inverse of bit 28 in the transmit control register, so
  // a later change there needs this step repeated.
  ombel_wr32(hw, kTxQueueCfg1,
             (ombel_rd32(hw, OMBEL_TX_CONTROL) & 0x10000000) != 0 ? cfg1 & ~0x10000000u : cfg1 | 0x10000000u);
  ombel_wr32(hw, kRxFeatureCtrl, ombel_rd32(hw, kRxFeatureCtrl) | 0x30000);
}

OMBEL_STATUS ombel_setup_copper_link_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Clears bits 12:11 and sets bit 6 of the control register. The Belvane and PHY steps then run
  // in order, the first failure skips the rest, and the generic copper setup comes last, once the
  // PHY is configured.
  ombel_wr32(hw, OMBEL_CTRL, (ombel_rd32(hw, OMBEL_CTRL) & ~0x1840u) | 0x40);
  OMBEL_STATUS status = ombel_write_fusko_reg_quenzal(hw, 4, 0xFFFF);
  if (status == OMBEL_SUCCESS) status = FuskoSet(hw, 9, 0x3F);
  if (status == OMBEL_SUCCESS) status = FuskoSet(hw, 2, 0x10);
  if (status == OMBEL_SUCCESS) status = ombel_copper_link_setup_sobrant_quenzal(hw);
  if (status != OMBEL_SUCCESS) return status;
  return ombel_setup_copper_link_generic(hw);
}

OMBEL_STATUS ombel_copper_link_setup_sobrant_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_STATUS status = OMBEL_SUCCESS;
  std::uint16_t value = 0;
  // A blocked PHY reset skips the settings in this block along with the soft reset that follows
  // them; the Belvane and later PHY steps still run.
  if (!hw->phy.reset_blocked) {
    status = ReadPhy(hw, 0x55, &value);
    if (status == OMBEL_SUCCESS) status = WritePhy(hw, 0x55, static_cast<std::uint16_t>(value | 0x17));
    if (status == OMBEL_SUCCESS) status = ReadPhy(hw, kPscr, &value);
    if (status != OMBEL_SUCCESS) return status;
    value = static_cast<std::uint16_t>(value & ~0x60u);
    // Bits 6:5 were just cleared, so setting 1 leaves 00, setting 2 gives 01 and any other value,
    // 0 included, gives 11.
    if (hw->phy.mdi_setting == 2) {
      value |= 0x20;
    } else if (hw->phy.mdi_setting != 1) {
      value |= 0x60;
    }
    value = hw->phy.polarity_correction_off ? static_cast<std::uint16_t>(value | 0x2)
                                            : static_cast<std::uint16_t>(value & ~0x2u);
    status = WritePhy(hw, kPscr, value);
    if (status != OMBEL_SUCCESS) return status;
    // Comes after the control register write, so the reset runs with the new settings in place. A
    // failure is only logged.
    if (hw->phy.ops.sw_reset != nullptr && hw->phy.ops.sw_reset(hw) != OMBEL_SUCCESS)
      OMBEL_MSG("%s: Error Resetting the PHY\n");
  }
  status = ombel_write_fusko_reg_quenzal(hw, 0, 0x0808);
  if (status == OMBEL_SUCCESS) status = FuskoSet(hw, 31, 0x2000);
  if (status == OMBEL_SUCCESS) status = ReadPhy(hw, 0x1A, &value);
  if (status == OMBEL_SUCCESS) status = WritePhy(hw, 0x1A, static_cast<std::uint16_t>(value & ~0x2000u));
  if (status != OMBEL_SUCCESS) return status;
  ombel_wr32(hw, OMBEL_CTRL_EXT, ombel_rd32(hw, OMBEL_CTRL_EXT) & ~0xC00000u);
  status = ReadPhy(hw, 0x1834, &value);
  if (status != OMBEL_SUCCESS) return status;
  // In management mode registers 0x1834 and 0x1830 are left as they are. A missing check_mng_mode
  // entry counts as no management.
  const bool mng = hw->mac.ops.check_mng_mode != nullptr && hw->mac.ops.check_mng_mode(hw);
  if (!mng) {
    status = WritePhy(hw, 0x1834, static_cast<std::uint16_t>(value | 0x1));
    if (status == OMBEL_SUCCESS) status = ReadPhy(hw, 0x1830, &value);
    if (status == OMBEL_SUCCESS) status = WritePhy(hw, 0x1830, static_cast<std::uint16_t>(value & ~0x800u));
    if (status != OMBEL_SUCCESS) return status;
  }
  status = ReadPhy(hw, 0x1852, &value);
  if (status == OMBEL_SUCCESS) status = WritePhy(hw, 0x1852, static_cast<std::uint16_t>(value | 0x10));
  return status;
}

// ---- NVM and small operations ----

OMBEL_STATUS ombel_validate_nvm_bits_quenzal(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                             std::uint16_t* data) {
  OMBEL_ENTER();
  (void)hw;
  // The address is computed in 32 bits, so a range running past 0xFFFF does not wrap round to the
  // two special words.
  for (std::uint32_t i = 0; i < words; ++i) {
    const std::uint32_t address = offset + i;
    // Patches the caller's buffer in place: word 0x19 gets bit 12 set and word 0x1B gets bits 9:6
    // cleared. For offset 0x18 and four words, data[1] and data[3] are the ones changed.
    if (address == 0x19) data[i] = static_cast<std::uint16_t>(data[i] | 0x1000);
    if (address == 0x1B) data[i] = static_cast<std::uint16_t>(data[i] & 0xFC3F);
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_write_nvm_quenzal(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data) {
  OMBEL_ENTER();
  (void)ombel_validate_nvm_bits_quenzal(hw, offset, words, data);
  // Writes the patched buffer, so the caller's data can differ afterwards from what was passed in.
  // The patching step returns nothing but success, hence its unused result.
  return ombel_write_nvm_spi(hw, offset, words, data);
}

OMBEL_STATUS ombel_read_mac_addr_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Has to succeed before the address is loaded from RAR0; on failure the load does not run.
  const OMBEL_STATUS status = ombel_check_alt_mac_addr_generic(hw);
  if (status != OMBEL_SUCCESS) return status;
  return ombel_load_mac_addr_from_rar0(hw);
}

void ombel_power_down_phy_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The PHY stays powered while management mode is on or a PHY reset is blocked. A missing check
  // does not hold back the power-down.
  if (hw->mac.ops.check_mng_mode != nullptr && hw->mac.ops.check_mng_mode(hw)) return;
  if (hw->phy.ops.check_reset_block != nullptr && hw->phy.ops.check_reset_block(hw) != OMBEL_SUCCESS) return;
  ombel_phy_copper_power_down(hw);
}

void ombel_clear_hw_cntrs_quenzal(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_clear_hw_cntrs_faddo(hw);
}
