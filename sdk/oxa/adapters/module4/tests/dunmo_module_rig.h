// A simulated machine with one module-4 board (the "dunmo" device model on
// functions 0 and 1 of one device), whose ports are opened through the
// adapter layer's OxaInitializeAdapter and released through
// OxaReleaseAdapter. The debug log goes to a file of the test's own.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/src/device_i.h"
#include "sim/devices/dunmo_model.h"
#include "sim/temp_machine.h"

namespace dunmo_test {

inline constexpr std::uint64_t kBar[2] = {0xE0000000ull, 0xE0010000ull};
inline constexpr std::uint32_t kAllFlags = 0xE8000000u;  // transmit/receive, flash, EEPROM, PCI command

class BoardRig {
 public:
  // port0, port1: fields of each function's "dunmo" model description
  // besides the kind.
  explicit BoardRig(const nlohmann::json& port0 = nlohmann::json::object(),
                    const nlohmann::json& port1 = nlohmann::json::object());
  ~BoardRig();
  BoardRig(const BoardRig&) = delete;
  BoardRig& operator=(const BoardRig&) = delete;

  // Opens the port with the flags (closing it first when open).
  OXA_STATUS Open(int port, std::uint32_t init_flags = kAllFlags);
  void Close(int port);

  OXA_ADAPTER_HANDLE handle(int port) const { return handle_[port]; }
  OXA_ADAPTER_STRUCTURE* record(int port) const { return OxaGetAdapterStructure(handle_[port]); }
  OXA_DEVICE_LOCATION& location(int port) { return location_[port]; }
  OXA_DEVICE_INFO& info(int port) { return info_[port]; }
  sim::DunmoModel& model(int port) const { return *model_[port]; }
  std::size_t MappingCount() const;
  // The debug log written so far; ClearLog starts it again.
  std::string Log();
  void ClearLog();

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  sim::DunmoModel* model_[2] = {};
  void* driver_handle_ = nullptr;
  OXA_ADAPTER_HANDLE handle_[2] = {};
  OXA_DEVICE_LOCATION location_[2] = {};
  OXA_DEVICE_INFO info_[2] = {};
  std::filesystem::path log_;
};

// The indirect writes of an access list, in order, as (index, value) pairs.
std::vector<std::pair<std::uint32_t, std::uint32_t>> Writes(const std::vector<sim::DunmoIndirectAccess>& accesses);

}  // namespace dunmo_test
