/*
 * Decides whether a received frame is accepted and which queue it goes to, keeping no state
 * between frames. TolvaClassify checks the destination address, then the VLAN table, and a frame
 * refused by either returns before any queue work. TolvaParseFrame then finds the header offsets
 * that the 5-tuple filters and the RSS hash rely on. The first source to give a queue wins, and
 * later ones cannot replace it.
 */
#include "sim/devices/tolva_rx_filter.h"

#include <array>

namespace sim {

namespace {

constexpr std::uint32_t kRarValid = 1u << 31;
constexpr std::uint16_t kVlanTpid = 0x8100;
constexpr unsigned kTupleFilters = 8;
constexpr unsigned kEtherTypeFilters = 8;
// Exactly enough for the longest input: 32 address bytes and 4 port bytes, plus the 4 extra that
// TolvaToeplitz demands.
constexpr std::size_t kTolvaRxFilterRssKeyBytes = 40;

// Queue-mode hash fields and the RSS type each one reports.
struct RssField {
  std::uint32_t enable;
  bool ipv4;
  std::uint8_t protocol;  // 0: addresses only
  std::uint8_t type;
};
// Order matters, because Rss takes the first row that fits: the port rows stand before the
// address-only row of the same IP version. TCP over IPv4 with bits 16 and 17 both set therefore
// reports type 1, not 2.
constexpr RssField kRssFields[] = {
    {1u << 16, true, 6, 1}, {1u << 22, true, 17, 6}, {1u << 17, true, 0, 2},
    {1u << 21, false, 6, 3}, {1u << 23, false, 17, 7}, {1u << 20, false, 0, 5},
};

// The caller must have checked that the frame holds at + 2 bytes.
std::uint16_t TolvaRxFilterBe16(std::span<const std::uint8_t> f, std::size_t at) {
  return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]);
}

std::uint32_t RarAddress(std::uint32_t entry) {
  return entry < 16 ? kTolvaRegRar + 8 * entry : kTolvaRegRarHigh16 + 8 * (entry - 16);
}

// The receive address that matches the destination: its pool, or nothing.
std::optional<std::uint32_t> MatchAddress(const std::uint8_t* destination, const TolvaFilterShape& shape,
                                          const TolvaRegisterReader& reg) {
  for (std::uint32_t i = 0; i < shape.receive_addresses; ++i) {
    const std::uint32_t high = reg(RarAddress(i) + 4);
    if ((high & kRarValid) == 0) continue;
    const std::uint32_t low = reg(RarAddress(i));
    // The address sits in the registers lowest byte first: low 0x33221100 with 0x5544 in the
    // bottom of high is 00:11:22:33:44:55.
    const std::array<std::uint8_t, 6> a = {static_cast<std::uint8_t>(low), static_cast<std::uint8_t>(low >> 8),
                                           static_cast<std::uint8_t>(low >> 16), static_cast<std::uint8_t>(low >> 24),
                                           static_cast<std::uint8_t>(high), static_cast<std::uint8_t>(high >> 8)};
    bool same = true;
    for (std::size_t k = 0; k < 6; ++k) same = same && a[k] == destination[k];
    if (!same) continue;
    const std::uint32_t field = (high >> 18) & 0xFF;
    // With pool_bits the lowest set bit names the pool, so a field of 0x0C gives pool 2; without
    // it the same field is pool 12.
    if (!shape.pool_bits) return field;
    for (std::uint32_t bit = 0; bit < 8; ++bit)
      if ((field & (1u << bit)) != 0) return bit;
    // No pool bit set still counts as a match, in pool 0; an empty result would mean that no
    // address matched.
    return 0u;
  }
  return std::nullopt;
}

