/*
 * Installs the Frandle operations in the hardware structure and implements the start, reset,
 * EEPROM, firmware-check and analog-register routines among them. varn_init_ops_frandle has to run
 * first, because later work goes through the function pointers it sets: the reset, for instance,
 * reaches PHY init, module setup and the auto-negotiation write that way. State is carried between
 * calls in the hardware structure, notably the link settings that the first reset saves and later
 * resets restore. EEPROM reads choose their access method by word offset, and the firmware checks
 * follow pointers stored in EEPROM words.
 */
#include "sdk/oxa/adapters/module3/varn_frandle.h"

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_mbx.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"

namespace {

// The row count is taken with sizeof where the table is handed on, so rows can be added or removed
// without another edit.
const VARN_PROTECTED_BLOCK kFrandleBlocks[] = {
    {0x07, 0x8, true, 1, 1, 0x100, nullptr},     {0x08, 0x8, true, 1, 1, 0x100, nullptr},
    {0x09, 0x1, true, 1, 3, 0xFFFF, nullptr},    {0x0A, 0x1, true, 1, 3, 0xFFFF, nullptr},
    {0x09, 0x200, true, 0, 0, 0xFFFF, nullptr},  {0x0A, 0x200, true, 0, 0, 0xFFFF, nullptr},
    {0x17, 0x80, true, 0, 0, 0xFFFF, nullptr},   {0x28, 0x800, true, 0, 6, 0xFFFF, nullptr},
    {0x27, 0x400, true, 0, 8, 0xFFFF, nullptr},  {0x30, 0x40, false, 0, 7, 0xFFFF, nullptr},
    {0x37, 0x2, true, 0, 6, 0xFFFF, nullptr},    {0x38, 0x20, false, 0, 1, 0xFFFF, nullptr},
    {0x06, 0x100, true, 7, 1, 0x3, nullptr},     {0x06, 0x20, true, 0x11, 3, 0x2700, nullptr},
    {0x20, 0x1000, true, 0, 0, 0xFFFF, nullptr},
};

// Last word offset, inclusive, that is read through EERD; anything beyond it is bit-banged.
constexpr std::uint32_t kRwMaxOffset = 0x3FFF;

constexpr std::uint32_t kCtrl = 0x00000;
constexpr std::uint32_t kAutoc = 0x042A0;
constexpr std::uint32_t kAutoc2 = 0x042A8;
constexpr std::uint32_t kCoreCtl = 0x14F00;
constexpr std::uint32_t kCtrlLinkReset = 1u << 3;
constexpr std::uint32_t kCtrlSoftReset = 1u << 26;
constexpr std::uint32_t kAutocModeMask = 0x7u << 13;
constexpr std::uint32_t kAutoc2LinkDisableMask = 0x7u << 28;
// Both bits lie inside kAutoc2LinkDisableMask, so the clearing step in the reset also undoes what
// the D3 stop sets. Keep the two constants in step.
constexpr std::uint32_t kAutoc2LinkDisableOnD3 = (1u << 30) | (1u << 28);
// Bit 16 sits just above the register number, which is shifted into bits 15:8. Neither analog
// routine masks that number, so it has to stay below 0x100.
constexpr std::uint32_t kCoreCtlWriteDone = 0x10000;
constexpr std::uint16_t kFwPtr = 0x0F;
constexpr std::uint16_t kFwLesmParamOffset = 2;
constexpr std::uint16_t kFwLesmStateOffset = 1;
constexpr std::uint16_t kFwPatchPtrOffset = 4;
constexpr std::uint16_t kFwPatchVersionOffset = 7;
// The comparison is strict: version 5 is rejected and 6 is the first one accepted.
constexpr std::uint16_t kFwMinPatchVersion = 5;

// Both values end a pointer chain, so callers test each word here before adding an offset to it.
bool IsPointer(std::uint16_t word) { return word != 0 && word != 0xFFFF; }

// Writes the reset command and waits for the controller to clear both reset
// bits: 0 or -15.
VARN_STATUS ResetCommand(VARN_HW* hw, std::uint32_t command) {
  varn_wr32(hw, kCtrl, varn_rd32(hw, kCtrl) | command);
  // Pushes the write out to the device before the first delay starts, so that the polling time is
  // not spent on a write still in transit.
  varn_flush(hw);
  std::uint32_t ctrl = command;
  for (int i = 0; i < 10; ++i) {
    varn_usec_delay(1);
    ctrl = varn_rd32(hw, kCtrl);
    if ((ctrl & (kCtrlSoftReset | kCtrlLinkReset)) == 0) return VARN_SUCCESS;
  }
  varn_debug("%s: Reset polling failed to complete.\n", "varn_reset_hw_frandle");
  return VARN_ERR_RESET_FAILED;
}

}  // namespace

