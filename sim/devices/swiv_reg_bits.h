// Which bits of a switch function's BAR0 queue registers the host can write,
// and a bit the description holds at a value (a stuck register bit).
//
// A PEP's queue q ring and glort registers (register numbers, stride 0x40,
// queues 0-255) keep only the bits the switch implements; the others read 0
// (a VF's keep every bit):
//   0x8000 / 0x4000 + 0x40q  transmit / receive ring base low: bits 7-31
//                            (rings sit on 128-byte boundaries)
//   0x8001 / 0x4001 + 0x40q  ring base high: all 32 bits
//   0x8002 / 0x4002 + 0x40q  ring length in bytes: bits 7-19
//   0x800D / 0x400E + 0x40q  transmit / receive source glort: bits 0-15
// Knob "stuck_bit": {"register": N, "bit": B, "value": 0 or 1}: register N
// (any BAR0 register number) always holds bit B at that value, whatever the
// host writes; reads show it too.
#pragma once
#include <cstdint>

#include "sim/description.h"

namespace sim {

class SwivModel;
struct SwivModelConfig;

// Reads the "stuck_bit" knob into the config (refused with its field path
// when a field is missing or out of range).
void SwivRegBitsConfigFrom(const Fields& model, SwivModelConfig* config);

// The value a host write of `value` to BAR0 register `reg` leaves in the
// register, and the value a host read of it shows.
std::uint32_t SwivRegBitsWritten(const SwivModel& model, std::uint32_t reg, std::uint32_t value);
std::uint32_t SwivRegBitsRead(const SwivModel& model, std::uint32_t reg, std::uint32_t value);

}  // namespace sim
