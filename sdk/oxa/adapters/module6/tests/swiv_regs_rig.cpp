#include "sdk/oxa/adapters/module6/tests/swiv_regs_rig.h"

#include <fstream>
#include <sstream>

#include "host/files.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"

namespace swiv_regs_test {

SwivRegsRig::SwivRegsRig(const nlohmann::json& model) {
  nlohmann::json description = sim::DefaultDescription();
  description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  nlohmann::json m = model;
  m["kind"] = "swiv";
  const bool vf = m.value("vf", false);
  constexpr std::uint64_t kBase = 0xD0000000ull;
  nlohmann::json bars = nlohmann::json::array();
  bars.push_back({{"index", 0}, {"kind", "memory64"}, {"base", kBase}, {"size", sim::kSwivBar0Size}});
  bars.push_back({{"index", 2}, {"kind", "memory64"}, {"base", kBase + sim::kSwivBar0Size}, {"size", sim::kSwivMsixBarSize}});
  if (!vf) bars.push_back({{"index", 4}, {"kind", "memory64"}, {"base", kBase + sim::kSwivBar4Size}, {"size", sim::kSwivBar4Size}});
  description["pci"]["functions"] = nlohmann::json::array({{
      {"name", "swivregs"},
      {"bus", 0x31},
      {"device", 0},
      {"function", 0},
      {"vendor_id", OXA_MAKER_VENDOR_ID},
      {"device_id", 0},
      {"class_code", 0x020000},
      {"bars", bars},
      {"model", m},
  }});
  machine_ = std::make_unique<sim::TempMachine>(description);
  pci_ = machine_->machine().functions[0].get();
  model_ = dynamic_cast<sim::SwivModel*>(pci_->model.get());
  driver_handle_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
  _OxaSetDriverHandle(driver_handle_);
  OxaEnableUserMapping();
  _OxaResetDebugState();
  _OxaSetDebugLogLineFlush(FALSE);
  log_ = machine_->directory() / "debug.log";
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  OxaSetDebugPrintMask(0xFFFFFFFFu);
  location_.LocationWord = pci_->LocationWord();
  info_.Marker = OXA_DEVICE_INFO_MARKER;
  info_.VendorId = static_cast<std::uint16_t>(pci_->config.Read(0, 2));
  info_.DeviceId = static_cast<std::uint16_t>(pci_->config.Read(2, 2));
  info_.SubsystemVendorId = static_cast<std::uint16_t>(pci_->config.Read(0x2C, 2));
  info_.SubsystemId = static_cast<std::uint16_t>(pci_->config.Read(0x2E, 2));
  info_.Revision = static_cast<std::uint8_t>(pci_->config.Read(8, 1));
  info_.Class = 0x02;
  info_.ResourceCount = 0;
  for (int bar : {sim::kSwivBar0, sim::kSwivMsixBar, sim::kSwivBar4}) {
    const std::uint64_t address =
        (pci_->config.Read(0x10 + 4 * bar, 4) & ~0xFull) | std::uint64_t{pci_->config.Read(0x14 + 4 * bar, 4)} << 32;
    if (address != 0) info_.Resources[info_.ResourceCount++] = {OXA_RESOURCE_MEMORY, address};
  }
  info_.Location = location_;
}

SwivRegsRig::~SwivRegsRig() {
  Close();
  _OxaResetDebugState();
  OxaDisableUserMapping();
  _OxaSetDriverHandle(host::kInvalidHandle);
  (void)host::CloseHandle(driver_handle_);
}

OXA_STATUS SwivRegsRig::Open(std::uint32_t init_flags) {
  Close();
  return OxaInitializeAdapter(&location_, &info_, &handle_, init_flags);
}

void SwivRegsRig::Close() {
  if (handle_ == nullptr) return;
  (void)OxaReleaseAdapter(handle_);
  handle_ = nullptr;
}

std::string SwivRegsRig::Log() {
  OxaCloseDebugLogFile();
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  return text.str();
}

void SwivRegsRig::ClearLog() {
  OxaCloseDebugLogFile();
  std::filesystem::remove(log_);
  (void)OxaOpenDebugLogFile(log_.string().c_str());
}

}  // namespace swiv_regs_test
