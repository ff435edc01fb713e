// The Sulvek generation: operation set-up, the two resets, start, media and
// physical layers, the link on the auto-negotiation control register and
// LINKS, the analog register window, pool bits, the VLAN table with its pool
// nibbles, flow control, packet buffers, and module bytes read through an
// external PHY on MDIO.
#include "sdk/oxa/adapters/module3/varn_sulvek.h"

#include <algorithm>
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_module_id.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"

namespace {

constexpr std::uint32_t kCtrl = 0x0000;
constexpr std::uint32_t kStatus = 0x0008;
constexpr std::uint32_t kRxctrl = 0x3000;
constexpr std::uint32_t kAnalog = 0x4800;
constexpr std::uint32_t kAutoc = 0x42A0;
constexpr std::uint32_t kLinks = 0x42A4;
constexpr std::uint32_t kRarHighLow16 = 0x05404;
constexpr std::uint32_t kRarHighHigh = 0x0A204;
constexpr std::uint32_t kVfta = 0xA000;
// Four banks of 128 words, 512 bytes apart, hold a 4-bit pool number for each VLAN.
constexpr std::uint32_t kVlanPool = 0xA200;
constexpr std::uint32_t kTxCtrl = 0x7200;
constexpr std::uint32_t kRxCtrl = 0x2200;
constexpr std::uint32_t kRxpbsize = 0x3C00;
constexpr std::uint32_t kTxpbsize = 0xCC00;
constexpr std::uint32_t kFctrl = 0x5080;
constexpr std::uint32_t kRmcs = 0x3D00;
constexpr std::uint32_t kFcrtl = 0x3220;
constexpr std::uint32_t kFcrth = 0x3260;
constexpr std::uint32_t kFcttv = 0x3200;
constexpr std::uint32_t kFcrtv = 0x32A0;
constexpr std::uint32_t kResetCleanup = 0x110B0;
constexpr std::uint32_t kGcr = 0x11000;
constexpr std::uint32_t kPcieDeviceControl2 = 0xC8;

constexpr std::uint32_t kCtrlReset = 1u << 26;
constexpr std::uint32_t kResetCleanupBits = (1u << 6) | (1u << 9) | (1u << 18) | (1u << 21);
constexpr std::uint32_t kAutocModeShift = 13;
constexpr std::uint32_t kAutocRestart = 1u << 12;
constexpr std::uint32_t kAutoc1G = 1u << 30;
constexpr std::uint32_t kAutoc10G = 1u << 31;
constexpr std::uint32_t kLinks10G = 1u << 29;
constexpr std::uint32_t kLinksUp = 1u << 30;
constexpr std::uint32_t kLinksAnComplete = 1u << 31;
constexpr std::uint32_t kRarPoolShift = 18;
constexpr std::uint32_t kRarPoolMask = 0xFu << kRarPoolShift;
constexpr std::uint32_t kTxRelaxed = 1u << 11;
constexpr std::uint32_t kRxRelaxed = (1u << 13) | (1u << 15);
constexpr std::uint32_t kFctrlRxPause = 1u << 15;
constexpr std::uint32_t kFctrlCleared = (1u << 14) | (1u << 15);
constexpr std::uint32_t kFctrlAlways = 1u << 13;
constexpr std::uint32_t kRmcsTxPause = 1u << 3;
constexpr std::uint32_t kRmcsCleared = (1u << 3) | (1u << 4);
constexpr std::uint32_t kFcrtEnable = 0x80000000u;

constexpr std::uint32_t kMediaFiber = 1;
constexpr std::uint32_t kMediaCopper = 4;
constexpr std::uint32_t kMediaBackplane = 5;
constexpr std::uint32_t kMediaOther = 6;

// Module access through the external PHY (PHY type 12).
constexpr std::uint32_t kPhyI2cCommand = 0xC30A;
constexpr std::uint32_t kPhyI2cData = 0xC30B;
constexpr std::uint32_t kPhyI2cStatus = 0xC30C;
constexpr std::uint32_t kPhyI2cBusy = 3;
constexpr std::uint32_t kPhyI2cPass = 1;
constexpr std::uint32_t kPhyLinkStatus = 0xC79F;
constexpr std::uint32_t kPhyLinkFault = 0xC00C;

std::uint32_t link_mode(std::uint32_t autoc) { return (autoc >> kAutocModeShift) & 7u; }

// The register for an address entry lies in one of two ranges. The second base also counts from
// index 0, so index 15 gives 0x547C and index 16 gives 0xA284.
std::uint32_t rar_high(std::uint32_t index) {
  return index <= 15 ? kRarHighLow16 + 8 * index : kRarHighHigh + 8 * index;
}

// Sets bit 26 of CTRL and waits for the controller to clear it: 0 or -15.
VARN_STATUS reset_mac(VARN_HW* hw) {
  varn_wr32(hw, kCtrl, varn_rd32(hw, kCtrl) | kCtrlReset);
  // Pushes the posted write out to the device, so that the delays below are counted from the real
  // start of the reset.
  varn_flush(hw);
  std::uint32_t ctrl = kCtrlReset;
  // Polls up to ten times, 1 microsecond apart. The bit is tested again after the loop, since the
  // loop also ends when the polls run out.
  for (int i = 0; i < 10; ++i) {
    varn_usec_delay(1);
    ctrl = varn_rd32(hw, kCtrl);
    if ((ctrl & kCtrlReset) == 0) break;
  }
  if ((ctrl & kCtrlReset) != 0) {
    varn_debug("%s: Reset polling failed to complete.\n", "varn_reset_hw_sulvek");
    return VARN_ERR_RESET_FAILED;
  }
  return VARN_SUCCESS;
}

// The auto-negotiation control value survives resets: saved the first time,
// written back later when the reset changed it.
void keep_autoc(VARN_HW* hw) {
  // Must run after the last reset of a sequence, because it compares what the reset left in the
  // register. The saved copy is also what varn_get_link_capabilities_sulvek prefers over the live
  // register.
  const std::uint32_t autoc = varn_rd32(hw, kAutoc);
  if (!hw->mac.link_settings_saved) {
    hw->mac.saved_autoneg_control = autoc;
    hw->mac.link_settings_saved = true;
  } else if (autoc != hw->mac.saved_autoneg_control) {
    varn_wr32(hw, kAutoc, hw->mac.saved_autoneg_control);
  }
}

// Prefers the installed operation and falls back to the Sulvek routine, so the reset can use
// analog registers even with an empty table.
VARN_STATUS read_analog(VARN_HW* hw, std::uint32_t reg, std::uint8_t* value) {
  if (hw->mac.ops.read_analog_reg8 == nullptr) return varn_read_analog_reg8_sulvek(hw, reg, value);
  return hw->mac.ops.read_analog_reg8(hw, reg, value);
}

VARN_STATUS write_analog(VARN_HW* hw, std::uint32_t reg, std::uint8_t value) {
  if (hw->mac.ops.write_analog_reg8 == nullptr) return varn_write_analog_reg8_sulvek(hw, reg, value);
  return hw->mac.ops.write_analog_reg8(hw, reg, value);
}

// Both bits of 0x24 must be set in the same read; 0x20 or 0x04 alone does not count. A failed read
// uses up one of the 50 tries, so a dead link holds the caller for about 5 seconds.
bool link_validated(VARN_HW* hw) {
  for (int i = 0; i < 50; ++i) {
    std::uint16_t status = 0;
    if (varn_read_phy_reg(hw, 1, 7, &status) == VARN_SUCCESS && (status & 0x24) == 0x24) return true;
    varn_msec_delay(100);
  }
  varn_debug("%s: Link was indicated but link is down\n", "varn_validate_link_ready");
  return false;
}

}  // namespace

