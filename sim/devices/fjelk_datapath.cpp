/*
 * Moves frames between descriptor rings in host memory, a switch and the port. A transmit tail
 * write runs ProcessTx, which gathers a packet; FinishPacket completes its descriptors, applies
 * the offloads and passes each frame to Dispatch, where the switch picks local VSIs, the port or
 * both. Frames from the port enter at FromPort, and both directions end in DeliverToVsi and
 * Receive. All this happens inside the triggering call, with no queue worker behind it. A queue
 * finds its ring through a context in host memory, so segment entries and contexts must be in
 * place before it is enabled.
 */
#include "sim/devices/fjelk_datapath.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "sim/clock.h"

namespace sim {

namespace {

// The port sends at 40 Gb/s.
constexpr std::uint64_t kFjelkLineMbps = 40000;

constexpr std::uint32_t kSdBytes = 0x200000;
constexpr std::uint32_t kPageBytes = 4096;
// 512 pages of 4096 bytes make up one 0x200000-byte segment, and 512 entries of 8 bytes fill
// exactly one page.
constexpr std::uint32_t kPdsPerSd = 512;
constexpr std::size_t kTxDescriptorBytes = 16;
constexpr std::size_t kFcsBytes = 4;
// With the 4 FCS bytes this makes the 64-byte Ethernet minimum that FromPort insists on.
constexpr std::size_t kMinFrameNoFcs = 60;
constexpr std::size_t kWireBacklog = 4096;
constexpr std::uint32_t kStatsFirst = 0x300000;
constexpr std::uint32_t kStatsEnd = 0x370000;
// Each block register covers 128 queues, so 12 blocks make 1536 flags.
constexpr std::uint32_t kPreDisableBlocks = 12;

// Transmit descriptor quadword 1.
constexpr std::uint64_t kTypeMask = 0xF;
constexpr std::uint64_t kTypeData = 0x0;
constexpr std::uint64_t kTypeContext = 0x1;
// Fills the whole type field, so a completed descriptor can be taken for neither a data nor a
// context descriptor.
constexpr std::uint64_t kTypeDone = 0xF;
constexpr std::uint64_t kCmdEop = 0x10;
constexpr std::uint64_t kCmdReport = 0x20;
constexpr std::uint64_t kCmdCrc = 0x40;
constexpr std::uint64_t kCmdVlan = 0x80;
// The same bit as kCmdEop: what it means depends on the descriptor type, so test the type first.
constexpr std::uint64_t kContextTso = 0x10;

// Receive write-back quadword 1.
constexpr std::uint64_t kRxDone = 0x1;
constexpr std::uint64_t kRxEop = 0x2;
constexpr std::uint64_t kRxTag = 0x4;
constexpr std::uint64_t kRxChecked = 0x8;
constexpr std::uint64_t kRxHashValid = 0x3000;
constexpr unsigned kRxErrorShift = 19;
constexpr unsigned kRxPtypeShift = 30;
constexpr unsigned kRxLengthShift = 38;
// Positions within the error field, which starts at kRxErrorShift: the CRC error lands in bit 19,
// IP in bit 22 and L4 in bit 23.
constexpr std::uint32_t kErrCrc = 0x01;
constexpr std::uint32_t kErrIp = 0x08;
constexpr std::uint32_t kErrL4 = 0x10;

std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
void PutBe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
std::uint32_t Be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
void PutBe32(std::uint8_t* p, std::uint32_t v) {
  PutBe16(p, static_cast<std::uint16_t>(v >> 16));
  PutBe16(p + 2, static_cast<std::uint16_t>(v));
}
// Put together byte by byte, so neither the machine's byte order nor the buffer's alignment
// matters.
std::uint64_t Le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
void PutLe64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Bits [first, first + width) of a little-endian bit field.
std::uint64_t Bits(const std::vector<std::uint8_t>& ctx, unsigned first, unsigned width) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) {
    const unsigned bit = first + i;
    // Bits past the end of the context read as zero. As an example of the position, bit 161 is bit
    // 1 of byte 20.
    if (bit / 8 >= ctx.size()) break;
    if ((ctx[bit / 8] >> (bit % 8)) & 1u) v |= std::uint64_t{1} << i;
  }
  return v;
}

// Works least significant bit first, so the polynomial must be given in its bit-reversed form.
// Ethernet and SCTP differ in nothing but that constant.
std::uint32_t Crc32(const std::uint8_t* p, std::size_t n, std::uint32_t poly) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1u) ? poly : 0u);
  }
  return ~crc;
}
constexpr std::uint32_t kEthernetPoly = 0xEDB88320u;
constexpr std::uint32_t kCastagnoliPoly = 0x82F63B78u;

// Stored least significant byte first. Padding, tags and checksums must be finished before this,
// since the value covers every byte present.
void AppendFcs(std::vector<std::uint8_t>& frame) {
  const std::uint32_t crc = Crc32(frame.data(), frame.size(), kEthernetPoly);
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
}
bool FcsGood(const std::vector<std::uint8_t>& frame) {
  // A frame too short to hold an FCS counts as bad, which also keeps the subtraction below from
  // wrapping.
  if (frame.size() < kFcsBytes) return false;
  const std::size_t n = frame.size() - kFcsBytes;
  const std::uint32_t crc = Crc32(frame.data(), n, kEthernetPoly);
  for (int i = 0; i < 4; ++i)
    if (frame[n + static_cast<std::size_t>(i)] != static_cast<std::uint8_t>(crc >> (8 * i))) return false;
  return true;
}

// Ones' complement sum folded to 16 bits (not inverted).
std::uint32_t SumWords(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += Be16(p + i);
  // An odd last byte is the high half of a word padded with zero: 0xAB adds 0xAB00. A sum to be
  // continued must therefore cover an even number of bytes.
  if (n & 1u) sum += static_cast<std::uint32_t>(p[n - 1]) << 8;
  return sum;
}
// Needs a loop because a fold can carry again: 0x1FFFF becomes 0x10000, then 1.
std::uint16_t Fold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

// Where a frame's layers sit.
struct Layers {
  // Offset of the layer 3 header. The L4 fields below mean something only when ipv4 or ipv6 is
  // set.
  std::size_t l3 = 0;
  std::uint16_t ethertype = 0;
  std::optional<std::uint16_t> tag;
  bool ipv4 = false, ipv6 = false;
  std::size_t l4 = 0;
  std::uint8_t protocol = 0;
  bool fragment = false;
  std::size_t l4_length = 0;  // from the IP lengths, bounded by the frame
};

