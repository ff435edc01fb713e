/*
 * Brings up one family of network MACs by filling the hook tables in the shared OMBEL_HW structure
 * and supplying the steps that are particular to the family. ombel_init_function_pointers_kallup
 * comes first and installs three init hooks; the MAC hook picks the media type from the device id,
 * and that choice decides which link routines are installed. Reset, init and link setup work on
 * the same structure, doing the revision-dependent register writes themselves before handing over
 * to the generic link helpers. A failed NVM or PHY access stops the link setup it belongs to.
 */
#include "sdk/oxa/adapters/module0/ombel_kallup.h"

#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"

namespace {

constexpr std::uint32_t kVlanTypeReg = 0x0038;
constexpr std::uint32_t kMngCtrl = 0x5820;
constexpr std::uint32_t kCtrlGlobalReset = 0x04000000;

// The two REV3 types share extra steps: a different reset write, one more PHY bit on copper, and
// VCO tuning on fiber and SerDes.
bool MidRevision(const OMBEL_HW* hw) {
  return hw->mac.type == OMBEL_MAC_PLINDE_REV3 || hw->mac.type == OMBEL_MAC_GROTHA_REV3;
}

// These two types get the VLAN type register zeroed and the PCI-X workaround in
// ombel_init_hw_kallup; the others skip both.
bool EarlyRevision(const OMBEL_HW* hw) {
  return hw->mac.type == OMBEL_MAC_KALLUP || hw->mac.type == OMBEL_MAC_PLINDE;
}

// A missing read hook becomes OMBEL_ERR_CONFIG instead of a call through null, so callers only
// have to check the status.
OMBEL_STATUS ReadNvmWord(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t* word) {
  return hw->nvm.ops.read != nullptr ? hw->nvm.ops.read(hw, offset, 1, word) : OMBEL_ERR_CONFIG;
}

// Same guard for the PHY hooks, with OMBEL_ERR_PHY as the answer when the hook is missing.
OMBEL_STATUS ReadPhy(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  return hw->phy.ops.read_reg != nullptr ? hw->phy.ops.read_reg(hw, offset, data) : OMBEL_ERR_PHY;
}

OMBEL_STATUS WritePhy(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  return hw->phy.ops.write_reg != nullptr ? hw->phy.ops.write_reg(hw, offset, data) : OMBEL_ERR_PHY;
}

}  // namespace

// Only the init hooks are set here. The other MAC, NVM and PHY entries stay as they were until
// those hooks run.
void ombel_init_function_pointers_kallup(OMBEL_HW* hw) {
  OMBEL_ENTER();
  hw->mac.ops.init_mac_params = &ombel_init_mac_params_kallup;
  hw->nvm.ops.init_nvm_params = &ombel_init_nvm_params_kallup;
  hw->phy.ops.init_phy_params = &ombel_init_phy_params_kallup;
}

