// The two-wire bus to the pluggable module (and the MendoEM_x link device),
// driven bit by bit through the I2C control register of the record's
// register table: line primitives with clock stretching, start/stop, bytes
// with acknowledge, bus recovery, random byte read/write with retries under
// the PHY semaphore, the combined 16-bit register access with its checksum
// and the Frandle bus shared by two ports through SDP request/grant pins.
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"

namespace {

// Bus timing, microseconds.
constexpr std::uint32_t kStartSetup = 5;
constexpr std::uint32_t kStartHold = 4;
constexpr std::uint32_t kClockLow = 5;
constexpr std::uint32_t kClockHigh = 4;
// The timed steps of a stop: the clock stays high this long before data rises, and kBusFree then
// keeps the bus idle before a new start can follow.
constexpr std::uint32_t kStopSetup = 4;
constexpr std::uint32_t kBusFree = 5;
constexpr std::uint32_t kDataSettle = 3;
constexpr std::uint32_t kClockFall = 1;
constexpr std::uint32_t kClockRiseStep = 1;
// With kClockRiseStep this bounds the wait for a stretched clock to 500 rounds of at least 1 us
// each, so a line stuck low cannot hang the driver.
constexpr int kClockStretchTries = 500;
constexpr int kAckSamples = 10;
// Nine pulses cover the eight data bits of a byte plus its acknowledge, enough for a slave
// interrupted in mid-byte to finish and let go of the data line.
constexpr int kBusClearPulses = 9;
constexpr std::uint32_t kRetryPauseMs = 100;

// Extended SDP control: bus request (SDP0) and grant (SDP1) of the shared bus.
constexpr std::uint32_t kEsdp = 0x00020;
constexpr std::uint32_t kBusRequest = 1u << 0;
constexpr std::uint32_t kBusGrant = 1u << 1;
// 200 polls spaced 5 ms apart give the other holder about one second to hand over the bus.
constexpr int kGrantPolls = 200;
constexpr std::uint32_t kGrantPollMs = 5;

// Both device addresses are in 8-bit form with the read bit clear; the read paths set bit 0
// themselves, so 0xA0 becomes 0xA1 on the wire.
constexpr std::uint8_t kModuleAddress = 0xA0;
constexpr std::uint8_t kDiagAddress = 0xA2;

// The control register's bits of this generation (0: the bit does not exist).
struct Lines {
  // A mask of 0 makes the ORs and clears below harmless, so most line primitives need no test for
  // the hardware generation. The _n bits are active low: setting one stops the adapter from
  // driving that line.
  std::uint32_t reg, clk_in, clk_out, data_in, data_out, data_oe_n, bb_en, clk_oe_n;
};
Lines LinesOf(const VARN_HW* hw) {
  return {varn_reg(hw, VARN_REG_I2CCTL),       varn_reg(hw, VARN_REG_I2C_CLK_IN),
          varn_reg(hw, VARN_REG_I2C_CLK_OUT),  varn_reg(hw, VARN_REG_I2C_DATA_IN),
          varn_reg(hw, VARN_REG_I2C_DATA_OUT), varn_reg(hw, VARN_REG_I2C_DATA_OE_N),
          varn_reg(hw, VARN_REG_I2C_BB_EN),    varn_reg(hw, VARN_REG_I2C_CLK_OE_N)};
}

// The flush pushes the write out to the device, so that a delay after this call is measured from
// the real change of the line and not from a write still on its way.
void Put(VARN_HW* hw, const Lines& l, std::uint32_t value) {
  varn_wr32(hw, l.reg, value);
  varn_flush(hw);
}

// value is the caller's working copy of the control register and is updated in place, so the next
// primitive builds on the levels set here. Nothing is returned: if the line is still low after the
// last round, the caller carries on without being told.
void RaiseClock(VARN_HW* hw, std::uint32_t* value) {
  const Lines l = LinesOf(hw);
  // Where the clock has an output-enable bit, the driver has to stop driving the line first, or a
  // slave could not hold it low.
  if (l.clk_oe_n != 0) {
    *value |= l.clk_oe_n;
    varn_wr32(hw, l.reg, *value);
  }
  // A slave may hold the clock low (stretching): wait until the line is high.
  for (int i = 0; i < kClockStretchTries; ++i) {
    *value |= l.clk_out;
    Put(hw, l, *value);
    varn_usec_delay(kClockRiseStep);
    if ((varn_rd32(hw, l.reg) & l.clk_in) != 0) break;
  }
}

void LowerClock(VARN_HW* hw, std::uint32_t* value) {
  const Lines l = LinesOf(hw);
  *value &= ~(l.clk_out | l.clk_oe_n);
  Put(hw, l, *value);
  varn_usec_delay(kClockFall);
}

// Call it with the clock low for ordinary bits, because a data change while the clock is high is a
// start or stop condition. Sending a 0 cannot fail; sending a 1 is checked by reading the line
// back, since another device may be pulling it low.
VARN_STATUS SetData(VARN_HW* hw, std::uint32_t* value, bool bit) {
  const Lines l = LinesOf(hw);
  if (bit) *value |= l.data_out;
  else *value &= ~l.data_out;
  *value &= ~l.data_oe_n;
  Put(hw, l, *value);
  varn_usec_delay(kDataSettle);
  if (!bit) return VARN_SUCCESS;
  // The line is released before the read-back, so that data_in shows what the bus holds and not
  // the level the adapter itself drives.
  if (l.data_oe_n != 0) {
    *value |= l.data_oe_n;
    Put(hw, l, *value);
  }
  *value = varn_rd32(hw, l.reg);
  if (((*value & l.data_in) != 0) != bit) {
    varn_debug("%s: Error - I2C data was not set to %X.\n", "varn_set_i2c_data", bit ? 1u : 0u);
    return VARN_ERR_I2C;
  }
  return VARN_SUCCESS;
}

// Lets go of the data line so that the slave can drive it.
void ReleaseData(VARN_HW* hw, std::uint32_t* value) {
  const Lines l = LinesOf(hw);
  *value |= l.data_out | l.data_oe_n;
  Put(hw, l, *value);
}

// A start condition is data falling while the clock is high. Data is raised before the clock, so
// calling this in mid-transfer with the clock low gives a repeated start and no stop. It leaves
// the clock low, ready for the first bit. Failures to raise data are ignored here and show up in
// the bytes that follow.
void Start(VARN_HW* hw) {
  const Lines l = LinesOf(hw);
  std::uint32_t value = varn_rd32(hw, l.reg) | l.bb_en;
  (void)SetData(hw, &value, true);
  RaiseClock(hw, &value);
  varn_usec_delay(kStartSetup);
  (void)SetData(hw, &value, false);
  varn_usec_delay(kStartHold);
  LowerClock(hw, &value);
  varn_usec_delay(kClockLow);
}

// A stop condition is data rising while the clock is high. The clock must be low on entry, as
// Start and the bit routines leave it; otherwise pulling data low would itself look like a start.
void Stop(VARN_HW* hw) {
  const Lines l = LinesOf(hw);
  std::uint32_t value = varn_rd32(hw, l.reg);
  (void)SetData(hw, &value, false);
  RaiseClock(hw, &value);
  varn_usec_delay(kStopSetup);
  (void)SetData(hw, &value, true);
  varn_usec_delay(kBusFree);
  // Generations with these extra bits leave bit-bang mode here and release both lines; Start sets
  // bb_en again for the next transfer.
  if ((l.bb_en | l.data_oe_n | l.clk_oe_n) != 0) {
    value &= ~l.bb_en;
    value |= l.data_oe_n | l.clk_oe_n;
    Put(hw, l, value);
  }
}

// Puts the bit on the line while the clock is low, then pulses the clock so that the slave samples
// it. If a 1 cannot be set, the clock is never raised and the slave does not see the bit.
VARN_STATUS ClockOutBit(VARN_HW* hw, bool bit) {
  std::uint32_t value = varn_rd32(hw, LinesOf(hw).reg);
  if (SetData(hw, &value, bit) != VARN_SUCCESS) {
    varn_debug("%s: I2C data was not set to %X\n", "varn_clock_out_i2c_bit", bit ? 1u : 0u);
    return VARN_ERR_I2C;
  }
  RaiseClock(hw, &value);
  varn_usec_delay(kClockHigh);
  LowerClock(hw, &value);
  varn_usec_delay(kClockLow);
  return VARN_SUCCESS;
}

bool ClockInBit(VARN_HW* hw) {
  const Lines l = LinesOf(hw);
  std::uint32_t value = varn_rd32(hw, l.reg);
  // The adapter must not drive data while the slave answers, or the sample would show the
  // adapter's own level.
  if (l.data_oe_n != 0) ReleaseData(hw, &value);
  RaiseClock(hw, &value);
  varn_usec_delay(kClockHigh);
  // The sample is taken while the clock is high, the only phase in which the slave keeps data
  // stable.
  value = varn_rd32(hw, l.reg);
  const bool bit = (value & l.data_in) != 0;
  LowerClock(hw, &value);
  varn_usec_delay(kClockLow);
  return bit;
}

// The highest bit goes first: 0xA0 is sent as 1, 0, 1, 0, 0, 0, 0, 0. The loop ends at the first
// bit that fails.
VARN_STATUS ClockOutByte(VARN_HW* hw, std::uint8_t byte) {
  VARN_STATUS status = VARN_SUCCESS;
  for (int bit = 7; bit >= 0 && status == VARN_SUCCESS; --bit) status = ClockOutBit(hw, ((byte >> bit) & 1) != 0);
  // Data is released even after a failed bit, because the ninth clock belongs to the slave, which
  // acknowledges by pulling the line low.
  std::uint32_t value = varn_rd32(hw, LinesOf(hw).reg);
  ReleaseData(hw, &value);
  return status;
}

std::uint8_t ClockInByte(VARN_HW* hw) {
  std::uint8_t byte = 0;
  for (int i = 0; i < 8; ++i) byte = static_cast<std::uint8_t>(byte << 1 | (ClockInBit(hw) ? 1 : 0));
  return byte;
}

// Runs the ninth clock of a written byte. Data low means acknowledged; it is sampled up to ten
// times, 1 us apart, to allow for a slow slave. The clock is lowered on both outcomes, so the
// caller can go on to a repeated start or a bus recovery.
VARN_STATUS GetAck(VARN_HW* hw) {
  const Lines l = LinesOf(hw);
  std::uint32_t value = varn_rd32(hw, l.reg);
  if (l.data_oe_n != 0) ReleaseData(hw, &value);
  RaiseClock(hw, &value);
  varn_usec_delay(kClockHigh);
  bool nack = true;
  for (int i = 0; i < kAckSamples && nack; ++i) {
    value = varn_rd32(hw, l.reg);
    nack = (value & l.data_in) != 0;
    varn_usec_delay(1);
  }
  VARN_STATUS status = VARN_SUCCESS;
  if (nack) {
    varn_debug("%s: I2C ack was not received.\n", "varn_get_i2c_ack");
    status = VARN_ERR_I2C;
  }
  LowerClock(hw, &value);
  varn_usec_delay(kClockLow);
  return status;
}

VARN_STATUS WriteByteWithAck(VARN_HW* hw, std::uint8_t byte) {
  const VARN_STATUS status = ClockOutByte(hw, byte);
  if (status != VARN_SUCCESS) return status;
  return GetAck(hw);
}

VARN_STATUS ReadByteWithAck(VARN_HW* hw, std::uint8_t* byte) {
  *byte = ClockInByte(hw);
  // Driving a 0 in the ninth clock asks the slave for another byte. As SetData does not verify a
  // 0, this step cannot fail.
  return ClockOutBit(hw, false);
}

// With lock false nothing is taken, so the caller must already hold the semaphore of
// phy.semaphore_mask. GiveBus has to get the same flag, or the semaphore would leak or be released
// under its real holder.
bool TakeBus(VARN_HW* hw, bool lock) {
  return !lock || varn_mac_acquire_swfw_sync(hw, hw->phy.semaphore_mask) == VARN_SUCCESS;
}
void GiveBus(VARN_HW* hw, bool lock) {
  if (lock) varn_mac_release_swfw_sync(hw, hw->phy.semaphore_mask);
}

// Runs steps until one fails; the status of the failing one.
template <typename... Steps>
VARN_STATUS Chain(Steps... steps) {
  // The comma fold runs the steps from left to right; once one has failed, the remaining ones are
  // skipped and nothing more goes out on the wire.
  VARN_STATUS status = VARN_SUCCESS;
  ((status = status == VARN_SUCCESS ? steps() : status), ...);
  return status;
}

}  // namespace

