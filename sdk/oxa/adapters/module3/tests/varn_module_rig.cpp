/*
 * Builds a simulated machine around one 10G adapter and drives the real adapter layer against it.
 * The constructor turns the device id and model fields into a machine description, opens the
 * driver and starts a debug log; Open() then passes a location and device information to
 * OxaInitializeAdapter and keeps the handle that Close() releases. Register() and SetRegister()
 * bypass that handle and go over the machine's bus, so a test can compare both views, even with no
 * adapter open. The driver handle, the user mapping and the debug state are set in the library for
 * the whole process, so the destructor undoes them and rigs that overlap share them.
 */
#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/files.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/devices/varn_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace varn_test {

namespace {

// Everything but the register access lines and the hardware code's own text.
constexpr std::uint32_t kDefaultLogMask = ~(0x2u | 0x4u | 0x40u);

// The default description, parsed once: every rig starts from a copy.
const nlohmann::json& RigDefaultDescription() {
  static const nlohmann::json description = sim::DefaultDescription();
  return description;
}

}  // namespace

// A function count other than 2 is taken as 1.
ModuleRig::ModuleRig(std::uint16_t device_id, const nlohmann::json& model, unsigned functions,
                     std::uint8_t revision)
    : functions_(functions == 2 ? 2 : 1) {
  const sim::VarnRow* row = sim::FindVarnRow(device_id);
  // A constructor cannot use the fatal test assertions, so an id without a row in the model's
  // table ends the process.
  if (row == nullptr) std::abort();
  nlohmann::json m = model;
  // These fields are written after the caller's model is copied, so the model cannot contradict
  // the ids given to the PCI function below.
  m["kind"] = "varn";
  m["device_id"] = device_id;
  m["revision"] = revision;
  std::uint64_t nvm_bytes = 0;
  // A row without flash banks has an EEPROM counted in 16-bit words: the default of 1024 words
  // gives 2048 bytes. Other rows get four banks unless flash_size says otherwise.
  if (row->bank_bytes == 0) {
    nvm_bytes = 2ull * m.value("eeprom_words", 1024u);
  } else {
    nvm_bytes = m.value("flash_size", 4ull * row->bank_bytes);
  }
  nlohmann::json description = RigDefaultDescription();
  description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  nlohmann::json list = nlohmann::json::array();
  for (unsigned f = 0; f < functions_; ++f) {
    nlohmann::json fn = {
        {"name", "varn" + std::to_string(f)},
        {"bus", kModuleRigBus},
        {"device", 0},
        {"function", f},
        {"vendor_id", OXA_MAKER_VENDOR_ID},
        {"device_id", device_id},
        {"class_code", 0x020000},
        {"revision", revision},
        {"model", m},
    };
    // Only function 0 carries the NVM file; a second function uses the same one.
    if (f == 0) fn["nvm"] = {{"file", "varn0.nvm"}, {"size", nvm_bytes}};
    list.push_back(fn);
  }
  description["pci"]["functions"] = list;
  machine_ = std::make_unique<sim::TempMachine>(description);

  // The driver is opened after the machine is built, since the machine's description is what lists
  // the oxa service as running.
  driver_handle_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
  _OxaSetDriverHandle(driver_handle_);
  OxaEnableUserMapping();
  _OxaResetDebugState();
  log_ = machine_->directory() / "debug.log";
  log_mask_ = kDefaultLogMask;
  // The log is read only through Log(), which closes it first.
  _OxaSetDebugLogLineFlush(FALSE);
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  OxaSetDebugPrintMask(log_mask_);
}

// The release comes first because it may still need the driver and the mapping. The library is
// made to forget the driver handle before that handle is closed, and the machine itself goes last,
// as a member.
ModuleRig::~ModuleRig() {
  Close();
  _OxaResetDebugState();
  OxaDisableUserMapping();
  _OxaSetDriverHandle(host::kInvalidHandle);
  (void)host::CloseHandle(driver_handle_);
}

sim::PciFunction& ModuleRig::function(unsigned function) const {
  sim::PciFunction* f = machine_->machine().FindFunction(0, kModuleRigBus, 0, static_cast<std::uint8_t>(function));
  if (f == nullptr) std::abort();
  return *f;
}

sim::VarnModel& ModuleRig::model(unsigned function) const {
  // The parameter hides the method of the same name, hence the explicit this.
  auto* m = dynamic_cast<sim::VarnModel*>(this->function(function).model.get());
  if (m == nullptr) std::abort();
  return *m;
}

