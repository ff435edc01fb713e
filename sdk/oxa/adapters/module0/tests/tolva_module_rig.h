// A small simulated machine with one 1G function (the "tolva" device model),
// opened through the adapter layer's OxaInitializeAdapter and released
// through OxaReleaseAdapter. The function's NVM is an image file of the
// machine folder; the debug log goes to a file of the rig's own.
//
//   tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);                    // defaults
//   tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER, {{"nvm", {{"words", 4096}}}});
//   ASSERT_EQ(rig.Open(0x20000000), OXA_SUCCESS);
//   TOLVA_FAMILY_RECORD* family = rig.family();
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sim/devices/tolva_model.h"
#include "sim/machine.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace tolva_test {

inline constexpr std::uint8_t kModuleRigBus = 6;

// Open flags and status codes as the tests see them (their own copy).
inline constexpr std::uint32_t kEepromFlag = 0x20000000;
inline constexpr std::uint32_t kTxRx = 0x80000000;
inline constexpr OXA_STATUS kBufferTooSmall = 0xC86A0002;
inline constexpr OXA_STATUS kNotImplemented = 0xC86A0003;
inline constexpr OXA_STATUS kInvalidHandle = 0xC86A2001;
inline constexpr OXA_STATUS kBadOffset = 0xC86A2006;
inline constexpr OXA_STATUS kLinkDown = 0xC86A2008;
inline constexpr OXA_STATUS kUnsupported = 0xC86A2026;
inline constexpr OXA_STATUS kNoTimestamp = 0xC86A2030;
// Register offsets.
inline constexpr std::uint32_t kCtrl = 0x0000;
inline constexpr std::uint32_t kCtrlExt = 0x0018;

class ModuleRig {
 public:
  // device_id: a 1G device id; model: more fields of the function's "model"
  // object (tolva_description.cpp lists them); nvm_bytes: size of the NVM
  // image file (0: the Shadow RAM flash size of the model, else twice its
  // "nvm" "words", else 64 KB).
  explicit ModuleRig(std::uint16_t device_id, const nlohmann::json& model = nlohmann::json::object(),
                     std::uint64_t nvm_bytes = 0, std::uint8_t revision = 0, std::uint8_t pci_function = 0);
  ~ModuleRig();
  ModuleRig(const ModuleRig&) = delete;
  ModuleRig& operator=(const ModuleRig&) = delete;

  // Opens the function with the flags (an open adapter of the rig is
  // released first). The adapter layer keeps the record of a failed open as
  // well: its handle stays reachable through handle() and record() until
  // Close(), so a test can look at what the failed open left.
  OXA_STATUS Open(std::uint32_t init_flags);
  // Releases the adapter (when one is open, or a failed open left a record).
  void Close();

  // The device information of later opens lists no memory resource (the
  // register window cannot be mapped).
  void DropMemoryResources() { drop_memory_ = true; }
  // The device information the adapter list hands over.
  OXA_DEVICE_INFO DeviceInfo() const;
  OXA_DEVICE_LOCATION Location() const;

  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  OXA_ADAPTER_STRUCTURE* record() const { return handle_ != nullptr ? OxaGetAdapterStructure(handle_) : nullptr; }
  TOLVA_FAMILY_RECORD* family() const { return _OxaTolvaFamily(handle_); }
  OMBEL_HW* hw() const { return _OxaTolvaHw(handle_); }
  sim::TolvaModel& model() const;
  sim::PciFunction& function() const;
  sim::TempMachine& machine() const { return *machine_; }

  // BAR 0 registers, reached through the machine's bus.
  std::uint32_t Register(std::uint32_t offset) const;
  void SetRegister(std::uint32_t offset, std::uint32_t value) const;
  std::uint64_t Bar0() const;
  // Mappings of physical ranges the machine holds now (windows left mapped).
  std::size_t Mappings() const;

  // The NVM image file and its bytes now.
  std::filesystem::path NvmFile() const;
  std::vector<std::uint8_t> NvmBytes() const;

  // The debug log written since the rig was made (or since ClearLog).
  std::string Log();
  void ClearLog();
  // Messages of these debug masks are logged (default: all but the register
  // access lines and the hardware code's own messages).
  void SetLogMask(std::uint32_t mask);

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  void* driver_handle_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  bool drop_memory_ = false;
  std::uint8_t pci_function_ = 0;
  std::filesystem::path log_;
  std::uint32_t log_mask_ = 0;
};

// The values the model saw written to one register, in order.
inline std::vector<std::uint32_t> WritesTo(const std::vector<sim::TolvaWrite>& writes, std::uint32_t offset) {
  std::vector<std::uint32_t> values;
  for (const sim::TolvaWrite& w : writes)
    if (w.offset == offset) values.push_back(w.value);
  return values;
}

// A word of the model's EEPROM part.
inline std::uint16_t EepromWord(ModuleRig& rig, std::uint32_t word) { return rig.model().eeprom()->Read(word); }

// The bytes of a file (none when it cannot be read).
inline std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace tolva_test
