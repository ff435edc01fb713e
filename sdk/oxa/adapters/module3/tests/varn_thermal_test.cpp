// The Frandle external thermal sensor against the simulated controller's
// thermal chip on the two-wire bus: limits programmed from the NVM's sensor
// table, temperatures read into the hardware record, and the ports and MAC
// types that have no sensor.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/tests/varn_port_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"
#include "sim/devices/varn_i2c.h"

namespace varn_test {
namespace {

constexpr std::uint16_t kTablePointerWord = 0x26;
constexpr std::uint16_t kTable = 0x300;
// Temperatures of the chip's sensors 0-3 (registers 0x00, 0x01, 0x23, 0x2A).
constexpr std::uint8_t kTemperatures[4] = {0x1E, 0x2D, 0x3C, 0x4B};

nlohmann::json Chip(nlohmann::json extra = nlohmann::json::object()) {
  extra["thermal_sensor"] = "1e 2d 3c 4b";
  return extra;
}

struct SensorPort : PortRig {
  explicit SensorPort(std::uint16_t device_id = VARN_DEV_ID_FRANDLE_SFP, nlohmann::json model = Chip())
      : PortRig(device_id, std::move(model)) {
    EXPECT_EQ(varn_init_phy_ops_generic(&hw), VARN_SUCCESS);
    if (hw.phy.semaphore_mask == 0) hw.phy.semaphore_mask = VARN_SYNC_PHY0;
  }
  sim::VarnI2c& bus() { return device().model().i2c(); }
  // Word 0x26 points at a table of `config` and the sensor words.
  void Table(std::uint16_t config, const std::vector<std::uint16_t>& sensors, std::uint16_t at = kTable) {
    auto& a = device().model().adapter();
    a.WriteNvmWord(kTablePointerWord, at);
    a.WriteNvmWord(at, config);
    for (std::size_t i = 0; i < sensors.size(); ++i) a.WriteNvmWord(at + 1 + static_cast<std::uint16_t>(i), sensors[i]);
    bus().Forget();
  }
  std::uint8_t Limit(std::uint8_t reg) { return bus().thermal_register(reg); }
  void Scribble() { std::memset(hw.mac.thermal_sensors, 0xA5, sizeof hw.mac.thermal_sensors); }
  bool RecordsClear() const {
    for (const auto& r : hw.mac.thermal_sensors)
      if (r.location != 0 || r.temperature != 0 || r.caution_threshold != 0 || r.max_threshold != 0) return false;
    return true;
  }
};

void ExpectRecord(const VARN_THERMAL_SENSOR& r, unsigned location, unsigned temperature, unsigned caution,
                  unsigned max) {
  EXPECT_EQ(r.location, location);
  EXPECT_EQ(r.temperature, temperature);
  EXPECT_EQ(r.caution_threshold, caution);
  EXPECT_EQ(r.max_threshold, max);
}

// Two sensors, low-threshold delta 5: location 1 on index 1 (maximum 0x55)
// and location 2 on index 2 (maximum 0x60).
TEST(VarnThermal, ProgramsLimitsAndRecordsThresholdsFromTheTable) {
  SensorPort port;
  port.Table(0x0142, {0x0555, 0x0A60});
  port.Scribble();
  ASSERT_EQ(varn_init_thermal_sensor_thresh(&port.hw), VARN_SUCCESS);
  EXPECT_EQ(port.Limit(0x19), 0x55);
  EXPECT_EQ(port.Limit(0x1A), 0x60);
  EXPECT_EQ(port.Limit(0x20), 0);
  EXPECT_EQ(port.Limit(0x30), 0);
  ExpectRecord(port.hw.mac.thermal_sensors[0], 1, 0, 0x55, 0x50);
  ExpectRecord(port.hw.mac.thermal_sensors[1], 2, 0, 0x60, 0x5B);
  ExpectRecord(port.hw.mac.thermal_sensors[2], 0, 0, 0, 0);

  ASSERT_EQ(varn_get_thermal_sensor_data(&port.hw), VARN_SUCCESS);
  ExpectRecord(port.hw.mac.thermal_sensors[0], 1, kTemperatures[1], 0x55, 0x50);
  ExpectRecord(port.hw.mac.thermal_sensors[1], 2, kTemperatures[2], 0x60, 0x5B);
  EXPECT_EQ(port.hw.mac.thermal_sensors[2].temperature, 0);

  // The chip's value now, not a remembered one.
  port.bus().set_temperature(1, 0x47);
  ASSERT_EQ(varn_get_thermal_sensor_data(&port.hw), VARN_SUCCESS);
  EXPECT_EQ(port.hw.mac.thermal_sensors[0].temperature, 0x47);
}

// Five sensors: every limit is programmed, only the first three positions
// are recorded and read; a sensor at location 0 keeps its limit but no
// record; the delta wraps in eight bits.
TEST(VarnThermal, LocationZeroAndSensorsPastTheThirdAreProgrammedOnly) {
  SensorPort port;
  // delta 31: bits 6-10 all set.
  port.Table(0x07C5, {0x0340, 0x0555, 0x0810, 0x1E77, 0x0F22});
  ASSERT_EQ(varn_init_thermal_sensor_thresh(&port.hw), VARN_SUCCESS);
  EXPECT_EQ(port.Limit(0x30), 0x22);  // index 3: first 0x40, then position 4 wrote 0x22
  EXPECT_EQ(port.Limit(0x19), 0x55);
  EXPECT_EQ(port.Limit(0x20), 0x10);
  EXPECT_EQ(port.Limit(0x1A), 0x77);  // position 3: index 2
  ExpectRecord(port.hw.mac.thermal_sensors[0], 0, 0, 0, 0);
  ExpectRecord(port.hw.mac.thermal_sensors[1], 1, 0, 0x55, 0x36);
  ExpectRecord(port.hw.mac.thermal_sensors[2], 2, 0, 0x10, 0xF1);

  port.bus().Forget();
  ASSERT_EQ(varn_get_thermal_sensor_data(&port.hw), VARN_SUCCESS);
  EXPECT_EQ(port.hw.mac.thermal_sensors[0].temperature, 0);
  EXPECT_EQ(port.hw.mac.thermal_sensors[1].temperature, kTemperatures[1]);
  EXPECT_EQ(port.hw.mac.thermal_sensors[2].temperature, kTemperatures[0]);
  // Two sensor reads, each: address+register, then the read address.
  int reads = 0;
  for (const auto& s : port.bus().sent())
    if (s.byte == 0xF9) ++reads;
  EXPECT_EQ(reads, 2);
}

TEST(VarnThermal, TheChipKeepsItsTemperaturesAgainstWrites) {
  SensorPort port;
  ASSERT_EQ(port.hw.phy.ops.write_i2c_byte(&port.hw, 0x23, 0xF8, 0x99), VARN_SUCCESS);
  ASSERT_EQ(port.hw.phy.ops.write_i2c_byte(&port.hw, 0x22, 0xF8, 0x99), VARN_SUCCESS);
  std::uint8_t value = 0;
  ASSERT_EQ(port.hw.phy.ops.read_i2c_byte(&port.hw, 0x23, 0xF8, &value), VARN_SUCCESS);
  EXPECT_EQ(value, kTemperatures[2]);
  ASSERT_EQ(port.hw.phy.ops.read_i2c_byte(&port.hw, 0x22, 0xF8, &value), VARN_SUCCESS);
  EXPECT_EQ(value, 0x99);
}

// Port 1 of a Frandle adapter and the other generations: not implemented
// from both routines, no bus traffic, and the threshold routine still
// clears the records.
TEST(VarnThermal, OnlyPortZeroOfAFrandleAdapterServesTheSensor) {
  struct Case {
    const char* name;
    std::uint16_t device_id;
    nlohmann::json model;
  };
  const Case cases[] = {
      {"Frandle port 1", VARN_DEV_ID_FRANDLE_SFP, Chip({{"lan_id", 1}})},
      {"Yarvel", VARN_DEV_ID_YARVEL_SFP, Chip()},
      {"Sulvek", VARN_DEV_ID_SULVEK_FIBER_A, Chip()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SensorPort port(c.device_id, c.model);
    port.Table(0x0142, {0x0555, 0x0A60});
    port.Scribble();
    EXPECT_EQ(varn_init_thermal_sensor_thresh_generic(&port.hw), VARN_NOT_IMPLEMENTED);
    EXPECT_TRUE(port.RecordsClear());
    EXPECT_EQ(varn_get_thermal_sensor_data_generic(&port.hw), VARN_NOT_IMPLEMENTED);
    EXPECT_TRUE(port.bus().sent().empty());
    EXPECT_EQ(port.Limit(0x19), 0);
  }
}

TEST(VarnThermal, NoUsableTableIsNotImplemented) {
  struct Case {
    const char* name;
    std::uint16_t pointer, config;
  };
  const Case cases[] = {
      {"pointer 0", 0, 0x0142},
      {"pointer 0xFFFF", 0xFFFF, 0x0142},
      {"sensor type 1", kTable, 0x0142 | 0x08},
      {"sensor type 4", kTable, 0x0142 | 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SensorPort port;
    port.Table(c.config, {0x0555, 0x0A60});
    port.device().model().adapter().WriteNvmWord(kTablePointerWord, c.pointer);
    port.Scribble();
    EXPECT_EQ(varn_init_thermal_sensor_thresh(&port.hw), VARN_NOT_IMPLEMENTED);
    EXPECT_TRUE(port.RecordsClear());
    EXPECT_EQ(varn_get_thermal_sensor_data(&port.hw), VARN_NOT_IMPLEMENTED);
    EXPECT_TRUE(port.bus().sent().empty());
  }
}

// A table at the end of the NVM: the threshold routine skips the words it
// cannot read, the data routine stops with the failing read's status.
TEST(VarnThermal, UnreadableSensorWordsAreSkippedOrEndTheRead) {
  SensorPort port;
  ASSERT_EQ(port.hw.eeprom.ops.init_params(&port.hw), VARN_SUCCESS);
  ASSERT_GT(port.hw.eeprom.size_words, 2u);
  const std::uint16_t last = static_cast<std::uint16_t>(port.hw.eeprom.size_words - 1);
  port.Table(0x0143, {0x0555}, static_cast<std::uint16_t>(last - 1));
  ASSERT_EQ(varn_init_thermal_sensor_thresh(&port.hw), VARN_SUCCESS);
  EXPECT_EQ(port.Limit(0x19), 0x55);
  ExpectRecord(port.hw.mac.thermal_sensors[0], 1, 0, 0x55, 0x50);
  const VARN_STATUS status = varn_get_thermal_sensor_data(&port.hw);
  EXPECT_NE(status, VARN_SUCCESS);
  EXPECT_NE(status, VARN_NOT_IMPLEMENTED);
  EXPECT_EQ(port.hw.mac.thermal_sensors[0].temperature, kTemperatures[1]);
}

// An NVM whose word kBadWord cannot be read; the others pass through.
constexpr std::uint16_t kBadWord = kTable + 2;
VARN_STATUS (*g_nvm_read)(VARN_HW*, std::uint16_t, std::uint16_t*) = nullptr;
VARN_STATUS ReadAllButOne(VARN_HW* hw, std::uint16_t offset, std::uint16_t* data) {
  if (offset == kBadWord) return VARN_ERR_EEPROM;
  return g_nvm_read(hw, offset, data);
}

TEST(VarnThermal, AnUnreadableSensorWordInTheMiddle) {
  SensorPort port;
  port.Table(0x0143, {0x0555, 0x0000, 0x0A60});
  g_nvm_read = port.hw.eeprom.ops.read;
  port.hw.eeprom.ops.read = ReadAllButOne;
  // The threshold routine goes on with the next sensor.
  ASSERT_EQ(varn_init_thermal_sensor_thresh(&port.hw), VARN_SUCCESS);
  EXPECT_EQ(port.Limit(0x1A), 0x60);
  ExpectRecord(port.hw.mac.thermal_sensors[1], 0, 0, 0, 0);
  ExpectRecord(port.hw.mac.thermal_sensors[2], 2, 0, 0x60, 0x5B);
  // The data routine stops there with that status.
  EXPECT_EQ(varn_get_thermal_sensor_data(&port.hw), VARN_ERR_EEPROM);
  EXPECT_EQ(port.hw.mac.thermal_sensors[0].temperature, kTemperatures[1]);
  EXPECT_EQ(port.hw.mac.thermal_sensors[2].temperature, 0);
}

TEST(VarnThermal, AChipThatDoesNotAnswerEndsTheReadWithTheBusStatus) {
  SensorPort port(VARN_DEV_ID_FRANDLE_SFP, nlohmann::json::object());
  port.Table(0x0142, {0x0555, 0x0A60});
  // The limits are written without looking at the result.
  EXPECT_EQ(varn_init_thermal_sensor_thresh(&port.hw), VARN_SUCCESS);
  EXPECT_EQ(port.hw.mac.thermal_sensors[1].caution_threshold, 0x60);
  port.hw.mac.thermal_sensors[0].temperature = 0x11;
  EXPECT_EQ(varn_get_thermal_sensor_data(&port.hw), VARN_ERR_I2C);
  EXPECT_EQ(port.hw.mac.thermal_sensors[0].temperature, 0x11);
}

}  // namespace
}  // namespace varn_test