// The generic set-up runs first and the assignments after it override its choices, so moving it
// down would undo them. Only the generic MAC status is returned, and the Frandle pointers are
// installed even when it is an error. Registers must already be accessible, since the firmware
// state is read here.
VARN_STATUS varn_init_ops_frandle(VARN_HW* hw) {
  varn_entering("varn_init_ops_frandle");
  (void)varn_init_phy_ops_generic(hw);
  const VARN_STATUS status = varn_init_ops_generic(hw);
  VARN_MAC_OPERATIONS& mac = hw->mac.ops;
  mac.enable_relaxed_ordering = varn_enable_relaxed_ordering_gen2;
  mac.disable_sec_rx_path = varn_disable_sec_rx_path_generic;
  mac.enable_sec_rx_path = varn_enable_sec_rx_path_generic;
  mac.enable_rx_dma = varn_enable_rx_dma_frandle;
  // Revision 0 gets its own start routine, so the revision id must be filled in before this runs.
  mac.start_hw = hw->revision_id != 0 ? varn_start_hw_frandle : varn_start_hw_rev0_frandle;
  hw->phy.ops.identify = varn_identify_phy_frandle;
  hw->phy.ops.init = varn_init_phy_ops_frandle;
  mac.reset_hw = varn_reset_hw_frandle;
  mac.get_media_type = varn_get_media_type_frandle;
  mac.get_supported_physical_layer = varn_get_supported_physical_layer_frandle;
  mac.read_analog_reg8 = varn_read_analog_reg8_frandle;
  mac.write_analog_reg8 = varn_write_analog_reg8_frandle;
  mac.setup_sfp = varn_setup_sfp_modules_frandle;
  mac.get_link_capabilities = varn_get_link_capabilities_frandle;
  mac.read_autoneg_control = varn_read_autoneg_control_frandle;
  mac.write_autoneg_control = varn_write_autoneg_control_frandle;
  varn_fill_gen2_table_ops(&mac);
  varn_init_mac_link_ops_frandle(hw);

  hw->mac.multicast_table_words = 128;
  hw->mac.vlan_table_words = 128;
  hw->mac.rar_count = 128;
  hw->mac.rx_buffer_kb = 512;
  hw->mac.max_rx_queues = 128;
  hw->mac.max_tx_queues = 128;
  hw->mac.first_free_rar = 1;
  hw->mac.msix_vectors = varn_get_pcie_msix_count_generic(hw);
  hw->mac.fixed_link_model = hw->device_id == VARN_DEV_ID_FRANDLE_FIXED_LINK;
  // True when at least one of bits 3:1 is set.
  hw->mac.manageability_active = (varn_rd32(hw, varn_reg(hw, VARN_REG_FWSM)) & 0xE) != 0;
  hw->phy.shared_i2c_bus = hw->device_id == VARN_DEV_ID_FRANDLE_QSFP;

  hw->eeprom.ops.read = varn_read_eeprom_frandle;
  hw->eeprom.ops.read_buffer = varn_read_eeprom_buffer_frandle;
  hw->eeprom.ops.get_protected_blocks = varn_get_protected_blocks_frandle;
  hw->mbx.ops.init_params = varn_init_mbx_params_pf;
  mac.set_fw_drv_ver = varn_set_fw_drv_ver_generic;
  mac.get_up_to_tc_map = varn_get_user_priority_map_generic;
  mac.get_thermal_sensor_data = varn_get_thermal_sensor_data_generic;
  mac.init_thermal_sensor_thresh = varn_init_thermal_sensor_thresh_generic;
  mac.bypass_rw = varn_bypass_rw_generic;
  mac.bypass_valid_rd = varn_bypass_valid_rd_generic;
  mac.bypass_set = varn_bypass_set_generic;
  mac.bypass_rd_eep = varn_bypass_rd_eep_generic;
  return status;
}

