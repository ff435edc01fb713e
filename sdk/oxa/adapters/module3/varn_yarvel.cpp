/*
 * Sets up the operation tables of a copper network controller and implements the entries that
 * differ from the generic ones: reset, start, LED blinking, thermal readings, EEPROM access and
 * the lock shared with firmware. varn_init_ops_Yarvel has to run first, since the table entries
 * the other routines rely on are installed there. Reset and EEPROM access take ownership bits in
 * one sync register, and a short hardware semaphore guards changes to that register. EEPROM writes
 * change words only; the checksum update is the step that also starts a flash update. Reset
 * records whether the thermal sensor is reported, and the thermal routines depend on that flag.
 */
#include "sdk/oxa/adapters/module3/varn_yarvel.h"

#include <cstring>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_mbx.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"

namespace {

constexpr std::uint32_t kEecFlashUpdate = 1u << 23;
constexpr std::uint32_t kEecSramBank = 1u << 25;
constexpr std::uint32_t kEecFlashDone = 1u << 26;
constexpr std::uint32_t kSwsmSmbi = 0x1;
constexpr std::uint32_t kRegsmp = 0x80000000;
// Ownership bits that software may set in the sync register: 0x1C0F is bits 0 to 3 and 10 to 12.
// Acquire and release mask the caller's request with it, so a stray bit in a mask cannot touch the
// bits that belong to firmware.
constexpr std::uint32_t kSwBits = 0x1C0F;
constexpr std::uint16_t kChecksumWord = 0x3F;
constexpr std::uint32_t kCtrl = 0x00000;
constexpr std::uint32_t kStatus = 0x00008;
constexpr std::uint32_t kCtrlResetBits = 0x4000008;  // MAC reset (26) and link reset (3)
constexpr std::uint32_t kCtrlMacReset = 1u << 26;
constexpr std::uint32_t kStatusSecondPort = 1u << 2;
constexpr std::uint32_t kRxPacketBuffer0 = 0x03C00;
constexpr std::uint32_t kLedCtl = 0x00200;
constexpr std::uint32_t kMacControl = 0x04330;
constexpr std::uint32_t kForceLinkUp = 0x70001;
constexpr std::uint32_t kLedModeLinkActivity = 4;

// The number of rows is taken from sizeof where the table is used, so a row can be added without
// changing a count elsewhere.
const VARN_PROTECTED_BLOCK kYarvelBlocks[] = {
    {0x07, 0x0008, true, 1, 1, 0x0100, nullptr},  {0x08, 0x0008, true, 1, 1, 0x0100, nullptr},
    {0x09, 0x0001, true, 1, 3, 0xFFFF, nullptr},  {0x0A, 0x0001, true, 1, 3, 0xFFFF, nullptr},
    {0x09, 0x0200, true, 0, 0, 0xFFFF, nullptr},  {0x0A, 0x0200, true, 0, 0, 0xFFFF, nullptr},
    {0x17, 0x0080, true, 0, 0, 0xFFFF, nullptr},  {0x28, 0x0800, true, 0, 6, 0xFFFF, nullptr},
    {0x27, 0x0400, true, 0, 8, 0xFFFF, nullptr},  {0x30, 0x0040, false, 0, 2, 0xFFFF, nullptr},
    {0x33, 0x0040, false, 0, 3, 0xFFFF, nullptr}, {0x37, 0x0002, true, 0, 6, 0xFFFF, nullptr},
    {0x38, 0x0020, false, 0, 1, 0x0003, nullptr}, {0x06, 0x0100, true, 7, 1, 0x2000, nullptr},
    {0x00, 0x0100, false, 0, 1, 0x0700, nullptr}, {0x04, 0x0010, false, 0, 1, 0xFFFF, nullptr},
    {0x0F, 0x0010, false, 0, 1, 0xFFFF, nullptr}, {0x05, 0x0010, false, 0, 1, 0xFFFF, nullptr},
    {0x06, 0x0020, true, 17, 3, 0xFFFF, nullptr}, {0x20, 0x1000, true, 0, 0, 0xFFFF, nullptr},
};

std::uint32_t sync_reg(const VARN_HW* hw) { return varn_reg(hw, VARN_REG_SWFW_SYNC); }

// The integrated sensor is the first port's, from Yarvel on, once the
// firmware has reported it.
VARN_STATUS thermal_gate(VARN_HW* hw) {
  // The port is told from the status register: with bit 2 set this is the second port, which gets
  // VARN_NOT_IMPLEMENTED. That differs from the next result, which means the port could have a
  // sensor but none was reported.
  if (hw->mac.type < VARN_MAC_YARVEL || (varn_rd32(hw, kStatus) & kStatusSecondPort) != 0) return VARN_NOT_IMPLEMENTED;
  // varn_reset_hw_Yarvel sets this flag, so a thermal call made before the first reset ends here.
  if (!hw->mac.thermal_sensors_present) return VARN_ERR_NO_THERMAL_SENSOR;
  return VARN_SUCCESS;
}


}  // namespace

