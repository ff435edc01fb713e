/*
 * Keeps a simulated 1588 clock and records its value when selected frames leave or arrive.
 * Register accesses and latches first advance the clock to the given virtual time, so elapsed time
 * is charged at the rate in force before a write changes it. On the model's side, the unit is
 * created and its registers mapped, then hooks on the frame engine pass each frame through a
 * filter before a latch is tried. Each direction holds one stamp, and further frames go unrecorded
 * until software reads that stamp's high half.
 */
#include "sim/devices/tolva_timesync.h"

#include "sim/clock.h"
#include "sim/devices/tolva_model.h"

namespace sim {

namespace {

constexpr std::uint32_t kSystemTimeLow = 0xB600;
constexpr std::uint32_t kSystemTimeHigh = 0xB604;
constexpr std::uint32_t kIncrement = 0xB608;
constexpr std::uint32_t kAdjustLow = 0xB60C;
constexpr std::uint32_t kAdjustHigh = 0xB610;
constexpr std::uint32_t kTxControl = 0xB614;
constexpr std::uint32_t kTxLow = 0xB618;
constexpr std::uint32_t kTxHigh = 0xB61C;
constexpr std::uint32_t kTolvaTimesyncRxControl = 0xB620;
constexpr std::uint32_t kRxLow = 0xB624;
constexpr std::uint32_t kRxHigh = 0xB628;
constexpr std::uint32_t kRxSequence = 0xB630;
constexpr std::uint32_t kAuxiliary = 0xB640;
constexpr std::uint32_t kTargetLow = 0xB644;
constexpr std::uint32_t kTargetHigh = 0xB648;
constexpr std::uint32_t kResidue = 0xB6F8;
constexpr std::uint32_t kTolvaTimesyncValid = 1u << 0;
constexpr std::uint32_t kEnable = 1u << 4;
constexpr std::uint32_t kStop = 1u << 31;
constexpr std::uint32_t kTargetArmed = 1u << 0;

// Which frames the unit stamps. Types below 29 have the EtherType register
// 0xB634: 0 stamps the 1588 EtherType, bit 24 only its EtherType (bits
// 0-15), without bit 24 every frame. Types 29 and up mark EtherType filters
// (0x5CB0 + 4n) with bit 30: an enabled marked filter whose EtherType the
// frame carries gets it stamped; with no marked filter every frame is.
constexpr std::uint32_t kEtherTypeRegister = 0xB634;
constexpr std::uint32_t kEtherTypeOnly = 1u << 24;
// The rate format changes at type 30 and the adjustment format at 33, so type 29 selects frames by
// filter but still uses the older two.
constexpr std::uint32_t kFirstFilterType = 29;
constexpr std::uint32_t kTolvaTimesyncEtherTypeFilters = 0x5CB0;
constexpr unsigned kEtherTypeFilterCount = 8;
constexpr std::uint32_t kFilterOn = 1u << 31, kFilterStamp = 1u << 30;
constexpr std::uint16_t kPtpEtherType = 0x88F7;
constexpr std::size_t kPtpSequenceAt = 30;  // within the PTP message
constexpr std::uint8_t kLastEventMessage = 1;  // Sync 0, Delay_Req 1

// The frame's EtherType and where its payload starts (after one VLAN tag).
bool FrameEtherType(const std::vector<std::uint8_t>& f, std::uint16_t* type, std::size_t* payload) {
  // The type follows two 6-byte addresses. Untagged it is at 12 with the payload at 14; behind a
  // tag, at 16 and 18. The length is checked again because skipping the tag moves the position.
  // The payload position may equal the frame size, so callers check before reading there.
  std::size_t at = 12;
  if (f.size() < at + 2) return false;
  if ((f[at] << 8 | f[at + 1]) == 0x8100) at += 4;
  if (f.size() < at + 2) return false;
  *type = static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]);
  *payload = at + 2;
  return true;
}

}  // namespace

bool TolvaTimeSync::HasUnit(std::int32_t t) { return t == 16 || t == 17 || t == 21 || (t >= 29 && t <= 35); }

TolvaTimeSync::TolvaTimeSync(std::int32_t mac_type, TolvaTimeSyncConfig config)
    : fractional_(mac_type >= 30), adjust_at_once_(mac_type >= 33), config_(config), time_(config.offset_ns) {}