// The generic tables go in first and Sulvek entries replace parts of them, so the order matters.
// What depends on the attached PHY is left to varn_init_phy_ops_sulvek, which runs once the PHY
// can be identified. The returned status is that of varn_init_ops_generic.
VARN_STATUS varn_init_ops_sulvek(VARN_HW* hw) {
  varn_entering("varn_init_ops_sulvek");
  (void)varn_init_phy_ops_generic(hw);
  const VARN_STATUS status = varn_init_ops_generic(hw);
  VARN_PHY_OPERATIONS& phy = hw->phy.ops;
  phy.init = varn_init_phy_ops_sulvek;
  phy.read_i2c_eeprom = varn_read_i2c_eeprom_sulvek;
  phy.read_i2c_sff8472 = varn_read_i2c_sff8472_sulvek;

  VARN_MAC_OPERATIONS& mac = hw->mac.ops;
  mac.start_hw = varn_start_hw_sulvek;
  mac.enable_relaxed_ordering = varn_enable_relaxed_ordering_sulvek;
  // The choice is made here once, so revision_id must be filled in before this function runs.
  // Revision 0 takes the longer reset with ten rounds.
  mac.reset_hw = hw->revision_id != 0 ? varn_reset_hw_sulvek : varn_reset_hw_rev_0_sulvek;
  mac.get_media_type = varn_get_media_type_sulvek;
  mac.get_supported_physical_layer = varn_get_supported_physical_layer_sulvek;
  mac.read_analog_reg8 = varn_read_analog_reg8_sulvek;
  mac.write_analog_reg8 = varn_write_analog_reg8_sulvek;
  mac.set_lan_id = varn_set_lan_id_multi_port_pcie_sulvek;
  mac.enable_rx_dma = varn_enable_rx_dma_sulvek;
  mac.set_plaxen = varn_set_plaxen_sulvek;
  mac.clear_plaxen = varn_clear_plaxen_sulvek;
  mac.set_vfta = varn_set_vfta_sulvek;
  mac.clear_vfta = varn_clear_vfta_sulvek;
  // There is no separate VLAN pool filter here; varn_set_vfta_sulvek stores the pool number
  // itself.
  mac.set_vlvf = nullptr;
  mac.fc_enable = varn_fc_enable_sulvek;
  mac.check_link = varn_check_mac_link_sulvek;
  mac.setup_link = varn_setup_mac_link_sulvek;
  mac.get_link_capabilities = varn_get_link_capabilities_sulvek;
  mac.setup_rx_packet_buffers = varn_setup_rx_packet_buffers_sulvek;
  mac.flap_tx_laser = nullptr;
  mac.set_fw_drv_ver = nullptr;
  mac.get_up_to_tc_map = nullptr;

  // Other routines use these limits as bounds: 128 VLAN words of 32 bits cover IDs 0 to 4095, and
  // rar_count is the range check for the pool functions.
  hw->mac.multicast_table_words = 128;
  hw->mac.vlan_table_words = 128;
  hw->mac.rar_count = 16;
  hw->mac.rx_buffer_kb = 512;
  hw->mac.max_rx_queues = 64;
  hw->mac.max_tx_queues = 32;
  hw->mac.msix_vectors = varn_get_pcie_msix_count_generic(hw);
  return status;
}

