/*
 * Keeps the state of one function's embedded switch in two seid-keyed maps, one of VSIs and one of
 * VEBs, and answers forwarding questions from it. Commands look an element up, change it and
 * return a result code; FromPort and FromVsi are const and leave the per-VSI decision to Accepts.
 * The uplink of a VSI ties the maps together: it holds the seid of the MAC or of a VEB, and
 * FromVsi switches locally among VSIs that share a VEB uplink. Map order matters too, since the
 * lowest seid wins when several filters claim a unicast frame.
 */
#include "sim/devices/fjelk_switch.h"

#include <algorithm>

#include "sim/devices/fjelk_firmware.h"
#include "sim/le_bytes.h"

namespace sim {

namespace {

using ::sim::le::Get16;
using ::sim::le::Put16;

// Byte ranges of the sections an update applies, by valid-section bit.
struct Section {
  std::uint16_t bit;
  std::size_t first;
  // Exclusive: the entry {0x0001, 2, 6} copies bytes 2 to 5.
  std::size_t end;
};
// Listed in byte order, so the bits are not ascending. The ranges cover bytes 2 to 87; the valid
// word itself and the firmware-written fields from byte 96 on are thus never taken from a caller's
// block.
constexpr Section kSections[] = {
    {0x0001, 2, 6},   {0x0002, 6, 8},   {0x0004, 8, 16},  {0x0010, 16, 20}, {0x0020, 20, 24},
    {0x0008, 24, 28}, {0x0040, 28, 78}, {0x0080, 78, 82}, {0x0200, 82, 84}, {0x0100, 84, 88},
};
constexpr std::uint16_t kQueueMapSection = 0x0040;
constexpr std::size_t kSwitchWord = 2;
constexpr std::size_t kPortVlan = 8;
constexpr std::size_t kPortVlanFlags = 12;
constexpr std::size_t kQueueWords = 30;
constexpr std::size_t kTcWords = 62;
constexpr std::size_t kQueueSetHandles = 96;
constexpr std::size_t kStatIndex = 112;
constexpr std::uint16_t kFirstVebSeid = 160;
constexpr std::uint16_t kVsiSeidBase = 512;
// Highest number NextVsiNumber hands out, giving seid 512 + 383 = 895.
constexpr std::uint16_t kMaxVsiNumber = 383;

// Tests the group bit of the first octet. Broadcast has it set as well, so code that treats the
// two differently must ask IsBroadcast first.
bool IsMulticast(const FjelkMac& mac) { return (mac[0] & 1u) != 0; }
bool IsBroadcast(const FjelkMac& mac) {
  return std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0xFF; });
}

}  // namespace

std::uint16_t FjelkVsi::switch_word() const { return Get16(&block[kSwitchWord]); }
std::uint16_t FjelkVsi::port_vlan() const { return Get16(&block[kPortVlan]) & 0x0FFF; }
std::uint8_t FjelkVsi::port_vlan_flags() const { return block[kPortVlanFlags]; }
// Adds the first queue word to the offset in bits 8:0 of the first traffic-class word. With queue
// word 0x0010 and class word 0x0604 the result is 16 + 4 = 20, and queue_count() reads exponent 3
// from the same word, so 8 queues.
std::uint16_t FjelkVsi::first_queue() const {
  return static_cast<std::uint16_t>(Get16(&block[kQueueWords]) + (Get16(&block[kTcWords]) & 0x1FF));
}
// The result is a power of two from 1 to 128. An all-zero block still yields 1, so has_queues, not
// this count, tells whether a queue map was set.
std::uint16_t FjelkVsi::queue_count() const {
  return static_cast<std::uint16_t>(1u << ((Get16(&block[kTcWords]) >> 9) & 7u));
}

FjelkSwitch::FjelkSwitch(FjelkSwitchConfig config) : config_(config) { Reset(); }