// The generic set-up runs first and the assignments below then replace what it put in the same
// slots; calling it later could undo them. Its status is returned at the end, but the tables and
// limits are filled in even when it failed.
VARN_STATUS varn_init_ops_Yarvel(VARN_HW* hw) {
  varn_entering("varn_init_ops_Yarvel");
  (void)varn_init_phy_ops_generic(hw);
  const VARN_STATUS status = varn_init_ops_generic(hw);
  // Must be settled before the setup_link choice below, which reads the flag. The reset, link
  // capability and flash polling routines also change their behaviour on it.
  if (hw->device_id == VARN_DEV_ID_YARVEL_FIXED_LINK) hw->mac.fixed_link_model = true;
  hw->mbx.ops.init_params = varn_init_mbx_params_pf;

  VARN_EEPROM_OPERATIONS& eeprom = hw->eeprom.ops;
  eeprom.init_params = varn_init_eeprom_params_Yarvel;
  eeprom.read = varn_read_eerd_Yarvel;
  eeprom.read_buffer = varn_read_eerd_buffer_Yarvel;
  eeprom.write = varn_write_eewr_Yarvel;
  eeprom.write_buffer = varn_write_eewr_buffer_Yarvel;
  eeprom.validate_checksum = varn_validate_eeprom_checksum_Yarvel;
  eeprom.update_checksum = varn_update_eeprom_checksum_Yarvel;
  eeprom.calc_checksum = varn_calc_eeprom_checksum_Yarvel;
  eeprom.get_protected_blocks = varn_get_protected_blocks_Yarvel;

  VARN_MAC_OPERATIONS& mac = hw->mac.ops;
  hw->phy.ops.init = varn_init_phy_ops_generic;
  // No PHY reset is offered through the table; code that uses this slot has to test it for null
  // first.
  hw->phy.ops.reset = nullptr;
  hw->phy.ops.set_phy_power = varn_copper_phy_power_generic;
  mac.reset_hw = varn_reset_hw_Yarvel;
  mac.start_hw = varn_start_hw_Yarvel;
  mac.get_media_type = varn_get_media_type_Yarvel;
  mac.get_supported_physical_layer = varn_get_supported_physical_layer_Yarvel;
  mac.get_san_mac_addr = varn_get_san_mac_addr_generic;
  mac.set_san_mac_addr = varn_set_san_mac_addr_generic;
  mac.get_device_caps = varn_get_device_caps_generic;
  mac.get_wwn_prefix = varn_get_wwn_prefix_generic;
  mac.get_fcoe_boot_status = varn_get_fcoe_boot_status_generic;
  mac.get_link_capabilities = varn_get_link_capabilities_Yarvel;
  // A fixed-link model keeps whatever setup_link the generic set-up installed, because there is no
  // speed to negotiate through the PHY.
  if (!hw->mac.fixed_link_model) mac.setup_link = varn_setup_mac_link_Yarvel;
  mac.get_thermal_sensor_data = varn_get_thermal_sensor_data_Yarvel;
  mac.init_thermal_sensor_thresh = varn_init_thermal_sensor_thresh_Yarvel;
  mac.blink_led_start = varn_blink_led_start_Yarvel;
  mac.blink_led_stop = varn_blink_led_stop_Yarvel;
  mac.enable_relaxed_ordering = varn_enable_relaxed_ordering_gen2;
  mac.read_analog_reg8 = nullptr;
  mac.write_analog_reg8 = nullptr;
  varn_fill_gen2_table_ops(&mac);
  mac.disable_sec_rx_path = varn_disable_sec_rx_path_generic;
  mac.enable_sec_rx_path = varn_enable_sec_rx_path_generic;
  // The EEPROM routines and the reset reach the lock through these slots, so acquire and release
  // must be replaced as a pair: both have to agree on which bits of the sync register mean
  // ownership.
  mac.acquire_swfw_sync = varn_acquire_swfw_sync_Yarvel;
#if OXA_PHY_OWNERSHIP_EX
  mac.acquire_swfw_sync_keep = varn_acquire_swfw_sync_Yarvel;
#endif
  mac.release_swfw_sync = varn_release_swfw_sync_Yarvel;
  mac.init_swfw_sync = varn_clean_swfw_sync_Yarvel;
  mac.set_fw_drv_ver = varn_set_fw_drv_ver_generic;
  mac.get_up_to_tc_map = varn_get_user_priority_map_generic;
  mac.bypass_rw = varn_bypass_rw_generic;
  mac.bypass_valid_rd = varn_bypass_valid_rd_generic;
  mac.bypass_set = varn_bypass_set_generic;
  mac.bypass_rd_eep = varn_bypass_rd_eep_generic;

  hw->mac.multicast_table_words = 128;
  hw->mac.vlan_table_words = 128;
  hw->mac.rar_count = 128;
  // Entry 0 of the receive address table is kept out of the free ones, so free entries run from 1
  // to 127.
  hw->mac.first_free_rar = 1;
  hw->mac.rx_buffer_kb = 384;
  hw->mac.max_rx_queues = 128;
  hw->mac.max_tx_queues = 128;
  hw->mac.msix_vectors = varn_get_pcie_msix_count_generic(hw);
  // Any nonzero value in bits 1 to 3 of the firmware register counts as active manageability.
  hw->mac.manageability_active = (varn_rd32(hw, varn_reg(hw, VARN_REG_FWSM)) & 0xE) != 0;
  return status;
}