// Ones' complement addition: the carry out of bit 7 is added back at the bottom. For example 0xF0
// + 0x20 = 0x110, which becomes 0x11.
std::uint8_t varn_i2c_checksum_add(std::uint8_t a, std::uint8_t b) {
  const unsigned sum = static_cast<unsigned>(a) + b;
  return static_cast<std::uint8_t>((sum + (sum >> 8)) & 0xFF);
}

// Recognises the first read of a module's identification while none is known to be plugged in; the
// byte read uses this to choose its number of tries.
bool varn_is_module_probe(const VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr) {
  return offset == 0 && dev_addr == kModuleAddress && hw->phy.sfp_type == VARN_SFP_NOT_PRESENT;
}

// Clocks a stuck slave free after a failed transfer, then sends a start and a stop to return the
// bus to idle. Data is kept high during the pulses, and a failure to raise it is ignored because a
// slave holding it low is the very case being cured.
void varn_i2c_bus_clear(VARN_HW* hw) {
  varn_entering("varn_i2c_bus_clear");
  Start(hw);
  std::uint32_t value = varn_rd32(hw, LinesOf(hw).reg);
  (void)SetData(hw, &value, true);
  for (int i = 0; i < kBusClearPulses; ++i) {
    RaiseClock(hw, &value);
    varn_usec_delay(kClockHigh);
    LowerClock(hw, &value);
    varn_usec_delay(kClockLow);
  }
  Start(hw);
  Stop(hw);
}