OMBEL_STATUS ombel_init_mac_params_kallup(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The media type is settled first because the switch below, and later the fiber/SerDes setup,
  // branch on it. A device id in neither group counts as copper.
  if (OmbelDeviceInGroup(OMBEL_DEVICES_KALLUP_FIBER, hw->device_id)) {
    hw->phy.media_type = OMBEL_MEDIA_TYPE_FIBER;
  } else if (OmbelDeviceInGroup(OMBEL_DEVICES_KALLUP_SERDES, hw->device_id)) {
    hw->phy.media_type = OMBEL_MEDIA_TYPE_INTERNAL_SERDES;
  } else {
    hw->phy.media_type = OMBEL_MEDIA_TYPE_COPPER;
  }
  // This size bounds the loop in ombel_init_hw_kallup that zeroes the multicast table, so it must
  // be set before that runs.
  hw->mac.mc_table_size = 128;
  hw->mac.rx_addr_count = 15;
  OMBEL_MAC_OPERATIONS& ops = hw->mac.ops;
  ops.get_bus_info = &ombel_get_bus_info_pci_generic;
  ops.set_lan_function = &ombel_set_lan_function_pci;
  ops.reset_hw = &ombel_reset_hw_kallup;
  ops.init_hw = &ombel_init_hw_kallup;
  ops.setup_link = &ombel_setup_link_generic;
  switch (hw->phy.media_type) {
    case OMBEL_MEDIA_TYPE_COPPER:
      ops.setup_media_link = &ombel_setup_copper_link_kallup;
      ops.check_for_link = &ombel_check_for_copper_link_generic;
      ops.get_link_up_info = &ombel_get_speed_and_duplex_copper_generic;
      break;
    // Fiber and SerDes share setup and speed reporting and differ here only in the link check. The
    // amplitude step for SerDes is chosen inside the shared setup routine.
    case OMBEL_MEDIA_TYPE_FIBER:
      ops.setup_media_link = &ombel_setup_fiber_serdes_link_kallup;
      ops.check_for_link = &ombel_check_for_fiber_link_generic;
      ops.get_link_up_info = &ombel_get_speed_and_duplex_fiber_serdes_generic;
      break;
    case OMBEL_MEDIA_TYPE_INTERNAL_SERDES:
      ops.setup_media_link = &ombel_setup_fiber_serdes_link_kallup;
      ops.check_for_link = &ombel_check_for_serdes_link_generic;
      ops.get_link_up_info = &ombel_get_speed_and_duplex_fiber_serdes_generic;
      break;
    default:
      return OMBEL_ERR_CONFIG;
  }
  ops.update_mc_addr_list = &ombel_update_mc_addr_list_generic;
  ops.write_vfta = &ombel_write_vfta_generic;
  ops.clear_vfta = &ombel_clear_vfta_generic;
  ops.read_mac_addr = &ombel_read_mac_addr_kallup;
  ops.id_led_init = &ombel_id_led_init_generic;
  ops.setup_led = &ombel_setup_led_generic;
  ops.cleanup_led = &ombel_cleanup_led_generic;
  ops.led_on = &ombel_led_on_generic;
  ops.led_off = &ombel_led_off_generic;
  ops.clear_hw_cntrs = &ombel_clear_hw_cntrs_kallup;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_init_nvm_params_kallup(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::uint32_t eecd = ombel_rd32(hw, OMBEL_EECD);
  hw->nvm.type = OMBEL_NVM_MICROWIRE;
  hw->nvm.delay_us = 50;
  hw->nvm.opcode_bits = 3;
  // Bit 0x200 detects the larger NVM, but an override of 3 forces small and 4 forces large. Other
  // override values keep what was detected.
  bool large = (eecd & 0x200) != 0;
  if (hw->nvm.override == 3) large = false;
  if (hw->nvm.override == 4) large = true;
  // Width and size must agree: 6 address bits reach 2^6 = 64 words, 8 bits reach 2^8 = 256.
  hw->nvm.address_bits = large ? 8 : 6;
  hw->nvm.word_count = large ? 256 : 64;
  OMBEL_NVM_OPERATIONS& ops = hw->nvm.ops;
  ops.acquire = &ombel_acquire_nvm_generic;
  ops.read = &ombel_read_nvm_microwire;
  ops.release = &ombel_release_nvm_generic;
  ops.update_checksum = &ombel_update_nvm_checksum_generic;
  ops.valid_led_default = &ombel_valid_led_default_generic;
  ops.validate_checksum = &ombel_validate_nvm_checksum_generic;
  ops.write = &ombel_write_nvm_microwire;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_init_phy_params_kallup(OMBEL_HW* hw) {
  OMBEL_PHY_INFO& phy = hw->phy;
  phy.addr = 1;
  phy.autoneg_allowed = 0x2F;
  phy.reset_delay_us = 10000;
  phy.type = ombel_phy_m88;
  phy.ops.check_polarity = &ombel_check_polarity_m88;
  phy.ops.sw_reset = &ombel_phy_sw_reset_generic;
  phy.ops.force_speed_duplex = &ombel_phy_force_speed_duplex_m88;
  phy.ops.get_cable_length = &ombel_get_cable_length_m88;
  phy.ops.get_cfg_done = &ombel_get_cfg_done_generic;
  phy.ops.read_reg = &ombel_read_phy_reg_m88;
  phy.ops.reset = &ombel_phy_hw_reset_generic;
  phy.ops.write_reg = &ombel_write_phy_reg_m88;
  phy.ops.get_info = &ombel_get_phy_info_m88;
  phy.ops.power_up = &ombel_phy_copper_power_up;
  phy.ops.power_down = &ombel_phy_power_down_kallup;
  const OMBEL_STATUS status = ombel_get_phy_id(hw);
  if (status != OMBEL_SUCCESS) return status;
  // The range test relies on enum order, so the family's types must stay between these two values.
  // A PHY whose id was read without error but differs from the expected one is still rejected.
  const bool kallup = hw->mac.type >= OMBEL_MAC_KALLUP && hw->mac.type <= OMBEL_MAC_GROTHA_REV3;
  return kallup && phy.id == 0x01410C20 ? OMBEL_SUCCESS : OMBEL_ERR_PHY;
}

OMBEL_STATUS ombel_reset_hw_kallup(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_MSG("%s: Masking off all interrupts\n");
  ombel_wr32(hw, OMBEL_IMC, 0xFFFFFFFF);
  ombel_wr32(hw, OMBEL_RCTL, 0);
  ombel_wr32(hw, OMBEL_TX_CONTROL, 8);
  // The flush pushes the three writes out to the device before the wait starts; otherwise part of
  // the 10 ms could pass while they are still buffered on the bus.
  ombel_flush(hw);
  ombel_msec_delay(10);
  const std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  OMBEL_MSG("%s: Issuing a global reset to Kallup/Plinde/Grotha MAC\n");
  // REV3 types take the reset bit through a register write at offset 4, the others through an I/O
  // write to OMBEL_CTRL. Either way the remaining bits of ctrl go back as they were read.
  if (MidRevision(hw)) {
    ombel_wr32(hw, 4, ctrl | kCtrlGlobalReset);
  } else {
    (void)ombel_write_reg_io(hw->back, OMBEL_CTRL, ctrl | kCtrlGlobalReset);
  }
  ombel_msec_delay(5);
  // Clears bit 0x2000 alone and keeps the rest, including bit 0x1, which
  // ombel_phy_power_down_kallup tests later.
  ombel_wr32(hw, kMngCtrl, ombel_rd32(hw, kMngCtrl) & ~0x2000u);
  // Interrupts are masked again because the mask written before the reset can't be relied on after
  // it. The ICR read that follows drops its value and is done for its side effect on pending
  // causes.
  ombel_wr32(hw, OMBEL_IMC, 0xFFFFFFFF);
  (void)ombel_rd32(hw, OMBEL_ICR);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_init_hw_kallup(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // A failed LED setup is only logged, so it does not keep the port from coming up.
  if (hw->mac.ops.id_led_init != nullptr && hw->mac.ops.id_led_init(hw) != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: Error initializing identification LED\n");
  }
  OMBEL_MSG("%s: Initializing the IEEE VLAN\n");
  if (EarlyRevision(hw)) ombel_wr32(hw, kVlanTypeReg, 0);
  if (hw->mac.ops.clear_vfta != nullptr) hw->mac.ops.clear_vfta(hw);
  ombel_init_rx_addrs_generic(hw, hw->mac.rx_addr_count);
  OMBEL_MSG("%s: Zeroing the MTA\n");
  for (std::uint32_t i = 0; i < hw->mac.mc_table_size; ++i) {
    ombel_wr32_array(hw, OMBEL_MTA, i, 0);
    ombel_flush(hw);
  }
  if (EarlyRevision(hw)) ombel_pcix_mmrbc_workaround_generic(hw);
  // The link status is held back instead of returned at once, so the ring control, counter and
  // extended control steps still run when link setup fails. The caller gets the failure at the
  // end.
  const OMBEL_STATUS status =
      hw->mac.ops.setup_link != nullptr ? hw->mac.ops.setup_link(hw) : OMBEL_ERR_CONFIG;
  // Replaces the field in bits 16 to 21 with 1, also sets bit 24, and keeps everything else. For
  // example 0x12345678 becomes 0x13015678.
  ombel_wr32(hw, OMBEL_TX_RING_CTRL, (ombel_rd32(hw, OMBEL_TX_RING_CTRL) & 0xFFC0FFFF) | 0x01010000);
  ombel_clear_hw_cntrs_kallup(hw);
  if (OmbelDeviceInGroup(OMBEL_DEVICES_KALLUP_EXT_CTRL, hw->device_id)) {
    ombel_wr32(hw, OMBEL_CTRL_EXT, ombel_rd32(hw, OMBEL_CTRL_EXT) | 0x00020000);
  }
  return status;
}

OMBEL_STATUS ombel_setup_copper_link_kallup(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // CTRL is written before the PHY is touched. If a later step fails, the function returns at once
  // and this value stays in the register.
  ombel_wr32(hw, OMBEL_CTRL, (ombel_rd32(hw, OMBEL_CTRL) | 0x0040) & ~0x1800u);
  OMBEL_STATUS status = ombel_set_phy_mode_kallup(hw);
  if (status != OMBEL_SUCCESS) return status;
  // Read-modify-write keeps the other bits of PHY register 16 and adds 0x8, so 0x0060 would become
  // 0x0068.
  if (MidRevision(hw)) {
    std::uint16_t value = 0;
    status = ReadPhy(hw, 16, &value);
    if (status != OMBEL_SUCCESS) return status;
    status = WritePhy(hw, 16, static_cast<std::uint16_t>(value | 0x0008));
    if (status != OMBEL_SUCCESS) return status;
  }
  status = ombel_copper_link_setup_m88(hw);
  if (status != OMBEL_SUCCESS) return status;
  return ombel_setup_copper_link_generic(hw);
}

// Applies a PHY setting selected by the NVM on a single MAC type. For the rest it succeeds without
// doing anything, which lets the copper setup call it unconditionally.
OMBEL_STATUS ombel_set_phy_mode_kallup(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->mac.type != OMBEL_MAC_PLINDE_REV3) return OMBEL_SUCCESS;
  std::uint16_t word = 0;
  const OMBEL_STATUS status = ReadNvmWord(hw, 7, &word);
  if (status != OMBEL_SUCCESS) return status;
  // An erased word reads 0xFFFF and so has bit 15 set as well, which is why it is excluded
  // separately. 0x8001 goes on to the PHY writes; 0x7FFF and 0xFFFF leave the PHY alone.
  if (word == 0xFFFF || (word & 0x8000) == 0) return OMBEL_SUCCESS;
  // Register 29 selects what register 30 reaches, so these two writes must keep this order.
  if (WritePhy(hw, 29, 0x000B) != OMBEL_SUCCESS) return OMBEL_ERR_PHY;
  if (WritePhy(hw, 30, 0x8104) != OMBEL_SUCCESS) return OMBEL_ERR_PHY;
  hw->phy.reset_blocked = false;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_setup_fiber_serdes_link_kallup(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Amplitude applies to SerDes only, VCO speed to both media. Both must succeed before the
  // generic link setup starts.
  if (MidRevision(hw)) {
    OMBEL_STATUS status = OMBEL_SUCCESS;
    if (hw->phy.media_type == OMBEL_MEDIA_TYPE_INTERNAL_SERDES) {
      status = ombel_adjust_serdes_amplitude_kallup(hw);
      if (status != OMBEL_SUCCESS) return status;
    }
    status = ombel_set_vco_speed_kallup(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  return ombel_setup_fiber_serdes_link_generic(hw);
}

OMBEL_STATUS ombel_adjust_serdes_amplitude_kallup(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t word = 0;
  const OMBEL_STATUS status = ReadNvmWord(hw, 6, &word);
  if (status != OMBEL_SUCCESS) return status;
  // An erased word carries no setting: the PHY keeps its present amplitude and the caller sees
  // success.
  if (word == 0xFFFF) return status;
  // Only the low four bits count, so an NVM word of 0x1234 writes 4.
  return WritePhy(hw, 26, static_cast<std::uint16_t>(word & 0x000F));
}

// Changes one bit on each of two PHY pages: 0x0100 is cleared on page 5 and 0x0800 is set on page
// 4. Register 29 is the shared page selector, so its old value is read first and written back
// last.
OMBEL_STATUS ombel_set_vco_speed_kallup(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t saved = 0;
  std::uint16_t value = 0;
  OMBEL_STATUS status = ReadPhy(hw, 29, &saved);
  if (status != OMBEL_SUCCESS) return status;
  status = WritePhy(hw, 29, 5);
  if (status != OMBEL_SUCCESS) return status;
  status = ReadPhy(hw, 30, &value);
  if (status != OMBEL_SUCCESS) return status;
  // If the page held 0x0180, 0x0080 goes back; the other bits are preserved.
  status = WritePhy(hw, 30, static_cast<std::uint16_t>(value & ~0x0100u));
  if (status != OMBEL_SUCCESS) return status;
  status = WritePhy(hw, 29, 4);
  if (status != OMBEL_SUCCESS) return status;
  status = ReadPhy(hw, 30, &value);
  if (status != OMBEL_SUCCESS) return status;
  status = WritePhy(hw, 30, static_cast<std::uint16_t>(value | 0x0800));
  if (status != OMBEL_SUCCESS) return status;
  return WritePhy(hw, 29, saved);
}

void ombel_clear_hw_cntrs_kallup(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_clear_hw_cntrs_base_generic(hw);
  static constexpr std::uint32_t kCounters[] = {
      0x405C, 0x4060, 0x4064, 0x4068, 0x406C, 0x4070, 0x40D8, 0x40DC, 0x40E0, 0x40E4, 0x40E8,
      0x40EC, 0x4004, 0x400C, 0x4034, 0x403C, 0x40F8, 0x40FC, 0x40B4, 0x40B8, 0x40BC};
  // The values are thrown away because the read itself is what clears a counter. These offsets
  // come on top of those covered by the base helper.
  for (std::uint32_t offset : kCounters) (void)ombel_rd32(hw, offset);
}

OMBEL_STATUS ombel_read_mac_addr_kallup(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Each NVM word holds two address bytes, low byte first: a first word of 0x2211 gives bytes
  // 0x11, 0x22. Three words fill all six.
  for (std::uint16_t k = 0; k < 3; ++k) {
    std::uint16_t word = 0;
    const OMBEL_STATUS status = ReadNvmWord(hw, k, &word);
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: NVM Read Error\n");
      return status;
    }
    hw->mac.permanent_address[2 * k] = static_cast<std::uint8_t>(word);
    hw->mac.permanent_address[2 * k + 1] = static_cast<std::uint8_t>(word >> 8);
  }
  // Both functions read the same NVM words, so function 1 flips the lowest bit of the last byte to
  // get its own address: 0x0A becomes 0x0B.
  if (hw->bus.function == 1) hw->mac.permanent_address[5] ^= 1;
  // Copied only after all three reads succeeded, so a read error leaves the current address
  // unchanged.
  std::memcpy(hw->mac.current_address, hw->mac.permanent_address, 6);
  return OMBEL_SUCCESS;
}

void ombel_phy_power_down_kallup(OMBEL_HW* hw) {
  // While bit 0x1 of this register is set, the PHY stays powered and the request is silently
  // dropped.
  if ((ombel_rd32(hw, kMngCtrl) & 0x1) != 0) return;
  ombel_phy_copper_power_down(hw);
}
