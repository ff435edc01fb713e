#include "sdk/oxa/adapters/module3/varn_api.h"

#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_frandle.h"
#include "sdk/oxa/adapters/module3/varn_mendo.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/adapters/module3/varn_sulvek.h"
#include "sdk/oxa/adapters/module3/varn_vf.h"
#include "sdk/oxa/adapters/module3/varn_yarvel.h"
#include "sdk/oxa/src/oxa_vendor_id.h"

// ---- register tables ----

const VARN_REG_TABLE varn_reg_table_sulvek_frandle = {{
    0x10010, 0x1001C, 0x10200, 0x10210, 0x10150, 0x10140, 0x10160, 0x10148,  //
    0x1, 0x2, 0x4, 0x1000000, 0x2000000, 0x4000000, 0x11088, 0x1108C,        //
    0x1, 0x2, 0x4, 0x8, 0, 0, 0, 0x28}};
const VARN_REG_TABLE varn_reg_table_yarvel = {{
    0x10010, 0x1001C, 0x10200, 0x10210, 0x10150, 0x10140, 0x10160, 0x10148,  //
    0x2, 0x4, 0x8, 0x2000000, 0x4000000, 0x8000000, 0x11088, 0x1108C,        //
    0x1, 0x2, 0x4, 0x8, 0, 0, 0, 0x28}};
const VARN_REG_TABLE varn_reg_table_mendo = {{
    0x10010, 0x1001C, 0x10200, 0x10210, 0x10150, 0x10140, 0x10160, 0x10148,  //
    0x2, 0x4, 0x8, 0x2000000, 0x4000000, 0x8000000, 0x11508, 0x11510,        //
    0x4000, 0x200, 0x1000, 0x400, 0x800, 0x100, 0x2000, 0x15F5C}};
const VARN_REG_TABLE varn_reg_table_mendoem_x = varn_reg_table_mendo;
const VARN_REG_TABLE varn_reg_table_mendoem_a = {{
    0x15FF8, 0x15F68, 0x15F64, 0x15F6C, 0x15FEC, 0x15F70, 0x15F78, 0x15F74,  //
    0x2, 0x4, 0x8, 0x2000000, 0x4000000, 0x8000000, 0x11508, 0x11510,        //
    0x4000, 0x200, 0x1000, 0x400, 0x800, 0x100, 0x2000, 0x15F5C}};

namespace {

struct MacTypeRow {
  std::uint32_t type;
  const std::uint16_t* ids;
  std::size_t count;
  const VARN_REG_TABLE* table;  // null: the Sulvek/Frandle table
};

template <std::size_t N>
constexpr MacTypeRow Row(std::uint32_t type, const std::uint16_t (&ids)[N], const VARN_REG_TABLE* table) {
  return {type, ids, N, table};
}

const MacTypeRow kMacTypes[] = {
    Row(VARN_MAC_SULVEK, VARN_DEVICES_SULVEK, nullptr),
    Row(VARN_MAC_FRANDLE, VARN_DEVICES_FRANDLE, nullptr),
    Row(VARN_MAC_FRANDLE_VF, VARN_DEVICES_FRANDLE_VF, nullptr),
    Row(VARN_MAC_YARVEL, VARN_DEVICES_YARVEL, &varn_reg_table_yarvel),
    Row(VARN_MAC_YARVEL_VF, VARN_DEVICES_YARVEL_VF, &varn_reg_table_yarvel),
    Row(VARN_MAC_MENDO, VARN_DEVICES_MENDO, &varn_reg_table_mendo),
    Row(VARN_MAC_MENDOEM_X, VARN_DEVICES_MENDOEM_X, &varn_reg_table_mendoem_x),
    Row(VARN_MAC_MENDOEM_A, VARN_DEVICES_MENDOEM_A, &varn_reg_table_mendoem_a),
    Row(VARN_MAC_MENDO_VF, VARN_DEVICES_MENDO_VF, &varn_reg_table_mendo),
    Row(VARN_MAC_MENDOEM_X_VF, VARN_DEVICES_MENDOEM_X_VF, &varn_reg_table_mendoem_x),
    Row(VARN_MAC_MENDOEM_A_VF, VARN_DEVICES_MENDOEM_A_VF, &varn_reg_table_mendoem_a),
};

// Forwarding rule: a filled slot is called with the arguments narrowed to
// its parameter types; an empty one answers `empty`.
template <typename R, typename... P, typename... A>
R forward(R (*slot)(VARN_HW*, P...), R empty, VARN_HW* hw, A... arguments) {
  if (slot == nullptr) return empty;
  return slot(hw, static_cast<P>(arguments)...);
}

template <typename... P, typename... A>
void forward_void(void (*slot)(VARN_HW*, P...), VARN_HW* hw, A... arguments) {
  if (slot != nullptr) slot(hw, static_cast<P>(arguments)...);
}

}  // namespace

