/*
 * Drive turns line edges into bits and bytes, ByteReceived decides after each byte whether the
 * part answers or ignores the rest, and Deselect carries out the commands that change state. Until
 * chip select rises, received_ holds the opcode, address and data. Busy is a comparison with the
 * virtual clock, so a write cycle ends only as that clock advances. Word accesses bypass the lines
 * and the write enable but share the storage and the program gate.
 */
#include "sim/devices/spi_eeprom.h"

#include "sim/clock.h"
#include "sim/nvm_image.h"

namespace sim {
namespace {

constexpr std::uint8_t kRead = 0x03;
constexpr std::uint8_t kWrite = 0x02;
constexpr std::uint8_t kWriteEnable = 0x06;
constexpr std::uint8_t kWriteDisable = 0x04;
constexpr std::uint8_t kReadStatus = 0x05;
constexpr std::uint8_t kA8 = 0x08;

}  // namespace

SpiEeprom::SpiEeprom(SpiEepromConfig config, std::shared_ptr<NvmImage> storage)
    : config_(config), storage_(std::move(storage)) {}

bool SpiEeprom::busy() const { return frozen_ || now_ns() < busy_until_ns_; }

bool SpiEeprom::write_protected() const { return storage_ && !storage_->writable(); }

std::uint8_t SpiEeprom::status() const {
  // Bits 3:2 (block protect) read 11 on a write-protected part.
  return static_cast<std::uint8_t>((busy() ? 0x01 : 0) | (write_enabled_ ? 0x02 : 0) |
                                   (write_protected() ? 0x0C : 0));
}

std::uint8_t SpiEeprom::ByteAt(std::uint32_t address) const {
  return storage_->Read8(address % config_.bytes);
}

std::uint16_t SpiEeprom::ReadWord(std::uint32_t word) const {
  const std::uint32_t at = (2 * word) % config_.bytes;
  return static_cast<std::uint16_t>(ByteAt(at) | ByteAt(at + 1) << 8);
}

// Needs no write enable and starts no busy time. The gate is asked once for both bytes, so a word
// is never half written.
void SpiEeprom::WriteWord(std::uint32_t word, std::uint16_t value) {
  if (write_protected()) return;  // the part takes nothing
  const std::uint32_t at = (2 * word) % config_.bytes;
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  if (Programs()) storage_->Write(at, bytes, 2);
}

void SpiEeprom::Drive(bool chip_select_high, bool clock, bool data_in) {
  // Chip select is handled before the clock, so a rising edge in the same call already counts for
  // the new command.
  if (chip_select_high && selected_) Deselect();
  else if (!chip_select_high && !selected_) Select();
  if (selected_ && clock && !clock_) {
    shift_in_ = static_cast<std::uint8_t>(shift_in_ << 1 | (data_in ? 1 : 0));
    if (++bits_in_ == 8) {
      bits_in_ = 0;
      if (!ignoring_ && !responding_) ByteReceived(shift_in_);
    }
  } else if (selected_ && !clock && clock_ && responding_) {
    if (out_bit_ < 0) {
      // Fetched only when the first bit is due, so a long status read sees the busy bit clear as
      // soon as the write cycle ends.
      out_byte_ = (received_[0] == kReadStatus) ? status() : ByteAt(read_address_++);
      out_bit_ = 7;
    }
    data_out_ = ((out_byte_ >> out_bit_) & 1) != 0;
    --out_bit_;
  }
  clock_ = clock;
}

void SpiEeprom::Select() {
  selected_ = true;
  ignoring_ = false;
  responding_ = false;
  shift_in_ = 0;
  bits_in_ = 0;
  received_.clear();
  out_bit_ = -1;
}

std::uint32_t SpiEeprom::Address() const {
  // Opcode 0x0B with address byte 0x10 gives 0x100 | 0x10 = 0x110.
  if (config_.eight_bit_address)
    return static_cast<std::uint32_t>((received_[0] & kA8) ? 0x100 : 0) | received_[1];
  return static_cast<std::uint32_t>(received_[1]) << 8 | received_[2];
}

void SpiEeprom::ByteReceived(std::uint8_t value) {
  received_.push_back(value);
  const std::uint8_t op = config_.eight_bit_address ? static_cast<std::uint8_t>(received_[0] & ~kA8) : received_[0];
  if (received_.size() == 1) {
    command_log_.push_back(received_[0]);
    // A write cycle in progress leaves only the status readable.
    if (busy() && received_[0] != kReadStatus) {
      ignoring_ = true;
      ++ignored_while_busy_;
      return;
    }
    if (received_[0] == kReadStatus) responding_ = true;
    return;
  }
  if (op == kRead && received_.size() == 1 + AddressBytes()) {
    read_address_ = Address();
    responding_ = true;
  }
}

void SpiEeprom::Deselect() {
  selected_ = false;
  responding_ = false;
  data_out_ = true;
  if (ignoring_ || received_.empty()) return;
  const std::uint8_t first = received_[0];
  const std::uint8_t op = config_.eight_bit_address ? static_cast<std::uint8_t>(first & ~kA8) : first;
  // Compared with A8 unmasked, so 0x0E is not a write enable. An extra byte after the opcode also
  // voids the command.
  if (first == kWriteEnable && received_.size() == 1) {
    write_enabled_ = true;
  } else if (first == kWriteDisable && received_.size() == 1) {
    write_enabled_ = false;
  } else if (op == kWrite && received_.size() > 1 + AddressBytes()) {
    if (!write_enabled_) {
      ++writes_without_enable_;
      return;
    }
    if (write_protected()) {
      // The whole array is block-protected: nothing is programmed, no write
      // cycle starts, and the write enable ends.
      write_enabled_ = false;
      return;
    }
    const std::uint32_t start = Address() % config_.bytes;
    const std::uint32_t page_mask = config_.page_bytes - 1;
    const std::uint32_t count = static_cast<std::uint32_t>(received_.size() - 1 - AddressBytes());
    // Byte by byte as the page wraps; each word (the bytes from an even
    // address up to the next one) programs whole or not at all.
    bool programs = true;
    for (std::uint32_t k = 0; k < count; ++k) {
      // The page bits stay fixed while the low bits wrap: with 64-byte pages, start 0x7E and k = 3
      // give 0x40 | 0x01 = 0x41.
      const std::uint32_t at = (start & ~page_mask) | ((start + k) & page_mask);
      // Asking at k = 0 as well covers a start at an odd address, where the first word has just
      // one byte.
      if (k == 0 || at % 2 == 0) programs = Programs();
      if (programs) storage_->Write(at % config_.bytes, &received_[1 + AddressBytes() + k], 1);
    }
    // The cycle is recorded and the part goes busy even if the gate refused some words.
    write_cycles_.push_back({start, count, now_ns()});
    busy_until_ns_ = now_ns() + config_.write_cycle_ns;
    write_enabled_ = false;
  }
}

}  // namespace sim
