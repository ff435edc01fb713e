// The external thermal sensor of Frandle boards: a chip on port 0's two-wire
// bus whose limits come from a sensor table in the NVM, and whose current
// temperatures are read into mac.thermal_sensors.
#include <cstring>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"

namespace {

constexpr std::uint32_t kStatus = 0x00008;
constexpr std::uint32_t kStatusLanId1 = 1u << 2;   // set on every port but port 0
constexpr std::uint16_t kSensorTablePointer = 0x26;
constexpr std::uint8_t kSensorAddress = 0xF8;
constexpr std::uint8_t kTemperatureRegister[4] = {0x00, 0x01, 0x23, 0x2A};
constexpr std::uint8_t kLimitRegister[4] = {0x20, 0x19, 0x1A, 0x30};
constexpr std::uint32_t kRecords = 3;

// The table's configuration word.
std::uint32_t SensorCount(std::uint16_t config) { return config & 0x7u; }
std::uint32_t SensorType(std::uint16_t config) { return (config >> 3) & 0x7u; }
std::uint8_t LowDelta(std::uint16_t config) { return static_cast<std::uint8_t>((config >> 6) & 0x1Fu); }
// One sensor's word.
std::uint8_t MaxTemperature(std::uint16_t word) { return static_cast<std::uint8_t>(word & 0xFFu); }
std::uint32_t SensorIndex(std::uint16_t word) { return (word >> 8) & 0x3u; }
std::uint8_t Location(std::uint16_t word) { return static_cast<std::uint8_t>((word >> 10) & 0xFu); }

// Only port 0 of a Frandle adapter reaches the sensor.
bool ServesSensor(VARN_HW* hw) {
  return hw->mac.type == VARN_MAC_FRANDLE && (varn_rd32(hw, kStatus) & kStatusLanId1) == 0;
}

// Word `position` after the table's configuration word; false past the
// 16-bit word space (a table at the very end of it must not wrap to word 0).
bool SensorWordOffset(std::uint16_t table, std::uint32_t position, std::uint16_t* offset) {
  const std::uint32_t at = std::uint32_t{table} + 1 + position;
  if (at > 0xFFFF) return false;
  *offset = static_cast<std::uint16_t>(at);
  return true;
}

// Reads word 0x26 and the configuration word it points to. VARN_SUCCESS with
// both, VARN_NOT_IMPLEMENTED without a usable table, else the failing read's
// status (`failed` names the offset that failed).
VARN_STATUS ReadTable(VARN_HW* hw, std::uint16_t* table, std::uint16_t* config, std::uint32_t* failed) {
  *failed = kSensorTablePointer;
  VARN_STATUS status = varn_read_eeprom(hw, kSensorTablePointer, table);
  if (status != VARN_SUCCESS) return status;
  if (*table == 0 || *table == 0xFFFF) return VARN_NOT_IMPLEMENTED;
  *failed = *table;
  status = varn_read_eeprom(hw, *table, config);
  if (status != VARN_SUCCESS) return status;
  if (SensorType(*config) != 0) return VARN_NOT_IMPLEMENTED;
  return VARN_SUCCESS;
}

}  // namespace

VARN_STATUS varn_init_thermal_sensor_thresh_generic(VARN_HW* hw) {
  varn_entering("varn_init_thermal_sensor_thresh_generic");
  std::memset(hw->mac.thermal_sensors, 0, sizeof hw->mac.thermal_sensors);
  if (!ServesSensor(hw)) return VARN_NOT_IMPLEMENTED;

  std::uint16_t table = 0, config = 0;
  std::uint32_t failed = 0;
  const VARN_STATUS status = ReadTable(hw, &table, &config, &failed);
  if (status != VARN_SUCCESS) {
    if (status != VARN_NOT_IMPLEMENTED) {
      varn_debug("%s: eeprom read at offset %d failed\n", "varn_init_thermal_sensor_thresh_generic",
                 static_cast<int>(failed));
    }
    return VARN_NOT_IMPLEMENTED;
  }

  const std::uint8_t delta = LowDelta(config);
  for (std::uint32_t i = 0; i < SensorCount(config); ++i) {
    std::uint16_t offset = 0, word = 0;
    if (!SensorWordOffset(table, i, &offset)) break;
    if (varn_read_eeprom(hw, offset, &word) != VARN_SUCCESS) {
      varn_debug("%s: eeprom read at offset %d failed\n", "varn_init_thermal_sensor_thresh_generic",
                 static_cast<int>(offset));
      continue;
    }
    const std::uint8_t max = MaxTemperature(word);
    if (hw->phy.ops.write_i2c_byte != nullptr) {
      (void)hw->phy.ops.write_i2c_byte(hw, kLimitRegister[SensorIndex(word)], kSensorAddress, max);
    }
    if (i < kRecords && Location(word) != 0) {
      VARN_THERMAL_SENSOR& record = hw->mac.thermal_sensors[i];
      record.location = Location(word);
      record.caution_threshold = max;
      record.max_threshold = static_cast<std::uint8_t>(max - delta);
    }
  }
  return VARN_SUCCESS;
}

VARN_STATUS varn_get_thermal_sensor_data_generic(VARN_HW* hw) {
  varn_entering("varn_get_thermal_sensor_data_generic");
  if (!ServesSensor(hw)) return VARN_NOT_IMPLEMENTED;

  std::uint16_t table = 0, config = 0;
  std::uint32_t failed = 0;
  VARN_STATUS status = ReadTable(hw, &table, &config, &failed);
  if (status != VARN_SUCCESS) return status;
  if (hw->phy.ops.read_i2c_byte == nullptr) return VARN_NOT_IMPLEMENTED;

  std::uint32_t count = SensorCount(config);
  if (count > kRecords) count = kRecords;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint16_t offset = 0, word = 0;
    if (!SensorWordOffset(table, i, &offset)) return VARN_ERR_EEPROM;
    status = varn_read_eeprom(hw, offset, &word);
    if (status != VARN_SUCCESS) return status;
    if (Location(word) == 0) continue;
    status = hw->phy.ops.read_i2c_byte(hw, kTemperatureRegister[SensorIndex(word)], kSensorAddress,
                                       &hw->mac.thermal_sensors[i].temperature);
    if (status != VARN_SUCCESS) return status;
  }
  return status;
}