// Resets in a fixed order: stop the adapter, adjust the analog registers, reset the PHY, reset the
// MAC, then restore settings and addresses. Only a failed stop ends it early; after a failed MAC
// reset the remaining steps still run and the error is returned at the end.
VARN_STATUS varn_reset_hw_sulvek(VARN_HW* hw) {
  varn_entering("varn_reset_hw_sulvek");
  VARN_STATUS status = varn_stop_adapter(hw);
  if (status != VARN_SUCCESS) return status;

  std::uint8_t analog = 0;
  (void)read_analog(hw, 0x24, &analog);
  // Only when bit 0x10 is set in register 0x24 are the four analog registers rewritten. Registers
  // 0x0B to 0x0D keep their low nibble and lose the high one, so 0xB7 becomes 0x07.
  if ((analog & 0x10) != 0) {
    (void)write_analog(hw, 0x24, static_cast<std::uint8_t>(analog & ~0x10));
    for (std::uint32_t reg : {0x0Bu, 0x0Cu, 0x0Du}) {
      (void)read_analog(hw, reg, &analog);
      (void)write_analog(hw, reg, static_cast<std::uint8_t>(analog & 0x0F));
    }
  }
  if (!hw->phy.no_reset) {
    // Init comes before the PHY reset because it can replace the reset operation, as it does for
    // the NL type. Errors from both are dropped so that the MAC is still reset.
    if (hw->phy.ops.init != nullptr) (void)hw->phy.ops.init(hw);
    (void)varn_reset_phy(hw);
  }

  VARN_STATUS result = VARN_SUCCESS;
  // Runs once, or twice when a double reset was requested: the flag is cleared before the second
  // pass, which ends the loop. A failure in the first pass stays in result even if the second
  // succeeds.
  for (;;) {
    if (reset_mac(hw) != VARN_SUCCESS) result = VARN_ERR_RESET_FAILED;
    varn_msec_delay(50);
    if ((hw->mac.flags & VARN_FLAGS_DOUBLE_RESET_REQUIRED) == 0) break;
    hw->mac.flags &= static_cast<std::uint8_t>(~VARN_FLAGS_DOUBLE_RESET_REQUIRED);
  }
  varn_wr32(hw, kResetCleanup, varn_rd32(hw, kResetCleanup) & ~kResetCleanupBits);
  // Follows the last MAC reset, since a later reset could change the control register again.
  keep_autoc(hw);
  (void)varn_get_mac_addr(hw, hw->mac.permanent_addr);
  (void)varn_init_rx_addrs(hw);
  return result;
}

// Reset for revision 0. Unlike varn_reset_hw_sulvek it leaves the analog registers alone and
// repeats the MAC reset many times, shutting off PCIe mastering before each of the ten rounds.
VARN_STATUS varn_reset_hw_rev_0_sulvek(VARN_HW* hw) {
  varn_entering("varn_reset_hw_rev_0_sulvek");
  const VARN_STATUS status = varn_stop_adapter(hw);
  if (status != VARN_SUCCESS) return status;
  (void)varn_reset_phy(hw);
  VARN_STATUS result = VARN_SUCCESS;
  // The ten rounds are run in full whatever their outcome, and one failed round is enough for the
  // function to return an error.
  for (int round = 0; round < 10; ++round) {
    (void)varn_disable_pcie_master(hw);
    if (reset_mac(hw) != VARN_SUCCESS) result = VARN_ERR_RESET_FAILED;
  }
  varn_msec_delay(50);
  // A requested double reset adds one more pass after the ten rounds, and the flag is cleared so
  // that the next call does not repeat it.
  if ((hw->mac.flags & VARN_FLAGS_DOUBLE_RESET_REQUIRED) != 0) {
    hw->mac.flags &= static_cast<std::uint8_t>(~VARN_FLAGS_DOUBLE_RESET_REQUIRED);
    if (reset_mac(hw) != VARN_SUCCESS) result = VARN_ERR_RESET_FAILED;
    varn_msec_delay(50);
  }
  varn_wr32(hw, kResetCleanup, varn_rd32(hw, kResetCleanup) & ~kResetCleanupBits);
  keep_autoc(hw);
  (void)varn_get_mac_addr(hw, hw->mac.permanent_addr);
  return result;
}

// Builds on the generic start, then turns relaxed ordering off and settles the PCIe completion
// time-out. A caller that wants relaxed ordering must enable it after this function, or the bits
// are cleared again.
VARN_STATUS varn_start_hw_sulvek(VARN_HW* hw) {
  varn_entering("varn_start_hw_sulvek");
  const VARN_STATUS status = varn_start_hw_generic(hw);
  if (status != VARN_SUCCESS) return status;
  // The loops cover at most the first 16 control registers in each direction, although the queue
  // limits set at init are 32 and 64.
  const std::uint32_t tx = std::min<std::uint32_t>(hw->mac.max_tx_queues, 16);
  const std::uint32_t rx = std::min<std::uint32_t>(hw->mac.max_rx_queues, 16);
  for (std::uint32_t i = 0; i < tx; ++i) varn_wr32(hw, kTxCtrl + 4 * i, varn_rd32(hw, kTxCtrl + 4 * i) & ~kTxRelaxed);
  for (std::uint32_t i = 0; i < rx; ++i) varn_wr32(hw, kRxCtrl + 4 * i, varn_rd32(hw, kRxCtrl + 4 * i) & ~kRxRelaxed);
  // A completion time-out value left at 0: the PCIe default range or 16-32 ms.
  std::uint32_t gcr = varn_rd32(hw, kGcr);
  // A nonzero field in bits 15:12 is a time-out chosen earlier and is kept. For a zero field, bit
  // 18 decides whether the value goes to PCIe configuration space or into this register.
  if ((gcr & 0xF000) == 0) {
    if ((gcr & (1u << 18)) != 0) {
      varn_write_pci_cfg16(hw, kPcieDeviceControl2,
                           static_cast<std::uint16_t>(varn_read_pci_cfg16(hw, kPcieDeviceControl2) | 5u));
    } else {
      gcr |= 1u << 12;
    }
  }
  // Written on both paths, because bit 16 has to be cleared even when the time-out itself went to
  // configuration space.
  varn_wr32(hw, kGcr, gcr & ~(1u << 16));
  return VARN_SUCCESS;
}