// The PHY is powered up before the generic start, and a failure to do so does not stop the start.
// The second-generation steps run only when the generic start succeeded, so the first error is the
// one returned.
VARN_STATUS varn_start_hw_Yarvel(VARN_HW* hw) {
  varn_entering("varn_start_hw_Yarvel");
  (void)varn_set_phy_power(hw, true);
  VARN_STATUS status = varn_start_hw_generic(hw);
  if (status == VARN_SUCCESS) status = varn_start_hw_gen2(hw);
  return status;
}

// Stops traffic, resets the MAC under the PHY's semaphore, then restores what the reset wiped. A
// failed stop or semaphore returns at once, while a reset that does not finish in time is
// remembered in result and the remaining steps still run.
VARN_STATUS varn_reset_hw_Yarvel(VARN_HW* hw) {
  varn_entering("varn_reset_hw_Yarvel");
  const VARN_STATUS stopped = varn_stop_adapter(hw);
  if (stopped != VARN_SUCCESS) return stopped;
  varn_clear_tx_pending(hw);

  VARN_STATUS result = VARN_SUCCESS;
  for (;;) {
    const VARN_STATUS sync = varn_mac_acquire_swfw_sync(hw, hw->phy.semaphore_mask);
    if (sync != VARN_SUCCESS) {
      varn_debug("%s: semaphore failed with %d\n", "varn_reset_hw_Yarvel", sync);
      return VARN_ERR_SWFW_SYNC;
    }
    // The reset bit is added to the current control value so that the other control bits are kept.
    // Reading the status register afterwards pushes the posted write out to the device before the
    // semaphore is released and polling starts.
    varn_wr32(hw, kCtrl, varn_rd32(hw, kCtrl) | kCtrlMacReset);
    (void)varn_rd32(hw, kStatus);
    varn_mac_release_swfw_sync(hw, hw->phy.semaphore_mask);

    bool done = false;
    // Up to ten polls, 1 microsecond apart. Both the MAC reset and the link reset bit must read as
    // zero for the reset to count as finished.
    for (int i = 0; i < 10 && !done; ++i) {
      varn_usec_delay(1);
      done = (varn_rd32(hw, kCtrl) & kCtrlResetBits) == 0;
    }
    // The fixed-link model gets a further full second, and the reading taken after it replaces the
    // verdict of the short poll.
    if (hw->mac.fixed_link_model) {
      varn_msec_delay(1000);
      done = (varn_rd32(hw, kCtrl) & kCtrlResetBits) == 0;
    }
    if (!done) {
      varn_debug("%s: Reset polling failed to complete.\n\n", "varn_reset_hw_Yarvel");
      result = VARN_ERR_RESET_FAILED;
    }
    varn_msec_delay(100);
    // When a double reset is asked for, the whole sequence runs again, including taking the
    // semaphore. The flag is cleared before the second pass, otherwise the loop would not end.
    if ((hw->mac.flags & VARN_FLAGS_DOUBLE_RESET_REQUIRED) == 0) break;
    hw->mac.flags &= static_cast<std::uint8_t>(~VARN_FLAGS_DOUBLE_RESET_REQUIRED);
  }

  // The first receive packet buffer gets the whole 384 KB: 384 << 10 is 393216 bytes, matching the
  // rx_buffer_kb set at initialization.
  varn_wr32(hw, kRxPacketBuffer0, 384u << 10);
  // Comes after the reset loop, because a MAC reset would discard address entries written before
  // it.
  varn_reset_rx_address_tables(hw);
  (void)varn_get_wwn_prefix(hw, &hw->mac.wwnn_prefix, &hw->mac.wwpn_prefix);
  // The flag is only ever raised here; a later reset that finds the bit clear leaves it as it was.
  if ((varn_rd32(hw, varn_reg(hw, VARN_REG_FWSM)) & 0x1) != 0) hw->mac.thermal_sensors_present = true;
  return result;
}

VARN_STATUS varn_setup_mac_link_Yarvel(VARN_HW* hw, std::uint32_t speed, bool wait) {
  varn_entering("varn_setup_mac_link_Yarvel");
  return varn_setup_phy_link_speed(hw, speed, wait);
}

std::uint32_t varn_get_media_type_Yarvel(VARN_HW*) { return 4; }  // copper

// The fixed-link model reports 1 Gb without autonegotiation and does not ask the PHY; other models
// get the generic copper answer.
VARN_STATUS varn_get_link_capabilities_Yarvel(VARN_HW* hw, std::uint32_t* speed, bool* autoneg) {
  if (hw->mac.fixed_link_model) {
    *speed = VARN_LINK_SPEED_1GB;
    *autoneg = false;
    return VARN_SUCCESS;
  }
  return varn_get_copper_link_capabilities_generic(hw, speed, autoneg);
}

