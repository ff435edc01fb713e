/*
 * Models the controller's serial flash on top of a shared image. Reads, programs and erases
 * normally go straight to the image, but while a function holds the grant they go to a temporary
 * SpiFlash that the function also drives line by line. Grant creates that part, and EndGrant
 * writes the blocks it changed back to the image. Public methods call one another with mutex_
 * held, so the mutex has to be recursive. Erases change the contents at once; only the busy time
 * runs on the clock.
 */
#include "sim/devices/varn_flash.h"

#include <algorithm>
#include <cstring>

#include "sim/clock.h"
#include "sim/nvm_image.h"

namespace sim {

namespace {
constexpr std::uint32_t kBlock = 4096;
}  // namespace

VarnFlash::VarnFlash(std::shared_ptr<NvmImage> store, SpiFlashConfig part, bool secured, bool busy_stuck)
    : store_(std::move(store)),
      part_config_(std::move(part)),
      size_(static_cast<std::uint32_t>(store_->size())),
      secured_(secured),
      busy_stuck_(busy_stuck) {
  // The image decides the size, whatever the part's configuration said.
  part_config_.size = size_;
}

VarnFlash::~VarnFlash() {
  // The hook captures this, and the image may outlive the flash, so it must not stay installed.
  if (spi_) store_->SetBeforeWrite(nullptr);
}

std::uint8_t VarnFlash::Read8(std::uint32_t address) {
  std::lock_guard lock(mutex_);
  // Addresses past the end read as erased flash.
  if (address >= size_) return 0xFF;
  return spi_ ? spi_->ReadByte(address) : store_->Read8(address);
}

void VarnFlash::Read(std::uint32_t address, std::uint8_t* out, std::size_t count) {
  std::lock_guard lock(mutex_);
  if (!spi_) {
    store_->Read(address, out, count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i)
    out[i] = address + i < size_ ? spi_->ReadByte(static_cast<std::uint32_t>(address + i)) : 0xFF;
}

void VarnFlash::Program(std::uint32_t address, const std::uint8_t* data, std::size_t count) {
  std::lock_guard lock(mutex_);
  if (address >= size_) return;
  // The check above keeps this subtraction from wrapping; data running past the end is cut off.
  count = std::min<std::size_t>(count, size_ - address);
  if (spi_) {
    for (std::size_t i = 0; i < count; ++i) spi_->ProgramByte(static_cast<std::uint32_t>(address + i), data[i]);
    return;
  }
  std::vector<std::uint8_t> bytes(count);
  store_->Read(address, bytes.data(), count);
  // Programming can only clear bits: 0xF0 programmed with 0x3C becomes 0x30.
  for (std::size_t i = 0; i < count; ++i) bytes[i] &= data[i];
  store_->Write(address, bytes.data(), count);
}

void VarnFlash::Erase(std::uint32_t address, std::uint32_t count) {
  std::lock_guard lock(mutex_);
  if (address >= size_) return;
  count = std::min(count, size_ - address);
  if (spi_) {
    for (std::uint32_t a = address; a < address + count; a += kBlock) spi_->EraseUnit(a, kBlock);
    return;
  }
  const std::vector<std::uint8_t> erased(count, 0xFF);
  store_->Write(address, erased.data(), count);
}

bool VarnFlash::busy() {
  std::lock_guard lock(mutex_);
  return busy_stuck_ || now_ns() < busy_until_ns_;
}

// Reading can change state: it may grant the lines to a function whose request had to wait. Grant,
// data-out, secured and busy bits are worked out afresh and not taken from stored.
std::uint32_t VarnFlash::ReadFla(int function, std::uint32_t stored) {
  std::lock_guard lock(mutex_);
  std::uint32_t v = stored & VarnFla::kWritable;
  if (granted_ == function && spi_) {
    v |= VarnFla::kGrant;
    if (spi_->data_out()) v |= VarnFla::kDo;
  } else if ((stored & VarnFla::kRequest) != 0 && !secured_ && present() && granted_ == -1) {
    // A request left standing is granted as soon as the lines are free.
    Grant(function);
    v |= VarnFla::kGrant | (spi_->data_out() ? VarnFla::kDo : 0u);
  }
  if (secured_) v |= VarnFla::kSecured;
  if (busy_stuck_ || now_ns() < busy_until_ns_) v |= VarnFla::kBusy;
  return v;
}

// Returns only the writable bits, for the caller to keep as the register's value and hand to
// ReadFla as stored.
std::uint32_t VarnFlash::WriteFla(int function, std::uint32_t written, std::uint32_t flop) {
  std::lock_guard lock(mutex_);
  const std::uint32_t kept = written & VarnFla::kWritable;
  const bool request = (kept & VarnFla::kRequest) != 0;
  // Granting comes before the lines are driven, so one write can both request the part and set its
  // lines.
  if (request && granted_ == -1 && !secured_ && present()) Grant(function);
  if (granted_ == function) {
    if (!request) {
      // Chip select goes high first, which ends any command in progress before EndGrant reads the
      // contents back.
      spi_->Drive(true, false, false);
      EndGrant();
    } else {
      spi_->Drive((kept & VarnFla::kCs) != 0, (kept & VarnFla::kSk) != 0, (kept & VarnFla::kDi) != 0);
    }
  }
  // The controller's erase: sends the FLOP opcode itself.
  const bool chip = (written & VarnFla::kChipErase) != 0;
  const bool sector = (written & VarnFla::kSectorErase) != 0;
  if (chip || sector) {
    // FLOP holds the sector opcode in its low byte and the chip opcode in the next: 0x6020 gives
    // 0x20 and 0x60. If both erase bits are set, the chip erase wins.
    const std::uint8_t opcode = static_cast<std::uint8_t>(chip ? flop >> 8 : flop);
    const bool known = chip ? part_config_.chip_erase_opcodes.count(opcode) != 0
                            : part_config_.erase_units.count(opcode) != 0;
    // A refused erase only raises the counter; the register write itself still goes through.
    if (secured_ || !present() || !known || busy_stuck_ || now_ns() < busy_until_ns_) {
      ++refused_erases_;
    } else if (chip) {
      register_erases_.push_back({opcode, 0});
      Erase(0, size_);
      busy_until_ns_ = now_ns() + part_config_.chip_erase_ns;
    } else {
      const std::uint32_t unit = part_config_.erase_units.at(opcode);
      // The field is an index in units of the opcode's erase size: index 3 means 0x3000 for 4 KB
      // units and 0x30000 for 64 KB units. The 64-bit product cannot wrap before the range check.
      const std::uint64_t address = std::uint64_t{(written & VarnFla::kSectorMask) >> VarnFla::kSectorShift} * unit;
      if (address >= size_) {
        ++refused_erases_;
      } else {
        register_erases_.push_back({opcode, static_cast<std::uint32_t>(address)});
        Erase(static_cast<std::uint32_t>(address), unit);
        busy_until_ns_ = now_ns() + (unit <= kBlock ? part_config_.sector_erase_ns : part_config_.block_erase_ns);
      }
    }
  }
  return kept;
}

void VarnFlash::Ungrant(int function) {
  std::lock_guard lock(mutex_);
  // A function that does not hold the grant cannot end another's.
  if (granted_ == function) EndGrant();
}

// Callers hold mutex_ and have checked that granted_ is -1. The load callback records each block
// as first read, which gives EndGrant its basis for comparison.
void VarnFlash::Grant(int function) {
  granted_ = function;
  snapshot_.clear();
  spi_ = std::make_unique<SpiFlash>(part_config_, [this](std::uint32_t address, std::uint8_t* out, std::size_t count) {
    store_->Read(address, out, count);
    snapshot_.emplace(address, std::vector<std::uint8_t>(out, out + count));
  });
  // The part holds the contents as they are now: a page the image is about
  // to change (a Shadow RAM commit) is read into the part before it does.
  store_->SetBeforeWrite([this](std::size_t offset, std::size_t count) {
    std::lock_guard lock(mutex_);
    if (spi_ && offset < size_) spi_->Preload(static_cast<std::uint32_t>(offset), count);
  });
  spi_->Drive(true, false, false);
}

void VarnFlash::EndGrant() {
  // Blocks the part changed go back into the image; the others keep what the
  // image holds now (a commit of the Shadow RAM meanwhile stays). A block the
  // part never read it cannot have changed.
  store_->SetBeforeWrite(nullptr);
  std::vector<std::uint8_t> now;
  // The hook is already removed, so the writes in this loop do not call back into the part while
  // snapshot_ is being walked.
  for (const auto& [address, before] : snapshot_) {
    now.resize(before.size());
    for (std::size_t i = 0; i < now.size(); ++i) now[i] = spi_->ReadByte(static_cast<std::uint32_t>(address + i));
    if (now != before) store_->Write(address, now.data(), now.size());
  }
  spi_.reset();
  snapshot_.clear();
  granted_ = -1;
}

// A write is dropped as a whole when it starts past the end, but one that only runs over the end
// is shortened by Program.
void VarnFlash::WindowWrite(std::uint32_t address, const std::uint8_t* data, std::size_t count, bool enabled) {
  std::lock_guard lock(mutex_);
  if (!enabled || secured_ || !present() || address >= size_) {
    ++dropped_window_writes_;
    return;
  }
  ++window_writes_;
  Program(address, data, count);
}

}  // namespace sim