VARN_STATUS varn_set_mac_type(VARN_HW* hw) {
  varn_entering("varn_set_mac_type");
  if (hw->vendor_id != OXA_MAKER_VENDOR_ID) {
    varn_debug("%s: Unsupported vendor id: %x\n", "varn_set_mac_type", hw->vendor_id);
    return VARN_ERR_DEVICE_NOT_SUPPORTED;
  }
  hw->reg_table = &varn_reg_table_sulvek_frandle;
  VARN_STATUS status = VARN_ERR_DEVICE_NOT_SUPPORTED;
  for (const MacTypeRow& row : kMacTypes) {
    for (std::size_t i = 0; i < row.count; ++i) {
      if (row.ids[i] != hw->device_id) continue;
      hw->mac.type = row.type;
      if (row.table != nullptr) hw->reg_table = row.table;
      status = VARN_SUCCESS;
    }
  }
  if (status != VARN_SUCCESS) varn_debug("%s: Unsupported device id: %x\n", "varn_set_mac_type", hw->device_id);
  varn_debug("%s: varn_set_mac_type found mac: %d, returns: %d\n", "varn_set_mac_type",
             static_cast<int>(hw->mac.type), status);
  return status;
}

VARN_STATUS varn_init_shared_code(VARN_HW* hw) {
  varn_entering("varn_init_shared_code");
  (void)varn_set_mac_type(hw);
  VARN_STATUS status;
  switch (hw->mac.type) {
    case VARN_MAC_SULVEK:
      status = varn_init_ops_sulvek(hw);
      break;
    case VARN_MAC_FRANDLE:
      status = varn_init_ops_frandle(hw);
      break;
    case VARN_MAC_YARVEL:
      status = varn_init_ops_Yarvel(hw);
      break;
    case VARN_MAC_MENDO:
      status = varn_init_ops_Mendo(hw);
      break;
    case VARN_MAC_MENDOEM_X:
      status = varn_init_ops_MendoEM_x(hw);
      break;
    case VARN_MAC_MENDOEM_A:
      status = varn_init_ops_MendoEM_a(hw);
      break;
    case VARN_MAC_FRANDLE_VF:
    case VARN_MAC_YARVEL_VF:
    case VARN_MAC_MENDO_VF:
    case VARN_MAC_MENDOEM_X_VF:
    case VARN_MAC_MENDOEM_A_VF:
      status = varn_init_ops_vf(hw);
      break;
    default:
      status = VARN_ERR_DEVICE_NOT_SUPPORTED;
      break;
  }
  hw->mac.link_wait_steps = 90;
  return status;
}

// ---- MAC operations ----

