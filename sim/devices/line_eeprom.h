// Serial EEPROMs driven pin by pin, as a controller's EEPROM control
// register drives them: a Microwire part (16-bit words, start bit, 2-bit
// opcode, 6 or 8 address bits) and an SPI part (8-bit opcodes, 8 or 16
// address bits, page writes). Both sit on a WrappingEeprom,
// so addresses beyond the part mirror as real parts do. Writes take
// programming time in virtual time; the parts answer busy until it passed.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sim/devices/generic_eeprom.h"

namespace sim {

// Step faults of an NVM, counted over the words the part stores (EEPROM
// word programs, the words a flash update copies into the flash), from 1.
struct NvmStepFaults {
  std::uint32_t fail_word = 0;        // this word write does not land (0: none)
  std::uint32_t power_loss_word = 0;  // the power goes as this word is written: no word lands from it on
};

// The count of stored words and the faults on it. After the power loss
// nothing lands any more and the part's engines stop (the machine is off
// until it is loaded again).
class NvmSteps {
 public:
  void Configure(const NvmStepFaults& faults) { faults_ = faults; }
  // Counts one word write; true when it lands.
  bool Next() {
    if (power_lost_) return false;
    ++count_;
    if (faults_.power_loss_word != 0 && count_ == faults_.power_loss_word) {
      power_lost_ = true;
      return false;
    }
    return faults_.fail_word == 0 || count_ != faults_.fail_word;
  }
  bool power_lost() const { return power_lost_; }
  std::uint32_t count() const { return count_; }

 private:
  NvmStepFaults faults_;
  std::uint32_t count_ = 0;
  bool power_lost_ = false;
};

// The four lines of the EEPROM interface as the controller drives them.
struct LineEepromPins {
  bool clock = false;
  bool select = false;  // the EECD chip-select bit as written (SPI: active low)
  bool data_in = false;
};

class LineEeprom {
 public:
  virtual ~LineEeprom() = default;
  // Applies new line levels; the part acts on clock and select edges.
  virtual void Drive(const LineEepromPins& pins) = 0;
  // The part's data-out line.
  virtual bool data_out() const = 0;
  virtual WrappingEeprom& memory() = 0;
  // Called with every word the part programs (an image file behind it).
  void OnProgram(std::function<void(std::uint32_t word, std::uint16_t value)> hook) { on_program_ = std::move(hook); }
  // The step count every programmed word goes through (null: none).
  void CountSteps(NvmSteps* steps) { steps_ = steps; }
  // Asked before each write: true makes the part write-protected (its
  // write-protect pin held), so writes program nothing.
  void OnWriteProtect(std::function<bool()> probe) { write_protect_ = std::move(probe); }
  bool write_protected() const { return write_protect_ && write_protect_(); }

 protected:
  void Store(WrappingEeprom& memory, std::uint32_t word, std::uint16_t value) {
    if (steps_ != nullptr && !steps_->Next()) return;
    memory.Write(word, value);
    if (on_program_) on_program_(word % memory.size(), value);
  }

 private:
  std::function<void(std::uint32_t, std::uint16_t)> on_program_;
  NvmSteps* steps_ = nullptr;
  std::function<bool()> write_protect_;
};

// One command as the part decoded it, for tests that watch the wire.
struct LineSpiCommand {
  std::uint8_t opcode = 0;
  std::uint32_t byte_address = 0;        // READ and WRITE
  std::vector<std::uint8_t> data;        // bytes shifted in after the address (WRITE)
  bool write_enabled = false;            // WEL was set when the command began
};

class LineSpiEeprom : public LineEeprom {
 public:
  // address_bits 8 (with the A8 opcode bit for parts above 256 bytes) or 16.
  LineSpiEeprom(std::uint32_t words, unsigned address_bits, unsigned page_bytes, std::uint64_t write_ns);
  void Drive(const LineEepromPins& pins) override;
  bool data_out() const override { return data_out_; }
  WrappingEeprom& memory() override { return memory_; }

  const std::vector<LineSpiCommand>& commands() const { return commands_; }
  void ClearCommands() { commands_.clear(); }
  bool busy() const;
  std::uint64_t write_ns() const { return write_ns_; }

 private:
  enum class Phase { kIdle, kOpcode, kAddress, kRead, kStatus, kWrite, kIgnore };
  void Select();
  void Deselect();
  void RisingEdge(bool bit);
  std::uint8_t ByteAt(std::uint32_t byte_address) const;
  void Program();

  WrappingEeprom memory_;
  unsigned address_bits_;
  unsigned page_bytes_;
  std::uint64_t write_ns_;
  LineEepromPins pins_;
  bool data_out_ = true;
  Phase phase_ = Phase::kIdle;
  unsigned bits_ = 0;
  std::uint32_t shift_ = 0;
  std::uint8_t opcode_ = 0;
  std::uint32_t address_ = 0;
  std::uint32_t out_ = 0;       // byte being sent
  unsigned out_bits_ = 0;
  bool write_enable_latch_ = false;
  std::uint64_t busy_until_ns_ = 0;
  std::vector<std::uint8_t> page_data_;
  std::vector<LineSpiCommand> commands_;
};

// Microwire operations as the part decoded them.
enum class LineMicrowireOp : std::uint8_t { kRead, kWrite, kErase, kWriteEnable, kWriteDisable, kOther };
struct LineMicrowireCommand {
  LineMicrowireOp op = LineMicrowireOp::kOther;
  std::uint32_t address = 0;
  std::uint16_t data = 0;
  bool done = false;  // a write or erase that started programming
};

class LineMicrowireEeprom : public LineEeprom {
 public:
  // address_bits: 6 (64 words) or 8 (256 words).
  LineMicrowireEeprom(std::uint32_t words, unsigned address_bits, std::uint64_t write_ns);
  void Drive(const LineEepromPins& pins) override;
  bool data_out() const override;
  WrappingEeprom& memory() override { return memory_; }

  const std::vector<LineMicrowireCommand>& commands() const { return commands_; }
  void ClearCommands() { commands_.clear(); }
  bool write_enabled() const { return write_enabled_; }
  bool busy() const;

 private:
  enum class Phase { kIdle, kOpcode, kAddress, kRead, kData, kDone };
  void RisingEdge(bool bit);
  void Deselect();

  WrappingEeprom memory_;
  unsigned address_bits_;
  std::uint64_t write_ns_;
  LineEepromPins pins_;
  bool data_out_ = true;
  Phase phase_ = Phase::kIdle;
  unsigned bits_ = 0;
  std::uint32_t shift_ = 0;
  std::uint8_t opcode_ = 0;
  std::uint32_t address_ = 0;
  std::uint32_t out_ = 0;
  unsigned out_bits_ = 0;
  bool write_enabled_ = false;
  std::uint64_t busy_until_ns_ = 0;
  std::vector<LineMicrowireCommand> commands_;
};

}  // namespace sim
