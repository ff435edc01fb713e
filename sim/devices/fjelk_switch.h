// The embedded switch of one simulated 40G function: its switch elements
// (the port's MAC, the PF, the main VSI, VEBs and VSIs added by software),
// each VSI's properties block, MAC/VLAN filters and promiscuous modes, and
// the forwarding decisions the datapath asks for: which VSIs take a frame
// that arrives from the port, and where a frame sent by a VSI goes.
//
// Properties block (128 bytes, as the firmware reads it): 0-1 valid
// sections (an update applies only the sections whose bit is set), 2-3
// switch word (0x2000 VEB switching allowed, 0x4000 frames may return to the
// sender), 6 security flags, 8-9 port VLAN id, 12 port VLAN flags (bits 1:0
// accepted frames 1 tagged, 2 untagged, 3 all; bit 2 insert the port VLAN on
// transmit; bits 4:3 receive tag handling, 0 strip the first tag into the
// descriptor, 3 leave it), 28-29 mapping flags, 30-61 queue words, 62-77
// traffic-class words (bits 8:0 queue offset, 11:9 log2 of the queue count),
// 96-111 queue-set handles and 112-113 the statistics index (firmware-written).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace sim {

inline constexpr std::size_t kFjelkVsiBlockBytes = 128;
using FjelkVsiBlock = std::array<std::uint8_t, kFjelkVsiBlockBytes>;
using FjelkMac = std::array<std::uint8_t, 6>;

// Filter flags of a MAC/VLAN element.
inline constexpr std::uint16_t kFjelkFilterPerfect = 0x0001;
inline constexpr std::uint16_t kFjelkFilterToQueue = 0x0004;
inline constexpr std::uint16_t kFjelkFilterIgnoreVlan = 0x0008;

// Promiscuous bits of a VSI.
inline constexpr std::uint16_t kFjelkPromiscUnicast = 0x0001;
inline constexpr std::uint16_t kFjelkPromiscMulticast = 0x0002;
inline constexpr std::uint16_t kFjelkPromiscBroadcast = 0x0004;
inline constexpr std::uint16_t kFjelkPromiscDefault = 0x0008;
inline constexpr std::uint16_t kFjelkPromiscVlan = 0x0010;

// Switch words of a VSI.
inline constexpr std::uint16_t kFjelkSwitchAllowVeb = 0x2000;
inline constexpr std::uint16_t kFjelkSwitchLocalLoop = 0x4000;

// Switch element types of the switch configuration answer.
inline constexpr std::uint8_t kFjelkElementMac = 1;
inline constexpr std::uint8_t kFjelkElementPf = 2;
inline constexpr std::uint8_t kFjelkElementVeb = 17;
inline constexpr std::uint8_t kFjelkElementVsi = 19;

struct FjelkMacFilter {
  FjelkMac mac{};
  std::uint16_t vlan = 0;
  std::uint16_t flags = kFjelkFilterPerfect;
  std::uint16_t queue = 0;
};

struct FjelkVsi {
  std::uint16_t seid = 0;
  std::uint16_t number = 0;
  std::uint16_t uplink = 0;
  std::uint8_t connection_type = 1;
  std::uint8_t vf_number = 0;
  std::uint16_t flags = 0;
  bool main = false;
  bool has_queues = false;  // the queue-map section was set (the main VSI's always is)
  FjelkVsiBlock block{};
  std::uint16_t promiscuous = 0;
  std::map<std::uint16_t, std::uint16_t> vlan_promiscuous;  // VLAN -> promiscuous bits
  std::vector<FjelkMacFilter> filters;
  // Cloud filters as software added them (64-byte elements); kept, not used
  // for steering.
  std::vector<std::array<std::uint8_t, 64>> cloud_filters;

  std::uint16_t switch_word() const;
  std::uint16_t port_vlan() const;
  std::uint8_t port_vlan_flags() const;
  // First PF-relative queue and queue count of traffic class 0.
  std::uint16_t first_queue() const;
  std::uint16_t queue_count() const;
};

struct FjelkVeb {
  std::uint16_t seid = 0;
  std::uint16_t uplink = 0;
  std::uint16_t downlink = 0;
  std::uint16_t flags = 0;
  std::uint8_t traffic_classes = 0;
  std::uint16_t stat_index = 0;
};