VARN_STATUS varn_start_hw_frandle(VARN_HW* hw) {
  varn_entering("varn_start_hw_frandle");
  VARN_STATUS status = varn_start_hw_generic(hw);
  if (status != VARN_SUCCESS) return status;
  status = varn_start_hw_gen2(hw);
  // Set only once both start stages have succeeded; a failed start leaves the flag as it was.
  if (status == VARN_SUCCESS) hw->mac.laser_flap_pending = true;
  return status;
}

// Does its own start sequence instead of calling the generic one. Results of the individual steps
// are dropped, so it reports success in every case.
VARN_STATUS varn_start_hw_rev0_frandle(VARN_HW* hw) {
  varn_entering("varn_start_hw_rev0_frandle");
  hw->phy.media_type = varn_get_media_type(hw);
  if (hw->phy.ops.identify != nullptr) (void)hw->phy.ops.identify(hw);
  (void)varn_init_rx_addrs(hw);
  (void)varn_clear_vfta(hw);
  (void)varn_clear_hw_cntrs(hw);
  varn_wr32(hw, 0x18, varn_rd32(hw, 0x18) | (1u << 16));
  varn_flush(hw);
  varn_wr32(hw, 0x02F08, 0);
  varn_flush(hw);
  // Each pass writes the queue number first and the zero second; keep the pair together and in
  // this order.
  for (std::uint32_t q = 0; q < hw->mac.max_tx_queues; ++q) {
    varn_wr32(hw, 0x04904, q);
    varn_wr32(hw, 0x04984, 0);
  }
  varn_flush(hw);
  varn_write_pci_cfg16(hw, 0xC8, static_cast<std::uint16_t>(varn_read_pci_cfg16(hw, 0xC8) | 5));
  hw->stopped = false;
  return VARN_SUCCESS;
}

// Only bit 0 of the value decides between enabling and disabling. The security receive path is
// closed around the change and reopened in both cases.
VARN_STATUS varn_enable_rx_dma_frandle(VARN_HW* hw, std::uint32_t value) {
  (void)varn_disable_sec_rx_path(hw);
  if ((value & 1) != 0) {
    varn_enable_rx(hw);
  } else {
    varn_disable_rx(hw);
  }
  (void)varn_enable_sec_rx_path(hw);
  return VARN_SUCCESS;
}

VARN_STATUS varn_read_eeprom_frandle(VARN_HW* hw, std::uint16_t offset, std::uint16_t* data) {
  varn_entering("varn_read_eeprom_frandle");
  (void)varn_init_eeprom_params(hw);
  // The type is valid only after the parameter initialisation above, which is why that call comes
  // first.
  if (hw->eeprom.type == VARN_EEPROM_SPI && offset <= kRwMaxOffset) {
    return varn_read_eerd_buffer_generic(hw, offset, 1, data);
  }
  return varn_read_eeprom_bit_bang_generic(hw, offset, data);
}

VARN_STATUS varn_read_eeprom_buffer_frandle(VARN_HW* hw, std::uint16_t offset, std::uint16_t words,
                                            std::uint16_t* data) {
  varn_entering("varn_read_eeprom_buffer_frandle");
  (void)varn_init_eeprom_params(hw);
  // The whole range must fit, and the sum is 32 bits wide so it cannot wrap. Offset 0x3FFE with 2
  // words gives 0x4000 and uses EERD; with 3 words the entire read is bit-banged, not split.
  if (hw->eeprom.type == VARN_EEPROM_SPI && static_cast<std::uint32_t>(offset) + words <= kRwMaxOffset + 1) {
    return varn_read_eerd_buffer_generic(hw, offset, words, data);
  }
  return varn_read_eeprom_buffer_bit_bang_generic(hw, offset, words, data);
}

VARN_STATUS varn_get_protected_blocks_frandle(VARN_HW* hw, VARN_PROTECTED_BLOCK* blocks, std::uint16_t* count,
                                              std::uint32_t type_mask, std::uint16_t* image,
                                              std::uint32_t image_words) {
  varn_entering("varn_get_protected_blocks_frandle");
  if (count == nullptr) return VARN_ERR_INVALID_ARGUMENT;
  return varn_get_protected_blocks_from_table(hw, kFrandleBlocks, sizeof(kFrandleBlocks) / sizeof(kFrandleBlocks[0]),
                                              blocks, count, type_mask, image, image_words);
}

