// Writable bits of the switch's queue registers and the stuck-bit knob (see
// swiv_reg_bits.h).
#include "sim/devices/swiv_reg_bits.h"

#include "sim/devices/swiv_model.h"
#include "sim/devices/swiv_regs.h"

namespace sim {
namespace {

constexpr std::uint32_t kSwivBitsQueueStride = 0x40;
// Highest BAR0 register number (4 MB of 32-bit registers).
constexpr std::uint32_t kSwivBitsLastRegister = static_cast<std::uint32_t>(kSwivBar0Size / 4 - 1);

struct SwivBitsRow {
  std::uint32_t first;     // queue 0's register
  std::uint32_t writable;  // bits the switch keeps
};

// Written here from the switch's register description, apart from the SDK.
constexpr SwivBitsRow kSwivBitsRows[] = {
    {0x8000, 0xFFFFFF80u}, {0x8001, 0xFFFFFFFFu}, {0x8002, 0x000FFF80u}, {0x800D, 0x0000FFFFu},
    {0x4000, 0xFFFFFF80u}, {0x4001, 0xFFFFFFFFu}, {0x4002, 0x000FFF80u}, {0x400E, 0x0000FFFFu},
};

// The writable bits of reg: all for a register outside the queue rows. A
// VF's queue registers keep every bit: the switch seeds the VF's address,
// with its marker byte, into queue 0's transmit base.
std::uint32_t SwivBitsWritable(const SwivModel& model, std::uint32_t reg) {
  if (model.config().vf) return 0xFFFFFFFFu;
  for (const SwivBitsRow& row : kSwivBitsRows) {
    if (reg < row.first || (reg - row.first) % kSwivBitsQueueStride != 0) continue;
    if ((reg - row.first) / kSwivBitsQueueStride < kSwivRegsPfQueues) return row.writable;
  }
  return 0xFFFFFFFFu;
}

std::uint32_t SwivBitsHold(const SwivModel& model, std::uint32_t reg, std::uint32_t value) {
  const SwivModelConfig& c = model.config();
  if (!c.stuck_bit || reg != c.stuck_register) return value;
  const std::uint32_t bit = 1u << c.stuck_bit_number;
  return c.stuck_bit_value != 0 ? (value | bit) : (value & ~bit);
}

}  // namespace

void SwivRegBitsConfigFrom(const Fields& f, SwivModelConfig* c) {
  if (!f.Has("stuck_bit")) return;
  const Fields stuck(f.Raw("stuck_bit"), f.PathOf("stuck_bit"));
  stuck.Allow({"register", "bit", "value"});
  c->stuck_bit = true;
  c->stuck_register = static_cast<std::uint32_t>(stuck.RequiredUnsigned("register", kSwivBitsLastRegister));
  c->stuck_bit_number = static_cast<std::uint32_t>(stuck.RequiredUnsigned("bit", 31));
  c->stuck_bit_value = static_cast<std::uint32_t>(stuck.RequiredUnsigned("value", 1));
}

std::uint32_t SwivRegBitsWritten(const SwivModel& model, std::uint32_t reg, std::uint32_t value) {
  return SwivBitsHold(model, reg, value & SwivBitsWritable(model, reg));
}

std::uint32_t SwivRegBitsRead(const SwivModel& model, std::uint32_t reg, std::uint32_t value) {
  return SwivBitsHold(model, reg, value);
}

}  // namespace sim
