// A simulated machine with one 100G function whose flash reads blank (a
// plain register file: no firmware needed), opened through the adapter layer
// as the integrity tool opens it, for the fuzz target of the 100G module's
// image operations. One per process: the machine is the current one for as
// long as the rig lives. Debug output is off.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "host/files.h"
#include "sdk/oxa/adapters/module7/norl_device_ids.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace norl_fuzz {

// The integrity tool's init flags: EEPROM and flash access through the tools queue.
inline constexpr std::uint32_t kToolFlags = 0x68002820;
inline constexpr std::uint64_t kBar0 = 0xE0000000ull;

// kBlank: a plain register file whose flash reads blank; kFirmware: the
// simulated 100G controller with its factory image.
enum class RigKind { kBlank, kFirmware };

class Rig {
 public:
  explicit Rig(RigKind kind = RigKind::kBlank) {
    nlohmann::json description = sim::DefaultDescription();
    description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
    description["pci"]["functions"] = nlohmann::json::array({{
        {"name", "norl0"},
        {"bus", 0x5E},
        {"device", 0},
        {"function", 0},
        {"vendor_id", OXA_MAKER_VENDOR_ID},
        {"device_id", NORL_DEV_ID_SKERROW_QSFP},
        {"class_code", 0x020000},
        {"bars", nlohmann::json::array({{{"index", 0}, {"kind", "memory64"}, {"base", kBar0}, {"size", 0x2000000}}})},
        {"model", {{"kind", "generic"}}},
    }});
    if (kind == RigKind::kFirmware) {
      nlohmann::json& function = description["pci"]["functions"][0];
      function["revision"] = 0;
      function["nvm"] = {{"file", "norl0.nvm"}, {"size", 8388608}};
      function["model"] = {{"kind", "norl"}, {"device_id", NORL_DEV_ID_SKERROW_QSFP}};
    }
    machine_ = std::make_unique<sim::TempMachine>(description);
    driver_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
    _OxaSetDriverHandle(driver_);
    OxaEnableUserMapping();
    _OxaResetDebugState();
    sim::PciFunction& pci = *machine_->machine().functions[0];
    location_.LocationWord = pci.LocationWord();
    OXA_DEVICE_INFO info{};
    info.Marker = OXA_DEVICE_INFO_MARKER;
    info.VendorId = OXA_MAKER_VENDOR_ID;
    info.DeviceId = NORL_DEV_ID_SKERROW_QSFP;
    info.Class = 0x02;
    info.ResourceCount = 1;
    info.Resources[0] = {OXA_RESOURCE_MEMORY, kBar0};
    info.Location = location_;
    if (OxaInitializeAdapter(&location_, &info, &handle_, kToolFlags) != OXA_SUCCESS) std::abort();
  }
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

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  void* driver_ = nullptr;
  OXA_DEVICE_LOCATION location_{};
  OXA_ADAPTER_HANDLE handle_ = nullptr;
};

// The process's rig, made on first use.
inline Rig& TheRig() {
  static Rig rig;
  return rig;
}

}  // namespace norl_fuzz
