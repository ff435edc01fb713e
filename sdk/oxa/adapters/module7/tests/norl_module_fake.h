// The fake 100G controller with the firmware answers the adapter module
// needs beyond the hardware-code tests: flash and module reads, the switch
// configuration, the VSI commands, the switch resources, destination rules
// and thresholds; a PF reset that completes at once; registers scheduled to
// change; and, for the module tests, a device model through which a
// simulated PCI function's BAR 0 reaches it (registers below 16 MB, the
// flash window above when the flash is exposed).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "sdk/oxa/adapters/module7/tests/norl_fake_device.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_firmware.h"

namespace sim {
class DeviceModel;
}  // namespace sim

namespace norl_test {

class ModuleFakeDevice : public FakeDevice, public ModuleFirmware {
 public:
  explicit ModuleFakeDevice(bool own_record);

  // The model a simulated PCI function gets to reach this device.
  std::shared_ptr<sim::DeviceModel> BarModel();
  // The adapter the module opened on the function.
  void SetHandle(OXA_ADAPTER_HANDLE handle) { handle_ = handle; }

  void SetFlash(std::vector<std::uint8_t> image) override;
  const std::vector<std::uint8_t>& Flash() override { return flash_; }
  void SetSwitchElements(std::vector<std::uint8_t> elements) override { switch_ = std::move(elements); }
  std::vector<std::uint16_t> VsisInUse() override;
  std::vector<std::uint8_t> VsiInfo(std::uint16_t vsi_num) override;
  std::vector<std::uint16_t> DestRulesInUse() override;
  std::vector<std::uint16_t> DestRuleEntries(std::uint16_t rule_id) override;
  std::vector<std::uint32_t> Thresholds() override { return {thresholds_[0], thresholds_[1], thresholds_[2]}; }
  void SetThresholds(std::uint32_t first, std::uint32_t second, std::uint32_t control) override {
    thresholds_[0] = first;
    thresholds_[1] = second;
    thresholds_[2] = control;
  }
  std::size_t DmaInUse() override { return allocations_.size(); }
  void ScheduleRegister(std::uint32_t offset, std::uint32_t value, std::uint32_t delay_ms) override;

  // How the fake's firmware carries out NVM writes. Module writes (0x0703)
  // and erases (0x0702) reach the inactive copy of the module their pointer
  // word names, Shadow RAM writes the working copy; write-activate (0x0707)
  // toggles the named modules' bank bits and commits the working copy to the
  // other bank; each posts a completion event on the ring it came on.
  struct NvmBehaviour {
    std::map<std::uint16_t, std::uint16_t> event_retval;  // opcode -> return value of its event
    std::set<std::uint16_t> no_event;                     // opcodes whose event never comes
    int unrelated_events = 0;         // events of another opcode posted before each completion
    std::set<std::uint32_t> read_only_words;  // Shadow RAM words refused with 1
    std::set<int> refused_module_writes;      // indexes of module-write commands refused with 12
    std::uint16_t activate_return = 0;        // return value of the write-activate command itself
    bool reboot = true;  // off: completion events of module writes echo bit 0 of the flags cleared
    bool flood = false;  // an unrelated event waits whenever the software looks at a receive ring
  };
  NvmBehaviour& Nvm() { return nvm_; }
  int ModuleWritesSeen() const { return module_writes_; }

  // BAR 0 as the PCI function sees it.
  std::uint64_t BarRead(std::uint64_t offset, unsigned width);
  void BarWrite(std::uint64_t offset, unsigned width, std::uint64_t value);

 protected:
  std::uint32_t Read(std::uint32_t offset) override;
  void Write(std::uint32_t offset, std::uint32_t value) override;
  void Answer(std::uint32_t path, NORL_AQ_DESC& desc, std::vector<std::uint8_t>& buffer) override;

 private:
  struct Scheduled {
    std::uint32_t offset;
    std::uint32_t value;
    std::uint64_t at_us;
  };
  void AnswerNvmRead(NORL_AQ_DESC& desc, std::vector<std::uint8_t>& buffer);
  void AnswerVsi(NORL_AQ_DESC& desc, std::vector<std::uint8_t>& buffer);
  void AnswerDestRule(NORL_AQ_DESC& desc, std::vector<std::uint8_t>& buffer);
  void ApplyScheduled();
  // Returns true when the opcode was served here.
  bool AnswerNvmWrite(std::uint32_t path, NORL_AQ_DESC& desc, std::vector<std::uint8_t>& buffer);
  // Flash byte offset and size of a module's inactive copy; false when the pointer word names none.
  bool InactiveCopy(std::uint16_t pointer_word, std::uint64_t* start, std::uint64_t* size);
  void PostCompletion(std::uint32_t path, const NORL_AQ_DESC& command, std::uint16_t retval);

  std::vector<std::uint8_t> flash_;
  std::vector<std::uint8_t> switch_;
  std::map<std::uint16_t, std::vector<std::uint8_t>> vsis_;   // number -> properties block
  std::map<std::uint16_t, std::vector<std::uint16_t>> rules_; // id -> VSI words
  std::uint32_t thresholds_[3] = {};
  std::vector<Scheduled> scheduled_;
  NvmBehaviour nvm_;
  int module_writes_ = 0;
};

}  // namespace norl_test
