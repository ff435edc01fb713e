/*
 * Builds a simulated machine holding one norlex function and connects the OXA library to it, so
 * tests can open and release the adapter as a program would. Attach finds the device model, opens
 * the driver, starts the debug log and fills the location and device info that Open passes on;
 * Detach undoes the library's side. The driver handle and debug state are set through library-wide
 * calls, so an adapter has to be closed before Detach, and Reload runs Close, Detach, the
 * machine's reload and Attach in that order.
 */
#include "sdk/oxa/adapters/module8/tests/norlex_module_rig.h"

#include <fstream>
#include <sstream>

#include "host/files.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"

namespace norlex_test {

ModuleRig::ModuleRig(const nlohmann::json& model) {
  nlohmann::json description = sim::DefaultDescription();
  description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  description["pci"]["functions"] =
      nlohmann::json::array({sim::NorlexFunctionDescription("norlex0", 5, kBar0, model)});
  // The machine must exist before Attach, which reads its first PCI function.
  machine_ = std::make_unique<sim::TempMachine>(description);
  Attach();
}

ModuleRig::~ModuleRig() {
  Close();
  Detach();
}

void ModuleRig::Attach() {
  sim::PciFunction& pci = *machine_->machine().functions[0];
  // Fetched anew on each Attach, because a reload may replace the model and leave the old pointer
  // dangling.
  model_ = dynamic_cast<sim::NorlexModel*>(pci.model.get());
  driver_handle_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
  _OxaSetDriverHandle(driver_handle_);
  OxaEnableUserMapping();
  _OxaResetDebugState();
  // The log is read only through Log(), which closes it first.
  _OxaSetDebugLogLineFlush(FALSE);
  log_ = machine_->directory() / "debug.log";
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  // Turns on every message class, since tests search the log for exact lines.
  OxaSetDebugPrintMask(0xFFFFFFFFu);

  location_.LocationWord = pci.LocationWord();
  // Cleared first, so changes a test made through info() do not survive a reload.
  info_ = {};
  info_.Marker = OXA_DEVICE_INFO_MARKER;
  // The ids come from configuration space at the standard PCI offsets, so they match what the
  // simulated function presents.
  info_.VendorId = static_cast<std::uint16_t>(pci.config.Read(0, 2));
  info_.DeviceId = static_cast<std::uint16_t>(pci.config.Read(2, 2));
  info_.SubsystemVendorId = static_cast<std::uint16_t>(pci.config.Read(0x2C, 2));
  info_.SubsystemId = static_cast<std::uint16_t>(pci.config.Read(0x2E, 2));
  info_.Revision = static_cast<std::uint8_t>(pci.config.Read(8, 1));
  info_.Class = 0x02;
  info_.ResourceCount = 1;
  info_.Resources[0] = {OXA_RESOURCE_MEMORY, kBar0};
  info_.Location = location_;
}

void ModuleRig::Detach() {
  _OxaResetDebugState();
  OxaDisableUserMapping();
  _OxaSetDriverHandle(host::kInvalidHandle);
  (void)host::CloseHandle(driver_handle_);
  driver_handle_ = nullptr;
}

void ModuleRig::Reload() {
  Close();
  Detach();
  machine_->Reload();
  Attach();
}

OXA_STATUS ModuleRig::Open(std::uint32_t init_flags) {
  // An earlier adapter, including the record of a failed open, is released first; otherwise its
  // handle would be overwritten and lost.
  Close();
  return OxaInitializeAdapter(&location_, &info_, &handle_, init_flags);
}

void ModuleRig::Close() {
  // Makes a repeated Close harmless, which Open and the destructor rely on.
  if (handle_ == nullptr) return;
  (void)OxaReleaseAdapter(handle_);
  handle_ = nullptr;
}

std::size_t ModuleRig::MappingCount() const { return machine_->machine().Mappings().size(); }

std::string ModuleRig::Log() {
  OxaCloseDebugLogFile();
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  return text.str();
}

void ModuleRig::ClearLog() {
  // The file is closed before it is removed, then opened again so later messages have somewhere to
  // go.
  OxaCloseDebugLogFile();
  std::filesystem::remove(log_);
  (void)OxaOpenDebugLogFile(log_.string().c_str());
}

}  // namespace norlex_test