// Each try writes the device address and the offset, then turns the bus round with a repeated
// start and the address with its read bit set. *data can be overwritten by a failed try, so it
// counts only on VARN_SUCCESS. If the semaphore is lost to someone else between tries,
// VARN_ERR_SWFW_SYNC replaces the earlier bus error.
VARN_STATUS varn_read_i2c_byte_generic_int(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr,
                                           std::uint8_t* data, bool lock) {
  varn_entering("varn_read_i2c_byte_generic_int");
  if (data == nullptr) return VARN_ERR_PARAM;
  int tries = hw->mac.type >= VARN_MAC_MENDO ? 3 : 10;
  if (varn_is_module_probe(hw, offset, dev_addr)) tries = 10;
  VARN_STATUS status = VARN_SUCCESS;
  for (int attempt = 1;; ++attempt) {
    if (!TakeBus(hw, lock)) return VARN_ERR_SWFW_SYNC;
    Start(hw);
    status = Chain([&] { return WriteByteWithAck(hw, dev_addr); }, [&] { return WriteByteWithAck(hw, offset); },
                   [&] {
                     Start(hw);
                     return WriteByteWithAck(hw, static_cast<std::uint8_t>(dev_addr | 1));
                   },
                   [&] {
                     *data = ClockInByte(hw);
                     // A 1 in the ninth clock is a not-acknowledge: it tells the slave that no
                     // further byte is wanted, so that it frees the data line for the stop.
                     return ClockOutBit(hw, true);
                   });
    if (status == VARN_SUCCESS) {
      Stop(hw);
      GiveBus(hw, lock);
      return VARN_SUCCESS;
    }
    varn_i2c_bus_clear(hw);
    // The semaphore is given back before the pause, so that other users can get in between tries.
    // With lock false the caller keeps holding it and the next try follows at once.
    if (lock) {
      GiveBus(hw, lock);
      varn_msec_delay(kRetryPauseMs);
    }
    if (attempt >= tries) {
      varn_debug("%s: I2C byte read error.\n", "varn_read_i2c_byte_generic_int");
      return status;
    }
    varn_debug("%s: I2C byte read error - Retrying.\n", "varn_read_i2c_byte_generic_int");
  }
}

