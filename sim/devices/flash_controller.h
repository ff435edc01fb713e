// A PCI function's flash controller: a serial part (spi_flash.h) reached
// three ways, all over the same contents.
//  BAR 0, line register 0x10: bit 0 clock, bit 1 chip select (1 = part
//    deselected), bit 2 data towards the part, bit 3 data from the part
//    (read-only). Every write drives the lines of the part.
//  BAR 0, 0x14 bit 0: window writes enabled (the family's flash write enable).
//  BAR 0, 0x20 / 0x24 / 0x28: the flash software interface (flash_swi.h).
//  The window BAR: reads give the flash bytes at the offset; while window
//    writes are enabled a write programs its bytes (the controller sends write
//    enable and page program itself), otherwise it is dropped and counted.
// Other BAR 0 registers behave as plain storage.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "sim/description.h"
#include "sim/device_model.h"
#include "sim/devices/flash_swi.h"
#include "sim/devices/spi_flash.h"

namespace sim {

struct FlashControllerLayout {
  static constexpr std::uint32_t kLineRegister = 0x10;
  static constexpr std::uint32_t kClock = 0x1;
  static constexpr std::uint32_t kChipSelect = 0x2;
  static constexpr std::uint32_t kDataIn = 0x4;
  static constexpr std::uint32_t kDataOut = 0x8;
  static constexpr std::uint32_t kDataOutShift = 3;
  static constexpr std::uint32_t kWindowControl = 0x14;
  static constexpr std::uint32_t kWindowWriteEnable = 0x1;
  static constexpr std::uint32_t kSwiControl = 0x20;
  static constexpr std::uint32_t kSwiData = 0x24;
  static constexpr std::uint32_t kSwiCount = 0x28;
};

class FlashControllerModel : public RegisterFileModel {
 public:
  explicit FlashControllerModel(SpiFlashConfig flash = {}, int window_bar = 1, FlashSwiTiming swi = {});

  std::uint64_t Read(int bar, std::uint64_t offset, unsigned width) override;
  void Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) override;
  // Window reads of any length copy the flash bytes at once.
  bool ReadBlock(int bar, std::uint64_t offset, void* out, std::size_t count) override;

  SpiFlash& flash() { return flash_; }
  FlashSoftwareInterface& swi() { return swi_; }
  std::uint64_t dropped_window_writes() const { return dropped_window_writes_; }
  std::uint64_t window_writes() const { return window_writes_; }

 private:
  std::mutex mutex_;
  SpiFlash flash_;
  FlashSoftwareInterface swi_;
  int window_bar_;
  std::uint32_t lines_ = FlashControllerLayout::kChipSelect;
  bool window_writes_enabled_ = false;
  std::uint64_t dropped_window_writes_ = 0;
  std::uint64_t window_writes_ = 0;
};

// "model": {"kind": "flash_controller", "window_bar": 1, "flash": {...spi_flash.h...}}
std::shared_ptr<DeviceModel> MakeFlashControllerModel(const Fields& model, PciFunction& function);

}  // namespace sim
