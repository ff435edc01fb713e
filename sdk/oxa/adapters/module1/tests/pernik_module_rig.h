// A simulated machine with one 10/100 function (the "pernik" device model),
// opened through the adapter layer's OxaInitializeAdapter and released through
// OxaReleaseAdapter. The debug log goes to a file of the test's own.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sdk/oxa/src/device_i.h"
#include "sim/devices/pernik_model.h"
#include "sim/temp_machine.h"

namespace pernik_test {

inline constexpr std::uint64_t kCsrBar = 0xE0000000ull;
inline constexpr std::uint64_t kIoBar = 0x3000ull;
inline constexpr std::uint64_t kFlashBar = 0xE0100000ull;

// Init flags of a full open.
inline constexpr std::uint32_t kOpenAll = 0x80000000u | 0x40000000u | 0x20000000u;

inline std::uint64_t Count(const std::string& text, const std::string& what) {
  std::uint64_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ModuleRig {
 public:
  // model: fields of the "pernik" model description besides the kind.
  explicit ModuleRig(const nlohmann::json& model = nlohmann::json::object());
  // The machine description the rig builds for the model fields.
  static nlohmann::json Description(const nlohmann::json& model);
  ~ModuleRig();
  ModuleRig(const ModuleRig&) = delete;
  ModuleRig& operator=(const ModuleRig&) = delete;

  OXA_STATUS Open(std::uint32_t init_flags);
  void Close();

  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  OXA_ADAPTER_STRUCTURE* record() const { return OxaGetAdapterStructure(handle_); }
  OXA_DEVICE_LOCATION& location() { return location_; }
  OXA_DEVICE_INFO& info() { return info_; }
  sim::PernikModel& model() const { return *model_; }
  sim::Machine& machine() const { return machine_->machine(); }
  std::uint32_t Config32(std::uint32_t offset) const;
  void SetConfig32(std::uint32_t offset, std::uint32_t value);
  std::string Log();
  void ClearLog();

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  sim::PernikModel* model_ = nullptr;
  void* driver_handle_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  OXA_DEVICE_LOCATION location_{};
  OXA_DEVICE_INFO info_{};
  std::filesystem::path log_;
};

}  // namespace pernik_test
