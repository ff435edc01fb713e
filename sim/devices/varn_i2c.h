// The two-wire bus behind a simulated 10G controller's bit-bang register
// (0x00028 on Sulvek, Frandle and Yarvel: clock in/out 0x1/0x2, data in/out
// 0x4/0x8; 0x15F5C on the Mendo family: clock in 0x4000, clock out 0x200,
// data in 0x1000, data out 0x400, data output-enable 0x800 (active low), bit
// bang enable 0x100, clock output-enable 0x2000 (active low)).
//
// The lines are open drain: a line is low when the host or a slave pulls
// it. The slaves watch the lines: a data edge while the clock is high is a
// start or stop condition, the data is sampled on the clock's rising edge
// and a slave changes what it drives on the falling edge. Slaves: the
// module's serial-ID EEPROM at 0xA0 and its diagnostics at 0xA2 (plain
// storage with an address pointer; present only with a module) and a
// register device with 16-bit registers reached by the combined access
// (register bytes and a one's-complement checksum; a wrong checksum is not
// acknowledged). A slave may stretch the clock after each acknowledge.
// Knob "stuck": at power-up the module is half-way through sending a zero
// byte, holding the data line low until enough clocks end the byte and a
// missing acknowledge frees it.
//
// A thermal chip at 0xF8 (knob): byte registers reached like the EEPROMs
// (pointer, then data); the temperatures of its four sensors read at 0x00,
// 0x01, 0x23 and 0x2A and ignore writes, every other register is storage
// (the limits at 0x20, 0x19, 0x1A and 0x30).
//
// On Frandle the extended SDP register 0x00020 carries the shared bus's
// request (bit 0, software) and grant (bit 1, the arbiter; knob "grant"),
// the cage's module-present pin (bit 2, read only) and its transmit-disable
// pin (SDP3, bit 3: set, the module's laser is off and the link partner
// sees no light); on MendoEM_x and MendoEM_a the module-present pin is bit 0
// of the same register.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/devices/varn_nvm.h"

namespace sim {

// Further devices a board puts on the bus (the MendoEM_x SFP port's retimer
// and port expander): byte registers reached like the EEPROMs (pointer, then
// data), or 16-bit registers reached by the combined access.
class VarnI2cBoard {
 public:
  virtual ~VarnI2cBoard() = default;
  virtual bool HasByteDevice(std::uint8_t address) const = 0;
  virtual bool HasWordDevice(std::uint8_t address) const = 0;
  virtual std::uint8_t ReadByte(std::uint8_t address, std::uint8_t reg) = 0;
  virtual void WriteByte(std::uint8_t address, std::uint8_t reg, std::uint8_t value) = 0;
  virtual std::uint16_t ReadWord(std::uint8_t address, std::uint16_t reg) = 0;
  virtual void WriteWord(std::uint8_t address, std::uint16_t reg, std::uint16_t value) = 0;
};

struct VarnI2cConfig {
  bool module_present = false;
  std::array<std::uint8_t, 256> serial_id{};   // 0xA0
  std::array<std::uint8_t, 256> diagnostics{};  // 0xA2
  std::uint8_t register_device = 0;             // 8-bit address of the 16-bit register device; 0: none
  bool stuck = false;
  std::uint64_t stretch_ns = 0;                 // clock held low after each acknowledge
  bool grant = true;                            // the shared bus's arbiter grants requests
  bool thermal_chip = false;                    // the thermal chip at 0xF8
  std::array<std::uint8_t, 4> thermal_temperatures{};
};

class VarnI2c {
 public:
  VarnI2c(VarnGeneration generation, VarnI2cConfig config);

  bool Read(std::uint32_t offset, std::uint32_t* value);
  bool Write(std::uint32_t offset, std::uint32_t value);

  // What the bus saw, oldest first: 'S' start, 'P' stop, 'c' a clock pulse
  // (rise and fall with no condition between them).
  const std::string& events() const { return events_; }
  // Bytes the host sent, address bytes included, with the acknowledge given.
  struct Sent {
    std::uint8_t byte;
    bool acked;
  };
  const std::vector<Sent>& sent() const { return sent_; }
  void Forget() {
    events_.clear();
    sent_.clear();
  }
  std::uint8_t serial_id(std::uint8_t offset) const { return config_.serial_id[offset]; }
  // The cage: a module plugged in with its serial-ID bytes, or pulled out.
  void Plug(const std::array<std::uint8_t, 256>& serial_id);
  void Unplug() { config_.module_present = false; }
  bool module_present() const { return config_.module_present; }
  // The Frandle cage's transmit-disable pin is driven high: the laser is off.
  bool transmitter_disabled() const;
  std::uint8_t thermal_register(std::uint8_t reg) const { return thermal_[reg]; }
  void set_temperature(int sensor, std::uint8_t value);
  std::uint16_t register_value(std::uint16_t reg) const;
  void set_register_value(std::uint16_t reg, std::uint16_t value);
  bool data_line();
  std::uint32_t control_offset() const { return bits_.reg; }
  // The board's further devices (null: none); the board outlives the bus.
  void AttachBoard(VarnI2cBoard* board) { board_ = board; }

 private:
  struct Bits {
    std::uint32_t reg, clk_in, clk_out, data_in, data_out, data_oe_n, bb_en, clk_oe_n;
  };
  enum class State : std::uint8_t { kIdle, kReceive, kAckOut, kSend, kAckIn };
  enum class Target : std::uint8_t { kNone, kSerialId, kDiagnostics, kRegisters, kThermal, kBoardBytes, kBoardWords };

  bool HostClock() const;
  bool HostData() const;
  bool Clock();
  void Settle();
  void Lines(bool old_clock, bool old_data);
  void Rise();
  void Fall();
  void ByteReceived();
  std::uint8_t NextByte();
  void Log(char c);

  VarnGeneration generation_;
  VarnI2cConfig config_;
  Bits bits_;
  std::uint32_t control_ = 0;
  std::uint32_t esdp_ = 0;
  std::uint64_t stretch_until_ns_ = 0;
  bool clock_line_ = true;   // as last seen by the slaves
  bool data_line_ = true;
  bool slave_low_ = false;   // a slave pulls the data line
  bool pulse_open_ = false;
  State state_ = State::kIdle;
  Target target_ = Target::kNone;
  bool first_byte_ = true;   // the next received byte is an address byte
  bool reading_ = false;
  std::uint8_t shift_ = 0;
  int bits_done_ = 0;
  bool ack_ = false;
  std::uint8_t out_ = 0;
  // Address pointer of each EEPROM and the register device's state.
  std::uint8_t pointer_[2] = {0, 0};
  std::uint8_t thermal_pointer_ = 0;
  std::array<std::uint8_t, 256> thermal_{};
  std::vector<std::uint8_t> frame_;   // bytes of the current write to the register device
  std::uint16_t latched_reg_ = 0;
  std::vector<std::uint8_t> reply_;
  std::size_t reply_at_ = 0;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> registers_;
  VarnI2cBoard* board_ = nullptr;
  std::uint8_t board_address_ = 0;
  std::uint8_t board_pointer_ = 0;
  std::string events_;
  std::vector<Sent> sent_;
};

}  // namespace sim
