// One simulated machine with a single 40G function at bus 3 (BAR 0 at
// 0xE0000000, the MSI-X BAR 16 MB above), its driver stand-in opened and the
// function opened through the adapter layer, for the 40G fuzz rigs and the
// tests that replay their seeds. The machine is the current one for as long
// as this lives; debug output is off. Anything that fails aborts: a fuzz rig
// cannot go on without its adapter.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "host/files.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/devices/fjelk_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace fjelk_fuzz {

class Adapter {
 public:
  // model: the function's "model" entry (kind "fjelk", its device id, knobs).
  Adapter(std::uint16_t id, const nlohmann::json& model, std::uint32_t open_flags) {
    const std::uint64_t bar0 = 0xE0000000ull;
    nlohmann::json description = sim::DefaultDescription();
    description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
    description["pci"]["functions"] = nlohmann::json::array({{
        {"name", "fjelk0"},
        {"bus", 3},
        {"device", 0},
        {"function", 0},
        {"vendor_id", OXA_MAKER_VENDOR_ID},
        {"device_id", id},
        {"class_code", 0x020000},
        {"bars", nlohmann::json::array({{{"index", 0}, {"kind", "memory64"}, {"base", bar0}, {"size", sim::kFjelkBar0Size}},
                                        {{"index", 3}, {"kind", "memory64"}, {"base", bar0 + 0x1000000ull},
                                         {"size", sim::kFjelkMsixBarSize}}})},
        {"model", model},
    }});
    machine_ = std::make_unique<sim::TempMachine>(description);
    driver_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
    _OxaSetDriverHandle(driver_);
    OxaEnableUserMapping();
    _OxaResetDebugState();
    sim::PciFunction& pci = *machine_->machine().functions[0];
    model_ = dynamic_cast<sim::FjelkModel*>(pci.model.get());
    if (model_ == nullptr) std::abort();
    OXA_DEVICE_LOCATION location{};
    location.LocationWord = pci.LocationWord();
    OXA_DEVICE_INFO info{};
    info.Marker = OXA_DEVICE_INFO_MARKER;
    info.VendorId = OXA_MAKER_VENDOR_ID;
    info.DeviceId = id;
    info.SubsystemVendorId = static_cast<std::uint16_t>(pci.config.Read(0x2C, 2));
    info.SubsystemId = static_cast<std::uint16_t>(pci.config.Read(0x2E, 2));
    info.Revision = static_cast<std::uint8_t>(pci.config.Read(8, 1));
    info.Class = 0x02;
    info.ResourceCount = 2;
    info.Resources[0] = {OXA_RESOURCE_MEMORY, bar0};
    info.Resources[1] = {OXA_RESOURCE_MEMORY, bar0 + 0x1000000ull};
    info.Location = location;
    if (OxaInitializeAdapter(&location, &info, &handle_, open_flags) != OXA_SUCCESS) std::abort();
  }
  ~Adapter() {
    if (handle_ != nullptr) (void)OxaReleaseAdapter(handle_);
    _OxaResetDebugState();
    OxaDisableUserMapping();
    _OxaSetDriverHandle(host::kInvalidHandle);
    (void)host::CloseHandle(driver_);
  }
  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;

  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  sim::FjelkModel& model() const { return *model_; }

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  void* driver_ = nullptr;
  sim::FjelkModel* model_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
};

}  // namespace fjelk_fuzz