// Sets the same bits, over the same 16-register range, that varn_start_hw_sulvek clears.
void varn_enable_relaxed_ordering_sulvek(VARN_HW* hw) {
  const std::uint32_t tx = std::min<std::uint32_t>(hw->mac.max_tx_queues, 16);
  const std::uint32_t rx = std::min<std::uint32_t>(hw->mac.max_rx_queues, 16);
  for (std::uint32_t i = 0; i < tx; ++i) varn_wr32(hw, kTxCtrl + 4 * i, varn_rd32(hw, kTxCtrl + 4 * i) | kTxRelaxed);
  for (std::uint32_t i = 0; i < rx; ++i) varn_wr32(hw, kRxCtrl + 4 * i, varn_rd32(hw, kRxCtrl + 4 * i) | kRxRelaxed);
}

// The PHY type outranks the device ID, so the answer can change once the PHY has been identified;
// varn_init_phy_ops_sulvek therefore identifies first. An unlisted device gives 0.
std::uint32_t varn_get_media_type_sulvek(VARN_HW* hw) {
  if (hw->phy.type == VARN_PHY_TN || hw->phy.type == VARN_PHY_UNKNOWN_COPPER) return kMediaCopper;
  switch (hw->device_id) {
    case VARN_DEV_ID_SULVEK_BACKPLANE_A:
    case VARN_DEV_ID_SULVEK_BACKPLANE_B: return kMediaBackplane;
    case VARN_DEV_ID_SULVEK_FIBER_A:
    case VARN_DEV_ID_SULVEK_FIBER_B:
    case VARN_DEV_ID_SULVEK_FIBER_C:
    case VARN_DEV_ID_SULVEK_FIBER_D:
    case VARN_DEV_ID_SULVEK_FIBER_E:
    case VARN_DEV_ID_SULVEK_FIBER_NO_DA: return kMediaFiber;
    case VARN_DEV_ID_SULVEK_COPPER_A:
    case VARN_DEV_ID_SULVEK_COPPER_CHECKED: return kMediaCopper;
    case VARN_DEV_ID_SULVEK_OTHER_MEDIA_A:
    case VARN_DEV_ID_SULVEK_OTHER_MEDIA_B: return kMediaOther;
    default: return 0;
  }
}

// Works in three stages in which a later one overrides an earlier one: first PHY abilities or the
// control register, then the module type behind an NL PHY, then fixed answers for certain device
// IDs. It may also identify the PHY as a side effect.
std::uint64_t varn_get_supported_physical_layer_sulvek(VARN_HW* hw) {
  const std::uint32_t autoc = varn_rd32(hw, kAutoc);
  if (hw->phy.ops.identify != nullptr) (void)hw->phy.ops.identify(hw);
  std::uint64_t layer = 0;
  if (hw->phy.type == VARN_PHY_TN || hw->phy.type == VARN_PHY_UNKNOWN_COPPER) {
    std::uint16_t ability = 0;
    (void)varn_read_phy_reg(hw, 11, 1, &ability);
    if ((ability & 0x04) != 0) layer |= 0x1;
    if ((ability & 0x20) != 0) layer |= 0x2;
    if ((ability & 0x80) != 0) layer |= 0x4;
  } else {
    switch (link_mode(autoc)) {
      case 0:
      case 2: layer = (autoc & (1u << 9)) != 0 ? 0x200 : 0x400; break;
      case 1: {
        const std::uint32_t pma = (autoc >> 7) & 3u;
        // Bits 8:7 select the layer in mode 1. For example 0x2100 has mode 1 and field value 2,
        // which gives 0x100; field values 0 and 3 give no layer.
        layer = pma == 2 ? 0x100 : pma == 1 ? 0x80 : 0;
        break;
      }
      // In these modes both speeds can be on offer, so the bits are added together, and with
      // neither speed bit set the result is 0.
      case 4:
      case 6:
        if ((autoc & kAutoc1G) != 0) layer |= 0x200;
        if ((autoc & kAutoc10G) != 0) layer |= 0x80;
        break;
      default: break;
    }
  }
  // For an NL PHY the module decides alone: a failed identification or a type other than 0, 1 or 2
  // replaces the earlier result with 0.
  if (hw->phy.type == VARN_PHY_NL) {
    (void)(hw->phy.ops.identify_sfp != nullptr ? hw->phy.ops.identify_sfp(hw) : VARN_NOT_IMPLEMENTED);
    switch (hw->phy.sfp_type) {
      case 0: layer = 0x8; break;
      case 1: layer = 0x40; break;
      case 2: layer = 0x10; break;
      default: layer = 0; break;
    }
  }
  switch (hw->device_id) {
    case VARN_DEV_ID_SULVEK_FIBER_A:
    case VARN_DEV_ID_SULVEK_FIBER_B:
    case VARN_DEV_ID_SULVEK_FIBER_C: layer = 0x40; break;
    case VARN_DEV_ID_SULVEK_FIBER_D: layer = 0x8; break;
    case VARN_DEV_ID_SULVEK_FIBER_E: layer = 0x10; break;
    default: break;
  }
  return layer;
}