// With rate_ppm 50, 1,000,000 ns of virtual time count as 1,000,050. Gained takes the difference
// of two such readings.
long double TolvaTimeSync::Oscillator(std::uint64_t now) const {
  const auto ns = static_cast<long double>(now);
  return ns + ns * static_cast<long double>(config_.rate_ppm) / 1e6L;
}

// A negative delta becomes its two's complement, so the unsigned addition subtracts: 100 with -30
// gives 70. Going below zero wraps.
void TolvaTimeSync::Add(std::int64_t delta) { time_ += static_cast<std::uint64_t>(delta); }

long double TolvaTimeSync::Gained(std::uint64_t from, std::uint64_t to) const {
  if (to <= from || (auxiliary_ & kStop) != 0) return 0;
  const long double elapsed = Oscillator(to) - Oscillator(from);
  if (fractional_) {
    // The divisor is 2^35, so a magnitude of 34360 shifts the rate by about one part per million,
    // roughly 1000 ns per second. The largest magnitude stays just under 1/16.
    const long double magnitude = increment_ & 0x7FFFFFFF;
    const long double correction = (increment_ & 0x80000000u) != 0 ? -magnitude : magnitude;
    return elapsed * (1.0L + correction / 34359738368.0L);
  }
  // For 0x02000020 the period is 2 and the gain 32 per 32 ns, which is real time. A zero period
  // means a standing clock and must return before the division.
  const std::uint32_t period = increment_ >> 24;
  if (period == 0) return 0;
  return elapsed * static_cast<long double>(increment_ & 0xFFFFFF) / (16.0L * period);
}

// The clock at a moment that may lie before the last one it advanced to (a
// frame that left earlier, seen now): taken back by the time gained since.
std::uint64_t TolvaTimeSync::ClockAt(std::uint64_t at) {
  if (at >= last_ns_) {
    Advance(at);
    return time_;
  }
  // Nothing is changed here, so the running clock never steps back for a late-seen frame. With
  // time_ at 1000 and 40 ns gained since, the result is 960; a result below zero becomes 0.
  const long double then = static_cast<long double>(time_) + fraction_ - Gained(at, last_ns_);
  return then > 0 ? static_cast<std::uint64_t>(then) : 0;
}

void TolvaTimeSync::Advance(std::uint64_t now) {
  if (now <= last_ns_) return;
  long double gained = Gained(last_ns_, now);
  // Moves on even while the clock is stopped, so that the stopped span is not made up when it runs
  // again.
  last_ns_ = now;
  if ((auxiliary_ & kStop) != 0) return;
  gained += fraction_;
  // Converting a negative floating value to unsigned is undefined, so the gain is held at zero
  // first.
  if (gained < 0) gained = 0;
  const auto whole = static_cast<std::uint64_t>(gained);
  // The remainder is carried to the next call; dropping it would make the clock lose time with
  // frequent small advances.
  fraction_ = gained - static_cast<long double>(whole);
  time_ += whole;

  const std::uint64_t target = static_cast<std::uint64_t>(plain_[kTargetHigh]) << 32 | plain_[kTargetLow];
  // Tested with >= because the clock moves in jumps and may pass the target without equalling it.
  // Disarming makes it fire once per arming.
  if ((auxiliary_ & kTargetArmed) != 0 && time_ >= target) {
    auxiliary_ &= ~kTargetArmed;
    ++target_hits_;
  }
}

std::uint64_t TolvaTimeSync::SystemTime(std::uint64_t now) {
  Advance(now);
  return time_;
}