// Unlike the read, a write is tried once; a failure recovers the bus and is handed to the caller,
// who decides whether to repeat it.
VARN_STATUS varn_write_i2c_byte_generic_int(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr,
                                            std::uint8_t data, bool lock) {
  varn_entering("varn_write_i2c_byte_generic_int");
  if (!TakeBus(hw, lock)) return VARN_ERR_SWFW_SYNC;
  Start(hw);
  const VARN_STATUS status = Chain([&] { return WriteByteWithAck(hw, dev_addr); },
                                   [&] { return WriteByteWithAck(hw, offset); },
                                   [&] { return WriteByteWithAck(hw, data); });
  if (status == VARN_SUCCESS) {
    Stop(hw);
  } else {
    varn_i2c_bus_clear(hw);
    varn_debug("%s: I2C byte write error.\n", "varn_write_i2c_byte_generic_int");
  }
  GiveBus(hw, lock);
  return status;
}

VARN_STATUS varn_read_i2c_byte_locked(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr, std::uint8_t* data) {
  return varn_read_i2c_byte_generic_int(hw, offset, dev_addr, data, true);
}
VARN_STATUS varn_read_i2c_byte_nolock(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr, std::uint8_t* data) {
  return varn_read_i2c_byte_generic_int(hw, offset, dev_addr, data, false);
}
VARN_STATUS varn_write_i2c_byte_locked(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr, std::uint8_t data) {
  return varn_write_i2c_byte_generic_int(hw, offset, dev_addr, data, true);
}
VARN_STATUS varn_write_i2c_byte_nolock(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr, std::uint8_t data) {
  return varn_write_i2c_byte_generic_int(hw, offset, dev_addr, data, false);
}