// Looks at the first end bytes, which lets callers leave the FCS out. Each length is tested before
// the bytes are read; a header that is cut short or malformed ends the parse with both IP flags
// false and what was found so far kept.
Layers Parse(const std::vector<std::uint8_t>& f, std::size_t end) {
  Layers l;
  if (end < 14) return l;
  std::size_t off = 12;
  std::uint16_t type = Be16(&f[off]);
  if ((type == 0x8100 || type == 0x88A8) && end >= off + 6) {
    // The outer tag is the one reported. A second 0x8100 tag is stepped over so that the layers
    // behind it are still found.
    l.tag = Be16(&f[off + 2]);
    off += 4;
    type = Be16(&f[off]);
    if (type == 0x8100 && end >= off + 6) {
      off += 4;
      type = Be16(&f[off]);
    }
  }
  l.ethertype = type;
  l.l3 = off + 2;
  if (type == 0x0800 && end >= l.l3 + 20) {
    // The low nibble counts 4-byte words: 5 means 20 bytes.
    const std::size_t ihl = std::size_t{f[l.l3] & 0x0Fu} * 4;
    const std::size_t total = Be16(&f[l.l3 + 2]);
    if ((f[l.l3] >> 4) != 4 || ihl < 20 || end < l.l3 + ihl) return l;
    l.ipv4 = true;
    l.protocol = f[l.l3 + 9];
    // The mask takes in the more-fragments flag and the offset but not don't-fragment, so an
    // ordinary packet with 0x4000 here is no fragment.
    l.fragment = (Be16(&f[l.l3 + 6]) & 0x3FFF) != 0;
    l.l4 = l.l3 + ihl;
    // Uses the IP length to leave Ethernet padding out. In a 60-byte frame with total length 40,
    // 26 bytes follow the IP header but 20 belong to L4. A total length below the header length
    // gives zero.
    l.l4_length = std::min(total >= ihl ? total - ihl : 0, end - l.l4);
  } else if (type == 0x86DD && end >= l.l3 + 40) {
    l.ipv6 = true;
    l.protocol = f[l.l3 + 6];
    l.l4 = l.l3 + 40;
    // Just a fragment header directly behind the fixed header is followed; with other extension
    // headers, protocol holds that header's number and no L4 is recognised.
    if (l.protocol == 44 && end >= l.l4 + 8) {  // fragment header
      l.fragment = true;
      l.protocol = f[l.l4];
      l.l4 += 8;
    }
    const std::size_t payload = Be16(&f[l.l3 + 4]);
    // The IPv6 payload length counts the fragment header as well, so its 8 bytes have to come off
    // the L4 length.
    const std::size_t header_extra = l.l4 - (l.l3 + 40);
    l.l4_length = std::min(payload >= header_extra ? payload - header_extra : 0, end - l.l4);
  }
  return l;
}

// Pseudo-header sum for an L4 checksum.
std::uint32_t PseudoSum(const std::vector<std::uint8_t>& f, std::size_t ip, bool ipv6, std::uint8_t protocol,
                        std::size_t length) {
  // Covers both addresses: 32 bytes from offset 8 in IPv6, 8 bytes from offset 12 in IPv4. Both
  // halves of the length are added because IPv6 uses a 32-bit length here; for IPv4 the upper half
  // is zero.
  std::uint32_t sum = ipv6 ? SumWords(&f[ip + 8], 32) : SumWords(&f[ip + 12], 8);
  sum += protocol;
  sum += static_cast<std::uint32_t>(length >> 16);
  sum += static_cast<std::uint32_t>(length & 0xFFFF);
  return sum;
}

// Zero means there is no known checksum field. For SCTP the offset is that of a 4-byte CRC, which
// needs its own code and not the ones' complement sum.
std::size_t ChecksumOffset(std::uint8_t protocol) {
  switch (protocol) {
    case 6: return 16;
    case 17: return 6;
    case 132: return 8;
    default: return 0;
  }
}

