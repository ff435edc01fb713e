/*
 * Runs flash commands as a small state machine: a control write latches command, address and byte
 * count, and data accesses then step through them until no bytes remain. A cycle is only an end
 * time compared with the virtual clock, so flash contents change at once while the running bit
 * lasts.
 */
#include "sim/devices/flash_swi.h"

#include <algorithm>

#include "sim/clock.h"

namespace sim {

bool FlashSoftwareInterface::running() const { return now_ns() < cycle_end_ns_; }

std::uint32_t FlashSoftwareInterface::ReadControl() const {
  std::uint32_t value = address_ & 0xFFFFFF;
  if (accepted_) value |= kAccepted;
  value |= running() ? kCycleRunning : kReady;
  if (no_command_) value |= kNoCommand;
  return value;
}

void FlashSoftwareInterface::WriteControl(std::uint32_t value) {
  const std::uint32_t opcode = (value >> 24) & 0xF;
  // A refusal leaves command, address and remaining bytes as they were, so a running transfer can
  // continue.
  if (running() || opcode > 2 || (value & 0xF0000000u) != 0) {
    accepted_ = false;
    ++refused_commands_;
    return;
  }
  accepted_ = true;
  no_command_ = false;
  address_ = value & 0xFFFFFF;
  // The count is taken here, so it must be written before the command.
  remaining_ = count_;
  switch (opcode) {
    case 0:
      command_ = Command::kRead;
      cycle_end_ns_ = now_ns() + timing_.read_cycle_ns;
      break;
    case 1:
      command_ = Command::kWrite;
      break;
    default: {
      command_ = Command::kNone;
      // Rounds down to the sector start: 0x12345 becomes 0x12000.
      const std::uint32_t sector = address_ / kSectorSize * kSectorSize;
      if (flash_.EraseUnit(sector, kSectorSize)) erased_sectors_.push_back(sector);
      cycle_end_ns_ = now_ns() + timing_.sector_erase_ns;
      break;
    }
  }
}

std::uint32_t FlashSoftwareInterface::ReadData() {
  if (command_ != Command::kRead || remaining_ == 0) {
    no_command_ = true;
    return 0xFFFFFFFF;
  }
  const std::uint32_t take = std::min<std::uint32_t>(4, remaining_);
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < take; ++i) value |= static_cast<std::uint32_t>(flash_.ReadByte(address_ + i)) << (8 * i);
  address_ += take;
  remaining_ -= take;
  // The last piece starts no cycle, as nothing is left to fetch.
  if (remaining_ != 0) cycle_end_ns_ = now_ns() + timing_.read_cycle_ns;
  return value;
}

void FlashSoftwareInterface::WriteData(std::uint32_t value) {
  if (command_ != Command::kWrite || remaining_ == 0 || running()) {
    no_command_ = true;
    return;
  }
  // A 6-byte command takes 4 bytes, then 2; the upper half of the second value is ignored.
  const std::uint32_t take = std::min<std::uint32_t>(4, remaining_);
  for (std::uint32_t i = 0; i < take; ++i) flash_.ProgramByte(address_ + i, static_cast<std::uint8_t>(value >> (8 * i)));
  address_ += take;
  remaining_ -= take;
  cycle_end_ns_ = now_ns() + timing_.write_cycle_ns;
}

}  // namespace sim
