// The chipset flash controller behind the Wobra/Stelp rows of the simulated
// 1G controller: a small register window over the platform flash (a serial
// part, spi_flash.h) whose region holds the NVM's two banks.
//
// Hardware sequencing (what the 1G hardware code uses): region 0x00, status
// 0x04 (bit 0 done, 1 error, 2 access error, bits 3-4 erase-size code, 5 in
// progress, 14 descriptor valid), control 0x06, address 0x08, data 0x10.
// Cycles take spans of virtual time; programming only clears bits; an erase
// sets a whole unit (256 bytes, 4, 8 or 64 KB by the erase-size code) to ones.
//
// Software sequencing: the controller sends one opcode of its menu to the
// part itself, clocked over the part's lines.
//  0x90 status byte: bit 0 cycle in progress, bit 2 done, bit 3 error (done
//    and error clear when written with 1).
//  0x91-0x93 control (the dword at 0x90 shifted right by 8): bit 1 go, bit 2
//    atomic (a prefix opcode goes first, and the cycle ends only when the part
//    is no longer busy), bit 3 prefix select, bits 4-6 menu index, bits 8-9
//    data byte count - 1, bit 14 data phase.
//  0x94 prefix opcodes (byte 0 first, byte 1 second), 0x96 opcode types (two
//    bits per menu entry: bit 0 write, bit 1 an address follows), 0x98-0x9F
//    the opcode menu (entry 0 at 0x98).
//  Address 0x08 (bits 0-23) is the part's own address; data 0x10 takes the
//  bytes sent and receives the bytes read (first byte in bits 0-7).
// Locked ranges: a program or erase inside one ends with the error bit and
// leaves the part alone (both sequencing modes).
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "sim/description.h"
#include "sim/devices/spi_flash.h"

namespace sim {

// Machine description of the Wobra/Stelp rows: "chipset_flash": {
//   "flash": {...spi_flash.h keys..., "erase_units": {"0x20": 4096, "0xD8": 65536},
//             "chip_erase": ["0xC7"]},
//   "locked": [["0x2000", "0x2FFF"], ...], "descriptor_density": 0-7,
//   "descriptor_valid": true, "cycle_error": false, "never_done": false}
// Without "flash" the part has the row's default size and answers 0x9F.
struct TolvaChipsetFlashConfig {
  std::optional<SpiFlashConfig> part;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> locked;  // first, last byte
  int descriptor_density = -1;  // >= 0: a flash descriptor at byte 0 (types below 25)
  bool descriptor_valid = true;
  bool cycle_error = false;
  bool never_done = false;
};

// The "flash" object of a bench: spi_flash.h's keys plus "erase_units"
// (opcode -> bytes; replaces the default set) and "chip_erase" (opcodes).
SpiFlashConfig ParseTolvaFlashPart(const Fields& f);
void ParseTolvaChipsetFlash(const Fields& f, TolvaChipsetFlashConfig& c);

class TolvaChipsetFlash {
 public:
  // A part of `bytes` bytes with the default part's answers; `region` is
  // what the region register reads.
  TolvaChipsetFlash(std::size_t bytes, std::uint32_t region);
  TolvaChipsetFlash(SpiFlashConfig part, std::uint32_t region);

  // Register window access at a byte offset (widths 1, 2 and 4).
  std::uint32_t Read(std::uint32_t offset, unsigned width);
  void Write(std::uint32_t offset, unsigned width, std::uint32_t value);

  // Model side.
  std::vector<std::uint8_t> Contents() const;
  void Load(const std::vector<std::uint8_t>& bytes);
  std::size_t size() const;
  SpiFlash& part() { return part_; }
  // Called with (address, bytes, count) after every program or erase.
  void OnChange(std::function<void(std::uint32_t, const std::uint8_t*, std::uint32_t)> hook);
  // Start addresses of the hardware-sequenced erase cycles run so far.
  std::vector<std::uint32_t> erases() const;
  std::uint32_t programs() const;
  // Opcodes of the software-sequenced cycles started so far (prefixes included).
  std::vector<std::uint8_t> software_opcodes() const;

  // Knobs.
  void SetDescriptorValid(bool valid);
  void SetEraseCode(unsigned code);   // 0: 256 bytes, 1: 4 KB, 2: 8 KB, 3: 64 KB
  void SetEraseFails(bool fails);     // every erase cycle ends with the error bit
  void SetCycleError(bool error);     // every software cycle ends with the error bit
  void SetNeverDone(bool never);      // software cycles never end
  void Lock(std::uint32_t first, std::uint32_t last);

 private:
  void Settle();
  void Go();
  void Complete();
  bool Locked(std::uint32_t first, std::uint32_t count) const;
  std::uint8_t ReadSoftwareByte(std::uint32_t offset) const;
  void WriteSoftwareByte(std::uint32_t offset, std::uint8_t value, bool* go);
  void RunSoftwareCycle();
  std::vector<std::uint8_t> Transfer(const std::vector<std::uint8_t>& out, std::size_t in);
  void Changed(std::uint32_t address, std::uint32_t count);

  mutable std::recursive_mutex mutex_;
  SpiFlash part_;
  std::uint32_t region_;
  bool descriptor_valid_ = true;
  unsigned erase_code_ = 0;
  bool erase_fails_ = false;
  bool done_ = false, error_ = false, access_error_ = false;
  bool in_progress_ = false;
  std::uint64_t done_at_ns_ = 0;
  std::uint16_t control_ = 0;
  std::uint32_t address_ = 0;
  std::uint32_t data_ = 0;
  // The hardware cycle in flight, as it was started.
  std::uint16_t cycle_control_ = 0;
  std::uint32_t cycle_address_ = 0;
  std::uint32_t cycle_data_ = 0;
  std::vector<std::uint32_t> erases_;
  std::uint32_t programs_ = 0;
  std::function<void(std::uint32_t, const std::uint8_t*, std::uint32_t)> hook_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> locked_;

  // Software sequencing.
  bool sw_in_progress_ = false, sw_done_ = false, sw_error_ = false;
  bool sw_wait_part_ = false;     // atomic: ends when the part is idle
  bool sw_cycle_error_ = false;   // the cycle in flight ends with the error bit
  std::uint64_t sw_done_at_ns_ = 0;
  std::uint32_t sw_control_ = 0;  // 24 bits
  std::uint16_t prefix_ = 0;
  std::uint16_t opcode_types_ = 0;
  std::uint8_t menu_[8] = {};
  bool cycle_error_knob_ = false;
  bool never_done_ = false;
  std::vector<std::uint8_t> software_opcodes_;
};

}  // namespace sim
