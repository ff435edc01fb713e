/*
 * Emulates a serial flash whose bytes live in a shared store and can be reached by model-side
 * calls, by a command interface or by bit-banged lines. A command takes its length from
 * WriteCount, starts in WriteControl and then moves up to four bytes per data access, advancing
 * address_ and remaining_. Contents change at once; the time a cycle takes shows only in
 * cycle_end_ns_, which is compared with now_ns(). On the lines a SpiFlash works on a private copy,
 * and EndGrant carries its changes back to the store.
 */
#include "sim/devices/tolva_pembrix_flash.h"

#include <algorithm>
#include <utility>

#include "sim/clock.h"
#include "sim/nvm_image.h"

namespace sim {

namespace {

constexpr std::uint32_t kOpcodeRead = 0;
constexpr std::uint32_t kOpcodeWrite = 1;
constexpr std::uint32_t kOpcodeEraseSector = 2;
constexpr std::uint32_t kOpcodeEraseChip = 3;

}  // namespace

TolvaPembrixFlash::TolvaPembrixFlash(std::uint32_t size, SpiFlashConfig part, TolvaPembrixFlashTiming timing)
    : size_(size), part_config_(std::move(part)), timing_(timing) {
  part_config_.size = size_;
  std::string error;
  store_ = NvmImage::Open({}, size_, 0xFF, &error);
}

void TolvaPembrixFlash::Bind(std::shared_ptr<NvmImage> store) {
  // The grant has to end first, so that what the lines changed lands in the old store and not in
  // the new one.
  EndGrant();
  store_ = std::move(store);
}

std::uint8_t TolvaPembrixFlash::Read8(std::uint32_t address) const {
  return address < size_ ? store_->Read8(address) : 0xFF;
}

std::uint16_t TolvaPembrixFlash::Word(std::uint32_t byte) const {
  return static_cast<std::uint16_t>(Read8(byte) | Read8(byte + 1) << 8);
}

void TolvaPembrixFlash::Read(std::uint32_t address, std::uint8_t* out, std::size_t count) const {
  // The size test comes first so that the subtraction cannot wrap. With a size of 0x2000, four
  // bytes from 0x1FFE are two from the store and two of 0xFF.
  const std::size_t inside = address < size_ ? std::min<std::size_t>(count, size_ - address) : 0;
  if (inside != 0) store_->Read(address, out, inside);
  std::fill(out + inside, out + count, std::uint8_t{0xFF});
}

void TolvaPembrixFlash::Program(std::uint32_t address, const std::uint8_t* data, std::size_t count) {
  if (address >= size_) return;
  const std::size_t inside = std::min<std::size_t>(count, size_ - address);
  std::vector<std::uint8_t> now(inside);
  store_->Read(address, now.data(), inside);
  for (std::size_t i = 0; i < inside; ++i) now[i] &= data[i];
  store_->Write(address, now.data(), inside);
}

void TolvaPembrixFlash::Erase(std::uint32_t address, std::uint32_t count) {
  if (address >= size_) return;
  const std::uint32_t inside = std::min(count, size_ - address);
  // One buffer of at most 64 KB is written repeatedly, so erasing 2 MB takes 32 writes instead of
  // a 2 MB buffer.
  const std::vector<std::uint8_t> ones(std::min<std::uint32_t>(inside, 64 * 1024), 0xFF);
  for (std::uint32_t done = 0; done < inside;) {
    const auto n = std::min<std::uint32_t>(inside - done, static_cast<std::uint32_t>(ones.size()));
    store_->Write(address + done, ones.data(), n);
    done += n;
  }
}

void TolvaPembrixFlash::Put(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (address >= size_) return;
  store_->Write(address, bytes.data(), std::min<std::size_t>(bytes.size(), size_ - address));
}

bool TolvaPembrixFlash::Blank(std::uint32_t address, std::uint32_t count) const {
  std::vector<std::uint8_t> bytes(count);
  Read(address, bytes.data(), count);
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// ---- software interface ----

bool TolvaPembrixFlash::running() const { return now_ns() < cycle_end_ns_; }

std::uint32_t TolvaPembrixFlash::ReadControl() const {
  std::uint32_t value = address_ & 0xFFFFFF;
  if (accepted_) value |= kAccepted;
  value |= running() ? kCycleRunning : kReady;
  if (no_command_) value |= kNoCommand;
  return value;
}

void TolvaPembrixFlash::WriteControl(std::uint32_t value, bool refused) {
  const std::uint32_t opcode = (value >> 24) & 0xF;
  // A rejected command leaves command_, address_ and remaining_ alone, so a transfer already set
  // up can still go on.
  if (refused || running() || opcode > kOpcodeEraseChip || (value & 0xF0000000u) != 0) {
    accepted_ = false;
    ++refused_commands_;
    return;
  }
  accepted_ = true;
  no_command_ = false;
  address_ = value & 0xFFFFFF;
  // The count is copied here, so a later WriteCount affects the next command and not this one.
  // With a count of 0 the first data access already sets no_command_.
  remaining_ = count_;
  command_ = Command::kNone;
  switch (opcode) {
    case kOpcodeRead:
      command_ = Command::kRead;
      cycle_end_ns_ = now_ns() + timing_.read_cycle_ns;
      break;
    case kOpcodeWrite:
      command_ = Command::kWrite;
      break;
    case kOpcodeEraseSector: {
      const std::uint32_t sector = address_ / kSectorSize * kSectorSize;
      Erase(sector, kSectorSize);
      erased_sectors_.push_back(sector);
      cycle_end_ns_ = now_ns() + timing_.sector_erase_ns;
      break;
    }
    default:
      Erase(0, size_);
      ++chip_erases_;
      cycle_end_ns_ = now_ns() + timing_.chip_erase_ns;
      break;
  }
}

std::uint32_t TolvaPembrixFlash::ReadData() {
  if (command_ != Command::kRead || remaining_ == 0) {
    no_command_ = true;
    return 0xFFFFFFFF;
  }
  // A count of 6 takes two reads, of four and two bytes; the upper half of the second value is 0,
  // not 0xFF.
  const std::uint32_t take = std::min<std::uint32_t>(4, remaining_);
  std::uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  Read(address_, bytes, take);
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < take; ++i) value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  address_ += take;
  remaining_ -= take;
  // The last read starts no cycle, as nothing is left to fetch.
  if (remaining_ != 0) cycle_end_ns_ = now_ns() + timing_.read_cycle_ns;
  return value;
}

void TolvaPembrixFlash::WriteData(std::uint32_t value) {
  // A write that comes too early is dropped without moving address_ or remaining_, so the same
  // word can be sent again.
  if (command_ != Command::kWrite || remaining_ == 0 || running()) {
    no_command_ = true;
    return;
  }
  const std::uint32_t take = std::min<std::uint32_t>(4, remaining_);
  std::uint8_t bytes[4];
  for (std::uint32_t i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  Program(address_, bytes, take);
  address_ += take;
  remaining_ -= take;
  cycle_end_ns_ = now_ns() + timing_.write_cycle_ns;
}

// ---- lines ----

std::uint32_t TolvaPembrixFlash::ReadLines() {
  std::uint32_t value = lines_ & (kClock | kChipSelect | kDataIn | kRequest);
  if (granted_part_) {
    value |= kGrant;
    if (granted_part_->data_out()) value |= kDataOut;
  } else {
    value |= kDataOut;  // nobody drives the line: it floats high
  }
  return value;
}

void TolvaPembrixFlash::WriteLines(std::uint32_t value, bool grant_allowed) {
  lines_ = value & (kClock | kChipSelect | kDataIn | kRequest);
  if ((lines_ & kRequest) == 0) {
    EndGrant();
    return;
  }
  // The copy is made once per grant. From then on grant_allowed has no effect until the request
  // bit is cleared.
  if (!granted_part_ && grant_allowed) {
    granted_part_ = std::make_unique<SpiFlash>(part_config_);
    std::vector<std::uint8_t> contents(size_);
    Read(0, contents.data(), size_);
    granted_part_->Load(contents);
  }
  if (granted_part_)
    granted_part_->Drive((lines_ & kChipSelect) != 0, (lines_ & kClock) != 0, (lines_ & kDataIn) != 0);
}

void TolvaPembrixFlash::EndGrant() {
  if (!granted_part_) return;
  // The part lets go of the lines; what it changed goes back into the store.
  granted_part_->Drive(true, false, false);
  // This is a view into the granted part, so the part may be destroyed only after the loop.
  // Comparing sector by sector keeps unchanged sectors from being written to the store.
  const std::span<const std::uint8_t> now = granted_part_->contents();
  std::vector<std::uint8_t> before(kSectorSize);
  for (std::uint32_t at = 0; at < size_; at += kSectorSize) {
    const std::uint32_t n = std::min(kSectorSize, size_ - at);
    Read(at, before.data(), n);
    if (!std::equal(before.begin(), before.begin() + n, now.begin() + at)) store_->Write(at, now.data() + at, n);
  }
  granted_part_.reset();
}

}  // namespace sim
