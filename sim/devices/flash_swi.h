// The flash software interface of controllers without a flash window: three
// registers in front of a serial part.
//  control/status: a write is a command, opcode in bits 24-27 (0 read, 1 write,
//    2 erase the 4 KB sector holding the address) and a 24-bit address; a read
//    gives bit 28 = the last command was accepted, bit 29 = a cycle is running,
//    bit 30 = the interface is ready (cycle done), bit 31 = the last data access
//    had no command behind it.
//  data: each read hands out the next (up to) four bytes of a read command,
//    each write programs the next (up to) four bytes of a write command
//    (little-endian); each starts a cycle that lasts a span of virtual time.
//  byte count: bytes of the next command, at most 4095.
// A command written while a cycle runs, or with an unknown opcode, is refused.
#pragma once
#include <cstdint>

#include "sim/devices/spi_flash.h"

namespace sim {

struct FlashSwiTiming {
  std::uint64_t read_cycle_ns = 1'000;
  std::uint64_t write_cycle_ns = 10'000;
  std::uint64_t sector_erase_ns = 30'000'000;
};

class FlashSoftwareInterface {
 public:
  static constexpr std::uint32_t kAccepted = 1u << 28;
  static constexpr std::uint32_t kCycleRunning = 1u << 29;
  static constexpr std::uint32_t kReady = 1u << 30;
  static constexpr std::uint32_t kNoCommand = 1u << 31;
  static constexpr std::uint32_t kSectorSize = 4096;

  FlashSoftwareInterface(SpiFlash& flash, FlashSwiTiming timing = {}) : flash_(flash), timing_(timing) {}

  std::uint32_t ReadControl() const;
  void WriteControl(std::uint32_t value);
  std::uint32_t ReadData();
  void WriteData(std::uint32_t value);
  std::uint32_t ReadCount() const { return count_; }
  void WriteCount(std::uint32_t value) { count_ = value & 0xFFF; }

  // Sectors erased through the interface, in order (tests).
  const std::vector<std::uint32_t>& erased_sectors() const { return erased_sectors_; }
  std::uint64_t refused_commands() const { return refused_commands_; }

 private:
  enum class Command { kNone, kRead, kWrite };
  bool running() const;

  SpiFlash& flash_;
  FlashSwiTiming timing_;
  std::uint32_t count_ = 0;
  Command command_ = Command::kNone;
  std::uint32_t address_ = 0;
  std::uint32_t remaining_ = 0;
  bool accepted_ = false;
  bool no_command_ = false;
  std::uint64_t cycle_end_ns_ = 0;
  std::uint64_t refused_commands_ = 0;
  std::vector<std::uint32_t> erased_sectors_;
};

}  // namespace sim
