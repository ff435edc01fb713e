// A serial flash part behind the 1G controller's flash access register FLA
// (0x1C) and a memory window, as the Hosmi family (MAC types 28-32) and the
// Mirabo flash-emulated NVM (types 15-17, tolva_mirabo.h) carry it.
//  FLA bit 0 clock, bit 1 chip select (1 = part deselected), bit 2 data
//    towards the part, bit 3 data from the part (read-only), bit 4 request,
//    bit 5 grant (read-only: some time after the request, while the MAC does
//    not use the part itself), bit 30 busy (read-only), bit 31 erase: the MAC
//    erases the whole part with the chip-erase opcode in FLOP (0x103C) bits
//    0-7 and keeps bit 30 set while that runs. The lines reach the part only
//    while the grant is held; dropping the request deselects the part.
//  Window: reads give the part's bytes at the offset; while the flash write
//    enable (EECD bits 5:4 = 10) is set, a write programs its bytes (the MAC
//    sends write enable and program itself), otherwise it is dropped.
// Other FLA bits are plain storage.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/description.h"
#include "sim/devices/spi_flash.h"

namespace sim {

// Machine description: "serial_flash": {"flash": {...spi_flash.h keys...,
//   "erase_units": {...}, "chip_erase": [...]}, "grant": "normal"|"never",
//   "grant_ns": 10000}
struct TolvaSerialFlashConfig {
  bool present = false;
  SpiFlashConfig part;
  bool grant_never = false;
  std::uint64_t grant_ns = 10'000;
};

// Parses a "serial_flash" object (also the part of "mirabo"); the keys
// besides "flash", "grant" and "grant_ns" are left to the caller's Allow.
void ParseTolvaSerialFlash(const Fields& f, TolvaSerialFlashConfig& c);

// Types that take a "serial_flash" bench.
constexpr bool TolvaTakesSerialFlash(std::int32_t mac_type) { return mac_type >= 28 && mac_type <= 32; }

class TolvaSerialFlash {
 public:
  static constexpr std::uint32_t kClock = 0x1;
  static constexpr std::uint32_t kChipSelect = 0x2;
  static constexpr std::uint32_t kDataIn = 0x4;
  static constexpr std::uint32_t kDataOut = 0x8;
  static constexpr std::uint32_t kRequest = 0x10;
  static constexpr std::uint32_t kGrant = 0x20;
  static constexpr std::uint32_t kBusy = 0x40000000;
  static constexpr std::uint32_t kErase = 0x80000000;

  explicit TolvaSerialFlash(const TolvaSerialFlashConfig& config);

  // FLA. `chip_erase_opcode` is what FLOP holds when bit 31 is written.
  std::uint32_t ReadFla();
  void WriteFla(std::uint32_t value, std::uint8_t chip_erase_opcode);
  // The window (any width up to 8).
  std::uint64_t ReadWindow(std::uint64_t offset, unsigned width);
  void WriteWindow(std::uint64_t offset, unsigned width, std::uint64_t value, bool write_enabled);
  std::uint64_t window_size() const;

  // The MAC uses the part itself until `ns` (no grant meanwhile).
  void HoldForMac(std::uint64_t until_ns);
  bool held_by_mac() const;
  // Model-side: marks bytes changed (the image behind the part follows).
  void Changed(std::uint32_t address, std::uint32_t count);

  SpiFlash& part() { return part_; }
  void OnChange(std::function<void(std::uint32_t, const std::uint8_t*, std::uint32_t)> hook) { hook_ = std::move(hook); }
  void SetGrantNever(bool never) { config_.grant_never = never; }
  // Observations.
  std::uint64_t window_writes() const { return window_writes_; }
  std::uint64_t dropped_window_writes() const { return dropped_window_writes_; }
  unsigned fla_erases() const { return fla_erases_; }  // bit-31 erases the part accepted

 private:
  bool Granted();
  void DriveLines();
  void LineTransactionEnded();

  TolvaSerialFlashConfig config_;
  SpiFlash part_;
  std::uint32_t fla_ = kChipSelect;   // bits software wrote (read-only bits masked)
  std::uint64_t grant_at_ns_ = 0;
  bool granted_ = false;
  std::uint64_t mac_until_ns_ = 0;
  std::uint64_t erase_until_ns_ = 0;
  // What the lines carried in the current transaction (image bookkeeping).
  bool selected_ = false;
  bool clock_ = false;
  std::uint8_t shift_ = 0;
  unsigned bits_ = 0;
  std::vector<std::uint8_t> sent_;
  std::uint32_t aai_address_ = 0;
  std::uint64_t window_writes_ = 0;
  std::uint64_t dropped_window_writes_ = 0;
  unsigned fla_erases_ = 0;
  std::function<void(std::uint32_t, const std::uint8_t*, std::uint32_t)> hook_;
};

}  // namespace sim