void FjelkSwitch::Reset() {
  vsis_.clear();
  vebs_.clear();
  FjelkVsi main;
  main.seid = main_seid();
  main.number = config_.pf_id;
  main.uplink = mac_seid();
  main.main = true;
  main.has_queues = true;
  main.block[kPortVlanFlags] = 0x1B;  // all frames, tags left in the frame
  // Finds the largest power of two that fits in queue_count, capped at 128 because the field has
  // three bits. 64 gives exponent 6 and word 0x0C00; 100 also gives 6, so 64 queues; 0 and 1 both
  // give exponent 0, one queue.
  std::uint16_t exponent = 0;
  while (exponent < 7 && (1u << (exponent + 1)) <= config_.queue_count) ++exponent;
  Put16(&main.block[kTcWords], static_cast<std::uint16_t>(exponent << 9));
  Put16(&main.block[kQueueSetHandles], static_cast<std::uint16_t>(0x100 + config_.pf_id));
  Put16(&main.block[kStatIndex], config_.pf_id);
  main.promiscuous = kFjelkPromiscBroadcast;
  // Copies the address at this moment: SetMac changes config_ alone, so a new MAC reaches this
  // filter at the next Reset.
  main.filters.push_back({config_.mac, 0, kFjelkFilterPerfect, 0});
  vsis_[main.seid] = main;
  for (std::uint32_t i = 0; i < config_.extra_vsis; ++i) {
    // These VSIs keep a zero block, whose port VLAN flags accept neither tagged nor untagged
    // frames, so they show up in Elements() but take no traffic until an update sets that section.
    // Their numbers start at 600 - 512 = 88.
    FjelkVsi extra;
    extra.seid = static_cast<std::uint16_t>(600 + i);
    extra.number = static_cast<std::uint16_t>(extra.seid - kVsiSeidBase);
    extra.uplink = mac_seid();
    vsis_[extra.seid] = extra;
  }
}

std::vector<FjelkSwitchElement> FjelkSwitch::Elements() const {
  std::vector<FjelkSwitchElement> all = {{kFjelkElementMac, mac_seid(), 0, main_seid()},
                                         {kFjelkElementPf, pf_seid(), main_seid(), 0}};
  for (const auto& [seid, vsi] : vsis_) {
    (void)seid;
    all.push_back({kFjelkElementVsi, vsi.seid, vsi.uplink, pf_seid()});
  }
  for (const auto& [seid, veb] : vebs_) {
    (void)seid;
    all.push_back({kFjelkElementVeb, veb.seid, veb.uplink, veb.downlink});
  }
  return all;
}

// The pointer refers to the map's own node: it survives adding or deleting other elements, but not
// deletion of this VSI or a Reset.
FjelkVsi* FjelkSwitch::FindVsi(std::uint16_t seid) {
  auto it = vsis_.find(seid);
  return it == vsis_.end() ? nullptr : &it->second;
}

const FjelkVsi* FjelkSwitch::FindVsi(std::uint16_t seid) const {
  auto it = vsis_.find(seid);
  return it == vsis_.end() ? nullptr : &it->second;
}

FjelkVsi* FjelkSwitch::FindVsiByNumber(std::uint16_t number) {
  for (auto& [seid, vsi] : vsis_) {
    (void)seid;
    if (vsi.number == number) return &vsi;
  }
  return nullptr;
}

const FjelkVeb* FjelkSwitch::FindVeb(std::uint16_t seid) const {
  auto it = vebs_.find(seid);
  return it == vebs_.end() ? nullptr : &it->second;
}

// Starts past the numbers Reset gives the extra VSIs: with two of them (88 and 89) the search
// begins at 90. The lowest free number is taken, so a deleted VSI's number is used again; 0xFFFF
// means none is left.
std::uint16_t FjelkSwitch::NextVsiNumber() const {
  std::uint16_t number = static_cast<std::uint16_t>(88 + config_.extra_vsis);
  while (number <= kMaxVsiNumber) {
    const auto seid = static_cast<std::uint16_t>(kVsiSeidBase + number);
    if (vsis_.count(seid) == 0 && number != config_.pf_id) return number;
    ++number;
  }
  return 0xFFFF;
}

