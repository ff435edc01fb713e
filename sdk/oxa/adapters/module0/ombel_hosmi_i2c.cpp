// Hosmi family software I2C bus on the pins of I2C_BITBANG_CTRL (start,
// stop, bits, bytes, acknowledge, bus recovery, one-byte read and write)
// and the thermal sensors of Fennet: the internal one in MAC registers and
// up to two external ones on the bus, described by a table in the NVM.
#include "sdk/oxa/adapters/module0/ombel_hosmi.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"

namespace {

constexpr std::uint32_t kI2cBitbangCtrl = 0x102C;
constexpr std::uint32_t kI2cEnable = 0x100;
constexpr std::uint32_t kClockOut = 0x200;
constexpr std::uint32_t kDataOut = 0x400;
// In use, 0x800 is cleared whenever a level is put on the data line and set again after each byte
// sent, while 0x2000 is set by the data step and cleared by both clock steps. Keep the two in step
// when changing any of them.
constexpr std::uint32_t kDataRelease = 0x800;
constexpr std::uint32_t kDataIn = 0x1000;
constexpr std::uint32_t kDataDrive = 0x2000;
constexpr std::uint32_t kClockIn = 0x4000;
constexpr std::uint32_t kCtrlExtI2cEnable = 0x2000000;

constexpr std::uint32_t kThermalStatus = 0x8100;
constexpr std::uint32_t kThermalThreshLow = 0x8104;
constexpr std::uint32_t kThermalThreshHigh = 0x810C;

// This is the 8-bit form of the address, 0x7C shifted left by one. The read path ORs in the low
// bit and sends 0xF9.
constexpr std::uint8_t kSensorAddress = 0xF8;
constexpr std::uint16_t kThermalTablePointer = 0x3E;
// Both register tables are indexed by the two-bit location field of a table word, so their four
// entries cover each value it can take.
constexpr std::uint8_t kTemperatureRegister[4] = {0x00, 0x01, 0x23, 0x2A};
constexpr std::uint8_t kThresholdRegister[4] = {0x20, 0x19, 0x1A, 0x30};

constexpr int kReadAttempts = 10;

void WriteImage(OMBEL_HW* hw, std::uint32_t image) {
  ombel_wr32(hw, kI2cBitbangCtrl, image);
  // The flush pushes the write out to the device before the caller's delay starts. Without it the
  // write could still be on its way while the delay runs, and the pulse on the pin would come out
  // too short.
  ombel_flush(hw);
}

OMBEL_STATUS AcquireBus(OMBEL_HW* hw) {
  // A missing operation counts as a failed acquire, so the byte transfers give up before touching
  // the pins.
  return hw->mac.ops.acquire_swfw_sync != nullptr ? hw->mac.ops.acquire_swfw_sync(hw, OMBEL_HOSMI_SWFW_PHY0)
                                                  : OMBEL_ERR_SWFW_SYNC;
}

void ReleaseBus(OMBEL_HW* hw) {
  if (hw->mac.ops.release_swfw_sync != nullptr) hw->mac.ops.release_swfw_sync(hw, OMBEL_HOSMI_SWFW_PHY0);
}

// One read transaction: start, address, offset, repeated start, address
// with the read bit, the byte, no acknowledge, stop.
OMBEL_STATUS ReadTransaction(OMBEL_HW* hw, std::uint8_t offset, std::uint8_t address, std::uint8_t* data) {
  ombel_i2c_start(hw);
  OMBEL_STATUS status = ombel_clock_out_i2c_byte(hw, address);
  if (status == OMBEL_SUCCESS) status = ombel_get_i2c_ack(hw);
  if (status == OMBEL_SUCCESS) status = ombel_clock_out_i2c_byte(hw, offset);
  if (status == OMBEL_SUCCESS) status = ombel_get_i2c_ack(hw);
  if (status == OMBEL_SUCCESS) {
    // No stop comes before this second start, so the device keeps the offset just sent while the
    // direction turns to read.
    ombel_i2c_start(hw);
    status = ombel_clock_out_i2c_byte(hw, static_cast<std::uint8_t>(address | 1));
  }
  if (status == OMBEL_SUCCESS) status = ombel_get_i2c_ack(hw);
  if (status == OMBEL_SUCCESS) {
    ombel_clock_in_i2c_byte(hw, data);
    // The ninth bit is sent high, which is the "no acknowledge" that tells the device this was the
    // last byte. It then leaves the data line free for the stop.
    status = ombel_clock_out_i2c_bit(hw, true);
  }
  // A failed transaction ends without a stop; the bus clear run by the caller issues one.
  if (status == OMBEL_SUCCESS) ombel_i2c_stop(hw);
  return status;
}

bool FennetFunctionZero(const OMBEL_HW* hw) { return hw->mac.type == OMBEL_MAC_FENNET && hw->bus.function == 0; }

// A word of the thermal table. Words outside the NVM are not read, and a
// failed read gives 0xFFFF, which the callers take as "no table".
std::uint16_t ReadTableWord(OMBEL_HW* hw, std::uint32_t offset, bool* ok) {
  std::uint16_t word = 0xFFFF;
  *ok = offset < hw->nvm.word_count && hw->nvm.ops.read != nullptr &&
        hw->nvm.ops.read(hw, static_cast<std::uint16_t>(offset), 1, &word) == OMBEL_SUCCESS;
  return *ok ? word : 0xFFFF;
}

// The table's first word and the offset of the table, false when there is
// none; a table of another type is refused with 14.
OMBEL_STATUS FindThermalTable(OMBEL_HW* hw, std::uint16_t* table, std::uint16_t* config, bool* present) {
  // The result of the first read needs no check, because a failure gives 0xFFFF, which the next
  // test already treats as no table.
  bool ok = false;
  *present = false;
  *table = ReadTableWord(hw, kThermalTablePointer, &ok);
  if (*table == 0 || *table == 0xFFFF) return OMBEL_SUCCESS;
  *config = ReadTableWord(hw, *table, &ok);
  // Tested before the type bits: the 0xFFFF of a failed read has them all set and would otherwise
  // be refused as a table of another type.
  if (!ok) return OMBEL_SUCCESS;
  // Bits 3 to 5 must be zero. A first word of 0x0143 passes, with a count of 3 in bits 0 to 2 and
  // a delta of 5 in bits 6 to 10.
  if ((*config & 0x38) != 0) return OMBEL_HOSMI_THERMAL_NOT_SUPPORTED;
  *present = true;
  return OMBEL_SUCCESS;
}

}  // namespace

