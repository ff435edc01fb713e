/*
 * Dispatches every access by BAR: the window BAR goes straight to the flash bytes, dword accesses
 * at five BAR 0 offsets reach the part's lines, the write enable or the software interface, and
 * the rest falls through to the plain register file. One mutex covers reads as well as writes,
 * because a data read moves the software interface's command on.
 */
#include "sim/devices/flash_controller.h"

#include <algorithm>
#include <cstring>

namespace sim {

using Layout = FlashControllerLayout;

// swi_ keeps a reference to flash_, so the class declares flash_ first: it is built before swi_
// and destroyed after it.
FlashControllerModel::FlashControllerModel(SpiFlashConfig flash, int window_bar, FlashSwiTiming swi)
    : flash_(std::move(flash)), swi_(flash_, swi), window_bar_(window_bar) {}

std::uint64_t FlashControllerModel::Read(int bar, std::uint64_t offset, unsigned width) {
  std::lock_guard lock(mutex_);
  if (bar == window_bar_) {
    std::uint64_t value = 0;
    // The lowest address lands in the lowest byte: 0x11 then 0x22 read with width 2 give 0x2211.
    for (unsigned i = 0; i < width; ++i)
      value |= static_cast<std::uint64_t>(flash_.ReadByte(static_cast<std::uint32_t>(offset + i))) << (8 * i);
    return value;
  }
  // Narrower accesses to these offsets skip the controller and get whatever the register file does
  // with them.
  if (bar == 0 && width == 4) {
    switch (offset) {
      case Layout::kLineRegister:
        // The data-out bit is sampled from the part at each read; the other bits are the last ones
        // written.
        return (lines_ & ~Layout::kDataOut) | (flash_.data_out() ? Layout::kDataOut : 0);
      case Layout::kWindowControl:
        return window_writes_enabled_ ? Layout::kWindowWriteEnable : 0;
      case Layout::kSwiControl:
        return swi_.ReadControl();
      case Layout::kSwiData:
        return swi_.ReadData();
      case Layout::kSwiCount:
        return swi_.ReadCount();
      default:
        break;
    }
  }
  return RegisterFileModel::Read(bar, offset, width);
}

bool FlashControllerModel::ReadBlock(int bar, std::uint64_t offset, void* out, std::size_t count) {
  if (bar != window_bar_) return false;
  std::lock_guard lock(mutex_);
  // The same bytes as single reads: the window repeats the part every
  // flash-size bytes.
  const std::span<const std::uint8_t> flash = flash_.contents();
  auto* dst = static_cast<std::uint8_t*>(out);
  // Copies up to the end of the part, then starts again at its first byte. With a 0x100000-byte
  // part, offset 0xFFFF0 and count 32, the first pass copies 16 bytes from 0xFFFF0 and the second
  // 16 from 0.
  for (std::size_t done = 0; done < count;) {
    const std::size_t at = static_cast<std::uint32_t>(offset + done) % flash.size();
    const std::size_t n = std::min(count - done, flash.size() - at);
    std::memcpy(dst + done, flash.data() + at, n);
    done += n;
  }
  return true;
}

void FlashControllerModel::Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) {
  std::lock_guard lock(mutex_);
  if (bar == window_bar_) {
    if (!window_writes_enabled_) {
      // Counts accesses, not bytes: one dropped dword adds 1.
      ++dropped_window_writes_;
      return;
    }
    ++window_writes_;
    for (unsigned i = 0; i < width; ++i)
      flash_.ProgramByte(static_cast<std::uint32_t>(offset + i), static_cast<std::uint8_t>(value >> (8 * i)));
    return;
  }
  if (bar == 0 && width == 4) {
    const auto v = static_cast<std::uint32_t>(value);
    switch (offset) {
      case Layout::kLineRegister:
        // Data-out belongs to the part, so a written value for it is discarded here.
        lines_ = v & (Layout::kClock | Layout::kChipSelect | Layout::kDataIn);
        flash_.Drive((lines_ & Layout::kChipSelect) != 0, (lines_ & Layout::kClock) != 0,
                     (lines_ & Layout::kDataIn) != 0);
        return;
      case Layout::kWindowControl:
        window_writes_enabled_ = (v & Layout::kWindowWriteEnable) != 0;
        return;
      case Layout::kSwiControl:
        swi_.WriteControl(v);
        return;
      case Layout::kSwiData:
        swi_.WriteData(v);
        return;
      case Layout::kSwiCount:
        swi_.WriteCount(v);
        return;
      default:
        break;
    }
  }
  RegisterFileModel::Write(bar, offset, width, value);
}

std::shared_ptr<DeviceModel> MakeFlashControllerModel(const Fields& model, PciFunction& /*function*/) {
  model.Allow({"kind", "window_bar", "flash"});
  SpiFlashConfig flash;
  if (model.Has("flash")) flash = ParseSpiFlashConfig(Fields(model.Raw("flash"), model.PathOf("flash")));
  return std::make_shared<FlashControllerModel>(std::move(flash), static_cast<int>(model.Unsigned("window_bar", 1, 5)));
}

}  // namespace sim