OXA_DEVICE_LOCATION ModuleRig::Location(unsigned function) const {
  OXA_DEVICE_LOCATION location{};
  location.LocationWord = this->function(function).LocationWord();
  return location;
}

// The device information as the adapter list hands it over: the ids the
// function's configuration space holds now, and its memory BARs in order.
OXA_DEVICE_INFO ModuleRig::DeviceInfo(unsigned function) const {
  sim::PciFunction& pci = this->function(function);
  OXA_DEVICE_INFO info{};
  info.Marker = OXA_DEVICE_INFO_MARKER;
  // The ids are read at call time, so a test that changes the configuration space sees the change
  // at its next open.
  info.VendorId = static_cast<std::uint16_t>(pci.config.Read(0x00, 2));
  info.DeviceId = static_cast<std::uint16_t>(pci.config.Read(0x02, 2));
  info.Revision = static_cast<std::uint8_t>(pci.config.Read(0x08, 1));
  info.SubsystemVendorId = static_cast<std::uint16_t>(pci.config.Read(0x2C, 2));
  info.SubsystemId = static_cast<std::uint16_t>(pci.config.Read(0x2E, 2));
  info.Class = 0x02;
  if (!drop_memory_) {
    for (const sim::BarWindow& window : pci.Windows()) {
      if (window.kind != sim::BarDescription::Kind::kMemory32 &&
          window.kind != sim::BarDescription::Kind::kMemory64) {
        continue;
      }
      // Windows beyond the size of the resource array are left out. With drop_memory_ set the
      // count stays 0.
      if (info.ResourceCount < OXA_DEVICE_RESOURCE_COUNT) {
        info.Resources[info.ResourceCount++] = {OXA_RESOURCE_MEMORY, window.base};
      }
    }
  }
  info.Location = Location(function);
  return info;
}

OXA_STATUS ModuleRig::Open(std::uint32_t init_flags, unsigned function) {
  Close();
  OXA_DEVICE_LOCATION location = Location(function);
  OXA_DEVICE_INFO info = DeviceInfo(function);
  OXA_ADAPTER_HANDLE handle = nullptr;
  const OXA_STATUS status = OxaInitializeAdapter(&location, &info, &handle, init_flags);
  // On failure the handle is forced to null, whatever the call stored in the local one, so Close()
  // never releases an adapter that did not open.
  handle_ = status == OXA_SUCCESS ? handle : nullptr;
  return status;
}

void ModuleRig::Close() {
  // Open(), PowerCycle() and the destructor all call this, so a second call has to do nothing.
  if (handle_ == nullptr) return;
  (void)OxaReleaseAdapter(handle_);
  handle_ = nullptr;
}

// The adapter and the driver handle are given up before the reload and the driver is opened anew
// after it. The debug log and the choice to drop memory resources carry over.
void ModuleRig::PowerCycle() {
  Close();
  _OxaSetDriverHandle(host::kInvalidHandle);
  (void)host::CloseHandle(driver_handle_);
  machine_->Reload();
  driver_handle_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
  _OxaSetDriverHandle(driver_handle_);
}

std::uint64_t ModuleRig::Bar0(unsigned function) const {
  for (const sim::BarWindow& window : this->function(function).Windows()) {
    if (window.index == 0) return window.base;
  }
  std::abort();
}

std::uint32_t ModuleRig::Register(std::uint32_t offset, unsigned function) const {
  std::uint64_t value = 0;
  machine_->machine().ReadPhysical(Bar0(function) + offset, 4, &value);
  return static_cast<std::uint32_t>(value);
}

void ModuleRig::SetRegister(std::uint32_t offset, std::uint32_t value, unsigned function) const {
  machine_->machine().WritePhysical(Bar0(function) + offset, 4, value);
}

std::string ModuleRig::Log() {
  // Line flushing is off, so the file is complete only once it is closed. It is then reopened and
  // the mask set again, so that logging goes on as before.
  OxaCloseDebugLogFile();
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  OxaSetDebugPrintMask(log_mask_);
  return text.str();
}

void ModuleRig::ClearLog() {
  OxaCloseDebugLogFile();
  std::filesystem::remove(log_);
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  OxaSetDebugPrintMask(log_mask_);
}

// The mask is stored as well, because Log() and ClearLog() apply it again after reopening the
// file.
void ModuleRig::SetLogMask(std::uint32_t mask) {
  log_mask_ = mask;
  OxaSetDebugPrintMask(mask);
}

}  // namespace varn_test
