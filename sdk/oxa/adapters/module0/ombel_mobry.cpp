/*
 * Supports a fiber MAC whose registers partly sit at other offsets than the shared code uses. The
 * function pointer setup installs three parameter initialisers, which in turn fill the MAC and NVM
 * slots and mark the PHY as absent. Reset masks interrupts and stops traffic before the global
 * reset; hardware initialisation then clears the filter tables, loads the receive addresses and
 * sets up the link and flow control. On revision 2, both turn memory write and invalidate (MWI)
 * off around the sensitive steps and restore it only if the saved PCI command word had it on.
 */
#include "sdk/oxa/adapters/module0/ombel_mobry.h"

#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"

namespace {

// Pairs an offset used by the shared code with the offset of the same register on this MAC.
struct Translation {
  std::uint32_t later;
  std::uint32_t mobry;
};

constexpr Translation kTranslations[] = {
    {0x2160, 0x168},  {0x2168, 0x160},  {0x2410, 0x8000}, {0x2418, 0x8008}, {0x2800, 0x110},
    {0x2804, 0x114},  {0x2808, 0x118},  {0x2810, 0x120},  {0x2818, 0x128},  {0x2820, 0x108},
    {0x2900, 0x138},  {0x2904, 0x13C},  {0x2908, 0x140},  {0x2910, 0x148},  {0x2918, 0x150},
    {0x3410, 0x8010}, {0x3418, 0x8018}, {0x3800, 0x420},  {0x3804, 0x424},  {0x3808, 0x428},
    {0x3810, 0x430},  {0x3818, 0x438},  {0x3820, 0x440},  {0x05200, 0x200}, {0x05400, 0x40},
    {0x5600, 0x600}};
// Catches an entry lost or added by accident when the table is edited.
static_assert(sizeof(kTranslations) / sizeof(kTranslations[0]) == 26);

// This and the four flow control offsets below are not keys of kTranslations, so a lookup returns
// them unchanged.
constexpr std::uint32_t kVlanEtherType = 0x38;
constexpr std::uint32_t kFcAddressLow = 0x28;
constexpr std::uint32_t kFcAddressHigh = 0x2C;
constexpr std::uint32_t kFcType = 0x30;
constexpr std::uint32_t kFcTimer = 0x170;
constexpr std::uint32_t kCtrlGlobalReset = 0x4000000;

}  // namespace

// Matches single offsets, not ranges: 0x5400 becomes 0x40, but 0x5404 is not listed and comes back
// as it is. Code that indexes a register array must translate the base first.
std::uint32_t ombel_translate_register_mobry(std::uint32_t offset) {
  for (const Translation& entry : kTranslations) {
    if (entry.later == offset) return entry.mobry;
  }
  return offset;
}

// Sets only the initialisers; the other slots are filled when these are run.
void ombel_init_function_pointers_mobry(OMBEL_HW* hw) {
  OMBEL_ENTER();
  hw->mac.ops.init_mac_params = &ombel_init_mac_params_mobry;
  hw->nvm.ops.init_nvm_params = &ombel_init_nvm_params_mobry;
  hw->phy.ops.init_phy_params = &ombel_init_phy_params_mobry;
}

