// The IEEE 1588 clock of a simulated 10G controller (Frandle and later): the
// system time (SYSTIM) runs from the machine's virtual clock, adding the
// increment value of the increment register once per increment period of
// `tick_ns` ticks; the auxiliary control's bit 31 stops it; a write of the
// system-time registers sets it and the adjustment registers move it. The
// transmit and receive timestamp latches take the system time when a frame
// engine reports a 1588 frame (LatchFrame) while their enable bit is set, and
// hold it (valid bit) until software reads the high word.
//
// Adjustment: up to Yarvel the write of the high adjustment register applies
// low | (high bits 30:0) << 32, negative with high bit 31; from Mendo on a
// write of the low register applies its bits 29:0, negative with bit 31.
#pragma once
#include <cstdint>

#include "sim/devices/ptp_clock_knobs.h"
#include "sim/devices/varn_nvm.h"

namespace sim {

// The port's oscillator runs off the virtual clock by clock.rate_ppm; the
// system time reads clock.offset_ns at power-up.
struct VarnTimeSyncConfig {
  std::uint64_t tick_ns = 8;   // one tick of the time-sync clock
  PtpClockKnobs clock;
};

class VarnTimeSync {
 public:
  static constexpr std::uint32_t kTxControl = 0x8C00;
  static constexpr std::uint32_t kTxStampLow = 0x8C04;
  static constexpr std::uint32_t kTxStampHigh = 0x8C08;
  static constexpr std::uint32_t kSystemTimeLow = 0x8C0C;
  static constexpr std::uint32_t kSystemTimeHigh = 0x8C10;
  static constexpr std::uint32_t kIncrement = 0x8C14;
  static constexpr std::uint32_t kAdjustLow = 0x8C18;
  static constexpr std::uint32_t kAdjustHigh = 0x8C1C;
  static constexpr std::uint32_t kAuxControl = 0x8C20;
  static constexpr std::uint32_t kRxControl = 0x5188;
  static constexpr std::uint32_t kRxStampLow = 0x51E8;
  static constexpr std::uint32_t kRxStampHigh = 0x51A4;
  static constexpr std::uint32_t kRxSequence = 0x51A8;

  VarnTimeSync(VarnGeneration generation, VarnTimeSyncConfig config);

  // BAR 0 accesses; false when the offset is not the clock's.
  bool Read(std::uint32_t offset, std::uint32_t* value);
  bool Write(std::uint32_t offset, std::uint32_t value);

  // A 1588 frame passes the port: the latch of its direction takes the
  // system time when timestamping is on and the latch is free (a receive
  // frame also leaves its sequence id). True when the latch took it.
  bool LatchFrame(bool transmit, std::uint16_t sequence_id);
  // The same for a frame whose first bit passed the MAC at at_ns (a frame
  // that waited on a cable is stamped with its own moment, not the moment
  // the model handled it).
  bool LatchFrame(bool transmit, std::uint16_t sequence_id, std::uint64_t at_ns);

  // The system time now (no side effect).
  std::uint64_t SystemTime() const;
  // The system time at virtual time at_ns, before or after now (the clock's
  // present settings extended back or forward).
  std::uint64_t SystemTimeAt(std::uint64_t at_ns) const;

 private:
  void Fold();  // moves the elapsed increments into the base
  std::uint64_t Oscillator() const;  // the port's oscillator nanoseconds now
  std::uint64_t Oscillator(std::uint64_t at_ns) const;
  bool Running() const;

  VarnGeneration generation_;
  VarnTimeSyncConfig config_;
  std::uint64_t base_time_ = 0;
  std::uint64_t base_ns_ = 0;
  std::uint32_t increment_ = 0;
  std::uint32_t aux_ = 0;
  std::uint32_t adjust_low_ = 0, adjust_high_ = 0;
  std::uint32_t latched_high_ = 0;
  bool high_latched_ = false;
  struct Latch {
    std::uint32_t control = 0;
    std::uint64_t stamp = 0;
  };
  Latch tx_, rx_;
  std::uint32_t rx_sequence_ = 0;
};

}  // namespace sim
