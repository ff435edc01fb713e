// A machine without functions for the 1G fuzz targets: its kernel-driver
// stand-in keeps the virtual clock the hardware code's delays advance.
#pragma once
#include <memory>

#include <nlohmann/json.hpp>

#include "host/files.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace ombel_fuzz {

class Clock {
 public:
  Clock() {
    nlohmann::json description = sim::DefaultDescription();
    description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
    description["pci"]["functions"] = nlohmann::json::array();
    machine_ = std::make_unique<sim::TempMachine>(description);
    driver_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
    _OxaSetDriverHandle(driver_);
    _OxaResetDebugState();
  }

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  void* driver_ = nullptr;
};

}  // namespace ombel_fuzz
