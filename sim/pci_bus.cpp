/*
 * Decides which functions a configuration access can reach and carries the access out. The two
 * lookups return null for a function below a powered-off port, and ReadConfig and WriteConfig
 * accept that null, so a lookup's result can be passed straight on. Each port's slot_powered_off
 * flag links them: WriteConfig derives it from the port's registers and IsHiddenBySlot reads it.
 */
#include "sim/pci_bus.h"

#include "sim/device_model.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace sim {
namespace {

constexpr std::uint32_t kExpressCapabilityId = 0x10;
constexpr std::uint32_t kSlotCapabilities = 20;
constexpr std::uint32_t kSlotControl = 24;
constexpr std::uint32_t kPowerControllerPresent = 1u << 1;
constexpr std::uint32_t kPowerControllerControl = 1u << 10;
// More than the 48 capabilities 192 bytes can hold: a looping list ends.
constexpr int kCapabilityLimit = 48;

// A port that reports no power controller does not count as off, even with the control bit set.
bool SlotPowerOffRequested(const PciFunction& port) {
  const std::uint32_t cap = FindExpressCapability(port);
  if (cap == 0) return false;
  return (port.config.Read(cap + kSlotCapabilities, 4) & kPowerControllerPresent) != 0 &&
         (port.config.Read(cap + kSlotControl, 2) & kPowerControllerControl) != 0;
}

// Secondary 2 and subordinate 4 take in buses 2 to 4. A secondary of 0 is an unprogrammed bridge;
// without that test the range 0 to 0 would match bus 0.
bool IsBelow(const PciFunction& port, const PciFunction& function) {
  const std::uint32_t secondary = port.config.Read(0x19, 1);
  const std::uint32_t subordinate = port.config.Read(0x1A, 1);
  return function.segment == port.segment && function.bus >= secondary && function.bus <= subordinate &&
         secondary != 0;
}

}  // namespace

std::uint32_t FindExpressCapability(const PciFunction& function) {
  if ((function.config.Read(0x06, 2) & 0x10) == 0) return 0;
  std::uint32_t pointer = function.config.Read(0x34, 1) & 0xFC;
  for (int step = 0; step < kCapabilityLimit && pointer >= 0x40; ++step) {
    if (function.config.Read(pointer, 1) == kExpressCapabilityId) return pointer;
    pointer = function.config.Read(pointer + 1, 1) & 0xFC;
  }
  return 0;
}

// Bit 7 marks a multi-function device and is masked off, so 0x81 is a bridge too.
bool IsBridge(const PciFunction& function) { return (function.config.Read(0x0E, 1) & 0x7F) == 1; }

bool IsHiddenBySlot(Machine& machine, const PciFunction& function) {
  for (auto& port : machine.functions)
    if (port->slot_powered_off && port.get() != &function && IsBridge(*port) && IsBelow(*port, function))
      return true;
  return false;
}

PciFunction* VisibleFunction(Machine& machine, std::uint16_t segment, std::uint8_t bus, std::uint8_t device,
                             std::uint8_t function) {
  PciFunction* f = machine.FindFunction(segment, bus, device, function);
  if (f == nullptr || IsHiddenBySlot(machine, *f)) return nullptr;
  return f;
}

PciFunction* VisibleByLocationWord(Machine& machine, std::uint32_t word) {
  PciFunction* f = machine.FindByLocationWord(word);
  if (f == nullptr || IsHiddenBySlot(machine, *f)) return nullptr;
  return f;
}

std::uint32_t ReadConfig(PciFunction* function, std::uint32_t offset, unsigned width) {
  // Four bytes are split off because shifting a 32-bit value by 32 is undefined; one byte gives
  // 0xFF.
  if (function == nullptr) return width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
  std::uint32_t value = 0;
  if (function->model && function->model->ReadConfigRegister(offset, width, &value)) return value;
  return function->config.Read(offset, width);
}

void WriteConfig(Machine& machine, PciFunction* function, std::uint32_t offset, unsigned width,
                 std::uint32_t value) {
  if (function == nullptr) return;
  if (function->model && function->model->WriteConfigRegister(offset, width, value)) return;
  function->config.Write(offset, width, value);
  if (!IsBridge(*function)) return;
  // Taken from the stored registers after the write, so a one-byte write to the upper half of Slot
  // Control counts too.
  const bool off = SlotPowerOffRequested(*function);
  // Without this, a write that leaves the power on would still reset the functions below.
  if (off == function->slot_powered_off) return;
  function->slot_powered_off = off;
  if (off) return;
  // Power is back: the functions below start from their power-up state.
  for (auto& f : machine.functions) {
    // The port itself keeps its configuration, since IsBelow reads its bus numbers on each pass.
    if (f.get() == function || !IsBelow(*function, *f)) continue;
    f->config = f->reset_config;
    f->slot_powered_off = false;
  }
}

}  // namespace sim
