// The 40G controller's wake-up status and transmit back-pressure signal:
//  - 0x6B400 + 4 x PF: wake-up filter control, kept as written; 0 turns the
//    filters off;
//  - 0x6B600 + 4 x PF: wake-up status, cleared by writing all ones; with the filters on,
//    a frame the port takes in that is broadcast, multicast or a magic packet
//    for the function's address (six 0xFF bytes, then the address sixteen
//    times) latches bit 0x2 with bit 0x4 (a wake event recorded);
//  - 0x88180: back-pressure control; writing the port's back-pressure bit
//    arms it, and once the frames the MAC sends while armed overflow its
//    192 KB transmit FIFO (about 190 full-size test frames) the bit latches
//    and reads back; other bits read 0;
//  - 0x8817C (the pin levels, fjelk_retimer_pins.cpp): the port's
//    back-pressure bit reads inverted (the signal is active low) while the
//    latched frames drain, 1 ms of virtual time.
// The port's back-pressure bit is 0x4 while pin 2's control (0x88108) names
// this port in bits 1:0 and has bit 3 clear, else 0x1000.
#include <algorithm>

#include "sim/clock.h"
#include "sim/devices/fjelk_model.h"

namespace sim {
namespace {

constexpr std::uint32_t kWakeUpControl = 0x6B400;
constexpr std::uint32_t kWakeUpStatus = 0x6B600;
constexpr std::uint32_t kWakeUpLatched = 0x2 | 0x4;
constexpr std::uint32_t kBackPressureControl = 0x88180;
constexpr std::uint32_t kBackPressureState = 0x8817C;
constexpr std::uint32_t kPortSelect = 0x88108;
constexpr std::uint32_t kOwnPortBit = 0x4;
constexpr std::uint32_t kOtherPortBit = 0x1000;
constexpr std::uint64_t kFifoBytes = 192 * 1024;
constexpr std::uint64_t kDrainNs = 1'000'000;
constexpr std::size_t kMagicRepeats = 16;

bool IsMagicPacket(const std::vector<std::uint8_t>& frame, const FjelkMac& mac) {
  const std::size_t needed = 6 + kMagicRepeats * mac.size();
  for (std::size_t at = 0; at + needed <= frame.size(); ++at) {
    if (!std::all_of(frame.begin() + static_cast<std::ptrdiff_t>(at), frame.begin() + static_cast<std::ptrdiff_t>(at + 6),
                     [](std::uint8_t b) { return b == 0xFF; }))
      continue;
    bool all = true;
    for (std::size_t r = 0; r < kMagicRepeats && all; ++r)
      all = std::equal(mac.begin(), mac.end(), frame.begin() + static_cast<std::ptrdiff_t>(at + 6 + r * mac.size()));
    if (all) return true;
  }
  return false;
}

}  // namespace

void FjelkModel::DefineWakeAndBackPressure() {
  const std::uint32_t term = 4u * config_.firmware.pf_id;
  // Writing all ones (the driver's clear) clears the status; any other value
  // is kept as written, as the register file keeps it.
  Register status;
  status.name = "WAKE_UP_STATUS";
  status.on_write = [this, term](std::uint32_t, std::uint32_t written) {
    if (written == ~0u) Poke(0, kWakeUpStatus + term, 0);
  };
  Define(0, kWakeUpStatus + term, std::move(status));

  Register control;
  control.name = "BACK_PRESSURE_CONTROL";
  control.on_write = [this](std::uint32_t, std::uint32_t written) {
    std::lock_guard<std::recursive_mutex> lock(state_mutex_);
    const std::uint32_t line = BackPressureLine();
    back_pressure_armed_ = written & line;
    back_pressure_bytes_ = 0;
    back_pressure_latched_ = 0;
  };
  control.on_read = [this](std::uint32_t) {
    std::lock_guard<std::recursive_mutex> lock(state_mutex_);
    return back_pressure_latched_;
  };
  Define(0, kBackPressureControl, std::move(control));

  // The pin levels show the signal while it is active.
  Register* levels = Find(0, kBackPressureState);
  if (levels != nullptr) {
    levels->on_read = [this](std::uint32_t stored) {
      std::lock_guard<std::recursive_mutex> lock(state_mutex_);
      const bool active = back_pressure_active_ != 0 &&
                          (config_.back_pressure.never_released || now_ns() < back_pressure_until_ns_);
      return active ? stored ^ back_pressure_active_ : stored;
    };
  }
}

std::uint32_t FjelkModel::BackPressureLine() {
  const std::uint32_t select = Peek(0, kPortSelect);
  const bool own = (select & 0x3u) == (config_.firmware.port & 0x3u) && (select & 0x8u) == 0;
  return own ? kOwnPortBit : kOtherPortBit;
}

void FjelkModel::BackPressureFrame(std::size_t bytes) {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  if (back_pressure_armed_ == 0) return;
  back_pressure_bytes_ += bytes;
  if (back_pressure_bytes_ <= kFifoBytes) return;
  if (!config_.back_pressure.never_set) {
    back_pressure_latched_ = back_pressure_armed_;
    back_pressure_active_ = back_pressure_armed_;
    back_pressure_until_ns_ = now_ns() + kDrainNs;
  }
  back_pressure_armed_ = 0;
}

void FjelkModel::WakeUpFrame(const std::vector<std::uint8_t>& frame) {
  const std::uint32_t term = 4u * config_.firmware.pf_id;
  if (config_.wake_up.status_silent || frame.size() < 6 || Peek(0, kWakeUpControl + term) == 0) return;
  const bool broadcast = std::all_of(frame.begin(), frame.begin() + 6, [](std::uint8_t b) { return b == 0xFF; });
  const bool multicast = (frame[0] & 1u) != 0;
  if (broadcast || multicast || IsMagicPacket(frame, config_.firmware.mac))
    Poke(0, kWakeUpStatus + term, Peek(0, kWakeUpStatus + term) | kWakeUpLatched);
}

}  // namespace sim
