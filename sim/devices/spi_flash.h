// A serial NOR flash part behind four lines: chip select (high = deselected),
// clock, data in (towards the part) and data out. Mode 0: the part samples
// data in on the rising clock edge and changes data out on the falling edge,
// so the first bit of an answer is on data out right after the falling edge
// that ended the last command bit, before any further clock pulse.
//
// Commands: 0x9F JEDEC id; 0x90 and 0xAB (three address bytes) and 0x15
// legacy ids; 0x03 read and 0x0B fast read; 0x05 read status; 0x01 write
// status (after 0x06 or 0x50); 0x06 / 0x04 write enable / disable; 0x02 page
// program (bits only go from 1 to 0, the address wraps within its 256-byte
// page); 0xAD auto-increment word program; sector, block and chip erase.
// Program and erase keep the write-in-progress bit (status bit 0) set for a
// span of virtual time; while it is set every command but 0x05 is ignored and
// counted. Any block-protection bit (status bits 2-5) protects the whole array.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "sim/description.h"

namespace sim {

struct SpiFlashConfig {
  bool present = true;                          // false: no part, data out floats high
  std::uint32_t size = 128 * 1024;              // capacity in bytes
  std::uint8_t jedec[3] = {0x20, 0x20, 0x11};   // manufacturer, memory type, capacity
  bool answers_jedec = true;                    // answers 0x9F
  std::optional<std::uint16_t> id_90;           // 16-bit answers of the legacy id commands
  std::optional<std::uint16_t> id_ab;
  std::optional<std::uint16_t> id_15;
  std::uint8_t status = 0;                      // initial status (protection bits)
  std::uint64_t page_program_ns = 20'000;
  std::uint64_t word_program_ns = 10'000;
  std::uint64_t sector_erase_ns = 30'000'000;   // units of at most 4 KB
  std::uint64_t block_erase_ns = 150'000'000;   // larger units
  std::uint64_t chip_erase_ns = 1'000'000'000;
  // Erase opcodes and the unit each erases.
  std::map<std::uint8_t, std::uint32_t> erase_units = {
      {0x20, 4096}, {0xD7, 4096}, {0x52, 32768}, {0xD8, 65536}, {0xDB, 256}};
  std::set<std::uint8_t> chip_erase_opcodes = {0xC7, 0x60, 0x62};
};

// "flash": {"present": true, "size": "0x20000", "jedec": "0x202011",
//   "answers_jedec": true, "id_90": "0x2011", "id_ab": "0x1311", "id_15": "0x...",
//   "status": "0x00", "page_program_us": 20, "word_program_us": 10,
//   "sector_erase_ms": 30, "block_erase_ms": 150, "chip_erase_ms": 1000}
// The part starts erased; Load() gives it contents.
SpiFlashConfig ParseSpiFlashConfig(const Fields& flash);

class SpiFlash {
 public:
  explicit SpiFlash(SpiFlashConfig config = {});
  // Fills count bytes of the array from address (a page of kLoadPage bytes).
  using PageLoader = std::function<void(std::uint32_t address, std::uint8_t* out, std::size_t count)>;
  // A part whose array is read from loader a page at a time, when first
  // touched: a large part costs what its use touches.
  SpiFlash(SpiFlashConfig config, PageLoader loader);
  static constexpr std::uint32_t kLoadPage = 4096;
  // Makes the pages of [address, address + count) hold what the loader gives
  // now, if they have not been loaded yet.
  void Preload(std::uint32_t address, std::size_t count);

  // Lines as the controller drives them; data_out() is what the part drives.
  void Drive(bool chip_select_high, bool clock, bool data_in);
  bool data_out() const { return data_out_; }
  // Eight clock pulses with the chip selected, data in from out (most
  // significant bit first), as a controller that shifts whole bytes drives
  // them: the byte read from data out, the part left as the same pulses
  // through Drive() would leave it. A byte of a streamed answer is passed on
  // whole rather than bit by bit.
  std::uint8_t ExchangeByte(std::uint8_t out);

  // Model-side access to the array (window and command-interface controllers).
  std::uint8_t ReadByte(std::uint32_t address) const;
  // Programs one byte (bits only go from 1 to 0); false when protected.
  bool ProgramByte(std::uint32_t address, std::uint8_t value);
  // Erases the aligned unit of the given size containing the address; false when protected.
  bool EraseUnit(std::uint32_t address, std::uint32_t unit);
  bool busy() const;
  // Keeps the part busy until now + ns (controllers that program on its behalf).
  void SetBusyFor(std::uint64_t ns);
  bool is_protected() const { return (status_ & kProtectBits) != 0; }

  std::uint8_t status() const;
  // The whole array (loads every page of a part read on demand).
  std::span<const std::uint8_t> contents() const;
  void Load(std::span<const std::uint8_t> image);
  const SpiFlashConfig& config() const { return config_; }

  // Commands other than read status sent while busy; programs and erases
  // refused because of protection or a missing write enable.
  std::uint64_t ignored_while_busy() const { return ignored_while_busy_; }
  std::uint64_t refused_writes() const { return refused_writes_; }
  // Opcode of every completed transaction, in order (tests).
  const std::vector<std::uint8_t>& command_log() const { return command_log_; }
  void ClearCommandLog() { command_log_.clear(); }

  static constexpr std::uint8_t kProtectBits = 0x3C;
  static constexpr std::uint8_t kWritableStatusBits = 0xBC;

 private:
  void Select();
  void Deselect();
  void ByteReceived(std::uint8_t value);
  bool StartResponse();
  std::uint8_t NextResponseByte();
  std::uint32_t Address(std::size_t first) const;
  void FinishTransaction();
  bool WriteAllowed();

  // The array byte at address (modulo the size), its page loaded first.
  std::uint8_t& Cell(std::uint32_t address) const;
  void LoadPages(std::size_t begin, std::size_t end) const;

  SpiFlashConfig config_;
  // The array; with a loader, allocated without clearing and filled a page
  // at a time (pages_loaded_ says which: 1 for a loaded page, a byte each
  // so that the check on every byte read stays a plain load).
  std::size_t size_ = 0;
  mutable std::unique_ptr<std::uint8_t[]> array_;
  PageLoader loader_;
  mutable std::vector<std::uint8_t> pages_loaded_;
  std::uint8_t status_ = 0;         // bits other than busy and write enable
  bool write_enabled_ = false;
  bool status_write_enabled_ = false;  // after 0x50
  bool aai_active_ = false;
  std::uint32_t aai_address_ = 0;
  std::uint64_t busy_until_ns_ = 0;

  // Transaction state.
  bool selected_ = false;
  bool clock_ = false;
  bool data_out_ = true;
  std::uint8_t shift_in_ = 0;
  int bits_in_ = 0;
  std::vector<std::uint8_t> received_;
  bool responding_ = false;
  bool ignoring_ = false;           // busy: the rest of this transaction is dropped
  std::uint8_t out_byte_ = 0xFF;
  int out_bit_ = -1;                // next bit of out_byte_ to present; -1: fetch a byte
  std::uint32_t read_address_ = 0;
  std::uint32_t response_index_ = 0;

  std::uint64_t ignored_while_busy_ = 0;
  std::uint64_t refused_writes_ = 0;
  std::vector<std::uint8_t> command_log_;
};

}  // namespace sim
