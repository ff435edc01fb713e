/*
 * Builds a simulated machine with one PCI device of two functions, each backed by a "dunmo" model,
 * and points the adapter library at it through a driver handle and user mapping. The constructor
 * fills a location and an info record per port but opens neither; Open passes those records to
 * OxaInitializeAdapter, and Close gives the handle back. The driver handle and debug state are set
 * for the library as a whole rather than per port, so the destructor closes both ports before it
 * resets them.
 */
#include "sdk/oxa/adapters/module4/tests/dunmo_module_rig.h"

#include <fstream>
#include <sstream>

#include "host/files.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/module4_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"

namespace dunmo_test {

BoardRig::BoardRig(const nlohmann::json& port0, const nlohmann::json& port1) {
  nlohmann::json description = sim::DefaultDescription();
  description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  description["pci"]["functions"] = nlohmann::json::array();
  const nlohmann::json* models[2] = {&port0, &port1};
  for (int port = 0; port < 2; ++port) {
    nlohmann::json m = *models[port];
    // Set after the caller's fields are copied, so a kind passed in by a test is overwritten.
    m["kind"] = "dunmo";
    description["pci"]["functions"].push_back({
        {"name", "dunmo" + std::to_string(port)},
        {"bus", 5},
        {"device", 0},
        {"function", port},
        {"vendor_id", OXA_MODULE4_VENDOR_ID},
        {"device_id", 0},
        {"class_code", 0x020000},
        {"bars", nlohmann::json::array(
                     {{{"index", 0}, {"kind", "memory32"}, {"base", kBar[port]}, {"size", sim::kDunmoBarSize}}})},
        {"model", m},
    });
  }
  machine_ = std::make_unique<sim::TempMachine>(description);
  driver_handle_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
  _OxaSetDriverHandle(driver_handle_);
  OxaEnableUserMapping();
  _OxaResetDebugState();
  _OxaSetDebugLogLineFlush(FALSE);
  log_ = machine_->directory() / "debug.log";
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  OxaSetDebugPrintMask(0xFFFFFFFFu);
  for (int port = 0; port < 2; ++port) {
    sim::PciFunction& pci = *machine_->machine().functions[port];
    // Borrowed from the machine, so the pointer is good only while machine_ lives.
    model_[port] = dynamic_cast<sim::DunmoModel*>(pci.model.get());
    location_[port].LocationWord = pci.LocationWord();
    OXA_DEVICE_INFO& info = info_[port];
    info.Marker = OXA_DEVICE_INFO_MARKER;
    // The ids are read from config space, not taken from the description above, whose device_id is
    // 0.
    info.VendorId = static_cast<std::uint16_t>(pci.config.Read(0, 2));
    info.DeviceId = static_cast<std::uint16_t>(pci.config.Read(2, 2));
    info.SubsystemVendorId = static_cast<std::uint16_t>(pci.config.Read(0x2C, 2));
    info.SubsystemId = static_cast<std::uint16_t>(pci.config.Read(0x2E, 2));
    info.Revision = static_cast<std::uint8_t>(pci.config.Read(8, 1));
    info.Class = 0x02;
    info.ResourceCount = 1;
    info.Resources[0] = {OXA_RESOURCE_MEMORY, kBar[port]};
    info.Location = location_[port];
  }
}

BoardRig::~BoardRig() {
  Close(0);
  Close(1);
  _OxaResetDebugState();
  OxaDisableUserMapping();
  _OxaSetDriverHandle(host::kInvalidHandle);
  (void)host::CloseHandle(driver_handle_);
}

OXA_STATUS BoardRig::Open(int port, std::uint32_t init_flags) {
  // An open port is released first; otherwise its handle would be overwritten and lost.
  Close(port);
  return OxaInitializeAdapter(&location_[port], &info_[port], &handle_[port], init_flags);
}

void BoardRig::Close(int port) {
  if (handle_[port] == nullptr) return;
  (void)OxaReleaseAdapter(handle_[port]);
  // The null marks the port closed, which lets the destructor call Close on both ports whether or
  // not a test opened them.
  handle_[port] = nullptr;
}

std::size_t BoardRig::MappingCount() const { return machine_->machine().Mappings().size(); }

std::string BoardRig::Log() {
  // Line flushing is off, so the file is closed to get buffered lines to disk before it is read.
  OxaCloseDebugLogFile();
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  return text.str();
}

void BoardRig::ClearLog() {
  OxaCloseDebugLogFile();
  std::filesystem::remove(log_);
  (void)OxaOpenDebugLogFile(log_.string().c_str());
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> Writes(const std::vector<sim::DunmoIndirectAccess>& accesses) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
  for (const sim::DunmoIndirectAccess& a : accesses)
    if (a.write) writes.emplace_back(a.index, a.value);
  return writes;
}

}  // namespace dunmo_test
