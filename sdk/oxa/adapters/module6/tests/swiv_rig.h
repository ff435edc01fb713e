// A simulated machine with switch functions (the "swiv" device model), opened
// through the adapter layer's OxaInitializeAdapter and released through
// OxaReleaseAdapter. The debug log goes to a file of the test's own.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/src/device_i.h"
#include "sim/devices/swiv_model.h"
#include "sim/temp_machine.h"

namespace swiv_test {

inline constexpr std::uint32_t kSwivBus = 0x21;
inline constexpr std::uint32_t kSwivFlagsFlash = 0x48000000u;  // flash, PCI command

// One function of the test machine: its device and function number on the
// switch's bus and the fields of its "swiv" model besides the kind.
struct SwivFunction {
  std::uint32_t device = 0;
  std::uint32_t function = 0;
  nlohmann::json model = nlohmann::json::object();
};

// One PEP (device 0, function 0) with these model fields.
inline std::vector<SwivFunction> SwivOnePep(const nlohmann::json& model) { return {SwivFunction{0, 0, model}}; }

// The machine description with the switch's functions (BAR bases taken in
// order from 0xD0000000), for tests that add to it.
nlohmann::json SwivDescription(const std::vector<SwivFunction>& functions);

class SwivRig {
 public:
  // One PEP with the BAR4 grant by default.
  explicit SwivRig(const std::vector<SwivFunction>& functions = {SwivFunction{}});
  // A whole machine description (SwivDescription and more).
  struct WholeDescription {
    nlohmann::json description;
  };
  explicit SwivRig(const WholeDescription& whole);
  ~SwivRig();
  SwivRig(const SwivRig&) = delete;
  SwivRig& operator=(const SwivRig&) = delete;

  // Opens function i with the flags (closing it first when open).
  OXA_STATUS Open(std::size_t i = 0, std::uint32_t init_flags = kSwivFlagsFlash);
  void Close(std::size_t i = 0);

  OXA_ADAPTER_HANDLE handle(std::size_t i = 0) const { return handles_[i]; }
  OXA_ADAPTER_STRUCTURE* record(std::size_t i = 0) const { return OxaGetAdapterStructure(handles_[i]); }
  OXA_DEVICE_LOCATION& location(std::size_t i = 0) { return locations_[i]; }
  OXA_DEVICE_INFO& info(std::size_t i = 0) { return infos_[i]; }
  sim::SwivModel& model(std::size_t i = 0) const { return *models_[i]; }
  sim::Machine& machine() { return machine_->machine(); }
  std::size_t MappingCount() const;
  // The debug log written so far; ClearLog starts it again.
  std::string Log();
  void ClearLog();

 private:
  void Start();

  std::unique_ptr<sim::TempMachine> machine_;
  std::vector<sim::SwivModel*> models_;
  std::vector<OXA_ADAPTER_HANDLE> handles_;
  std::vector<OXA_DEVICE_LOCATION> locations_;
  std::vector<OXA_DEVICE_INFO> infos_;
  void* driver_handle_ = nullptr;
  std::filesystem::path log_;
};

}  // namespace swiv_test
