/*
 * Models a byte-wide flash that follows one of two command styles, picked by
 * config_.program_verify. In the first, last_command_ decides what the next access means and
 * operations finish at once. In the other, unlock writes lead to a command, and programs and
 * erases set busy_until_ns_, during which writes are dropped and reads return a toggling bit 6.
 */
#include "sim/devices/parallel_flash.h"

#include <algorithm>

#include "sim/clock.h"

namespace sim {
namespace {
constexpr std::uint32_t kUnlock1 = 0x5555;
constexpr std::uint32_t kUnlock2 = 0x2AAA;
}  // namespace

ParallelFlash::ParallelFlash(ParallelFlashConfig config) : config_(config), array_(config.size, 0xFF) {}

void ParallelFlash::Load(std::span<const std::uint8_t> image) {
  std::fill(array_.begin(), array_.end(), 0xFF);
  std::copy_n(image.begin(), std::min<std::size_t>(image.size(), array_.size()), array_.begin());
}

bool ParallelFlash::busy() const { return now_ns() < busy_until_ns_; }

// Programming can only clear bits: 0xF0 over 0x3C leaves 0x30. Offsets past the end wrap round.
void ParallelFlash::Program(std::uint32_t offset, std::uint8_t value) { array_[offset % array_.size()] &= value; }

std::uint8_t ParallelFlash::Read(std::uint32_t offset) {
  if (config_.program_verify) {
    if (last_command_ == 0x90 && offset < 2)
      return static_cast<std::uint8_t>(offset == 0 ? config_.id >> 8 : config_.id);
    return array_[offset % array_.size()];
  }
  if (page_loading_) {  // the first read ends the page load and starts programming
    page_loading_ = false;
    busy_until_ns_ = now_ns() + config_.page_program_ns;
  }
  if (busy()) {
    toggle_ = !toggle_;
    return toggle_ ? 0x40 : 0x00;
  }
  if (id_mode_ && offset < 2) return static_cast<std::uint8_t>(offset == 0 ? config_.id >> 8 : config_.id);
  return array_[offset % array_.size()];
}

void ParallelFlash::Write(std::uint32_t offset, std::uint8_t value) {
  if (config_.program_verify) {
    ProgramVerifyWrite(offset, value);
  } else {
    UnlockWrite(offset, value);
  }
}

void ParallelFlash::ProgramVerifyWrite(std::uint32_t offset, std::uint8_t value) {
  // The write after 0x40 is data whatever its value, and clearing the command makes the following
  // write a command again.
  if (last_command_ == 0x40) {
    Program(offset, value);
    last_command_ = 0x00;
    return;
  }
  if (last_command_ == 0x20 && value == 0x20) {
    std::fill(array_.begin(), array_.end(), 0xFF);
    ++chip_erases_;
    last_command_ = 0x00;
    return;
  }
  last_command_ = value;  // 0x40, 0x20, 0xC0, 0xA0 and 0xFF: the next access acts accordingly
}

void ParallelFlash::UnlockWrite(std::uint32_t offset, std::uint8_t value) {
  if (busy()) return;
  if (page_loading_) {
    // A write outside the page only closes the load and is itself lost. With 128-byte pages,
    // offset 300 belongs to base 256.
    if (offset / config_.page_size * config_.page_size == page_base_) {
      Program(offset, value);
      return;
    }
    page_loading_ = false;
    busy_until_ns_ = now_ns() + config_.page_program_ns;
    return;
  }
  // Data is taken before the 0xF0 test below, so a data byte of 0xF0 is programmed and not treated
  // as a reset.
  if (program_next_) {
    program_next_ = false;
    if (config_.page_size != 0) {
      page_loading_ = true;
      page_base_ = offset / config_.page_size * config_.page_size;
      Program(offset, value);
      return;
    }
    Program(offset, value);
    busy_until_ns_ = now_ns() + config_.byte_program_ns;
    return;
  }
  if (value == 0xF0) {  // reset, with or without the unlock cycles
    id_mode_ = false;
    step_ = 0;
    erase_setup_ = false;
    return;
  }
  if (step_ == 0 && offset == kUnlock1 && value == 0xAA) {
    step_ = 1;
  } else if (step_ == 1 && offset == kUnlock2 && value == 0x55) {
    step_ = 2;
  } else if (step_ == 2 && offset == kUnlock1) {
    step_ = 0;
    // Chip erase needs two unlock rounds, the first ending in 0x80 and the second in 0x10; any
    // other second ending drops the setup.
    if (erase_setup_) {
      erase_setup_ = false;
      if (value == 0x10) {
        std::fill(array_.begin(), array_.end(), 0xFF);
        ++chip_erases_;
        busy_until_ns_ = now_ns() + config_.chip_erase_ns;
      }
      return;
    }
    switch (value) {
      case 0x90: id_mode_ = true; break;
      case 0xA0: program_next_ = true; break;
      case 0x80: erase_setup_ = true; break;
      default: break;
    }
  } else {
    // A first unlock write repeated at step 1 also lands here and does not start a new sequence.
    step_ = 0;
    erase_setup_ = false;
  }
}

}  // namespace sim
