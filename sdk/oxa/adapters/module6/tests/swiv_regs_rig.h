// A small simulated machine for the register-operation and slot tests: one
// switch PEP (or a VF) of the switch rig (swiv_rig.h), opened through
// OxaInitializeAdapter, with register shorthands.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sim/devices/swiv_model.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace swiv_regs_test {

class SwivRegsRig {
 public:
  // model: fields of the "swiv" model besides the kind ({"vf": true} for a VF).
  explicit SwivRegsRig(const nlohmann::json& model = nlohmann::json::object());
  SwivRegsRig(const SwivRegsRig&) = delete;
  SwivRegsRig& operator=(const SwivRegsRig&) = delete;

  // Opens the function (closing it first when open).
  OXA_STATUS Open(std::uint32_t init_flags = 0) { return rig_->Open(0, init_flags); }
  void Close() { rig_->Close(0); }

  OXA_ADAPTER_HANDLE handle() const { return rig_->handle(0); }
  swiv_hw* hw() const { return _OxaSwivHw(handle()); }
  sim::SwivModel& model() const { return rig_->model(0); }
  sim::PciFunction& pci() const { return *rig_->machine().functions[0]; }
  std::uint32_t Read(std::uint32_t reg) const { return OxaReadMacRegister32Value(handle(), reg); }
  void Write(std::uint32_t reg, std::uint32_t value) const { (void)OxaWriteMacRegister32(handle(), reg, value); }
  std::string Log() { return rig_->Log(); }
  void ClearLog() { rig_->ClearLog(); }

 private:
  std::unique_ptr<swiv_test::SwivRig> rig_;
};

}  // namespace swiv_regs_test