// Fills the L4 checksum of a segment that starts at l4 and runs length bytes.
void FillL4(std::vector<std::uint8_t>& f, std::size_t ip, bool ipv6, std::uint8_t protocol, std::size_t l4,
            std::size_t length) {
  if (l4 + length > f.size()) return;
  if (protocol == 132) {
    if (length < 12) return;
    // The CRC is defined over the packet with this field zero, so it is cleared before the sum is
    // taken.
    std::memset(&f[l4 + 8], 0, 4);
    const std::uint32_t crc = Crc32(&f[l4], length, kCastagnoliPoly);
    for (int i = 0; i < 4; ++i) f[l4 + 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    return;
  }
  const std::size_t at = ChecksumOffset(protocol);
  if (at == 0 || length < at + 2) return;
  // Whatever the sender left in the field, such as a partial sum, is thrown away; the pseudo
  // header is summed afresh from the frame.
  PutBe16(&f[l4 + at], 0);
  std::uint16_t sum = static_cast<std::uint16_t>(~Fold(SumWords(&f[l4], length, PseudoSum(f, ip, ipv6, protocol, length))));
  // Zero in a UDP header says "no checksum", so a result of zero is sent as 0xFFFF, which is its
  // equal in ones' complement.
  if (protocol == 17 && sum == 0) sum = 0xFFFF;
  PutBe16(&f[l4 + at], sum);
}

// Here length is the header length alone, options included. A header that is too short or runs
// past the frame is left unchanged.
void FillIpv4(std::vector<std::uint8_t>& f, std::size_t ip, std::size_t length) {
  if (ip + length > f.size() || length < 20) return;
  PutBe16(&f[ip + 10], 0);
  PutBe16(&f[ip + 10], static_cast<std::uint16_t>(~Fold(SumWords(&f[ip], length))));
}

// The transmit offloads a data descriptor asks for.
struct Offload {
  std::size_t mac = 0, ip = 0, l4 = 0;  // header lengths in bytes
  unsigned ip_type = 0;                // 1 IPv6, 2 IPv4, 3 IPv4 with checksum
  unsigned l4_type = 0;                // 1 TCP, 2 SCTP, 3 UDP
  std::size_t outer_ip = 0, tunnel = 0;
  unsigned outer_ip_type = 0;
};

// The fields count units, not bytes: MAC length in 2-byte units, IP and L4 in 4-byte units. Values
// 7, 5 and 5 stand for 14, 20 and 20 bytes. The tunnel fields come from the context descriptor and
// stay zero without one.
Offload OffloadOf(std::uint64_t qw1, const std::optional<std::array<std::uint64_t, 2>>& context) {
  Offload o;
  o.mac = ((qw1 >> 16) & 0x7F) * 2;
  o.ip = ((qw1 >> 23) & 0x7F) * 4;
  o.l4 = ((qw1 >> 30) & 0xF) * 4;
  o.ip_type = static_cast<unsigned>((qw1 >> 9) & 3);
  o.l4_type = static_cast<unsigned>((qw1 >> 12) & 3);
  if (context) {
    const auto tunnelling = static_cast<std::uint32_t>((*context)[0]);
    o.outer_ip_type = tunnelling & 3u;
    if (o.outer_ip_type != 0) {
      o.outer_ip = ((tunnelling >> 2) & 0x7Fu) * 4;
      o.tunnel = ((tunnelling >> 12) & 0x7Fu) * 2;
    }
  }
  return o;
}

std::uint8_t ProtocolOf(unsigned l4_type) {
  switch (l4_type) {
    case 1: return 6;
    case 2: return 132;
    case 3: return 17;
    default: return 0;
  }
}

// Checksums of one frame (no FCS yet) as the offload fields ask.
void ApplyChecksums(std::vector<std::uint8_t>& f, const Offload& o) {
  // Finds the header the inner offload fields refer to. With a 14-byte MAC header, a 20-byte outer
  // IP header and 30 tunnel bytes, the inner IP header starts at 64.
  std::size_t ip = o.mac;
  if (o.outer_ip_type != 0) {
    if (o.outer_ip_type == 3) FillIpv4(f, o.mac, o.outer_ip);
    ip = o.mac + o.outer_ip + o.tunnel;
  }
  if (ip >= f.size()) return;
  if (o.ip_type == 3) FillIpv4(f, ip, o.ip);
  const std::uint8_t protocol = ProtocolOf(o.l4_type);
  // The pseudo header depends on the IP version, so an L4 checksum cannot be made without an IP
  // type.
  if (protocol == 0 || o.ip_type == 0) return;
  const bool ipv6 = o.ip_type == 1;
  const std::size_t l4 = ip + o.ip;
  if (l4 > f.size()) return;
  // Starts with everything behind the L4 offset and is then cut to what the IP length claims, so
  // trailing bytes that are not part of the packet stay out of the checksum.
  std::size_t length = f.size() - l4;
  if (!ipv6 && ip + 4 <= f.size()) {
    const std::size_t total = Be16(&f[ip + 2]);
    if (total >= o.ip) length = std::min(length, total - o.ip);
  } else if (ipv6 && ip + 6 <= f.size()) {
    const std::size_t payload = Be16(&f[ip + 4]);
    // o.ip may cover extension headers, which the IPv6 payload length includes; the part beyond
    // the fixed 40 bytes is taken off again.
    const std::size_t extra = o.ip >= 40 ? o.ip - 40 : 0;
    if (payload >= extra) length = std::min(length, payload - extra);
  }
  FillL4(f, ip, ipv6, protocol, l4, length);
}

// Segments of a TSO packet: headers repeated, payload cut at the MSS.
std::vector<std::vector<std::uint8_t>> Segment(const std::vector<std::uint8_t>& f, const Offload& o,
                                               std::size_t payload, std::size_t mss) {
  std::vector<std::vector<std::uint8_t>> out;
  // The frame must not carry an FCS yet, as all bytes behind the headers count as payload. It
  // comes back whole when there is no MSS or nothing follows the headers.
  const std::size_t ip = o.outer_ip_type != 0 ? o.mac + o.outer_ip + o.tunnel : o.mac;
  const std::size_t headers = ip + o.ip + o.l4;
  if (mss == 0 || headers >= f.size()) {
    out.push_back(f);
    return out;
  }
  // The payload length is the descriptor's claim, so it is limited to the bytes that were really
  // gathered.
  payload = std::min(payload, f.size() - headers);
  const bool ipv6 = o.ip_type == 1;
  const std::uint8_t protocol = ProtocolOf(o.l4_type);
  const std::size_t l4 = ip + o.ip;
  const std::uint16_t id = ip + 6 <= f.size() ? Be16(&f[ip + 4]) : 0;
  const std::uint32_t sequence = (protocol == 6 && l4 + 8 <= f.size()) ? Be32(&f[l4 + 4]) : 0;
  // Rounds up: 3000 bytes at an MSS of 1460 give three segments of 1460, 1460 and 80. A zero
  // payload still gives one segment with headers alone.
  const std::size_t segments = payload == 0 ? 1 : (payload + mss - 1) / mss;
  for (std::size_t i = 0; i < segments; ++i) {
    const std::size_t first = i * mss;
    const std::size_t n = std::min(mss, payload - std::min(first, payload));
    std::vector<std::uint8_t> s(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(headers));
    s.insert(s.end(), f.begin() + static_cast<std::ptrdiff_t>(headers + first),
             f.begin() + static_cast<std::ptrdiff_t>(headers + first + n));
    const bool last = i + 1 == segments;
    if (!ipv6 && o.ip_type != 0) {
      // The IPv4 length counts its own header: 20 + 20 + 1460 = 1500. The identification below
      // goes up by one per segment, so that each is a packet of its own.
      PutBe16(&s[ip + 2], static_cast<std::uint16_t>(o.ip + o.l4 + n));
      PutBe16(&s[ip + 4], static_cast<std::uint16_t>(id + i));
    } else if (ipv6) {
      // The IPv6 length leaves out the fixed 40-byte header but counts extension headers, hence
      // the subtraction.
      PutBe16(&s[ip + 4], static_cast<std::uint16_t>(o.ip - 40 + o.l4 + n));
    }
    if (protocol == 6 && l4 + 14 <= s.size()) {
      // The offset of this segment's data moves the sequence number on; 32-bit wraparound is what
      // TCP expects.
      PutBe32(&s[l4 + 4], static_cast<std::uint32_t>(sequence + first));
      std::uint8_t flags = s[l4 + 13];
      if (!last) flags = static_cast<std::uint8_t>(flags & ~0x09u);   // FIN, PSH only on the last
      if (i != 0) flags = static_cast<std::uint8_t>(flags & ~0x80u);  // CWR only on the first
      s[l4 + 13] = flags;
    } else if (protocol == 17 && l4 + 6 <= s.size()) {
      PutBe16(&s[l4 + 4], static_cast<std::uint16_t>(o.l4 + n));
    }
    if (o.outer_ip_type != 0 && o.mac + 4 <= s.size()) {
      // The outer IP length follows the segment too.
      PutBe16(&s[o.mac + 2], static_cast<std::uint16_t>(s.size() - o.mac));
    }
    // Has to come last, since the checksums cover the lengths, identification, sequence number and
    // flags changed above.
    ApplyChecksums(s, o);
    out.push_back(std::move(s));
  }
  return out;
}

// IPv6 codes are the IPv4 ones plus 66, so TCP is 26 or 92. Fragments are sorted out before the
// protocol is looked at.
std::uint8_t PacketType(const Layers& l) {
  if (l.ipv4 || l.ipv6) {
    const std::uint8_t base = l.ipv4 ? 0 : 66;
    if (l.fragment) return static_cast<std::uint8_t>(22 + base);
    switch (l.protocol) {
      case 17: return static_cast<std::uint8_t>(24 + base);
      case 6: return static_cast<std::uint8_t>(26 + base);
      case 132: return static_cast<std::uint8_t>(27 + base);
      case 1:
      case 58: return static_cast<std::uint8_t>(28 + base);
      default: return static_cast<std::uint8_t>(23 + base);
    }
  }
  if (l.ethertype == 0x0806) return 11;
  if (l.ethertype == 0x88F7) return 2;
  return 1;
}

// Checks the IP header and L4 checksums of a received frame (without FCS).
std::uint32_t ChecksumErrors(const std::vector<std::uint8_t>& f, const Layers& l, bool* checked) {
  std::uint32_t errors = 0;
  *checked = false;
  if (l.ipv4) {
    *checked = true;
    const std::size_t ihl = std::size_t{f[l.l3] & 0x0Fu} * 4;
    // A header summed together with its stored checksum gives 0xFFFF when intact, so the field
    // need not be cleared.
    if (Fold(SumWords(&f[l.l3], ihl)) != 0xFFFF) errors |= kErrIp;
  }
  if ((l.ipv4 || l.ipv6) && !l.fragment && (l.protocol == 6 || l.protocol == 17)) {
    const std::size_t at = ChecksumOffset(l.protocol);
    // The checksum field itself must lie within the L4 data before it can be read. A shorter
    // packet is left unchecked and is not reported as an error.
    if (l.l4_length >= at + 2) {
      *checked = true;
      // A zero UDP checksum over IPv4 means the sender made none. Over IPv6 the same zero gets no
      // such excuse.
      const bool unused = l.protocol == 17 && l.ipv4 && Be16(&f[l.l4 + at]) == 0;
      const std::uint32_t sum = SumWords(&f[l.l4], l.l4_length, PseudoSum(f, l.l3, l.ipv6, l.protocol, l.l4_length));
      if (!unused && Fold(sum) != 0xFFFF) errors |= kErrL4;
    }
  }
  if ((l.ipv4 || l.ipv6) && !l.fragment && l.protocol == 132 && l.l4_length >= 12 &&
      l.l4 + l.l4_length <= f.size()) {
    // SCTP: the CRC32c over the packet with its checksum field zero, stored
    // least significant byte first.
    *checked = true;
    // Works on a copy, because clearing the CRC field in place would change the frame the host
    // receives.
    std::vector<std::uint8_t> packet(f.begin() + static_cast<std::ptrdiff_t>(l.l4),
                                     f.begin() + static_cast<std::ptrdiff_t>(l.l4 + l.l4_length));
    std::uint32_t stored = 0;
    for (int i = 3; i >= 0; --i) stored = stored << 8 | packet[8 + static_cast<std::size_t>(i)];
    std::memset(&packet[8], 0, 4);
    if (Crc32(packet.data(), packet.size(), kCastagnoliPoly) != stored) errors |= kErrL4;
  }
  return errors;
}

// Every set input bit, taken from the most significant down, XORs in the 32 key bits that start at
// its own position. An input of 0x80 thus hashes to the first 32 bits of the key. Key bits past
// the end count as zero.
std::uint32_t Toeplitz(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& input) {
  std::uint32_t hash = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    for (int b = 7; b >= 0; --b) {
      if ((input[i] >> b) & 1u) {
        const std::size_t bit = i * 8 + static_cast<std::size_t>(7 - b);
        std::uint32_t window = 0;
        for (std::size_t k = 0; k < 32; ++k) {
          const std::size_t kb = bit + k;
          const std::uint8_t byte = kb / 8 < key.size() ? key[kb / 8] : 0;
          window = window << 1 | ((byte >> (7 - kb % 8)) & 1u);
        }
        hash ^= window;
      }
    }
  }
  return hash;
}