VARN_STATUS varn_get_link_capabilities_sulvek(VARN_HW* hw, std::uint32_t* speed, bool* autoneg) {
  // The saved value comes first because varn_setup_mac_link_sulvek narrows the speed bits in the
  // live register. Reading those back would make a speed that was once left out look unsupported
  // from then on.
  const std::uint32_t autoc = hw->mac.link_settings_saved ? hw->mac.saved_autoneg_control : varn_rd32(hw, kAutoc);
  switch (link_mode(autoc)) {
    case 0:
      *speed = VARN_LINK_SPEED_1GB;
      *autoneg = false;
      return VARN_SUCCESS;
    case 1:
      *speed = VARN_LINK_SPEED_10GB;
      *autoneg = false;
      return VARN_SUCCESS;
    case 2:
      *speed = VARN_LINK_SPEED_1GB;
      *autoneg = true;
      return VARN_SUCCESS;
    // The speed comes from the two top bits: 0xC0008000 has mode 4 and offers both 10 and 1 Gb/s.
    case 4:
    case 6:
      *speed = ((autoc & kAutoc10G) != 0 ? VARN_LINK_SPEED_10GB : 0u) |
               ((autoc & kAutoc1G) != 0 ? VARN_LINK_SPEED_1GB : 0u);
      *autoneg = true;
      return VARN_SUCCESS;
    // The two outputs are not written on this path, so callers must check the status before using
    // them.
    default: return VARN_ERR_LINK_SETUP;
  }
}

// Cuts the request down to what the link can do and restarts it. Asking for 10 and 1 Gb/s on a 1
// Gb/s link goes ahead at 1; a request with no speed in common fails before any register is
// written.
VARN_STATUS varn_setup_mac_link_sulvek(VARN_HW* hw, std::uint32_t speed, bool wait) {
  std::uint32_t capable = 0;
  bool autoneg = false;
  const VARN_STATUS status = varn_get_link_capabilities(hw, &capable, &autoneg);
  if (status != VARN_SUCCESS) return status;
  speed &= capable;
  if (speed == 0) return VARN_ERR_LINK_SETUP;
  const std::uint32_t autoc = varn_rd32(hw, kAutoc);
  const std::uint32_t mode = link_mode(autoc);
  // Only modes 4 and 6 choose their speed through the two advertisement bits. In the other modes
  // the mode itself fixes the speed, and the link is merely restarted.
  if (mode == 4 || mode == 6) {
    std::uint32_t wanted = autoc & ~(kAutoc1G | kAutoc10G);
    if ((speed & VARN_LINK_SPEED_10GB) != 0) wanted |= kAutoc10G;
    if ((speed & VARN_LINK_SPEED_1GB) != 0) wanted |= kAutoc1G;
    if (wanted != autoc) varn_wr32(hw, kAutoc, wanted);
  }
  return varn_start_mac_link_sulvek(hw, wait);
}

// Restarts the link with whatever the control register holds, so speed bits must be written
// beforehand.
VARN_STATUS varn_start_mac_link_sulvek(VARN_HW* hw, bool wait) {
  const std::uint32_t autoc = varn_rd32(hw, kAutoc) | kAutocRestart;
  varn_wr32(hw, kAutoc, autoc);
  const std::uint32_t mode = link_mode(autoc);
  // Waiting applies only to modes 4 and 6, for up to 45 polls of 100 ms, about 4.5 seconds. In
  // other modes the wait flag has no effect.
  if (wait && (mode == 4 || mode == 6)) {
    bool complete = false;
    for (int i = 0; i < 45 && !complete; ++i) {
      varn_msec_delay(100);
      complete = (varn_rd32(hw, kLinks) & kLinksAnComplete) != 0;
    }
    if (!complete) {
      varn_debug("%s: Autonegotiation did not complete.\n", "varn_start_mac_link_sulvek");
      varn_msec_delay(50);
      return VARN_ERR_AUTONEG_NOT_COMPLETE;
    }
  }
  // Both outcomes end with the same 50 ms pause, so callers do not look at the link right after a
  // restart.
  varn_msec_delay(50);
  return VARN_SUCCESS;
}

// Takes the place of varn_setup_mac_link_sulvek on copper media. The PHY negotiates the speed
// first and the MAC link is restarted after it; the result is that of the PHY alone.
VARN_STATUS varn_setup_copper_link_sulvek(VARN_HW* hw, std::uint32_t speed, bool wait) {
  const VARN_STATUS status = varn_setup_phy_link_speed(hw, speed, wait);
  (void)varn_start_mac_link_sulvek(hw, wait);
  return status;
}

