// Configuration space as software reaches it on the simulated PCI bus, the
// same on every path (configuration ports, the driver's PCI requests, ECAM):
// an absent function reads all-ones and ignores writes, and so does every
// function below a port whose slot power is off. Writes to a port's Slot
// Control switch that slot's power; a slot powered on again brings the
// functions below it back in their power-up state.
#pragma once
#include <cstdint>

namespace sim {

class Machine;
struct PciFunction;

// Byte offset of the PCI Express capability, 0 when the function has none.
std::uint32_t FindExpressCapability(const PciFunction& function);
// Type-1 header: secondary and subordinate bus numbers.
bool IsBridge(const PciFunction& function);
// True when a port above the function has its slot powered off.
bool IsHiddenBySlot(Machine& machine, const PciFunction& function);

// The function software reaches at this address; null when absent or hidden.
PciFunction* VisibleFunction(Machine& machine, std::uint16_t segment, std::uint8_t bus, std::uint8_t device,
                             std::uint8_t function);
PciFunction* VisibleByLocationWord(Machine& machine, std::uint32_t word);

// A software access of 1, 2 or 4 bytes; a null function reads all-ones and
// ignores the write.
std::uint32_t ReadConfig(PciFunction* function, std::uint32_t offset, unsigned width);
void WriteConfig(Machine& machine, PciFunction* function, std::uint32_t offset, unsigned width,
                 std::uint32_t value);

}  // namespace sim