// ---- pin steps ----

void ombel_raise_i2c_clk(OMBEL_HW* hw, std::uint32_t* image) {
  *image = (*image | kClockOut) & ~kDataDrive;
  WriteImage(hw, *image);
  ombel_usec_delay(1);
}

void ombel_lower_i2c_clk(OMBEL_HW* hw, std::uint32_t* image) {
  *image &= ~(kClockOut | kDataDrive);
  WriteImage(hw, *image);
  ombel_usec_delay(1);
}

OMBEL_STATUS ombel_set_i2c_data(OMBEL_HW* hw, std::uint32_t* image, bool level) {
  if (level)
    *image |= kDataOut;
  else
    *image &= ~kDataOut;
  *image = (*image & ~kDataRelease) | kDataDrive;
  WriteImage(hw, *image);
  ombel_usec_delay(3);
  *image = ombel_rd32(hw, kI2cBitbangCtrl);
  // The image now holds what the pins really show, and later steps build on it. A high level that
  // reads back low means something else is holding the line down.
  if (ombel_get_i2c_data(image) != level) {
    OMBEL_MSG("%s: Error - I2C data was not set to %X.\n", static_cast<unsigned>(level));
    return OMBEL_HOSMI_I2C_ERROR;
  }
  return OMBEL_SUCCESS;
}

bool ombel_get_i2c_data(std::uint32_t* image) { return (*image & kDataIn) != 0; }

// ---- bus steps ----

void ombel_i2c_start(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint32_t image = ombel_rd32(hw, kI2cBitbangCtrl);
  (void)ombel_set_i2c_data(hw, &image, true);
  // The clock must be high before data falls, since that falling edge is what marks a start. The 5
  // us wait after it is the set-up time a repeated start needs.
  ombel_raise_i2c_clk(hw, &image);
  ombel_usec_delay(5);
  (void)ombel_set_i2c_data(hw, &image, false);
  ombel_usec_delay(4);
  // Lowering the clock last lets the next bit change the data line without looking like another
  // start or stop.
  ombel_lower_i2c_clk(hw, &image);
  ombel_usec_delay(5);
}