VARN_STATUS varn_check_mac_link_sulvek(VARN_HW* hw, std::uint32_t* speed, bool* link_up, bool wait) {
  if (hw->phy.type == VARN_PHY_NL) {
    bool up = false;
    for (std::uint32_t i = 0;; ++i) {
      std::uint16_t first = 0;
      std::uint16_t second = 0;
      std::uint16_t fault = 0;
      (void)varn_read_phy_reg(hw, kPhyLinkStatus, 1, &first);
      (void)varn_read_phy_reg(hw, kPhyLinkStatus, 1, &second);
      (void)varn_read_phy_reg(hw, kPhyLinkFault, 1, &fault);
      up = (first & 1) != 0 && (second & 1) == 0;
      // At least one poll is made, even with link_wait_steps at 0. With waiting on, N steps mean
      // at most N polls and N-1 pauses of 100 ms.
      if (up || !wait || i + 1 >= hw->mac.link_wait_steps) break;
      varn_msec_delay(100);
    }
    // With no link at the external PHY the MAC's own register is not consulted, and *speed is left
    // unwritten.
    if (!up) {
      *link_up = false;
      return VARN_SUCCESS;
    }
  }
  std::uint32_t links = varn_rd32(hw, kLinks);
  if (wait) {
    // This wait has its own count of link_wait_steps, so for an NL PHY it can add to the time
    // already spent above.
    for (std::uint32_t i = 0; i < hw->mac.link_wait_steps && (links & kLinksUp) == 0; ++i) {
      varn_msec_delay(100);
      links = varn_rd32(hw, kLinks);
    }
  }
  *link_up = (links & kLinksUp) != 0;
  *speed = (links & kLinks10G) != 0 ? VARN_LINK_SPEED_10GB : VARN_LINK_SPEED_1GB;
  // On this device a link reported by the MAC must also be confirmed by the PHY. The check can
  // take about 5 seconds even when wait is false, and a failure clears *link_up but leaves *speed
  // set.
  if (*link_up && hw->device_id == VARN_DEV_ID_SULVEK_COPPER_CHECKED && !link_validated(hw)) *link_up = false;
  return VARN_SUCCESS;
}

// Adapts the operation tables to the PHY actually found, so it has to run after
// varn_init_ops_sulvek and before the PHY is reset. For an NL PHY an error means the module is
// unusable, but operations replaced up to that point stay replaced.
VARN_STATUS varn_init_phy_ops_sulvek(VARN_HW* hw) {
  if (hw->phy.ops.identify != nullptr) (void)hw->phy.ops.identify(hw);
  // Copper needs both entries changed together, so that the speeds offered and the routine that
  // sets them both come from the PHY side.
  if (varn_get_media_type(hw) == kMediaCopper) {
    hw->mac.ops.setup_link = varn_setup_copper_link_sulvek;
    hw->mac.ops.get_link_capabilities = varn_get_copper_link_capabilities_generic;
  }
  if (hw->phy.type == VARN_PHY_TN) {
    hw->phy.ops.setup_link = varn_setup_phy_link_tnx;
    hw->phy.ops.check_link = varn_check_phy_link_tnx;
    hw->phy.ops.get_firmware_version = varn_get_phy_firmware_version_tnx;
  }
  if (hw->phy.type != VARN_PHY_NL) return VARN_SUCCESS;
  // The NL PHY is reset by replaying the module's script from the EEPROM.
  hw->phy.ops.reset = varn_reset_phy_nl;
  // The module behind the external PHY must be one with an init sequence.
  if (hw->phy.ops.identify_sfp == nullptr) return VARN_ERR_SFP_NOT_SUPPORTED;
  const VARN_STATUS status = hw->phy.ops.identify_sfp(hw);
  if (status != VARN_SUCCESS) return status;
  if (hw->phy.sfp_type == VARN_SFP_UNKNOWN) return VARN_ERR_SFP_NOT_SUPPORTED;
  // The offsets are not used here; the lookup only proves that an init sequence exists for this
  // module.
  std::uint16_t list_offset = 0;
  std::uint16_t data_offset = 0;
  if (varn_get_sfp_init_sequence_offsets(hw, &list_offset, &data_offset) != VARN_SUCCESS)
    return VARN_ERR_SFP_NOT_SUPPORTED;
  return VARN_SUCCESS;
}