// All checks come before the first change, so a refused command leaves the switch as it was and
// *seid unwritten.
std::uint16_t FjelkSwitch::AddVeb(std::uint16_t uplink, std::uint16_t downlink, std::uint16_t flags,
                                  std::uint8_t traffic_classes, std::uint16_t* seid) {
  // A VEB sits between the port's MAC (or floats, uplink 0) and one VSI that
  // is not yet behind a VEB.
  if (uplink != 0 && uplink != mac_seid()) return kFjelkRcNoElement;
  FjelkVsi* vsi = FindVsi(downlink);
  if (vsi == nullptr) return kFjelkRcNoElement;
  if (vebs_.count(vsi->uplink) != 0) return kFjelkRcExists;
  std::uint16_t id = kFirstVebSeid;
  while (vebs_.count(id) != 0) ++id;
  FjelkVeb veb;
  veb.seid = id;
  veb.uplink = uplink;
  veb.downlink = downlink;
  veb.flags = flags;
  veb.traffic_classes = traffic_classes;
  // Statistics indexes run parallel to the seids from 16 up: VEB 161 gets index 17.
  veb.stat_index = static_cast<std::uint16_t>(id - kFirstVebSeid + 16);
  vebs_[id] = veb;
  // Moves the VSI behind the new VEB. FromVsi reads this uplink, so without the step the VSI's
  // frames would still go straight to the port.
  vsi->uplink = id;
  *seid = id;
  return kFjelkRcOk;
}

std::uint16_t FjelkSwitch::AddVsi(std::uint16_t uplink, std::uint8_t connection_type, std::uint8_t vf_number,
                                  std::uint16_t flags, const FjelkVsiBlock& block, std::uint16_t* seid) {
  // Unlike AddVeb, an uplink of 0 is refused here: a VSI must hang on the MAC or on an existing
  // VEB.
  if (uplink != mac_seid() && vebs_.count(uplink) == 0) return kFjelkRcNoElement;
  const std::uint16_t number = NextVsiNumber();
  if (number == 0xFFFF) return kFjelkRcNoSpace;
  FjelkVsi vsi;
  vsi.number = number;
  vsi.seid = static_cast<std::uint16_t>(kVsiSeidBase + number);
  vsi.uplink = uplink;
  vsi.connection_type = connection_type;
  vsi.vf_number = vf_number;
  vsi.flags = flags;
  // Sections whose bit is clear stay zero in the new VSI, apart from the port VLAN default set
  // below.
  const std::uint16_t valid = Get16(&block[0]);
  for (const Section& s : kSections)
    if (valid & s.bit) std::copy(block.begin() + static_cast<std::ptrdiff_t>(s.first),
                                 block.begin() + static_cast<std::ptrdiff_t>(s.end),
                                 vsi.block.begin() + static_cast<std::ptrdiff_t>(s.first));
  // Zero flags would make Accepts refuse every frame, so a VSI added without the port VLAN section
  // gets the same default as the main VSI.
  if ((valid & 0x0004) == 0) vsi.block[kPortVlanFlags] = 0x1B;
  vsi.has_queues = (valid & kQueueMapSection) != 0;
  Put16(&vsi.block[kQueueSetHandles], static_cast<std::uint16_t>(0x100 + number));
  Put16(&vsi.block[kStatIndex], number);
  vsi.promiscuous = kFjelkPromiscBroadcast;
  vsis_[vsi.seid] = vsi;
  *seid = vsi.seid;
  return kFjelkRcOk;
}

std::uint16_t FjelkSwitch::DeleteElement(std::uint16_t seid) {
  auto veb = vebs_.find(seid);
  if (veb != vebs_.end()) {
    // The VSIs behind it go back under the VEB's uplink (the MAC).
    for (auto& [id, vsi] : vsis_) {
      (void)id;
      if (vsi.uplink == seid) vsi.uplink = mac_seid();
    }
    vebs_.erase(veb);
    return kFjelkRcOk;
  }
  auto vsi = vsis_.find(seid);
  if (vsi == vsis_.end()) return kFjelkRcNoElement;
  if (vsi->second.main) return kFjelkRcNotPermitted;
  for (const auto& [id, v] : vebs_) {
    (void)id;
    // The VEB must be deleted first, which moves its VSIs to the MAC; after that this VSI can go.
    // Other VSIs behind a VEB are not held back by this check.
    if (v.downlink == seid) return kFjelkRcNotPermitted;  // a VEB still hangs on it
  }
  vsis_.erase(vsi);
  return kFjelkRcOk;
}

