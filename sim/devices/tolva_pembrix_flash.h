// The serial flash of the 1G controller's Pembrix and Zorpa rows (MAC types
// 33-35) and the interfaces the MAC puts in front of it:
//  - the flash software interface (0x12048 control/status, 0x1204C data,
//    0x12050 byte count): opcode in bits 24-27 (0 read, 1 write, 2 erase the
//    4 KB sector holding the address, 3 erase the whole part) and a 24-bit
//    address; a read gives bit 28 = the last command was accepted, bit 29 = a
//    cycle is running, bit 30 = ready, bit 31 = the last data access had no
//    command behind it. Each data access moves up to four bytes
//    (little-endian) and starts a cycle of virtual time. The caller decides
//    which commands the part refuses (protection).
//  - the bit-banged lines (0x1201C): bit 0 clock, bit 1 chip select (1 =
//    deselected), bit 2 data towards the part, bit 3 data from the part
//    (read-only), bit 4 request, bit 5 grant (read-only). While granted the
//    lines drive a serial part (spi_flash.h) that works on a copy of the
//    contents; the bytes it changed go back when the request is withdrawn.
//  - the flash window in BAR 0 from 0x20000 (read only).
// The contents live in a store image (the adapter's NVM image file, read in
// pieces as they are touched, or an image in memory), so a 2 MB part costs
// what a run reads of it.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "sim/devices/spi_flash.h"

namespace sim {

class NvmImage;

struct TolvaPembrixFlashTiming {
  std::uint64_t read_cycle_ns = 1'000;
  std::uint64_t write_cycle_ns = 10'000;
  std::uint64_t sector_erase_ns = 3'000'000;
  std::uint64_t chip_erase_ns = 100'000'000;
};

class TolvaPembrixFlash {
 public:
  static constexpr std::uint32_t kSectorSize = 4096;
  // Software-interface control/status bits.
  static constexpr std::uint32_t kAccepted = 1u << 28;
  static constexpr std::uint32_t kCycleRunning = 1u << 29;
  static constexpr std::uint32_t kReady = 1u << 30;
  static constexpr std::uint32_t kNoCommand = 1u << 31;
  // Line register bits.
  static constexpr std::uint32_t kClock = 1u << 0;
  static constexpr std::uint32_t kChipSelect = 1u << 1;
  static constexpr std::uint32_t kDataIn = 1u << 2;
  static constexpr std::uint32_t kDataOut = 1u << 3;
  static constexpr std::uint32_t kRequest = 1u << 4;
  static constexpr std::uint32_t kGrant = 1u << 5;

  // size: bytes of the part; part: how it answers on the lines (its size is
  // taken from size).
  TolvaPembrixFlash(std::uint32_t size, SpiFlashConfig part, TolvaPembrixFlashTiming timing);

  // The store the contents live in (at least size bytes); the contents are
  // whatever it holds.
  void Bind(std::shared_ptr<NvmImage> store);
  const std::shared_ptr<NvmImage>& store() const { return store_; }
  std::uint32_t size() const { return size_; }
  const SpiFlashConfig& part() const { return part_config_; }

  // Model-side access. Reads past the end give 0xFF; programming only
  // clears bits; bytes past the end are dropped.
  std::uint8_t Read8(std::uint32_t address) const;
  std::uint16_t Word(std::uint32_t byte) const;
  void Read(std::uint32_t address, std::uint8_t* out, std::size_t count) const;
  void Program(std::uint32_t address, const std::uint8_t* data, std::size_t count);
  void Erase(std::uint32_t address, std::uint32_t count);
  // Puts bytes in place as they are (factory contents).
  void Put(std::uint32_t address, std::span<const std::uint8_t> bytes);
  bool Blank(std::uint32_t address, std::uint32_t count) const;

  // Software interface. A refused command leaves the accepted bit clear and
  // does nothing.
  std::uint32_t ReadControl() const;
  void WriteControl(std::uint32_t value, bool refused);
  std::uint32_t ReadData();
  void WriteData(std::uint32_t value);
  std::uint32_t ReadCount() const { return count_; }
  void WriteCount(std::uint32_t value) { count_ = value & 0xFFF; }
  // The byte count the next command takes (protection checks).
  std::uint32_t count() const { return count_; }

  // Lines. grant_allowed false: the request is never granted (the part
  // belongs to the firmware).
  std::uint32_t ReadLines();
  void WriteLines(std::uint32_t value, bool grant_allowed);

  // Observations (tests).
  const std::vector<std::uint32_t>& erased_sectors() const { return erased_sectors_; }
  std::uint32_t chip_erases() const { return chip_erases_; }
  std::uint64_t refused_commands() const { return refused_commands_; }

 private:
  enum class Command { kNone, kRead, kWrite };
  bool running() const;
  void EndGrant();

  std::uint32_t size_;
  SpiFlashConfig part_config_;
  TolvaPembrixFlashTiming timing_;
  std::shared_ptr<NvmImage> store_;

  // Software interface.
  std::uint32_t count_ = 0;
  Command command_ = Command::kNone;
  std::uint32_t address_ = 0;
  std::uint32_t remaining_ = 0;
  bool accepted_ = false;
  bool no_command_ = false;
  std::uint64_t cycle_end_ns_ = 0;
  std::uint64_t refused_commands_ = 0;
  std::uint32_t chip_erases_ = 0;
  std::vector<std::uint32_t> erased_sectors_;

  // Lines.
  std::uint32_t lines_ = kChipSelect;
  std::unique_ptr<SpiFlash> granted_part_;  // the part on the lines while granted
};

// ---- the factory contents of a Pembrix flash ----

// Where the factory image puts the modules of a flash of the given size
// (byte offsets); units is Shadow RAM word 0x41 (4 KB units of the firmware
// module and of the free provisioning area). A flash of 0x2000 bytes holds
// the two Shadow RAM banks only (firmware 0, no modules).
struct TolvaPembrixLayout {
  std::uint32_t units = 0;
  std::uint32_t firmware = 0;    // module 20 (word 0x10)
  std::uint32_t free_area = 0;   // module 29 (word 0x40)
  std::uint32_t module_bytes() const { return units * 4096; }
};
TolvaPembrixLayout TolvaPembrixFactoryLayout(std::uint32_t flash_size);

struct TolvaPembrixFactoryOptions {
  std::uint32_t flash_size = 0x2000;
  std::array<std::uint8_t, 6> mac{};
  std::map<std::uint32_t, std::uint16_t> contents;  // word overrides of bank 0
  bool checksum = true;                             // word 0x3F completes the sum to 0xBABA
};

// The factory contents: bank 0 (address words 0-2, pointer words 0x10 and
// 0x40, module size word 0x41, flash size word 0x11, valid signature in word
// 0x12, checksum word 0x3F), bank 1 erased, and on flashes with room for it
// the firmware module (module 20) with a leading signed header, signed with
// the 1G simulation key; the free area stays erased. Bytes that stay erased
// are not written.
void WriteTolvaPembrixFactory(TolvaPembrixFlash& flash, const TolvaPembrixFactoryOptions& options);

// The firmware's check of a module before it takes it over: a leading signed
// header (type 6, 161 words, key sizes 64/64/1, the maker's vendor id, a
// length within the area) carrying the 1G public key, and an RSA PKCS#1 v1.5
// / SHA-256 signature over the header's first 128 bytes and the module bytes
// after the header.
bool TolvaPembrixModuleSignatureValid(std::span<const std::uint8_t> area);

}  // namespace sim