std::uint32_t TolvaTimeSync::Read(std::uint32_t offset, std::uint64_t now) {
  Advance(now);
  switch (offset) {
    case kSystemTimeLow:
      // Keeps the pair consistent: if the low half is read at 0x1FFFFFFFF and the clock then rolls
      // over, the high half still reads 1. Software must therefore read low first.
      latched_high_ = static_cast<std::uint32_t>(time_ >> 32);
      return static_cast<std::uint32_t>(time_);
    case kSystemTimeHigh:
      return latched_high_;
    case kIncrement:
      return increment_;
    case kTxControl:
      return tx_control_;
    case kTolvaTimesyncRxControl:
      return rx_control_;
    case kTxLow:
      return static_cast<std::uint32_t>(tx_stamp_);
    case kTxHigh:
      // Frees the latch, so the low half has to be read before this; afterwards a new frame may
      // replace the stamp.
      tx_control_ &= ~kTolvaTimesyncValid;
      return static_cast<std::uint32_t>(tx_stamp_ >> 32);
    case kRxLow:
      return static_cast<std::uint32_t>(rx_stamp_);
    case kRxHigh:
      rx_control_ &= ~kTolvaTimesyncValid;
      return static_cast<std::uint32_t>(rx_stamp_ >> 32);
    case kRxSequence:
      return rx_sequence_;
    case kAuxiliary:
      return auxiliary_;
    case kResidue:
      return 0;
    default:
      // A register not yet written reads 0, as the map creates its entry with that value.
      return plain_[offset];
  }
}

void TolvaTimeSync::Write(std::uint32_t offset, std::uint32_t value, std::uint64_t now) {
  Advance(now);
  switch (offset) {
    case kSystemTimeLow:
      // The clock runs on unchanged until the high half is written. Low 5 and then high 1 set
      // 0x100000005.
      staged_low_ = value;
      break;
    case kSystemTimeHigh:
      time_ = static_cast<std::uint64_t>(value) << 32 | staged_low_;
      fraction_ = 0;
      ++time_writes_;
      break;
    case kIncrement:
      increment_ = value;
      break;
    case kAdjustLow:
      plain_[offset] = value;
      if (adjust_at_once_) {
        // Bit 30 is ignored. 0x80000064 takes 100 ns off.
        const std::int64_t amount = value & 0x3FFFFFFF;
        Add((value & 0x80000000u) != 0 ? -amount : amount);
        ++adjustments_;
      }
      break;
    case kAdjustHigh:
      plain_[offset] = value;
      if (!adjust_at_once_) {
        // Uses the stored low half, so that must be written first: low 100 and then high
        // 0x80000000 takes 100 ns off.
        const auto amount = static_cast<std::int64_t>(static_cast<std::uint64_t>(value & 0x7FFFFFFF) << 32 |
                                                      plain_[kAdjustLow]);
        Add((value & 0x80000000u) != 0 ? -amount : amount);
        ++adjustments_;
      }
      break;
    case kTxControl:
      // Software can neither set nor clear the held-stamp bit by writing; only a latch sets it and
      // only reading the stamp's high half clears it.
      tx_control_ = (value & ~kTolvaTimesyncValid) | (tx_control_ & kTolvaTimesyncValid);
      break;
    case kTolvaTimesyncRxControl:
      rx_control_ = (value & ~kTolvaTimesyncValid) | (rx_control_ & kTolvaTimesyncValid);
      break;
    case kAuxiliary:
      auxiliary_ = value;
      break;
    case kTxLow:
    case kTxHigh:
    case kRxLow:
    case kRxHigh:
    case kRxSequence:
    case kResidue:
      break;  // read-only
    default:
      plain_[offset] = value;
      break;
  }
}

bool TolvaTimeSync::LatchTransmit(std::uint64_t now) {
  Advance(now);
  if ((tx_control_ & kEnable) == 0 || (tx_control_ & kTolvaTimesyncValid) != 0) return false;
  // The time passed in may lie before the last advance, which Advance ignores; ClockAt then works
  // back to it.
  tx_stamp_ = ClockAt(now);
  tx_control_ |= kTolvaTimesyncValid;
  return true;
}

bool TolvaTimeSync::LatchReceive(std::uint64_t now, std::uint16_t sequence_id) {
  Advance(now);
  if ((rx_control_ & kEnable) == 0 || (rx_control_ & kTolvaTimesyncValid) != 0 || config_.receive_latch_dead)
    return false;
  rx_stamp_ = ClockAt(now);
  rx_sequence_ = static_cast<std::uint32_t>(sequence_id) << 16;
  rx_control_ |= kTolvaTimesyncValid;
  return true;
}

// ---- the model's side ----

