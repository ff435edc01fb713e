// A simulated machine with two 40G functions (a Dervosk-class one and a
// Roskim-class one), opened through the adapter layer as the integrity tool
// opens them, for the fuzz targets of the 40G module and the tests that
// replay their seeds. One per process: the machine is the current one for as
// long as the rig lives. Debug output is off.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/files.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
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

// The integrity tool's init flags: EEPROM and flash access through the tools queue.
inline constexpr std::uint32_t kToolFlags = 0x68001820;

class Rig {
 public:
  enum Function { kDervosk = 0, kRoskim = 1 };

  // shadow_ram_size_code: the Shadow RAM of both functions (512 << code
  // words; 6, the largest, by default).
  explicit Rig(std::uint8_t shadow_ram_size_code = 6) {
    nlohmann::json description = sim::DefaultDescription();
    description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
    nlohmann::json functions = nlohmann::json::array();
    const std::uint16_t ids[2] = {FJELK_DEV_ID_DERVOSK_QSFP_A, FJELK_DEV_ID_ROSKIM_QSFP};
    for (int i = 0; i < 2; ++i) {
      const std::uint64_t bar0 = 0xE0000000ull + 0x2000000ull * static_cast<std::uint64_t>(i);
      functions.push_back({
          {"name", i == 0 ? "dervosk" : "roskim"},
          {"bus", 3 + i},
          {"device", 0},
          {"function", 0},
          {"vendor_id", OXA_MAKER_VENDOR_ID},
          {"device_id", ids[i]},
          {"class_code", 0x020000},
          {"bars", nlohmann::json::array(
                       {{{"index", 0}, {"kind", "memory64"}, {"base", bar0}, {"size", sim::kFjelkBar0Size}},
                        {{"index", 3}, {"kind", "memory64"}, {"base", bar0 + 0x1000000ull},
                         {"size", sim::kFjelkMsixBarSize}}})},
          {"model", {{"kind", "fjelk"}, {"device_id", ids[i]}, {"shadow_ram_size_code", shadow_ram_size_code}}},
      });
    }
    description["pci"]["functions"] = functions;
    machine_ = std::make_unique<sim::TempMachine>(description);
    driver_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
    _OxaSetDriverHandle(driver_);
    OxaEnableUserMapping();
    _OxaResetDebugState();
    for (int i = 0; i < 2; ++i) {
      sim::PciFunction& pci = *machine_->machine().functions[static_cast<std::size_t>(i)];
      models_[i] = dynamic_cast<sim::FjelkModel*>(pci.model.get());
      location_[i].LocationWord = pci.LocationWord();
      OXA_DEVICE_INFO& info = info_[i];
      info.Marker = OXA_DEVICE_INFO_MARKER;
      info.VendorId = OXA_MAKER_VENDOR_ID;
      info.DeviceId = static_cast<std::uint16_t>(pci.config.Read(2, 2));
      info.SubsystemVendorId = static_cast<std::uint16_t>(pci.config.Read(0x2C, 2));
      info.SubsystemId = static_cast<std::uint16_t>(pci.config.Read(0x2E, 2));
      info.Revision = static_cast<std::uint8_t>(pci.config.Read(8, 1));
      info.Class = 0x02;
      info.ResourceCount = 2;
      const std::uint64_t bar0 = 0xE0000000ull + 0x2000000ull * static_cast<std::uint64_t>(i);
      info.Resources[0] = {OXA_RESOURCE_MEMORY, bar0};
      info.Resources[1] = {OXA_RESOURCE_MEMORY, bar0 + 0x1000000ull};
      info.Location = location_[i];
      bank0_[i].resize(2 * sim::kFjelkBankBytes);
      models_[i]->nvm().ReadFlash(0, bank0_[i]);
    }
  }
  ~Rig() {
    for (int i = 0; i < 2; ++i) Close(static_cast<Function>(i));
    _OxaResetDebugState();
    OxaDisableUserMapping();
    _OxaSetDriverHandle(host::kInvalidHandle);
    (void)host::CloseHandle(driver_);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  OXA_STATUS Open(Function f, std::uint32_t flags = kToolFlags) {
    Close(f);
    touched_[f] = true;
    return OxaInitializeAdapter(&location_[f], &info_[f], &handles_[f], flags);
  }
  void Close(Function f) {
    if (handles_[f] == nullptr) return;
    (void)OxaReleaseAdapter(handles_[f]);
    handles_[f] = nullptr;
  }
  OXA_ADAPTER_HANDLE handle(Function f) const { return handles_[f]; }
  sim::FjelkModel& model(Function f) const { return *models_[f]; }

  // Puts the Shadow RAM banks and the firmware back as they came, without
  // faults. Only the sectors of the banks an input changed are erased and
  // programmed again.
  void Restore(Function f) {
    sim::FjelkModel& m = *models_[f];
    m.firmware().SetFaults({});
    const std::vector<std::uint8_t>& banks = bank0_[f];
    scratch_.resize(banks.size());
    m.nvm().ReadFlash(0, scratch_);
    // Sector by sector with memcmp: the comparison runs once per input.
    const std::size_t sector = sim::kFjelkSectorBytes;
    std::size_t begin = banks.size(), end = 0;
    for (std::size_t at = 0; at < banks.size(); at += sector) {
      const std::size_t n = std::min(sector, banks.size() - at);
      if (std::memcmp(scratch_.data() + at, banks.data() + at, n) == 0) continue;
      begin = std::min(begin, at);
      end = at + n;
    }
    if (begin < end) {
      m.nvm().EraseFlash(static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end - begin));
      m.nvm().ProgramFlash(static_cast<std::uint32_t>(begin),
                           std::span<const std::uint8_t>(banks.data() + begin, end - begin));
    }
    m.nvm().Reload();
    m.firmware().Restart();
    touched_[f] = false;
  }
  // Restore, unless nothing touched the function since the last one.
  void RestoreIfTouched(Function f) {
    if (touched_[f] || handles_[f] != nullptr) Restore(f);
  }

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  void* driver_ = nullptr;
  sim::FjelkModel* models_[2] = {};
  OXA_DEVICE_LOCATION location_[2] = {};
  OXA_DEVICE_INFO info_[2] = {};
  OXA_ADAPTER_HANDLE handles_[2] = {};
  std::vector<std::uint8_t> bank0_[2];
  std::vector<std::uint8_t> scratch_;
  bool touched_[2] = {true, true};
};

// The process's rig, made on first use.
inline Rig& TheRig() {
  static Rig rig;
  return rig;
}

}  // namespace fjelk_fuzz