// Builds the layer mask from one PHY ability register. The read status is ignored, but ability
// starts at 0, so a read that stores nothing adds no layers. For example, an ability of 0x00A0 has
// bits 5 and 7 set and gives 0x2 | 0x4 = 0x6.
std::uint64_t varn_get_supported_physical_layer_Yarvel(VARN_HW* hw) {
  varn_entering("varn_get_supported_physical_layer_Yarvel");
  std::uint64_t layers = 0;
  std::uint16_t ability = 0;
  (void)varn_read_phy_reg(hw, 0x000B, 1, &ability);
  if ((ability & (1u << 2)) != 0) layers |= 0x1;
  if ((ability & (1u << 5)) != 0) layers |= 0x2;
  if ((ability & (1u << 7)) != 0) layers |= 0x4;
  if (hw->mac.type == VARN_MAC_MENDO) layers |= 0x20000 | 0x40000;
  return layers;
}

// The LED register holds one byte per LED, which is why index stops at 3: an index of 4 would
// shift a 32-bit value by 32, which C++ leaves undefined.
VARN_STATUS varn_blink_led_start_Yarvel(VARN_HW* hw, std::uint32_t index) {
  varn_entering("varn_blink_led_start_Yarvel");
  if (index > 3) return VARN_ERR_PARAM;
  std::uint32_t speed = 0;
  bool up = false;
  (void)varn_check_link(hw, &speed, &up, false);
  // With no link, the MAC is made to act as if the link were up so that the LED can blink. up
  // starts as false, so a link check that fails without setting it also leads here.
  // varn_blink_led_stop_Yarvel takes these bits out again.
  if (!up) varn_wr32(hw, kMacControl, varn_rd32(hw, kMacControl) | kForceLinkUp);
  std::uint32_t led = varn_rd32(hw, kLedCtl);
  // Clears the LED's 4-bit mode and sets its blink bit. For index 2 that clears 0x000F0000 and
  // sets 0x00800000, leaving the other LEDs alone.
  led &= ~(0xFu << (8 * index));
  led |= 0x80u << (8 * index);
  varn_wr32(hw, kLedCtl, led);
  (void)varn_rd32(hw, kStatus);
  return VARN_SUCCESS;
}

VARN_STATUS varn_blink_led_stop_Yarvel(VARN_HW* hw, std::uint32_t index) {
  varn_entering("varn_blink_led_stop_Yarvel");
  if (index > 3) return VARN_ERR_PARAM;
  std::uint32_t led = varn_rd32(hw, kLedCtl);
  // Mode and blink bit are cleared together before the normal link and activity mode goes in. For
  // index 1 this clears 0x8F00 and sets 0x0400.
  led &= ~((0xFu | 0x80u) << (8 * index));
  led |= kLedModeLinkActivity << (8 * index);
  varn_wr32(hw, kLedCtl, led);
  varn_wr32(hw, kMacControl, varn_rd32(hw, kMacControl) & ~kForceLinkUp);
  (void)varn_rd32(hw, kStatus);
  return VARN_SUCCESS;
}

// The sensor table is cleared before the gate, so a port without a sensor, or a failed PHY read,
// leaves zeros rather than old values. The entry is filled only once both thresholds have been
// read. Clearing also drops the last temperature.
VARN_STATUS varn_init_thermal_sensor_thresh_Yarvel(VARN_HW* hw) {
  varn_entering("varn_init_thermal_sensor_thresh_Yarvel");
  std::memset(hw->mac.thermal_sensors, 0, sizeof hw->mac.thermal_sensors);
  const VARN_STATUS gate = thermal_gate(hw);
  if (gate != VARN_SUCCESS) return gate;
  std::uint16_t caution = 0;
  std::uint16_t max = 0;
  VARN_STATUS status = varn_read_phy_reg(hw, 0xC421, 30, &caution);
  if (status != VARN_SUCCESS) return status;
  status = varn_read_phy_reg(hw, 0xC423, 30, &max);
  if (status != VARN_SUCCESS) return status;
  VARN_THERMAL_SENSOR& sensor = hw->mac.thermal_sensors[0];
  // The PHY value is taken from the high byte: a reading of 0x5A00 is stored as 0x5A, or 90. The
  // low byte is dropped.
  sensor.caution_threshold = static_cast<std::uint8_t>(caution >> 8);
  sensor.max_threshold = static_cast<std::uint8_t>(max >> 8);
  sensor.location = 1;
  return VARN_SUCCESS;
}

VARN_STATUS varn_get_thermal_sensor_data_Yarvel(VARN_HW* hw) {
  varn_entering("varn_get_thermal_sensor_data_Yarvel");
  const VARN_STATUS gate = thermal_gate(hw);
  if (gate != VARN_SUCCESS) return gate;
  std::uint16_t temperature = 0;
  // A failed read returns before the store, so the previous temperature stays in the table.
  const VARN_STATUS status = varn_read_phy_reg(hw, 0xC820, 30, &temperature);
  if (status != VARN_SUCCESS) return status;
  hw->mac.thermal_sensors[0].temperature = static_cast<std::uint8_t>(temperature >> 8);
  return VARN_SUCCESS;
}

VARN_STATUS varn_get_protected_blocks_Yarvel(VARN_HW* hw, VARN_PROTECTED_BLOCK* blocks, std::uint16_t* count,
                                             std::uint32_t type_mask, std::uint16_t* image, std::uint32_t image_words) {
  varn_entering("varn_get_protected_blocks_Yarvel");
  if (count == nullptr) return VARN_ERR_INVALID_ARGUMENT;
  return varn_get_protected_blocks_from_table(hw, kYarvelBlocks, sizeof(kYarvelBlocks) / sizeof(kYarvelBlocks[0]),
                                              blocks, count, type_mask, image, image_words);
}