VARN_STATUS varn_reset_hw_frandle(VARN_HW* hw) {
  varn_entering("varn_reset_hw_frandle");
  // Nothing is reset unless the adapter stops cleanly.
  VARN_STATUS status = varn_stop_adapter(hw);
  if (status != VARN_SUCCESS) return status;
  varn_clear_tx_pending(hw);

  // A PHY or module failure is reported at the end; the reset goes on.
  if (hw->phy.ops.init != nullptr) status = hw->phy.ops.init(hw);
  // The flag is cleared whatever the setup returns, so a failed module setup is not repeated by
  // the next reset.
  if (hw->phy.module_changed) {
    if (hw->mac.ops.setup_sfp != nullptr) status = hw->mac.ops.setup_sfp(hw);
    hw->phy.module_changed = false;
  }
  if (!hw->phy.no_reset && hw->phy.ops.reset != nullptr) (void)hw->phy.ops.reset(hw);

  // Sampled before the reset, which may change the register; it is merged into the saved value
  // further down.
  const std::uint32_t link_mode = varn_rd32(hw, kAutoc) & kAutocModeMask;
  for (;;) {
    std::uint32_t command = kCtrlLinkReset;
    // A link reset is the default. The software reset is chosen only when the link is up and link
    // resets are not forced.
    if (!hw->always_link_reset) {
      std::uint32_t speed = 0;
      bool up = false;
      (void)varn_check_link(hw, &speed, &up, false);
      if (up) command = kCtrlSoftReset;
    }
    if (ResetCommand(hw, command) != VARN_SUCCESS) status = VARN_ERR_RESET_FAILED;
    varn_msec_delay(50);
    // The flag is cleared before looping, so a requested double reset issues the command a second
    // time and then leaves. A timeout is recorded in the status but does not end the sequence.
    if ((hw->mac.flags & VARN_FLAGS_DOUBLE_RESET_REQUIRED) == 0) break;
    hw->mac.flags &= static_cast<std::uint8_t>(~VARN_FLAGS_DOUBLE_RESET_REQUIRED);
  }

  const std::uint32_t autoc = varn_rd32(hw, kAutoc);
  std::uint32_t autoc2 = varn_rd32(hw, kAutoc2);
  // Clears the disable bits, which a D3 stop may have set, before the value is saved or compared
  // below.
  if ((autoc2 & kAutoc2LinkDisableMask) != 0) {
    autoc2 &= ~kAutoc2LinkDisableMask;
    varn_wr32(hw, kAutoc2, autoc2);
    varn_flush(hw);
  }
  // The first reset records the settings it finds; later resets put them back.
  if (!hw->mac.link_settings_saved) {
    hw->mac.saved_autoneg_control = autoc;
    hw->mac.saved_autoneg_control2 = autoc2;
    hw->mac.link_settings_saved = true;
  } else {
    // In these cases the link mode in use before the reset must survive, so bits 15:13 of the
    // saved value are replaced with it.
    if ((hw->phy.dual_speed_module && varn_fw_manageability_active(hw)) || hw->wake_armed) {
      hw->mac.saved_autoneg_control = (hw->mac.saved_autoneg_control & ~kAutocModeMask) | link_mode;
    }
    if (autoc != hw->mac.saved_autoneg_control && hw->mac.ops.write_autoneg_control != nullptr) {
      const VARN_STATUS written = hw->mac.ops.write_autoneg_control(hw, hw->mac.saved_autoneg_control, false);
      if (written != VARN_SUCCESS) return written;
    }
    // Only the upper half is restored. Saved 0x0A340000 with a current 0x00005678 writes
    // 0x0A345678.
    if ((autoc2 & 0xFFFF0000u) != (hw->mac.saved_autoneg_control2 & 0xFFFF0000u)) {
      varn_wr32(hw, kAutoc2, (hw->mac.saved_autoneg_control2 & 0xFFFF0000u) | (autoc2 & 0xFFFFu));
    }
  }

  varn_reset_rx_address_tables(hw);
  (void)varn_get_wwn_prefix(hw, &hw->mac.wwnn_prefix, &hw->mac.wwpn_prefix);
  return status;
}

