/*
 * Builds a simulated machine with one yelt function, connects the library's process-wide state to
 * it, and prepares the location and device information that later opens use. The constructor sets
 * up machine, driver handle, user mapping and debug log in that order, and the destructor undoes
 * the library state after closing the adapter. Because that state is global, two rigs must not be
 * alive at the same time.
 */
#include "sdk/oxa/adapters/module9/tests/yelt_module_rig.h"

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

namespace yelt_test {

ModuleRig::ModuleRig(const nlohmann::json& model) {
  nlohmann::json description = sim::DefaultDescription();
  description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  // Copied so that the kind can be set here; a kind given by the caller is overwritten.
  nlohmann::json m = model;
  m["kind"] = "yelt";
  description["pci"]["functions"] = nlohmann::json::array({{
      {"name", "yelt0"},
      {"bus", 5},
      {"device", 0},
      {"function", 0},
      {"vendor_id", OXA_MAKER_VENDOR_ID},
      {"device_id", 0},
      {"class_code", 0x020000},
      {"bars", nlohmann::json::array({{{"index", 0}, {"kind", "memory32"}, {"base", kBar0}, {"size", sim::kYeltBar0Size}},
                                      {{"index", 1}, {"kind", "memory32"}, {"base", kBar1}, {"size", sim::kYeltBar1Size}},
                                      {{"index", 2}, {"kind", "memory32"}, {"base", kBar2},
                                       {"size", sim::kYeltRegisterBarSize}}})},
      {"model", m},
  }});
  machine_ = std::make_unique<sim::TempMachine>(description);
  sim::PciFunction& pci = *machine_->machine().functions[0];
  // Points into machine_, which owns the model, so it must not outlive it.
  model_ = dynamic_cast<sim::YeltModel*>(pci.model.get());
  driver_handle_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
  _OxaSetDriverHandle(driver_handle_);
  OxaEnableUserMapping();
  _OxaResetDebugState();
  // The log is read only through Log(), which closes it first.
  _OxaSetDebugLogLineFlush(FALSE);
  log_ = machine_->directory() / "debug.log";
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  OxaSetDebugPrintMask(0xFFFFFFFFu);

  location_.LocationWord = pci.LocationWord();
  info_.Marker = OXA_DEVICE_INFO_MARKER;
  // The ids are read back from the function's configuration space, so the information handed to an
  // open agrees with what the simulated device reports.
  info_.VendorId = static_cast<std::uint16_t>(pci.config.Read(0, 2));
  info_.DeviceId = static_cast<std::uint16_t>(pci.config.Read(2, 2));
  info_.SubsystemVendorId = static_cast<std::uint16_t>(pci.config.Read(0x2C, 2));
  info_.SubsystemId = static_cast<std::uint16_t>(pci.config.Read(0x2E, 2));
  info_.Revision = static_cast<std::uint8_t>(pci.config.Read(8, 1));
  info_.Class = 0x02;
  // The order matters: the module takes its register window from the third memory resource.
  info_.ResourceCount = 3;
  info_.Resources[0] = {OXA_RESOURCE_MEMORY, kBar0};
  info_.Resources[1] = {OXA_RESOURCE_MEMORY, kBar1};
  info_.Resources[2] = {OXA_RESOURCE_MEMORY, kBar2};
  info_.Location = location_;
}

ModuleRig::~ModuleRig() {
  // The adapter is released while the driver handle and user mapping still work. The handle itself
  // is closed last, after the library has stopped referring to it.
  Close();
  _OxaResetDebugState();
  OxaDisableUserMapping();
  _OxaSetDriverHandle(host::kInvalidHandle);
  (void)host::CloseHandle(driver_handle_);
}

OXA_STATUS ModuleRig::Open(std::uint32_t init_flags) {
  // Lets a test open repeatedly without leaking the earlier adapter record and its mapping.
  Close();
  return OxaInitializeAdapter(&location_, &info_, &handle_, init_flags);
}

void ModuleRig::Close() {
  // Makes a second Close, or one before any open, do nothing.
  if (handle_ == nullptr) return;
  (void)OxaReleaseAdapter(handle_);
  handle_ = nullptr;
}

void ModuleRig::DropRegisterResource() {
  // Takes effect at the next Open; an adapter already open keeps its window.
  info_.ResourceCount = 2;
  info_.Resources[2] = {};
}

std::size_t ModuleRig::MappingCount() const { return machine_->machine().Mappings().size(); }

std::string ModuleRig::Log() {
  // Line flushing is off, so closing the log is what brings all its text to the file before it is
  // read.
  OxaCloseDebugLogFile();
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  return text.str();
}

void ModuleRig::ClearLog() {
  OxaCloseDebugLogFile();
  // Removed between closing and reopening, so that the next Log call returns new lines only.
  std::filesystem::remove(log_);
  (void)OxaOpenDebugLogFile(log_.string().c_str());
}

}  // namespace yelt_test