OMBEL_STATUS ombel_init_mac_params_mobry(OMBEL_HW* hw) {
  OMBEL_ENTER();
  hw->phy.media_type = OMBEL_MEDIA_TYPE_FIBER;
  // Also the number of multicast table entries that ombel_init_hw_mobry clears.
  hw->mac.mc_table_size = 128;
  hw->mac.rx_addr_count = 15;
  OMBEL_MAC_OPERATIONS& ops = hw->mac.ops;
  ops.get_bus_info = &ombel_get_bus_info_mobry;
  ops.set_lan_function = &ombel_set_lan_function_pci;
  ops.reset_hw = &ombel_reset_hw_mobry;
  ops.init_hw = &ombel_init_hw_mobry;
  ops.setup_link = &ombel_setup_link_mobry;
  ops.setup_media_link = &ombel_setup_fiber_serdes_link_generic;
  ops.check_for_link = &ombel_check_for_fiber_link_generic;
  ops.get_link_up_info = &ombel_get_speed_and_duplex_fiber_serdes_generic;
  ops.update_mc_addr_list = &ombel_update_mc_addr_list_generic;
  ops.write_vfta = &ombel_write_vfta_generic;
  ops.clear_vfta = &ombel_clear_vfta_generic;
  ops.read_mac_addr = &ombel_read_mac_addr_mobry;
  ops.rar_set = &ombel_rar_set_mobry;
  ops.led_on = &ombel_led_on_mobry;
  ops.led_off = &ombel_led_off_mobry;
  ops.clear_hw_cntrs = &ombel_clear_hw_cntrs_mobry;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_init_phy_params_mobry(OMBEL_HW* hw) {
  OMBEL_ENTER();
  hw->phy.type = ombel_phy_none;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_init_nvm_params_mobry(OMBEL_HW* hw) {
  OMBEL_ENTER();
  hw->nvm.type = OMBEL_NVM_MICROWIRE;
  hw->nvm.word_count = 64;
  hw->nvm.delay_us = 50;
  // Six address bits reach 2^6 = 64 words, which matches word_count; change the two together.
  hw->nvm.address_bits = 6;
  hw->nvm.opcode_bits = 3;
  hw->nvm.ops.read = &ombel_read_nvm_microwire;
  hw->nvm.ops.write = &ombel_write_nvm_microwire;
  hw->nvm.ops.release = &ombel_stop_nvm;
  hw->nvm.ops.update_checksum = &ombel_update_nvm_checksum_generic;
  hw->nvm.ops.validate_checksum = &ombel_validate_nvm_checksum_generic;
  return OMBEL_SUCCESS;
}

// Nothing is probed: the bus is reported as PCI with unknown speed and a width of 0.
OMBEL_STATUS ombel_get_bus_info_mobry(OMBEL_HW* hw) {
  OMBEL_ENTER();
  hw->bus.type = OMBEL_BUS_TYPE_PCI;
  hw->bus.speed = OMBEL_BUS_SPEED_UNKNOWN;
  hw->bus.width = 0;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_reset_hw_mobry(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->revision_id == 2) {
    // MWI goes off before the reset and comes back at the end, so the reset does not run with it
    // enabled.
    OMBEL_MSG("%s: Disabling MWI on Mobry rev 2\n");
    ombel_pci_clear_mwi(hw);
  }
  OMBEL_MSG("%s: Masking off all interrupts\n");
  ombel_wr32(hw, OMBEL_IMC, 0xFFFFFFFF);
  ombel_wr32(hw, OMBEL_RCTL, 0);
  ombel_wr32(hw, OMBEL_TX_CONTROL, 0x8);
  // Pushes the writes above out to the device, so that the 10 ms wait starts after they have
  // arrived.
  ombel_flush(hw);
  ombel_msec_delay(10);
  const std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  OMBEL_MSG("%s: Issuing a global reset to Mobry/Kelfi MAC\n");
  ombel_wr32(hw, OMBEL_CTRL, ctrl | kCtrlGlobalReset);
  // The reload slot is optional, and its result does not affect the status of the reset.
  if (hw->nvm.ops.reload != nullptr) hw->nvm.ops.reload(hw);
  ombel_msec_delay(2);
  // Masks again because the reset may have undone the first mask; the read of ICR that follows
  // clears causes still pending.
  ombel_wr32(hw, OMBEL_IMC, 0xFFFFFFFF);
  (void)ombel_rd32(hw, OMBEL_ICR);
  // Bit 0x10 of the saved command word is the MWI enable, so MWI is not turned on where it was off
  // before.
  if (hw->revision_id == 2 && (hw->bus.pci_command & 0x10) != 0) ombel_pci_set_mwi(hw);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_init_hw_mobry(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_wr32(hw, kVlanEtherType, 0);
  if (hw->mac.ops.clear_vfta != nullptr) hw->mac.ops.clear_vfta(hw);
  if (hw->revision_id == 2) {
    OMBEL_MSG("%s: Disabling MWI on Mobry rev 2.0\n");
    ombel_pci_clear_mwi(hw);
    // RCTL stays at 1 while the receive addresses are loaded and returns to 0 below; the flush and
    // delay let each change take effect first.
    ombel_wr32(hw, OMBEL_RCTL, 0x1);
    ombel_flush(hw);
    ombel_msec_delay(5);
  }
  ombel_init_rx_addrs_generic(hw, hw->mac.rx_addr_count);
  if (hw->revision_id == 2) {
    ombel_wr32(hw, OMBEL_RCTL, 0);
    ombel_flush(hw);
    ombel_msec_delay(1);
    if ((hw->bus.pci_command & 0x10) != 0) ombel_pci_set_mwi(hw);
  }
  OMBEL_MSG("%s: Zeroing the MTA\n");
  for (std::uint32_t i = 0; i < hw->mac.mc_table_size; ++i) ombel_wr32_array(hw, OMBEL_MTA, i, 0);
  if (hw->dev_spec.mobry.ctrl_bit2_on_init != 0) {
    ombel_wr32(hw, OMBEL_CTRL, ombel_rd32(hw, OMBEL_CTRL) | 0x4);
  }
  // The status is kept and returned only after the counters are cleared, so they are cleared even
  // if link setup fails.
  const OMBEL_STATUS status = ombel_setup_link_mobry(hw);
  ombel_clear_hw_cntrs_mobry(hw);
  return status;
}

OMBEL_STATUS ombel_setup_link_mobry(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_STATUS status = ombel_set_default_fc_generic(hw);
  if (status != OMBEL_SUCCESS) return status;
  // Transmit pause is removed whatever the defaults asked for: a mode with both directions keeps
  // only receive pause. This must come before the media setup, which would otherwise start from
  // the untrimmed mode.
  hw->fc.configured_mode &= ~static_cast<std::uint32_t>(OMBEL_FC_TX_PAUSE);
  hw->fc.current_mode = hw->fc.configured_mode;
  OMBEL_MSG("%s: After fix-ups FlowControl is now = %x\n", hw->fc.current_mode);
  if (hw->mac.ops.setup_media_link != nullptr) {
    status = hw->mac.ops.setup_media_link(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  OMBEL_MSG("%s: Initializing Flow Control address, type and timer regs\n");
  // The standard destination address of pause frames, lowest byte first: four bytes here and the
  // last two in the high register. 0x8808 is the EtherType of MAC control frames.
  ombel_wr32(hw, kFcAddressLow, 0x00C28001);
  ombel_wr32(hw, kFcAddressHigh, 0x0100);
  ombel_wr32(hw, kFcType, 0x8808);
  ombel_wr32(hw, kFcTimer, hw->fc.pause_time);
  return ombel_set_fc_watermarks_generic(hw);
}

OMBEL_STATUS ombel_led_on_mobry(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // 0x440000 is 0x400000 plus 0x40000. Switching off clears only 0x40000 and keeps 0x400000 set,
  // so the two functions differ in that one bit.
  ombel_wr32(hw, OMBEL_CTRL, ombel_rd32(hw, OMBEL_CTRL) | 0x440000);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_led_off_mobry(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_wr32(hw, OMBEL_CTRL, (ombel_rd32(hw, OMBEL_CTRL) & ~0x40000u) | 0x400000);
  return OMBEL_SUCCESS;
}

// Packs the address lowest byte first: 02 00 00 11 22 33 gives low 0x11000002 and high 0x3322,
// which becomes 0x80003322 with the valid bit.
OMBEL_STATUS ombel_rar_set_mobry(OMBEL_HW* hw, const std::uint8_t* address, std::uint32_t index) {
  OMBEL_ENTER();
  const std::uint32_t low = static_cast<std::uint32_t>(address[0]) | static_cast<std::uint32_t>(address[1]) << 8 |
                            static_cast<std::uint32_t>(address[2]) << 16 |
                            static_cast<std::uint32_t>(address[3]) << 24;
  std::uint32_t high = static_cast<std::uint32_t>(address[4]) | static_cast<std::uint32_t>(address[5]) << 8;
  // An all-zero address gets no valid bit, so writing zeros disables the entry.
  if (low != 0 || high != 0) high |= 0x80000000;
  // Translates the base and then adds 8 bytes per entry, so index 2 is 16 bytes further on. The
  // writes below bypass translation because the offset is already final.
  const std::uint32_t base = ombel_translate_register_mobry(OMBEL_RAL0) + 8 * index;
  ombel_wr32_untranslated(hw, base, low);
  // The half with the valid bit goes last, so a newly enabled entry already has its low half.
  ombel_wr32_untranslated(hw, base + 4, high);
  return OMBEL_SUCCESS;
}

void ombel_clear_hw_cntrs_mobry(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_clear_hw_cntrs_base_generic(hw);
  static constexpr std::uint32_t kCounters[] = {0x405C, 0x4060, 0x4064, 0x4068, 0x406C, 0x4070,
                                                0x40D8, 0x40DC, 0x40E0, 0x40E4, 0x40E8, 0x40EC};
  // Reading clears these counters, so the values are thrown away.
  for (std::uint32_t offset : kCounters) (void)ombel_rd32(hw, offset);
}

OMBEL_STATUS ombel_read_mac_addr_mobry(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Words 0 to 2 hold two address bytes each, low byte first: 0x1102 gives 02 and then 11.
  for (std::uint16_t k = 0; k < 3; ++k) {
    std::uint16_t word = 0;
    const OMBEL_STATUS status =
        hw->nvm.ops.read != nullptr ? hw->nvm.ops.read(hw, k, 1, &word) : OMBEL_ERR_CONFIG;
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: NVM Read Error\n");
      // Bytes from earlier words stay in permanent_address on failure, but current_address is not
      // changed.
      return status;
    }
    hw->mac.permanent_address[2 * k] = static_cast<std::uint8_t>(word);
    hw->mac.permanent_address[2 * k + 1] = static_cast<std::uint8_t>(word >> 8);
  }
  std::memcpy(hw->mac.current_address, hw->mac.permanent_address, 6);
  return OMBEL_SUCCESS;
}
