/*
 * Builds a simulated PCI machine from a JSON description and opens its switch functions through
 * the adapter layer. Both constructors end in Start, which connects the layer to the driver,
 * redirects the debug log and records one location, info, model and handle per switch function
 * under a shared index. Open and Close then work on that index, and the destructor undoes Start
 * after closing what is still open. The machine has to exist before Start, since the driver
 * handle, the log directory and the PCI functions come from it.
 */
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"

#include <fstream>
#include <sstream>

#include "host/files.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"

namespace swiv_test {

nlohmann::json SwivDescription(const std::vector<SwivFunction>& functions) {
  nlohmann::json description = sim::DefaultDescription();
  description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  description["pci"]["functions"] = nlohmann::json::array();
  std::uint64_t base = 0xD0000000ull;
  for (const SwivFunction& f : functions) {
    nlohmann::json m = f.model;
    m["kind"] = "swiv";
    const bool vf = m.value("vf", false);
    nlohmann::json bars = nlohmann::json::array();
    bars.push_back({{"index", 0}, {"kind", "memory64"}, {"base", base}, {"size", sim::kSwivBar0Size}});
    base += sim::kSwivBar0Size;
    bars.push_back({{"index", 2}, {"kind", "memory64"}, {"base", base}, {"size", sim::kSwivMsixBarSize}});
    base += sim::kSwivBar0Size;
    if (!vf) {
      // Rounds the base up to a multiple of the BAR's size, as a PCI BAR has to be aligned to its
      // size. The mask form needs that size to be a power of two.
      base = (base + sim::kSwivBar4Size - 1) & ~(sim::kSwivBar4Size - 1);
      bars.push_back({{"index", 4}, {"kind", "memory64"}, {"base", base}, {"size", sim::kSwivBar4Size}});
      base += sim::kSwivBar4Size;
    }
    description["pci"]["functions"].push_back({
        {"name", "swiv" + std::to_string(f.device) + "." + std::to_string(f.function)},
        {"bus", kSwivBus},
        {"device", f.device},
        {"function", f.function},
        {"vendor_id", OXA_MAKER_VENDOR_ID},
        {"device_id", 0},
        {"class_code", 0x020000},
        {"bars", bars},
        {"model", m},
    });
  }
  return description;
}

SwivRig::SwivRig(const std::vector<SwivFunction>& functions) : SwivRig(WholeDescription{SwivDescription(functions)}) {}

SwivRig::SwivRig(const WholeDescription& whole) {
  machine_ = std::make_unique<sim::TempMachine>(whole.description);
  Start();
}

void SwivRig::Start() {
  driver_handle_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
  _OxaSetDriverHandle(driver_handle_);
  OxaEnableUserMapping();
  _OxaResetDebugState();
  _OxaSetDebugLogLineFlush(FALSE);
  log_ = machine_->directory() / "debug.log";
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  OxaSetDebugPrintMask(0xFFFFFFFFu);
  for (const auto& pci : machine_->machine().functions) {
    // Functions with another model are skipped, so index i counts switch functions in machine
    // order, not PCI functions.
    auto* model = dynamic_cast<sim::SwivModel*>(pci->model.get());
    if (model == nullptr) continue;
    models_.push_back(model);
    OXA_DEVICE_LOCATION location{};
    location.LocationWord = pci->LocationWord();
    OXA_DEVICE_INFO info{};
    info.Marker = OXA_DEVICE_INFO_MARKER;
    info.VendorId = static_cast<std::uint16_t>(pci->config.Read(0, 2));
    info.DeviceId = static_cast<std::uint16_t>(pci->config.Read(2, 2));
    info.SubsystemVendorId = static_cast<std::uint16_t>(pci->config.Read(0x2C, 2));
    info.SubsystemId = static_cast<std::uint16_t>(pci->config.Read(0x2E, 2));
    info.Revision = static_cast<std::uint8_t>(pci->config.Read(8, 1));
    info.Class = 0x02;
    info.ResourceCount = 0;
    for (int bar : {sim::kSwivBar0, sim::kSwivMsixBar, sim::kSwivBar4}) {
      // A 64-bit BAR fills two config dwords: index 4 has its low half at 0x20 and its high half
      // at 0x24. The low four bits are type flags, not address.
      const std::uint64_t low = pci->config.Read(0x10 + 4 * bar, 4) & ~0xFull;
      const std::uint64_t high = pci->config.Read(0x14 + 4 * bar, 4);
      const std::uint64_t address = low | high << 32;
      // A BAR reading as 0 is left out, which keeps Resources packed from entry 0.
      if (address != 0) info.Resources[info.ResourceCount++] = {OXA_RESOURCE_MEMORY, address};
    }
    info.Location = location;
    locations_.push_back(location);
    infos_.push_back(info);
    handles_.push_back(nullptr);
  }
}

SwivRig::~SwivRig() {
  // Adapters go first, while the mapping and the driver handle they were opened with are still in
  // place.
  for (std::size_t i = 0; i < handles_.size(); ++i) Close(i);
  _OxaResetDebugState();
  OxaDisableUserMapping();
  _OxaSetDriverHandle(host::kInvalidHandle);
  (void)host::CloseHandle(driver_handle_);
}

OXA_STATUS SwivRig::Open(std::size_t i, std::uint32_t init_flags) {
  // Without this a second Open would overwrite a live handle and nothing could release it.
  Close(i);
  return OxaInitializeAdapter(&locations_[i], &infos_[i], &handles_[i], init_flags);
}

void SwivRig::Close(std::size_t i) {
  if (handles_[i] == nullptr) return;
  (void)OxaReleaseAdapter(handles_[i]);
  handles_[i] = nullptr;
}

std::size_t SwivRig::MappingCount() const { return machine_->machine().Mappings().size(); }

std::string SwivRig::Log() {
  // Start turned line flushing off, so closing the log is what puts the pending lines in the file
  // before it is read.
  OxaCloseDebugLogFile();
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  return text.str();
}

void SwivRig::ClearLog() {
  OxaCloseDebugLogFile();
  std::filesystem::remove(log_);
  (void)OxaOpenDebugLogFile(log_.string().c_str());
}

}  // namespace swiv_test
