/*
 * Drives the Trasp and Wuzel MACs with their Pandrel PHY: it fills the operation tables, sizes the
 * NVM, resets and starts the hardware, follows link changes and runs PHY and FIFO workarounds. The
 * init hooks come first, because later code reaches the PHY through hw->phy.ops. State kept
 * between calls sits in hw->dev_spec.trasp. ombel_init_hw_trasp records the FIFO geometry there,
 * link set-up arms dsp_config, and the link check moves dsp_config and ffe_config as the link
 * comes and goes. The switches at the end change the same fields, so their effect depends on when
 * they are called.
 */
#include "sdk/oxa/adapters/module0/ombel_trasp.h"

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"

namespace {

constexpr std::uint32_t kPba = 0x1000;
// ombel_fifo_workaround_wuzel compares each head with its tail, equal meaning empty, then writes
// one base value into all four FIFO registers.
constexpr std::uint32_t kTxFifoHead = 0x3410;
constexpr std::uint32_t kTxFifoTail = 0x3418;
constexpr std::uint32_t kTxFifoSavedHead = 0x3420;
constexpr std::uint32_t kTxFifoSavedTail = 0x3428;
constexpr std::uint32_t kTxRingHead = 0x3810;
constexpr std::uint32_t kTxRingTail = 0x3818;
// Two bits matter here: reset clears 0x2000 and keeps the others, and PHY power-down is skipped
// while 0x1 is set.
constexpr std::uint32_t kMngCtrl = 0x5820;

// Saved, set to 3 and later written back around PHY changes, both in InTestMode and in the init
// script.
constexpr std::uint32_t kPhyTestMode = 0x2F5B;
constexpr std::uint32_t kPhyTtl = 0x1F33;
constexpr std::uint32_t kPhyFfe = 0x1F35;
// Handled as one group: dsp_config moves on only after all four have been rewritten.
constexpr std::uint32_t kDspRegs[] = {0x1171, 0x1271, 0x1471, 0x1871};
constexpr std::uint32_t kAgcRegs[] = {0x1172, 0x1272, 0x1472, 0x1872};

// Metres by the AGC index.
constexpr std::uint8_t CableTable(std::uint32_t index) {
  // Bounds are inclusive and tested upwards, so the first match wins: index 16 gives 5 and index
  // 17 gives 10. Everything above 117 gives 120, so no index falls outside the table.
  if (index <= 16) return 5;
  if (index <= 23) return 10;
  if (index <= 28) return 20;
  if (index <= 35) return 25;
  if (index <= 39) return 30;
  if (index <= 48) return 40;
  if (index <= 55) return 50;
  if (index <= 64) return 60;
  if (index <= 70) return 70;
  if (index <= 76) return 80;
  if (index <= 85) return 90;
  if (index <= 99) return 100;
  if (index <= 117) return 110;
  return 120;
}

// Trasp and Wuzel proper (not the revision-2 types).
bool FirstRevision(const OMBEL_HW* hw) {
  // This test selects the extra PHY reset, the longer init script, the LED set-up after reset and
  // a dsp_config of 0.
  return hw->mac.type == OMBEL_MAC_TRASP || hw->mac.type == OMBEL_MAC_WUZEL;
}
bool IsWuzel(const OMBEL_HW* hw) { return hw->mac.type == OMBEL_MAC_WUZEL; }

OMBEL_STATUS ReadPhy(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  // Goes through the operation table, so ombel_init_phy_params_trasp must have run before any PHY
  // access here.
  return hw->phy.ops.read_reg(hw, offset, data);
}
OMBEL_STATUS WritePhy(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  return hw->phy.ops.write_reg(hw, offset, data);
}

void LedControlDefault(OMBEL_HW* hw) {
  // Bits 8 to 11 are cleared before 0x300 is set, so no old mode is left in them; the 0x7000000
  // bits are only added.
  ombel_wr32(hw, OMBEL_LED_CONTROL, (ombel_rd32(hw, OMBEL_LED_CONTROL) & ~0xF00u) | 0x7000300);
}

}  // namespace

// Installs just the three init hooks. The remaining operations are filled in when those hooks run,
// so nothing else in the tables should be called before them.
void ombel_init_function_pointers_trasp(OMBEL_HW* hw) {
  OMBEL_ENTER();
  hw->mac.ops.init_mac_params = &ombel_init_mac_params_trasp;
  hw->nvm.ops.init_nvm_params = &ombel_init_nvm_params_trasp;
  hw->phy.ops.init_phy_params = &ombel_init_phy_params_trasp;
}