VARN_STATUS varn_init_hw(VARN_HW* hw) { return forward(hw->mac.ops.init_hw, VARN_NOT_IMPLEMENTED, hw); }
VARN_STATUS varn_reset_hw(VARN_HW* hw) { return forward(hw->mac.ops.reset_hw, VARN_NOT_IMPLEMENTED, hw); }
VARN_STATUS varn_start_hw(VARN_HW* hw) { return forward(hw->mac.ops.start_hw, VARN_NOT_IMPLEMENTED, hw); }
VARN_STATUS varn_clear_hw_cntrs(VARN_HW* hw) { return forward(hw->mac.ops.clear_hw_cntrs, VARN_NOT_IMPLEMENTED, hw); }
void varn_enable_relaxed_ordering(VARN_HW* hw) { forward_void(hw->mac.ops.enable_relaxed_ordering, hw); }
std::uint32_t varn_get_media_type(VARN_HW* hw) { return forward(hw->mac.ops.get_media_type, 0u, hw); }
std::uint64_t varn_get_supported_physical_layer(VARN_HW* hw) {
  return forward(hw->mac.ops.get_supported_physical_layer, std::uint64_t{0}, hw);
}
VARN_STATUS varn_get_mac_addr(VARN_HW* hw, std::uint8_t* addr) {
  return forward(hw->mac.ops.get_mac_addr, VARN_NOT_IMPLEMENTED, hw, addr);
}
VARN_STATUS varn_get_san_mac_addr(VARN_HW* hw, std::uint8_t* addr) {
  return forward(hw->mac.ops.get_san_mac_addr, VARN_NOT_IMPLEMENTED, hw, addr);
}
VARN_STATUS varn_set_san_mac_addr(VARN_HW* hw, const std::uint8_t* addr) {
  return forward(hw->mac.ops.set_san_mac_addr, VARN_NOT_IMPLEMENTED, hw, addr);
}
VARN_STATUS varn_get_device_caps(VARN_HW* hw, std::uint16_t* caps) {
  return forward(hw->mac.ops.get_device_caps, VARN_NOT_IMPLEMENTED, hw, caps);
}
VARN_STATUS varn_get_wwn_prefix(VARN_HW* hw, std::uint16_t* wwnn, std::uint16_t* wwpn) {
  return forward(hw->mac.ops.get_wwn_prefix, VARN_NOT_IMPLEMENTED, hw, wwnn, wwpn);
}
VARN_STATUS varn_get_fcoe_boot_status(VARN_HW* hw, std::uint16_t* status) {
  return forward(hw->mac.ops.get_fcoe_boot_status, VARN_NOT_IMPLEMENTED, hw, status);
}
VARN_STATUS varn_stop_adapter(VARN_HW* hw) { return forward(hw->mac.ops.stop_adapter, VARN_NOT_IMPLEMENTED, hw); }
VARN_STATUS varn_get_bus_info(VARN_HW* hw) { return forward(hw->mac.ops.get_bus_info, VARN_NOT_IMPLEMENTED, hw); }
VARN_STATUS varn_read_analog_reg8(VARN_HW* hw, std::uint32_t reg, std::uint8_t* value) {
  return forward(hw->mac.ops.read_analog_reg8, VARN_NOT_IMPLEMENTED, hw, reg, value);
}
VARN_STATUS varn_write_analog_reg8(VARN_HW* hw, std::uint32_t reg, std::uint8_t value) {
  return forward(hw->mac.ops.write_analog_reg8, VARN_NOT_IMPLEMENTED, hw, reg, value);
}
VARN_STATUS varn_enable_rx_dma(VARN_HW* hw, std::uint32_t rxctrl) {
  return forward(hw->mac.ops.enable_rx_dma, VARN_NOT_IMPLEMENTED, hw, rxctrl);
}
VARN_STATUS varn_disable_sec_rx_path(VARN_HW* hw) {
  return forward(hw->mac.ops.disable_sec_rx_path, VARN_NOT_IMPLEMENTED, hw);
}
VARN_STATUS varn_enable_sec_rx_path(VARN_HW* hw) {
  return forward(hw->mac.ops.enable_sec_rx_path, VARN_NOT_IMPLEMENTED, hw);
}
VARN_STATUS varn_mac_acquire_swfw_sync(VARN_HW* hw, std::uint32_t mask) {
  return forward(hw->mac.ops.acquire_swfw_sync, VARN_NOT_IMPLEMENTED, hw, mask);
}
void varn_mac_release_swfw_sync(VARN_HW* hw, std::uint32_t mask) {
  forward_void(hw->mac.ops.release_swfw_sync, hw, mask);
}
void varn_init_swfw_sync(VARN_HW* hw) { forward_void(hw->mac.ops.init_swfw_sync, hw); }
void varn_disable_tx_laser(VARN_HW* hw) { forward_void(hw->mac.ops.disable_tx_laser, hw); }
void varn_enable_tx_laser(VARN_HW* hw) { forward_void(hw->mac.ops.enable_tx_laser, hw); }
void varn_flap_tx_laser(VARN_HW* hw) { forward_void(hw->mac.ops.flap_tx_laser, hw); }
VARN_STATUS varn_setup_link(VARN_HW* hw, std::uint32_t speed, bool wait) {
  return forward(hw->mac.ops.setup_link, VARN_NOT_IMPLEMENTED, hw, speed, wait);
}
VARN_STATUS varn_setup_mac_link(VARN_HW* hw, std::uint32_t speed, bool wait) {
  return forward(hw->mac.ops.setup_mac_link, VARN_NOT_IMPLEMENTED, hw, speed, wait);
}
VARN_STATUS varn_check_link(VARN_HW* hw, std::uint32_t* speed, bool* up, bool wait) {
  return forward(hw->mac.ops.check_link, VARN_NOT_IMPLEMENTED, hw, speed, up, wait);
}
VARN_STATUS varn_get_link_capabilities(VARN_HW* hw, std::uint32_t* speed, bool* autoneg) {
  return forward(hw->mac.ops.get_link_capabilities, VARN_NOT_IMPLEMENTED, hw, speed, autoneg);
}
void varn_set_rate_select_speed(VARN_HW* hw, std::uint32_t speed) {
  forward_void(hw->mac.ops.set_rate_select_speed, hw, speed);
}
VARN_STATUS varn_led_on(VARN_HW* hw, std::uint32_t index) {
  return forward(hw->mac.ops.led_on, VARN_NOT_IMPLEMENTED, hw, index);
}
VARN_STATUS varn_led_off(VARN_HW* hw, std::uint32_t index) {
  return forward(hw->mac.ops.led_off, VARN_NOT_IMPLEMENTED, hw, index);
}
VARN_STATUS varn_blink_led_start(VARN_HW* hw, std::uint32_t index) {
  return forward(hw->mac.ops.blink_led_start, VARN_NOT_IMPLEMENTED, hw, index);
}
VARN_STATUS varn_blink_led_stop(VARN_HW* hw, std::uint32_t index) {
  return forward(hw->mac.ops.blink_led_stop, VARN_NOT_IMPLEMENTED, hw, index);
}
VARN_STATUS varn_set_rar(VARN_HW* hw, std::uint32_t index, const std::uint8_t* addr, std::uint32_t pool,
                         std::uint32_t enable) {
  return forward(hw->mac.ops.set_rar, VARN_NOT_IMPLEMENTED, hw, index, addr, pool, enable);
}
VARN_STATUS varn_clear_rar(VARN_HW* hw, std::uint32_t index) {
  return forward(hw->mac.ops.clear_rar, VARN_NOT_IMPLEMENTED, hw, index);
}
VARN_STATUS varn_insert_mac_addr(VARN_HW* hw, const std::uint8_t* addr, std::uint32_t pool) {
  return forward(hw->mac.ops.insert_mac_addr, VARN_NOT_IMPLEMENTED, hw, addr, pool);
}
VARN_STATUS varn_set_plaxen(VARN_HW* hw, std::uint32_t rar, std::uint32_t pool) {
  return forward(hw->mac.ops.set_plaxen, VARN_NOT_IMPLEMENTED, hw, rar, pool);
}
VARN_STATUS varn_set_plaxen_san_mac(VARN_HW* hw, std::uint32_t pool) {
  return forward(hw->mac.ops.set_plaxen_san_mac, VARN_NOT_IMPLEMENTED, hw, pool);
}
VARN_STATUS varn_clear_plaxen(VARN_HW* hw, std::uint32_t rar, std::uint32_t pool) {
  return forward(hw->mac.ops.clear_plaxen, VARN_NOT_IMPLEMENTED, hw, rar, pool);
}
VARN_STATUS varn_init_rx_addrs(VARN_HW* hw) { return forward(hw->mac.ops.init_rx_addrs, VARN_NOT_IMPLEMENTED, hw); }
VARN_STATUS varn_update_uc_addr_list(VARN_HW* hw, std::uint8_t* list, std::uint32_t count,
                                     VARN_ADDR_ITERATOR next) {
  return forward(hw->mac.ops.update_uc_addr_list, VARN_NOT_IMPLEMENTED, hw, list, count, next);
}
VARN_STATUS varn_update_mc_addr_list(VARN_HW* hw, std::uint8_t* list, std::uint32_t count,
                                     VARN_ADDR_ITERATOR next, bool clear) {
  return forward(hw->mac.ops.update_mc_addr_list, VARN_NOT_IMPLEMENTED, hw, list, count, next, clear);
}
VARN_STATUS varn_enable_mc(VARN_HW* hw) { return forward(hw->mac.ops.enable_mc, VARN_NOT_IMPLEMENTED, hw); }
VARN_STATUS varn_disable_mc(VARN_HW* hw) { return forward(hw->mac.ops.disable_mc, VARN_NOT_IMPLEMENTED, hw); }
VARN_STATUS varn_clear_vfta(VARN_HW* hw) { return forward(hw->mac.ops.clear_vfta, VARN_NOT_IMPLEMENTED, hw); }
VARN_STATUS varn_set_vfta(VARN_HW* hw, std::uint32_t vlan, std::uint32_t pool, bool on, bool bypass_vlvf) {
  return forward(hw->mac.ops.set_vfta, VARN_NOT_IMPLEMENTED, hw, vlan, pool, on, bypass_vlvf);
}
VARN_STATUS varn_set_vlvf(VARN_HW* hw, std::uint32_t vlan, std::uint32_t pool, bool on,
                          std::uint32_t* vfta_delta, std::uint32_t vfta, bool bypass_vlvf) {
  return forward(hw->mac.ops.set_vlvf, VARN_NOT_IMPLEMENTED, hw, vlan, pool, on, vfta_delta, vfta, bypass_vlvf);
}
VARN_STATUS varn_init_uta_tables(VARN_HW* hw) { return forward(hw->mac.ops.init_uta_tables, VARN_NOT_IMPLEMENTED, hw); }
VARN_STATUS varn_toggle_pool_tx_enable(VARN_HW* hw, std::uint32_t pool) {
  return forward(hw->mac.ops.toggle_pool_tx_enable, VARN_NOT_IMPLEMENTED, hw, pool);
}
VARN_STATUS varn_fc_enable(VARN_HW* hw) { return forward(hw->mac.ops.fc_enable, VARN_NOT_IMPLEMENTED, hw); }
VARN_STATUS varn_setup_fc(VARN_HW* hw) { return forward(hw->mac.ops.setup_fc, VARN_NOT_IMPLEMENTED, hw); }
VARN_STATUS varn_set_fw_drv_ver(VARN_HW* hw, std::uint8_t maj, std::uint8_t min, std::uint8_t build,
                                std::uint8_t sub, std::uint16_t len, const char* text) {
  return forward(hw->mac.ops.set_fw_drv_ver, VARN_NOT_IMPLEMENTED, hw, maj, min, build, sub, len, text);
}
VARN_STATUS varn_get_thermal_sensor_data(VARN_HW* hw) {
  return forward(hw->mac.ops.get_thermal_sensor_data, VARN_NOT_IMPLEMENTED, hw);
}
VARN_STATUS varn_init_thermal_sensor_thresh(VARN_HW* hw) {
  return forward(hw->mac.ops.init_thermal_sensor_thresh, VARN_NOT_IMPLEMENTED, hw);
}
VARN_STATUS varn_bypass_rw(VARN_HW* hw, std::uint32_t cmd, std::uint32_t* status) {
  return forward(hw->mac.ops.bypass_rw, VARN_NOT_IMPLEMENTED, hw, cmd, status);
}
bool varn_bypass_valid_rd(VARN_HW* hw, std::uint32_t in_reg, std::uint32_t out_reg) {
  if (hw->mac.ops.bypass_valid_rd == nullptr) return false;
  return hw->mac.ops.bypass_valid_rd(in_reg, out_reg);
}
VARN_STATUS varn_bypass_set(VARN_HW* hw, std::uint32_t cmd, std::uint32_t event, std::uint32_t action) {
  return forward(hw->mac.ops.bypass_set, VARN_NOT_IMPLEMENTED, hw, cmd, event, action);
}
VARN_STATUS varn_bypass_rd_eep(VARN_HW* hw, std::uint32_t addr, std::uint8_t* value) {
  return forward(hw->mac.ops.bypass_rd_eep, VARN_NOT_IMPLEMENTED, hw, addr, value);
}
void varn_get_up_to_tc_map(VARN_HW* hw, std::uint8_t* map) { forward_void(hw->mac.ops.get_up_to_tc_map, hw, map); }
void varn_disable_rx(VARN_HW* hw) { forward_void(hw->mac.ops.disable_rx, hw); }
void varn_enable_rx(VARN_HW* hw) { forward_void(hw->mac.ops.enable_rx, hw); }
void varn_set_source_address_pruning(VARN_HW* hw, bool enable, std::uint32_t pool) {
  forward_void(hw->mac.ops.set_source_address_pruning, hw, enable, pool);
}
void varn_set_ethertype_anti_spoofing(VARN_HW* hw, bool enable, std::int32_t vf) {
  forward_void(hw->mac.ops.set_ethertype_anti_spoofing, hw, enable, vf);
}
VARN_STATUS varn_dmac_update_tcs(VARN_HW* hw) { return forward(hw->mac.ops.dmac_update_tcs, VARN_NOT_IMPLEMENTED, hw); }
VARN_STATUS varn_dmac_config_tcs(VARN_HW* hw) { return forward(hw->mac.ops.dmac_config_tcs, VARN_NOT_IMPLEMENTED, hw); }
VARN_STATUS varn_dmac_config(VARN_HW* hw) { return forward(hw->mac.ops.dma_coalescing, VARN_NOT_IMPLEMENTED, hw); }
VARN_STATUS varn_setup_eee(VARN_HW* hw, bool enable) {
  return forward(hw->mac.ops.setup_eee, VARN_NOT_IMPLEMENTED, hw, enable);
}
VARN_STATUS varn_read_gemdrak_sb_reg(VARN_HW* hw, std::uint32_t reg, std::uint32_t device, std::uint32_t* data) {
  return forward(hw->mac.ops.read_gemdrak_sb_reg, VARN_NOT_IMPLEMENTED, hw, reg, device, data);
}
VARN_STATUS varn_write_gemdrak_sb_reg(VARN_HW* hw, std::uint32_t reg, std::uint32_t device, std::uint32_t data) {
  return forward(hw->mac.ops.write_gemdrak_sb_reg, VARN_NOT_IMPLEMENTED, hw, reg, device, data);
}
void varn_disable_mdd(VARN_HW* hw) { forward_void(hw->mac.ops.disable_mdd, hw); }
void varn_enable_mdd(VARN_HW* hw) { forward_void(hw->mac.ops.enable_mdd, hw); }
void varn_mdd_event(VARN_HW* hw, std::uint32_t* vf_bitmap) { forward_void(hw->mac.ops.mdd_event, hw, vf_bitmap); }
void varn_restore_mdd_vf(VARN_HW* hw, std::uint32_t vf) { forward_void(hw->mac.ops.restore_mdd_vf, hw, vf); }

