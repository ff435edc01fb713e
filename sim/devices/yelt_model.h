// The simulated yelt controller function: three 32-bit memory BARs (1 MB,
// 64 KB, 4 KB) with the registers only in the third. Register 0x0 is the
// register semaphore shared by the software agents on the device (a read
// returns bit 0 and sets it; writing 0 clears it); 0x880 (resource bits) and
// the owner registers from 0x884, like every other register of the window,
// keep what is written.
//
// Machine description: "model": {"kind": "yelt", ...}; every field is listed
// at MakeYeltModel in yelt_model.cpp.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/description.h"
#include "sim/device_model.h"

namespace sim {

struct PciFunction;

inline constexpr int kYeltRegisterBar = 2;
inline constexpr std::uint64_t kYeltBar0Size = 1u << 20;
inline constexpr std::uint64_t kYeltBar1Size = 64u << 10;
inline constexpr std::uint64_t kYeltRegisterBarSize = 4u << 10;

// Registers of the window.
inline constexpr std::uint32_t kYeltRegSemaphore = 0x0;
inline constexpr std::uint32_t kYeltRegResources = 0x880;
inline constexpr std::uint32_t kYeltRegOwnersFirst = 0x884;  // one byte per resource, 4 per register

struct YeltModelConfig {
  std::uint16_t device_id = 0;
  std::uint16_t subsystem_vendor_id = 0;  // 0: the maker
  std::uint16_t subsystem_id = 0x0001;
  std::uint8_t revision = 0;
  // Another agent holds the register semaphore from power-up: for this span
  // of virtual time (0: not at all), or for ever.
  std::uint64_t semaphore_held_ns = 0;
  bool semaphore_held_forever = false;
  // Resources another agent owns from power-up, and its owner id.
  std::uint32_t foreign_resources = 0;
  std::uint8_t foreign_owner = 0x5A;
  // A broken semaphore: bit 0 reads 1 whatever is written.
  bool semaphore_stuck = false;
};

class YeltModel : public DeviceModel {
 public:
  explicit YeltModel(YeltModelConfig config);

  // Writes the function's identity and BAR descriptions.
  static void ConfigureFunction(PciFunction& function, const YeltModelConfig& config);

  std::uint64_t Read(int bar, std::uint64_t offset, unsigned width) override;
  void Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) override;

  const YeltModelConfig& config() const { return config_; }

  // Knobs. Another agent takes the semaphore now and keeps it for span_ns of
  // virtual time, or until it is forced free (for ever).
  void HoldSemaphoreForeign(std::uint64_t span_ns);
  void HoldSemaphoreForever();
  // Another agent owns the resources of the mask under its owner id.
  void SetForeignResources(std::uint32_t mask, std::uint8_t owner);
  void SetSemaphoreStuck(bool stuck);

  // Observations.
  std::uint32_t Register(std::uint32_t offset);
  // Whether some agent holds the semaphore now.
  bool SemaphoreTaken();
  // Reads of register 0x0 so far.
  std::uint64_t semaphore_reads() const { return semaphore_reads_; }
  // Writes of 0 that freed a semaphore another agent held.
  std::uint64_t forced_frees() const { return forced_frees_; }
  // Accesses to BARs without registers, or past the window.
  std::vector<std::string> stray_accesses() const;

 private:
  bool ForeignHolds() const;
  std::uint32_t ReadDword(std::uint32_t index);
  void WriteDword(std::uint32_t index, std::uint32_t value, std::uint32_t byte_mask);
  void Stray(int bar, std::uint64_t offset, bool write);

  mutable std::recursive_mutex mutex_;
  YeltModelConfig config_;
  std::array<std::uint32_t, kYeltRegisterBarSize / 4> registers_{};
  bool semaphore_ = false;          // bit 0 of register 0x0 as the agents see it
  bool foreign_forever_ = false;
  bool stuck_ = false;
  std::uint64_t foreign_until_ns_ = 0;  // another agent holds it while virtual time is below
  std::uint64_t semaphore_reads_ = 0;
  std::uint64_t forced_frees_ = 0;
  std::vector<std::string> stray_;
};

// The registry's factory for "kind": "yelt".
std::shared_ptr<DeviceModel> MakeYeltModel(const Fields& model, PciFunction& function);

}  // namespace sim