void TolvaModel::BuildOffloadRegions() {
  if (row_->bus == TolvaBus::kVirtual) return;
  if (TolvaTimeSync::HasUnit(mac_type_)) {
    time_sync_ = std::make_unique<TolvaTimeSync>(mac_type_, config_.timesync);
    AddRegion(0xB600, 0xB6FC, "TIMESYNC", &TolvaModel::ReadTimeSync, &TolvaModel::WriteTimeSync);
    // Has to follow the creation above, since it does nothing without a unit.
    ConnectTimeSync();
  }
  if (TolvaIpSecTables::HasTables(mac_type_)) {
    ipsec_ = std::make_unique<TolvaIpSecTables>();
    AddRegion(0xB400, 0xB46C, "IPSEC_SA", &TolvaModel::ReadIpSec, &TolvaModel::WriteIpSec);
  }
}

bool TolvaModel::TimeStamped(const std::vector<std::uint8_t>& frame) {
  std::uint16_t type = 0;
  std::size_t payload = 0;
  if (!FrameEtherType(frame, &type, &payload)) return false;
  // Only event messages of the 1588 EtherType are stamped.
  if (type == kPtpEtherType && (payload >= frame.size() || (frame[payload] & 0x0F) > kLastEventMessage)) return false;
  if (static_cast<std::uint32_t>(mac_type_) < kFirstFilterType) {
    // This read advances the clock to the present, possibly past the moment the frame left, which
    // is why the latch must be able to look back.
    const std::uint32_t v = time_sync_->Read(kEtherTypeRegister, now_ns());
    if (v == 0) return type == kPtpEtherType;
    return (v & kEtherTypeOnly) == 0 || type == (v & 0xFFFF);
  }
  bool marked = false;
  for (unsigned n = 0; n < kEtherTypeFilterCount; ++n) {
    const std::uint32_t f = ReadPlain(kTolvaTimesyncEtherTypeFilters + 4 * n);
    // Both bits are needed, as in 0xC00088F7; a filter with just one of them does not count as
    // marked.
    if ((f & (kFilterOn | kFilterStamp)) != (kFilterOn | kFilterStamp)) continue;
    marked = true;
    if (type == (f & 0xFFFF)) return true;
  }
  return !marked;
}

void TolvaModel::ConnectTimeSync() {
  if (time_sync_ == nullptr || datapath_ == nullptr) return;
  datapath_->SetTransmitHook([this](const std::vector<std::uint8_t>& frame, std::uint64_t at_ns) {
    if (TimeStamped(frame)) time_sync_->LatchTransmit(at_ns);
  });
  datapath_->SetReceiveHook([this](const std::vector<std::uint8_t>& frame, std::uint64_t at_ns) {
    if (!TimeStamped(frame)) return;
    std::uint16_t type = 0;
    std::size_t payload = 0;
    // The result needs no check: TimeStamped has already parsed this same frame successfully.
    FrameEtherType(frame, &type, &payload);
    const std::size_t at = payload + kPtpSequenceAt;
    // A frame too short to hold the field gives 0. For an untagged frame the bytes are at 44 and
    // 45, and 0x01 0x02 there give 0x0201.
    const auto sequence = frame.size() >= at + 2 ? static_cast<std::uint16_t>(frame[at] | frame[at + 1] << 8) : 0;
    time_sync_->LatchReceive(at_ns, static_cast<std::uint16_t>(sequence));
  });
}

std::uint32_t TolvaModel::ReadTimeSync(std::uint32_t offset) { return time_sync_->Read(offset, now_ns()); }
void TolvaModel::WriteTimeSync(std::uint32_t offset, std::uint32_t value) {
  time_sync_->Write(offset, value, now_ns());
}

// Stamps at the present time under the model's lock, without the frame filter; false also when the
// part has no unit.
bool TolvaModel::LatchTransmit() {
  const TolvaModelLock lock(machine_, mutex_);
  return time_sync_ != nullptr && time_sync_->LatchTransmit(now_ns());
}

bool TolvaModel::LatchReceive(std::uint16_t sequence_id) {
  const TolvaModelLock lock(machine_, mutex_);
  return time_sync_ != nullptr && time_sync_->LatchReceive(now_ns(), sequence_id);
}

}  // namespace sim
