// The MSI-X vectors of a switch PEP (swiv_msix.cpp). Register numbers are
// 32-bit register indices of BAR0.
//
//   0x11000 + 4v    vector v's table entry (v 0-255): message address low,
//                   address high, message data, vector control (bit 0 masks
//                   the vector). Storage: the driver reads back what it wrote.
//   0x12400 + v     interrupt raise of vector v: a write with bit 31 sends
//                   the vector's message; bit 31 reads back 0.
//   0x12000         interrupt control: plain storage here (the raise
//                   registers name their vector themselves).
//
// A raised vector sends its message data (32 bits) to its message address by
// DMA at once, when the function's MSI-X capability (configuration 0xB0) has
// bit 15 of its control word (MSI-X enable) set. A masked vector, or every
// vector while the function mask (control bit 14) is set, keeps the message
// pending and sends it once unmasked. Without MSI-X enabled a raise sends
// nothing.
//
// "msix": {"lost_vector": v, "masked_delivers": v, "capability": true}
//   lost_vector      vector whose messages never reach memory
//   masked_delivers  vector that sends its message at once while masked
//   capability       false: the PCI Express capability's next pointer skips
//                    the MSI-X capability (the function has none)
#pragma once
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/description.h"

namespace sim {

class SwivModel;

inline constexpr std::uint32_t kSwivMsixVectors = 256;

struct SwivMsixConfig {
  int lost_vector = -1;       // -1: none
  int masked_delivers = -1;   // -1: none
  bool capability = true;
};

// Reads the "msix" object of the function's description (absent: defaults);
// a field or value outside the ones above is refused.
SwivMsixConfig SwivMsixConfigFrom(const Fields& model);

struct SwivMsixState {
  SwivMsixConfig config;
  std::bitset<kSwivMsixVectors> pending;
  std::uint64_t messages = 0;  // messages sent to memory so far
};

std::shared_ptr<SwivMsixState> MakeSwivMsixState(const Fields& model);

// One BAR0 write of register `reg`: true when taken here. Called with the
// model's lock held.
bool SwivMsixWrite(SwivModel& model, std::uint32_t reg, std::uint32_t value);
// A configuration write the MSI-X capability sees before the configuration
// space applies it: a write that would change its read-only bits (id, next
// pointer, table size and offsets) is logged as misuse.
void SwivMsixConfigWrite(SwivModel& model, std::uint32_t offset, unsigned width, std::uint32_t value);
// A PEP's capability list without the MSI-X capability (knob).
void SwivMsixConfigureFunction(struct PciFunction& function, const SwivMsixConfig& config);

}  // namespace sim