// Merges into the stored block: a valid word of 0x0041 replaces bytes 2-5 and 28-77 and keeps the
// rest. has_queues can turn true here but is never cleared.
std::uint16_t FjelkSwitch::UpdateVsi(std::uint16_t seid, const FjelkVsiBlock& block) {
  FjelkVsi* vsi = FindVsi(seid);
  if (vsi == nullptr) return kFjelkRcNoElement;
  const std::uint16_t valid = Get16(&block[0]);
  for (const Section& s : kSections)
    if (valid & s.bit) std::copy(block.begin() + static_cast<std::ptrdiff_t>(s.first),
                                 block.begin() + static_cast<std::ptrdiff_t>(s.end),
                                 vsi->block.begin() + static_cast<std::ptrdiff_t>(s.first));
  if (valid & kQueueMapSection) vsi->has_queues = true;
  return kFjelkRcOk;
}

std::uint16_t FjelkSwitch::AddFilter(std::uint16_t seid, const FjelkMacFilter& filter) {
  FjelkVsi* vsi = FindVsi(seid);
  if (vsi == nullptr) return kFjelkRcNoElement;
  for (FjelkMacFilter& f : vsi->filters) {
    if (f.mac == filter.mac && f.vlan == filter.vlan) {
      f = filter;  // the same address and VLAN again: the newer element stands
      return kFjelkRcOk;
    }
  }
  vsi->filters.push_back(filter);
  return kFjelkRcOk;
}

std::uint16_t FjelkSwitch::RemoveFilter(std::uint16_t seid, const FjelkMac& mac, std::uint16_t vlan,
                                        bool ignore_vlan) {
  FjelkVsi* vsi = FindVsi(seid);
  if (vsi == nullptr) return kFjelkRcNoElement;
  // Takes the first match in insertion order. With ignore_vlan and one address filtered on several
  // VLANs, each call removes one of them.
  auto it = std::find_if(vsi->filters.begin(), vsi->filters.end(), [&](const FjelkMacFilter& f) {
    return f.mac == mac && (ignore_vlan || f.vlan == vlan);
  });
  if (it == vsi->filters.end()) return kFjelkRcNoElement;
  vsi->filters.erase(it);
  return kFjelkRcOk;
}

std::uint16_t FjelkSwitch::SetPromiscuous(std::uint16_t seid, std::uint16_t flags, std::uint16_t valid,
                                          std::optional<std::uint16_t> vlan) {
  FjelkVsi* vsi = FindVsi(seid);
  if (vsi == nullptr) return kFjelkRcNoElement;
  constexpr std::uint16_t kKnown = 0x001F;
  // valid selects the bits to change and flags gives their new values: with 0x0004 stored, flags
  // 0x0001 and valid 0x0003 leave 0x0005.
  valid &= kKnown;
  if (vlan) {
    // Masked to 12 bits to match the key Accepts looks up; the first use of a VLAN creates its
    // entry with no bits set.
    std::uint16_t& bits = vsi->vlan_promiscuous[*vlan & 0x0FFF];
    bits = static_cast<std::uint16_t>((bits & ~valid) | (flags & valid));
  } else {
    vsi->promiscuous = static_cast<std::uint16_t>((vsi->promiscuous & ~valid) | (flags & valid));
  }
  return kFjelkRcOk;
}

// Checks the port VLAN rules, then the filters, then the promiscuous bits if asked. *queue is
// written only when the matching filter carries the to-queue flag, so callers pass in an empty
// value.
bool FjelkSwitch::Accepts(const FjelkVsi& vsi, const FjelkMac& destination, std::optional<std::uint16_t> vlan,
                          bool promiscuous_too, std::optional<std::uint16_t>* queue) const {
  // Port VLAN rules: bits 1:0 say which frames the VSI takes at all.
  const std::uint8_t accept = vsi.port_vlan_flags() & 3u;
  if (vlan && (accept & 1u) == 0) return false;
  if (!vlan && (accept & 2u) == 0) return false;
  // Drops the tag's priority bits, so tag 0x2005 compares as VLAN 5. An untagged frame counts as
  // VLAN 0 and matches filters stored with VLAN 0.
  const std::uint16_t frame_vlan = vlan ? static_cast<std::uint16_t>(*vlan & 0x0FFF) : 0;
  for (const FjelkMacFilter& f : vsi.filters) {
    if (f.mac != destination) continue;
    if ((f.flags & kFjelkFilterIgnoreVlan) == 0 && !config_.filters_ignore_vlan && f.vlan != frame_vlan) continue;
    if (f.flags & kFjelkFilterToQueue) *queue = f.queue;
    return true;
  }
  if (!promiscuous_too) return false;
  // Per-VLAN bits are added to the VSI-wide ones; they can widen what the VSI takes for that VLAN
  // but not narrow it.
  std::uint16_t bits = vsi.promiscuous;
  if (vlan) {
    auto it = vsi.vlan_promiscuous.find(frame_vlan);
    if (it != vsi.vlan_promiscuous.end()) bits |= it->second;
  }
  // Must precede the multicast test, which broadcast would also pass; a VSI with just the
  // multicast bit does not take broadcasts.
  if (IsBroadcast(destination)) return (bits & kFjelkPromiscBroadcast) != 0;
  if (IsMulticast(destination)) return (bits & kFjelkPromiscMulticast) != 0;
  return (bits & kFjelkPromiscUnicast) != 0;
}

