/*
 * Builds a simulated machine whose only PCI function runs the fjelk model, then opens and releases
 * one adapter on it. The constructor sets the driver handle, user mapping and debug log and fills
 * the location and info records that Open passes on; the destructor takes these down again. The
 * driver handle and debug state are set without naming an adapter, so rigs should live one after
 * another, not side by side. Register and SetRegister go straight to simulated physical memory at
 * kBar0, past the adapter layer.
 */
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "host/files.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"

namespace fjelk_test {

ModuleRig::ModuleRig(const nlohmann::json& model) {
  nlohmann::json description = sim::DefaultDescription();
  description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  nlohmann::json m = model;
  // Overrides any kind in the caller's model; the cast to FjelkModel below would give null for
  // another one.
  m["kind"] = "fjelk";
  description["pci"]["functions"] = nlohmann::json::array({{
      {"name", "fjelk0"},
      {"bus", 3},
      {"device", 0},
      {"function", 0},
      {"vendor_id", OXA_MAKER_VENDOR_ID},
      {"device_id", 0},
      {"class_code", 0x020000},
      {"bars", nlohmann::json::array({{{"index", 0}, {"kind", "memory64"}, {"base", kBar0}, {"size", sim::kFjelkBar0Size}},
                                      {{"index", 3}, {"kind", "memory64"}, {"base", kMsixBar}, {"size", sim::kFjelkMsixBarSize}}})},
      {"model", m},
  }});
  machine_ = std::make_unique<sim::TempMachine>(description);
  sim::PciFunction& pci = *machine_->machine().functions[0];
  // Borrowed from machine_, so it must not outlive the rig.
  model_ = dynamic_cast<sim::FjelkModel*>(pci.model.get());
  driver_handle_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
  _OxaSetDriverHandle(driver_handle_);
  OxaEnableUserMapping();
  _OxaResetDebugState();
  log_ = machine_->directory() / "debug.log";
  // The log is read only through Log(), which closes it first.
  _OxaSetDebugLogLineFlush(FALSE);
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  OxaSetDebugPrintMask(0xFFFFFFFFu);

  location_.LocationWord = pci.LocationWord();
  info_.Marker = OXA_DEVICE_INFO_MARKER;
  info_.VendorId = OXA_MAKER_VENDOR_ID;
  // The description above gives device_id 0, so the ids are taken from configuration space.
  info_.DeviceId = static_cast<std::uint16_t>(pci.config.Read(2, 2));
  info_.SubsystemVendorId = static_cast<std::uint16_t>(pci.config.Read(0x2C, 2));
  info_.SubsystemId = static_cast<std::uint16_t>(pci.config.Read(0x2E, 2));
  info_.Revision = static_cast<std::uint8_t>(pci.config.Read(8, 1));
  info_.Class = 0x02;
  // Resources are packed into slots 0 and 1 although the BAR indexes are 0 and 3.
  info_.ResourceCount = 2;
  info_.Resources[0] = {OXA_RESOURCE_MEMORY, kBar0};
  info_.Resources[1] = {OXA_RESOURCE_MEMORY, kMsixBar};
  info_.Location = location_;
}

ModuleRig::~ModuleRig() {
  // The adapter is released while the driver handle is still set; that handle is closed last,
  // after the library has been given the invalid one.
  Close();
  _OxaResetDebugState();
  OxaDisableUserMapping();
  _OxaSetDriverHandle(host::kInvalidHandle);
  (void)host::CloseHandle(driver_handle_);
}

OXA_STATUS ModuleRig::Open(std::uint32_t init_flags) {
  // Releases an earlier record first, since the open below overwrites handle_.
  Close();
  return OxaInitializeAdapter(&location_, &info_, &handle_, init_flags);
}

void ModuleRig::DropMemoryResources() {
  info_.ResourceCount = 0;
  info_.Resources[0] = {};
  info_.Resources[1] = {};
}

void ModuleRig::Close() {
  if (handle_ == nullptr) return;
  (void)OxaReleaseAdapter(handle_);
  // Cleared whatever the release returned, so a repeated Close, as from TearDown and then the
  // destructor, does nothing.
  handle_ = nullptr;
}

std::uint32_t ModuleRig::Register(std::uint32_t offset) const {
  std::uint64_t value = 0;
  machine_->machine().ReadPhysical(kBar0 + offset, 4, &value);
  return static_cast<std::uint32_t>(value);
}

void ModuleRig::SetRegister(std::uint32_t offset, std::uint32_t value) const {
  machine_->machine().WritePhysical(kBar0 + offset, 4, value);
}

std::string ModuleRig::Log() {
  // With line flushing off, recent messages may still be buffered; closing writes them out before
  // the read.
  OxaCloseDebugLogFile();
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  return text.str();
}

}  // namespace fjelk_test