struct FjelkSwitchElement {
  std::uint8_t type = 0;
  std::uint16_t seid = 0;
  std::uint16_t uplink = 0;
  std::uint16_t downlink = 0;
};

// One VSI that takes a frame; queue is the PF-relative queue a filter
// directs it to, or empty for the VSI's own queue map.
struct FjelkSwitchTarget {
  std::uint16_t vsi = 0;  // seid
  std::optional<std::uint16_t> queue;
};

struct FjelkSwitchDecision {
  std::vector<FjelkSwitchTarget> local;  // VSIs that take the frame inside the switch
  bool to_port = true;                   // the frame also leaves through the port
};

struct FjelkSwitchConfig {
  std::uint8_t pf_id = 0;
  std::uint8_t port = 0;
  FjelkMac mac{};
  std::uint32_t extra_vsis = 0;     // further VSIs the firmware reports under the MAC
  std::uint16_t queue_count = 64;   // queues of the main VSI
  // Knob: MAC/VLAN filters match on the address alone, whatever the frame's
  // VLAN.
  bool filters_ignore_vlan = false;
};

class FjelkSwitch {
 public:
  explicit FjelkSwitch(FjelkSwitchConfig config);

  // Back to the power-up state: added VEBs and VSIs gone, filters, blocks
  // and promiscuous modes as the firmware sets them up.
  void Reset();
  // The adapter MAC the firmware's default filter holds (after a MAC write).
  void SetMac(const FjelkMac& mac) { config_.mac = mac; }

  std::uint16_t mac_seid() const { return static_cast<std::uint16_t>(2 + config_.port); }
  std::uint16_t pf_seid() const { return static_cast<std::uint16_t>(16 + config_.pf_id); }
  std::uint16_t main_seid() const { return static_cast<std::uint16_t>(512 + config_.pf_id); }

  std::vector<FjelkSwitchElement> Elements() const;
  FjelkVsi* FindVsi(std::uint16_t seid);
  const FjelkVsi* FindVsi(std::uint16_t seid) const;
  FjelkVsi* FindVsiByNumber(std::uint16_t number);
  const FjelkVeb* FindVeb(std::uint16_t seid) const;
  std::size_t veb_count() const { return vebs_.size(); }
  std::size_t vsi_count() const { return vsis_.size(); }

  // Commands; each answers a firmware return code (0 done).
  std::uint16_t AddVeb(std::uint16_t uplink, std::uint16_t downlink, std::uint16_t flags,
                       std::uint8_t traffic_classes, std::uint16_t* seid);
  std::uint16_t AddVsi(std::uint16_t uplink, std::uint8_t connection_type, std::uint8_t vf_number,
                       std::uint16_t flags, const FjelkVsiBlock& block, std::uint16_t* seid);
  std::uint16_t DeleteElement(std::uint16_t seid);
  std::uint16_t UpdateVsi(std::uint16_t seid, const FjelkVsiBlock& block);
  std::uint16_t AddFilter(std::uint16_t seid, const FjelkMacFilter& filter);
  // Removes one filter; ignore_vlan matches any VLAN.
  std::uint16_t RemoveFilter(std::uint16_t seid, const FjelkMac& mac, std::uint16_t vlan, bool ignore_vlan);
  std::uint16_t SetPromiscuous(std::uint16_t seid, std::uint16_t flags, std::uint16_t valid,
                               std::optional<std::uint16_t> vlan);

  // Forwarding. vlan is the frame's first tag (empty when untagged).
  std::vector<FjelkSwitchTarget> FromPort(const FjelkMac& destination, std::optional<std::uint16_t> vlan) const;
  FjelkSwitchDecision FromVsi(std::uint16_t sender, const FjelkMac& destination,
                              std::optional<std::uint16_t> vlan) const;

 private:
  bool Accepts(const FjelkVsi& vsi, const FjelkMac& destination, std::optional<std::uint16_t> vlan,
               bool promiscuous_too, std::optional<std::uint16_t>* queue) const;
  std::uint16_t NextVsiNumber() const;

  FjelkSwitchConfig config_;
  std::map<std::uint16_t, FjelkVsi> vsis_;  // by seid
  std::map<std::uint16_t, FjelkVeb> vebs_;  // by seid
};

}  // namespace sim