bool Rss(std::span<const std::uint8_t> frame, const TolvaFrameLayout& l, std::uint32_t mrqc,
         const TolvaRegisterReader& reg, TolvaRxVerdict* v) {
  for (const RssField& field : kRssFields) {
    if ((mrqc & field.enable) == 0 || field.ipv4 != l.ipv4) continue;
    if (field.protocol != 0 && field.protocol != l.protocol) continue;
    const std::size_t addresses = l.ipv4 ? 8 : 32;
    // Source and destination addresses are adjacent in both headers, starting at byte 12 for IPv4
    // and 8 for IPv6, so one copy takes both.
    const std::size_t from = l.l3 + (l.ipv4 ? 12 : 8);
    const bool ports = field.protocol != 0;
    // Moves on to the next row instead of giving up, so a frame cut off before its ports can still
    // be hashed by addresses alone.
    if (from + addresses > frame.size() || (ports && l.l4 + 4 > frame.size())) continue;
    std::vector<std::uint8_t> input(frame.begin() + static_cast<std::ptrdiff_t>(from),
                                    frame.begin() + static_cast<std::ptrdiff_t>(from + addresses));
    if (ports) input.insert(input.end(), frame.begin() + static_cast<std::ptrdiff_t>(l.l4),
                            frame.begin() + static_cast<std::ptrdiff_t>(l.l4 + 4));
    std::array<std::uint8_t, kTolvaRxFilterRssKeyBytes> key{};
    for (std::size_t k = 0; k < key.size(); ++k)
      key[k] = static_cast<std::uint8_t>(reg(kTolvaRegRssKey + 4 * static_cast<std::uint32_t>(k / 4)) >> (8 * (k % 4)));
    v->rss_hash = TolvaToeplitz(key, input);
    v->rss_type = field.type;
    return true;
  }
  return false;
}

}  // namespace

std::uint32_t TolvaToeplitz(std::span<const std::uint8_t> key, std::span<const std::uint8_t> input) {
  // Each input bit shifts one more key bit into the 32-bit window, so the key must reach 4 bytes
  // past the input. This check also keeps key[i + 4] in range.
  if (key.size() < input.size() + 4) return 0;
  std::uint32_t result = 0;
  std::uint32_t window = static_cast<std::uint32_t>(key[0]) << 24 | key[1] << 16 | key[2] << 8 | key[3];
  for (std::size_t i = 0; i < input.size(); ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      if ((input[i] >> bit & 1) != 0) result ^= window;
      window = window << 1 | ((key[i + 4] >> bit) & 1u);
    }
  }
  return result;
}

// Picks 12 bits out of the last two address bytes. For 01:00:5E:00:00:01, offset 0 gives 0x010 and
// offset 3 gives 0x100.
std::uint32_t TolvaMulticastHash(const std::uint8_t* d, unsigned offset) {
  static constexpr unsigned kShift[4] = {4, 3, 2, 0};
  const unsigned s = kShift[offset & 3];
  return ((d[4] >> s) | static_cast<std::uint32_t>(d[5]) << (8 - s)) & 0xFFF;
}

// Writes out only on success. A tag moves l3 from 14 to 18. l4 may equal the frame's size, so
// callers check the length before reading ports.
bool TolvaParseFrame(std::span<const std::uint8_t> frame, TolvaFrameLayout* out) {
  if (frame.size() < 14) return false;
  std::size_t at = 12;
  std::uint16_t type = TolvaRxFilterBe16(frame, at);
  if (type == kVlanTpid) {
    if (frame.size() < 18) return false;
    at += 4;
    type = TolvaRxFilterBe16(frame, at);
  }
  TolvaFrameLayout l;
  l.l3 = at + 2;
  if (type == 0x0800) {
    if (frame.size() < l.l3 + 20 || (frame[l.l3] >> 4) != 4) return false;
    // The header length field counts 4-byte words: a first byte of 0x46 gives 24 bytes, which puts
    // l4 past the options.
    const std::size_t ihl = std::size_t{frame[l.l3] & 0xFu} * 4;
    if (ihl < 20 || frame.size() < l.l3 + ihl) return false;
    l.ipv4 = true;
    l.protocol = frame[l.l3 + 9];
    l.l4 = l.l3 + ihl;
  } else if (type == 0x86DD) {
    if (frame.size() < l.l3 + 40) return false;
    // Extension headers are not walked: protocol is the first next-header value and l4 is always
    // 40 bytes after l3.
    l.protocol = frame[l.l3 + 6];
    l.l4 = l.l3 + 40;
  } else {
    return false;
  }
  *out = l;
  return true;
}

