// The simulated 100G controller behind the hardware-code tests' device
// interface. Software reaches it the way the adapter module will: register
// operations of an adapter record read and write the mapped BAR, DMA memory
// comes from the adapter layer (the simulated machine's driver), and virtual
// time is the machine's. The tests' knobs become the model's own: faults of
// its firmware, foreign resource holders and ring owners, the window's
// switches, and its Shadow RAM, capability lists and versions.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/tests/norl_test_device.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"

namespace sim {
class DeviceModel;
class Machine;
class NorlModel;
struct PciFunction;
}  // namespace sim

namespace norl_test {

// Where the test machine puts the functions' BARs: the hardware-code
// tests' function and the module tests' one.
inline constexpr std::uint64_t kModelBar0 = 0xC0000000ull;
inline constexpr std::uint64_t kModelMsixBar = 0xC4000000ull;
inline constexpr std::uint8_t kModelBus = 5;
inline constexpr std::uint64_t kModuleBar0 = 0xD0000000ull;
inline constexpr std::uint64_t kModuleMsixBar = 0xD4000000ull;
inline constexpr std::uint8_t kModuleBus = 6;

class ModelDevice : public Device {
 public:
  // The machine holds a 100G function at bus (its BAR 0 at bar0) and is the
  // process's current machine with the driver handle open. own_record: the
  // device sits behind an adapter record of its own whose register
  // operations reach it; else the adapter module opens the function itself
  // (SetHandle names the adapter) and the register writes that reach BAR 0
  // are recorded on their way to the model.
  explicit ModelDevice(sim::Machine& machine, std::uint8_t bus = kModelBus, std::uint64_t bar0 = kModelBar0,
                       bool own_record = true);
  ~ModelDevice() override;
  ModelDevice(const ModelDevice&) = delete;
  ModelDevice& operator=(const ModelDevice&) = delete;

  OXA_ADAPTER_HANDLE handle() override { return handle_; }
  std::uint32_t Register(std::uint32_t offset) override;
  void SetRegister(std::uint32_t offset, std::uint32_t value) override;
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& Writes() override { return writes_; }
  void ClearWrites() override { writes_.clear(); }
  const std::vector<SeenCommand>& Commands() override;
  void ClearCommands() override;
  void AddKnob(const Knob& knob) override;
  void ClearKnobs() override;
  void SetVersions(std::uint32_t build, const std::uint8_t fw[4], const std::uint8_t api[4]) override;
  void SetForeignHolder(std::uint16_t resource, std::uint32_t time_left_ms, bool expires) override;
  bool HoldsResource(std::uint16_t resource) override;
  void SetCapabilities(std::uint16_t opcode, std::vector<std::uint8_t> records) override;
  void SetShadowRamWord(std::uint32_t word, std::uint16_t value) override;
  std::uint16_t ShadowRamWord(std::uint32_t word) override;
  std::vector<std::uint16_t> ElementsInUse(std::uint16_t type) override;
  void InstallForeignOwner(std::uint32_t path) override;
  std::uint32_t SidebandRegister(std::uint8_t dest, std::uint64_t address) override;
  void SetNvmModulePointer(std::uint32_t pointer) override { nvm_module_pointer_ = pointer; }
  bool PostEvent(std::uint32_t path, std::uint16_t opcode, std::uint16_t retval,
                 std::uint16_t flags, const std::vector<std::uint8_t>& payload,
                 std::optional<std::uint16_t> datalen) override;
  std::uint64_t NowUs() override;
  std::vector<std::string> StrayAccesses() override;

  sim::NorlModel& model() { return *model_; }
  sim::Machine& machine() { return machine_; }
  sim::PciFunction& function() { return *function_; }
  // The adapter the module opened on the function (not own_record).
  void SetHandle(OXA_ADAPTER_HANDLE handle) { handle_ = handle; }

 private:
  static OXA_STATUS ReadRoute(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
  static OXA_STATUS WriteRoute(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);
  static OXA_STATUS PointerRoute(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                 std::uint32_t* offset);

  sim::Machine& machine_;
  sim::PciFunction* function_ = nullptr;
  sim::NorlModel* model_ = nullptr;
  std::shared_ptr<sim::DeviceModel> unwrapped_;  // the model before the write recorder
  std::uint64_t bar0_ = kModelBar0;
  OXA_ADAPTER_STRUCTURE* record_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  void* registers_ = nullptr;  // BAR 0 as mapped through the driver
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes_;
  std::vector<SeenCommand> commands_;
  std::size_t commands_synced_ = 0;  // entries of the model's record already in commands_
  std::uint32_t nvm_module_pointer_ = 0;
  std::uint64_t refused_at_start_ = 0;
};

}  // namespace norl_test
