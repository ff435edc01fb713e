#include "sim/devices/tolva_chipset_flash.h"

#include <algorithm>
#include <stdexcept>

#include "sim/clock.h"

namespace sim {

namespace {

// Window offsets.
constexpr std::uint32_t kRegion = 0x00;
constexpr std::uint32_t kStatus = 0x04;
constexpr std::uint32_t kControl = 0x06;
constexpr std::uint32_t kAddress = 0x08;
constexpr std::uint32_t kData = 0x10;
// Cycle spans.
constexpr std::uint64_t kReadNs = 2'000;
constexpr std::uint64_t kProgramNs = 8'000;
constexpr std::uint64_t kEraseNsPer256 = 40'000;

}  // namespace

TolvaChipsetFlash::TolvaChipsetFlash(std::size_t bytes, std::uint32_t region)
    : flash_(bytes, 0xFF), region_(region) {}

void TolvaChipsetFlash::Settle() {
  if (in_progress_ && now_ns() >= done_at_ns_) Complete();
}

std::uint32_t TolvaChipsetFlash::Read(std::uint32_t offset, unsigned width) {
  std::lock_guard lock(mutex_);
  Settle();
  const std::uint32_t status = (done_ ? 0x1u : 0u) | (error_ ? 0x2u : 0u) | (access_error_ ? 0x4u : 0u) |
                               (erase_code_ & 3u) << 3 | (in_progress_ ? 0x20u : 0u) |
                               (descriptor_valid_ ? 0x4000u : 0u);
  switch (offset) {
    case kRegion:
      return region_;
    case kStatus:
      return width >= 4 ? status | static_cast<std::uint32_t>(control_) << 16 : status;
    case kControl:
      return control_;
    case kAddress:
      return address_;
    case kData:
      return data_;
    default:
      return 0;
  }
}

void TolvaChipsetFlash::Write(std::uint32_t offset, unsigned width, std::uint32_t value) {
  std::lock_guard lock(mutex_);
  Settle();
  const bool status = offset == kStatus;
  const bool control = offset == kControl || (offset == kStatus && width >= 4);
  if (status) {
    // Bits 0-2 are cleared by writing ones.
    if ((value & 0x1) != 0) done_ = false;
    if ((value & 0x2) != 0) error_ = false;
    if ((value & 0x4) != 0) access_error_ = false;
  }
  if (control) {
    control_ = static_cast<std::uint16_t>(offset == kControl ? value : value >> 16);
    if ((control_ & 0x1) != 0) {
      control_ = static_cast<std::uint16_t>(control_ & ~0x1u);
      Go();
    }
  }
  if (offset == kAddress) address_ = value;
  if (offset == kData) data_ = value;
}

void TolvaChipsetFlash::Go() {
  if (in_progress_) {
    access_error_ = true;
    return;
  }
  cycle_control_ = control_;
  cycle_address_ = address_;
  cycle_data_ = data_;
  in_progress_ = true;
  const unsigned kind = (control_ >> 1) & 3;
  std::uint64_t span = kReadNs;
  if (kind == 2) span = kProgramNs;
  if (kind == 3) {
    static constexpr std::uint32_t kUnits[4] = {1, 16, 32, 256};
    span = kEraseNsPer256 * kUnits[erase_code_ & 3];
  }
  done_at_ns_ = now_ns() + span;
}

void TolvaChipsetFlash::Complete() {
  in_progress_ = false;
  done_ = true;
  const unsigned kind = (cycle_control_ >> 1) & 3;
  const std::uint32_t count = ((cycle_control_ >> 8) & 3) + 1;
  const std::uint64_t at = cycle_address_;
  if (!descriptor_valid_ || kind == 1) {
    error_ = true;
    return;
  }
  if (kind == 3) {
    static constexpr std::uint32_t kUnitBytes[4] = {256, 4096, 8192, 65536};
    const std::uint32_t unit = kUnitBytes[erase_code_ & 3];
    const std::uint64_t base = at / unit * unit;
    if (erase_fails_ || base + unit > flash_.size()) {
      error_ = true;
      return;
    }
    std::fill(flash_.begin() + static_cast<std::ptrdiff_t>(base), flash_.begin() + static_cast<std::ptrdiff_t>(base + unit),
              0xFF);
    erases_.push_back(static_cast<std::uint32_t>(base));
    if (hook_) hook_(static_cast<std::uint32_t>(base), &flash_[base], unit);
    return;
  }
  if (at + count > flash_.size()) {
    error_ = true;
    return;
  }
  if (kind == 0) {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < count; ++i) v |= static_cast<std::uint32_t>(flash_[at + i]) << (8 * i);
    data_ = v;
    return;
  }
  // Programming can only take bits from one to zero.
  for (std::uint32_t i = 0; i < count; ++i) flash_[at + i] &= static_cast<std::uint8_t>(cycle_data_ >> (8 * i));
  ++programs_;
  if (hook_) hook_(static_cast<std::uint32_t>(at), &flash_[at], count);
}

std::vector<std::uint8_t> TolvaChipsetFlash::Contents() const {
  std::lock_guard lock(mutex_);
  return flash_;
}

void TolvaChipsetFlash::Load(const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(mutex_);
  if (bytes.size() != flash_.size()) throw std::invalid_argument("chipset flash image of the wrong size");
  flash_ = bytes;
}

void TolvaChipsetFlash::OnChange(std::function<void(std::uint32_t, const std::uint8_t*, std::uint32_t)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<std::uint32_t> TolvaChipsetFlash::erases() const {
  std::lock_guard lock(mutex_);
  return erases_;
}

std::uint32_t TolvaChipsetFlash::programs() const {
  std::lock_guard lock(mutex_);
  return programs_;
}

void TolvaChipsetFlash::SetDescriptorValid(bool valid) {
  std::lock_guard lock(mutex_);
  descriptor_valid_ = valid;
}

void TolvaChipsetFlash::SetEraseCode(unsigned code) {
  std::lock_guard lock(mutex_);
  erase_code_ = code & 3;
}

void TolvaChipsetFlash::SetEraseFails(bool fails) {
  std::lock_guard lock(mutex_);
  erase_fails_ = fails;
}

}  // namespace sim
