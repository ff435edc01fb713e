// The signal figures of a simulated 10G port's SerDes, on analog page 1 of
// the paged analog file (Frandle):
//   0x86 bits 6:0   the receive amplitude (read-only; bit 7 keeps what was
//                   written)
//   0x5E, 0x5F      the noise count of the last measurement, low byte and
//                   bits 13:8 in 0x5F bits 5:0 (read-only; 0 until a
//                   measurement has run its time)
//   0x42 bit 5      starts a noise measurement when it goes from 0 to 1; the
//                   count is ready 4 s of virtual time later and stays until
//                   the next start
// Every other register of the pages keeps what is written.
//
// Machine description: "link": {"serdes_signal": {"amplitude": 0-127,
// "noise_count": 0-16383}} (both 0 by default).
#pragma once
#include <cstdint>

#include "sim/description.h"

namespace sim {

struct VarnSerdesSignalConfig {
  std::uint8_t amplitude = 0;
  std::uint16_t noise_count = 0;
};

VarnSerdesSignalConfig ReadVarnSerdesSignal(const Fields& f);

class VarnSerdesSignal {
 public:
  static constexpr std::uint8_t kPage = 1;
  static constexpr std::uint8_t kAmplitude = 0x86;
  static constexpr std::uint8_t kNoiseLow = 0x5E;
  static constexpr std::uint8_t kNoiseHigh = 0x5F;
  static constexpr std::uint8_t kMeasureControl = 0x42;
  static constexpr std::uint8_t kMeasureStart = 0x20;
  static constexpr std::uint64_t kMeasureNs = 4'000'000'000ull;

  explicit VarnSerdesSignal(VarnSerdesSignalConfig config = {}) : config_(config) {}

  // The value a read of (page, reg) answers, `stored` being what was written there.
  std::uint8_t Read(std::uint8_t page, std::uint8_t reg, std::uint8_t stored) const;
  // A write of (page, reg); `before` is the register's value before it.
  void Written(std::uint8_t page, std::uint8_t reg, std::uint8_t before, std::uint8_t value);

 private:
  bool Ready() const;

  VarnSerdesSignalConfig config_;
  bool started_ = false;
  std::uint64_t start_ns_ = 0;
};

}  // namespace sim
