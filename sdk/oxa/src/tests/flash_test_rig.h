// A simulated machine with one PCI function whose flash controller model
// (sim/devices/flash_controller.h) holds a serial flash part, and an adapter
// record opened on it by a small stand-in family: its register operations go
// through the process mapping of BAR 0 into the simulated machine, the flash
// window is the mapping of BAR 1, and every delay advances virtual time
// through the kernel-driver stand-in. Tests install the flash operations they
// exercise on top of the stand-in's register, size and ownership entries.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/oxa/src/device_i.h"
#include "sim/devices/flash_controller.h"
#include "sim/devices/parallel_flash.h"
#include "sim/temp_machine.h"

namespace flash_test {

struct RigOptions {
  sim::SpiFlashConfig flash;
  std::uint32_t window_size = 0;   // 0: no flash window (a power of two otherwise)
  bool map_window = true;          // false: the window BAR exists but the family does not map it
};

class FlashRig {
 public:
  explicit FlashRig(RigOptions options);
  ~FlashRig();
  FlashRig(const FlashRig&) = delete;
  FlashRig& operator=(const FlashRig&) = delete;

  OXA_ADAPTER_HANDLE handle() const { return _OxaAdapterHandleFromStructure(record_); }
  OXA_ADAPTER_STRUCTURE* record() const { return record_; }
  OXA_FLASH_INFO& info() const { return record_->FlashInfo; }
  OXA_ADAPTER_OPERATIONS& operations() const { return record_->Operations; }
  sim::FlashControllerModel& model() const { return *model_; }
  sim::SpiFlash& flash() const { return model_->flash(); }
  std::vector<std::uint8_t> contents() const;

  // Calls the stand-in family's operations received.
  static inline int acquires = 0;
  static inline int releases = 0;
  static inline int register_writes = 0;
  static inline int flash_reads = 0;   // ReadFlash8 entries of the stand-ins below

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  std::shared_ptr<sim::FlashControllerModel> model_;
  void* driver_handle_ = nullptr;
  OXA_ADAPTER_STRUCTURE* record_ = nullptr;
};

// Stand-in family flash entries over the window, the pins and a parallel part.
void InstallWindowAccess(OXA_ADAPTER_OPERATIONS& operations);
void InstallSerialAccess(OXA_ADAPTER_OPERATIONS& operations);
// Byte read/write entries driving a parallel part (kept by the caller).
void InstallParallelAccess(OXA_ADAPTER_OPERATIONS& operations, sim::ParallelFlash* part);

// Pseudo-random bytes, the same for the same seed.
std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed);

}  // namespace flash_test
