// The IEEE 1588 unit of the 1G controller (hardware MAC types 16, 17, 21 and
// 29-35), registers 0xB600-0xB6FC, on the virtual clock:
//  SYSTIM (0xB600 low, 0xB604 high) advances with time. Types below 30: every
//    16 ns x INCVAL bits 24-31 it gains INCVAL bits 0-23 (0 at power-up: the
//    clock stands). Types 30 and up: one nanosecond per nanosecond, corrected
//    by INCVAL read as sign (bit 31) and magnitude (bits 0-30) in units of
//    2^-35 per nanosecond. Reading the low half latches the high half; writing
//    the low half and then the high half sets the time.
//  Adjustment: types below 33 add the signed 63-bit value of 0xB60C/0xB610
//    when 0xB610 is written (bit 31 the sign); types 33 and up add the value
//    of 0xB60C at once (bit 31 the sign, bits 0-29 nanoseconds).
//  Timestamps: 0xB614 (transmit) and 0xB620 (receive) bit 4 enables latching,
//    bit 0 shows a latched stamp; reading the stamp's high half (0xB61C,
//    0xB628) frees the latch. A receive latch also keeps the frame's sequence
//    id in bits 16-31 of 0xB630.
//  Auxiliary control 0xB640: bit 31 stops the clock; bit 0 arms the target
//    time (0xB644/0xB648), which clears the bit when the clock reaches it.
//  0xB6F8 (residue) reads 0.
// The port's oscillator runs off the virtual clock by rate_ppm (parts per
// million, either sign), and the clock reads offset_ns at power-up.
// Event messages of the 1588 EtherType (message type 0 or 1 in the low
// nibble of the PTP header's first byte) latch stamps; other 1588 messages
// pass unstamped. The receive latch keeps the sequence id from PTP bytes
// 30-31, the first byte the low one.
#pragma once
#include <cstdint>
#include <map>

#include "sim/devices/ptp_clock_knobs.h"

namespace sim {

using TolvaTimeSyncConfig = PtpClockKnobs;

class TolvaTimeSync {
 public:
  explicit TolvaTimeSync(std::int32_t mac_type, TolvaTimeSyncConfig config = {});
  static bool HasUnit(std::int32_t mac_type);

  std::uint32_t Read(std::uint32_t offset, std::uint64_t now);
  void Write(std::uint32_t offset, std::uint32_t value, std::uint64_t now);

  // Frame-engine entry points: a PTP frame leaves or arrives now. Each latches
  // the clock when its direction is enabled and no stamp is held; TRUE when it
  // latched.
  bool LatchTransmit(std::uint64_t now);
  bool LatchReceive(std::uint64_t now, std::uint16_t sequence_id);

  std::uint64_t SystemTime(std::uint64_t now);
  // Adjustments applied through the adjustment registers, writes that set the
  // time, and target times reached since power-up.
  unsigned adjustments() const { return adjustments_; }
  unsigned time_writes() const { return time_writes_; }
  unsigned target_hits() const { return target_hits_; }

 private:
  void Advance(std::uint64_t now);
  void Add(std::int64_t delta);
  long double Oscillator(std::uint64_t now) const;  // oscillator nanoseconds at virtual time now
  long double Gained(std::uint64_t from, std::uint64_t to) const;  // clock gain over the interval
  std::uint64_t ClockAt(std::uint64_t at);

  bool fractional_;        // types 30 and up
  bool adjust_at_once_;    // types 33 and up
  TolvaTimeSyncConfig config_;
  std::uint64_t time_ = 0;      // nanoseconds at last_ns_
  long double fraction_ = 0;    // below one nanosecond
  std::uint64_t last_ns_ = 0;
  std::uint32_t increment_ = 0;
  std::uint32_t auxiliary_ = 0;
  std::uint32_t staged_low_ = 0;
  std::uint32_t latched_high_ = 0;
  std::uint32_t tx_control_ = 0, rx_control_ = 0;
  std::uint64_t tx_stamp_ = 0, rx_stamp_ = 0;
  std::uint32_t rx_sequence_ = 0;
  std::map<std::uint32_t, std::uint32_t> plain_;
  unsigned adjustments_ = 0;
  unsigned time_writes_ = 0;
  unsigned target_hits_ = 0;
};

}  // namespace sim