std::vector<FjelkSwitchTarget> FjelkSwitch::FromPort(const FjelkMac& destination,
                                                     std::optional<std::uint16_t> vlan) const {
  std::vector<FjelkSwitchTarget> targets;
  const bool group = IsMulticast(destination);
  // A unicast frame that a filter claims goes to that VSI alone.
  if (!group) {
    for (const auto& [seid, vsi] : vsis_) {
      std::optional<std::uint16_t> queue;
      if (Accepts(vsi, destination, vlan, false, &queue)) return {{seid, queue}};
    }
  }
  // Reached by group frames and by unicast no filter claimed. Every VSI that accepts gets a copy;
  // an empty result means none takes the frame.
  for (const auto& [seid, vsi] : vsis_) {
    std::optional<std::uint16_t> queue;
    if (Accepts(vsi, destination, vlan, true, &queue)) targets.push_back({seid, queue});
  }
  return targets;
}

FjelkSwitchDecision FjelkSwitch::FromVsi(std::uint16_t sender, const FjelkMac& destination,
                                         std::optional<std::uint16_t> vlan) const {
  FjelkSwitchDecision decision;
  const FjelkVsi* from = FindVsi(sender);
  if (from == nullptr || vebs_.count(from->uplink) == 0) return decision;  // straight to the port
  const std::uint16_t veb = from->uplink;
  const std::uint16_t word = from->switch_word();
  const bool switching = (word & kFjelkSwitchAllowVeb) != 0;
  // Needs both bits, so a switch word of 0x6000 lets frames return to the sender while 0x4000
  // alone does not.
  const bool back_to_sender = switching && (word & kFjelkSwitchLocalLoop) != 0;
  const bool group = IsMulticast(destination);
  // Filter matches among the VEB's other VSIs (and the sender when allowed).
  for (const auto& [seid, vsi] : vsis_) {
    if (vsi.uplink != veb) continue;
    if (seid == sender && !back_to_sender) continue;
    std::optional<std::uint16_t> queue;
    if (Accepts(vsi, destination, vlan, false, &queue)) {
      decision.local.push_back({seid, queue});
      // A unicast frame ends at its first filter match and stays off the wire; a group frame
      // collects further matches and still goes to the port.
      if (!group) {
        decision.to_port = false;
        return decision;
      }
    }
  }
  // With switching allowed the VEB also hands the frame to its promiscuous VSIs.
  if (switching) {
    for (const auto& [seid, vsi] : vsis_) {
      if (vsi.uplink != veb) continue;
      if (seid == sender && !back_to_sender) continue;
      const std::uint16_t id = seid;  // a lambda may not capture a structured binding (clang)
      // The first pass may already have added this VSI for a group frame; skipping it prevents a
      // second copy.
      if (std::any_of(decision.local.begin(), decision.local.end(),
                      [id](const FjelkSwitchTarget& t) { return t.vsi == id; }))
        continue;
      std::optional<std::uint16_t> queue;
      if (Accepts(vsi, destination, vlan, true, &queue)) decision.local.push_back({seid, queue});
    }
    // Also keeps a unicast frame inside when promiscuous VSIs alone took it. If no VSI did,
    // to_port keeps its default of true.
    if (!group && !decision.local.empty()) decision.to_port = false;
  }
  return decision;
}

}  // namespace sim
