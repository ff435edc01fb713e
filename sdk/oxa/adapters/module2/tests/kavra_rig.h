// A simulated machine with one first-10G function (the "kavra" device model),
// opened through the adapter layer's OxaInitializeAdapter and released through
// OxaReleaseAdapter. The debug log goes to a file of the test's own.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sdk/oxa/src/device_i.h"
#include "sim/devices/kavra_model.h"
#include "sim/temp_machine.h"

namespace kavra_test {

inline constexpr std::uint64_t kKavraRegisters = 0xE0000000ull;
inline constexpr std::uint64_t kKavraFlash = 0xE0800000ull;
inline constexpr std::uint64_t kKavraPorts = 0xE000;

// Init flags of a full open: transmit/receive, flash, PCI command.
inline constexpr std::uint32_t kKavraFullOpen = 0x80000000u | 0x40000000u | 0x08000000u;

// How often what occurs in text.
inline std::uint64_t KavraCount(const std::string& text, const std::string& what) {
  std::uint64_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The machine description of the rig: the default host, one "kavra" function
// with the model's fields besides the kind.
nlohmann::json KavraMachineDescription(const nlohmann::json& model);

class KavraRig {
 public:
  // model: fields of the "kavra" model description besides the kind.
  explicit KavraRig(const nlohmann::json& model = nlohmann::json::object());
  ~KavraRig();
  KavraRig(const KavraRig&) = delete;
  KavraRig& operator=(const KavraRig&) = delete;

  OXA_STATUS Open(std::uint32_t init_flags);
  void Close();

  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  OXA_ADAPTER_STRUCTURE* record() const { return OxaGetAdapterStructure(handle_); }
  OXA_DEVICE_LOCATION& location() { return location_; }
  OXA_DEVICE_INFO& info() { return info_; }
  sim::KavraModel& model() const { return *model_; }
  sim::Machine& machine() const { return machine_->machine(); }
  std::size_t MappingCount() const;
  std::size_t DmaBlockCount() const;
  std::string Log();
  void ClearLog();

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  sim::KavraModel* model_ = nullptr;
  void* driver_handle_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  OXA_DEVICE_LOCATION location_{};
  OXA_DEVICE_INFO info_{};
  std::filesystem::path log_;
};

}  // namespace kavra_test
