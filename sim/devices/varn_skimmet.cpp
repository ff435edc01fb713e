/*
 * Emulates the register block of a hardware flow table and decides which receive queue a packet
 * goes to. Software fills the field registers through Write, then a command write makes Execute
 * snapshot them into a filter; Classify later runs a packet through HashInput and one of two hash
 * functions and searches the filters of the current mode. No timer drives this: Read, Write,
 * Classify and ready call Settle first, which compares the clock with stored deadlines. A control
 * write has to come first, and its initialisation has to finish, before filters can be added or
 * matched.
 */
#include "sim/devices/varn_skimmet.h"

#include <algorithm>
#include <map>

#include "sim/clock.h"

namespace sim {

namespace {

constexpr std::uint32_t kVarnSkimmetControl = 0x0EE00;
constexpr std::uint32_t kCloudMac = 0x0EE0C;
constexpr std::uint32_t kCloudMacHigh = 0x0EE10;
constexpr std::uint32_t kCloudTunnelId = 0x0EE14;
constexpr std::uint32_t kSrc = 0x0EE18;
constexpr std::uint32_t kDst = 0x0EE1C;
constexpr std::uint32_t kVarnSkimmetPorts = 0x0EE20;
constexpr std::uint32_t kVlan = 0x0EE24;
constexpr std::uint32_t kHash = 0x0EE28;
constexpr std::uint32_t kVarnSkimmetCommand = 0x0EE2C;
constexpr std::uint32_t kFree = 0x0EE38;
constexpr std::uint32_t kDstMask = 0x0EE3C;
constexpr std::uint32_t kSrcMask = 0x0EE40;
constexpr std::uint32_t kTcpMask = 0x0EE44;
constexpr std::uint32_t kUdpMask = 0x0EE48;
constexpr std::uint32_t kVarnSkimmetLength = 0x0EE4C;
constexpr std::uint32_t kUsage = 0x0EE50;
constexpr std::uint32_t kFailure = 0x0EE54;
constexpr std::uint32_t kMatch = 0x0EE58;
constexpr std::uint32_t kMiss = 0x0EE5C;
constexpr std::uint32_t kBucketKey = 0x0EE68;
constexpr std::uint32_t kSignatureKey = 0x0EE6C;
constexpr std::uint32_t kMask = 0x0EE70;
constexpr std::uint32_t kCloudMask = 0x0EE74;
constexpr std::uint32_t kSctpMask = 0x0EE78;

constexpr std::uint32_t kInitDone = 1u << 3;
constexpr std::uint32_t kPerfectBits = 3u << 4;
// The operation code doubles as the busy flag: 1 adds, 2 removes, 3 queries, and the field returns
// to 0 when the command completes.
constexpr std::uint32_t kVarnSkimmetBusy = 0x3;
constexpr std::uint32_t kFound = 1u << 2;
constexpr std::uint32_t kClearTable = 1u << 8;
constexpr std::uint32_t kDrop = 1u << 9;
constexpr std::uint32_t kTunnel = 1u << 23;

// Turns the little-endian words that Load builds into big-endian order for the hashes: 0x11223344
// becomes 0x44332211.
std::uint32_t ByteSwap(std::uint32_t v) {
  return v << 24 | (v & 0xFF00u) << 8 | (v >> 8 & 0xFF00u) | v >> 24;
}

std::uint32_t Load(const std::uint8_t* p) {
  return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Reverses the bit order by pushing bit 0 out first, so 0x0001 becomes 0x8000.
std::uint16_t Mirror(std::uint16_t v) {
  std::uint16_t out = 0;
  for (int bit = 0; bit < 16; ++bit) out = static_cast<std::uint16_t>(out << 1 | ((v >> bit) & 1));
  return out;
}

}  // namespace

VarnSkimmet::VarnSkimmet(VarnGeneration generation, VarnSkimmetConfig config)
    : generation_(generation), config_(config) {}

bool VarnSkimmet::ready() {
  Settle();
  return initialised_;
}

// Bits 0-1 of the control register double the size per step: code 1 gives 2048 perfect or 8192
// signature filters.
std::uint32_t VarnSkimmet::capacity() const {
  const std::uint32_t code = control_ & 3u;
  return (perfect_ ? 1024u : 4096u) << code;
}

// Brings the time-driven state up to date. It has to run before initialised_ or the busy bits are
// looked at, because nothing else ends an initialisation or completes a command.
void VarnSkimmet::Settle() {
  const std::uint64_t now = now_ns();
  if (initialising_ && !config_.stuck && now >= init_done_ns_) {
    initialising_ = false;
    initialised_ = true;
    // A command held while the table was not ready is dropped.
    if (command_held_) {
      command_held_ = false;
      command_ &= ~kVarnSkimmetBusy;
    }
  }
  // A held command is excluded because its deadline was never set; command_done_ns_ still belongs
  // to an earlier command or is 0, so the busy bits would clear at once.
  if (!command_held_ && (command_ & kVarnSkimmetBusy) != 0 && now >= command_done_ns_) command_ &= ~kVarnSkimmetBusy;
}

bool VarnSkimmet::Read(std::uint32_t offset, std::uint32_t* value) {
  // The range and alignment check also protects reg(), which indexes regs_ without a check of its
  // own.
  if (offset < kFirst || offset > kLast || (offset & 3u) != 0) return false;
  Settle();
  switch (offset) {
    case kVarnSkimmetControl:
      *value = control_ | (initialised_ ? kInitDone : 0u);
      break;
    case kVarnSkimmetCommand:
      *value = command_;
      break;
    case kFree: *value = initialised_ ? capacity() - static_cast<std::uint32_t>(filters()) : 0u; break;
    case kVarnSkimmetLength: {
      // Counts filters per bucket and keeps the highest count, so buckets 5, 5 and 9 give 2 and an
      // empty table gives 0.
      std::map<std::uint32_t, std::uint32_t> chains;
      std::uint32_t longest = 0;
      if (perfect_) {
        for (const PerfectFilter& f : perfect_filters_) longest = std::max(longest, ++chains[f.bucket]);
      } else {
        for (const SignatureFilter& f : signature_filters_) longest = std::max(longest, ++chains[f.bucket]);
      }
      *value = longest;
      break;
    }
    case kUsage:
      *value = (added_ & 0xFFFFu) | (removed_ & 0xFFFFu) << 16;
      // Reading consumes the counts, so each read reports what happened since the previous one;
      // the failure, match and miss registers work the same way.
      added_ = removed_ = 0;
      break;
    case kFailure: *value = failed_; failed_ = 0; break;
    case kMatch: *value = matched_; matched_ = 0; break;
    case kMiss: *value = missed_; missed_ = 0; break;
    default: *value = reg(offset); break;
  }
  return true;
}

bool VarnSkimmet::Write(std::uint32_t offset, std::uint32_t value) {
  if (offset < kFirst || offset > kLast || (offset & 3u) != 0) return false;
  Settle();
  switch (offset) {
    case kVarnSkimmetControl:
      // Every control write starts an initialisation, which empties the table.
      control_ = value & ~kInitDone;
      // The mode is latched here because Execute, Classify and filters() choose their list by it.
      // A second control write before the deadline starts the wait over.
      perfect_ = (value & kPerfectBits) != 0;
      perfect_filters_.clear();
      signature_filters_.clear();
      initialised_ = false;
      initialising_ = true;
      init_done_ns_ = now_ns() + config_.init_ns;
      break;
    case kVarnSkimmetCommand:
      // Clearing needs no operation code and no finished initialisation, and it comes before
      // Execute, so one write can clear the table and add a filter to it.
      if ((value & kClearTable) != 0) {
        perfect_filters_.clear();
        signature_filters_.clear();
      }
      // With no operation there is nothing to complete, and the result bit of the last query is
      // carried over so that software can still read it.
      if ((value & kVarnSkimmetBusy) == 0) {
        command_ = (value & ~kFound) | (command_ & kFound);
        break;
      }
      // The busy bits stay set while the command is held, but no filter changes; software has to
      // write the command again once the table is ready.
      if (!initialised_) {
        command_ = value & ~kFound;
        command_held_ = true;
        break;
      }
      // The filter change takes effect at once and only the busy bits wait, 15000 ns by default.
      Execute(value);
      command_done_ns_ = now_ns() + config_.command_ns;
      break;
    case kFree:
    case kVarnSkimmetLength:
    case kUsage:
    case kFailure:
    case kMatch:
    case kMiss:
      break;  // counted by the table
    default: reg(offset) = value; break;
  }
  return true;
}

// Applies an add, remove or query to the list of the current mode, identifying the filter by the
// hash register alone. The other field registers are only read for an add, so software has to
// write them before the command.
void VarnSkimmet::Execute(std::uint32_t command) {
  const std::uint32_t op = command & kVarnSkimmetBusy;
  const std::uint32_t hash = reg(kHash);
  bool found = false;
  if (perfect_) {
    // A hash register of 0x0005F234 names bucket 0x1234 and software id 5, as bits 13-15 are
    // ignored.
    const auto bucket = static_cast<std::uint16_t>(hash & 0x1FFFu);
    const auto id = static_cast<std::uint16_t>(hash >> 16);
    auto it = std::find_if(perfect_filters_.begin(), perfect_filters_.end(),
                           [&](const PerfectFilter& f) { return f.bucket == bucket && f.soft_id == id; });
    found = it != perfect_filters_.end();
    if (op == 1) {
      PerfectFilter f{bucket,
                      id,
                      reg(kSrc),
                      reg(kDst),
                      reg(kVarnSkimmetPorts),
                      reg(kVlan),
                      reg(kCloudMac),
                      reg(kCloudMacHigh),
                      reg(kCloudTunnelId),
                      static_cast<std::uint8_t>((command >> 5) & 7u),
                      static_cast<std::uint8_t>((command >> 24) & 0x3Fu),
                      static_cast<std::uint8_t>((command >> 16) & 0x7Fu),
                      (command & kDrop) != 0,
                      (command & kTunnel) != 0};
      // An existing key is overwritten in place before the capacity is looked at, so an update
      // succeeds even in a full table, and it counts as an add.
      if (found) {
        *it = f;
        ++added_;
      } else if (perfect_filters_.size() >= capacity()) {
        ++failed_;
      } else {
        perfect_filters_.push_back(f);
        ++added_;
      }
    } else if (op == 2 && found) {
      perfect_filters_.erase(it);
      ++removed_;
    }
  } else {
    // Here the key is bucket plus signature, 15 bits each: 0x8001A005 gives bucket 0x2005 and
    // signature 1. The layout matches what SignatureHash returns.
    const auto bucket = static_cast<std::uint16_t>(hash & 0x7FFFu);
    const auto signature = static_cast<std::uint16_t>((hash >> 16) & 0x7FFFu);
    auto it = std::find_if(signature_filters_.begin(), signature_filters_.end(), [&](const SignatureFilter& f) {
      return f.bucket == bucket && f.signature == signature;
    });
    found = it != signature_filters_.end();
    if (op == 1) {
      SignatureFilter f{bucket, signature, static_cast<std::uint8_t>((command >> 5) & 7u),
                        static_cast<std::uint8_t>((command >> 16) & 0x7Fu), (command & kTunnel) != 0};
      if (found) {
        *it = f;
        ++added_;
      } else if (signature_filters_.size() >= capacity()) {
        ++failed_;
      } else {
        signature_filters_.push_back(f);
        ++added_;
      }
    } else if (op == 2 && found) {
      signature_filters_.erase(it);
      ++removed_;
    }
  }
  // A query reports its result in the found bit; adds and removes leave it clear.
  command_ = (command & ~kFound) | (op == 3 && found ? kFound : 0u);
}

// Builds AND-masks for perfect mode. A set bit in the mask register takes its field out, so the
// field mask becomes 0.
VarnSkimmet::Masks VarnSkimmet::CurrentMasks(std::uint8_t l4) const {
  const std::uint32_t mr = reg(kMask);
  Masks m{};
  m.pool = (mr & 0x4u) != 0 ? 0 : 0x7F;
  // The IPv6 bit 0x4 always stays in. The tunnel bit 0x10 is masked out here, as Classify compares
  // tunnelling through the filter's own flag.
  m.flow_type = static_cast<std::uint8_t>(0x4u | ((mr & 0x8u) != 0 ? 0u : 0x3u));
  m.vlan = static_cast<std::uint16_t>(((mr & 0x1u) != 0 ? 0u : 0x0FFFu) | ((mr & 0x2u) != 0 ? 0u : 0xE000u));
  m.flex = (mr & 0x10u) != 0 ? 0 : 0xFFFF;
  // Address and port masks hold the inverse; the ports bit-mirrored per half.
  m.dst = ~reg(kDstMask);
  m.src = ~reg(kSrcMask);
  std::uint32_t ports = 0;
  // When no branch applies (no transport protocol, or SCTP outside the Mendo family) both port
  // masks are 0, so a filter has to hold 0 in its ports to match.
  if (l4 == 1) ports = ~reg(kUdpMask);
  else if (l4 == 2) ports = ~reg(kTcpMask);
  else if (l4 == 3 && VarnIsMendoFamily(generation_)) ports = ~reg(kSctpMask);
  m.src_port = Mirror(static_cast<std::uint16_t>(ports));
  m.dst_port = Mirror(static_cast<std::uint16_t>(ports >> 16));
  // Without this bit the tunnel masks keep their zero initialisation and the inner MAC, tunnel id
  // and tunnel type drop out of the hash input.
  if ((mr & 0x40u) != 0) {
    const std::uint32_t c = reg(kCloudMask);
    for (unsigned i = 0; i < 6; ++i) m.inner_mac[i] = (c & (1u << (4 + i))) == 0;
    // Bits 12-15 each remove one byte of the tunnel id, most significant first: bit 12 alone
    // leaves 0x00FFFFFF.
    m.tunnel_id = 0xFFFFFFFFu;
    for (unsigned k = 0; k < 4; ++k)
      if ((c & (1u << (12 + k))) != 0) m.tunnel_id &= ~(0xFFu << (8 * (3 - k)));
    m.tunnel_type = (c & 0x800u) != 0 ? 0 : 0xFFFF;
  }
  return m;
}

// Lays the packet out as 56 bytes and returns them as 14 little-endian words. Classify compares
// filters against this same masked data, so hash and comparison see identical fields.
std::array<std::uint32_t, 14> VarnSkimmet::HashInput(const VarnSkimmetPacket& p) const {
  std::array<std::uint8_t, 56> b{};
  const std::uint32_t mr = reg(kMask);
  std::uint8_t pool = p.pool;
  std::uint8_t flow_type =
      static_cast<std::uint8_t>((p.l4 & 3u) | (p.ipv6 ? 0x4u : 0u) | (p.tunnelled ? 0x10u : 0u));
  std::uint16_t vlan = p.vlan;
  std::array<std::uint8_t, 16> dst = p.dst, src = p.src;
  std::array<std::uint8_t, 6> inner = p.inner_mac;
  std::uint16_t tunnel_type = p.tunnel_type, src_port = p.src_port, dst_port = p.dst_port;
  std::uint32_t tunnel_id = p.tunnel_id;
  std::array<std::uint8_t, 2> flex = p.flex;
  if (perfect_) {
    const Masks m = CurrentMasks(p.l4);
    pool &= m.pool;
    flow_type &= m.flow_type;
    vlan &= m.vlan;
    // Perfect mode keeps the first four address bytes, the width of a filter's address registers;
    // the other twelve become zero.
    const std::uint32_t d = Load(dst.data()) & m.dst, s = Load(src.data()) & m.src;
    dst.fill(0);
    src.fill(0);
    for (unsigned k = 0; k < 4; ++k) {
      dst[k] = static_cast<std::uint8_t>(d >> (8 * k));
      src[k] = static_cast<std::uint8_t>(s >> (8 * k));
    }
    for (unsigned i = 0; i < 6; ++i)
      if (!m.inner_mac[i]) inner[i] = 0;
    tunnel_type &= m.tunnel_type;
    tunnel_id &= m.tunnel_id;
    src_port &= m.src_port;
    dst_port &= m.dst_port;
    if (m.flex == 0) flex = {0, 0};
  } else {
    // Signature mode: the mask register alone.
    if ((mr & 0x4u) != 0) pool = 0;
    if ((mr & 0x8u) != 0) flow_type &= ~0x3u;
    // The tag's CFI bit never takes part.
    vlan &= static_cast<std::uint16_t>(((mr & 0x1u) != 0 ? 0u : 0x0FFFu) | ((mr & 0x2u) != 0 ? 0u : 0xE000u));
    if ((mr & 0x10u) != 0) flex = {0, 0};
  }
  // The layout fixes the positions Classify relies on: destination at byte 4 (word 1), source at
  // byte 20 (word 5), inner MAC at byte 36 (word 9). Moving a field changes the hashes and
  // requires the same move in Classify.
  b[0] = pool;
  b[1] = flow_type;
  b[2] = static_cast<std::uint8_t>(vlan >> 8);
  b[3] = static_cast<std::uint8_t>(vlan);
  std::copy(dst.begin(), dst.end(), b.begin() + 4);
  std::copy(src.begin(), src.end(), b.begin() + 20);
  std::copy(inner.begin(), inner.end(), b.begin() + 36);
  b[42] = static_cast<std::uint8_t>(tunnel_type >> 8);
  b[43] = static_cast<std::uint8_t>(tunnel_type);
  for (unsigned k = 0; k < 4; ++k) b[44 + k] = static_cast<std::uint8_t>(tunnel_id >> (24 - 8 * k));
  b[48] = static_cast<std::uint8_t>(src_port >> 8);
  b[49] = static_cast<std::uint8_t>(src_port);
  b[50] = static_cast<std::uint8_t>(dst_port >> 8);
  b[51] = static_cast<std::uint8_t>(dst_port);
  b[52] = flex[0];
  b[53] = flex[1];
  std::array<std::uint32_t, 14> words{};
  for (unsigned i = 0; i < 14; ++i) words[i] = Load(&b[4 * i]);
  return words;
}

// Folds words 1-13 into one by XOR, then XORs in a shifted copy for each set key bit: bits 0-15
// select shifts of lo, bits 16-31 shifts of hi. A key with only bit 19 set returns bits 3-15 of
// hi.
std::uint32_t VarnSkimmet::BucketHash(const std::array<std::uint32_t, 14>& words, std::uint32_t key) {
  std::uint32_t folded = 0;
  for (unsigned i = 1; i < 14; ++i) folded ^= words[i];
  const std::uint32_t v = ByteSwap(words[0]);
  std::uint32_t hi = ByteSwap(folded);
  std::uint32_t lo = hi << 16 | hi >> 16;
  hi ^= v ^ (v >> 16);
  lo ^= v ^ (v << 16);
  std::uint32_t bucket = 0;
  for (unsigned n = 0; n < 16; ++n) {
    if ((key >> n) & 1u) bucket ^= lo >> n;
    if ((key >> (n + 16)) & 1u) bucket ^= hi >> n;
  }
  return bucket & 0x1FFFu;
}

// Computes bucket and signature in one pass, with the signature in bits 16-30 and the bucket in
// bits 0-14. The caller passes words 1-13 already folded by XOR as common_word.
std::uint32_t VarnSkimmet::SignatureHash(std::uint32_t first, std::uint32_t common_word, std::uint32_t bucket_key,
                                         std::uint32_t signature_key) {
  const std::uint32_t common_key = bucket_key & signature_key;
  const std::uint32_t v = ByteSwap(first);
  std::uint32_t hi = ByteSwap(common_word);
  std::uint32_t lo = hi << 16 | hi >> 16;
  hi ^= v ^ (v >> 16);
  std::uint32_t common = 0, bucket = 0, sig = 0;
  for (unsigned n = 0; n < 16; ++n) {
    // The first word enters lo after pass 0, so key bit 0 works on lo without it. The halves below
    // copy lo, so this has to stay ahead of them.
    if (n == 1) lo ^= v ^ (v << 16);
    const struct {
      std::uint32_t word;
      unsigned key_bit;
    } halves[2] = {{lo, n}, {hi, n + 16}};
    for (const auto& h : halves) {
      const std::uint32_t bit = 1u << h.key_bit;
      // A key bit set in both keys contributes the same value to both results, so it is gathered
      // once and merged at the end. The signature part shifts left instead: for n = 3, word bit 3
      // lands on bit 16, the signature's lowest bit.
      if (common_key & bit) common ^= h.word >> n;
      else if (bucket_key & bit) bucket ^= h.word >> n;
      else if (signature_key & bit) sig ^= h.word << (16 - n);
    }
  }
  return ((sig ^ (common << 16)) & 0x7FFF0000u) | ((bucket ^ common) & 0x7FFFu);
}

VarnSkimmetHit VarnSkimmet::Classify(const VarnSkimmetPacket& p) {
  Settle();
  VarnSkimmetHit hit;
  // A table that is not ready reports no match and counts no miss.
  if (!initialised_) return hit;
  const std::array<std::uint32_t, 14> w = HashInput(p);
  std::uint8_t bytes[56];
  for (unsigned i = 0; i < 14; ++i)
    for (unsigned k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<std::uint8_t>(w[i] >> (8 * k));
  const std::uint8_t flow_type = bytes[1] & 7u;
  if (perfect_) {
    const std::uint32_t bucket = BucketHash(w, reg(kBucketKey));
    // Rebuilds the port register layout, destination in the upper half: source 0x1234 and
    // destination 0x0050 give 0x00501234.
    const std::uint32_t ports = std::uint32_t{bytes[50]} << 24 | std::uint32_t{bytes[51]} << 16 |
                                std::uint32_t{bytes[48]} << 8 | bytes[49];
    // The flexible bytes share the VLAN register, the first one in bits 16-23 and the second in
    // bits 24-31.
    const std::uint32_t vlan = std::uint32_t{bytes[52]} << 16 | std::uint32_t{bytes[53]} << 24 |
                               std::uint32_t{bytes[2]} << 8 | bytes[3];
    const std::uint32_t tunnel_type = std::uint32_t{bytes[42]} << 8 | bytes[43];
    const std::uint32_t tunnel_id = std::uint32_t{bytes[44]} << 24 | std::uint32_t{bytes[45]} << 16 |
                                    std::uint32_t{bytes[46]} << 8 | bytes[47];
    for (const PerfectFilter& f : perfect_filters_) {
      // The packet side is masked but the filter holds what software wrote, so a filter with a bit
      // set in a masked-out field cannot match. The first match in list order wins.
      if (f.bucket != bucket || f.flow_type != flow_type || f.pool != (bytes[0] & 0x3Fu) || f.tunnel != p.tunnelled ||
          f.vlan != vlan)
        continue;
      // In cloud mode the inner MAC and tunnel fields replace addresses and ports. Bit 31 of the
      // high MAC register only says whether a tunnel type is present, not which one.
      if (cloud()) {
        if (f.cloud_mac != Load(&bytes[36]) || (f.cloud_mac_high & 0xFFFFu) != (bytes[40] | bytes[41] << 8u) ||
            ((f.cloud_mac_high >> 31) != 0) != (tunnel_type != 0) || f.tunnel_id != tunnel_id)
          continue;
      } else if (f.src != w[5] || f.dst != w[1] || f.ports != ports) {
        continue;
      }
      hit.matched = true;
      hit.dropped = f.drop;
      // Dropped packets report the drop queue from control bits 8-14 instead of the filter's
      // queue.
      hit.queue = f.drop ? static_cast<std::uint8_t>((control_ >> 8) & 0x7Fu) : f.queue;
      hit.soft_id = f.soft_id;
      break;
    }
  } else {
    std::uint32_t common = 0;
    for (unsigned i = 1; i < 14; ++i) common ^= w[i];
    const std::uint32_t h = SignatureHash(w[0], common, reg(kBucketKey), reg(kSignatureKey));
    for (const SignatureFilter& f : signature_filters_) {
      if (f.bucket == (h & 0x7FFFu) && f.signature == ((h >> 16) & 0x7FFFu) && f.flow_type == flow_type &&
          f.tunnel == p.tunnelled) {
        hit.matched = true;
        hit.queue = f.queue;
        break;
      }
    }
  }
  ++(hit.matched ? matched_ : missed_);
  return hit;
}

}  // namespace sim