std::vector<std::uint8_t> LldpFrame(const FjelkMac& mac) {
  std::vector<std::uint8_t> f = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
  f.insert(f.end(), mac.begin(), mac.end());
  f.push_back(0x88);
  f.push_back(0xCC);
  // Chassis id (MAC), port id (local), TTL 120, end.
  f.insert(f.end(), {0x02, 0x07, 0x04});
  f.insert(f.end(), mac.begin(), mac.end());
  f.insert(f.end(), {0x04, 0x02, 0x07, 0x31, 0x06, 0x02, 0x00, 0x78, 0x00, 0x00});
  // The TLVs end at byte 33, so zeros fill the frame up to 60 before the FCS makes it 64.
  f.resize(std::max(f.size(), kMinFrameNoFcs), 0);
  AppendFcs(f);
  return f;
}

}  // namespace

FjelkDatapath::FjelkDatapath(FjelkDatapathConfig config, FjelkSwitch& fabric, FjelkDatapathHost host)
    : config_(config), switch_(fabric), host_(std::move(host)) {
  // Also gives pre_disabled_ its size, without which a pre-disable write would index an empty
  // vector.
  Reset();
}

// Forgets the queues, segment entries and pre-disable state. Counters, stuck-queue settings and
// frames waiting on the wire survive.
void FjelkDatapath::Reset() {
  tx_.clear();
  rx_.clear();
  sd_.fill(0);
  pre_disabled_.assign(std::size_t{kPreDisableBlocks} * 128, false);
  pre_disable_words_.clear();
}

// Takes effect at the next enable request; a queue already running is not stopped.
void FjelkDatapath::SetStuckQueueEnable(bool transmit, std::uint32_t queue, bool stuck) {
  stuck_[{transmit, queue}] = stuck;
}

void FjelkDatapath::SetCaptureFile(std::filesystem::path path) {
  capture_.SetPath(path.string());
}

std::uint64_t FjelkDatapath::Counter(std::uint32_t low_register) const {
  auto it = counters_.find(low_register);
  return it == counters_.end() ? 0 : it->second;
}

// Lets a register read look at a queue that was never touched without creating an entry for it.
// Such queues all share one default object.
const FjelkDatapath::TxQueue& FjelkDatapath::TxOrIdle(std::uint32_t q) const {
  static const TxQueue idle;
  auto it = tx_.find(q);
  return it == tx_.end() ? idle : it->second;
}

const FjelkDatapath::RxQueue& FjelkDatapath::RxOrIdle(std::uint32_t q) const {
  static const RxQueue idle;
  auto it = rx_.find(q);
  return it == rx_.end() ? idle : it->second;
}

// Turns a queue number of this function into a device-wide one. The first-queue field counts only
// with bit 31 set: 0x80000100 makes queue 3 into 0x103.
std::uint32_t FjelkDatapath::Absolute(std::uint32_t q) const {
  const std::uint32_t alloc = host_.peek(kFjelkRegQueueAlloc);
  return ((alloc & 0x80000000u) ? (alloc & 0x7FFu) : 0u) + q;
}

// Returns false, with *value untouched, for an offset this class does not handle.
bool FjelkDatapath::Read(std::uint32_t offset, std::uint32_t* value) {
  const std::uint32_t queues = config_.queues;
  // Matches aligned offsets in a half-open range of 4-byte registers and yields the register's
  // index in it.
  auto in = [&](std::uint32_t base, std::uint32_t count, std::uint32_t* index) {
    if (offset < base || offset >= base + 4 * count || (offset & 3u) != 0) return false;
    *index = (offset - base) / 4;
    return true;
  };
  std::uint32_t i = 0;
  if (in(kFjelkRegTxEnable, queues, &i)) {
    // Bit 2 shows the real state and the other bits the last request. After writing 1, a running
    // queue reads 5 and one that refused to start reads 1.
    const TxQueue& t = TxOrIdle(i);
    *value = (t.enable & ~4u) | (t.enabled ? 4u : 0u);
  } else if (in(kFjelkRegRxEnable, queues, &i)) {
    const RxQueue& r = RxOrIdle(i);
    *value = (r.enable & ~4u) | (r.enabled ? 4u : 0u);
  } else if (in(kFjelkRegTxControl, queues, &i)) {
    *value = TxOrIdle(i).control;
  } else if (in(kFjelkRegTxTail, queues, &i)) {
    *value = TxOrIdle(i).tail;
  } else if (in(kFjelkRegRxTail, queues, &i)) {
    *value = RxOrIdle(i).tail;
  } else if (in(kFjelkRegTxHead, queues, &i)) {
    *value = TxOrIdle(i).head;
  } else if (in(kFjelkRegPreDisable, kPreDisableBlocks, &i)) {
    *value = pre_disable_words_[i] & ~0xC0000000u;
  } else if (offset == kFjelkRegMaxFrame + 8u * config_.port) {
    *value = std::uint32_t{host_.max_frame()} << 16;
  } else if (offset >= kStatsFirst && offset < kStatsEnd && (offset & 3u) == 0) {
    // Counters are 64 bits wide and kept under their low register. For 0x100000005 the low
    // register reads 5 and the one 4 bytes up reads 1; anything not counted yet reads zero.
    auto low = counters_.find(offset);
    if (low != counters_.end()) {
      *value = static_cast<std::uint32_t>(low->second);
    } else {
      auto pair = counters_.find(offset - 4);
      *value = pair != counters_.end() ? static_cast<std::uint32_t>(pair->second >> 32) : 0u;
    }
  } else {
    return false;
  }
  return true;
}

