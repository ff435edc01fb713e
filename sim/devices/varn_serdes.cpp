/*
 * Overlays live signal figures on stored SerDes registers: Written notes when a noise measurement
 * starts, and Read shows its count once the time has passed.
 */
#include "sim/devices/varn_serdes.h"

#include "sim/clock.h"

namespace sim {

VarnSerdesSignalConfig ReadVarnSerdesSignal(const Fields& f) {
  f.Allow({"amplitude", "noise_count"});
  VarnSerdesSignalConfig c;
  c.amplitude = static_cast<std::uint8_t>(f.Unsigned("amplitude", 0, 0x7F));
  c.noise_count = static_cast<std::uint16_t>(f.Unsigned("noise_count", 0, 0x3FFF));
  return c;
}

bool VarnSerdesSignal::Ready() const { return started_ && now_ns() - start_ns_ >= kMeasureNs; }

std::uint8_t VarnSerdesSignal::Read(std::uint8_t page, std::uint8_t reg, std::uint8_t stored) const {
  if (page != kPage) return stored;
  switch (reg) {
    case kAmplitude:
      return static_cast<std::uint8_t>((stored & 0x80u) | (config_.amplitude & 0x7Fu));
    case kNoiseLow:
      // A count of 0x1234 reads as 0x34 here and 0x12 in the high register.
      return Ready() ? static_cast<std::uint8_t>(config_.noise_count & 0xFFu) : 0;
    case kNoiseHigh:
      return Ready() ? static_cast<std::uint8_t>(config_.noise_count >> 8 & 0x3Fu) : 0;
    default:
      return stored;
  }
}

void VarnSerdesSignal::Written(std::uint8_t page, std::uint8_t reg, std::uint8_t before, std::uint8_t value) {
  if (page != kPage || reg != kMeasureControl) return;
  // Only a rising start bit counts, so writing it again while set does not restart the wait; it
  // must be cleared first.
  if ((before & kMeasureStart) == 0 && (value & kMeasureStart) != 0) {
    started_ = true;
    start_ns_ = now_ns();
  }
}

}  // namespace sim
