// A small simulated machine with one 10G adapter (the "varn" device model:
// one function, or two functions sharing function 0's NVM), opened through
// the adapter layer's OxaInitializeAdapter and released through
// OxaReleaseAdapter. The debug log goes to a file of the rig's own.
//
//   varn_test::ModuleRig rig(VARN_DEV_ID_YARVEL_SFP);            // defaults
//   varn_test::ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP, {{"eeprom_words", 256}}, 2);
//   ASSERT_EQ(rig.Open(0x60000000), OXA_SUCCESS);
//   VARN_ADAPTER* family = rig.family();
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/devices/varn_model.h"
#include "sim/machine.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace varn_test {

inline constexpr std::uint8_t kModuleRigBus = 5;

class ModuleRig {
 public:
  // device_id: a physical function of one of the six MAC types; model: more
  // fields of the function's "model" object (varn_description.cpp lists
  // them); functions: 1 or 2 (the second shares the first one's NVM).
  explicit ModuleRig(std::uint16_t device_id, const nlohmann::json& model = nlohmann::json::object(),
                     unsigned functions = 1, std::uint8_t revision = 1);
  ~ModuleRig();
  ModuleRig(const ModuleRig&) = delete;
  ModuleRig& operator=(const ModuleRig&) = delete;

  // Opens function `function` with the flags (an open adapter of the rig is
  // released first). A failed open leaves the handle null.
  OXA_STATUS Open(std::uint32_t init_flags, unsigned function = 0);
  // Releases the adapter (when one is open).
  void Close();
  // A power cycle: releases the adapter, loads the machine folder again (its
  // description as the folder holds it now) and reopens the driver.
  void PowerCycle();

  // The device information of later opens lists no memory resource (the
  // register window cannot be mapped).
  void DropMemoryResources() { drop_memory_ = true; }
  // The device information the adapter list hands over for a function.
  OXA_DEVICE_INFO DeviceInfo(unsigned function = 0) const;
  OXA_DEVICE_LOCATION Location(unsigned function = 0) const;

  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  OXA_ADAPTER_STRUCTURE* record() const { return OxaGetAdapterStructure(handle_); }
  VARN_ADAPTER* family() const { return _OxaVarnAdapter(handle_); }
  VARN_HW* hw() const { return _OxaVarnHw(handle_); }
  sim::VarnModel& model(unsigned function = 0) const;
  sim::PciFunction& function(unsigned function = 0) const;
  sim::TempMachine& machine() const { return *machine_; }

  // BAR 0 registers of a function, reached through the machine's bus.
  std::uint32_t Register(std::uint32_t offset, unsigned function = 0) const;
  void SetRegister(std::uint32_t offset, std::uint32_t value, unsigned function = 0) const;
  std::uint64_t Bar0(unsigned function = 0) const;
  // Mappings of physical ranges the machine holds now (windows left mapped).
  std::size_t Mappings() const { return machine_->machine().Mappings().size(); }

  // The debug log written since the rig was made (or since ClearLog).
  std::string Log();
  void ClearLog();
  // Messages of these debug masks are logged (default: all but the register
  // access lines and the hardware code's own messages).
  void SetLogMask(std::uint32_t mask);

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  unsigned functions_ = 1;
  void* driver_handle_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  bool drop_memory_ = false;
  std::filesystem::path log_;
  std::uint32_t log_mask_ = 0;
};

// The words of the model's NVM now.
inline std::vector<std::uint16_t> ModelWords(ModuleRig& rig) {
  sim::VarnAdapter& a = rig.model().adapter();
  std::vector<std::uint16_t> words(a.nvm_words());
  for (std::uint32_t i = 0; i < words.size(); ++i) words[i] = a.ReadNvmWord(i);
  return words;
}

}  // namespace varn_test