// False tells the caller that the write was not consumed here. Several branches do real work at
// once, so the order of the host's register writes matters.
bool FjelkDatapath::Write(std::uint32_t offset, std::uint32_t value) {
  const std::uint32_t queues = config_.queues;
  auto in = [&](std::uint32_t base, std::uint32_t count, std::uint32_t* index) {
    if (offset < base || offset >= base + 4 * count || (offset & 3u) != 0) return false;
    *index = (offset - base) / 4;
    return true;
  };
  std::uint32_t i = 0;
  if (in(kFjelkRegTxEnable, queues, &i)) {
    TxQueue& t = Tx(i);
    t.enable = value & ~4u;
    if ((value & 1u) && !t.enabled) {
      const bool stuck = stuck_.count({true, i}) != 0 && stuck_[{true, i}];
      // Pre-disable flags are kept by device-wide number, unlike the enable registers, which use
      // the function's own numbers.
      const std::uint32_t a = Absolute(i);
      const bool blocked = a < pre_disabled_.size() && pre_disabled_[a];
      if (!stuck && !blocked) {
        t.enabled = true;
        // The queue reports itself enabled even if its context cannot be loaded; context_ok then
        // keeps it from processing anything.
        t.context_ok = LoadTxContext(i);
        // The tail may have been written before the enable, in which case descriptors are already
        // waiting.
        ProcessTx(i);
      }
    } else if ((value & 1u) == 0 && t.enabled) {
      // A packet gathered only in part is dropped here, so that its bytes cannot leak into the
      // first packet after the next enable.
      t.enabled = false;
      t.data.clear();
      t.first.reset();
      t.context.reset();
      t.report.clear();
    }
  } else if (in(kFjelkRegRxEnable, queues, &i)) {
    RxQueue& r = Rx(i);
    r.enable = value & ~4u;
    if ((value & 1u) && !r.enabled) {
      const bool stuck = stuck_.count({false, i}) != 0 && stuck_[{false, i}];
      if (!stuck) {
        // The context is read at this moment only. Changes the host makes to it later have no
        // effect until the queue is turned off and on again.
        r.enabled = true;
        r.context_ok = LoadRxContext(i);
      }
    } else if ((value & 1u) == 0) {
      r.enabled = false;
    }
  } else if (in(kFjelkRegTxControl, queues, &i)) {
    Tx(i).control = value;
  } else if (in(kFjelkRegTxTail, queues, &i)) {
    // The tail must be stored before processing starts, as it marks where ProcessTx stops. The
    // frames are sent before this register write returns.
    Tx(i).tail = value;
    ProcessTx(i);
  } else if (in(kFjelkRegRxTail, queues, &i)) {
    Rx(i).tail = value;
  } else if (in(kFjelkRegTxHead, queues, &i)) {
    TxQueue& t = Tx(i);
    // A running queue moves its own head. Enabling replaces a value set here with the one from the
    // context.
    if (!t.enabled) t.head = value;
  } else if (in(kFjelkRegPreDisable, kPreDisableBlocks, &i)) {
    pre_disable_words_[i] = value;
    // The low seven bits pick a queue within the block: block 2 with value 0x40000005 turns off
    // queue 2 * 128 + 5 = 261. If both command bits are set, bit 31 wins and the flag is cleared.
    const std::size_t a = std::size_t{i} * 128 + (value & 0x7Fu);
    if (value & 0x80000000u) pre_disabled_[a] = false;
    else if (value & 0x40000000u) pre_disabled_[a] = true;
  } else if (offset == kFjelkRegSdCommand) {
    // Commits SD j from the data registers (the registers themselves keep what was written).
    if (value & 0x80000000u) {
      // Both data registers are read now, so they must be written before the command. An index
      // past the table is ignored.
      const std::uint32_t j = value & 0xFFFu;
      if (j < kFjelkSdEntries)
        sd_[j] = std::uint64_t{host_.peek(kFjelkRegSdHigh)} << 32 | host_.peek(kFjelkRegSdLow);
    }
    return false;  // stored as written too
  } else if (offset >= kStatsFirst && offset < kStatsEnd) {
    // Statistics registers are read-only.
  } else {
    return false;
  }
  return true;
}

// Finds the host address of a queue context in two steps: queue number to offset in the function's
// private memory, then through the segment entries to a real address. Type 1 is transmit, others
// receive. It returns false if any step is out of range or not marked valid.
bool FjelkDatapath::ContextAddress(int type, std::uint32_t index, std::uint64_t* address) {
  const std::uint32_t f = 4u * config_.pf_id;
  const std::uint32_t base_reg = type == 1 ? 0xC6200u : 0xC6400u;
  const std::uint32_t count_reg = type == 1 ? 0xC6300u : 0xC6500u;
  const std::uint32_t size_reg = type == 1 ? 0xC2004u : 0xC200Cu;
  if (index >= host_.peek(count_reg + f)) return false;
  // The size register holds a power of two. With exponent 7, base 1 and index 3 the offset is 512
  // + 3 * 128 = 896.
  const std::uint64_t size = std::uint64_t{1} << (host_.peek(size_reg) & 0x3Fu);
  const std::uint64_t offset = std::uint64_t{host_.peek(base_reg + f) & 0xFFFFFFu} * 512 + index * size;
  const std::uint64_t sd_index = offset / kSdBytes;
  if (sd_index >= kFjelkSdEntries) return false;
  const std::uint64_t sd = sd_[sd_index];
  if ((sd & 1u) == 0) return false;
  const std::uint64_t page = sd & ~std::uint64_t{0xFFF};
  // Bit 1 marks an entry that points straight at a contiguous segment. Otherwise it points at a
  // page of 8-byte page entries, which takes one more memory read.
  if (sd & 2u) {
    *address = page + offset % kSdBytes;
    return true;
  }
  std::uint8_t pd[8];
  // The page number within its segment: offset 0x203000 is in segment 1, page 3, so the entry sits
  // 24 bytes into the table.
  const std::uint64_t slot = (offset / kPageBytes) % kPdsPerSd;
  if (!host_.read_dma(page + 8 * slot, pd, sizeof pd)) return false;
  const std::uint64_t entry = Le64(pd);
  if ((entry & 1u) == 0) return false;
  *address = (entry & ~std::uint64_t{0xFFF}) + offset % kPageBytes;
  return true;
}

// Reads the 128-byte context the host has prepared. False leaves the queue enabled but idle.
bool FjelkDatapath::LoadTxContext(std::uint32_t q) {
  TxQueue& t = Tx(q);
  std::uint64_t address = 0;
  std::vector<std::uint8_t> ctx(128);
  if (!ContextAddress(1, q, &address) || !host_.read_dma(address, ctx.data(), ctx.size())) return false;
  t.head = static_cast<std::uint32_t>(Bits(ctx, 0, 13));
  // The ring base is stored in units of 128 bytes, so rings have to be aligned to that.
  t.ring = Bits(ctx, 32, 57) * 128;
  t.count = static_cast<std::uint32_t>(Bits(ctx, 161, 13));
  t.head_writeback = Bits(ctx, 160, 1) != 0;
  t.head_address = Bits(ctx, 192, 64);
  // Must be tested before the modulo below, which would divide by zero; the modulo then pulls a
  // head beyond the ring back inside it.
  if (t.count == 0) return false;
  t.head %= t.count;
  return true;
}

bool FjelkDatapath::LoadRxContext(std::uint32_t q) {
  RxQueue& r = Rx(q);
  std::uint64_t address = 0;
  std::vector<std::uint8_t> ctx(32);
  if (!ContextAddress(2, q, &address) || !host_.read_dma(address, ctx.data(), ctx.size())) return false;
  r.head = static_cast<std::uint32_t>(Bits(ctx, 0, 13));
  r.ring = Bits(ctx, 32, 57) * 128;
  r.count = static_cast<std::uint32_t>(Bits(ctx, 89, 13));
  // Counted in units of 128 bytes, so 16 means 2048-byte buffers. Receive divides by this, which
  // is why zero is refused below.
  r.buffer = static_cast<std::uint32_t>(Bits(ctx, 102, 7)) * 128;
  r.wide = Bits(ctx, 116, 1) != 0;
  r.strip_crc = Bits(ctx, 117, 1) != 0;
  r.max_frame = static_cast<std::uint32_t>(Bits(ctx, 174, 14));
  if (r.count == 0 || r.buffer == 0) return false;
  r.head %= r.count;
  return true;
}

