/*
 * Builds a simulated machine with one network function, points the OXA library at it and opens and
 * closes the adapter for the tests. The constructor turns the model fields into a machine,
 * connects the library to the simulated driver, starts a debug log and fills in the location and
 * device records that Open passes on. The driver handle, user mapping and debug state belong to
 * the library and not to the rig, so the destructor puts them back after releasing the adapter.
 * Config32 and SetConfig32 go straight to the simulated PCI configuration space.
 */
#include "sdk/oxa/adapters/module1/tests/pernik_module_rig.h"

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

namespace pernik_test {

// Wraps the model fields in a full machine description: the default host with the driver service
// running, and one PCI function with its BARs. It is static so that tests can also build
// descriptions that must be refused.
nlohmann::json ModuleRig::Description(const nlohmann::json& model) {
  nlohmann::json description = sim::DefaultDescription();
  description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  nlohmann::json m = model;
  m["kind"] = "pernik";
  // Flash counts as present unless the model says otherwise. The constructor repeats this rule for
  // the resource list, and the two must stay in step or the BARs and resources would disagree.
  const bool flash = !m.contains("flash") || !m["flash"].contains("present") || m["flash"]["present"].get<bool>();
  std::uint64_t flash_size = 64 * 1024;
  // The flash BAR grows with the part, so a 128 KB part gets a 128 KB BAR; without a size it is 64
  // KB.
  if (m.contains("flash") && m["flash"].contains("size")) flash_size = m["flash"]["size"].get<std::uint64_t>();
  nlohmann::json bars = nlohmann::json::array({{{"index", 0}, {"kind", "memory32"}, {"base", kCsrBar}, {"size", sim::kPernikCsrBarSize}},
                                               {{"index", 1}, {"kind", "io"}, {"base", kIoBar}, {"size", sim::kPernikIoBarSize}}});
  if (flash) bars.push_back({{"index", 2}, {"kind", "memory32"}, {"base", kFlashBar}, {"size", flash_size}});
  description["pci"]["functions"] = nlohmann::json::array({{
      {"name", "pernik0"},
      {"bus", 6},
      {"device", 0},
      {"function", 0},
      {"vendor_id", OXA_MAKER_VENDOR_ID},
      {"device_id", 0},
      {"class_code", 0x020000},
      {"bars", bars},
      {"model", m},
  }});
  return description;
}

// The order matters: the machine has to exist before its driver can be opened, and the library
// needs the driver handle before an adapter is opened.
ModuleRig::ModuleRig(const nlohmann::json& model) {
  const nlohmann::json description = Description(model);
  const nlohmann::json& m = description["pci"]["functions"][0]["model"];
  const bool flash = !m.contains("flash") || !m["flash"].contains("present") || m["flash"]["present"].get<bool>();
  machine_ = std::make_unique<sim::TempMachine>(description);
  sim::PciFunction& pci = *machine_->machine().functions[0];
  model_ = dynamic_cast<sim::PernikModel*>(pci.model.get());
  driver_handle_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
  _OxaSetDriverHandle(driver_handle_);
  OxaEnableUserMapping();
  // Clears debug state left by an earlier test in the same process before this rig opens its own
  // log.
  _OxaResetDebugState();
  _OxaSetDebugLogLineFlush(FALSE);
  log_ = machine_->directory() / "debug.log";
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  // Turns on the full set of debug messages, since several tests count lines in the log.
  OxaSetDebugPrintMask(0xFFFFFFFFu);

  location_.LocationWord = pci.LocationWord();
  info_.Marker = OXA_DEVICE_INFO_MARKER;
  // The ids are read from configuration space because the description's own device id is 0; the
  // values a test asks for come from the model.
  info_.VendorId = static_cast<std::uint16_t>(pci.config.Read(0, 2));
  info_.DeviceId = static_cast<std::uint16_t>(pci.config.Read(2, 2));
  info_.SubsystemVendorId = static_cast<std::uint16_t>(pci.config.Read(0x2C, 2));
  info_.SubsystemId = static_cast<std::uint16_t>(pci.config.Read(0x2E, 2));
  info_.Revision = static_cast<std::uint8_t>(pci.config.Read(8, 1));
  info_.Class = 0x02;
  // Counts the flash entry only when it is filled in below, so the library never sees an empty
  // third resource.
  info_.ResourceCount = flash ? 3 : 2;
  info_.Resources[0] = {OXA_RESOURCE_MEMORY, kCsrBar};
  info_.Resources[1] = {OXA_RESOURCE_IO, kIoBar};
  if (flash) info_.Resources[2] = {OXA_RESOURCE_MEMORY, kFlashBar};
  info_.Location = location_;
}

// The adapter is released first, while the driver handle and mapping it may use are still there.
// The library's handle is made invalid before the real one is closed, so it never holds a closed
// handle.
ModuleRig::~ModuleRig() {
  Close();
  _OxaResetDebugState();
  OxaDisableUserMapping();
  _OxaSetDriverHandle(host::kInvalidHandle);
  (void)host::CloseHandle(driver_handle_);
}

// Releases an adapter still open from an earlier call, so a test can open the same rig again with
// other flags.
OXA_STATUS ModuleRig::Open(std::uint32_t init_flags) {
  Close();
  return OxaInitializeAdapter(&location_, &info_, &handle_, init_flags);
}

// Does nothing when no adapter is open. Tests may therefore close by hand and leave the destructor
// to call this again.
void ModuleRig::Close() {
  if (handle_ == nullptr) return;
  (void)OxaReleaseAdapter(handle_);
  handle_ = nullptr;
}

std::uint32_t ModuleRig::Config32(std::uint32_t offset) const {
  return machine_->machine().functions[0]->config.Read(offset, 4);
}

void ModuleRig::SetConfig32(std::uint32_t offset, std::uint32_t value) {
  machine_->machine().functions[0]->config.Set32(offset, value);
}

// Closes the log before reading it, because line flushing is off and the latest messages might not
// have reached the file. Logging is switched on again before the text is returned.
std::string ModuleRig::Log() {
  OxaCloseDebugLogFile();
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  return text.str();
}

// The file is closed before it is removed and then opened anew, so later counts cover just what is
// logged from here on.
void ModuleRig::ClearLog() {
  OxaCloseDebugLogFile();
  std::filesystem::remove(log_);
  (void)OxaOpenDebugLogFile(log_.string().c_str());
}

}  // namespace pernik_test