// Works out the EEPROM geometry once; later calls return early because the type is no longer
// unknown. The checksum needs size_words from here: with a size of 0, every section pointer would
// count as out of range and be skipped.
VARN_STATUS varn_init_eeprom_params_Yarvel(VARN_HW* hw) {
  varn_entering("varn_init_eeprom_params_Yarvel");
  if (hw->eeprom.type != VARN_EEPROM_UNKNOWN) return VARN_SUCCESS;
  hw->eeprom.semaphore_delay_ms = 10;
  hw->eeprom.type = VARN_EEPROM_FLASH;
  const std::uint32_t eec = varn_rd32(hw, varn_reg(hw, VARN_REG_EEC));
  // Bits 11 to 14 hold the size as a power of two, less 6. A field value of 8 gives 1 << 14, or
  // 16384 words.
  hw->eeprom.size_words = static_cast<std::uint16_t>(1u << (((eec >> 11) & 0xF) + 6));
  varn_debug("%s: Eeprom params: type = %d, size = %d\n", "varn_init_eeprom_params_Yarvel",
             static_cast<int>(hw->eeprom.type), hw->eeprom.size_words);
  return VARN_SUCCESS;
}

// The EEPROM is locked around the generic read, and the lock does not nest. Code that already
// holds VARN_SYNC_EEPROM must call the generic word routine instead, as the checksum code does, or
// it would wait for its own ownership bit to clear.
VARN_STATUS varn_read_eerd_Yarvel(VARN_HW* hw, std::uint16_t offset, std::uint16_t* data) {
  varn_entering("varn_read_eerd_Yarvel");
  if (varn_mac_acquire_swfw_sync(hw, VARN_SYNC_EEPROM) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
  const VARN_STATUS status = varn_read_eerd_word_generic(hw, offset, data);
  varn_mac_release_swfw_sync(hw, VARN_SYNC_EEPROM);
  return status;
}

// The lock is held across the whole buffer, so software that honours it cannot change words
// halfway through the read.
VARN_STATUS varn_read_eerd_buffer_Yarvel(VARN_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data) {
  varn_entering("varn_read_eerd_buffer_Yarvel");
  if (varn_mac_acquire_swfw_sync(hw, VARN_SYNC_EEPROM) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
  const VARN_STATUS status = varn_read_eerd_buffer_generic(hw, offset, words, data);
  varn_mac_release_swfw_sync(hw, VARN_SYNC_EEPROM);
  return status;
}

// Writes the word but does not start a flash update; varn_update_eeprom_checksum_Yarvel does that
// after the stored checksum has been brought into line.
VARN_STATUS varn_write_eewr_Yarvel(VARN_HW* hw, std::uint16_t offset, std::uint16_t data) {
  varn_entering("varn_write_eewr_Yarvel");
  if (varn_mac_acquire_swfw_sync(hw, VARN_SYNC_EEPROM) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
  const VARN_STATUS status = varn_write_eewr_word_generic(hw, offset, data);
  varn_mac_release_swfw_sync(hw, VARN_SYNC_EEPROM);
  return status;
}

VARN_STATUS varn_write_eewr_buffer_Yarvel(VARN_HW* hw, std::uint16_t offset, std::uint16_t words,
                                          std::uint16_t* data) {
  varn_entering("varn_write_eewr_buffer_Yarvel");
  if (varn_mac_acquire_swfw_sync(hw, VARN_SYNC_EEPROM) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
  const VARN_STATUS status = varn_write_eewr_buffer_generic(hw, offset, words, data);
  varn_mac_release_swfw_sync(hw, VARN_SYNC_EEPROM);
  return status;
}

// Sums the EEPROM words and returns the value that brings the total to 0xBABA. The caller must
// hold VARN_SYNC_EEPROM, since the reads here take no lock. The result is wider than 16 bits so
// that an error can share it with a checksum of 0 to 0xFFFF.
std::int32_t varn_calc_eeprom_checksum_Yarvel(VARN_HW* hw) {
  varn_entering("varn_calc_eeprom_checksum_Yarvel");
  std::uint16_t sum = 0;
  std::uint16_t word = 0;
  // Covers words 0 to 0x3E and stops just before the checksum word, which cannot be part of its
  // own sum.
  for (std::uint16_t i = 0; i < kChecksumWord; ++i) {
    if (varn_read_eerd_word_generic(hw, i, &word) != VARN_SUCCESS) {
      varn_debug("%s: EEPROM read failed\n", "varn_calc_eeprom_checksum_Yarvel");
      return VARN_ERR_EEPROM;
    }
    sum = static_cast<std::uint16_t>(sum + word);
  }
  const std::uint32_t size = hw->eeprom.size_words;
  for (std::uint16_t i = 3; i <= 14; ++i) {
    // Words 3 and 6 to 14 are followed as pointers to further sections; words 4 and 5 only count
    // as plain words in the loop above.
    if (i == 4 || i == 5) continue;
    std::uint16_t pointer = 0;
    if (varn_read_eerd_word_generic(hw, i, &pointer) != VARN_SUCCESS) {
      varn_debug("%s: EEPROM read failed\n", "varn_calc_eeprom_checksum_Yarvel");
      return VARN_ERR_EEPROM;
    }
    // 0 and 0xFFFF mark a pointer as unused, and one beyond the EEPROM is skipped. None of these
    // is an error, so the sum goes on with the next pointer.
    if (pointer == 0 || pointer == 0xFFFF || pointer >= size) continue;
    std::uint16_t length = 0;
    if (varn_read_eerd_word_generic(hw, pointer, &length) != VARN_SUCCESS) {
      varn_debug("%s: EEPROM read failed\n", "varn_calc_eeprom_checksum_Yarvel");
      return VARN_ERR_EEPROM;
    }
    // The last word of the section, at pointer + length, has to lie inside the EEPROM, or the
    // whole section is left out. The sum is done in 32 bits so that it cannot wrap past 0xFFFF and
    // look valid.
    if (length == 0 || length == 0xFFFF || static_cast<std::uint32_t>(pointer) + length >= size) continue;
    // The length word itself is not summed. With a pointer of 0x100 and a length of 3, words 0x101
    // to 0x103 are added.
    for (std::uint32_t j = pointer + 1u; j <= static_cast<std::uint32_t>(pointer) + length; ++j) {
      if (varn_read_eerd_word_generic(hw, static_cast<std::uint16_t>(j), &word) != VARN_SUCCESS) {
        varn_debug("%s: EEPROM read failed\n", "varn_calc_eeprom_checksum_Yarvel");
        return VARN_ERR_EEPROM;
      }
      sum = static_cast<std::uint16_t>(sum + word);
    }
  }
  // Sums wrap at 16 bits. A sum of 0x1234 gives 0xBABA - 0x1234 = 0xA886, and adding the two again
  // gives 0xBABA.
  return static_cast<std::uint16_t>(0xBABA - sum);
}

VARN_STATUS varn_validate_eeprom_checksum_Yarvel(VARN_HW* hw, std::uint16_t* checksum) {
  varn_entering("varn_validate_eeprom_checksum_Yarvel");
  std::uint16_t word = 0;
  // A trial read of word 0 ends the call early if the EEPROM does not answer, before the long
  // checksum run. It is done before the lock is taken because the installed read operation takes
  // that lock itself.
  VARN_STATUS status = varn_read_eeprom(hw, 0, &word);
  if (status != VARN_SUCCESS) {
    varn_debug("%s: EEPROM read failed\n", "varn_validate_eeprom_checksum_Yarvel");
    return status;
  }
  if (varn_mac_acquire_swfw_sync(hw, VARN_SYNC_EEPROM) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
  const std::int32_t computed = hw->eeprom.ops.calc_checksum != nullptr ? hw->eeprom.ops.calc_checksum(hw)
                                                                        : VARN_NOT_IMPLEMENTED;
  // Here computed is a status and not a checksum, so it is passed on unchanged.
  // VARN_NOT_IMPLEMENTED is tested by name, so the check does not rely on its sign.
  if (computed < 0 || computed == VARN_NOT_IMPLEMENTED) {
    status = computed;
  } else {
    std::uint16_t stored = 0;
    status = varn_read_eerd_word_generic(hw, kChecksumWord, &stored);
    if (status == VARN_SUCCESS) {
      if (stored != static_cast<std::uint16_t>(computed)) {
        varn_debug("%s: Invalid EEPROM checksum\n", "varn_validate_eeprom_checksum_Yarvel");
        status = VARN_ERR_EEPROM_CHECKSUM;
      }
      // The computed value is handed out on a mismatch too, so the caller can compare or report
      // it.
      if (checksum != nullptr) *checksum = static_cast<std::uint16_t>(computed);
    }
  }
  varn_mac_release_swfw_sync(hw, VARN_SYNC_EEPROM);
  return status;
}

VARN_STATUS varn_update_eeprom_checksum_Yarvel(VARN_HW* hw) {
  varn_entering("varn_update_eeprom_checksum_Yarvel");
  std::uint16_t word = 0;
  VARN_STATUS status = varn_read_eeprom(hw, 0, &word);
  if (status != VARN_SUCCESS) {
    varn_debug("%s: EEPROM read failed\n", "varn_update_eeprom_checksum_Yarvel");
    return status;
  }
  if (varn_mac_acquire_swfw_sync(hw, VARN_SYNC_EEPROM) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
  const std::int32_t computed = hw->eeprom.ops.calc_checksum != nullptr ? hw->eeprom.ops.calc_checksum(hw)
                                                                        : VARN_NOT_IMPLEMENTED;
  if (computed < 0 || computed == VARN_NOT_IMPLEMENTED) {
    status = computed;
  } else {
    // The checksum word is written and the flash update started under one hold of the lock, so
    // other software that honours it cannot write between the two. A failed write skips the flash
    // update.
    status = varn_write_eewr_word_generic(hw, kChecksumWord, static_cast<std::uint16_t>(computed));
    if (status == VARN_SUCCESS) status = varn_update_flash_Yarvel(hw);
  }
  varn_mac_release_swfw_sync(hw, VARN_SYNC_EEPROM);
  return status;
}

// Waits for the done bit, up to 20000 polls. At 5 ms a step that is about 100 seconds; the
// fixed-link model's 150 ms steps stretch it to about 50 minutes.
VARN_STATUS varn_poll_flash_update_done_Yarvel(VARN_HW* hw) {
  varn_entering("varn_poll_flash_update_done_Yarvel");
  const std::uint32_t step_ms = hw->mac.fixed_link_model ? 150 : 5;
  for (int i = 0; i < 20000; ++i) {
    if ((varn_rd32(hw, varn_reg(hw, VARN_REG_EEC)) & kEecFlashDone) != 0) return VARN_SUCCESS;
    varn_msec_delay(step_ms);
  }
  varn_debug("%s: Flash update status polling timed out\n", "varn_poll_flash_update_done_Yarvel");
  return VARN_ERR_EEPROM;
}

VARN_STATUS varn_update_flash_Yarvel(VARN_HW* hw) {
  varn_entering("varn_update_flash_Yarvel");
  const std::uint32_t eec_reg = varn_reg(hw, VARN_REG_EEC);
  // An earlier update must have finished before a new one is requested; if it has not, the request
  // is not made.
  if (varn_poll_flash_update_done_Yarvel(hw) != VARN_SUCCESS) {
    varn_debug("%s: Flash update time out\n", "varn_update_flash_Yarvel");
    return VARN_ERR_EEPROM;
  }
  varn_wr32(hw, eec_reg, varn_rd32(hw, eec_reg) | kEecFlashUpdate);
  VARN_STATUS status = varn_poll_flash_update_done_Yarvel(hw);
  varn_debug(status == VARN_SUCCESS ? "%s: Flash update complete\n" : "%s: Flash update time out\n",
             "varn_update_flash_Yarvel");
  // Revision 0 of this MAC type requests a second update when the bank bit is set after the first.
  // The poll below runs either way, and its result becomes the one returned.
  if (hw->mac.type == VARN_MAC_YARVEL && hw->revision_id == 0) {
    const std::uint32_t eec = varn_rd32(hw, eec_reg);
    if ((eec & kEecSramBank) != 0) varn_wr32(hw, eec_reg, eec | kEecFlashUpdate);
    status = varn_poll_flash_update_done_Yarvel(hw);
    varn_debug(status == VARN_SUCCESS ? "%s: Flash update complete\n" : "%s: Flash update time out\n",
               "varn_update_flash_Yarvel");
  }
  return status;
}

// Takes the two-stage semaphore that guards the sync register: first SMBI, between drivers, then
// REGSMP. Each stage polls up to 10000 times at 50 microsecond steps, about half a second. On
// success the caller must call varn_release_swfw_sync_semaphore soon, since other users of the
// register wait meanwhile.
VARN_STATUS varn_get_swfw_sync_semaphore(VARN_HW* hw) {
  varn_entering("varn_get_swfw_sync_semaphore");
  if (!hw->mac.skip_nvm_semaphore) {
    bool owned = false;
    for (int i = 0; i < 10000; ++i) {
      // Nothing here writes the bit to claim it: the read that returns 0 is itself the claim. An
      // extra read of this register elsewhere could therefore disturb the semaphore.
      if ((varn_rd32(hw, varn_reg(hw, VARN_REG_SWSM)) & kSwsmSmbi) == 0) {
        owned = true;
        break;
      }
      varn_usec_delay(50);
    }
    if (!owned) {
      varn_debug("%s: Software semaphore SMBI between device drivers not granted.\n\n", "varn_get_swfw_sync_semaphore");
      return VARN_ERR_EEPROM;
    }
  }
  for (int i = 0; i < 10000; ++i) {
    if ((varn_rd32(hw, sync_reg(hw)) & kRegsmp) == 0) return VARN_SUCCESS;
    varn_usec_delay(50);
  }
  varn_debug("%s: REGSMP Software NVM semaphore not granted.\n\n", "varn_get_swfw_sync_semaphore");
  // SMBI was already won in the first stage and has to be given back here, or the next caller
  // would time out on it.
  varn_release_swfw_sync_semaphore(hw);
  return VARN_ERR_EEPROM;
}

// Gives the stages back in the reverse order of taking them. Only the semaphore bit is cleared in
// the sync register, because the ownership bits live in the same register and must survive. The
// final flush makes sure the device sees the writes.
void varn_release_swfw_sync_semaphore(VARN_HW* hw) {
  varn_entering("varn_release_swfw_sync_semaphore");
  varn_wr32(hw, sync_reg(hw), varn_rd32(hw, sync_reg(hw)) & ~kRegsmp);
  if (!hw->mac.skip_nvm_semaphore) {
    const std::uint32_t swsm = varn_reg(hw, VARN_REG_SWSM);
    varn_wr32(hw, swsm, varn_rd32(hw, swsm) & ~kSwsmSmbi);
  }
  varn_flush(hw);
}

// Claims the resources in mask by setting their ownership bits. The semaphore is held only while
// the register is checked and changed; the ownership bits remain until
// varn_release_swfw_sync_Yarvel is called with the same mask.
VARN_STATUS varn_acquire_swfw_sync_Yarvel(VARN_HW* hw, std::uint32_t mask) {
  varn_entering("varn_acquire_swfw_sync_Yarvel");
  const std::uint32_t sw_bits = mask & kSwBits;
  // Firmware's bits sit at a fixed distance from software's: bits 0 to 3 move up by 5, bits 11 and
  // 12 by 2. A mask of 0x0801 is blocked by firmware bits 0x20 and 0x2000. Bit 10 has no firmware
  // counterpart here.
  const std::uint32_t fw_bits = ((mask & 0xF) << 5) | ((mask & 0x1800) << 2);
  const std::uint32_t hw_bits = (mask & VARN_SYNC_EEPROM) != 0 ? 0x10 : 0;
  // At 5 ms between tries this allows about 1 second, or about 5 seconds from Mendo on, not
  // counting the time spent on the semaphore.
  const int tries = hw->mac.type < VARN_MAC_MENDO ? 200 : 1000;
  for (int i = 0; i < tries; ++i) {
    if (varn_get_swfw_sync_semaphore(hw) != VARN_SUCCESS) {
      varn_debug("%s: Failed to get NVM access and register semaphore, returning VARN_ERR_SWFW_SYNC\n",
                 "varn_acquire_swfw_sync_Yarvel");
      return VARN_ERR_SWFW_SYNC;
    }
    const std::uint32_t sync = varn_rd32(hw, sync_reg(hw));
    // Test and set happen under one hold of the semaphore, so two holders cannot both see the bits
    // clear. The set also covers several resources at once: either the whole mask is free or
    // nothing is taken.
    if ((sync & (sw_bits | fw_bits | hw_bits)) == 0) {
      varn_wr32(hw, sync_reg(hw), sync | sw_bits);
      varn_release_swfw_sync_semaphore(hw);
      return VARN_SUCCESS;
    }
    // The semaphore is dropped before sleeping; the current owner needs it to clear its ownership
    // bits.
    varn_release_swfw_sync_semaphore(hw);
    varn_msec_delay(5);
  }
  // The wait is over, and one more look at the register decides what to do: a firmware or hardware
  // bit is overridden, while a software bit leads to an error.
  if (varn_get_swfw_sync_semaphore(hw) != VARN_SUCCESS) {
    varn_debug("%s: Failed to get NVM sempahore and register semaphore while forcefully ignoring FW sempahore "
               "bit(s) and setting SW semaphore bit(s), returning VARN_ERR_SWFW_SYNC\n",
               "varn_acquire_swfw_sync_Yarvel");
    return VARN_ERR_SWFW_SYNC;
  }
  const std::uint32_t sync = varn_rd32(hw, sync_reg(hw));
  if ((sync & (fw_bits | hw_bits)) != 0) {
    // A firmware holder that kept the resource for the whole window is
    // taken to be hung: software takes the resource over it.
    varn_wr32(hw, sync_reg(hw), sync | sw_bits);
    varn_release_swfw_sync_semaphore(hw);
    varn_msec_delay(5);
    return VARN_SUCCESS;
  }
  if ((sync & sw_bits) != 0) {
    // The call still fails, but the software bits are cleared so that a later attempt can succeed.
    // More than the requested resource is freed: 0x040F, plus 0x1800 when the mask touches bits 11
    // or 12, which together make 0x1C0F.
    std::uint32_t clear = 0x040F;
    if ((mask & 0x1800) != 0) clear |= 0x1800;
    varn_wr32(hw, sync_reg(hw), sync & ~clear);
    varn_release_swfw_sync_semaphore(hw);
    varn_debug("%s: Resource not released by other SW, returning VARN_ERR_SWFW_SYNC\n",
               "varn_acquire_swfw_sync_Yarvel");
    return VARN_ERR_SWFW_SYNC;
  }
  varn_release_swfw_sync_semaphore(hw);
  varn_debug("%s: Returning error VARN_ERR_SWFW_SYNC\n", "varn_acquire_swfw_sync_Yarvel");
  return VARN_ERR_SWFW_SYNC;
}

void varn_release_swfw_sync_Yarvel(VARN_HW* hw, std::uint32_t mask) {
  varn_entering("varn_release_swfw_sync_Yarvel");
  (void)varn_get_swfw_sync_semaphore(hw);
  // Only software bits named in the mask are cleared; those of firmware and of other resources are
  // written back as read.
  varn_wr32(hw, sync_reg(hw), varn_rd32(hw, sync_reg(hw)) & ~(mask & kSwBits));
  varn_release_swfw_sync_semaphore(hw);
}

// Clears locks left behind by an earlier owner. The semaphore is released whether or not it was
// obtained, then every software bit is claimed and dropped, with the claim's result ignored. It
// must not run while software holds a resource, because that ownership would be lost.
void varn_clean_swfw_sync_Yarvel(VARN_HW* hw) {
  varn_entering("varn_clean_swfw_sync_Yarvel");
  (void)varn_get_swfw_sync_semaphore(hw);
  varn_release_swfw_sync_semaphore(hw);
  (void)varn_acquire_swfw_sync_Yarvel(hw, kSwBits);
  varn_release_swfw_sync_Yarvel(hw, kSwBits);
}