// Walks the ring from head to tail. A packet may be spread over several tail writes: the bytes,
// first descriptor, context and report list stay in the queue until a descriptor with the
// end-of-packet bit arrives.
void FjelkDatapath::ProcessTx(std::uint32_t q) {
  auto it = tx_.find(q);
  if (it == tx_.end()) return;  // never enabled
  TxQueue& t = it->second;
  // The head wraps within the ring and would never meet a tail outside it, so the loop would not
  // end.
  if (!t.enabled || !t.context_ok || t.tail >= t.count) return;
  bool moved = false;
  while (t.head != t.tail) {
    std::uint8_t d[kTxDescriptorBytes];
    const std::uint64_t at = t.ring + kTxDescriptorBytes * t.head;
    // The head stays on a descriptor that cannot be read, and the next tail write tries it again.
    if (!host_.read_dma(at, d, sizeof d)) break;
    const std::uint64_t qw0 = Le64(d);
    const std::uint64_t qw1 = Le64(d + 8);
    const std::uint64_t type = qw1 & kTypeMask;
    if (type == kTypeContext) {
      // Kept for the packet that follows; FinishPacket clears it, so a context serves a single
      // packet.
      t.context = std::array<std::uint64_t, 2>{qw0, qw1};
      t.report.push_back(t.head);
    } else if (type == kTypeData) {
      const std::size_t size = static_cast<std::size_t>((qw1 >> 34) & 0x3FFF);
      const std::size_t old = t.data.size();
      t.data.resize(old + size);
      if (size != 0 && !host_.read_dma(qw0, t.data.data() + old, size)) {
        t.data.clear();  // the buffer is not in memory: the packet is lost
        Count(fjelk_stats::kVsiTxErrors + 8u * switch_.FindVsi(SenderVsi(q))->number);
      }
      // The first data descriptor speaks for the whole packet: offloads, VLAN tag and CRC
      // insertion are read from it, whatever later ones say.
      if (!t.first) t.first = qw1;
      t.report.push_back(t.head);
      if (qw1 & kCmdEop) {
        // Moved before the packet is sent, since delivery runs inside FinishPacket and may call
        // out to code that reads the head.
        t.head = (t.head + 1) % t.count;
        moved = true;
        FinishPacket(q, t);
        continue;
      }
    }
    t.head = (t.head + 1) % t.count;
    moved = true;
  }
  // One write with the final head covers everything handled in this call. In this mode
  // FinishPacket leaves the descriptors themselves alone.
  if (moved && t.head_writeback) {
    std::uint8_t head[4];
    for (int i = 0; i < 4; ++i) head[i] = static_cast<std::uint8_t>(t.head >> (8 * i));
    host_.write_dma(t.head_address, head, sizeof head);
  }
}

void FjelkDatapath::FinishPacket(std::uint32_t q, TxQueue& t) {
  const std::uint64_t first = t.first.value_or(0);
  // The packet's state is taken out of the queue before any work starts. The clears are still
  // needed, because a moved-from vector is not guaranteed to be empty.
  std::vector<std::uint8_t> packet = std::move(t.data);
  const auto context = t.context;
  const std::vector<std::uint32_t> report = std::move(t.report);
  t.data.clear();
  t.first.reset();
  t.context.reset();
  t.report.clear();

  // Completion: every descriptor of the packet that asked for a report is done.
  if (!t.head_writeback) {
    for (std::uint32_t index : report) {
      std::uint8_t d[kTxDescriptorBytes];
      const std::uint64_t at = t.ring + kTxDescriptorBytes * index;
      // Only ring positions were kept, so the descriptor is read again to see whether it asked for
      // a report.
      if (!host_.read_dma(at, d, sizeof d)) continue;
      const std::uint64_t qw1 = Le64(d + 8);
      if ((qw1 & kTypeMask) == kTypeData && (qw1 & kCmdReport) == 0) continue;
      if ((qw1 & kTypeMask) == kTypeContext) continue;
      // Replaces the whole second quadword; the buffer address in the first is written back as it
      // was.
      PutLe64(d + 8, kTypeDone);
      host_.write_dma(at, d, sizeof d);
    }
  }
  // Placed after the completions, so a packet left with no bytes still gives its descriptors back
  // to the host.
  if (packet.empty()) return;

  const Offload offload = OffloadOf(first, context);
  std::vector<std::vector<std::uint8_t>> frames;
  if (context && (((*context)[1] & kContextTso) != 0)) {
    // The payload length takes bits 30 to 47 of the context's second quadword, and the MSS bits 50
    // to 63.
    const auto payload = static_cast<std::size_t>(((*context)[1] >> 30) & 0x3FFFF);
    const auto mss = static_cast<std::size_t>(((*context)[1] >> 50) & 0x3FFF);
    frames = Segment(packet, offload, payload, mss);
  } else {
    ApplyChecksums(packet, offload);
    frames.push_back(std::move(packet));
  }
  const std::uint16_t sender = SenderVsi(q);
  const FjelkVsi* vsi = switch_.FindVsi(sender);
  for (std::vector<std::uint8_t>& f : frames) {
    // A tag asked for by the descriptor comes before the VSI's port VLAN. The priority fills the
    // top three bits: VLAN 100 with priority 3 gives 0x6064.
    std::optional<std::uint16_t> tag;
    if (first & kCmdVlan) tag = static_cast<std::uint16_t>(first >> 48);
    else if (vsi != nullptr && (vsi->port_vlan_flags() & 0x4u) != 0)
      tag = static_cast<std::uint16_t>(vsi->port_vlan() | port_tag_priority_ << 13);
    if (tag && f.size() >= 12) {
      const std::uint8_t inserted[4] = {0x81, 0x00, static_cast<std::uint8_t>(*tag >> 8), static_cast<std::uint8_t>(*tag)};
      // Goes in behind the two MAC addresses. This must wait until the checksums are done, because
      // the offload header lengths describe the frame without this tag.
      f.insert(f.begin() + 12, inserted, inserted + 4);
    }
    if (first & kCmdCrc) {
      // Padding comes before the FCS, which has to cover it.
      if (f.size() < kMinFrameNoFcs) f.resize(kMinFrameNoFcs, 0);
      AppendFcs(f);
    }
    Dispatch(std::move(f), sender);
  }
}

std::uint16_t FjelkDatapath::SenderVsi(std::uint32_t q) const {
  // A queue belongs to the VSI whose queue map holds it; else to the main VSI.
  for (const FjelkSwitchElement& e : switch_.Elements()) {
    if (e.type != kFjelkElementVsi) continue;
    const FjelkVsi* vsi = switch_.FindVsi(e.seid);
    // The main VSI is passed over because it is the fallback for queues nobody else claims.
    if (vsi == nullptr || vsi->main || !vsi->has_queues) continue;
    if (q >= vsi->first_queue() && q < std::uint32_t{vsi->first_queue()} + vsi->queue_count()) return vsi->seid;
  }
  return switch_.main_seid();
}

// Asks the switch where a sent frame goes. Local VSIs get it before the port does, and a frame too
// short for an Ethernet header is dropped uncounted.
void FjelkDatapath::Dispatch(std::vector<std::uint8_t> frame, std::uint16_t sender) {
  if (frame.size() < 14) return;
  const FjelkVsi* vsi = switch_.FindVsi(sender);
  if (vsi != nullptr) CountFrame(false, true, vsi->number, frame);
  FjelkMac destination{};
  std::copy_n(frame.begin(), 6, destination.begin());
  // Of this parse only the tag is used, so it does not matter that a trailing FCS is included.
  const Layers l = Parse(frame, frame.size());
  const std::optional<std::uint16_t> vlan =
      l.tag ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*l.tag & 0x0FFF)) : std::nullopt;
  const FjelkSwitchDecision decision = switch_.FromVsi(sender, destination, vlan);
  for (const FjelkSwitchTarget& target : decision.local) DeliverToVsi(target, frame);
  if (decision.to_port) ToPort(frame);
}

