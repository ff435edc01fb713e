#include "sdk/oxa/adapters/module8/tests/norlex_nvm_rig.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/files.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"

namespace norlex_nvm_test {

NvmRig::NvmRig(const nlohmann::json& model) {
  nlohmann::json description = sim::DefaultDescription();
  description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  description["pci"]["functions"] =
      nlohmann::json::array({sim::NorlexFunctionDescription("norlex0", 5, kBar0, model)});
  machine_ = std::make_unique<sim::TempMachine>(description);
  driver_handle_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
  _OxaSetDriverHandle(driver_handle_);
  OxaEnableUserMapping();
  _OxaResetDebugState();
  // The log is read only through Log(), which closes it first.
  _OxaSetDebugLogLineFlush(FALSE);
  log_ = machine_->directory() / "debug.log";
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  OxaSetDebugPrintMask(0xFFFFFFFFu);
  Attach();
}

// Runs after the machine is built and again after each reload, because model_ is a plain pointer
// into the machine's function and would otherwise refer to the old one.
void NvmRig::Attach() {
  sim::PciFunction& pci = *machine_->machine().functions[0];
  model_ = dynamic_cast<sim::NorlexModel*>(pci.model.get());
  location_ = {};
  location_.LocationWord = pci.LocationWord();
  info_ = {};
  info_.Marker = OXA_DEVICE_INFO_MARKER;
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

// The adapter is released while the driver handle is still set. The handle is then withdrawn from
// the library before it is closed, and machine_, a member, outlives this whole body.
NvmRig::~NvmRig() {
  Close();
  _OxaResetDebugState();
  OxaDisableUserMapping();
  _OxaSetDriverHandle(host::kInvalidHandle);
  (void)host::CloseHandle(driver_handle_);
}

OXA_STATUS NvmRig::Open(std::uint32_t init_flags) {
  Close();
  return OxaInitializeAdapter(&location_, &info_, &handle_, init_flags);
}

void NvmRig::Close() {
  if (handle_ == nullptr) return;
  (void)OxaReleaseAdapter(handle_);
  // Clearing the handle makes a second Close() do nothing, which Open(), Reload() and the
  // destructor rely on.
  handle_ = nullptr;
}

OXA_STATUS NvmRig::Reload(std::uint32_t init_flags) {
  Close();
  // The driver stand-in belongs to the machine: open it again on the new one.
  _OxaSetDriverHandle(host::kInvalidHandle);
  (void)host::CloseHandle(driver_handle_);
  (void)machine_->Reload();
  driver_handle_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
  _OxaSetDriverHandle(driver_handle_);
  Attach();
  return Open(init_flags);
}

// Needs an open adapter; the pointer must be fetched again after Close(), Open() or Reload().
NORLEX_HW* NvmRig::hw() const {
  return static_cast<NORLEX_HW*>(OxaGetAdapterStructure(handle_)->FamilyRecord);
}

std::string NvmRig::Log() {
  OxaCloseDebugLogFile();
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  (void)OxaOpenDebugLogFile(log_.string().c_str());
  return text.str();
}

void NvmRig::ClearLog() {
  OxaCloseDebugLogFile();
  std::filesystem::remove(log_);
  (void)OxaOpenDebugLogFile(log_.string().c_str());
}

// A command spans several lines: the heading starts it, the CQ CMD line gives opcode and length,
// and the param line completes it. With "opcode 0x703, ... datalen 0x2" followed by "param (0,1)
// 0x1 0xFFFFFF", Sent(0x0703) returns {0x0703, 2, 1, 0xFFFFFF}.
std::vector<SentCommand> NvmRig::Sent(std::uint16_t opcode) {
  std::vector<SentCommand> found;
  std::istringstream lines(Log());
  std::string line;
  bool sending = false;
  SentCommand c{};
  while (std::getline(lines, line)) {
    if (line.find("ATQ: Control Send queue desc and buffer:") != std::string::npos) {
      sending = true;
      continue;
    }
    if (!sending) continue;
    // Each line carries the log's mask and time prefix first.
    unsigned op = 0, flags = 0, len = 0, ret = 0, p0 = 0, p1 = 0;
    const std::size_t command = line.find("CQ CMD: ");
    const std::size_t param = line.find("param (0,1)");
    if (command != std::string::npos &&
        std::sscanf(line.c_str() + command, "CQ CMD: opcode 0x%X, flags 0x%X, datalen 0x%X, retval 0x%X", &op,
                    &flags, &len, &ret) == 4) {
      c = SentCommand{static_cast<std::uint16_t>(op), static_cast<std::uint16_t>(len), 0, 0};
    } else if (param != std::string::npos &&
               std::sscanf(line.c_str() + param, "param (0,1) 0x%X 0x%X", &p0, &p1) == 2) {
      c.param0 = p0;
      c.param1 = p1;
      if (c.opcode == opcode) found.push_back(c);
      // Ends the command, so a later dump of the same shape without the send heading is not
      // counted as sent.
      sending = false;
    }
  }
  return found;
}

}  // namespace norlex_nvm_test
