// One switch PEP on a machine of its own, opened by the adapter layer with
// the given flags, for the family's fuzz checks; a handle of null when the
// open failed.
#pragma once
#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "host/files.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/devices/swiv_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace swiv_fuzz_rig {

// Builds a simulated machine holding a single switch function, opens the driver on it, describes
// the function from its PCI config space and has the adapter layer initialize it. Derived rigs add
// their own setup on top and read the outcome from the handle. The driver handle and the user
// mapping are set by calls that name no rig, so destroying one rig also clears them for any other
// still alive.
class SwivFuzzPepRig {
 public:
  // ari: the function carries the ARI capability, so the PF may enable VFs.
  SwivFuzzPepRig(const char* name, int bus, std::uint32_t flags, bool ari = false) {
    nlohmann::json description = sim::DefaultDescription();
    description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
    constexpr std::uint64_t kBase = 0xD0000000ull;
    // Replaces the default functions, so this one is functions[0] below. Each 64-bit BAR takes two
    // config slots, hence the indexes 0, 2 and 4.
    description["pci"]["functions"] = nlohmann::json::array({{
        {"name", name},
        {"bus", bus},
        {"device", 0},
        {"function", 0},
        {"vendor_id", OXA_MAKER_VENDOR_ID},
        {"device_id", 0},
        {"class_code", 0x020000},
        {"bars", nlohmann::json::array({
                     {{"index", 0}, {"kind", "memory64"}, {"base", kBase}, {"size", sim::kSwivBar0Size}},
                     {{"index", 2}, {"kind", "memory64"}, {"base", kBase + sim::kSwivBar0Size},
                      {"size", sim::kSwivMsixBarSize}},
                     {{"index", 4}, {"kind", "memory64"}, {"base", kBase + sim::kSwivBar4Size},
                      {"size", sim::kSwivBar4Size}},
                 })},
        {"model", {{"kind", "swiv"}}},
    }});
    // Has to go in before the machine is built from the description.
    if (ari) description["pci"]["functions"][0]["config"] = {{{"offset", 0x190}, {"width", 2}, {"value", 0x10}}};
    machine_ = std::make_unique<sim::TempMachine>(description);
    driver_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
    _OxaSetDriverHandle(driver_);
    OxaEnableUserMapping();
    _OxaResetDebugState();
    sim::PciFunction& pci = *machine_->machine().functions[0];
    OXA_DEVICE_LOCATION location{};
    location.LocationWord = pci.LocationWord();
    OXA_DEVICE_INFO info{};
    info.Marker = OXA_DEVICE_INFO_MARKER;
    info.VendorId = static_cast<std::uint16_t>(pci.config.Read(0, 2));
    info.DeviceId = static_cast<std::uint16_t>(pci.config.Read(2, 2));
    info.SubsystemVendorId = static_cast<std::uint16_t>(pci.config.Read(0x2C, 2));
    info.SubsystemId = static_cast<std::uint16_t>(pci.config.Read(0x2E, 2));
    info.Revision = static_cast<std::uint8_t>(pci.config.Read(8, 1));
    info.Class = 0x02;
    for (int bar : {sim::kSwivBar0, sim::kSwivMsixBar, sim::kSwivBar4}) {
      // The low four bits of a memory BAR are type bits, not address: 0xD000000C gives 0xD0000000.
      // The high half is widened before the shift, which would otherwise overflow 32 bits.
      const std::uint64_t address =
          (pci.config.Read(0x10 + 4 * bar, 4) & ~0xFull) | std::uint64_t{pci.config.Read(0x14 + 4 * bar, 4)} << 32;
      // An unassigned BAR is skipped without leaving a gap in Resources.
      if (address != 0) info.Resources[info.ResourceCount++] = {OXA_RESOURCE_MEMORY, address};
    }
    info.Location = location;
    if (OxaInitializeAdapter(&location, &info, &handle_, flags) != OXA_SUCCESS) handle_ = nullptr;
  }
  ~SwivFuzzPepRig() {
    // The adapter is released first, while the mapping and the driver are still there.
    if (handle_ != nullptr) (void)OxaReleaseAdapter(handle_);
    OxaDisableUserMapping();
    _OxaSetDriverHandle(host::kInvalidHandle);
    (void)host::CloseHandle(driver_);
  }
  SwivFuzzPepRig(const SwivFuzzPepRig&) = delete;
  SwivFuzzPepRig& operator=(const SwivFuzzPepRig&) = delete;

  OXA_ADAPTER_HANDLE handle() const { return handle_; }

 protected:
  // Protected so that a derived rig can null it when its own setup fails; the destructor then
  // skips the release.
  OXA_ADAPTER_HANDLE handle_ = nullptr;

 private:
  // Members are destroyed after the destructor body, so the machine outlasts the release and the
  // driver close.
  std::unique_ptr<sim::TempMachine> machine_;
  void* driver_ = nullptr;
};

}  // namespace swiv_fuzz_rig