// Counts the frame and reports it to the host hook before looking at the link, so a frame lost to
// a link that is down appears both as sent and in the link-down counter. Loopback comes first and
// works without a link.
void FjelkDatapath::ToPort(const std::vector<std::uint8_t>& frame) {
  CountFrame(true, true, config_.port, frame);
  if (host_.port_sent) host_.port_sent(frame);
  const FjelkPortLoopback loop = host_.loopback ? host_.loopback() : FjelkPortLoopback::kNone;
  if (loop != FjelkPortLoopback::kNone) {
    // The LLDP frame arrives ahead of the looped one, so a receiver sees a frame it did not send.
    if (host_.lldp_frames && host_.lldp_frames()) FromPort(LldpFrame(host_.port_mac()));
    port_wire_.Send(frame.size(), kFjelkLineMbps);
    Capture(frame);
    LoopBack(frame);
    return;
  }
  // Without a link_up callback the link counts as up.
  if (host_.link_up && !host_.link_up()) {
    Count(fjelk_stats::kPortTxLinkDown + 8u * config_.port);
    return;
  }
  port_wire_.Send(frame.size(), kFjelkLineMbps);
  wire_.push_back(frame);
  // Keeps the newest 4096 frames if nobody collects them.
  if (wire_.size() > kWireBacklog) wire_.pop_front();
  Capture(frame);
}

void FjelkDatapath::LoopBack(const std::vector<std::uint8_t>& frame) {
  if (!loop_line_) {
    FromPort(frame);
    return;
  }
  // The line takes the frame without its FCS and remembers whether it was
  // good; what comes out gets an FCS made again, a bad one where the frame's
  // was bad or the line spoilt it.
  const std::size_t n = frame.size() >= kFcsBytes ? frame.size() - kFcsBytes : 0;
  loop_line_->Send(std::vector<std::uint8_t>(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n)),
                   !FcsGood(frame), now_ns());
  // Takes whatever the line has ready now, which need not be the frame just sent, nor exactly one.
  for (CableFrame& arrived : loop_line_->TakeArrived(now_ns())) {
    std::vector<std::uint8_t> looped = std::move(arrived.bytes);
    AppendFcs(looped);
    // Flipping the last byte spoils the FCS made one line earlier while leaving the frame's
    // contents as they came.
    if (arrived.bad_fcs) looped.back() ^= 0xFF;
    FromPort(looped);
  }
}

// Takes a frame without FCS and puts it straight on the port, past the queues, the switch and the
// VSI counters.
void FjelkDatapath::SendFromEngine(std::vector<std::uint8_t> frame) {
  if (frame.size() < kMinFrameNoFcs) frame.resize(kMinFrameNoFcs, 0);
  AppendFcs(frame);
  ToPort(frame);
}

// The frame must end in its FCS. With the link down it vanishes without being counted.
void FjelkDatapath::InjectFromWire(const std::vector<std::uint8_t>& frame) {
  if (host_.link_up && !host_.link_up()) return;
  FromPort(frame);
}

// Frames are sorted out by length first and by FCS second, and a refused one raises its error
// counter but not the byte and frame counts. Both length limits include the FCS.
void FjelkDatapath::FromPort(const std::vector<std::uint8_t>& frame) {
  const std::uint32_t port = config_.port;
  if (frame.size() < kMinFrameNoFcs + kFcsBytes) {
    Count(fjelk_stats::kPortUndersize + 8u * port);
    return;
  }
  if (frame.size() > host_.max_frame()) {
    Count(fjelk_stats::kPortOversize + 8u * port);
    return;
  }
  if (!FcsGood(frame)) {
    Count(fjelk_stats::kPortCrcErrors + 8u * port);
    // With bit 31 of this register set, a bad frame goes on to the host, marked by the CRC error
    // bit from DeliverToVsi. The port_received hook below still gets good frames only.
    if ((host_.peek(kFjelkRegStoreBad) & 0x80000000u) == 0) return;
  }
  CountFrame(true, false, port, frame);
  if (host_.port_received && FcsGood(frame)) host_.port_received(frame);
  FjelkMac destination{};
  std::copy_n(frame.begin(), 6, destination.begin());
  const Layers l = Parse(frame, frame.size() - kFcsBytes);
  const std::optional<std::uint16_t> vlan =
      l.tag ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*l.tag & 0x0FFF)) : std::nullopt;
  for (const FjelkSwitchTarget& target : switch_.FromPort(destination, vlan)) DeliverToVsi(target, frame);
}

void FjelkDatapath::DeliverToVsi(const FjelkSwitchTarget& target, const std::vector<std::uint8_t>& frame) {
  FjelkVsi* vsi = switch_.FindVsi(target.vsi);
  if (vsi == nullptr) return;
  RxInfo info;
  // Each target VSI gets a copy, since removing the tag below changes the frame and other targets
  // need the original.
  std::vector<std::uint8_t> f = frame;
  // Must be judged before the tag is removed, because the FCS made afterwards is good by
  // construction.
  info.errors = FcsGood(f) ? 0u : kErrCrc;
  // The first tag goes into the descriptor when the VSI strips tags.
  if (f.size() >= 18 && ((vsi->port_vlan_flags() >> 3) & 3u) == 0) {
    const std::uint16_t type = Be16(&f[12]);
    if (type == 0x8100 || type == 0x88A8) {
      info.tag = Be16(&f[14]);
      f.erase(f.begin() + 12, f.begin() + 16);
      // The FCS no longer covers the frame as the host sees it: recompute it.
      f.resize(f.size() - kFcsBytes);
      AppendFcs(f);
    }
  }
  // Parsed after the tag is gone, so that the offsets fit the frame the host will see.
  const Layers l = Parse(f, f.size() - kFcsBytes);
  info.ptype = PacketType(l);
  info.errors |= ChecksumErrors(f, l, &info.checked);
  CountFrame(false, false, vsi->number, f);
  std::uint16_t queue = 0;
  // A queue named by the switch is used as it is, and the descriptor then carries no hash.
  if (target.queue) {
    queue = *target.queue;
  } else {
    if (!vsi->has_queues) {
      Count(fjelk_stats::kVsiRxDiscards + 8u * vsi->number);
      return;
    }
    std::uint16_t index = 0;
    info.hash = RssHash(*vsi, f, &index);
    // The table index is wrapped to the VSI's own queues: first queue 8, four queues and index 6
    // give queue 10.
    queue = static_cast<std::uint16_t>(vsi->first_queue() + index % vsi->queue_count());
  }
  if (queue >= config_.queues || !Receive(queue, std::move(f), info)) {
    Count(fjelk_stats::kVsiRxDiscards + 8u * vsi->number);
    Count(fjelk_stats::kPortRxNoDescriptor + 8u * config_.port);
  }
}

