// A simulated machine with one 40G function (the "fjelk" device model),
// opened through the adapter layer's OxaInitializeAdapter and released through
// OxaReleaseAdapter. The debug log goes to a file of the test's own.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sdk/oxa/src/device_i.h"
#include "sim/devices/fjelk_model.h"
#include "sim/temp_machine.h"

namespace fjelk_test {

inline constexpr std::uint64_t kBar0 = 0xE0000000ull;
inline constexpr std::uint64_t kMsixBar = 0xE1000000ull;

// Open flags: firmware and NVM access, no traffic; the port tool's; traffic.
inline constexpr std::uint32_t kWickmorFlags = 0x68001820;
inline constexpr std::uint32_t kPortToolFlags = 0x70001000;
inline constexpr std::uint32_t kTraffic = 0x80000000;

inline constexpr OXA_STATUS kUnavailable = 0xC86A2014;
inline constexpr OXA_STATUS kWriteFailed = 0xC86A2051;

// The model description of a function with the device id and defaults else.
inline nlohmann::json Model(std::uint16_t device_id) { return {{"device_id", device_id}}; }

class ModuleRig {
 public:
  // model: fields of the "fjelk" model description (device_id at least).
  explicit ModuleRig(const nlohmann::json& model);
  ~ModuleRig();
  ModuleRig(const ModuleRig&) = delete;
  ModuleRig& operator=(const ModuleRig&) = delete;

  // Opens with the flags; after a failure the record stays taken until Close.
  OXA_STATUS Open(std::uint32_t init_flags);
  // The device information of later opens lists no memory resource (the
  // register window cannot be mapped).
  void DropMemoryResources();
  // Releases the adapter (when a record was taken).
  void Close();

  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  OXA_ADAPTER_STRUCTURE* record() const { return OxaGetAdapterStructure(handle_); }
  sim::FjelkModel& model() const { return *model_; }
  sim::Machine& machine() const { return machine_->machine(); }
  std::uint32_t Register(std::uint32_t offset) const;
  void SetRegister(std::uint32_t offset, std::uint32_t value) const;
  std::string Log();

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  sim::FjelkModel* model_ = nullptr;
  void* driver_handle_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  OXA_DEVICE_LOCATION location_{};
  OXA_DEVICE_INFO info_{};
  std::filesystem::path log_;
};

// Flash offset of the Shadow RAM bank whose control word (bits 7:6 = 01)
// marks it valid, read from the flash; nothing unless exactly one bank is.
inline std::optional<std::uint32_t> ValidBankOffset(const sim::FjelkNvm& nvm) {
  std::optional<std::uint32_t> valid;
  for (const std::uint32_t base : {std::uint32_t{0}, std::uint32_t{0x10000}}) {
    if (base + 2 > nvm.flash_size()) break;
    const std::uint16_t control = static_cast<std::uint16_t>(nvm.FlashByte(base) | nvm.FlashByte(base + 1) << 8);
    if ((control & 0xC0) != 0x40) continue;
    if (valid) return std::nullopt;
    valid = base;
  }
  return valid;
}

}  // namespace fjelk_test
