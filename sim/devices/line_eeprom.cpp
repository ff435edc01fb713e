#include "sim/devices/line_eeprom.h"

#include "sim/clock.h"

namespace sim {

// ---- SPI ----

namespace {
constexpr std::uint8_t kSpiWriteStatus = 0x01;
constexpr std::uint8_t kSpiWrite = 0x02;
constexpr std::uint8_t kLineSpiRead = 0x03;
constexpr std::uint8_t kSpiWriteDisable = 0x04;
constexpr std::uint8_t kSpiReadStatus = 0x05;
constexpr std::uint8_t kSpiWriteEnable = 0x06;
constexpr std::uint8_t kSpiA8 = 0x08;
}  // namespace

LineSpiEeprom::LineSpiEeprom(std::uint32_t words, unsigned address_bits, unsigned page_bytes,
                               std::uint64_t write_ns)
    : memory_(words, 0xFFFF), address_bits_(address_bits), page_bytes_(page_bytes), write_ns_(write_ns) {
  pins_.select = true;  // deselected until driven
}

bool LineSpiEeprom::busy() const { return now_ns() < busy_until_ns_; }

std::uint8_t LineSpiEeprom::ByteAt(std::uint32_t byte_address) const {
  const std::uint16_t word = memory_.Read(byte_address / 2);
  // The low byte of a word sits at the even address.
  return static_cast<std::uint8_t>((byte_address & 1) != 0 ? word >> 8 : word & 0xFF);
}

void LineSpiEeprom::Drive(const LineEepromPins& pins) {
  const LineEepromPins old = pins_;
  pins_ = pins;
  // Chip select is active low.
  if (old.select && !pins.select) Select();
  if (!old.select && pins.select) Deselect();
  if (!pins.select && !old.clock && pins.clock) RisingEdge(pins.data_in);
}

void LineSpiEeprom::Select() {
  phase_ = Phase::kOpcode;
  bits_ = 0;
  shift_ = 0;
  opcode_ = 0;
}

void LineSpiEeprom::Deselect() {
  if (phase_ == Phase::kIgnore) {
    // A complete one-byte command acts when the part is deselected.
    if (opcode_ == kSpiWriteEnable) write_enable_latch_ = true;
    if (opcode_ == kSpiWriteDisable) write_enable_latch_ = false;
  }
  if (phase_ == Phase::kWrite) Program();
  phase_ = Phase::kIdle;
  data_out_ = true;
}

void LineSpiEeprom::Program() {
  // A write needs the latch set before the command and at least one byte.
  if (!write_enable_latch_ || page_data_.empty()) return;
  if (write_protected()) {
    // The whole array is block-protected: the write is ignored and only
    // ends the write enable.
    write_enable_latch_ = false;
    return;
  }
  const std::uint32_t base = address_ - address_ % page_bytes_;
  const std::uint32_t column = address_ % page_bytes_;
  // Each word the bytes touch is programmed once, with both of its bytes.
  std::uint32_t pending = 0xFFFFFFFF;
  std::uint16_t word = 0;
  for (std::size_t i = 0; i < page_data_.size(); ++i) {
    // Bytes past the end of the page wrap to its start.
    const std::uint32_t at = base + static_cast<std::uint32_t>((column + i) % page_bytes_);
    if (at / 2 != pending) {
      if (pending != 0xFFFFFFFF) Store(memory_, pending, word);
      pending = at / 2;
      word = memory_.Read(pending);
    }
    if ((at & 1) != 0)
      word = static_cast<std::uint16_t>((word & 0x00FF) | page_data_[i] << 8);
    else
      word = static_cast<std::uint16_t>((word & 0xFF00) | page_data_[i]);
  }
  if (pending != 0xFFFFFFFF) Store(memory_, pending, word);
  write_enable_latch_ = false;
  busy_until_ns_ = now_ns() + write_ns_;
}

void LineSpiEeprom::RisingEdge(bool bit) {
  const std::uint32_t bytes = memory_.size() * 2;
  switch (phase_) {
    case Phase::kIdle:
    case Phase::kIgnore:
      return;
    case Phase::kOpcode: {
      shift_ = shift_ << 1 | (bit ? 1u : 0u);
      if (++bits_ < 8) return;
      opcode_ = static_cast<std::uint8_t>(shift_);
      commands_.push_back({opcode_, 0, {}, write_enable_latch_});
      std::uint8_t base = opcode_;
      // Parts with 8 address bits and more than 256 bytes take the ninth
      // address bit in the opcode.
      if (address_bits_ == 8 && (base & ~kSpiA8) <= kLineSpiRead && (base & ~kSpiA8) >= kSpiWrite)
        base &= ~kSpiA8;
      if (busy() && base != kSpiReadStatus) {
        phase_ = Phase::kIgnore;  // a part that is programming only answers read status
        opcode_ = 0;
        return;
      }
      bits_ = 0;
      shift_ = 0;
      if (base == kSpiReadStatus) {
        phase_ = Phase::kStatus;
        out_bits_ = 0;
      } else if (base == kLineSpiRead || base == kSpiWrite) {
        phase_ = Phase::kAddress;
      } else {
        // Write enable, write disable (acting on deselect), write status and
        // unknown opcodes.
        (void)kSpiWriteStatus;
        phase_ = Phase::kIgnore;
      }
      return;
    }
    case Phase::kAddress:
      shift_ = shift_ << 1 | (bit ? 1u : 0u);
      if (++bits_ < address_bits_) return;
      address_ = shift_;
      if (address_bits_ == 8 && (opcode_ & kSpiA8) != 0) address_ |= 0x100;
      address_ %= bytes;
      commands_.back().byte_address = address_;
      bits_ = 0;
      shift_ = 0;
      if ((opcode_ & ~kSpiA8) == kLineSpiRead) {
        phase_ = Phase::kRead;
        out_ = ByteAt(address_);
        out_bits_ = 8;
      } else {
        phase_ = Phase::kWrite;
        page_data_.clear();
      }
      return;
    case Phase::kRead:
      if (out_bits_ == 0) {
        address_ = (address_ + 1) % bytes;
        out_ = ByteAt(address_);
        out_bits_ = 8;
      }
      data_out_ = ((out_ >> (out_bits_ - 1)) & 1) != 0;
      --out_bits_;
      return;
    case Phase::kStatus:
      if (out_bits_ == 0) {
        // Bits 3:2 (block protect) read 11 on a write-protected part.
        out_ = (busy() ? 0x01u : 0u) | (write_enable_latch_ ? 0x02u : 0u) | (write_protected() ? 0x0Cu : 0u);
        out_bits_ = 8;
      }
      data_out_ = ((out_ >> (out_bits_ - 1)) & 1) != 0;
      --out_bits_;
      return;
    case Phase::kWrite:
      shift_ = shift_ << 1 | (bit ? 1u : 0u);
      if (++bits_ < 8) return;
      page_data_.push_back(static_cast<std::uint8_t>(shift_));
      commands_.back().data.push_back(static_cast<std::uint8_t>(shift_));
      bits_ = 0;
      shift_ = 0;
      return;
  }
}

// ---- Microwire ----

LineMicrowireEeprom::LineMicrowireEeprom(std::uint32_t words, unsigned address_bits, std::uint64_t write_ns)
    : memory_(words, 0xFFFF), address_bits_(address_bits), write_ns_(write_ns) {}

bool LineMicrowireEeprom::busy() const { return now_ns() < busy_until_ns_; }

bool LineMicrowireEeprom::data_out() const {
  if (!pins_.select) return false;
  // Selected and between commands the part shows ready (1) or busy (0).
  if (phase_ == Phase::kIdle) return !busy();
  return data_out_;
}

void LineMicrowireEeprom::Drive(const LineEepromPins& pins) {
  const LineEepromPins old = pins_;
  pins_ = pins;
  // Chip select is active high.
  if (old.select && !pins.select) Deselect();
  if (pins.select && !old.clock && pins.clock) RisingEdge(pins.data_in);
}

void LineMicrowireEeprom::Deselect() {
  if (phase_ == Phase::kDone && !commands_.empty()) {
    LineMicrowireCommand& c = commands_.back();
    const bool programs = c.op == LineMicrowireOp::kWrite || c.op == LineMicrowireOp::kErase;
    // Programming starts when the part is deselected, and only when writes
    // were enabled.
    if (programs && write_enabled_ && !busy() && !write_protected()) {
      Store(memory_, c.address, c.op == LineMicrowireOp::kWrite ? c.data : 0xFFFF);
      busy_until_ns_ = now_ns() + write_ns_;
      c.done = true;
    }
  }
  phase_ = Phase::kIdle;
  bits_ = 0;
  shift_ = 0;
}

void LineMicrowireEeprom::RisingEdge(bool bit) {
  switch (phase_) {
    case Phase::kIdle:
      // Leading zeros are ignored until the start bit; a busy part takes
      // no command.
      if (bit && !busy()) {
        phase_ = Phase::kOpcode;
        bits_ = 0;
        shift_ = 0;
        // Data out floats high while the command is shifted in, until the
        // dummy zero that follows the last address bit of a read.
        data_out_ = true;
      }
      return;
    case Phase::kOpcode:
      shift_ = shift_ << 1 | (bit ? 1u : 0u);
      if (++bits_ < 2) return;
      opcode_ = static_cast<std::uint8_t>(shift_);
      phase_ = Phase::kAddress;
      bits_ = 0;
      shift_ = 0;
      return;
    case Phase::kAddress: {
      shift_ = shift_ << 1 | (bit ? 1u : 0u);
      if (++bits_ < address_bits_) return;
      address_ = shift_;
      bits_ = 0;
      shift_ = 0;
      LineMicrowireCommand c;
      c.address = address_;
      switch (opcode_) {
        case 2:
          c.op = LineMicrowireOp::kRead;
          phase_ = Phase::kRead;
          out_ = memory_.Read(address_);
          out_bits_ = 16;
          data_out_ = false;  // the dummy zero before the data
          break;
        case 1:
          c.op = LineMicrowireOp::kWrite;
          phase_ = Phase::kData;
          break;
        case 3:
          c.op = LineMicrowireOp::kErase;
          phase_ = Phase::kDone;
          break;
        default: {
          const std::uint32_t top = address_ >> (address_bits_ - 2);
          if (top == 3) {
            c.op = LineMicrowireOp::kWriteEnable;
            write_enabled_ = true;
          } else if (top == 0) {
            c.op = LineMicrowireOp::kWriteDisable;
            write_enabled_ = false;
          } else {
            c.op = LineMicrowireOp::kOther;  // erase all / write all: not fitted
          }
          phase_ = Phase::kDone;
          break;
        }
      }
      commands_.push_back(c);
      return;
    }
    case Phase::kRead:
      if (out_bits_ == 0) {
        // Sequential read: the next word follows.
        address_ = (address_ + 1) % memory_.size();
        out_ = memory_.Read(address_);
        out_bits_ = 16;
      }
      data_out_ = ((out_ >> (out_bits_ - 1)) & 1) != 0;
      --out_bits_;
      return;
    case Phase::kData:
      shift_ = shift_ << 1 | (bit ? 1u : 0u);
      if (++bits_ < 16) return;
      commands_.back().data = static_cast<std::uint16_t>(shift_);
      phase_ = Phase::kDone;
      return;
    case Phase::kDone:
      return;
  }
}

}  // namespace sim
