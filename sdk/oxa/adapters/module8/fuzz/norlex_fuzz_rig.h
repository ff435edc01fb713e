// A simulated machine with one norlex function (a Shadow RAM of 4096 words:
// two sectors) opened with Shadow RAM access through the adapter layer, for
// the norlex fuzz targets (one per process: the machine is the current one
// for as long as the rig lives) and their seed replay test. Debug output is
// off.
#pragma once
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "host/files.h"
#include "sdk/oxa/adapters/module8/norlex_i.h"
#include "sdk/oxa/adapters/module8/norlex_i_nvm.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/devices/norlex_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace norlex_fuzz {

// Used both for the simulated function and for the resource handed to the adapter layer; the two
// must agree for register accesses to reach the model.
inline constexpr std::uint64_t kBar0 = 0xE0000000ull;

class Rig {
 public:
  // The driver handle and user mapping must be in place before the adapter is initialised. A
  // failed step aborts the process, so no check runs on a half-built rig.
  Rig() {
    nlohmann::json description = sim::DefaultDescription();
    description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
    description["pci"]["functions"] =
        nlohmann::json::array({sim::NorlexFunctionDescription("norlex0", 5, kBar0, {{"size_code", 3}})});
    machine_ = std::make_unique<sim::TempMachine>(description);
    driver_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
    _OxaSetDriverHandle(driver_);
    OxaEnableUserMapping();
    _OxaResetDebugState();
    OxaSetDebugPrintMask(0);
    sim::PciFunction& pci = *machine_->machine().functions[0];
    model_ = dynamic_cast<sim::NorlexModel*>(pci.model.get());
    if (model_ == nullptr) std::abort();
    OXA_DEVICE_LOCATION location{};
    location.LocationWord = pci.LocationWord();
    OXA_DEVICE_INFO info{};
    info.Marker = OXA_DEVICE_INFO_MARKER;
    // The ids come from the function's own PCI configuration space: vendor and device at 0 and 2,
    // subsystem vendor and subsystem at 0x2C and 0x2E. The adapter layer therefore sees what the
    // simulated function reports.
    info.VendorId = static_cast<std::uint16_t>(pci.config.Read(0, 2));
    info.DeviceId = static_cast<std::uint16_t>(pci.config.Read(2, 2));
    info.SubsystemVendorId = static_cast<std::uint16_t>(pci.config.Read(0x2C, 2));
    info.SubsystemId = static_cast<std::uint16_t>(pci.config.Read(0x2E, 2));
    info.Class = 0x02;
    info.ResourceCount = 1;
    info.Resources[0] = {OXA_RESOURCE_MEMORY, kBar0};
    info.Location = location;
    if (OxaInitializeAdapter(&location, &info, &handle_, NORLEX_INIT_EEPROM) != OXA_SUCCESS) std::abort();
  }
  // The adapter is released while the driver handle and mapping still exist. The machine goes
  // last, as a member destroyed after this body.
  ~Rig() {
    if (handle_ != nullptr) (void)OxaReleaseAdapter(handle_);
    _OxaResetDebugState();
    OxaDisableUserMapping();
    _OxaSetDriverHandle(host::kInvalidHandle);
    (void)host::CloseHandle(driver_);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  NORLEX_HW* hw() const { return _OxaNorlexHw(handle_); }
  sim::NorlexModel& model() const { return *model_; }
  sim::NorlexFirmware& firmware() const { return model_->firmware(); }

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  // Borrowed from the machine, which owns the model; valid only while machine_ lives.
  sim::NorlexModel* model_ = nullptr;
  void* driver_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
};

// Built on the first call and kept until the process exits, so adapter and firmware state carries
// over from one input to the next. A check has to undo whatever it changes.
inline Rig& TheRig() {
  static Rig rig;
  return rig;
}

}  // namespace norlex_fuzz
