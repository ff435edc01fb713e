// PCI functions of the simulated machine: a 4 KB configuration space with
// per-byte write and write-1-to-clear masks, up to six BARs, and the device
// model that answers accesses to the BARs.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace sim {

class DeviceModel;
class NvmImage;
struct OsDeviceOptions;

inline constexpr std::uint32_t kConfigSpaceSize = 4096;

class ConfigSpace {
 public:
  ConfigSpace();
  // A copy has the source's bytes and masks and a generation of its own.
  ConfigSpace(const ConfigSpace& other);
  ConfigSpace& operator=(const ConfigSpace& other);
  // Reads 1, 2 or 4 bytes; bytes past the end read as 0xFF.
  std::uint32_t Read(std::uint32_t offset, unsigned width) const;
  // Software write: read-only bits keep their value, write-1-to-clear bits clear.
  void Write(std::uint32_t offset, unsigned width, std::uint32_t value);
  // Raw set-up access, masks ignored.
  void Set8(std::uint32_t offset, std::uint8_t value);
  void Set16(std::uint32_t offset, std::uint16_t value);
  void Set32(std::uint32_t offset, std::uint32_t value);
  void SetWriteMask(std::uint32_t offset, unsigned width, std::uint32_t mask);
  void SetW1cMask(std::uint32_t offset, unsigned width, std::uint32_t mask);
  const std::array<std::uint8_t, kConfigSpaceSize>& bytes() const { return bytes_; }
  // Taken afresh whenever a BAR register byte changes or the space is
  // assigned: no two states of BAR registers in the process share one, so a
  // window decoded at a generation stays right while the generation holds.
  std::uint64_t bar_generation() const { return bar_generation_; }

 private:
  void SetByte(std::uint32_t offset, std::uint8_t value);

  std::array<std::uint8_t, kConfigSpaceSize> bytes_{};
  std::array<std::uint8_t, kConfigSpaceSize> write_mask_{};
  std::array<std::uint8_t, kConfigSpaceSize> w1c_mask_{};
  std::uint64_t bar_generation_;
};

// Counts BAR register and description changes in the process (every new
// generation): whoever keeps decoded windows of several functions rebuilds
// them when it moves.
std::uint64_t BarChangeCount();

struct BarDescription {
  enum class Kind { kNone, kMemory32, kMemory64, kIo };
  Kind kind = Kind::kNone;
  std::uint64_t size = 0;  // power of two
  bool prefetchable = false;
};

// A function's six BAR descriptions. Every non-const access counts as a
// change (a new generation, as for the BAR registers), so windows decoded
// from them are decoded again.
class BarDescriptions {
 public:
  BarDescriptions();
  BarDescriptions(const BarDescriptions& other);
  BarDescriptions& operator=(const BarDescriptions& other);
  const BarDescription& operator[](std::size_t index) const { return items_[index]; }
  BarDescription& operator[](std::size_t index);
  static constexpr std::size_t size() { return 6; }
  std::uint64_t generation() const { return generation_; }

 private:
  std::array<BarDescription, 6> items_{};
  std::uint64_t generation_;
};

// One decoded BAR window as the configuration space currently programs it.
struct BarWindow {
  int index = -1;
  BarDescription::Kind kind = BarDescription::Kind::kNone;
  std::uint64_t base = 0;
  std::uint64_t size = 0;
};

struct PciFunction {
  std::uint16_t segment = 0;
  std::uint8_t bus = 0;
  std::uint8_t device = 0;
  std::uint8_t function = 0;
  std::string name;
  ConfigSpace config;
  BarDescriptions bars;
  std::shared_ptr<DeviceModel> model;
  std::shared_ptr<NvmImage> nvm;
  // The configuration space as power-up leaves it (taken when the machine is
  // complete); a slot powered on again puts the functions below it back to it.
  ConfigSpace reset_config;
  // Set on a port whose slot power is off: nothing below it answers.
  bool slot_powered_off = false;
  // Assertions of the legacy interrupt line so far (models count them; the
  // driver stand-in tells a program that set up notification whether one
  // came since).
  std::uint64_t legacy_interrupts = 0;
  // How the operating system's device tree and registry describe the function.
  std::shared_ptr<OsDeviceOptions> os;

  // Packed location word: bus bits 0-7, device 8-12, function 13-15, segment 24-31.
  std::uint32_t LocationWord() const;
  // The BAR windows as currently programmed (64-bit BARs take two slots).
  // Decoded again only when the BAR registers or descriptions change.
  const std::array<BarWindow, 6>& Windows() const;
  // Programs the BAR registers and their write masks from the descriptions.
  void ProgramBars(const std::array<std::uint64_t, 6>& bases);

 private:
  mutable std::array<BarWindow, 6> windows_{};
  mutable std::uint64_t windows_config_generation_ = 0;  // 0: never decoded
  mutable std::uint64_t windows_bars_generation_ = 0;
};

std::uint32_t MakeLocationWord(std::uint16_t segment, std::uint8_t bus, std::uint8_t device,
                               std::uint8_t function);

}  // namespace sim
