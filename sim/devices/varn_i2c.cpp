/*
 * Models the slaves' side of a bit-banged I2C bus: register writes move the clock and data lines,
 * and a state machine turns their edges into bytes, acknowledges and device accesses. Write hands
 * the earlier levels to Lines, which finds start and stop conditions or calls Rise and Fall. The
 * eighth falling edge of a received byte leads to ByteReceived, and NextByte supplies what a slave
 * sends. Time matters only for clock stretching, so accesses that look at the lines call Settle
 * first to catch up.
 */
#include "sim/devices/varn_i2c.h"

#include "sim/clock.h"

namespace sim {

namespace {

constexpr std::uint32_t kEsdp = 0x00020;
constexpr std::uint32_t kBusRequest = 1u << 0;
constexpr std::uint32_t kBusGrant = 1u << 1;
constexpr std::uint32_t kModulePresent = 1u << 2;
constexpr std::uint32_t kTransmitDisable = 1u << 3;   // Frandle cage pin SDP3
constexpr std::uint32_t kModulePresentMendoEm = 1u << 0;   // MendoEM_x/_a cage pin SDP0

bool MendoEm(VarnGeneration g) { return g == VarnGeneration::kMendoEmX || g == VarnGeneration::kMendoEmA; }
constexpr std::uint8_t kSerialIdAddress = 0xA0;
constexpr std::uint8_t kDiagnosticsAddress = 0xA2;
constexpr std::uint8_t kThermalAddress = 0xF8;
// Indexed by sensor number: sensor 2 reads at 0x23.
constexpr std::uint8_t kTemperatureRegister[4] = {0x00, 0x01, 0x23, 0x2A};

bool IsTemperatureRegister(std::uint8_t reg) {
  for (std::uint8_t r : kTemperatureRegister)
    if (r == reg) return true;
  return false;
}
constexpr std::size_t kVarnI2cLogLimit = 1u << 16;  // events and bytes kept for tests

// The carry is added back in at the low end: 0xF0 + 0x20 = 0x110 gives 0x11.
std::uint8_t OnesSum(std::uint8_t a, std::uint8_t b) {
  const unsigned sum = static_cast<unsigned>(a) + b;
  return static_cast<std::uint8_t>((sum + (sum >> 8)) & 0xFF);
}

}  // namespace

VarnI2c::VarnI2c(VarnGeneration generation, VarnI2cConfig config) : generation_(generation), config_(config) {
  if (VarnIsMendoFamily(generation_)) {
    bits_ = {0x15F5C, 0x4000, 0x200, 0x1000, 0x400, 0x800, 0x100, 0x2000};
    // Both output enables are active low, so setting them starts the bus with both lines released.
    control_ = bits_.data_oe_n | bits_.clk_oe_n;
  } else {
    // The zero masks say that this register has no enables; the output bits alone then decide the
    // host's levels.
    bits_ = {0x00028, 0x1, 0x2, 0x4, 0x8, 0, 0, 0};
    control_ = bits_.clk_out | bits_.data_out;
  }
  // Eight falling edges end the byte and free the data line; if the host leaves data high on the
  // ninth pulse, the machine goes idle.
  if (config_.stuck) {
    // Interrupted in the middle of sending a zero byte to an earlier reader.
    state_ = State::kSend;
    target_ = Target::kSerialId;
    reading_ = true;
    out_ = 0x00;
    bits_done_ = 0;
    slave_low_ = true;
  }
  clock_line_ = Clock();
  data_line_ = HostData() && !slave_low_;
  for (int k = 0; k < 4; ++k) thermal_[kTemperatureRegister[k]] = config_.thermal_temperatures[k];
}

void VarnI2c::set_temperature(int sensor, std::uint8_t value) {
  if (sensor >= 0 && sensor < 4) thermal_[kTemperatureRegister[sensor]] = value;
}

// On the Mendo family the host pulls the clock low only with bit-banging enabled, the output
// enabled and the output bit 0.
bool VarnI2c::HostClock() const {
  if (bits_.bb_en != 0 && (control_ & bits_.bb_en) == 0) return true;
  return (control_ & (bits_.clk_out | bits_.clk_oe_n)) != 0;
}

bool VarnI2c::HostData() const {
  if (bits_.bb_en != 0 && (control_ & bits_.bb_en) == 0) return true;
  return (control_ & (bits_.data_out | bits_.data_oe_n)) != 0;
}

// The clock is high only when neither the host nor a stretching slave holds it low.
bool VarnI2c::Clock() { return HostClock() && now_ns() >= stretch_until_ns_; }

bool VarnI2c::data_line() {
  Settle();
  return data_line_;
}

void VarnI2c::Log(char c) {
  if (events_.size() < kVarnI2cLogLimit) events_.push_back(c);
}

void VarnI2c::Settle() {
  // A slave that stopped stretching lets the clock rise by itself.
  if (!clock_line_ && Clock()) {
    clock_line_ = true;
    // data_line_ is already current: Lines stored it while the clock was still held low.
    Rise();
  }
}

// Takes the levels from before a change; control_ must already hold the new value.
void VarnI2c::Lines(bool old_clock, bool old_data) {
  const bool clock = Clock();
  const bool data = HostData() && !slave_low_;
  // A condition needs the clock high before and after. A write that moves both lines at once
  // counts as a clock edge only.
  if (old_clock && clock) {
    data_line_ = data;
    if (old_data && !data) {  // start
      Log('S');
      pulse_open_ = false;
      state_ = State::kReceive;
      first_byte_ = true;
      // Before a repeated start, Rise has already counted the clock's rise as a bit, so the
      // partial byte is thrown away.
      shift_ = 0;
      bits_done_ = 0;
      slave_low_ = false;
    } else if (!old_data && data) {  // stop
      Log('P');
      pulse_open_ = false;
      state_ = State::kIdle;
      slave_low_ = false;
    }
    return;
  }
  if (!old_clock && clock) {
    // Rise samples data_line_, so the new level must be stored first.
    data_line_ = data;
    clock_line_ = true;
    Rise();
    return;
  }
  if (old_clock && !clock) {
    clock_line_ = false;
    Fall();
  }
  // Worked out after Fall, which may have changed slave_low_. A change of data while the clock
  // stays low also ends up here.
  data_line_ = HostData() && !slave_low_;
}

void VarnI2c::Rise() {
  pulse_open_ = true;
  if (state_ == State::kReceive) {
    shift_ = static_cast<std::uint8_t>(shift_ << 1 | (data_line_ ? 1 : 0));
    ++bits_done_;
  } else if (state_ == State::kAckIn) {
    ack_ = !data_line_;
  }
}

void VarnI2c::Fall() {
  // A start or stop since the rise has closed the pulse, so it is not logged as a clock.
  if (pulse_open_) Log('c');
  pulse_open_ = false;
  switch (state_) {
    case State::kIdle:
      break;
    case State::kReceive:
      // The falling edge right after a start finds bits_done_ at 0 and does nothing.
      if (bits_done_ == 8) ByteReceived();
      break;
    case State::kAckOut:
      slave_low_ = false;
      // After a refused byte the slaves ignore the bus until the next start.
      if (!ack_) {
        state_ = State::kIdle;
        break;
      }
      // The host has just pulled the clock low, so the stretch can only delay the next rise.
      if (config_.stretch_ns != 0) stretch_until_ns_ = now_ns() + config_.stretch_ns;
      if (reading_) {
        out_ = NextByte();
        bits_done_ = 0;
        state_ = State::kSend;
        // The top bit must be on the line before the next rising edge; a 1 releases the line, a 0
        // pulls it low.
        slave_low_ = (out_ & 0x80) == 0;
      } else {
        state_ = State::kReceive;
        shift_ = 0;
        bits_done_ = 0;
      }
      break;
    case State::kSend:
      ++bits_done_;
      if (bits_done_ == 8) {
        slave_low_ = false;
        state_ = State::kAckIn;
      } else {
        // After the first pulse bits_done_ is 1 and bit 6 goes out, down to bit 0 after the
        // seventh.
        slave_low_ = ((out_ >> (7 - bits_done_)) & 1) == 0;
      }
      break;
    case State::kAckIn:
      if (ack_) {
        out_ = NextByte();
        bits_done_ = 0;
        state_ = State::kSend;
        slave_low_ = (out_ & 0x80) == 0;
      } else {
        state_ = State::kIdle;
        slave_low_ = false;
      }
      break;
  }
}

void VarnI2c::ByteReceived() {
  const std::uint8_t byte = shift_;
  if (first_byte_) {
    first_byte_ = false;
    const auto address = static_cast<std::uint8_t>(byte & 0xFE);
    reading_ = (byte & 1) != 0;
    target_ = Target::kNone;
    // The first match wins, so the board comes last. Without a module, 0xA0 and 0xA2 fall through
    // to the other devices.
    if (config_.module_present && address == kSerialIdAddress) target_ = Target::kSerialId;
    else if (config_.module_present && address == kDiagnosticsAddress) target_ = Target::kDiagnostics;
    else if (config_.register_device != 0 && address == config_.register_device) target_ = Target::kRegisters;
    else if (config_.thermal_chip && address == kThermalAddress) target_ = Target::kThermal;
    else if (board_ != nullptr && board_->HasByteDevice(address)) target_ = Target::kBoardBytes;
    else if (board_ != nullptr && board_->HasWordDevice(address)) target_ = Target::kBoardWords;
    board_address_ = address;
    ack_ = target_ != Target::kNone;
    if (!reading_) frame_.clear();
    // The value is fetched once, at the address byte, from the register latched by an earlier
    // write. 0x1234 goes out as 0x12, 0x34 and 0xB9, the complement of 0x46.
    if (reading_ && (target_ == Target::kRegisters || target_ == Target::kBoardWords)) {
      const std::uint16_t value =
          target_ == Target::kRegisters ? register_value(latched_reg_) : board_->ReadWord(address, latched_reg_);
      const auto hi = static_cast<std::uint8_t>(value >> 8), lo = static_cast<std::uint8_t>(value);
      reply_ = {hi, lo, static_cast<std::uint8_t>(~OnesSum(hi, lo))};
      reply_at_ = 0;
    }
  } else {
    frame_.push_back(byte);
    ack_ = true;
    if (target_ == Target::kSerialId || target_ == Target::kDiagnostics) {
      std::uint8_t& pointer = pointer_[target_ == Target::kSerialId ? 0 : 1];
      auto& memory = target_ == Target::kSerialId ? config_.serial_id : config_.diagnostics;
      // The pointer outlives the transfer, so a following read starts there; it wraps from 255 to
      // 0.
      if (frame_.size() == 1) pointer = byte;
      else memory[pointer++] = byte;
    } else if (target_ == Target::kThermal) {
      // A write to a temperature register is acknowledged and moves the pointer, but the value is
      // kept.
      if (frame_.size() == 1) thermal_pointer_ = byte;
      else if (!IsTemperatureRegister(thermal_pointer_)) thermal_[thermal_pointer_++] = byte;
      else ++thermal_pointer_;
    } else if (target_ == Target::kBoardBytes) {
      if (frame_.size() == 1) board_pointer_ = byte;
      else board_->WriteByte(board_address_, board_pointer_++, byte);
    } else if (target_ == Target::kRegisters || target_ == Target::kBoardWords) {
      const bool read_request = (frame_[0] & 1) != 0;
      // Bit 0 of the first byte marks a read request and the other seven are register bits 14-8:
      // 0x25, 0x10 asks to read register 0x1210.
      const auto reg = [this] { return static_cast<std::uint16_t>((frame_[0] & 0xFE) << 7 | frame_[1]); };
      if (read_request && frame_.size() == 3) {
        // With a wrong checksum the previously latched register stays in force.
        ack_ = frame_[2] == static_cast<std::uint8_t>(~OnesSum(frame_[0], frame_[1]));
        if (ack_) latched_reg_ = reg();
      } else if (!read_request && frame_.size() == 5) {
        // The checksum covers the first four bytes, and nothing is stored until it matches.
        ack_ = frame_[4] ==
               static_cast<std::uint8_t>(~OnesSum(OnesSum(OnesSum(frame_[0], frame_[1]), frame_[2]), frame_[3]));
        if (ack_ && target_ == Target::kRegisters)
          set_register_value(reg(), static_cast<std::uint16_t>(frame_[2] << 8 | frame_[3]));
        else if (ack_)
          board_->WriteWord(board_address_, reg(), static_cast<std::uint16_t>(frame_[2] << 8 | frame_[3]));
      } else if (frame_.size() > (read_request ? 3u : 5u)) {
        ack_ = false;
      }
    }
  }
  if (sent_.size() < kVarnI2cLogLimit) sent_.push_back({byte, ack_});
  state_ = State::kAckOut;
  slave_low_ = ack_;
}

std::uint8_t VarnI2c::NextByte() {
  switch (target_) {
    case Target::kSerialId:
      return config_.serial_id[pointer_[0]++];
    case Target::kDiagnostics:
      return config_.diagnostics[pointer_[1]++];
    case Target::kRegisters:
    case Target::kBoardWords:
      // Past the two value bytes and the checksum the host reads 0xFF.
      return reply_at_ < reply_.size() ? reply_[reply_at_++] : 0xFF;
    case Target::kBoardBytes:
      return board_->ReadByte(board_address_, board_pointer_++);
    case Target::kThermal:
      return thermal_[thermal_pointer_++];
    case Target::kNone:
      break;
  }
  return 0xFF;
}

// The diagnostics bytes stay as they were; only the serial ID is replaced.
void VarnI2c::Plug(const std::array<std::uint8_t, 256>& serial_id) {
  config_.serial_id = serial_id;
  config_.module_present = true;
  pointer_[0] = pointer_[1] = 0;
}

std::uint16_t VarnI2c::register_value(std::uint16_t reg) const {
  for (const auto& [r, v] : registers_)
    if (r == reg) return v;
  return 0;
}

void VarnI2c::set_register_value(std::uint16_t reg, std::uint16_t value) {
  for (auto& [r, v] : registers_)
    if (r == reg) {
      v = value;
      return;
    }
  // Added only when no entry matched, so a register number has one entry; a number without one
  // reads as 0.
  registers_.emplace_back(reg, value);
}

bool VarnI2c::transmitter_disabled() const {
  return generation_ == VarnGeneration::kFrandle && (esdp_ & kTransmitDisable) != 0;
}

bool VarnI2c::Read(std::uint32_t offset, std::uint32_t* value) {
  // Grant and module-present are worked out at each read and never stored, so a change of module
  // shows at once.
  if (offset == kEsdp && generation_ == VarnGeneration::kFrandle) {
    *value = (esdp_ & ~(kBusGrant | kModulePresent)) |
             (config_.grant && (esdp_ & kBusRequest) != 0 ? kBusGrant : 0u) |
             (config_.module_present ? kModulePresent : 0u);
    return true;
  }
  if (offset == kEsdp && MendoEm(generation_)) {
    *value = (esdp_ & ~kModulePresentMendoEm) | (config_.module_present ? kModulePresentMendoEm : 0u);
    return true;
  }
  if (offset != bits_.reg) return false;
  Settle();
  std::uint32_t v = control_ & ~(bits_.clk_in | bits_.data_in);
  if (clock_line_) v |= bits_.clk_in;
  if (data_line_) v |= bits_.data_in;
  *value = v;
  return true;
}

bool VarnI2c::Write(std::uint32_t offset, std::uint32_t value) {
  if (offset == kEsdp && generation_ == VarnGeneration::kFrandle) {
    esdp_ = value & ~(kBusGrant | kModulePresent);
    return true;
  }
  if (offset == kEsdp && MendoEm(generation_)) {
    esdp_ = value & ~kModulePresentMendoEm;
    return true;
  }
  if (offset != bits_.reg) return false;
  // If a stretch ran out since the last access, its rising edge must be handled before the new
  // levels, or a bit would be lost.
  Settle();
  const bool old_clock = clock_line_, old_data = data_line_;
  control_ = value & ~(bits_.clk_in | bits_.data_in);
  Lines(old_clock, old_data);
  return true;
}

}  // namespace sim
