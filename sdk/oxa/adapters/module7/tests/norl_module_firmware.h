// What the 100G module tests need of a device beyond the hardware-code
// tests' interface (norl_test_device.h): its flash, the switch configuration
// its firmware reports, the VSIs and destination rules the firmware keeps,
// and registers that change after some virtual time. A device that offers
// both interfaces can carry the module tests; the fake of this folder does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace norl_test {

class ModuleFirmware {
 public:
  virtual ~ModuleFirmware() = default;

  // The whole flash. The firmware works on a Shadow RAM copy loaded from the
  // valid bank (bank A when neither or both are valid); flat reads past the
  // end of the flash fail.
  virtual void SetFlash(std::vector<std::uint8_t> image) = 0;
  virtual const std::vector<std::uint8_t>& Flash() = 0;

  // Elements (6 bytes each) the switch configuration command reports.
  virtual void SetSwitchElements(std::vector<std::uint8_t> elements) = 0;

  // VSI numbers the firmware has handed out, and the properties block of one.
  virtual std::vector<std::uint16_t> VsisInUse() = 0;
  virtual std::vector<std::uint8_t> VsiInfo(std::uint16_t vsi_num) = 0;
  // Destination rule ids in use, and the VSI words of one.
  virtual std::vector<std::uint16_t> DestRulesInUse() = 0;
  virtual std::vector<std::uint16_t> DestRuleEntries(std::uint16_t rule_id) = 0;
  // The three threshold words as the set command left them.
  virtual std::vector<std::uint32_t> Thresholds() = 0;
  virtual void SetThresholds(std::uint32_t first, std::uint32_t second, std::uint32_t control) = 0;

  // Blocks of DMA memory the software holds now.
  virtual std::size_t DmaInUse() = 0;

  // The register takes the value once delay_ms of virtual time have passed.
  virtual void ScheduleRegister(std::uint32_t offset, std::uint32_t value, std::uint32_t delay_ms) = 0;
};

}  // namespace norl_test
