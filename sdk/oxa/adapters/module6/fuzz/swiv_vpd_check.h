// The check of the switch family's VPD walk for fuzzing and seed replay: the
// input bytes are the VPD of a simulated PEP, read through its VPD
// capability. The walk must end with success or 0xC86A0007, never read past
// the 15-bit VPD address space, and a PEP number it reports must stand in
// the input as a "VP" keyword of length 2 with those digits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/files.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/devices/swiv_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace swiv_fuzz {

// One PEP on a machine of its own, made once per process.
class SwivVpdRig {
 public:
  SwivVpdRig() {
    nlohmann::json description = sim::DefaultDescription();
    description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
    description["pci"]["functions"] = nlohmann::json::array({{
        {"name", "swiv"},
        {"bus", 0x21},
        {"device", 0},
        {"function", 0},
        {"vendor_id", OXA_MAKER_VENDOR_ID},
        {"device_id", 0},
        {"class_code", 0x020000},
        {"bars", nlohmann::json::array({{{"index", 0}, {"kind", "memory64"}, {"base", 0xD0000000ull}, {"size", sim::kSwivBar0Size}}})},
        {"model", {{"kind", "swiv"}, {"bar4_grant", false}, {"vpd_delay_us", 1}}},
    }});
    machine_ = std::make_unique<sim::TempMachine>(description);
    driver_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
    _OxaSetDriverHandle(driver_);
    _OxaResetDebugState();
    sim::PciFunction& pci = *machine_->machine().functions[0];
    model_ = dynamic_cast<sim::SwivModel*>(pci.model.get());
    location_.LocationWord = pci.LocationWord();
  }
  ~SwivVpdRig() {
    _OxaSetDriverHandle(host::kInvalidHandle);
    (void)host::CloseHandle(driver_);
  }
  SwivVpdRig(const SwivVpdRig&) = delete;
  SwivVpdRig& operator=(const SwivVpdRig&) = delete;

  sim::SwivModel& model() { return *model_; }
  const OXA_DEVICE_LOCATION& location() const { return location_; }

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  void* driver_ = nullptr;
  sim::SwivModel* model_ = nullptr;
  OXA_DEVICE_LOCATION location_{};
};

inline SwivVpdRig& SwivVpdRigOnce() {
  static SwivVpdRig rig;
  return rig;
}

struct SwivVpdCheckResult {
  const char* failure = nullptr;  // null when the walk held
  OXA_STATUS status = 0;
  std::uint8_t pep = 0;
};

inline SwivVpdCheckResult CheckSwivVpd(SwivVpdRig& rig, const std::uint8_t* data, std::size_t size) {
  SwivVpdCheckResult result;
  const std::size_t length = size < sim::kSwivVpdSize ? size : sim::kSwivVpdSize;
  rig.model().SetVpd(std::vector<std::uint8_t>(data, data + length));
  const std::uint64_t writes_before = rig.model().vpd_address_writes();
  result.status = _OxaSwivReadPepNumberFromVpd(&rig.location(), sim::kSwivVpdCap, &result.pep);
  const std::uint64_t dwords = rig.model().vpd_address_writes() - writes_before;
  // Each step of the walk moves forward by at least one byte and reads at
  // most two dwords; the address space holds 0x8000 bytes.
  if (dwords > 2u * sim::kSwivVpdSize + 2u) return {"the walk read past the VPD address space", result.status, 0};
  if (result.status != OXA_SUCCESS) {
    if (result.status != 0xC86A0007u) return {"a failure other than 0xC86A0007", result.status, 0};
    return result;
  }
  // What the model reads past the contents: 0xFF.
  auto byte = [&](std::size_t i) -> std::uint8_t { return i < length ? data[i] : 0xFF; };
  for (std::size_t i = 0; i + 2 < sim::kSwivVpdSize; ++i) {
    if (byte(i) != 'V' || byte(i + 1) != 'P' || byte(i + 2) != 2) continue;
    const int first = byte(i + 3) - '0';
    const int pep = byte(i + 4) == 0 ? first : first * 10 + (byte(i + 4) - '0');
    if (static_cast<std::uint8_t>(pep) == result.pep) return result;
  }
  return {"a PEP number that no VP keyword of the input holds", result.status, result.pep};
}

}  // namespace swiv_fuzz