void ombel_i2c_stop(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint32_t image = ombel_rd32(hw, kI2cBitbangCtrl);
  (void)ombel_set_i2c_data(hw, &image, false);
  // Data was pulled low first so that it can rise while the clock is high, which marks the stop.
  // The clock stays high afterwards, leaving the bus idle.
  ombel_raise_i2c_clk(hw, &image);
  ombel_usec_delay(4);
  (void)ombel_set_i2c_data(hw, &image, true);
  ombel_usec_delay(5);
}

OMBEL_STATUS ombel_clock_out_i2c_bit(OMBEL_HW* hw, bool data) {
  OMBEL_ENTER();
  std::uint32_t image = ombel_rd32(hw, kI2cBitbangCtrl);
  // Returns before the clock rises, so the device does not sample a wrong bit.
  if (ombel_set_i2c_data(hw, &image, data) != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: I2C data was not set to %X\n", static_cast<unsigned>(data));
    return OMBEL_HOSMI_I2C_ERROR;
  }
  // Data stays still from here until the clock is low again. With the 3 us of the data step, the
  // delays add up to 3 + 1 + 4 + 1 + 5 = 14 us a bit, or at least 112 us a byte.
  ombel_raise_i2c_clk(hw, &image);
  ombel_usec_delay(4);
  ombel_lower_i2c_clk(hw, &image);
  ombel_usec_delay(5);
  return OMBEL_SUCCESS;
}

void ombel_clock_in_i2c_bit(OMBEL_HW* hw, bool* data) {
  OMBEL_ENTER();
  std::uint32_t image = ombel_rd32(hw, kI2cBitbangCtrl);
  ombel_raise_i2c_clk(hw, &image);
  ombel_usec_delay(4);
  // Sampled while the clock is still high, the time in which the device must hold its bit steady.
  image = ombel_rd32(hw, kI2cBitbangCtrl);
  *data = ombel_get_i2c_data(&image);
  ombel_lower_i2c_clk(hw, &image);
  ombel_usec_delay(5);
}

OMBEL_STATUS ombel_clock_out_i2c_byte(OMBEL_HW* hw, std::uint8_t data) {
  OMBEL_ENTER();
  OMBEL_STATUS status = OMBEL_SUCCESS;
  // Highest bit first: 0xF8 goes out as five ones and then three zeros.
  for (int bit = 7; bit >= 0 && status == OMBEL_SUCCESS; --bit)
    status = ombel_clock_out_i2c_bit(hw, ((data >> bit) & 1) != 0);
  // Lets go of the data line so that the device can pull it low for the acknowledge or drive the
  // bits of a read. The register is read afresh because each bit worked on its own image.
  WriteImage(hw, ombel_rd32(hw, kI2cBitbangCtrl) | kDataRelease);
  return status;
}

void ombel_clock_in_i2c_byte(OMBEL_HW* hw, std::uint8_t* data) {
  OMBEL_ENTER();
  *data = 0;
  for (int bit = 7; bit >= 0; --bit) {
    bool value = false;
    ombel_clock_in_i2c_bit(hw, &value);
    *data = static_cast<std::uint8_t>(*data | (value ? 1u : 0u) << bit);
  }
}

OMBEL_STATUS ombel_get_i2c_ack(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint32_t image = ombel_rd32(hw, kI2cBitbangCtrl);
  ombel_raise_i2c_clk(hw, &image);
  ombel_usec_delay(4);
  // A slow device may hold the clock low after it is released, so the clock pin is polled up to
  // ten times, 1 us apart, before giving up.
  for (int i = 0; i < 10; ++i) {
    ombel_usec_delay(1);
    image = ombel_rd32(hw, kI2cBitbangCtrl);
    if ((image & kClockIn) != 0) break;
  }
  if ((image & kClockIn) == 0) return OMBEL_HOSMI_I2C_ERROR;
  OMBEL_STATUS status = OMBEL_SUCCESS;
  // A low data line is the acknowledge; high means no device answered.
  if (ombel_get_i2c_data(&image)) {
    OMBEL_MSG("%s: I2C ack was not received.\n");
    status = OMBEL_HOSMI_I2C_ERROR;
  }
  ombel_lower_i2c_clk(hw, &image);
  ombel_usec_delay(5);
  return status;
}

