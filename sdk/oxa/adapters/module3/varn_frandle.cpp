#include "sdk/oxa/adapters/module3/varn_frandle.h"

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_mbx.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"

namespace {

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

constexpr std::uint32_t kRwMaxOffset = 0x3FFF;

}  // namespace

VARN_STATUS varn_init_ops_frandle(VARN_HW* hw) {
  varn_entering("varn_init_ops_frandle");
  (void)varn_init_phy_ops_generic(hw);
  const VARN_STATUS status = varn_init_ops_generic(hw);
  VARN_MAC_OPERATIONS& mac = hw->mac.ops;
  mac.enable_relaxed_ordering = varn_enable_relaxed_ordering_gen2;
  mac.disable_sec_rx_path = varn_disable_sec_rx_path_generic;
  mac.enable_sec_rx_path = varn_enable_sec_rx_path_generic;
  mac.enable_rx_dma = varn_enable_rx_dma_frandle;
  mac.start_hw = hw->revision_id != 0 ? varn_start_hw_frandle : varn_start_hw_rev0_frandle;
  varn_fill_gen2_table_ops(&mac);

  hw->mac.multicast_table_words = 128;
  hw->mac.vlan_table_words = 128;
  hw->mac.rar_count = 128;
  hw->mac.rx_buffer_kb = 512;
  hw->mac.max_rx_queues = 128;
  hw->mac.max_tx_queues = 128;
  hw->mac.first_free_rar = 1;
  hw->mac.msix_vectors = varn_get_pcie_msix_count_generic(hw);
  hw->mac.fixed_link_model = hw->device_id == VARN_DEV_ID_FRANDLE_FIXED_LINK;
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
  if (status == VARN_SUCCESS) hw->mac.laser_flap_pending = true;
  return status;
}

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
  for (std::uint32_t q = 0; q < hw->mac.max_tx_queues; ++q) {
    varn_wr32(hw, 0x04904, q);
    varn_wr32(hw, 0x04984, 0);
  }
  varn_flush(hw);
  varn_write_pci_cfg16(hw, 0xC8, static_cast<std::uint16_t>(varn_read_pci_cfg16(hw, 0xC8) | 5));
  hw->stopped = false;
  return VARN_SUCCESS;
}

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
  if (hw->eeprom.type == VARN_EEPROM_SPI && offset <= kRwMaxOffset) {
    return varn_read_eerd_buffer_generic(hw, offset, 1, data);
  }
  return varn_read_eeprom_bit_bang_generic(hw, offset, data);
}

VARN_STATUS varn_read_eeprom_buffer_frandle(VARN_HW* hw, std::uint16_t offset, std::uint16_t words,
                                            std::uint16_t* data) {
  varn_entering("varn_read_eeprom_buffer_frandle");
  (void)varn_init_eeprom_params(hw);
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