std::optional<std::uint32_t> FjelkDatapath::RssHash(const FjelkVsi& vsi, const std::vector<std::uint8_t>& frame,
                                                    std::uint16_t* queue_index) {
  *queue_index = 0;
  // With both enable registers zero, or for a frame that is not IP, there is no hash and index 0
  // sends the frame to the VSI's first queue.
  if (host_.peek(kFjelkRegRssHashEnable0) == 0 && host_.peek(kFjelkRegRssHashEnable1) == 0) return std::nullopt;
  const Layers l = Parse(frame, frame.size() - kFcsBytes);
  if (!l.ipv4 && !l.ipv6) return std::nullopt;
  // Source and destination address, plus both ports for unfragmented TCP and UDP: 12 bytes for
  // IPv4, 36 for IPv6. Fragments go by addresses alone, which keeps all pieces of a packet on one
  // queue.
  std::vector<std::uint8_t> input;
  if (l.ipv4) input.assign(frame.begin() + static_cast<std::ptrdiff_t>(l.l3 + 12), frame.begin() + static_cast<std::ptrdiff_t>(l.l3 + 20));
  else input.assign(frame.begin() + static_cast<std::ptrdiff_t>(l.l3 + 8), frame.begin() + static_cast<std::ptrdiff_t>(l.l3 + 40));
  if (!l.fragment && (l.protocol == 6 || l.protocol == 17) && l.l4_length >= 4)
    input.insert(input.end(), frame.begin() + static_cast<std::ptrdiff_t>(l.l4), frame.begin() + static_cast<std::ptrdiff_t>(l.l4 + 4));
  std::vector<std::uint8_t> key = host_.rss_key ? host_.rss_key(vsi.number) : std::vector<std::uint8_t>{};
  // Without a key for this VSI the registers supply 13 words, 52 bytes, lowest byte first. The
  // lookup table below falls back in the same way to 128 words, or 512 entries.
  if (key.empty()) {
    for (std::uint32_t i = 0; i < 13; ++i) {
      const std::uint32_t word = host_.peek(kFjelkRegRssKey + 128 * i);
      for (int b = 0; b < 4; ++b) key.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
    }
  }
  const std::uint32_t hash = Toeplitz(key, input);
  std::vector<std::uint8_t> lut = host_.rss_lut ? host_.rss_lut(vsi.number) : std::vector<std::uint8_t>{};
  if (lut.empty()) {
    for (std::uint32_t i = 0; i < 128; ++i) {
      const std::uint32_t word = host_.peek(kFjelkRegRssLut + 128 * i);
      for (int b = 0; b < 4; ++b) lut.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
    }
  }
  *queue_index = lut[hash % lut.size()];
  return hash;
}

// Writes one frame into as many buffers as it needs. Room for the whole frame is checked before
// the first buffer is touched; false makes the caller count a discard.
bool FjelkDatapath::Receive(std::uint32_t q, std::vector<std::uint8_t> frame, const RxInfo& info) {
  auto it = rx_.find(q);
  if (it == rx_.end()) return false;  // never enabled
  RxQueue& r = it->second;
  if (!r.enabled || !r.context_ok || r.tail >= r.count) return false;
  // Done before the length check, so max_frame limits what the host really gets. A limit of zero
  // means none.
  if (r.strip_crc) frame.resize(frame.size() - kFcsBytes);
  if (r.max_frame != 0 && frame.size() > r.max_frame) return false;
  // Descriptors the host has handed over, across the wrap: head 500, tail 10 and 512 entries leave
  // 22. Head equal to tail means none.
  const std::uint32_t available = (r.tail + r.count - r.head) % r.count;
  // Rounds up: 1500 bytes in 1024-byte buffers take two.
  const std::size_t needed = std::max<std::size_t>(1, (frame.size() + r.buffer - 1) / r.buffer);
  if (needed > available) return false;
  const std::size_t size = r.wide ? 32 : 16;
  std::size_t done = 0;
  for (std::size_t k = 0; k < needed; ++k) {
    std::uint8_t d[32] = {};
    const std::uint64_t at = r.ring + size * r.head;
    if (!host_.read_dma(at, d, size)) return false;
    const std::uint64_t buffer = Le64(d);
    const std::size_t n = std::min<std::size_t>(r.buffer, frame.size() - done);
    if (n != 0 && !host_.write_dma(buffer, frame.data() + done, n)) return false;
    done += n;
    const bool last = k + 1 == needed;
    std::uint64_t qw0 = 0;
    // Every descriptor tells how many bytes its own buffer holds. Packet type, errors, tag and
    // hash are known for the frame as a whole and go into the last one.
    std::uint64_t qw1 = kRxDone | (std::uint64_t{n} << kRxLengthShift);
    if (last) {
      qw1 |= kRxEop | (std::uint64_t{info.ptype} << kRxPtypeShift) |
             (std::uint64_t{info.errors & 0xFFu} << kRxErrorShift);
      if (info.checked) qw1 |= kRxChecked;
      if (info.tag) {
        qw1 |= kRxTag;
        qw0 |= std::uint64_t{*info.tag} << 16;
      }
      if (info.hash) {
        qw1 |= kRxHashValid;
        qw0 |= std::uint64_t{*info.hash} << 32;
      }
    }
    // Write-back reuses the descriptor's memory, so the buffer address is wiped; in a 32-byte
    // descriptor the upper half goes back as zeros.
    std::memset(d, 0, sizeof d);
    PutLe64(d, qw0);
    PutLe64(d + 8, qw1);
    if (rx_writeback_hook_) rx_writeback_hook_(q, d, size);
    // Written after the buffer, so a host that sees the done bit finds the data in place. The hook
    // runs before this and so sees the descriptor first.
    host_.write_dma(at, d, size);
    r.head = (r.head + 1) % r.count;
  }
  return true;
}

void FjelkDatapath::Count(std::uint32_t reg, std::uint64_t amount) { counters_[reg] += amount; }

void FjelkDatapath::CountFrame(bool port, bool transmit, std::uint32_t index, const std::vector<std::uint8_t>& f) {
  using namespace fjelk_stats;
  // Counters of neighbouring ports or VSIs lie 8 bytes apart, one 64-bit register pair each.
  const std::uint32_t step = 8u * index;
  // Tested before multicast, because a broadcast address has the group bit set too.
  const bool broadcast = f.size() >= 6 && std::all_of(f.begin(), f.begin() + 6, [](std::uint8_t b) { return b == 0xFF; });
  const bool multicast = !broadcast && !f.empty() && (f[0] & 1u) != 0;
  if (port) {
    Count((transmit ? kPortTxBytes : kPortRxBytes) + step, f.size());
    Count((broadcast ? (transmit ? kPortTxBroadcast : kPortRxBroadcast)
                     : multicast ? (transmit ? kPortTxMulticast : kPortRxMulticast)
                                 : (transmit ? kPortTxUnicast : kPortRxUnicast)) + step);
    static constexpr std::size_t kBins[] = {64, 127, 255, 511, 1023, 1522};
    // Starts at the last bin, for frames above 1522 bytes; otherwise the first limit not exceeded
    // decides. Bins lie 0x20 apart, so a 1518-byte frame falls in bin 5 at offset 0xA0.
    std::uint32_t bin = 6;
    for (std::uint32_t b = 0; b < 6; ++b)
      if (f.size() <= kBins[b]) {
        bin = b;
        break;
      }
    Count((transmit ? kPortTxSize64 : kPortRxSize64) + 0x20u * bin + step);
  } else {
    Count((transmit ? kVsiTxBytes : kVsiRxBytes) + step, f.size());
    Count((broadcast ? (transmit ? kVsiTxBroadcast : kVsiRxBroadcast)
                     : multicast ? (transmit ? kVsiTxMulticast : kVsiRxMulticast)
                                 : (transmit ? kVsiTxUnicast : kVsiRxUnicast)) + step);
  }
}

void FjelkDatapath::Capture(const std::vector<std::uint8_t>& frame) {
  // Ethernet records carry no FCS.
  const std::size_t n = frame.size() >= kFcsBytes ? frame.size() - kFcsBytes : frame.size();
  // Stamped with simulated time, so captures line up with the rest of the simulation.
  capture_.Write(std::span<const std::uint8_t>(frame.data(), n), now_ns());
}

}  // namespace sim
