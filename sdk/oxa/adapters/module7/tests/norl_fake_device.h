// A small stand-in for a 100G controller: a register file, control-queue
// rings served when their tail register is written, the register command
// window, and a firmware that answers the commands the hardware-code tests
// send. It sits behind an adapter record of its own whose register
// operations reach it, and hands out host memory as DMA memory so that every
// access the device makes to host memory can be checked.
#pragma once
#include <cstdint>
#include <map>
#include <unordered_map>
#include <set>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/tests/norl_test_device.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"

namespace norl_test {

class FakeDevice : public Device {
 public:
  // own_record: the device sits behind an adapter record of its own; else
  // the software reaches it through a simulated PCI function (see
  // norl_module_fake.h) and handle() is the adapter opened on it.
  explicit FakeDevice(bool own_record = true);
  ~FakeDevice() override;
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  OXA_ADAPTER_HANDLE handle() override { return handle_; }
  std::uint32_t Register(std::uint32_t offset) override;
  void SetRegister(std::uint32_t offset, std::uint32_t value) override;
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& Writes() override { return writes_; }
  void ClearWrites() override { writes_.clear(); }
  const std::vector<SeenCommand>& Commands() override { return commands_; }
  void ClearCommands() override { commands_.clear(); }
  void AddKnob(const Knob& knob) override { knobs_.push_back({knob, 0, 0}); }
  void ClearKnobs() override { knobs_.clear(); }
  void SetVersions(std::uint32_t build, const std::uint8_t fw[4], const std::uint8_t api[4]) override;
  void SetForeignHolder(std::uint16_t resource, std::uint32_t time_left_ms, bool expires) override;
  bool HoldsResource(std::uint16_t resource) override { return held_.count(resource) != 0; }
  void SetCapabilities(std::uint16_t opcode, std::vector<std::uint8_t> records) override {
    caps_[opcode] = std::move(records);
  }
  void SetShadowRamWord(std::uint32_t word, std::uint16_t value) override { sram_.at(word) = value; }
  std::uint16_t ShadowRamWord(std::uint32_t word) override { return sram_.at(word); }
  std::vector<std::uint16_t> ElementsInUse(std::uint16_t type) override {
    const std::set<std::uint16_t>& ids = elements_[type & 0x7F];
    return {ids.begin(), ids.end()};
  }
  void InstallForeignOwner(std::uint32_t path) override;
  std::uint32_t SidebandRegister(std::uint8_t dest, std::uint64_t address) override {
    return sideband_[{dest, address}];
  }
  void SetNvmModulePointer(std::uint32_t pointer) override { nvm_module_pointer_ = pointer; }
  bool PostEvent(std::uint32_t path, std::uint16_t opcode, std::uint16_t retval,
                 std::uint16_t flags, const std::vector<std::uint8_t>& payload,
                 std::optional<std::uint16_t> datalen) override;
  std::uint64_t NowUs() override;
  std::vector<std::string> StrayAccesses() override { return strays_; }

 protected:
  struct RingSet {
    std::uint32_t sq[5];  // base low, base high, length, head, tail
    std::uint32_t rq[5];
    bool sideband;
  };
  struct ActiveKnob {
    Knob knob;
    int seen;     // matching commands so far
    int applied;  // commands it changed
  };
  // A command the firmware has taken in but not answered yet.
  struct Pending {
    std::uint64_t arrival_us;
    bool has_knob;
    Knob knob;
  };
  struct Holder {
    std::uint32_t time_left_ms;
    bool expires;
    std::uint64_t since_us;
  };

  static OXA_STATUS ReadRoute(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value);
  static OXA_STATUS WriteRoute(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value);
  static OXA_STATUS PointerRoute(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                 std::uint32_t* offset);
  static void* AllocateDma(OXA_ADAPTER_HANDLE handle, std::uint32_t size, std::uint32_t alignment,
                           std::uint64_t* physical);
  static void FreeDma(OXA_ADAPTER_HANDLE handle, void* virtual_address);

  virtual std::uint32_t Read(std::uint32_t offset);
  virtual void Write(std::uint32_t offset, std::uint32_t value);
  std::uint8_t* Map(std::uint64_t physical, std::uint64_t length, const char* what);
  const RingSet* SetOfSendRegister(std::uint32_t offset, int which) const;
  void ServeRing(const RingSet& set);
  void StartWindow();
  void ServeWindow();
  bool Decide(std::uint16_t opcode, std::uint32_t path, Knob* knob);
  virtual void Answer(std::uint32_t path, NORL_AQ_DESC& desc, std::vector<std::uint8_t>& buffer);
  void ApplyKnob(const Knob& knob, NORL_AQ_DESC& desc, std::vector<std::uint8_t>& buffer);
  std::uint32_t ShadowRamWords();
  bool HeldByForeign(std::uint16_t resource, std::uint32_t* time_left);

  OXA_ADAPTER_STRUCTURE* record_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  const OXA_DEVICE_DMA_ROUTINES* previous_dma_ = nullptr;
  std::unordered_map<std::uint32_t, std::uint32_t> regs_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes_;
  std::vector<SeenCommand> commands_;
  std::vector<ActiveKnob> knobs_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, Pending> pending_;  // (set, slot)
  bool window_busy_ = false;
  Pending window_pending_{};
  bool window_second_due_ = false;
  std::uint64_t window_second_at_us_ = 0;
  NORL_AQ_DESC window_answer_{};
  NORL_AQ_DESC window_desc_{};
  std::vector<std::uint8_t> window_buffer_;
  std::map<std::uint64_t, std::uint64_t> allocations_;  // physical -> size
  std::vector<std::string> strays_;
  std::uint32_t build_ = 0x1234;
  std::uint8_t fw_[4] = {0, 1, 2, 3};
  std::uint8_t api_[4] = {0, 1, 5, 0};
  std::map<std::uint16_t, Holder> foreign_;
  std::set<std::uint16_t> held_;
  std::map<std::uint16_t, std::vector<std::uint8_t>> caps_;
  std::vector<std::uint16_t> sram_ = std::vector<std::uint16_t>(0x10000, 0);
  std::map<std::pair<std::uint8_t, std::uint64_t>, std::uint32_t> sideband_;
  std::map<std::uint32_t, std::uint32_t> alt_ram_;
  std::map<std::uint16_t, std::set<std::uint16_t>> elements_;  // type -> ids handed out
  std::uint16_t next_element_ = 0x100;
  std::uint32_t nvm_module_pointer_ = 0;
  std::vector<RingSet> sets_;
};

}  // namespace norl_test
