// A simulated machine with one norlex function (the "norlex" device model),
// opened through the adapter layer's OxaInitializeAdapter and released
// through OxaReleaseAdapter. The debug log goes to a file of the test's own.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sdk/oxa/src/device_i.h"
#include "sim/devices/norlex_model.h"
#include "sim/temp_machine.h"

namespace norlex_test {

inline constexpr std::uint64_t kBar0 = 0xE0000000ull;

class ModuleRig {
 public:
  // model: fields of the "norlex" model description besides the kind.
  explicit ModuleRig(const nlohmann::json& model = nlohmann::json::object());
  ~ModuleRig();
  ModuleRig(const ModuleRig&) = delete;
  ModuleRig& operator=(const ModuleRig&) = delete;

  // Opens with the flags; after a failure the record stays taken until Close.
  OXA_STATUS Open(std::uint32_t init_flags);
  void Close();
  // Releases, loads the machine again from its saved NVM and re-attaches.
  void Reload();

  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  OXA_ADAPTER_STRUCTURE* record() const { return OxaGetAdapterStructure(handle_); }
  OXA_DEVICE_LOCATION& location() { return location_; }
  OXA_DEVICE_INFO& info() { return info_; }
  sim::NorlexModel& model() const { return *model_; }
  sim::Machine& machine() const { return machine_->machine(); }
  // Mappings of physical ranges the machine holds now.
  std::size_t MappingCount() const;
  std::string Log();
  void ClearLog();

 private:
  void Attach();
  void Detach();

  std::unique_ptr<sim::TempMachine> machine_;
  sim::NorlexModel* model_ = nullptr;
  void* driver_handle_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  OXA_DEVICE_LOCATION location_{};
  OXA_DEVICE_INFO info_{};
  std::filesystem::path log_;
};

}  // namespace norlex_test
