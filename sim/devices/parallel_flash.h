// A byte-wide flash part as the periphery paths reach it: one byte read and
// one byte write at a flash offset. Two command sets:
//  unlock (the default): 0xAA at 0x5555, 0x55 at 0x2AAA, then at 0x5555 0x90
//    (id mode: offsets 0 and 1 read the id bytes), 0xF0 (back to reading),
//    0xA0 (program: the next write, or in page mode every write within that
//    page until the next read), 0x80 0xAA 0x55 0x10 (chip erase). While a
//    program or erase runs, reads give a status byte whose bit 6 toggles.
//  program/verify: 0x90 reads the id at offsets 0 and 1 (also after the
//    unlock cycles); 0x40 then the byte at its offset programs it; 0xC0
//    verifies; 0x20 twice erases the whole part; 0xA0 at an offset reads it
//    back for erase verification; 0xFF resets.
// Bits only go from 1 to 0 when programming.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

struct ParallelFlashConfig {
  std::uint16_t id = 0xBFD5;
  std::uint32_t size = 128 * 1024;
  bool program_verify = false;      // command set, see above
  std::uint32_t page_size = 0;      // 0: byte program
  std::uint64_t byte_program_ns = 20'000;
  std::uint64_t page_program_ns = 5'000'000;
  std::uint64_t chip_erase_ns = 100'000'000;
};

class ParallelFlash {
 public:
  explicit ParallelFlash(ParallelFlashConfig config = {});

  std::uint8_t Read(std::uint32_t offset);
  void Write(std::uint32_t offset, std::uint8_t value);

  bool busy() const;
  std::span<const std::uint8_t> contents() const { return array_; }
  void Load(std::span<const std::uint8_t> image);
  std::uint64_t chip_erases() const { return chip_erases_; }

 private:
  void UnlockWrite(std::uint32_t offset, std::uint8_t value);
  void ProgramVerifyWrite(std::uint32_t offset, std::uint8_t value);
  void Program(std::uint32_t offset, std::uint8_t value);

  ParallelFlashConfig config_;
  std::vector<std::uint8_t> array_;
  int step_ = 0;                  // position in the unlock sequence
  bool erase_setup_ = false;      // 0x80 seen
  bool id_mode_ = false;
  bool program_next_ = false;
  bool page_loading_ = false;
  std::uint32_t page_base_ = 0;
  std::uint64_t busy_until_ns_ = 0;
  bool toggle_ = false;
  std::uint8_t last_command_ = 0xFF;   // program/verify set
  std::uint64_t chip_erases_ = 0;
};

}  // namespace sim