void ombel_i2c_bus_clear(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint32_t image = ombel_rd32(hw, kI2cBitbangCtrl);
  ombel_i2c_start(hw);
  (void)ombel_set_i2c_data(hw, &image, true);
  // A device stopped in the middle of a byte can hold data low until it has been clocked through.
  // Nine pulses cover eight bits and the acknowledge, and as data is left high the device sees no
  // acknowledge and lets go.
  for (int i = 0; i < 9; ++i) {
    ombel_raise_i2c_clk(hw, &image);
    ombel_usec_delay(4);
    ombel_lower_i2c_clk(hw, &image);
    ombel_usec_delay(5);
  }
  ombel_i2c_start(hw);
  ombel_i2c_stop(hw);
}

OMBEL_STATUS ombel_set_i2c_bb(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_wr32(hw, OMBEL_CTRL_EXT, ombel_rd32(hw, OMBEL_CTRL_EXT) | kCtrlExtI2cEnable);
  ombel_flush(hw);
  ombel_wr32(hw, kI2cBitbangCtrl, ombel_rd32(hw, kI2cBitbangCtrl) | kI2cEnable | kDataRelease | kDataDrive);
  ombel_flush(hw);
  return OMBEL_SUCCESS;
}

// ---- byte transactions ----

OMBEL_STATUS ombel_read_i2c_byte_generic(OMBEL_HW* hw, std::uint8_t offset, std::uint8_t device_address,
                                         std::uint8_t* data) {
  OMBEL_ENTER();
  OMBEL_STATUS status = OMBEL_SUCCESS;
  for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
    // A failed acquire is not retried and hides the error of an earlier attempt: the caller gets
    // the busy status at once.
    if (AcquireBus(hw) != OMBEL_SUCCESS) return OMBEL_HOSMI_I2C_BUSY;
    status = ReadTransaction(hw, offset, device_address, data);
    if (status == OMBEL_SUCCESS) break;
    ReleaseBus(hw);
    // The pause applies to the last attempt too, so ten failures take at least a second. Do not
    // call this where sleeping that long is not allowed.
    ombel_msec_delay(100);
    ombel_i2c_bus_clear(hw);
    if (attempt < kReadAttempts) {
      OMBEL_MSG("%s: I2C byte read error - Retrying.\n");
    } else {
      OMBEL_MSG("%s: I2C byte read error.\n");
      // Returns directly because ownership was already given back above; leaving the loop would
      // release it a second time.
      return status;
    }
  }
  ReleaseBus(hw);
  return status;
}

OMBEL_STATUS ombel_write_i2c_byte_generic(OMBEL_HW* hw, std::uint8_t offset, std::uint8_t device_address,
                                          std::uint8_t data) {
  OMBEL_ENTER();
  if (AcquireBus(hw) != OMBEL_SUCCESS) return OMBEL_HOSMI_I2C_BUSY;
  ombel_i2c_start(hw);
  OMBEL_STATUS status = ombel_clock_out_i2c_byte(hw, device_address);
  if (status == OMBEL_SUCCESS) status = ombel_get_i2c_ack(hw);
  if (status == OMBEL_SUCCESS) status = ombel_clock_out_i2c_byte(hw, offset);
  if (status == OMBEL_SUCCESS) status = ombel_get_i2c_ack(hw);
  if (status == OMBEL_SUCCESS) status = ombel_clock_out_i2c_byte(hw, data);
  if (status == OMBEL_SUCCESS) status = ombel_get_i2c_ack(hw);
  if (status == OMBEL_SUCCESS) {
    ombel_i2c_stop(hw);
  } else {
    // Done while ownership is still held, so the recovery pulses cannot mix with another owner's
    // transfer.
    ombel_i2c_bus_clear(hw);
    OMBEL_MSG("%s: I2C byte write error.\n");
  }
  ReleaseBus(hw);
  return status;
}

// ---- thermal sensors ----