// Reads one module byte by having the external PHY do the I2C transfer. The swfw semaphore is held
// over the whole command, poll and data sequence, so another user cannot slip in a command of its
// own. Other PHY types get VARN_ERR_PHY, and *data is written only on success.
VARN_STATUS varn_read_i2c_phy_sulvek(VARN_HW* hw, std::uint8_t dev_addr, std::uint8_t offset, std::uint8_t* data) {
  // The port's own semaphore is picked from bit 2 of the status register, and the same mask must
  // be used for the release.
  const std::uint32_t mask = (varn_rd32(hw, kStatus) & 0x4) != 0 ? VARN_SYNC_PHY1 : VARN_SYNC_PHY0;
  if (varn_mac_acquire_swfw_sync(hw, mask) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
  VARN_STATUS status = VARN_ERR_PHY;
  if (hw->phy.type == VARN_PHY_NL) {
    // The device address goes in the high byte and the offset in the low byte; 0x100 sets the I2C
    // read bit. Device 0xA0 with offset 0x14 gives 0xA114.
    const std::uint16_t command = static_cast<std::uint16_t>((dev_addr << 8 | offset) | 0x100);
    (void)varn_write_phy_reg_mdi(hw, kPhyI2cCommand, 1, command);
    // Starts as busy, so a status read that fails without writing a value counts as still running,
    // not as finished.
    std::uint16_t state = kPhyI2cBusy;
    for (int i = 0; i < 100; ++i) {
      (void)varn_read_phy_reg_mdi(hw, kPhyI2cStatus, 1, &state);
      // Busy is the value 3, which shares a bit with pass, so the two-bit field is compared as a
      // whole. The loop gives up after 100 tries of 10 ms, about 1 second, and a transfer still
      // busy then counts as failed.
      if ((state & 3u) != kPhyI2cBusy) break;
      varn_msec_delay(10);
    }
    if ((state & 3u) == kPhyI2cPass) {
      std::uint16_t word = 0;
      (void)varn_read_phy_reg_mdi(hw, kPhyI2cData, 1, &word);
      *data = static_cast<std::uint8_t>(word >> 8);
      status = VARN_SUCCESS;
    } else {
      varn_debug("%s: EEPROM read did not pass.\n", "varn_read_i2c_phy_sulvek");
      status = VARN_ERR_SFP_NOT_PRESENT;
    }
  }
  // Success, a failed transfer and a wrong PHY type all come through here, so the semaphore is
  // given back in each case.
  varn_mac_release_swfw_sync(hw, mask);
  return status;
}

// SFP modules keep their identification data at I2C address 0xA0 and their diagnostics at 0xA2;
// this function and the next differ only in that address.
VARN_STATUS varn_read_i2c_eeprom_sulvek(VARN_HW* hw, std::uint8_t offset, std::uint8_t* data) {
  return varn_read_i2c_phy_sulvek(hw, 0xA0, offset, data);
}

VARN_STATUS varn_read_i2c_sff8472_sulvek(VARN_HW* hw, std::uint8_t offset, std::uint8_t* data) {
  return varn_read_i2c_phy_sulvek(hw, 0xA2, offset, data);
}

void varn_set_lan_id_multi_port_pcie_sulvek(VARN_HW* hw) {
  varn_set_lan_id_multi_port_pcie(hw);
  std::uint16_t pointer = 0;
  // Word 6 holds a pointer to another EEPROM block. A value of 0 or 0xFFFF is treated as no block,
  // and the function number found above is kept.
  if (varn_read_eeprom(hw, 6, &pointer) != VARN_SUCCESS || pointer == 0 || pointer == 0xFFFF) return;
  std::uint16_t word = 0;
  if (varn_read_eeprom(hw, static_cast<std::uint16_t>(pointer + 5), &word) != VARN_SUCCESS) return;
  // The function number becomes 0 only when bit 1 is set and bits 0 and 3 are both clear: a word
  // of 0x0002 changes it, 0x0003 or 0x000A does not.
  if ((word & 0x2) != 0 && (word & 0x9) == 0) hw->bus.func = 0;
}

// Uses one register as a window: the first write selects the analog register and the read then
// fetches its byte. Register 0x24 is selected with 0x12400. Nothing here locks the window, so two
// callers must not interleave.
VARN_STATUS varn_read_analog_reg8_sulvek(VARN_HW* hw, std::uint32_t reg, std::uint8_t* value) {
  varn_wr32(hw, kAnalog, reg << 8 | 0x10000u);
  varn_flush(hw);
  // The flush gets the selection to the device, and the delay gives it time to answer before the
  // value is read.
  varn_usec_delay(10);
  *value = static_cast<std::uint8_t>(varn_rd32(hw, kAnalog));
  return VARN_SUCCESS;
}

VARN_STATUS varn_write_analog_reg8_sulvek(VARN_HW* hw, std::uint32_t reg, std::uint8_t value) {
  // Without 0x10000 the write carries data: register 0x24 with value 0x07 is written as 0x2407.
  varn_wr32(hw, kAnalog, reg << 8 | value);
  varn_flush(hw);
  varn_usec_delay(10);
  return VARN_SUCCESS;
}

VARN_STATUS varn_enable_rx_dma_sulvek(VARN_HW* hw, std::uint32_t value) {
  varn_wr32(hw, kRxctrl, value);
  return VARN_SUCCESS;
}

// Bits 21:18 hold one pool number, not a mask of pools, so a new pool replaces the old one: pool 5
// is stored as 0x140000. Only the low four bits of pool are used.
VARN_STATUS varn_set_plaxen_sulvek(VARN_HW* hw, std::uint32_t rar, std::uint32_t pool) {
  varn_entering("varn_set_plaxen_sulvek");
  if (rar >= hw->mac.rar_count) {
    varn_debug("%s: RAR index %d is out of range.\n", "varn_set_plaxen_sulvek", static_cast<int>(rar));
    return VARN_ERR_INVALID_ARGUMENT;
  }
  const std::uint32_t high = varn_rd32(hw, rar_high(rar));
  varn_wr32(hw, rar_high(rar), (high & ~kRarPoolMask) | (pool & 0xFu) << kRarPoolShift);
  return VARN_SUCCESS;
}

VARN_STATUS varn_clear_plaxen_sulvek(VARN_HW* hw, std::uint32_t rar, std::uint32_t /*pool*/) {
  if (rar >= hw->mac.rar_count) {
    varn_debug("%s: RAR index %d is out of range.\n", "varn_clear_plaxen_sulvek", static_cast<int>(rar));
    return VARN_ERR_INVALID_ARGUMENT;
  }
  const std::uint32_t high = varn_rd32(hw, rar_high(rar));
  // With a single pool field per entry, clearing sets it to 0 whatever pool was passed in. The
  // write is skipped if the field is already 0.
  if ((high & kRarPoolMask) != 0) varn_wr32(hw, rar_high(rar), high & ~kRarPoolMask);
  return VARN_SUCCESS;
}

// Finds the VLAN's pool nibble and filter bit by arithmetic. VLAN 1234 has word 38, bank 2 and
// nibble shift 8, so its pool is in register 0xA698 and its filter bit is bit 18 of 0xA098.
VARN_STATUS varn_set_vfta_sulvek(VARN_HW* hw, std::uint32_t vlan, std::uint32_t pool, bool on, bool /*bypass*/) {
  if (vlan > 4095) return VARN_ERR_PARAM;
  const std::uint32_t word = (vlan >> 5) & 0x7F;
  const std::uint32_t bank = (vlan >> 3) & 0x3;
  const std::uint32_t nibble = 4 * (vlan & 7u);
  const std::uint32_t pool_reg = kVlanPool + 512 * bank + 4 * word;
  // The pool is stored before the filter bit is changed, so a VLAN being switched on already has
  // its pool. The nibble is also written when the VLAN is switched off.
  varn_wr32(hw, pool_reg, (varn_rd32(hw, pool_reg) & ~(0xFu << nibble)) | (pool & 0xFu) << nibble);
  const std::uint32_t bit = 1u << (vlan & 31u);
  const std::uint32_t vfta = varn_rd32(hw, kVfta + 4 * word);
  varn_wr32(hw, kVfta + 4 * word, on ? (vfta | bit) : (vfta & ~bit));
  return VARN_SUCCESS;
}

// Clears the filter words and the four pool banks together, so no old pool number outlives its
// VLAN. The length comes from vlan_table_words, which init must have set.
VARN_STATUS varn_clear_vfta_sulvek(VARN_HW* hw) {
  for (std::uint32_t w = 0; w < hw->mac.vlan_table_words; ++w) {
    varn_wr32(hw, kVfta + 4 * w, 0);
    for (std::uint32_t bank = 0; bank < 4; ++bank) varn_wr32(hw, kVlanPool + 512 * bank + 4 * w, 0);
  }
  return VARN_SUCCESS;
}

void varn_setup_rx_packet_buffers_sulvek(VARN_HW* hw, std::int32_t count, std::uint32_t /*headroom*/,
                                         std::int32_t strategy) {
  if (count == 0) return;
  for (std::uint32_t i = 0; i < 8; ++i) {
    // Both layouts add up to the 512 KB set at init: weighted is four buffers of 80 KB and four of
    // 48 KB, and otherwise there are eight of 64 KB. Apart from 0, which changes nothing, count
    // does not affect the sizes.
    const std::uint32_t size = strategy == VARN_PBA_WEIGHTED ? (i < 4 ? 0x14000u : 0xC000u) : 0x10000u;
    varn_wr32(hw, kRxpbsize + 4 * i, size);
  }
  for (std::uint32_t i = 0; i < 8; ++i) varn_wr32(hw, kTxpbsize + 4 * i, 0xA000);
}

// Checks the settings, lets negotiation settle the mode, then programs it. Bad settings or an
// unknown mode return before any flow control register is written here.
VARN_STATUS varn_fc_enable_sulvek(VARN_HW* hw) {
  static const char* const kName = "varn_fc_enable_sulvek";
  VARN_FC_INFO& fc = hw->flow_control;
  if (fc.pause_time == 0) return VARN_ERR_INVALID_LINK_SETTINGS;
  if ((fc.current_mode & VARN_FC_TX_PAUSE) != 0) {
    for (std::uint32_t i = 0; i < 8; ++i) {
      // A high mark of 0 means the class sends no pause frames, so its low mark is not checked.
      // Otherwise the low mark must be nonzero and below the high one.
      if (fc.high_water[i] == 0) continue;
      if (fc.low_water[i] == 0 || fc.low_water[i] >= fc.high_water[i]) {
        varn_debug("%s: Invalid water mark configuration\n", kName);
        return VARN_ERR_INVALID_LINK_SETTINGS;
      }
    }
  }
  std::uint32_t speed = 0;
  bool up = false;
  (void)varn_check_link(hw, &speed, &up, false);
  // No receive pause at 1 Gb/s.
  if (up && speed == VARN_LINK_SPEED_1GB) {
    if (fc.requested_mode == VARN_FC_RX_PAUSE) fc.requested_mode = VARN_FC_NONE;
    else if (fc.requested_mode == VARN_FC_FULL) fc.requested_mode = VARN_FC_TX_PAUSE;
  }
  // Comes after the request has been narrowed for 1 Gb/s and before current_mode is used to build
  // the register values.
  varn_fc_autoneg(hw);

  std::uint32_t fctrl = varn_rd32(hw, kFctrl) & ~kFctrlCleared;
  std::uint32_t rmcs = varn_rd32(hw, kRmcs) & ~kRmcsCleared;
  switch (fc.current_mode) {
    case VARN_FC_NONE: break;
    case VARN_FC_RX_PAUSE: fctrl |= kFctrlRxPause; break;
    case VARN_FC_TX_PAUSE: rmcs |= kRmcsTxPause; break;
    case VARN_FC_FULL:
      fctrl |= kFctrlRxPause;
      rmcs |= kRmcsTxPause;
      break;
    default:
      varn_debug("%s: Flow control param set incorrectly\n", kName);
      return VARN_ERR_CONFIG;
  }
  varn_wr32(hw, kFctrl, fctrl | kFctrlAlways);
  varn_wr32(hw, kRmcs, rmcs);
  // Classes without transmit pause get zeros, which also removes thresholds left from an earlier
  // mode. Marks are shifted by 10 bits, from KB to bytes: a low mark of 0x20 is written as
  // 0x80008000, enable bit included.
  for (std::uint32_t i = 0; i < 8; ++i) {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    if ((fc.current_mode & VARN_FC_TX_PAUSE) != 0 && fc.high_water[i] != 0) {
      low = fc.low_water[i] << 10 | kFcrtEnable;
      high = fc.high_water[i] << 10 | kFcrtEnable;
    }
    varn_wr32(hw, kFcrtl + 8 * i, low);
    varn_wr32(hw, kFcrth + 8 * i, high);
  }
  // Each timer register serves two classes, so the multiplication copies the time into both
  // halves: 0x0680 becomes 0x06800680. Four registers thus cover the eight classes.
  const std::uint32_t timer = std::uint32_t{fc.pause_time} * 0x10001u;
  for (std::uint32_t i = 0; i < 4; ++i) varn_wr32(hw, kFcttv + 4 * i, timer);
  varn_wr32(hw, kFcrtv, fc.pause_time / 2u);
  return VARN_SUCCESS;
}
