/*
 * Defines the receive-address and link-status registers of the simulated controller and answers
 * questions about how software has set up its filters, VLANs and flow control. Define installs the
 * registers; link status is computed by LinkRegister from the configured partner whenever it is
 * read. The other methods decode the register contents at the time of the call, so they follow
 * software's latest writes. Accepts combines several of them into the decision whether a
 * destination address is received.
 */
#include "sim/devices/varn_tables.h"

#include <string>

namespace sim {

namespace {

constexpr std::uint32_t kVarnTablesAll = 0xFFFFFFFFu;
constexpr std::uint32_t kRahValid = 0x80000000u;
constexpr std::uint32_t kMcstctrlEnable = 1u << 2;
constexpr std::uint32_t kFctrlMulticastPromisc = 1u << 8;
constexpr std::uint32_t kFctrlUnicastPromisc = 1u << 9;
constexpr std::uint32_t kFctrlBroadcast = 1u << 10;
constexpr std::uint32_t kVlvfInUse = 0x80000000u;
constexpr std::uint32_t kVlvfEntries = 64;
constexpr std::uint32_t kFcrtEnable = 0x80000000u;

// LINKS.
constexpr std::uint32_t kVarnTablesLinksUp = 1u << 30;
constexpr std::uint32_t kVarnTablesLinksAnComplete = 1u << 31;
constexpr std::uint32_t kVarnTablesLinksAlternative = 1u << 27;
constexpr unsigned kVarnTablesLinksSpeedShift = 28;
constexpr std::uint32_t kVarnTablesSpeed1G = 2;
// 1G PCS status and partner ability; backplane partner ability; LINKS2.
constexpr std::uint32_t kPcsAnComplete = 1u << 16;
constexpr std::uint32_t kPcsAnTimedOut = 1u << 18;
constexpr std::uint32_t kPcsSym = 1u << 7, kPcsAsym = 1u << 8;
constexpr std::uint32_t kBackplaneSym = 1u << 10, kBackplaneAsym = 1u << 11;
constexpr std::uint32_t kLinks2PartnerAn = 1u << 6;

}  // namespace

// Translates the partner description into the speed code and flag that LinkRegister puts into
// LINKS. An unknown speed or pause word throws, naming the path of the field.
VarnLinkPartner ReadVarnLinkPartner(const Fields& f) {
  f.Allow({"up", "speed", "pause", "autoneg", "autoneg_timeout"});
  VarnLinkPartner p;
  p.up = f.Boolean("up", true);
  const std::string speed = f.Text("speed", "10G");
  // The two-bit code is ambiguous by itself: 10G and 2.5G share 3, 5G and 100M share 1. The
  // alternative flag tells them apart.
  if (speed == "10G") p.speed_code = 3;
  else if (speed == "5G") p.speed_code = 1, p.alternative_speed = true;
  else if (speed == "2.5G") p.speed_code = 3, p.alternative_speed = true;
  else if (speed == "1G") p.speed_code = 2;
  else if (speed == "100M") p.speed_code = 1;
  else if (speed == "10M") p.speed_code = 0;
  else throw DescriptionError(f.PathOf("speed"), "expected 10G, 5G, 2.5G, 1G, 100M or 10M");
  const std::string pause = f.Text("pause", "both");
  if (pause == "both") p.symmetric_pause = p.asymmetric_pause = true;
  else if (pause == "symmetric") p.symmetric_pause = true, p.asymmetric_pause = false;
  else if (pause == "asymmetric") p.symmetric_pause = false, p.asymmetric_pause = true;
  else if (pause == "none") p.symmetric_pause = p.asymmetric_pause = false;
  else throw DescriptionError(f.PathOf("pause"), "expected both, symmetric, asymmetric or none");
  p.autoneg = f.Boolean("autoneg", true);
  p.autoneg_timeout = f.Boolean("autoneg_timeout", false);
  return p;
}

VarnTables::VarnTables(RegisterFileModel& registers, VarnGeneration generation, VarnLinkPartner partner)
    : registers_(registers), generation_(generation), partner_(partner) {}

std::uint32_t VarnTables::receive_address_count() const {
  return generation_ == VarnGeneration::kSulvek ? 16u : 128u;
}

// Installs hooks that capture this, so the object has to outlive the register file's use of them.
void VarnTables::Define() {
  auto plain = [this](std::uint32_t offset, const char* name) {
    RegisterFileModel::Register reg;
    reg.name = name;
    registers_.Define(0, offset, std::move(reg));
  };
  for (std::uint32_t i = 0; i < receive_address_count(); ++i) {
    plain(ReceiveAddressLow(i), "RAL");
    plain(ReceiveAddressLow(i) + 4, "RAH");
  }
  if (generation_ != VarnGeneration::kSulvek) {
    // The 0xA200 block starts with entries 0-15 again.
    for (std::uint32_t i = 0; i < 16; ++i) {
      // An alias holds no value of its own; both directions go to the primary register, so the two
      // addresses cannot disagree. The high half of entry 3 appears at 0xA21C.
      for (std::uint32_t half : {0u, 4u}) {
        const std::uint32_t primary = ReceiveAddressLow(i) + half;
        RegisterFileModel::Register alias;
        alias.name = half == 0 ? "RAL (alias)" : "RAH (alias)";
        alias.on_read = [this, primary](std::uint32_t) { return registers_.Peek(0, primary); };
        alias.on_write = [this, primary](std::uint32_t, std::uint32_t written) {
          registers_.Poke(0, primary, written);
        };
        registers_.Define(0, 0xA200 + 8 * i + half, std::move(alias));
      }
    }
  }
  for (std::uint32_t offset : {kLinks, kPcsStatus, kPcsPartner, kBackplanePartner, kLinks2}) {
    RegisterFileModel::Register reg;
    reg.name = "link partner status";
    // Software cannot write any bit here, and the read hook ignores the stored value.
    reg.read_only_mask = kVarnTablesAll;
    reg.on_read = [this, offset](std::uint32_t) { return LinkRegister(offset); };
    registers_.Define(0, offset, std::move(reg));
  }
}

// Derives the five status registers from the partner alone. With the link down each of them reads
// 0.
std::uint32_t VarnTables::LinkRegister(std::uint32_t offset) const {
  const VarnLinkPartner& p = partner_;
  const bool negotiating = p.up && p.autoneg;
  // The 1G PCS registers report something only on a negotiated 1G link; at other speeds they read
  // 0.
  const bool pcs = negotiating && p.speed_code == kVarnTablesSpeed1G && !p.alternative_speed;
  switch (offset) {
    case kLinks:
      if (!p.up) return 0;
      // A negotiated 5G link gives 0xD8000000: complete (bit 31), up (bit 30), speed code 1 (bit
      // 28) and the alternative flag (bit 27).
      return kVarnTablesLinksUp | (p.speed_code & 3u) << kVarnTablesLinksSpeedShift |
             (p.alternative_speed ? kVarnTablesLinksAlternative : 0u) | (p.autoneg ? kVarnTablesLinksAnComplete : 0u);
    case kPcsStatus:
      if (!pcs) return 0;
      return p.autoneg_timeout ? kPcsAnTimedOut : kPcsAnComplete;
    case kPcsPartner:
      // After a timeout no ability was exchanged, so the partner's pause bits stay clear even if
      // the description asks for pause.
      if (!pcs || p.autoneg_timeout) return 0;
      return (p.symmetric_pause ? kPcsSym : 0u) | (p.asymmetric_pause ? kPcsAsym : 0u);
    case kBackplanePartner:
      if (!negotiating) return 0;
      return (p.symmetric_pause ? kBackplaneSym : 0u) | (p.asymmetric_pause ? kBackplaneAsym : 0u);
    case kLinks2: return negotiating ? kLinks2PartnerAn : 0u;
    default: return 0;
  }
}

// ---- receive addresses ----

VarnTables::ReceiveAddress VarnTables::Entry(std::uint32_t index) {
  ReceiveAddress e;
  // An index past the generation's table reads no registers, which keeps the offsets below in
  // range.
  if (index >= receive_address_count()) return e;
  const std::uint32_t low = Rd(ReceiveAddressLow(index));
  const std::uint32_t high = Rd(ReceiveAddressLow(index) + 4);
  // The address lies in the registers lowest byte first: low 0x44332211 with high 0x80006655 is
  // 11:22:33:44:55:66, valid.
  for (int k = 0; k < 4; ++k) e.mac[k] = static_cast<std::uint8_t>(low >> (8 * k));
  e.mac[4] = static_cast<std::uint8_t>(high);
  e.mac[5] = static_cast<std::uint8_t>(high >> 8);
  e.valid = (high & kRahValid) != 0;
  // Two 32-bit registers per entry form one bit per pool, pools 0-31 in the first.
  e.pools = std::uint64_t{Rd(kPoolSelect + 8 * index)} | std::uint64_t{Rd(kPoolSelect + 8 * index + 4)} << 32;
  return e;
}

// Returns the lowest matching index, or -1. Entries without the valid bit are skipped, so an
// unused all-zero entry does not match an all-zero address.
int VarnTables::MatchingEntry(const std::uint8_t* mac) {
  for (std::uint32_t i = 0; i < receive_address_count(); ++i) {
    const ReceiveAddress e = Entry(i);
    if (!e.valid) continue;
    bool same = true;
    for (int k = 0; k < 6; ++k) same = same && e.mac[k] == mac[k];
    if (same) return static_cast<int>(i);
  }
  return -1;
}

// Picks 12 bits out of the last two address bytes; the low two bits of the control register choose
// which. For bytes 0x12 and 0x34, mode 0 gives 0x341 and mode 3 gives 0x412.
std::uint32_t VarnTables::MulticastHash(const std::uint8_t* mac) {
  const std::uint32_t a4 = mac[4], a5 = mac[5];
  std::uint32_t hash = 0;
  switch (Rd(kMcstctrl) & 3u) {
    case 0: hash = a4 >> 4 | a5 << 4; break;
    case 1: hash = a4 >> 3 | a5 << 5; break;
    case 2: hash = a4 >> 2 | a5 << 6; break;
    default: hash = a4 | a5 << 8; break;
  }
  return hash & 0xFFF;
}

bool VarnTables::MulticastTableEnabled() { return (Rd(kMcstctrl) & kMcstctrlEnable) != 0; }

bool VarnTables::UnicastPromiscuous() { return (Rd(kFctrl) & kFctrlUnicastPromisc) != 0; }

// Checks run from specific to general. Broadcast is decided by its own enable bit alone, so
// neither an address entry nor a promiscuous bit lets it in.
bool VarnTables::Accepts(const std::uint8_t* d) {
  bool broadcast = true;
  for (int k = 0; k < 6; ++k) broadcast = broadcast && d[k] == 0xFF;
  if (broadcast) return (Rd(kFctrl) & kFctrlBroadcast) != 0;
  // Comes before the unicast and multicast split, so a multicast address stored as an entry is
  // accepted even with the hash table off.
  if (MatchingEntry(d) >= 0) return true;
  if ((d[0] & 1) == 0) return UnicastPromiscuous();
  if ((Rd(kFctrl) & kFctrlMulticastPromisc) != 0) return true;
  if (!MulticastTableEnabled()) return false;
  const std::uint32_t hash = MulticastHash(d);
  // The upper seven hash bits select the register and the lower five the bit: 0x341 is register
  // 26, bit 1. Different addresses can share a bit, so this may accept more than software asked
  // for.
  return (Rd(kMta + 4 * (hash >> 5)) >> (hash & 31) & 1u) != 0;
}

// ---- VLANs ----

bool VarnTables::VlanAccepted(std::uint32_t vlan) {
  // Ids above 4095 would index past the 128 filter words. VLAN 100 is word 3, bit 4.
  if (vlan > 4095) return false;
  return (Rd(kVfta + 4 * (vlan / 32)) >> (vlan % 32) & 1u) != 0;
}

bool VarnTables::PoolFiltersOn() { return (Rd(kVtctl) & 1u) != 0; }

// Finds the first pool-filter slot in use for this VLAN, or returns -1.
int VarnTables::VlanPoolFilter(std::uint32_t vlan) {
  for (std::uint32_t k = 0; k < kVlvfEntries; ++k) {
    const std::uint32_t entry = Rd(kVlvf + 4 * k);
    // The in-use bit is needed because an empty slot holds id 0 and would otherwise match VLAN 0.
    if ((entry & kVlvfInUse) != 0 && (entry & 0xFFF) == vlan) return static_cast<int>(k);
  }
  return -1;
}

// Gives one bit per pool; 0 means that no slot names the VLAN, or that its slot lists no pool.
std::uint64_t VarnTables::VlanPools(std::uint32_t vlan) {
  const int k = VlanPoolFilter(vlan);
  if (k < 0) return 0;
  const std::uint32_t base = kVlvfPools + 8 * static_cast<std::uint32_t>(k);
  return std::uint64_t{Rd(base)} | std::uint64_t{Rd(base + 4)} << 32;
}

// Eight functions share a register, with the MAC bits in 0-7 and the VLAN bits in 8-15: function
// 10 uses register 1, bit 2 here and bit 10 in VlanAntiSpoofing.
bool VarnTables::MacAntiSpoofing(std::uint32_t vf) {
  return vf < 64 && (Rd(kAntiSpoof + 4 * (vf / 8)) >> (vf % 8) & 1u) != 0;
}

bool VarnTables::VlanAntiSpoofing(std::uint32_t vf) {
  return vf < 64 && (Rd(kAntiSpoof + 4 * (vf / 8)) >> (vf % 8 + 8) & 1u) != 0;
}

// ---- flow control and packet buffers ----

bool VarnTables::ReceivePauseOn() { return (Rd(kMflcn) & (1u << 3)) != 0; }

bool VarnTables::TransmitPauseOn() { return (Rd(kFccfg) & (1u << 3)) != 0; }

// Two traffic classes share a register: class 5 is the upper half of register 2. Classes from 8 up
// give 0.
std::uint32_t VarnTables::PauseTime(std::uint32_t tc) {
  if (tc >= 8) return 0;
  return Rd(kFcttv + 4 * (tc / 2)) >> (16 * (tc % 2)) & 0xFFFFu;
}

std::uint32_t VarnTables::RefreshThreshold() { return Rd(kFcrtv) & 0xFFFFu; }

// The enable flag is bit 31 of the high threshold. Both levels drop their low ten bits, so they
// are in 1 KB steps: 0x80008123 reads as enabled with 0x8000 bytes.
VarnTables::Thresholds VarnTables::ReceiveThresholds(std::uint32_t tc) {
  if (tc >= 8) return {false, 0, 0};
  const std::uint32_t low = Rd(kFcrtl + 4 * tc);
  const std::uint32_t high = Rd(kFcrth + 4 * tc);
  return {(high & kFcrtEnable) != 0, low & 0x7FFFFC00u, high & 0x7FFFFC00u};
}

// The size field counts KB from bit 10 up, so the raw register value is already in bytes: 512 KB
// is stored as 0x80000.
std::uint32_t VarnTables::ReceiveBufferBytes(std::uint32_t tc) { return tc < 8 ? Rd(kRxpbsize + 4 * tc) : 0; }

std::uint32_t VarnTables::TransmitBufferBytes(std::uint32_t tc) { return tc < 8 ? Rd(kTxpbsize + 4 * tc) : 0; }

std::uint32_t VarnTables::TransmitThresholdKb(std::uint32_t tc) { return tc < 8 ? Rd(kTxpbthresh + 4 * tc) : 0; }

}  // namespace sim