// Goes through the operation table, so a board whose bus is shared between ports gets its own
// access routine. An unset entry yields VARN_NOT_IMPLEMENTED.
VARN_STATUS varn_read_i2c_eeprom_generic(VARN_HW* hw, std::uint8_t offset, std::uint8_t* data) {
  if (hw->phy.ops.read_i2c_byte == nullptr) return VARN_NOT_IMPLEMENTED;
  return hw->phy.ops.read_i2c_byte(hw, offset, kModuleAddress, data);
}
VARN_STATUS varn_write_i2c_eeprom_generic(VARN_HW* hw, std::uint8_t offset, std::uint8_t data) {
  if (hw->phy.ops.write_i2c_byte == nullptr) return VARN_NOT_IMPLEMENTED;
  return hw->phy.ops.write_i2c_byte(hw, offset, kModuleAddress, data);
}
VARN_STATUS varn_read_i2c_diag_generic(VARN_HW* hw, std::uint8_t offset, std::uint8_t* data) {
  if (hw->phy.ops.read_i2c_byte == nullptr) return VARN_NOT_IMPLEMENTED;
  return hw->phy.ops.read_i2c_byte(hw, offset, kDiagAddress, data);
}

VARN_STATUS varn_read_i2c_combined_generic_int(VARN_HW* hw, std::uint8_t dev_addr, std::uint16_t reg,
                                               std::uint16_t* value, bool lock) {
  varn_entering("varn_read_i2c_combined_generic_int");
  if (value == nullptr) return VARN_ERR_PARAM;
  // Register bits 8 to 14 move to bits 1 to 7, and bit 0 marks a read; bit 15 does not fit and is
  // dropped. Register 0x1234 gives high 0x25 and low 0x34, whose sum 0x59 is inverted to the
  // checksum 0xA6.
  const auto high = static_cast<std::uint8_t>(((reg >> 7) & 0xFE) | 1);
  const auto low = static_cast<std::uint8_t>(reg & 0xFF);
  const auto checksum = static_cast<std::uint8_t>(~varn_i2c_checksum_add(high, low));
  constexpr int kTries = 3;
  for (int attempt = 1;; ++attempt) {
    if (!TakeBus(hw, lock)) return VARN_ERR_SWFW_SYNC;
    std::uint8_t hi = 0, lo = 0;
    Start(hw);
    const VARN_STATUS status = Chain([&] { return WriteByteWithAck(hw, dev_addr); },
                                     [&] { return WriteByteWithAck(hw, high); },
                                     [&] { return WriteByteWithAck(hw, low); },
                                     [&] { return WriteByteWithAck(hw, checksum); },
                                     [&] {
                                       Start(hw);
                                       return WriteByteWithAck(hw, static_cast<std::uint8_t>(dev_addr | 1));
                                     },
                                     [&] { return ReadByteWithAck(hw, &hi); },
                                     [&] { return ReadByteWithAck(hw, &lo); },
                                     [&] {
                                       (void)ClockInByte(hw);  // the slave's checksum, not compared
                                       return ClockOutBit(hw, false);
                                     });
    if (status == VARN_SUCCESS) {
      Stop(hw);
      GiveBus(hw, lock);
      *value = static_cast<std::uint16_t>(hi << 8 | lo);
      return VARN_SUCCESS;
    }
    varn_i2c_bus_clear(hw);
    // Each round gives the semaphore back because the next one takes it again at the top of the
    // loop.
    GiveBus(hw, lock);
    if (attempt >= kTries) {
      varn_debug("%s: I2C byte read combined error.\n", "varn_read_i2c_combined_generic_int");
      return VARN_ERR_I2C;
    }
    varn_debug("%s: I2C byte read combined error - Retrying.\n", "varn_read_i2c_combined_generic_int");
  }
}