TolvaRxVerdict TolvaClassify(std::span<const std::uint8_t> frame, const TolvaFilterShape& shape,
                             const TolvaRegisterReader& reg) {
  TolvaRxVerdict v;
  if (frame.size() < 14) return v;
  const std::uint32_t rctl = reg(kTolvaRegRctl);
  const std::uint8_t* d = frame.data();
  v.broadcast = d[0] == 0xFF && d[1] == 0xFF && d[2] == 0xFF && d[3] == 0xFF && d[4] == 0xFF && d[5] == 0xFF;
  v.multicast = !v.broadcast && (d[0] & 1) != 0;

  // Destination address.
  const std::optional<std::uint32_t> pool = MatchAddress(d, shape, reg);
  if (v.broadcast) {
    // A matching receive address does not admit a broadcast frame; only these two control bits do.
    v.accept = (rctl & (kTolvaRctlBroadcast | kTolvaRctlMulticastPromiscuous)) != 0;
  } else if (v.multicast) {
    const std::uint32_t bit = TolvaMulticastHash(d, (rctl >> 12) & 3);
    // The upper 7 bits of the hash pick the register and the lower 5 the bit: 0x123 is bit 3 of
    // 0x5224.
    v.accept = (rctl & kTolvaRctlMulticastPromiscuous) != 0 ||
               (reg(kTolvaRegMta + 4 * (bit >> 5)) >> (bit & 31) & 1) != 0 || pool.has_value();
  } else {
    v.accept = (rctl & kTolvaRctlUnicastPromiscuous) != 0 || pool.has_value();
  }
  if (!v.accept) return v;

  // VLAN filter: tagged frames need their VLAN's bit.
  if (TolvaRxFilterBe16(frame, 12) == kVlanTpid && frame.size() >= 18) {
    // The whole tag is reported, but only its low 12 bits index the table: VLAN 100 is bit 4 of
    // 0x560C.
    v.vlan = TolvaRxFilterBe16(frame, 14);
    const std::uint32_t vid = *v.vlan & 0xFFF;
    if ((rctl & kTolvaRctlVlanFilter) != 0 && (reg(kTolvaRegVfta + 4 * (vid >> 5)) >> (vid & 31) & 1) == 0) {
      v.accept = false;
      return v;
    }
  }

  TolvaFrameLayout l;
  const bool ip = TolvaParseFrame(frame, &l);
  if (ip) {
    v.packet_type = static_cast<std::uint16_t>(l.ipv4 ? 0x1 : 0x4);
    if (l.protocol == 6) v.packet_type |= 0x10;
    if (l.protocol == 17) v.packet_type |= 0x20;
  }
  const std::uint16_t ethertype = TolvaRxFilterBe16(frame, v.vlan ? 16 : 12);

  // Queue: 5-tuple filters, then EtherType filters, then pools or RSS.
  const std::uint32_t mrqc = reg(kTolvaRegMrqc);
  const std::uint32_t mode = mrqc & 7;
  std::optional<std::uint32_t> steered;
  if (shape.filters) {
    const bool ports = ip && (l.protocol == 6 || l.protocol == 17) && l.l4 + 4 <= frame.size();
    // The lowest-numbered matching filter wins. A filter that compares the port cannot match
    // unless the frame is TCP or UDP and long enough to hold its ports.
    for (unsigned n = 0; n < kTupleFilters && !steered && ip; ++n) {
      const std::uint32_t tuple = reg(kTolvaRegTupleQueue + 4 * n);
      if (tuple == 0) continue;
      const std::uint32_t port = reg(kTolvaRegTuplePort + 4 * n);
      const bool protocol_ok = (tuple & (1u << 28)) != 0 || (tuple & 0xFF) == l.protocol;
      const bool port_ok = (port & (1u << 17)) != 0 ||
                           (ports && static_cast<std::uint32_t>(frame[l.l4 + 2] | frame[l.l4 + 3] << 8) == (port & 0xFFFF));
      if (protocol_ok && port_ok) steered = (tuple >> 16) & 7;
    }
    for (unsigned n = 0; n < kEtherTypeFilters && !steered; ++n) {
      const std::uint32_t filter = reg(kTolvaRegEtherType + 4 * n);
      if ((filter & (1u << 31)) != 0 && (filter & 0xFFFF) == ethertype) {
        steered = (filter >> 16) & 7;
        v.ethertype_filter = static_cast<std::uint8_t>(n);
      }
    }
  }
  // Rss runs before steered is tested, so the hash and type are reported even when a filter has
  // already chosen the queue.
  if ((mode == 1 || mode == 2) && ip && Rss(frame, l, mrqc, reg, &v) && !steered) {
    const std::uint32_t entry = v.rss_hash & 0x7F;
    // Hash bits 0-6 select the entry: 0x4D is byte 1 of the register at 0x5C4C.
    steered = (reg(kTolvaRegReta + (entry & 0x7C)) >> ((entry & 3) * 8)) & 0xF;
  }
  if (mode == 3 && pool && !steered) {
    steered = *pool;
    v.pool = *pool;
  }
  // Wraps the choice into the queues that exist, so 5 with 4 queues becomes 1; with nothing
  // steered, or no queues, it is 0.
  v.queue = steered && shape.queues > 0 ? *steered % shape.queues : 0;
  return v;
}

}  // namespace sim