OMBEL_STATUS ombel_init_mac_params_trasp(OMBEL_HW* hw) {
  OMBEL_ENTER();
  hw->phy.media_type = OMBEL_MEDIA_TYPE_COPPER;
  hw->mac.mc_table_size = 128;
  hw->mac.rx_addr_count = 15;
  hw->mac.mng_firmware_present = true;
  OMBEL_MAC_OPERATIONS& ops = hw->mac.ops;
  ops.get_bus_info = &ombel_get_bus_info_pci_generic;
  ops.set_lan_function = &ombel_set_lan_function_single_port;
  ops.reset_hw = &ombel_reset_hw_trasp;
  ops.init_hw = &ombel_init_hw_trasp;
  ops.setup_link = &ombel_setup_link_generic;
  ops.setup_media_link = &ombel_setup_copper_link_trasp;
  ops.check_for_link = &ombel_check_for_link_trasp;
  ops.get_link_up_info = &ombel_get_link_up_info_trasp;
  ops.update_mc_addr_list = &ombel_update_mc_addr_list_generic;
  ops.write_vfta = &ombel_write_vfta_generic;
  ops.clear_vfta = &ombel_clear_vfta_generic;
  ops.id_led_init = &ombel_id_led_init_generic;
  ops.led_on = &ombel_led_on_generic;
  ops.led_off = &ombel_led_off_generic;
  ops.setup_led = &ombel_setup_led_trasp;
  ops.cleanup_led = &ombel_cleanup_led_trasp;
  ops.clear_hw_cntrs = &ombel_clear_hw_cntrs_trasp;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_init_phy_params_trasp(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_PHY_INFO& phy = hw->phy;
  phy.addr = 1;
  phy.autoneg_allowed = 0x2F;
  phy.reset_delay_us = 10000;
  phy.type = ombel_phy_pandrel;
  phy.ops.check_polarity = &ombel_check_polarity_pandrel;
  phy.ops.force_speed_duplex = &ombel_phy_force_speed_duplex_pandrel;
  phy.ops.get_info = &ombel_get_phy_info_pandrel;
  phy.ops.get_cable_length = &ombel_get_cable_length_pandrel_trasp;
  phy.ops.get_cfg_done = &ombel_get_cfg_done_generic;
  phy.ops.read_reg = &ombel_read_phy_reg_pandrel;
  phy.ops.write_reg = &ombel_write_phy_reg_pandrel;
  phy.ops.reset = &ombel_phy_hw_reset_trasp;
  phy.ops.set_d3_lplu_state = &ombel_set_d3_lplu_state_trasp;
  phy.ops.power_up = &ombel_phy_copper_power_up;
  phy.ops.power_down = &ombel_power_down_phy_copper_trasp;
  // The ID is checked last, so on a mismatch OMBEL_ERR_PHY is returned with the operation table
  // already filled; callers must go by the status and not by non-null pointers.
  const OMBEL_STATUS status = ombel_get_phy_id(hw);
  if (status != OMBEL_SUCCESS) return status;
  return phy.id == OMBEL_PANDREL_PHY_ID ? OMBEL_SUCCESS : OMBEL_ERR_PHY;
}

OMBEL_STATUS ombel_init_nvm_params_trasp(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_NVM_INFO& nvm = hw->nvm;
  // The override changes only the value looked at; EECD is not written.
  std::uint32_t eecd = ombel_rd32(hw, OMBEL_EECD);
  bool spi = (eecd & 0x2000) != 0;
  switch (nvm.override) {
    // Overrides 1 and 2 force SPI with the small or the large layout, whatever the type bit 0x2000
    // says.
    case 1: spi = true; eecd &= ~0x400u; break;
    case 2: spi = true; eecd |= 0x400; break;
    case 3: spi = false; eecd &= ~0x200u; break;
    case 4: spi = false; eecd |= 0x200; break;
    default: break;
  }
  // One bit sets the layout for both types: 16 or 8 address bits for SPI, 8 or 6 for Microwire.
  const bool large = (eecd & 0x400) != 0;
  nvm.ops.acquire = &ombel_acquire_nvm_generic;
  nvm.ops.release = &ombel_release_nvm_generic;
  nvm.ops.validate_checksum = &ombel_validate_nvm_checksum_generic;
  nvm.ops.update_checksum = &ombel_update_nvm_checksum_generic;
  nvm.ops.valid_led_default = &ombel_valid_led_default_generic;
  if (spi) {
    nvm.type = OMBEL_NVM_SPI;
    nvm.address_bits = large ? 16 : 8;
    nvm.delay_us = 1;
    nvm.opcode_bits = 8;
    nvm.page_size = large ? 32 : 8;
    nvm.ops.read = &ombel_read_nvm_spi;
    nvm.ops.write = &ombel_write_nvm_spi;
    // A provisional size, large enough to contain word 0x12, which is read next. It stays in force
    // if that read fails or its size field is 0.
    nvm.word_count = 64;
    std::uint16_t word = 0;
    const OMBEL_STATUS status = nvm.ops.read(hw, 0x12, 1, &word);
    if (status == OMBEL_SUCCESS) {
      const unsigned size = (word >> 10) & 7;
      // Bits 10 to 12 hold the size as a power of two: 1 gives 1 << 8 = 256 words, and 7 gives 1
      // << 14 = 16384, which still fits 16 bits.
      if (size != 0) nvm.word_count = static_cast<std::uint16_t>(1u << (size + 7));
    }
    return status;
  }
  nvm.type = OMBEL_NVM_MICROWIRE;
  nvm.address_bits = large ? 8 : 6;
  nvm.delay_us = 50;
  nvm.opcode_bits = 3;
  nvm.word_count = large ? 256 : 64;
  nvm.ops.read = &ombel_read_nvm_microwire;
  nvm.ops.write = &ombel_write_nvm_microwire;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_reset_hw_trasp(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_MSG("%s: Masking off all interrupts\n");
  // Interrupts, receive and transmit are quieted and flushed out before the 10 ms wait, so traffic
  // can settle before the reset.
  ombel_wr32(hw, OMBEL_IMC, 0xFFFFFFFF);
  ombel_wr32(hw, OMBEL_RCTL, 0);
  ombel_wr32(hw, OMBEL_TX_CONTROL, 8);
  ombel_flush(hw);
  // The software FIFO position must restart together with the hardware, or the Wuzel FIFO check
  // would work from a stale offset.
  hw->dev_spec.trasp.tx_fifo_head = 0;
  ombel_msec_delay(10);
  std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  if (FirstRevision(hw)) {
    ctrl |= 0x80000000u;
    ombel_wr32(hw, OMBEL_CTRL, ctrl);
    ombel_flush(hw);
    ombel_msec_delay(5);
  }
  OMBEL_MSG("%s: Issuing a global reset to Trasp/Wuzel MAC\n");
  // The two Trasp types take the reset through ombel_write_reg_io; the others use the ordinary
  // register write.
  if (hw->mac.type == OMBEL_MAC_TRASP || hw->mac.type == OMBEL_MAC_TRASP_REV2) {
    (void)ombel_write_reg_io(hw->back, OMBEL_CTRL, ctrl | 0x4000000);
  } else {
    ombel_wr32(hw, OMBEL_CTRL, ctrl | 0x4000000);
  }
  // No register is touched for 20 ms, which leaves the device time to come out of reset.
  ombel_msec_delay(20);
  ombel_wr32(hw, kMngCtrl, ombel_rd32(hw, kMngCtrl) & ~0x2000u);
  // The reset disturbs PHY and LED settings, so both are set up again for these two types.
  if (FirstRevision(hw)) {
    (void)ombel_phy_init_script_trasp(hw);
    LedControlDefault(hw);
  }
  OMBEL_MSG("%s: Masking off all interrupts\n");
  // A reset can undo the earlier mask, so it is written again. The ICR value is dropped: the read
  // is made for its effect on pending causes.
  ombel_wr32(hw, OMBEL_IMC, 0xFFFFFFFF);
  (void)ombel_rd32(hw, OMBEL_ICR);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_init_hw_trasp(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_TRASP_DEV_SPEC& dev_data = hw->dev_spec.trasp;
  // A failed LED set-up is only logged, since the adapter can work without it.
  if (hw->mac.ops.id_led_init != nullptr && hw->mac.ops.id_led_init(hw) != OMBEL_SUCCESS)
    OMBEL_MSG("%s: Error initializing identification LED\n");
  // Gives ombel_cleanup_led_trasp a valid value to write back even if ombel_setup_led_trasp has
  // not run yet.
  const OMBEL_STATUS read = ReadPhy(hw, 20, &dev_data.saved_phy_reg20);
  if (read != OMBEL_SUCCESS) return read;
  const std::uint32_t pba = ombel_rd32(hw, kPba);
  // The two halves use different scales. A value of 0x00100030 gives a base of 48 * 128 = 6144, in
  // the units of the FIFO registers, and a size of 16 * 1024 = 16384 bytes.
  dev_data.tx_fifo_base = (pba & 0xFFFF) * 128;
  dev_data.tx_fifo_bytes = (pba >> 16) * 1024;
  OMBEL_MSG("%s: Initializing the IEEE VLAN\n");
  if (hw->mac.ops.clear_vfta != nullptr) hw->mac.ops.clear_vfta(hw);
  ombel_init_rx_addrs_generic(hw, hw->mac.rx_addr_count);
  OMBEL_MSG("%s: Zeroing the MTA\n");
  for (std::uint32_t i = 0; i < hw->mac.mc_table_size; ++i) {
    ombel_wr32_array(hw, OMBEL_MTA, i, 0);
    ombel_flush(hw);
  }
  // The status is kept and returned at the end, so the transmit ring and counter steps below run
  // even when link set-up fails.
  const OMBEL_STATUS status = hw->mac.ops.setup_link != nullptr ? hw->mac.ops.setup_link(hw) : OMBEL_ERR_CONFIG;
  // Clears bits 16 to 21 and puts 1 in that field, then sets bit 24; the other bits keep their
  // values.
  ombel_wr32(hw, OMBEL_TX_RING_CTRL, (ombel_rd32(hw, OMBEL_TX_RING_CTRL) & 0xFFC0FFFF) | 0x1010000);
  ombel_clear_hw_cntrs_trasp(hw);
  return status;
}

OMBEL_STATUS ombel_phy_hw_reset_trasp(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const OMBEL_STATUS status = ombel_phy_hw_reset_generic(hw);
  if (status != OMBEL_SUCCESS) return status;
  (void)ombel_phy_init_script_trasp(hw);
  // Applied after the PHY reset and the init script, so the LED setting is the last word.
  if (FirstRevision(hw)) LedControlDefault(hw);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_phy_init_script_trasp(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The script is off unless ombel_init_script_state_trasp has enabled it, and skipping it counts
  // as success.
  if (!hw->dev_spec.trasp.phy_init_script) return OMBEL_SUCCESS;
  ombel_msec_delay(20);
  std::uint16_t saved = 0;
  // This first read alone decides the returned status; later PHY results are not looked at.
  const OMBEL_STATUS status = ReadPhy(hw, kPhyTestMode, &saved);
  (void)WritePhy(hw, kPhyTestMode, 3);
  ombel_msec_delay(20);
  (void)WritePhy(hw, 0, 0x0140);
  ombel_msec_delay(5);
  if (FirstRevision(hw)) {
    // Register and value pairs, written in the order listed.
    static constexpr std::uint16_t kScript[][2] = {{0x1F95, 1},      {0x1F71, 0xBD21}, {0x1F79, 0x0018},
                                                   {0x1F30, 0x1600}, {0x1F31, 0x0014}, {0x1F32, 0x161C},
                                                   {0x1F94, 3},      {0x1F96, 0x003F}, {0x2010, 0x0008}};
    for (const auto& step : kScript) (void)WritePhy(hw, step[0], step[1]);
  } else {
    (void)WritePhy(hw, 0x1F73, 0x0099);
  }
  (void)WritePhy(hw, 0, 0x3300);
  ombel_msec_delay(20);
  (void)WritePhy(hw, kPhyTestMode, saved);
  if (IsWuzel(hw)) {
    std::uint16_t done = 0;
    (void)ReadPhy(hw, 0x20D1, &done);
    // With bit 0x100 set the correction is skipped, leaving 0x20DC and 0x20DE unwritten.
    if ((done & 0x100) != 0) return status;
    std::uint16_t v = 0;
    (void)ReadPhy(hw, 0x20D0, &v);
    std::uint32_t fine = v & 0x0F80u;
    std::uint32_t coarse = v & 0x0070u;
    // Lowers the two fields by an amount that depends on the coarse one. For 0xA650, fine 0x600
    // and coarse 0x50 become 0x580 and 0x40, so 0xA5C0 is written. For 0xA640, coarse equals 0x40
    // and only fine drops, to 0x100, giving 0xA140. A coarse value below 0x40 changes neither.
    if (coarse > 0x40) {
      fine -= 0x80;
      coarse -= 0x10;
    } else if (coarse == 0x40) {
      fine -= 0x500;
    }
    (void)WritePhy(hw, 0x20DC, static_cast<std::uint16_t>((v & 0xF000) | (fine & 0x0F80) | (coarse & 0x0070)));
    (void)WritePhy(hw, 0x20DE, 2);
  }
  return status;
}

OMBEL_STATUS ombel_setup_copper_link_trasp(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_TRASP_DEV_SPEC& dev_data = hw->dev_spec.trasp;
  ombel_wr32(hw, OMBEL_CTRL, (ombel_rd32(hw, OMBEL_CTRL) | 0x40) & ~0x1800u);
  hw->phy.reset_blocked = false;
  if (FirstRevision(hw)) {
    // dsp_config has three states: 0 leaves the DSP registers alone, 1 is armed and 2 means the
    // long-cable setting is applied. Each link set-up resets it, so 0 here keeps these types out
    // of both DSP branches.
    dev_data.dsp_config = 0;
    hw->phy.mdi_setting = 1;
  } else {
    dev_data.dsp_config = 1;
  }
  const OMBEL_STATUS status = ombel_copper_link_setup_pandrel(hw);
  if (status != OMBEL_SUCCESS) return status;
  // An FFE setting recorded for the previous link is forgotten, so the next link is measured
  // afresh.
  if (hw->mac.autoneg_enabled && dev_data.ffe_config == 1) dev_data.ffe_config = 0;
  LedControlDefault(hw);
  return ombel_setup_copper_link_generic(hw);
}

OMBEL_STATUS ombel_check_for_link_trasp(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Nothing is done until something marks the link as needing a check, which keeps repeated calls
  // cheap.
  if (!hw->mac.link_check_pending) return OMBEL_SUCCESS;
  bool link = false;
  OMBEL_STATUS status = ombel_phy_has_link_generic(hw, 1, 0, &link);
  if (status != OMBEL_SUCCESS) return status;
  // The pending flag stays set while there is no link, so the next call looks again; meanwhile the
  // long-cable and FFE settings are undone.
  if (!link) return ombel_config_dsp_after_link_change_trasp(hw, false);
  hw->mac.link_check_pending = false;
  (void)ombel_check_downshift_generic(hw);
  // Without autonegotiation there is no negotiated result to apply. The pending flag is already
  // clear, so the next call returns success at once.
  if (!hw->mac.autoneg_enabled) return OMBEL_ERR_CONFIG;
  (void)ombel_config_dsp_after_link_change_trasp(hw, true);
  if (hw->mac.ops.config_collision_dist != nullptr) hw->mac.ops.config_collision_dist(hw);
  status = ombel_config_fc_after_link_up_generic(hw);
  if (status != OMBEL_SUCCESS) OMBEL_MSG("%s: Error configuring flow control\n");
  return status;
}

namespace {

// Test mode on, PHY held, the body, PHY released, test mode restored.
template <typename Body>
OMBEL_STATUS InTestMode(OMBEL_HW* hw, Body body) {
  std::uint16_t saved = 0;
  OMBEL_STATUS status = ReadPhy(hw, kPhyTestMode, &saved);
  if (status == OMBEL_SUCCESS) status = WritePhy(hw, kPhyTestMode, 3);
  if (status != OMBEL_SUCCESS) return status;
  ombel_msec_delay(20);
  // The body runs between the two writes to register 0 and must return an OMBEL_STATUS; the first
  // error in the chain becomes the result.
  status = WritePhy(hw, 0, 0x0140);
  if (status == OMBEL_SUCCESS) status = body();
  if (status == OMBEL_SUCCESS) status = WritePhy(hw, 0, 0x3300);
  if (status != OMBEL_SUCCESS) return status;
  ombel_msec_delay(20);
  return WritePhy(hw, kPhyTestMode, saved);
}

}  // namespace

// Tunes the PHY for the cable on link up and takes the tuning back on link down. dsp_config and
// ffe_config record what has been applied, so repeated calls with the same link state do not
// rewrite those registers.
OMBEL_STATUS ombel_config_dsp_after_link_change_trasp(OMBEL_HW* hw, bool link_up) {
  OMBEL_ENTER();
  OMBEL_TRASP_DEV_SPEC& dev_data = hw->dev_spec.trasp;
  OMBEL_STATUS status = OMBEL_SUCCESS;
  if (link_up) {
    std::uint16_t speed = 0, duplex = 0;
    status = hw->mac.ops.get_link_up_info(hw, &speed, &duplex);
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: Error getting link speed and duplex\n");
      return status;
    }
    // The tuning applies to gigabit links only, so other speeds end here successfully.
    if (speed != 1000) return OMBEL_SUCCESS;
    // Refreshes min_cable_length, on which both decisions below depend.
    status = hw->phy.ops.get_cable_length(hw);
    if (status != OMBEL_SUCCESS) return status;
    // A minimum of 50 corresponds to a table value of 60 or more, as the estimate takes off 10
    // metres.
    if (dev_data.dsp_config == 1 && hw->phy.min_cable_length >= 50) {
      for (std::uint32_t reg : kDspRegs) {
        std::uint16_t value = 0;
        status = ReadPhy(hw, reg, &value);
        // Clears bits 14 and 15. The link-down branch sets bit 15 and clears bit 14, so 0x9234
        // becomes 0x1234 here and 0x9234 again there.
        if (status == OMBEL_SUCCESS) status = WritePhy(hw, reg, static_cast<std::uint16_t>(value & 0x3FFF));
        if (status != OMBEL_SUCCESS) return status;
      }
      dev_data.dsp_config = 2;
    }
    // The FFE test is for short cables whose ffe_config is 0; 1 means it has been applied, and
    // other non-zero values keep it off.
    if (dev_data.ffe_config != 0 || hw->phy.min_cable_length >= 50) return OMBEL_SUCCESS;
    std::uint16_t idle = 0;
    // This reading is thrown away. The low byte of register 10 is the 1000BASE-T idle error count,
    // which clears on read, so errors from before the test are not counted.
    status = ReadPhy(hw, 10, &idle);
    if (status != OMBEL_SUCCESS) return status;
    std::uint32_t sum = 0;
    // A link with no errors is watched for 20 passes of 1 ms. The first error extends the test to
    // 100 passes in all, and a total above 5 applies the FFE setting: 2 errors in pass 3 and 4 in
    // pass 60 make 6. The caller can thus be held for about 100 ms.
    std::uint32_t limit = 20;
    for (std::uint32_t pass = 0; pass < limit; ++pass) {
      ombel_usec_delay(1000);
      status = ReadPhy(hw, 10, &idle);
      if (status != OMBEL_SUCCESS) return status;
      sum += idle & 0xFF;
      if (sum > 5) {
        dev_data.ffe_config = 1;
        return WritePhy(hw, kPhyFfe, 0x0069);
      }
      if (sum != 0) limit = 100;
    }
    return OMBEL_SUCCESS;
  }
  if (dev_data.dsp_config == 2) {
    status = InTestMode(hw, [hw] {
      for (std::uint32_t reg : kDspRegs) {
        std::uint16_t value = 0;
        OMBEL_STATUS s = ReadPhy(hw, reg, &value);
        if (s == OMBEL_SUCCESS) s = WritePhy(hw, reg, static_cast<std::uint16_t>((value & ~0x4000u) | 0x8000u));
        if (s != OMBEL_SUCCESS) return s;
      }
      return OMBEL_SUCCESS;
    });
    if (status != OMBEL_SUCCESS) return status;
    // Goes back to armed only after the registers are restored; after a failure it stays at 2 and
    // the next link-down call tries again.
    dev_data.dsp_config = 1;
  }
  if (dev_data.ffe_config == 1) {
    // Replaces the 0x0069 written on link up.
    status = InTestMode(hw, [hw] { return WritePhy(hw, kPhyFfe, 0x002A); });
    if (status != OMBEL_SUCCESS) return status;
    dev_data.ffe_config = 0;
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_get_cable_length_pandrel_trasp(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint32_t sum = 0;
  // Above any accepted reading, so the first one always replaces it.
  std::uint32_t smallest = 128;
  for (std::uint32_t reg : kAgcRegs) {
    std::uint16_t reading = 0;
    const OMBEL_STATUS status = ReadPhy(hw, reg, &reading);
    if (status != OMBEL_SUCCESS) return status;
    const std::uint32_t value = reading >> 7;
    // Only 1 to 126 are accepted. One bad reading fails the whole estimate and leaves the stored
    // lengths as they were.
    if (value == 0 || value >= 127) return OMBEL_ERR_PHY;
    sum += value;
    if (value < smallest) smallest = value;
  }
  // Below a sum of 200 the smallest reading is left out. Readings 40, 42, 44 and 30 sum to 156, so
  // (156 - 30) / 3 = 42, which the table turns into 40 metres. From 200 up, all four are averaged.
  const std::uint32_t index = sum >= 200 ? sum / 4 : (sum - smallest) / 3;
  const std::uint16_t t = CableTable(index);
  // Stops the unsigned value from wrapping: a table value of 5 gives a range of 0 to 15 and a
  // length of 7, while 40 gives 30 to 50.
  hw->phy.min_cable_length = t < 11 ? 0 : static_cast<std::uint16_t>(t - 10);
  hw->phy.max_cable_length = static_cast<std::uint16_t>(t + 10);
  hw->phy.cable_length = static_cast<std::uint16_t>((hw->phy.min_cable_length + hw->phy.max_cable_length) / 2);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_get_link_up_info_trasp(OMBEL_HW* hw, std::uint16_t* speed, std::uint16_t* duplex) {
  OMBEL_ENTER();
  OMBEL_STATUS status = ombel_get_speed_and_duplex_copper_generic(hw, speed, duplex);
  // After a downshift the reported duplex is checked against what the partner offers; otherwise
  // the generic result stands.
  if (status != OMBEL_SUCCESS || !hw->phy.downshifted) return status;
  std::uint16_t expansion = 0;
  status = ReadPhy(hw, 6, &expansion);
  if (status != OMBEL_SUCCESS) return status;
  // Bit 0 of register 6 says whether the partner can autonegotiate. If it cannot, its abilities
  // are unknown and duplex is set to 1.
  if ((expansion & 1) != 0) {
    std::uint16_t partner = 0;
    status = ReadPhy(hw, 5, &partner);
    if (status != OMBEL_SUCCESS) return status;
    // The partner's full-duplex bits are 0x100 at 100 Mb/s and 0x40 at 10 Mb/s. If the bit for the
    // current speed is missing, duplex falls back to 1; at any other speed it is kept.
    const bool keep = (*speed == 100 && (partner & 0x100) != 0) || (*speed == 10 && (partner & 0x40) != 0) ||
                      (*speed != 10 && *speed != 100);
    if (keep) return OMBEL_SUCCESS;
  }
  *duplex = 1;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_set_d3_lplu_state_trasp(OMBEL_HW* hw, bool active) {
  OMBEL_ENTER();
  if (FirstRevision(hw)) return ombel_set_d3_lplu_state_generic(hw, active);
  std::uint16_t value = 0;
  OMBEL_STATUS status = ReadPhy(hw, 20, &value);
  if (status != OMBEL_SUCCESS) return status;
  std::uint16_t config = 0;
  if (!active) {
    status = WritePhy(hw, 20, static_cast<std::uint16_t>(value & ~0x10u));
    if (status != OMBEL_SUCCESS) return status;
    // Values other than 1 and 2 leave register 16 alone; 1 sets its 0x80 bit and 2 clears it.
    if (hw->phy.brastel != 1 && hw->phy.brastel != 2) return OMBEL_SUCCESS;
    status = ReadPhy(hw, 16, &config);
    if (status != OMBEL_SUCCESS) return status;
    config = hw->phy.brastel == 1 ? static_cast<std::uint16_t>(config | 0x80) : static_cast<std::uint16_t>(config & ~0x80u);
    return WritePhy(hw, 16, config);
  }
  const std::uint16_t adv = hw->phy.autoneg_advertised;
  // Any other advertised set returns success without touching either register, so success does not
  // prove that the state was entered.
  if (adv != 0x2F && adv != 0x0F && adv != 0x03) return OMBEL_SUCCESS;
  status = WritePhy(hw, 20, static_cast<std::uint16_t>(value | 0x10));
  if (status == OMBEL_SUCCESS) status = ReadPhy(hw, 16, &config);
  if (status != OMBEL_SUCCESS) return status;
  return WritePhy(hw, 16, static_cast<std::uint16_t>(config & ~0x80u));
}

OMBEL_STATUS ombel_setup_led_trasp(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Keeps the whole register for ombel_cleanup_led_trasp, then clears only 0x20. As cleanup writes
  // the saved value back in full, register 20 should not be changed between the two calls.
  OMBEL_STATUS status = ReadPhy(hw, 20, &hw->dev_spec.trasp.saved_phy_reg20);
  if (status != OMBEL_SUCCESS) return status;
  status = WritePhy(hw, 20, static_cast<std::uint16_t>(hw->dev_spec.trasp.saved_phy_reg20 & ~0x20u));
  if (status != OMBEL_SUCCESS) return status;
  ombel_wr32(hw, OMBEL_LED_CONTROL, hw->mac.led_ctrl_off);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_cleanup_led_trasp(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The PHY register is restored first; if that fails, LED control keeps its override and the
  // error is returned.
  const OMBEL_STATUS status = WritePhy(hw, 20, hw->dev_spec.trasp.saved_phy_reg20);
  if (status != OMBEL_SUCCESS) return status;
  ombel_wr32(hw, OMBEL_LED_CONTROL, hw->mac.led_ctrl_default);
  return OMBEL_SUCCESS;
}

void ombel_clear_hw_cntrs_trasp(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_clear_hw_cntrs_base_generic(hw);
  static constexpr std::uint32_t kCounters[] = {0x405C, 0x4060, 0x4064, 0x4068, 0x406C, 0x4070, 0x40D8,
                                                0x40DC, 0x40E0, 0x40E4, 0x40E8, 0x40EC, 0x4004, 0x400C,
                                                0x4034, 0x403C, 0x40F8, 0x40FC, 0x40B4, 0x40B8, 0x40BC};
  // The values are dropped because these statistics registers clear when read; the read is the
  // clearing.
  for (std::uint32_t offset : kCounters) (void)ombel_rd32(hw, offset);
}

void ombel_power_down_phy_copper_trasp(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // While this bit is set the PHY stays powered, and since the function returns nothing, the
  // caller is not told.
  if ((ombel_rd32(hw, kMngCtrl) & 0x1) != 0) return;
  ombel_phy_copper_power_down(hw);
}

// ---- switches ----

namespace {

bool PandrelOnly(OMBEL_HW* hw, const char* function) {
  // phy.type is set by ombel_init_phy_params_trasp, so the switches that depend on it have no
  // effect before that. The function name is passed in so that the message names the switch and
  // not this helper.
  if (hw->phy.type == ombel_phy_pandrel) return true;
  (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "%s: Supported only on PANDREL (Rev 1) PHY.\n", function);
  return false;
}

}  // namespace

void ombel_init_script_state_trasp(OMBEL_HW* hw, bool state) {
  OMBEL_ENTER();
  if (hw->phy.type != ombel_phy_pandrel) {
    OMBEL_MSG("%s: Initialization script not necessary.\n");
    return;
  }
  // Only stored here; it takes effect at the next run of ombel_phy_init_script_trasp, so set it
  // before a reset.
  hw->dev_spec.trasp.phy_init_script = state;
}

void ombel_get_dsp_config_trasp(OMBEL_HW* hw, std::int32_t* out) {
  OMBEL_ENTER();
  // On another PHY type the output is not written, so callers should initialise it.
  if (PandrelOnly(hw, __func__)) *out = hw->dev_spec.trasp.dsp_config;
}
void ombel_get_ffe_config_trasp(OMBEL_HW* hw, std::int32_t* out) {
  OMBEL_ENTER();
  if (PandrelOnly(hw, __func__)) *out = hw->dev_spec.trasp.ffe_config;
}
void ombel_set_dsp_config_trasp(OMBEL_HW* hw, std::int32_t value) {
  OMBEL_ENTER();
  // Lasts only until the next copper link set-up, which overwrites dsp_config with 0 or 1.
  if (PandrelOnly(hw, __func__)) hw->dev_spec.trasp.dsp_config = value;
}
void ombel_set_ffe_config_trasp(OMBEL_HW* hw, std::int32_t value) {
  OMBEL_ENTER();
  if (PandrelOnly(hw, __func__)) hw->dev_spec.trasp.ffe_config = value;
}

void ombel_set_ttl_workaround_state_trasp(OMBEL_HW* hw, bool state) {
  OMBEL_ENTER();
  // Other MAC types ignore the request, and the query below reports false for them too.
  if (FirstRevision(hw)) hw->dev_spec.trasp.ttl_workaround = state;
}

bool ombel_ttl_workaround_enabled_trasp(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return FirstRevision(hw) && hw->dev_spec.trasp.ttl_workaround;
}

// Meant to be called repeatedly, as each call advances at most one step. The progress is held in
// ttl_step, where 0 means idle.
OMBEL_STATUS ombel_pandrel_ttl_workaround_wuzel(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (!ombel_ttl_workaround_enabled_trasp(hw)) return OMBEL_SUCCESS;
  OMBEL_TRASP_DEV_SPEC& dev_data = hw->dev_spec.trasp;
  bool link = false;
  OMBEL_STATUS status = ombel_phy_has_link_generic(hw, 1, 0, &link);
  if (status != OMBEL_SUCCESS) return status;
  std::uint16_t value = 0;
  if (link) {
    // Once the link is up, a running sequence is cancelled and 0 is written; if it was idle, the
    // PHY is left alone.
    if (dev_data.ttl_step == 0) return OMBEL_SUCCESS;
    dev_data.ttl_step = 0;
  } else {
    if (dev_data.ttl_step == 0) {
      std::uint16_t expansion = 0;
      status = ReadPhy(hw, 6, &expansion);
      if (status != OMBEL_SUCCESS) return status;
      // Bit 0x10 of register 6 is the parallel detection fault; without it the sequence does not
      // start.
      if ((expansion & 0x10) == 0) return OMBEL_SUCCESS;
      dev_data.ttl_step = 1;
    }
    if (dev_data.ttl_step > 10) {
      dev_data.ttl_step = 0;
    } else {
      // Odd steps write 2 and even steps 0, so ten calls alternate 2, 0, 2, 0 and so on. The next
      // call finds step 11, writes 0 and returns to idle.
      value = (dev_data.ttl_step & 1) != 0 ? 2 : 0;
      ++dev_data.ttl_step;
    }
  }
  return WritePhy(hw, kPhyTtl, value);
}

OMBEL_STATUS ombel_fifo_workaround_wuzel(OMBEL_HW* hw, std::uint16_t length) {
  OMBEL_ENTER();
  if (!IsWuzel(hw)) return OMBEL_SUCCESS;
  OMBEL_TRASP_DEV_SPEC& dev_data = hw->dev_spec.trasp;
  // Adds 16 bytes and rounds up to a multiple of 16: a 1514-byte packet counts as 1536.
  // ombel_update_tx_fifo_head_wuzel must use the same rounding, or the two would disagree about
  // the position.
  const auto n = static_cast<std::uint16_t>((length + 31) & 0xFFF0);
  if (n <= 0x3F0) return OMBEL_SUCCESS;
  // Lets the packet run past the FIFO end by less than 0x3E0 (992) bytes. With a 10240-byte FIFO
  // and a count of 1536, positions below 9696 pass. The size comes from ombel_init_hw_trasp, which
  // must run first.
  if (n + dev_data.tx_fifo_head < dev_data.tx_fifo_bytes + 0x3E0) return OMBEL_SUCCESS;
  // The pointers may be moved only when the ring and the FIFO are both empty. Otherwise nothing
  // has been changed, so the caller can hold the packet and try again later.
  if (ombel_rd32(hw, kTxRingTail) != ombel_rd32(hw, kTxRingHead) ||
      ombel_rd32(hw, kTxFifoTail) != ombel_rd32(hw, kTxFifoHead) ||
      ombel_rd32(hw, kTxFifoSavedTail) != ombel_rd32(hw, kTxFifoSavedHead))
    return OMBEL_ERR_FIFO_WRAP;
  const std::uint32_t tctl = ombel_rd32(hw, OMBEL_TX_CONTROL);
  // Bit 0x2 is off while the pointers move, and the saved control value goes back only when all
  // four agree.
  ombel_wr32(hw, OMBEL_TX_CONTROL, tctl & ~0x2u);
  ombel_wr32(hw, kTxFifoTail, dev_data.tx_fifo_base);
  ombel_wr32(hw, kTxFifoHead, dev_data.tx_fifo_base);
  ombel_wr32(hw, kTxFifoSavedTail, dev_data.tx_fifo_base);
  ombel_wr32(hw, kTxFifoSavedHead, dev_data.tx_fifo_base);
  ombel_wr32(hw, OMBEL_TX_CONTROL, tctl);
  ombel_flush(hw);
  // The software position counts from the base, so it returns to 0 along with the registers.
  dev_data.tx_fifo_head = 0;
  return OMBEL_SUCCESS;
}

void ombel_update_tx_fifo_head_wuzel(OMBEL_HW* hw, std::uint32_t length) {
  OMBEL_ENTER();
  if (!IsWuzel(hw)) return;
  OMBEL_TRASP_DEV_SPEC& dev_data = hw->dev_spec.trasp;
  // Call once for each packet queued: this is what advances the position that the FIFO check
  // relies on. At 9600 in a 10240-byte FIFO, a 1514-byte packet gives 11136, which wraps to 896.
  // One subtraction is enough only while a packet is smaller than the FIFO.
  dev_data.tx_fifo_head += (length + 31) & ~0xFu;
  if (dev_data.tx_fifo_head > dev_data.tx_fifo_bytes) dev_data.tx_fifo_head -= dev_data.tx_fifo_bytes;
}
