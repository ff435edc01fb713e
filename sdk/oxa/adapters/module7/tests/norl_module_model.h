// The simulated 100G controller behind the module tests' firmware interface
// (norl_module_firmware.h): its flash is the function's NVM image, its switch
// configuration, VSIs, destination rules and thresholds are its firmware's.
// What the interface asks that a controller cannot do (registers that change
// on a timer of the test's choosing) fails the test that asks for it.
#pragma once
#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module7/tests/norl_model_device.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_firmware.h"

namespace norl_test {

class ModuleModelDevice : public ModelDevice, public ModuleFirmware {
 public:
  ModuleModelDevice(sim::Machine& machine, std::uint8_t bus, std::uint64_t bar0, bool own_record)
      : ModelDevice(machine, bus, bar0, own_record) {}

  // An image shorter than the flash leaves the rest erased (0xFF); the flash
  // keeps its size.
  void SetFlash(std::vector<std::uint8_t> image) override;
  const std::vector<std::uint8_t>& Flash() override;
  void SetSwitchElements(std::vector<std::uint8_t> elements) override;
  std::vector<std::uint16_t> VsisInUse() override;
  std::vector<std::uint8_t> VsiInfo(std::uint16_t vsi_num) override;
  std::vector<std::uint16_t> DestRulesInUse() override;
  std::vector<std::uint16_t> DestRuleEntries(std::uint16_t rule_id) override;
  std::vector<std::uint32_t> Thresholds() override;
  std::size_t DmaInUse() override;
  void ScheduleRegister(std::uint32_t offset, std::uint32_t value, std::uint32_t delay_ms) override;

 private:
  std::vector<std::uint8_t> flash_;
};

}  // namespace norl_test
