// The indirect register window of a simulated 40G function: software writes
// an indirect address to 0xA4038 and reads or writes its 32-bit register at
// 0xA403C. Behind it lie the port's pattern generator, its lane registers and
// the lane masks; each indirect register keeps what is written (0 until
// then). The address register reads back the address the window took.
//
// Knob "indirect": {"address_stuck": true}: the window never takes a new
// address (it keeps the one it holds, 0 from power-up), so the address never
// reads back and data accesses reach the register at the old address.
#pragma once
#include <array>
#include <cstdint>
#include <map>

#include "sim/device_model.h"

namespace sim {

struct FjelkIndirectConfig {
  bool address_stuck = false;
};

// The pattern generator as software left it, for one port.
struct FjelkPatternState {
  std::uint32_t count = 0;                 // 0x989C bits 15:12: pattern words in use
  std::array<std::uint32_t, 6> words{};    // 0x980C ... 0x9820
  std::uint32_t mode = 0;                  // 0x9838 bits 7:5
  std::uint32_t select = 0;                // 0x9838 bits 4:2: the fixed generator
  bool user_words = false;                 // 0x9838 bit 6
  bool generator_bit = false;              // 0x9838 bit 0
  std::uint32_t control = 0;               // 0x98A0 bits 2:0
  std::uint32_t lane_enables = 0;          // 0x9808 bits 23:0
  std::uint32_t port_control = 0;          // 0xC100 + 0x800 x port bits 31:29
  bool port_bit24 = false;                 // 0xC100 + 0x800 x port bit 24
};

class FjelkIndirect {
 public:
  static constexpr std::uint32_t kAddress = 0xA4038;
  static constexpr std::uint32_t kData = 0xA403C;

  explicit FjelkIndirect(FjelkIndirectConfig config) : config_(config) {}

  // Defines the two window registers in the register file.
  void Define(RegisterFileModel& registers);

  // An indirect register as it holds it now (0 when never written).
  std::uint32_t Register(std::uint32_t address) const;
  bool Written(std::uint32_t address) const { return registers_.count(address) != 0; }
  // Model-side store of an indirect register (no data write counted).
  void Set(std::uint32_t address, std::uint32_t value) { registers_[address] = value; }
  // Data writes the window took, counted from power-up.
  unsigned data_writes() const { return data_writes_; }
  FjelkPatternState Pattern(std::uint32_t port) const;

 private:
  FjelkIndirectConfig config_;
  std::uint32_t address_ = 0;
  std::map<std::uint32_t, std::uint32_t> registers_;
  unsigned data_writes_ = 0;
};

}  // namespace sim