VARN_STATUS varn_write_i2c_combined_generic_int(VARN_HW* hw, std::uint8_t dev_addr, std::uint16_t reg,
                                                std::uint16_t value, bool lock) {
  varn_entering("varn_write_i2c_combined_generic_int");
  // Same layout as in the combined read, but bit 0 stays clear to mark a write, and the checksum
  // also covers the value. Register 0x1234 with value 0xABCD sums 0x24, 0x34, 0xAB and 0xCD to
  // 0xD1, so 0x2E is sent.
  const auto high = static_cast<std::uint8_t>((reg >> 7) & 0xFE);
  const auto low = static_cast<std::uint8_t>(reg & 0xFF);
  const auto vhi = static_cast<std::uint8_t>(value >> 8);
  const auto vlo = static_cast<std::uint8_t>(value & 0xFF);
  const auto checksum = static_cast<std::uint8_t>(
      ~varn_i2c_checksum_add(varn_i2c_checksum_add(varn_i2c_checksum_add(high, low), vhi), vlo));
  if (!TakeBus(hw, lock)) return VARN_ERR_SWFW_SYNC;
  Start(hw);
  const VARN_STATUS status =
      Chain([&] { return WriteByteWithAck(hw, dev_addr); }, [&] { return WriteByteWithAck(hw, high); },
            [&] { return WriteByteWithAck(hw, low); }, [&] { return WriteByteWithAck(hw, vhi); },
            [&] { return WriteByteWithAck(hw, vlo); }, [&] { return WriteByteWithAck(hw, checksum); });
  if (status == VARN_SUCCESS) {
    Stop(hw);
    GiveBus(hw, lock);
    return VARN_SUCCESS;
  }
  varn_i2c_bus_clear(hw);
  GiveBus(hw, lock);
  varn_debug("%s: I2C byte write combined error.\n", "varn_write_i2c_combined_generic_int");
  return VARN_ERR_I2C;
}

namespace {

// Wins the shared bus, runs the access, and always drops the request.
template <typename Access>
VARN_STATUS OnSharedBus(VARN_HW* hw, Access access) {
  if (!hw->phy.shared_i2c_bus) return access();
  // Only the request bit is changed; the other pins in this register keep their state.
  varn_wr32(hw, kEsdp, varn_rd32(hw, kEsdp) | kBusRequest);
  varn_flush(hw);
  bool granted = false;
  for (int i = 0; i < kGrantPolls; ++i) {
    if ((varn_rd32(hw, kEsdp) & kBusGrant) != 0) {
      granted = true;
      break;
    }
    varn_msec_delay(kGrantPollMs);
  }
  // This status stands when the grant never comes; the access is then not run at all.
  VARN_STATUS status = VARN_ERR_I2C;
  if (granted) status = access();
  else varn_debug("%s: Driver can't access resource, acquiring I2C bus timeout.\n", "varn_i2c_shared_bus");
  // Reached after success, failure and timeout alike; a request left standing would keep the other
  // port off the bus.
  varn_wr32(hw, kEsdp, varn_rd32(hw, kEsdp) & ~kBusRequest);
  varn_flush(hw);
  return status;
}

}  // namespace

VARN_STATUS varn_read_i2c_byte_frandle(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr, std::uint8_t* data) {
  varn_entering("varn_read_i2c_byte_frandle");
  // The grant is won first and the semaphore is taken inside it, for each try anew, so the request
  // stays up across all retries and their pauses.
  return OnSharedBus(hw, [&] { return varn_read_i2c_byte_generic_int(hw, offset, dev_addr, data, true); });
}

VARN_STATUS varn_write_i2c_byte_frandle(VARN_HW* hw, std::uint8_t offset, std::uint8_t dev_addr, std::uint8_t data) {
  varn_entering("varn_write_i2c_byte_frandle");
  return OnSharedBus(hw, [&] { return varn_write_i2c_byte_generic_int(hw, offset, dev_addr, data, true); });
}
