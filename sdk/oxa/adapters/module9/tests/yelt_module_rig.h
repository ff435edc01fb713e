// A simulated machine with one yelt function (the "yelt" device model),
// opened through the adapter layer's OxaInitializeAdapter and released through
// OxaReleaseAdapter. The debug log goes to a file of the test's own.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sdk/oxa/src/device_i.h"
#include "sim/devices/yelt_model.h"
#include "sim/temp_machine.h"

namespace yelt_test {

inline constexpr std::uint64_t kBar0 = 0xE0000000ull;
inline constexpr std::uint64_t kBar1 = 0xE0100000ull;
inline constexpr std::uint64_t kBar2 = 0xE0110000ull;

// How often what occurs in text (overlapping occurrences counted).
inline std::uint64_t Count(const std::string& text, const std::string& what) {
  std::uint64_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ModuleRig {
 public:
  // model: fields of the "yelt" model description besides the kind.
  explicit ModuleRig(const nlohmann::json& model = nlohmann::json::object());
  ~ModuleRig();
  ModuleRig(const ModuleRig&) = delete;
  ModuleRig& operator=(const ModuleRig&) = delete;

  // Opens with the flags; after a failure the record stays taken until Close.
  OXA_STATUS Open(std::uint32_t init_flags);
  void Close();
  // The device information of later opens lists only the first two memory
  // resources (no register window).
  void DropRegisterResource();

  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  OXA_ADAPTER_STRUCTURE* record() const { return OxaGetAdapterStructure(handle_); }
  OXA_DEVICE_LOCATION& location() { return location_; }
  OXA_DEVICE_INFO& info() { return info_; }
  sim::YeltModel& model() const { return *model_; }
  sim::Machine& machine() const { return machine_->machine(); }
  // Mappings of physical ranges the machine holds now.
  std::size_t MappingCount() const;
  // The debug log written so far; ClearLog starts it again.
  std::string Log();
  void ClearLog();

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  sim::YeltModel* model_ = nullptr;
  void* driver_handle_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  OXA_DEVICE_LOCATION location_{};
  OXA_DEVICE_INFO info_{};
  std::filesystem::path log_;
};

}  // namespace yelt_test
