// The time-sensitive transmit queues of the simulated Pembrix and Zorpa
// controllers. With QAV mode on, a queue no longer empties its ring at the
// tail write: packets leave one at a time on the virtual clock. Whenever the
// engine is looked at (a ring register, a counter, transmit control, the
// machine's time reports) it works out, from the port's last free time, every
// packet that has started by now:
//  - the port sends one frame at a time at the link speed (frame, FCS,
//    preamble and gap);
//  - at each free moment the lowest-numbered queue that may send goes first;
//  - a stream-reservation queue (0 or 1) under launch policy SR is shaped:
//    after a frame of b bits it may start again b x 1000 x unit / (10 x
//    speed x idle slope) ns later (unit 610340 or 244136), so its rate is
//    link x slope / (unit / 10); an idle slope of 0 never sends;
//  - with the fetch or the launch timer on, an advanced context descriptor's
//    dword 1 holds the next packet of its queue back to that time within the
//    1588 clock's second (a time more than half a second past is sent at once).
// Packets sent per queue are counted at 0x10014 + 0x100 q (writable).
#include <algorithm>
#include <array>

#include "sim/clock.h"
#include "sim/devices/tolva_datapath.h"
#include "sim/le_bytes.h"

namespace sim {

namespace {

constexpr std::uint32_t kQavControl = 0x3570;
constexpr std::uint32_t kQavMode = 1u << 0, kQavFetchTimer = 1u << 5, kQavLaunchSr = 1u << 8,
                        kQavLaunchTimer = 1u << 9;
constexpr std::uint32_t kQavCreditControl = 0x3004, kQavCreditStride = 0x40, kQavCreditSr = 1u << 31;
constexpr std::uint32_t kQavTctlOn = 1u << 1;
constexpr std::uint32_t kQavRingHead = 0x10 / 4, kQavRingTail = 0x18 / 4;
constexpr std::uint32_t kQavFormMask = 0x20F00000u, kQavFormExtendedContext = 0x20000000u,
                        kQavFormAdvancedContext = 0x20200000u;
constexpr std::uint32_t kQavEop = 1u << 24, kQavReportStatus = 1u << 27;
constexpr std::uint64_t kQavSecond = 1'000'000'000;
constexpr std::uint64_t kQavFrameOverheadBytes = 4 + 20;  // FCS, preamble and gap
constexpr std::uint64_t kQavNever = ~0ull;

}  // namespace

bool TolvaDatapath::QavActive() const {
  return host_.qav_slope_unit != 0 && (host_.reg(kQavControl) & kQavMode) != 0;
}

std::uint32_t TolvaDatapath::QavPackets(std::uint32_t n) {
  QavRun();
  return n < qav_.size() ? qav_[n].packets : 0;
}

void TolvaDatapath::SetQavPackets(std::uint32_t n, std::uint32_t value) {
  QavRun();
  qav_dirty_ = true;
  if (n < qav_.size()) qav_[n].packets = value;
}

void TolvaDatapath::QavTick() { QavRun(); }

bool TolvaDatapath::QavPeek(std::uint32_t n, std::uint64_t at, std::uint32_t control) {
  // Looks at the queue's next packet without taking it: the head moves only
  // once the packet leaves, its context descriptors with it.
  Queue& q = tx_[n];
  const std::uint32_t count = Count(q);
  const std::uint32_t tail = q.regs[kQavRingTail];
  std::uint32_t index = q.regs[kQavRingHead];
  if (count == 0 || index >= count || tail >= count) return false;
  while (index != tail) {
    std::uint8_t raw[16];
    if (!ReadDma(RingBase(q) + 16ull * index, raw, sizeof raw)) return false;
    const std::uint32_t word1 = le::Get32(raw + 4), form = le::Get32(raw + 8) & kQavFormMask;
    if (form != kQavFormExtendedContext && form != kQavFormAdvancedContext) return true;
    index = (index + 1) % count;
    if (form == kQavFormAdvancedContext && (control & (kQavFetchTimer | kQavLaunchTimer)) != 0 &&
        host_.qav_clock && !qav_[n].launch_held) {
      // The launch time within the 1588 clock's second, seen from the time
      // the descriptor is first looked at.
      const std::uint64_t unit = config_.qav_launch_unit_ns != 0 ? config_.qav_launch_unit_ns : host_.qav_launch_unit_ns;
      const std::uint64_t launch = std::uint64_t{word1 & host_.qav_launch_mask} * unit % kQavSecond;
      const std::uint64_t clock_now = host_.qav_clock(at) % kQavSecond;
      const std::uint64_t ahead = (launch + kQavSecond - clock_now) % kQavSecond;
      qav_[n].launch_held = true;
      qav_[n].launch_ns = ahead < kQavSecond / 2 ? at + ahead : at;
    }
  }
  return false;
}

std::size_t TolvaDatapath::QavSendOne(std::uint32_t n) {
  Queue& q = tx_[n];
  const std::uint32_t count = Count(q);
  std::uint32_t& head = q.regs[kQavRingHead];
  const std::uint32_t tail = q.regs[kQavRingTail];
  std::size_t bytes = 0;
  while (head != tail) {
    std::uint8_t raw[16];
    if (!ReadDma(RingBase(q) + 16ull * head, raw, sizeof raw)) return bytes;
    std::array<std::uint32_t, 4> d{};
    for (std::size_t k = 0; k < 4; ++k) d[k] = le::Get32(raw + 4 * k);
    const std::uint32_t index = head;
    head = (head + 1) % count;
    const std::uint32_t form = d[2] & kQavFormMask;
    if (form == kQavFormExtendedContext || form == kQavFormAdvancedContext) {
      (form == kQavFormExtendedContext ? q.extended_context : q.advanced_context) = d;
      if ((d[2] & kQavReportStatus) != 0) {
        q.report.emplace_back(index, d[3]);
        if (!q.gathering) FinishPacket(q);
      }
      continue;
    }
    const std::uint32_t length = d[2] & 0xFFFF;
    if (!q.gathering) {
      q.gathering = true;
      q.first = d;
    }
    if (q.data.size() + length > kTolvaMaxGather) {
      q.dropped = true;
    } else if (!q.dropped && length != 0) {
      const std::size_t old = q.data.size();
      q.data.resize(old + length);
      if (!ReadDma(std::uint64_t{d[1]} << 32 | d[0], q.data.data() + old, length)) q.dropped = true;
    }
    if ((d[2] & kQavReportStatus) != 0) q.report.emplace_back(index, d[3]);
    if ((d[2] & kQavEop) != 0) {
      bytes = q.dropped ? 0 : q.data.size();
      FinishPacket(q);
      if (bytes != 0) ++qav_[n].packets;
      return bytes == 0 ? 1 : bytes;  // a dropped packet still takes its turn
    }
  }
  return bytes;
}

void TolvaDatapath::QavRun() {
  if (qav_running_ || host_.qav_slope_unit == 0) return;
  const std::uint64_t now = now_ns();
  if (now == qav_seen_ns_ && !qav_dirty_) return;
  // The registers the scheduler follows, read once per look.
  const std::uint32_t control = host_.reg(kQavControl);
  if ((control & kQavMode) == 0) return;
  qav_seen_ns_ = now;
  qav_dirty_ = false;
  qav_running_ = true;
  if (qav_.size() != tx_.size()) qav_.assign(tx_.size(), QavQueue{});
  const bool on = (host_.reg(kTolvaRegTctl) & kQavTctlOn) != 0;
  if (!on || !qav_unit_on_) qav_port_ns_ = std::max(qav_port_ns_, now);  // an idle port starts afresh
  qav_unit_on_ = on;
  const bool shaping = (control & kQavLaunchSr) != 0;
  const std::uint64_t percent = config_.qav_slope_percent != 0 ? config_.qav_slope_percent : 100;
  const std::uint32_t credit[2] = {shaping ? host_.reg(kQavCreditControl) : 0,
                                   shaping ? host_.reg(kQavCreditControl + kQavCreditStride) : 0};
  const std::uint64_t speed = host_.speed ? std::max(10u, host_.speed()) : 1000u;
  const auto n_queues = static_cast<std::uint32_t>(tx_.size());
  while (on) {
    std::uint32_t best = 0;
    std::uint64_t best_at = kQavNever;
    for (std::uint32_t k = 0; k < n_queues; ++k) {
      // Strict priority looks from queue 0; served in turn, from the one
      // after the last served.
      const std::uint32_t n = config_.qav_priority_ignored ? (qav_last_served_ + 1 + k) % n_queues : k;
      if (!QueueEnabled(tx_[n]) || !QavPeek(n, qav_port_ns_, control)) continue;
      std::uint64_t at = qav_port_ns_;
      const QavQueue& s = qav_[n];
      if (shaping && n < 2 && (credit[n] & kQavCreditSr) != 0)
        at = (credit[n] & 0xFFFF) == 0 ? kQavNever : std::max(at, s.eligible_ns);
      if (s.launch_held && at != kQavNever) at = std::max(at, s.launch_ns);
      if (at < best_at) {
        best_at = at;
        best = n;
      }
    }
    if (best_at == kQavNever || best_at > now) break;
    const std::size_t bytes = QavSendOne(best);
    if (bytes == 0) break;  // the packet is not all in the ring yet
    QavQueue& s = qav_[best];
    s.launch_held = false;
    const std::uint64_t frame_bits = (bytes + 4) * 8;
    if (shaping && best < 2 && (credit[best] & kQavCreditSr) != 0)
      s.eligible_ns = best_at + frame_bits * 100 * host_.qav_slope_unit * 100 / (speed * (credit[best] & 0xFFFF) * percent);
    qav_port_ns_ = best_at + (bytes + kQavFrameOverheadBytes) * 8 * 1000 / speed;
    qav_last_served_ = best;
  }
  qav_running_ = false;
}

}  // namespace sim
