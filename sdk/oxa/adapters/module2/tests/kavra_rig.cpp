/*
 * Builds a simulated machine from a JSON description, points the adapter library at it and gathers
 * the location and device info that an open needs. The constructor installs the driver handle, the
 * user mapping and the debug log before Open can run, and the destructor releases the adapter
 * before it takes these away again. Handle, mapping and debug state are set through calls that
 * name no adapter, so rigs should live one after another. A rig holds one adapter at a time.
 */
#include "sdk/oxa/adapters/module2/tests/kavra_rig.h"

#include <fstream>
#include <sstream>

#include "host/files.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"

namespace kavra_test {

nlohmann::json KavraMachineDescription(const nlohmann::json& model) {
  nlohmann::json description = sim::DefaultDescription();
  description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  // Works on a copy because the caller's object is const; the kind set here replaces one the
  // caller may have given.
  nlohmann::json m = model;
  m["kind"] = "kavra";
  const std::uint64_t flash_bar = m.contains("flash_bar_size") ? m["flash_bar_size"].get<std::uint64_t>() : 0x80000;
  // The outer braces list the array's elements and the inner list of name and value pairs becomes
  // an object, so the array holds exactly one function.
  description["pci"]["functions"] = nlohmann::json::array({{
      {"name", "kavra0"},
      {"bus", 6},
      {"device", 0},
      {"function", 0},
      {"vendor_id", OXA_MAKER_VENDOR_ID},
      {"device_id", 0},
      {"class_code", 0x020000},
      {"bars", nlohmann::json::array(
                   {{{"index", 0}, {"kind", "memory32"}, {"base", kKavraRegisters}, {"size", sim::kKavraRegisterBarSize}},
                    {{"index", 1}, {"kind", "memory32"}, {"base", kKavraFlash}, {"size", flash_bar}},
                    {{"index", 2}, {"kind", "io"}, {"base", kKavraPorts}, {"size", sim::kKavraIoBarSize}}})},
      {"model", m},
  }});
  return description;
}

KavraRig::KavraRig(const nlohmann::json& model) {
  const nlohmann::json description = KavraMachineDescription(model);
  machine_ = std::make_unique<sim::TempMachine>(description);
  sim::PciFunction& pci = *machine_->machine().functions[0];
  // Borrowed from the machine, so it is valid only as long as machine_ lives.
  model_ = dynamic_cast<sim::KavraModel*>(pci.model.get());
  driver_handle_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
  _OxaSetDriverHandle(driver_handle_);
  OxaEnableUserMapping();
  _OxaResetDebugState();
  _OxaSetDebugLogLineFlush(FALSE);
  log_ = machine_->directory() / "debug.log";
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  OxaSetDebugPrintMask(0xFFFFFFFFu);

  location_.LocationWord = pci.LocationWord();
  info_.Marker = OXA_DEVICE_INFO_MARKER;
  // The ids are read from the function's config space, not from the description, where device_id
  // is 0.
  info_.VendorId = static_cast<std::uint16_t>(pci.config.Read(0, 2));
  info_.DeviceId = static_cast<std::uint16_t>(pci.config.Read(2, 2));
  info_.SubsystemVendorId = static_cast<std::uint16_t>(pci.config.Read(0x2C, 2));
  info_.SubsystemId = static_cast<std::uint16_t>(pci.config.Read(0x2E, 2));
  info_.Revision = static_cast<std::uint8_t>(pci.config.Read(8, 1));
  info_.Class = 0x02;
  info_.ResourceCount = 3;
  // The resources follow the order of the BARs in the description, and ResourceCount has to match
  // the entries filled in.
  info_.Resources[0] = {OXA_RESOURCE_MEMORY, kKavraRegisters};
  info_.Resources[1] = {OXA_RESOURCE_MEMORY, kKavraFlash};
  info_.Resources[2] = {OXA_RESOURCE_IO, kKavraPorts};
  info_.Location = location_;
}

KavraRig::~KavraRig() {
  Close();
  _OxaResetDebugState();
  OxaDisableUserMapping();
  // The library is given the invalid handle before the real one is closed, so it never holds a
  // closed handle.
  _OxaSetDriverHandle(host::kInvalidHandle);
  (void)host::CloseHandle(driver_handle_);
}

OXA_STATUS KavraRig::Open(std::uint32_t init_flags) {
  // Releases an adapter that is still open, since the new handle would overwrite the only
  // reference to it.
  Close();
  return OxaInitializeAdapter(&location_, &info_, &handle_, init_flags);
}

void KavraRig::Close() {
  // Makes a second Close harmless, as when the destructor runs after a test has closed the rig
  // itself.
  if (handle_ == nullptr) return;
  (void)OxaReleaseAdapter(handle_);
  handle_ = nullptr;
}

std::size_t KavraRig::MappingCount() const { return machine_->machine().Mappings().size(); }

std::size_t KavraRig::DmaBlockCount() const { return machine_->machine().DmaBlocks().size(); }

std::string KavraRig::Log() {
  // Line flushing is off, so the file is closed to bring the buffered text to disk before it is
  // read, then opened again for later messages.
  OxaCloseDebugLogFile();
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  return text.str();
}

void KavraRig::ClearLog() {
  OxaCloseDebugLogFile();
  // Removed while closed, so the reopened log starts empty.
  std::filesystem::remove(log_);
  (void)OxaOpenDebugLogFile(log_.string().c_str());
}

}  // namespace kavra_test
