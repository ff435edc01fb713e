/*
 * Builds a simulated machine holding a single network function and drives the adapter layer
 * against it, so a test can open the function, poke its registers and read back its NVM image and
 * debug log. The constructor sets up the machine, then the process-wide driver handle, user
 * mapping and debug state, and the destructor undoes them in reverse. Open() feeds the adapter
 * layer a location and device information computed from the simulated function at that moment.
 * Register and NVM access go to the machine directly and need no open adapter. As the driver
 * handle and debug state are global, rigs should not overlap.
 */
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/files.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/devices/tolva_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace tolva_test {

namespace {

// Everything but the register access lines and the hardware code's own text.
constexpr std::uint32_t kDefaultLogMask = ~(0x2u | 0x4u | 0x40u);
constexpr const char kNvmFile[] = "tolva0.nvm";

std::uint64_t DefaultNvmBytes(const nlohmann::json& model) {
  if (model.contains("shadow_ram") && model["shadow_ram"].contains("flash_size")) {
    const nlohmann::json& size = model["shadow_ram"]["flash_size"];
    // Base 0 lets the text carry its own prefix, so "0x10000" and "65536" both give 65536; a JSON
    // number is taken as it is.
    return size.is_string() ? std::stoull(size.get<std::string>(), nullptr, 0) : size.get<std::uint64_t>();
  }
  // NVM words are 16 bits wide, hence the doubling: 4096 words make an 8192-byte image.
  if (model.contains("nvm") && model["nvm"].contains("words")) return 2 * model["nvm"]["words"].get<std::uint64_t>();
  return 0x10000;
}

}  // namespace

ModuleRig::ModuleRig(std::uint16_t device_id, const nlohmann::json& model, std::uint64_t nvm_bytes,
                     std::uint8_t revision, std::uint8_t pci_function)
    : pci_function_(pci_function) {
  // Work on a copy: kind and device id are forced to match the PCI function described below,
  // whatever the caller's object says.
  nlohmann::json m = model;
  m["kind"] = "tolva";
  m["device_id"] = device_id;
  // A revision in the model object wins over the argument here, while the PCI function's own
  // revision below is always the argument.
  if (!m.contains("revision")) m["revision"] = revision;
  if (nvm_bytes == 0) nvm_bytes = DefaultNvmBytes(m);
  nlohmann::json description = sim::DefaultDescription();
  description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  description["pci"]["functions"] = nlohmann::json::array({{
      {"name", "tolva0"},
      {"bus", kModuleRigBus},
      {"device", 0},
      {"function", pci_function},
      {"vendor_id", OXA_MAKER_VENDOR_ID},
      {"device_id", device_id},
      {"class_code", 0x020000},
      {"revision", revision},
      {"nvm", {{"file", kNvmFile}, {"size", nvm_bytes}}},
      {"model", m},
  }});
  // The test program's own machine steps aside while the rig's stands.
  ombel_test::SuspendEnvironmentMachine();
  machine_ = std::make_unique<sim::TempMachine>(description);

  // The device is opened only once the machine stands, and the handle must be set before any
  // adapter call made through Open().
  driver_handle_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
  _OxaSetDriverHandle(driver_handle_);
  OxaEnableUserMapping();
  _OxaResetDebugState();
  // The log is read only through Log(), which closes it first.
  _OxaSetDebugLogLineFlush(FALSE);
  log_ = machine_->directory() / "debug.log";
  log_mask_ = kDefaultLogMask;
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  OxaSetDebugPrintMask(log_mask_);
}

ModuleRig::~ModuleRig() {
  // The adapter goes first, while the driver handle and user mapping it was opened with are still
  // in place; the machine goes last, before the environment's own one resumes.
  Close();
  _OxaResetDebugState();
  OxaDisableUserMapping();
  _OxaSetDriverHandle(host::kInvalidHandle);
  (void)host::CloseHandle(driver_handle_);
  machine_.reset();
  ombel_test::ResumeEnvironmentMachine();
}

// Looked up afresh on each call, so no reference is kept here across a reload of the machine; a
// missing function ends the test program.
sim::PciFunction& ModuleRig::function() const {
  sim::PciFunction* f = machine_->machine().FindFunction(0, kModuleRigBus, 0, pci_function_);
  if (f == nullptr) std::abort();
  return *f;
}

sim::TolvaModel& ModuleRig::model() const {
  auto* m = dynamic_cast<sim::TolvaModel*>(function().model.get());
  if (m == nullptr) std::abort();
  return *m;
}

OXA_DEVICE_LOCATION ModuleRig::Location() const {
  OXA_DEVICE_LOCATION location{};
  location.LocationWord = function().LocationWord();
  return location;
}

// The device information as the adapter list hands it over: the ids the
// function's configuration space holds now, and its BARs in order.
OXA_DEVICE_INFO ModuleRig::DeviceInfo() const {
  sim::PciFunction& pci = function();
  OXA_DEVICE_INFO info{};
  info.Marker = OXA_DEVICE_INFO_MARKER;
  info.VendorId = static_cast<std::uint16_t>(pci.config.Read(0x00, 2));
  info.DeviceId = static_cast<std::uint16_t>(pci.config.Read(0x02, 2));
  info.Revision = static_cast<std::uint8_t>(pci.config.Read(0x08, 1));
  info.SubsystemVendorId = static_cast<std::uint16_t>(pci.config.Read(0x2C, 2));
  info.SubsystemId = static_cast<std::uint16_t>(pci.config.Read(0x2E, 2));
  // The base class byte of the class code 0x020000 given to the function.
  info.Class = 0x02;
  for (const sim::BarWindow& window : pci.Windows()) {
    // Empty windows take no slot, so the resource list is packed: its index is not the BAR number.
    if (window.size == 0 || info.ResourceCount >= OXA_DEVICE_RESOURCE_COUNT) continue;
    if (window.kind == sim::BarDescription::Kind::kIo) {
      info.Resources[info.ResourceCount++] = {OXA_RESOURCE_IO, window.base};
    } else if (!drop_memory_ && (window.kind == sim::BarDescription::Kind::kMemory32 ||
                                 window.kind == sim::BarDescription::Kind::kMemory64)) {
      info.Resources[info.ResourceCount++] = {OXA_RESOURCE_MEMORY, window.base};
    }
  }
  info.Location = Location();
  return info;
}

OXA_STATUS ModuleRig::Open(std::uint32_t init_flags) {
  Close();
  OXA_DEVICE_LOCATION location = Location();
  OXA_DEVICE_INFO info = DeviceInfo();
  OXA_ADAPTER_HANDLE handle = nullptr;
  const OXA_STATUS status = OxaInitializeAdapter(&location, &info, &handle, init_flags);
  // Stored whatever the status, so that Close() can release what a failed open left behind.
  handle_ = handle;
  return status;
}

// Does nothing without a handle, which lets Open() and the destructor call it unconditionally.
void ModuleRig::Close() {
  if (handle_ == nullptr) return;
  (void)OxaReleaseAdapter(handle_);
  handle_ = nullptr;
}

std::uint64_t ModuleRig::Bar0() const {
  for (const sim::BarWindow& window : function().Windows()) {
    if (window.index == 0) return window.base;
  }
  std::abort();
}

// A 32-bit read on the simulated bus at BAR 0 plus the offset, so it works even after
// DropMemoryResources().
std::uint32_t ModuleRig::Register(std::uint32_t offset) const {
  std::uint64_t value = 0;
  machine_->machine().ReadPhysical(Bar0() + offset, 4, &value);
  return static_cast<std::uint32_t>(value);
}

void ModuleRig::SetRegister(std::uint32_t offset, std::uint32_t value) const {
  machine_->machine().WritePhysical(Bar0() + offset, 4, value);
}

std::size_t ModuleRig::Mappings() const { return machine_->machine().Mappings().size(); }

std::filesystem::path ModuleRig::NvmFile() const { return machine_->directory() / kNvmFile; }

// Flushes the image before reading the file, so writes still held in memory are included; a
// function without an NVM image gives an empty vector.
std::vector<std::uint8_t> ModuleRig::NvmBytes() const {
  const std::shared_ptr<sim::NvmImage>& image = function().nvm;
  if (!image) return {};
  (void)image->Flush();
  std::ifstream in(NvmFile(), std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Line flushing is off, so the file is closed to bring its text to disk, read whole, then reopened
// for further messages with the rig's mask set again.
std::string ModuleRig::Log() {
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
  // Removed only after the close, so no buffered text can land in the fresh log.
  std::filesystem::remove(log_);
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  OxaSetDebugPrintMask(log_mask_);
}

void ModuleRig::SetLogMask(std::uint32_t mask) {
  // Remembered because Log() and ClearLog() set the mask again from this field after reopening the
  // file.
  log_mask_ = mask;
  OxaSetDebugPrintMask(mask);
}

}  // namespace tolva_test