// ---- PHY operations ----

VARN_STATUS varn_identify_phy(VARN_HW* hw) {
  if (hw->phy.type != 0) return VARN_SUCCESS;
  return forward(hw->phy.ops.identify, VARN_NOT_IMPLEMENTED, hw);
}
VARN_STATUS varn_reset_phy(VARN_HW* hw) {
  if (hw->phy.type == 0 && varn_identify_phy(hw) != VARN_SUCCESS) return VARN_ERR_PHY;
  return forward(hw->phy.ops.reset, VARN_NOT_IMPLEMENTED, hw);
}
VARN_STATUS varn_read_phy_reg(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t* data) {
  if (hw->phy.id == 0) (void)varn_identify_phy(hw);
  return forward(hw->phy.ops.read_reg, VARN_NOT_IMPLEMENTED, hw, reg, mmd, data);
}
VARN_STATUS varn_write_phy_reg(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t data) {
  if (hw->phy.id == 0) (void)varn_identify_phy(hw);
  return forward(hw->phy.ops.write_reg, VARN_NOT_IMPLEMENTED, hw, reg, mmd, data);
}
VARN_STATUS varn_setup_phy_link(VARN_HW* hw) { return forward(hw->phy.ops.setup_link, VARN_NOT_IMPLEMENTED, hw); }
VARN_STATUS varn_setup_internal_phy(VARN_HW* hw) { return forward(hw->phy.ops.setup_internal_link, VARN_SUCCESS, hw); }
VARN_STATUS varn_setup_phy_link_speed(VARN_HW* hw, std::uint32_t speed, bool wait) {
  return forward(hw->phy.ops.setup_link_speed, VARN_NOT_IMPLEMENTED, hw, speed, wait);
}
VARN_STATUS varn_check_phy_link(VARN_HW* hw, std::uint32_t* speed, bool* up) {
  return forward(hw->phy.ops.check_link, VARN_NOT_IMPLEMENTED, hw, speed, up);
}
VARN_STATUS varn_get_phy_firmware_version(VARN_HW* hw, std::uint16_t* version) {
  return forward(hw->phy.ops.get_firmware_version, VARN_NOT_IMPLEMENTED, hw, version);
}
VARN_STATUS varn_read_i2c_byte(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr, std::uint8_t* data) {
  return forward(hw->phy.ops.read_i2c_byte, VARN_NOT_IMPLEMENTED, hw, offset, dev_addr, data);
}
VARN_STATUS varn_write_i2c_byte(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr, std::uint8_t data) {
  return forward(hw->phy.ops.write_i2c_byte, VARN_NOT_IMPLEMENTED, hw, offset, dev_addr, data);
}
VARN_STATUS varn_read_i2c_eeprom(VARN_HW* hw, std::uint8_t offset, std::uint8_t* data) {
  return forward(hw->phy.ops.read_i2c_eeprom, VARN_NOT_IMPLEMENTED, hw, offset, data);
}
VARN_STATUS varn_write_i2c_eeprom(VARN_HW* hw, std::uint8_t offset, std::uint8_t data) {
  return forward(hw->phy.ops.write_i2c_eeprom, VARN_NOT_IMPLEMENTED, hw, offset, data);
}
VARN_STATUS varn_set_phy_power(VARN_HW* hw, bool on) {
  return forward(hw->phy.ops.set_phy_power, VARN_NOT_IMPLEMENTED, hw, on);
}
VARN_STATUS varn_enter_low_power_link_up(VARN_HW* hw) {
  return forward(hw->phy.ops.enter_low_power_link_up, VARN_NOT_IMPLEMENTED, hw);
}
VARN_STATUS varn_handle_phy_interrupt(VARN_HW* hw) {
  return forward(hw->phy.ops.handle_phy_interrupt, VARN_NOT_IMPLEMENTED, hw);
}
VARN_STATUS varn_read_i2c_byte_unlocked(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr,
                                        std::uint8_t* data) {
  return forward(hw->phy.ops.read_i2c_byte_unlocked, VARN_NOT_IMPLEMENTED, hw, offset, dev_addr, data);
}
VARN_STATUS varn_write_i2c_byte_unlocked(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr,
                                         std::uint8_t data) {
  return forward(hw->phy.ops.write_i2c_byte_unlocked, VARN_NOT_IMPLEMENTED, hw, offset, dev_addr, data);
}

