// One port of the simulated 100G controller as its firmware keeps it: the
// module in the cage (its PHY types and module type), the link partner (a
// loopback plug, nothing, or a peer with PHY types of its own), the PHY
// configuration the host sent, link restarts and the link that follows them
// in virtual time, link status events, MAC loopback and the port parameters.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace sim {

enum class NorlPortPartner { kPlug, kNone, kPeer };

// PHY type bits of the default media: a QSFP28 direct-attach cable with
// 100G, 50G, 25G and 10G types.
inline constexpr std::uint64_t kNorlDefaultMediaPhyTypes =
    (1ull << 51) | (1ull << 36) | (1ull << 44) | (1ull << 20) | (1ull << 21) | (1ull << 22) | (1ull << 13);
// A 25G-only SFP28 module.
inline constexpr std::uint64_t kNorlSfp28PhyTypes = (1ull << 20) | (1ull << 22) | (1ull << 23);

struct NorlPortConfig {
  bool module_present = true;
  std::uint64_t media_phy_low = kNorlDefaultMediaPhyTypes;
  std::uint64_t media_phy_high = 0;
  std::array<std::uint8_t, 3> module_type{0x11, 0x00, 0x40};
  std::uint8_t fec_abilities = 0x41;   // FEC options the module offers (byte 34 ability bits)
  NorlPortPartner partner = NorlPortPartner::kPlug;
  std::uint64_t peer_phy_low = kNorlDefaultMediaPhyTypes;  // a peer's PHY types
  std::uint64_t peer_phy_high = 0;
  std::uint64_t link_up_ns = 500'000'000;  // restart to link up
};

// Firmware link-speed codes (the link status answer's field).
inline constexpr std::uint16_t kNorlSpeed10G = 0x20;
inline constexpr std::uint16_t kNorlSpeed25G = 0x80;
inline constexpr std::uint16_t kNorlSpeed40G = 0x100;
inline constexpr std::uint16_t kNorlSpeed50G = 0x200;
inline constexpr std::uint16_t kNorlSpeed100G = 0x400;

// The event mask bit that masks link up/down events (0x0613).
inline constexpr std::uint16_t kNorlEventLinkUpDown = 0x0002;

class NorlPort {
 public:
  NorlPort(std::uint8_t number, const NorlPortConfig* config) : number_(number), config_(config) {}

  std::uint8_t number() const { return number_; }
  const NorlPortConfig& config() const { return *config_; }

  // Back to power-up: the module's whole PHY type set configured, link
  // restarted at `now` (it comes up when the partner answers), events off,
  // MAC loopback off.
  void PowerUp(std::uint64_t now);

  // ---- what the firmware commands do ----
  // 0x0600 answer (560 bytes) for a report mode.
  std::array<std::uint8_t, 560> Capabilities(std::uint16_t report_mode) const;
  // 0x0601: stores the configuration; with auto link update (caps bit 5) the
  // link restarts at once, brought up when caps bit 3 is set.
  void SetConfig(const std::uint8_t* config24, std::uint64_t now);
  // 0x0605.
  void Restart(bool link_up, std::uint64_t now);
  // 0x0607 answer (32 bytes); lse bits as sent (bit 1 change, bit 0 on).
  std::array<std::uint8_t, 32> LinkStatus(std::uint16_t lse, int channel, std::uint64_t now);
  void SetEventMask(std::uint16_t mask) { event_mask_ = mask; }
  void SetMacLoopback(bool on) { mac_loopback_ = on; }
  void SetMaxFrame(std::uint16_t max_frame) { max_frame_ = max_frame; }
  void SetPortParams(std::uint16_t flags, std::uint16_t bad_frame_vsi) {
    port_flags_ = flags;
    bad_frame_vsi_ = bad_frame_vsi;
  }

  // ---- what the rest of the device sees ----
  bool LinkUp(std::uint64_t now) const;
  // Link speed code while up (0 when down).
  std::uint16_t Speed(std::uint64_t now) const;
  // The link status register: bit 30 up, bits 26-29 the speed's register code.
  std::uint32_t StatusRegister(std::uint64_t now) const;
  bool MacLoopback() const { return mac_loopback_; }
  // Frames the MAC sends come back: the partner is a loopback plug and the link is up.
  bool PlugLoopback(std::uint64_t now) const { return config_->partner == NorlPortPartner::kPlug && LinkUp(now); }
  bool Peer() const { return config_->partner == NorlPortPartner::kPeer; }

  // Observations.
  const std::array<std::uint8_t, 24>& phy_config() const { return phy_config_; }
  std::uint64_t configured_phy_low() const;
  std::uint16_t event_mask() const { return event_mask_; }
  bool events_on() const { return lse_channel_.has_value(); }
  std::uint16_t max_frame() const { return max_frame_; }
  std::uint16_t port_flags() const { return port_flags_; }
  std::uint16_t bad_frame_vsi() const { return bad_frame_vsi_; }
  std::uint32_t restarts() const { return restarts_; }

  // Where link events go: (channel, link up, virtual time of the change).
  // Set by the firmware; called for every change while events are on and
  // not masked.
  std::function<void(int channel, std::uint8_t port, std::uint64_t at_ns)> post_link_event;

 private:
  // The PHY types both ends can run: configured ∩ module ∩ partner.
  std::pair<std::uint64_t, std::uint64_t> Common() const;
  // The PHY type chosen for the link (best speed, lowest bit), {0,0} for none.
  std::pair<std::uint64_t, std::uint64_t> Chosen() const;
  // The best-speed PHY type of a set (lowest bit of that speed), {0,0} for none.
  static std::pair<std::uint64_t, std::uint64_t> Best(std::pair<std::uint64_t, std::uint64_t> types);
  void Changed(std::uint64_t at_ns);

  std::uint8_t number_;
  const NorlPortConfig* config_;
  std::array<std::uint8_t, 24> phy_config_{};
  std::optional<std::uint64_t> up_at_ns_;  // the link is up from then on; empty: down
  std::optional<int> lse_channel_;         // events on: the channel that asked
  std::uint16_t event_mask_ = 0;
  bool mac_loopback_ = false;
  std::uint16_t max_frame_ = 9728;
  std::uint16_t port_flags_ = 0;
  std::uint16_t bad_frame_vsi_ = 0;
  std::uint32_t restarts_ = 0;
};

}  // namespace sim