OMBEL_STATUS ombel_init_thermal_sensor_thresh_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Only function 0 of this MAC type handles the sensors; other callers leave with their entries
  // untouched.
  if (!FennetFunctionZero(hw)) return OMBEL_HOSMI_THERMAL_NOT_SUPPORTED;
  OMBEL_THERMAL_SENSOR* sensors = hw->mac.thermal_sensors;
  for (std::uint32_t i = 0; i < OMBEL_THERMAL_SENSOR_COUNT; ++i) sensors[i] = OMBEL_THERMAL_SENSOR{};
  sensors[0].location = 1;
  sensors[0].high_threshold = static_cast<std::uint8_t>(ombel_rd32(hw, kThermalThreshHigh));
  sensors[0].low_threshold = static_cast<std::uint8_t>(ombel_rd32(hw, kThermalThreshLow));
  std::uint16_t table = 0, config = 0;
  bool present = false;
  const OMBEL_STATUS status = FindThermalTable(hw, &table, &config, &present);
  if (status != OMBEL_SUCCESS || !present) return status;
  const std::uint8_t delta = static_cast<std::uint8_t>((config >> 6) & 0x1F);
  const std::uint16_t count = config & 0x7;
  for (std::uint16_t i = 1; i <= count; ++i) {
    bool ok = false;
    // The sum is kept in 32 bits: a table at 0xFFFE with i = 3 gives 0x10001, which the range
    // check sees as it is, where 16 bits would wrap to word 1.
    const std::uint16_t word = ReadTableWord(hw, static_cast<std::uint32_t>(table) + i, &ok);
    if (!ok) break;
    const auto threshold = static_cast<std::uint8_t>(word & 0xFF);
    const std::uint8_t location = (word >> 8) & 0x3;
    const std::uint8_t index = (word >> 10) & 0xF;
    // For a word of 0x0A64 the location is 2, the index 2 and the threshold 100, so 100 goes to
    // register 0x1A. With a delta of 5 the entry gets 100 as its high and 95 as its low threshold.
    // A failed write is ignored and the loop goes on.
    if (hw->phy.ops.write_i2c_byte != nullptr)
      (void)hw->phy.ops.write_i2c_byte(hw, kThresholdRegister[location], kSensorAddress, threshold);
    // The count field can reach 7, so this keeps i inside the sensor array. An index of 0 leaves
    // the entry cleared, though its threshold was still sent to the device.
    if (i < OMBEL_THERMAL_SENSOR_COUNT && index != 0) {
      sensors[i].location = index;
      sensors[i].high_threshold = threshold;
      sensors[i].low_threshold = static_cast<std::uint8_t>(threshold - delta);
    }
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_get_thermal_sensor_data_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (!FennetFunctionZero(hw)) return OMBEL_HOSMI_THERMAL_NOT_SUPPORTED;
  OMBEL_THERMAL_SENSOR* sensors = hw->mac.thermal_sensors;
  // Read before the table lookup, so the internal temperature is fresh even when there is no
  // usable table.
  sensors[0].temperature = static_cast<std::uint8_t>(ombel_rd32(hw, kThermalStatus));
  std::uint16_t table = 0, config = 0;
  bool present = false;
  const OMBEL_STATUS status = FindThermalTable(hw, &table, &config, &present);
  if (status != OMBEL_SUCCESS || !present) return status;
  std::uint16_t n = config & 0x7;
  // Keeps the loop inside the sensor array when the table claims more entries than it holds.
  if (n > OMBEL_THERMAL_SENSOR_COUNT) n = OMBEL_THERMAL_SENSOR_COUNT;
  for (std::uint16_t i = 1; i < n; ++i) {
    bool ok = false;
    const std::uint16_t word = ReadTableWord(hw, static_cast<std::uint32_t>(table) + i, &ok);
    if (!ok) break;
    const std::uint8_t location = (word >> 8) & 0x3;
    const std::uint8_t index = (word >> 10) & 0xF;
    // The status of the read is dropped so that one silent device does not stop the rest; success
    // from this function therefore does not prove that each external reading is new.
    if (index != 0 && hw->phy.ops.read_i2c_byte != nullptr)
      (void)hw->phy.ops.read_i2c_byte(hw, kTemperatureRegister[location], kSensorAddress, &sensors[i].temperature);
  }
  return OMBEL_SUCCESS;
}