// ---- link operations ----

VARN_STATUS varn_read_i2c_combined(VARN_HW* hw, std::uint8_t addr, std::uint16_t reg, std::uint16_t* value) {
  return forward(hw->link.ops.read_link, VARN_NOT_IMPLEMENTED, hw, addr, reg, value);
}
VARN_STATUS varn_read_i2c_combined_unlocked(VARN_HW* hw, std::uint8_t addr, std::uint16_t reg,
                                            std::uint16_t* value) {
  return forward(hw->link.ops.read_link_unlocked, VARN_NOT_IMPLEMENTED, hw, addr, reg, value);
}
VARN_STATUS varn_write_i2c_combined(VARN_HW* hw, std::uint8_t addr, std::uint16_t reg, std::uint16_t value) {
  return forward(hw->link.ops.write_link, VARN_NOT_IMPLEMENTED, hw, addr, reg, value);
}
VARN_STATUS varn_write_i2c_combined_unlocked(VARN_HW* hw, std::uint8_t addr, std::uint16_t reg,
                                             std::uint16_t value) {
  return forward(hw->link.ops.write_link_unlocked, VARN_NOT_IMPLEMENTED, hw, addr, reg, value);
}

// ---- EEPROM operations ----

VARN_STATUS varn_init_eeprom_params(VARN_HW* hw) {
  return forward(hw->eeprom.ops.init_params, VARN_NOT_IMPLEMENTED, hw);
}
VARN_STATUS varn_read_eeprom(VARN_HW* hw, std::uint16_t offset, std::uint16_t* data) {
  return forward(hw->eeprom.ops.read, VARN_NOT_IMPLEMENTED, hw, offset, data);
}
VARN_STATUS varn_read_eeprom_buffer(VARN_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data) {
  return forward(hw->eeprom.ops.read_buffer, VARN_NOT_IMPLEMENTED, hw, offset, words, data);
}
VARN_STATUS varn_write_eeprom(VARN_HW* hw, std::uint16_t offset, std::uint16_t data) {
  return forward(hw->eeprom.ops.write, VARN_NOT_IMPLEMENTED, hw, offset, data);
}
VARN_STATUS varn_write_eeprom_buffer(VARN_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data) {
  return forward(hw->eeprom.ops.write_buffer, VARN_NOT_IMPLEMENTED, hw, offset, words, data);
}
VARN_STATUS varn_validate_eeprom_checksum(VARN_HW* hw, std::uint16_t* checksum) {
  return forward(hw->eeprom.ops.validate_checksum, VARN_NOT_IMPLEMENTED, hw, checksum);
}
VARN_STATUS varn_update_eeprom_checksum(VARN_HW* hw) {
  return forward(hw->eeprom.ops.update_checksum, VARN_NOT_IMPLEMENTED, hw);
}
VARN_STATUS varn_get_protected_block_size(VARN_HW* hw, VARN_PROTECTED_BLOCK* block, const std::uint16_t* image,
                                          std::uint32_t image_words) {
  return forward(hw->eeprom.ops.get_protected_block_size, VARN_NOT_IMPLEMENTED, hw, block, image, image_words);
}
VARN_STATUS varn_get_protected_blocks(VARN_HW* hw, VARN_PROTECTED_BLOCK* blocks, std::uint16_t* count,
                                      std::uint32_t type_mask, std::uint16_t* image, std::uint32_t image_words) {
  return forward(hw->eeprom.ops.get_protected_blocks, VARN_NOT_IMPLEMENTED, hw, blocks, count, type_mask, image,
                 image_words);
}
VARN_STATUS varn_read_protected_blocks(VARN_HW* hw, VARN_PROTECTED_BLOCK* blocks, std::uint16_t count,
                                       std::uint16_t* image, std::uint32_t image_words) {
  return forward(hw->eeprom.ops.read_protected_blocks, VARN_NOT_IMPLEMENTED, hw, blocks, count, image, image_words);
}
VARN_STATUS varn_write_protected_blocks(VARN_HW* hw, VARN_PROTECTED_BLOCK* blocks, std::uint16_t count,
                                        std::uint16_t* image, std::uint32_t image_words) {
  return forward(hw->eeprom.ops.write_protected_blocks, VARN_NOT_IMPLEMENTED, hw, blocks, count, image, image_words);
}

// ---- record readers ----

std::uint32_t varn_get_max_tx_queues(VARN_HW* hw) { return hw->mac.max_tx_queues; }
std::uint32_t varn_get_max_rx_queues(VARN_HW* hw) { return hw->mac.max_rx_queues; }
std::uint32_t varn_get_num_rar_entries(VARN_HW* hw) { return hw->mac.rar_count; }
VARN_STATUS varn_read_pba_num(VARN_HW* hw, std::uint32_t* pba) { return varn_read_pba_num_generic(hw, pba); }
VARN_STATUS varn_read_pba_string(VARN_HW* hw, std::uint8_t* text, std::uint32_t size) {
  return varn_read_pba_string_generic(hw, text, size);
}
