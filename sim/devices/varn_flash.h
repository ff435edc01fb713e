// The flash of the simulated 10G controller: a serial part (spi_flash.h)
// behind the lines of the flash access register FLA, the controller's own
// erase through FLA with the opcodes of FLOP, and the flash window.
//
// FLA: bits 0-3 clock, chip select (1 = deselected), data towards the part,
// data from the part (read-only); bit 4 request, bit 5 grant (one function
// at a time; the lines reach the part only while granted); bit 6 secured
// (read-only: the firmware owns the flash, no grant, no register erase, no
// window programming); bit 30 busy (read-only); bit 31 chip erase with FLOP
// bits 15:8, bit 29 sector erase of sector bits 20-28 with FLOP bits 7:0
// (the unit is the part's for that opcode). Both erase bits clear themselves.
//
// The contents live in the adapter's NVM image (lazily loaded). While a
// function holds the grant, the part works on a copy of the contents; when
// the grant ends, the blocks the part changed go back into the image.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/devices/spi_flash.h"

namespace sim {

class NvmImage;

struct VarnFla {
  static constexpr std::uint32_t kSk = 1u << 0;
  static constexpr std::uint32_t kCs = 1u << 1;
  static constexpr std::uint32_t kDi = 1u << 2;
  static constexpr std::uint32_t kDo = 1u << 3;
  static constexpr std::uint32_t kRequest = 1u << 4;
  static constexpr std::uint32_t kGrant = 1u << 5;
  static constexpr std::uint32_t kSecured = 1u << 6;
  static constexpr unsigned kSectorShift = 20;
  static constexpr std::uint32_t kSectorMask = 0x1FFu << kSectorShift;
  static constexpr std::uint32_t kSectorErase = 1u << 29;
  static constexpr std::uint32_t kBusy = 1u << 30;
  static constexpr std::uint32_t kChipErase = 1u << 31;
  static constexpr std::uint32_t kWritable = kSk | kCs | kDi | kRequest | kSectorMask;
};

class VarnFlash {
 public:
  // store holds the contents (its size is the flash size); part describes the
  // serial part (its size is taken from store).
  VarnFlash(std::shared_ptr<NvmImage> store, SpiFlashConfig part, bool secured, bool busy_stuck);
  ~VarnFlash();
  VarnFlash(const VarnFlash&) = delete;
  VarnFlash& operator=(const VarnFlash&) = delete;

  std::uint32_t size() const { return size_; }
  bool present() const { return part_config_.present; }
  bool secured() const { return secured_; }
  const SpiFlashConfig& part() const { return part_config_; }

  std::uint8_t Read8(std::uint32_t address);
  void Read(std::uint32_t address, std::uint8_t* out, std::size_t count);
  // Programs bytes: bits only go from 1 to 0. Bytes past the end are dropped.
  void Program(std::uint32_t address, const std::uint8_t* data, std::size_t count);
  // Sets count bytes from address to 0xFF.
  void Erase(std::uint32_t address, std::uint32_t count);

  std::uint32_t ReadFla(int function, std::uint32_t stored);
  // Returns the value FLA keeps (the writable bits).
  std::uint32_t WriteFla(int function, std::uint32_t written, std::uint32_t flop);
  bool busy();
  // A function that goes away (reset) lets go of the lines.
  void Ungrant(int function);

  // Window writes: programmed when enabled (EEC bits 5:4 = 10b) and not secured.
  void WindowWrite(std::uint32_t address, const std::uint8_t* data, std::size_t count, bool enabled);
  std::uint64_t window_writes() const { return window_writes_; }
  std::uint64_t dropped_window_writes() const { return dropped_window_writes_; }

  // Erases started through FLA: the opcode used and the first byte erased
  // (refused opcodes are counted, not logged).
  struct RegisterErase {
    std::uint8_t opcode;
    std::uint32_t address;
  };
  const std::vector<RegisterErase>& register_erases() const { return register_erases_; }
  std::uint64_t refused_erases() const { return refused_erases_; }
  // The serial part while a function holds the lines (null otherwise).
  SpiFlash* spi() { return spi_.get(); }

 private:
  void Grant(int function);
  void EndGrant();

  mutable std::recursive_mutex mutex_;
  std::shared_ptr<NvmImage> store_;
  SpiFlashConfig part_config_;
  std::uint32_t size_ = 0;
  bool secured_ = false;
  bool busy_stuck_ = false;
  std::uint64_t busy_until_ns_ = 0;
  int granted_ = -1;
  std::unique_ptr<SpiFlash> spi_;
  // What the image held, when the grant began, in each page the part has
  // read (by address): the part reads the image a page at a time, and a page
  // the image is about to change is read first.
  std::map<std::uint32_t, std::vector<std::uint8_t>> snapshot_;
  std::uint64_t window_writes_ = 0;
  std::uint64_t dropped_window_writes_ = 0;
  std::vector<RegisterErase> register_erases_;
  std::uint64_t refused_erases_ = 0;
};

}  // namespace sim