// Follows two pointers to the state word; a failed read or an absent pointer counts as not
// enabled. If word 0x0F holds 0x0100 and word 0x0102 holds 0x0200, the state is word 0x0201.
bool varn_verify_lesm_fw_enabled_frandle(VARN_HW* hw) {
  varn_entering("varn_verify_lesm_fw_enabled_frandle");
  if (hw->eeprom.ops.read == nullptr) return false;
  std::uint16_t pointer = 0;
  if (hw->eeprom.ops.read(hw, kFwPtr, &pointer) != VARN_SUCCESS || !IsPointer(pointer)) return false;
  std::uint16_t params = 0;
  if (hw->eeprom.ops.read(hw, static_cast<std::uint16_t>(pointer + kFwLesmParamOffset), &params) != VARN_SUCCESS ||
      !IsPointer(params)) {
    return false;
  }
  std::uint16_t state = 0;
  if (hw->eeprom.ops.read(hw, static_cast<std::uint16_t>(params + kFwLesmStateOffset), &state) != VARN_SUCCESS) {
    return false;
  }
  return (state & 0x8000) != 0;
}

VARN_STATUS varn_verify_fw_version_frandle(VARN_HW* hw) {
  varn_entering("varn_verify_fw_version_frandle");
  // Other media pass without an EEPROM read, so the media type must be set beforehand.
  if (hw->phy.media_type != 1) return VARN_SUCCESS;
  if (hw->eeprom.ops.read == nullptr) return VARN_ERR_EEPROM_VERSION;
  // Firmware-module pointer, then the pass-through patch configuration
  // pointer, then the patch version.
  const std::uint16_t steps[] = {0, kFwPatchPtrOffset, kFwPatchVersionOffset};
  std::uint16_t word = 0;
  std::uint16_t offset = kFwPtr;
  // If word 0x0F holds 0x0400 and word 0x0404 holds 0x0500, the version is word 0x0507. The first
  // pass uses the fixed offset, so the pointer check starts with the second.
  for (unsigned i = 0; i < 3; ++i) {
    if (i != 0) {
      if (!IsPointer(word)) return VARN_ERR_EEPROM_VERSION;
      offset = static_cast<std::uint16_t>(word + steps[i]);
    }
    if (hw->eeprom.ops.read(hw, offset, &word) != VARN_SUCCESS) {
      varn_debug("%s: eeprom read at offset %d failed\n", "varn_verify_fw_version_frandle", offset);
      return VARN_ERR_EEPROM_VERSION;
    }
  }
  return word > kFwMinPatchVersion ? VARN_SUCCESS : VARN_ERR_EEPROM_VERSION;
}

void varn_stop_mac_link_on_d3_frandle(VARN_HW* hw) {
  varn_entering("varn_stop_mac_link_on_d3_frandle");
  std::uint16_t control = 0;
  // A failed read leaves the word 0: the link stays up in D3.
  if (varn_read_eeprom(hw, 1, &control) != VARN_SUCCESS) control = 0;
  // The link is disabled only if no manageability firmware is present, wake-up is not armed and
  // bit 1 of EEPROM word 1 is set.
  if (!varn_fw_manageability_present(hw) && !hw->wake_armed && (control & 0x2) != 0) {
    varn_wr32(hw, kAutoc2, varn_rd32(hw, kAutoc2) | kAutoc2LinkDisableOnD3);
  }
}

// Posts the register number with bit 16 set, waits, then takes the low byte: register 0x24 is
// requested as 0x12400. A null value pointer is accepted and the register access still happens.
VARN_STATUS varn_read_analog_reg8_frandle(VARN_HW* hw, std::uint32_t reg, std::uint8_t* value) {
  varn_wr32(hw, kCoreCtl, (reg << 8) | kCoreCtlWriteDone);
  varn_flush(hw);
  varn_usec_delay(10);
  const std::uint32_t core = varn_rd32(hw, kCoreCtl);
  if (value != nullptr) *value = static_cast<std::uint8_t>(core & 0xFF);
  return VARN_SUCCESS;
}

VARN_STATUS varn_write_analog_reg8_frandle(VARN_HW* hw, std::uint32_t reg, std::uint8_t value) {
  // Bit 16 stays clear here, unlike in a read: value 0x5A for register 0x24 goes out as 0x245A.
  varn_wr32(hw, kCoreCtl, (reg << 8) | value);
  varn_flush(hw);
  varn_usec_delay(10);
  return VARN_SUCCESS;
}
