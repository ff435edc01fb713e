// A serial EEPROM of bytes behind four lines: chip select (high =
// deselected), clock, data in (towards the part) and data out. Mode 0: data
// in is sampled on the rising clock edge, data out changes on the falling
// edge, so the first bit of an answer is on data out right after the falling
// edge that ended the last command bit.
//
// Commands: 0x03 read, 0x02 write, 0x06 / 0x04 write enable / disable, 0x05
// read status (bit 0 write in progress, bit 1 write enabled). A part with 8
// address bits takes the ninth (A8) in bit 3 of the read and write opcodes;
// a part with 16 address bits takes two address bytes. Addresses beyond the
// size reach the byte at the address modulo the size, as real parts decode
// only the bits they need. A write needs write enable, programs the bytes
// received when chip select rises, wrapping within its page, and keeps the
// part busy for the write cycle; while busy only read status answers and
// every other command is ignored (and counted). Write enable ends with each
// write cycle. A part whose storage cannot be written (an image file the
// user cannot write) is write-protected: its status shows the block-protect
// bits (3:2) set and writes program nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sim {

class NvmImage;

struct SpiEepromConfig {
  std::uint32_t bytes = 1024;           // a power of two
  bool eight_bit_address = false;       // A8 in the opcode
  std::uint32_t page_bytes = 64;        // a power of two
  std::uint64_t write_cycle_ns = 5'000'000;
};

class SpiEeprom {
 public:
  // The contents live in storage from offset 0 (bytes beyond its size read 0xFF).
  SpiEeprom(SpiEepromConfig config, std::shared_ptr<NvmImage> storage);

  void Drive(bool chip_select_high, bool clock, bool data_in);
  bool data_out() const { return data_out_; }
  bool busy() const;
  std::uint8_t status() const;
  bool write_protected() const;

  // Word access of a controller's word registers: word w is bytes 2w (low) and 2w + 1.
  std::uint16_t ReadWord(std::uint32_t word) const;
  void WriteWord(std::uint32_t word, std::uint16_t value);

  // Asked before each word (two bytes from an even address) is programmed,
  // by a write cycle or a word write; false: the word keeps what it held.
  // Unset: every word programs.
  void SetProgramGate(std::function<bool()> gate) { program_gate_ = std::move(gate); }
  // The part lost its power: it stays busy and programs nothing more.
  void Freeze() { frozen_ = true; }

  struct WriteCycle {
    std::uint32_t first_byte = 0;   // address of the first byte programmed
    std::uint32_t count = 0;        // bytes programmed
    std::uint64_t start_ns = 0;     // when chip select rose
  };
  // Every write cycle the bit-banged lines started, oldest first (tests).
  const std::vector<WriteCycle>& write_cycles() const { return write_cycles_; }
  // Opcodes of the commands completed or started, oldest first (tests).
  const std::vector<std::uint8_t>& command_log() const { return command_log_; }
  std::uint64_t ignored_while_busy() const { return ignored_while_busy_; }
  std::uint64_t writes_without_enable() const { return writes_without_enable_; }
  const SpiEepromConfig& config() const { return config_; }

 private:
  void Select();
  void Deselect();
  void ByteReceived(std::uint8_t value);
  std::size_t AddressBytes() const { return config_.eight_bit_address ? 1 : 2; }
  std::uint32_t Address() const;
  std::uint8_t ByteAt(std::uint32_t address) const;

  bool Programs() const { return !frozen_ && (!program_gate_ || program_gate_()); }

  SpiEepromConfig config_;
  std::shared_ptr<NvmImage> storage_;
  std::function<bool()> program_gate_;
  bool frozen_ = false;
  bool write_enabled_ = false;
  std::uint64_t busy_until_ns_ = 0;

  bool selected_ = false;
  bool clock_ = false;
  bool data_out_ = true;
  bool ignoring_ = false;
  std::uint8_t shift_in_ = 0;
  int bits_in_ = 0;
  std::vector<std::uint8_t> received_;
  bool responding_ = false;
  std::uint8_t out_byte_ = 0xFF;
  int out_bit_ = -1;
  std::uint32_t read_address_ = 0;

  std::vector<WriteCycle> write_cycles_;
  std::vector<std::uint8_t> command_log_;
  std::uint64_t ignored_while_busy_ = 0;
  std::uint64_t writes_without_enable_ = 0;
};

}  // namespace sim
