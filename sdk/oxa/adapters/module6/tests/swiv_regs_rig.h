// A small simulated machine for the register-operation and slot tests: one
// switch PEP (or a VF) on its own bus, opened through OxaInitializeAdapter,
// with the debug log in a file of the test's own.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sim/devices/swiv_model.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace swiv_regs_test {

class SwivRegsRig {
 public:
  // model: fields of the "swiv" model besides the kind ({"vf": true} for a VF).
  explicit SwivRegsRig(const nlohmann::json& model = nlohmann::json::object());
  ~SwivRegsRig();
  SwivRegsRig(const SwivRegsRig&) = delete;
  SwivRegsRig& operator=(const SwivRegsRig&) = delete;

  // Opens the function (closing it first when open).
  OXA_STATUS Open(std::uint32_t init_flags = 0);
  void Close();

  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  swiv_hw* hw() const { return _OxaSwivHw(handle_); }
  sim::SwivModel& model() const { return *model_; }
  sim::PciFunction& pci() const { return *pci_; }
  std::uint32_t Read(std::uint32_t reg) const { return OxaReadMacRegister32Value(handle_, reg); }
  void Write(std::uint32_t reg, std::uint32_t value) const { (void)OxaWriteMacRegister32(handle_, reg, value); }
  std::string Log();
  void ClearLog();

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  sim::SwivModel* model_ = nullptr;
  sim::PciFunction* pci_ = nullptr;
  void* driver_handle_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  OXA_DEVICE_LOCATION location_{};
  OXA_DEVICE_INFO info_{};
  std::filesystem::path log_;
};

}  // namespace swiv_regs_test
