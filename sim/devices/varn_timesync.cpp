/*
 * Keeps system time as a base pair, base_time_ being the time that held at oscillator reading
 * base_ns_, and works out later or earlier times from that pair when asked. Fold() moves the pair
 * forward, and Write() calls it ahead of a change to the time, increment or stop bit, so that time
 * already elapsed is counted under the old settings. Read() serves the registers, two of whose
 * reads have side effects on the stamp latches. LatchFrame() fills a latch, which stays taken
 * until its high word is read.
 */
#include "sim/devices/varn_timesync.h"

#include "sim/clock.h"

namespace sim {

namespace {

constexpr std::uint32_t kVarnTimesyncValid = 0x1;
constexpr std::uint32_t kVarnTimesyncEnable = 0x10;
constexpr std::uint32_t kStopped = 0x80000000;

}  // namespace

// base_ns_ comes from Oscillator(), which uses config_.clock, so config_ must stay declared ahead
// of base_ns_ in the class.
VarnTimeSync::VarnTimeSync(VarnGeneration generation, VarnTimeSyncConfig config)
    : generation_(generation), config_(config), base_time_(config.clock.offset_ns), base_ns_(Oscillator()) {
  // Periods are a multiple of tick_ns and are divided by, so zero can't be kept.
  if (config_.tick_ns == 0) config_.tick_ns = 1;
}

std::uint64_t VarnTimeSync::Oscillator() const { return Oscillator(now_ns()); }

std::uint64_t VarnTimeSync::Oscillator(std::uint64_t at_ns) const {
  const auto ns = static_cast<long double>(at_ns);
  // A rate_ppm of 50 turns 1,000,000,000 ns into 1,000,050,000.
  return static_cast<std::uint64_t>(ns + ns * static_cast<long double>(config_.clock.rate_ppm) / 1e6L);
}

// The top byte of the increment register is the period in ticks. Zero, its power-up value, means
// stopped, which also keeps the divisions by the period valid.
bool VarnTimeSync::Running() const { return (aux_ & kStopped) == 0 && (increment_ >> 24) != 0; }

std::uint64_t VarnTimeSync::SystemTime() const { return SystemTimeAt(now_ns()); }

std::uint64_t VarnTimeSync::SystemTimeAt(std::uint64_t at_ns) const {
  if (!Running()) return base_time_;
  const std::uint64_t oscillator = Oscillator(at_ns);
  const std::uint64_t period_ns = config_.tick_ns * (increment_ >> 24);
  // Only whole periods count. With 8 ns ticks and increment 0x02000010 the period is 16 ns and
  // each adds 16, so 40 ns after the base gives 2 periods, or 32.
  if (oscillator >= base_ns_)
    return base_time_ + (oscillator - base_ns_) / period_ns * (increment_ & 0xFFFFFF);
  // Before the last fold: whole periods back from it.
  const std::uint64_t back = ((base_ns_ - oscillator) + period_ns - 1) / period_ns * (increment_ & 0xFFFFFF);
  return back < base_time_ ? base_time_ - back : 0;
}

void VarnTimeSync::Fold() {
  const std::uint64_t now = Oscillator();
  if (Running()) {
    const std::uint64_t period_ns = config_.tick_ns * (increment_ >> 24);
    const std::uint64_t periods = (now - base_ns_) / period_ns;
    base_time_ += periods * (increment_ & 0xFFFFFF);
    base_ns_ += periods * period_ns;  // the part of a period already begun still counts
  } else {
    // While stopped, the base follows the oscillator, so the halt isn't counted once the clock
    // runs again.
    base_ns_ = now;
  }
}

bool VarnTimeSync::Read(std::uint32_t offset, std::uint32_t* value) {
  switch (offset) {
    case kSystemTimeLow: {
      const std::uint64_t t = SystemTime();
      // The high word is kept with the low one, so a carry between the two reads can't give a
      // mixed time. It serves one high read; without it the high word is computed afresh.
      latched_high_ = static_cast<std::uint32_t>(t >> 32);
      high_latched_ = true;
      *value = static_cast<std::uint32_t>(t);
      return true;
    }
    case kSystemTimeHigh:
      *value = high_latched_ ? latched_high_ : static_cast<std::uint32_t>(SystemTime() >> 32);
      high_latched_ = false;
      return true;
    case kIncrement: *value = increment_; return true;
    case kAdjustLow: *value = adjust_low_; return true;
    case kAdjustHigh: *value = adjust_high_; return true;
    case kAuxControl: *value = aux_; return true;
    case kTxControl: *value = tx_.control; return true;
    case kRxControl: *value = rx_.control; return true;
    case kTxStampLow: *value = static_cast<std::uint32_t>(tx_.stamp); return true;
    case kRxStampLow: *value = static_cast<std::uint32_t>(rx_.stamp); return true;
    // Read the low word first: once the high word is read, the next frame may overwrite the stamp.
    case kTxStampHigh:
      *value = static_cast<std::uint32_t>(tx_.stamp >> 32);
      tx_.control &= ~kVarnTimesyncValid;  // the high word releases the latch
      return true;
    case kRxStampHigh:
      *value = static_cast<std::uint32_t>(rx_.stamp >> 32);
      rx_.control &= ~kVarnTimesyncValid;
      return true;
    case kRxSequence: *value = rx_sequence_; return true;
    default: return false;
  }
}

bool VarnTimeSync::Write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kSystemTimeLow:
      // Without the fold, periods elapsed since the old base would be added on top of the written
      // value.
      Fold();
      base_time_ = (base_time_ & ~0xFFFFFFFFull) | value;
      return true;
    case kSystemTimeHigh:
      Fold();
      base_time_ = (base_time_ & 0xFFFFFFFFull) | std::uint64_t{value} << 32;
      return true;
    case kIncrement:
      Fold();
      increment_ = value;
      return true;
    case kAuxControl:
      Fold();
      aux_ = value;
      return true;
    case kAdjustLow:
      adjust_low_ = value;
      // One write is enough here: 0x80000064 moves the time back by 100.
      if (VarnIsMendoFamily(generation_)) {
        Fold();
        const std::uint64_t magnitude = value & 0x3FFFFFFF;
        base_time_ = (value & 0x80000000) != 0 ? base_time_ - magnitude : base_time_ + magnitude;
      }
      return true;
    case kAdjustHigh:
      adjust_high_ = value;
      // The low register must be written first, as this write applies the value stored there. Low
      // 100 followed by high 0x80000000 moves the time back by 100.
      if (!VarnIsMendoFamily(generation_)) {
        Fold();
        const std::uint64_t magnitude = std::uint64_t{value & 0x7FFFFFFF} << 32 | adjust_low_;
        base_time_ = (value & 0x80000000) != 0 ? base_time_ - magnitude : base_time_ + magnitude;
      }
      return true;
    case kTxControl:
      // The valid bit belongs to the latch, so a control write neither sets nor clears it.
      tx_.control = (tx_.control & kVarnTimesyncValid) | (value & ~kVarnTimesyncValid);
      return true;
    case kRxControl:
      rx_.control = (rx_.control & kVarnTimesyncValid) | (value & ~kVarnTimesyncValid);
      return true;
    case kTxStampLow: case kTxStampHigh: case kRxStampLow: case kRxStampHigh: case kRxSequence:
      return true;  // read-only
    default: return false;
  }
}

bool VarnTimeSync::LatchFrame(bool transmit, std::uint16_t sequence_id) {
  return LatchFrame(transmit, sequence_id, now_ns());
}

bool VarnTimeSync::LatchFrame(bool transmit, std::uint16_t sequence_id, std::uint64_t at_ns) {
  Latch& latch = transmit ? tx_ : rx_;
  // While a stamp waits to be read, further frames are refused, so it stays that of the first.
  if ((latch.control & kVarnTimesyncEnable) == 0 || (latch.control & kVarnTimesyncValid) != 0) return false;
  if (!transmit && config_.clock.receive_latch_dead) return false;
  latch.stamp = SystemTimeAt(at_ns);
  latch.control |= kVarnTimesyncValid;
  // The sequence id sits in the upper half: 0x1234 reads as 0x12340000.
  if (!transmit) rx_sequence_ = std::uint32_t{sequence_id} << 16;
  return true;
}

}  // namespace sim
