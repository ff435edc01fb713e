/*
 * Models the link of one port without a timer: callers pass the current time, and the link counts
 * as up once a stored moment has passed and a common PHY type exists. PowerUp and SetConfig fill
 * the PHY configuration, and Restart sets that moment and posts events through Changed. The status
 * methods work out the running type afresh on each call from the configuration, the module and the
 * partner. PowerUp must run first, as it sets up the state the others read.
 */
#include "sim/devices/norl_port.h"

#include <utility>

namespace sim {

namespace {

void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Reads the lowest byte first in significance, the inverse of Put64.
std::uint64_t Get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
void PortPut16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Capability bits of the PHY: the two pause directions, link enable, auto-negotiation,
// auto link update, FEC request.
constexpr std::uint8_t kCapPause = 0x03;
constexpr std::uint8_t kCapLinkEnable = 0x08;
constexpr std::uint8_t kCapAutoNeg = 0x10;
constexpr std::uint8_t kCapAutoLinkUpdate = 0x20;
constexpr std::uint8_t kCapFecRequest = 0x80;
// FEC request bits of the configuration's FEC options.
constexpr std::uint8_t kFecRequests = 0x1E;
constexpr std::uint8_t kLinkInfoUp = 0x01;
constexpr std::uint8_t kLinkInfoModule = 0x40;
constexpr std::uint8_t kAnTxPause = 0x20;
constexpr std::uint8_t kAnRxPause = 0x40;
constexpr std::uint8_t kAnCompleted = 0x01;

// Link speed code of one PHY type (low word bit, or high word bit + 64).
std::uint16_t SpeedOfBit(unsigned bit) {
  if (bit >= 64) return bit - 64 <= 4 ? kNorlSpeed100G : 0;
  if (bit <= 1) return 0x2;
  if (bit <= 6) return 0x4;
  if (bit <= 9) return 0x8;
  if (bit <= 11) return 0x10;
  if (bit <= 18) return kNorlSpeed10G;
  if (bit <= 29) return kNorlSpeed25G;
  if (bit <= 35) return kNorlSpeed40G;
  if (bit <= 50) return kNorlSpeed50G;
  return kNorlSpeed100G;
}

}  // namespace

void NorlPort::PowerUp(std::uint64_t now) {
  phy_config_ = {};
  Put64(&phy_config_[0], config_->module_present ? config_->media_phy_low : 0);
  Put64(&phy_config_[8], config_->module_present ? config_->media_phy_high : 0);
  phy_config_[16] = kCapPause | kCapLinkEnable;
  phy_config_[22] = config_->fec_abilities;
  // Dropping the event channel and the old up time before Restart means that power-up posts no
  // link event.
  lse_channel_.reset();
  event_mask_ = 0;
  mac_loopback_ = false;
  max_frame_ = 9728;
  port_flags_ = 0;
  bad_frame_vsi_ = 0;
  up_at_ns_.reset();
  Restart(true, now);
  // Reset after Restart, which counts itself, so power-up is not included.
  restarts_ = 0;
}

std::uint64_t NorlPort::configured_phy_low() const { return Get64(&phy_config_[0]); }

// A type must be configured and supported by the module; the peer's types narrow the set only for
// kPeer. A zero pair means that no link is possible.
std::pair<std::uint64_t, std::uint64_t> NorlPort::Common() const {
  if (!config_->module_present || config_->partner == NorlPortPartner::kNone) return {0, 0};
  std::uint64_t low = Get64(&phy_config_[0]) & config_->media_phy_low;
  std::uint64_t high = Get64(&phy_config_[8]) & config_->media_phy_high;
  if (config_->partner == NorlPortPartner::kPeer) {
    low &= config_->peer_phy_low;
    high &= config_->peer_phy_high;
  }
  return {low, high};
}

std::pair<std::uint64_t, std::uint64_t> NorlPort::Chosen() const { return Best(Common()); }

std::pair<std::uint64_t, std::uint64_t> NorlPort::Best(std::pair<std::uint64_t, std::uint64_t> types) {
  const auto [low, high] = types;
  std::uint16_t best = 0;
  unsigned chosen = 128;
  for (unsigned bit = 0; bit < 128; ++bit) {
    const bool set = bit < 64 ? ((low >> bit) & 1) != 0 : ((high >> (bit - 64)) & 1) != 0;
    if (!set) continue;
    const std::uint16_t speed = SpeedOfBit(bit);
    // The strict comparison lets the lowest bit win among equal speeds: with bits 19 and 25 set,
    // both 25G, bit 19 is chosen.
    if (speed > best) {
      best = speed;
      chosen = bit;
    }
  }
  if (chosen == 128) return {0, 0};
  return chosen < 64 ? std::pair<std::uint64_t, std::uint64_t>{1ull << chosen, 0}
                     : std::pair<std::uint64_t, std::uint64_t>{0, 1ull << (chosen - 64)};
}

void NorlPort::Changed(std::uint64_t at_ns) {
  // A set mask bit suppresses the event. Nothing is queued for later when it is dropped here.
  if (!lse_channel_ || (event_mask_ & kNorlEventLinkUpDown) || !post_link_event) return;
  post_link_event(*lse_channel_, number_, at_ns);
}

void NorlPort::Restart(bool link_up, std::uint64_t now) {
  ++restarts_;
  // Read before up_at_ns_ is cleared, because LinkUp depends on it.
  const bool was_up = LinkUp(now);
  up_at_ns_.reset();
  const auto [low, high] = Chosen();
  // With now 1000 and link_up_ns 500 the link reads as down until 1500, and the up event is posted
  // right away with time 1500.
  if (link_up && (low | high) != 0) up_at_ns_ = now + config_->link_up_ns;
  if (was_up) Changed(now);
  if (up_at_ns_) Changed(*up_at_ns_);
}

// Reads as many bytes as phy_config_ holds. Without the auto link update bit the bytes are stored
// and no restart follows.
void NorlPort::SetConfig(const std::uint8_t* config24, std::uint64_t now) {
  for (std::size_t i = 0; i < phy_config_.size(); ++i) phy_config_[i] = config24[i];
  const std::uint8_t caps = phy_config_[16];
  if (caps & kCapAutoLinkUpdate) Restart((caps & kCapLinkEnable) != 0, now);
}

bool NorlPort::LinkUp(std::uint64_t now) const {
  if (!up_at_ns_ || now < *up_at_ns_) return false;
  // Evaluated again on each call, so losing the module or partner takes the link down even without
  // a Restart.
  const auto [low, high] = Chosen();
  return (low | high) != 0;
}

std::uint16_t NorlPort::Speed(std::uint64_t now) const {
  if (!LinkUp(now)) return 0;
  const auto [low, high] = Chosen();
  unsigned bit = 0;
  // Chosen returns a single bit while the link is up, so one of the two loops is sure to find it.
  if (low != 0) {
    while (((low >> bit) & 1) == 0) ++bit;
  } else {
    while (((high >> bit) & 1) == 0) ++bit;
    bit += 64;
  }
  return SpeedOfBit(bit);
}

std::uint32_t NorlPort::StatusRegister(std::uint64_t now) const {
  const std::uint16_t speed = Speed(now);
  // Also guards the loop below, which would not end for 0. A speed of 0x8 gives code 3 and the
  // register 0x4C000000.
  if (speed == 0) return 0;
  std::uint32_t code = 0;
  while ((speed >> code) != 1) ++code;
  return (1u << 30) | (code << 26);
}

std::array<std::uint8_t, 560> NorlPort::Capabilities(std::uint16_t report_mode) const {
  std::array<std::uint8_t, 560> a{};
  // This mode returns the active configuration, whose FEC byte 22 moves to byte 34 of the reply.
  // Other modes describe what the module supports.
  if (report_mode & 0x4) {
    for (std::size_t i = 0; i < 22; ++i) a[i] = phy_config_[i];
    a[34] = phy_config_[22];
  } else {
    if (config_->module_present) {
      Put64(&a[0], config_->media_phy_low);
      Put64(&a[8], config_->media_phy_high);
    }
    a[16] = static_cast<std::uint8_t>(kCapPause | kCapAutoNeg | (phy_config_[16] & kCapFecRequest));
    a[34] = static_cast<std::uint8_t>(config_->fec_abilities | (phy_config_[22] & kFecRequests));
  }
  if (config_->module_present) {
    for (std::size_t i = 0; i < 3; ++i) a[37 + i] = config_->module_type[i];
    a[40] = 1;
  }
  return a;
}

std::array<std::uint8_t, 32> NorlPort::LinkStatus(std::uint16_t lse, int channel, std::uint64_t now) {
  // Bit 1 says whether bit 0 counts: 3 subscribes the channel, 2 unsubscribes, and 0 or 1 leaves
  // the subscription as it was.
  if (lse & 0x2) {
    if (lse & 0x1)
      lse_channel_ = channel;
    else
      lse_channel_.reset();
  }
  std::array<std::uint8_t, 32> a{};
  const bool up = LinkUp(now);
  a[2] = static_cast<std::uint8_t>((up ? kLinkInfoUp : 0) | (config_->module_present ? kLinkInfoModule : 0));
  // The PHY type running, or while down the one the module would run first.
  std::pair<std::uint64_t, std::uint64_t> type{0, 0};
  if (up) {
    const std::uint8_t pause = phy_config_[16] & kCapPause;
    // With both pause directions configured this is 0x01 + 0x20 + 0x40 = 0x61.
    a[3] = static_cast<std::uint8_t>(kAnCompleted | ((pause & 0x1) ? kAnTxPause : 0) | ((pause & 0x2) ? kAnRxPause : 0));
    type = Chosen();
  } else if (config_->module_present) {
    // The partner is left out here, so a type can be reported while the speed below is 0.
    type = Best({Get64(&phy_config_[0]) & config_->media_phy_low, Get64(&phy_config_[8]) & config_->media_phy_high});
  }
  Put64(&a[16], type.first);
  Put64(&a[24], type.second);
  PortPut16(&a[6], max_frame_);
  PortPut16(&a[10], Speed(now));
  return a;
}

}  // namespace sim
