/*
 * Models a register space reached through an address and a data register: a write to the address
 * register selects the entry that later data accesses read or store. The entries live in one
 * sparse map, which Pattern also decodes into the pattern generator's settings for a port.
 */
#include "sim/devices/fjelk_indirect.h"

#include <utility>

namespace sim {

namespace {
// Takes bits high down to low: bits 15:12 of 0xA000 give 0xA. The full 32-bit width has its own
// case, as shifting a 32-bit one by 32 is undefined.
std::uint32_t Field(std::uint32_t value, unsigned high, unsigned low) {
  return (value >> low) & ((high - low == 31) ? 0xFFFFFFFFu : ((1u << (high - low + 1)) - 1));
}
}  // namespace

void FjelkIndirect::Define(RegisterFileModel& registers) {
  RegisterFileModel::Register address;
  address.name = "INDIRECT_ADDRESS";
  address.on_read = [this](std::uint32_t) { return address_; };
  address.on_write = [this](std::uint32_t, std::uint32_t written) {
    if (!config_.address_stuck) address_ = written;
  };
  registers.Define(0, kAddress, std::move(address));
  RegisterFileModel::Register data;
  data.name = "INDIRECT_DATA";
  data.on_read = [this](std::uint32_t) { return Register(address_); };
  data.on_write = [this](std::uint32_t, std::uint32_t written) {
    registers_[address_] = written;
    ++data_writes_;
  };
  registers.Define(0, kData, std::move(data));
}

std::uint32_t FjelkIndirect::Register(std::uint32_t address) const {
  const auto it = registers_.find(address);
  return it != registers_.end() ? it->second : 0;
}

FjelkPatternState FjelkIndirect::Pattern(std::uint32_t port) const {
  FjelkPatternState s;
  s.count = Field(Register(0x989C), 15, 12);
  for (std::uint32_t i = 0; i < s.words.size(); ++i) s.words[i] = Register(0x980C + 4 * i);
  const std::uint32_t generator = Register(0x9838);
  s.mode = Field(generator, 7, 5);
  s.select = Field(generator, 4, 2);
  s.user_words = Field(generator, 6, 6) != 0;
  s.generator_bit = Field(generator, 0, 0) != 0;
  s.control = Field(Register(0x98A0), 2, 0);
  s.lane_enables = Field(Register(0x9808), 23, 0);
  // The port registers lie 0x800 apart, so port 1 is read at 0xC900.
  const std::uint32_t control = Register(0xC100 + 0x800 * port);
  s.port_control = Field(control, 31, 29);
  s.port_bit24 = Field(control, 24, 24) != 0;
  return s;
}

}  // namespace sim
