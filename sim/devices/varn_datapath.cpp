#include "sim/devices/varn_datapath.h"

#include <algorithm>
#include <cstring>

#include "sim/clock.h"
#include "sim/le_bytes.h"

namespace sim {

namespace {

// The port sends at 10 Gb/s.
constexpr std::uint64_t kVarnLineMbps = 10000;

// Queue register offsets within a queue's 0x40 block.
constexpr std::uint32_t kVarnDatapathBaseLow = 0x00, kVarnDatapathBaseHigh = 0x04, kVarnDatapathLength = 0x08,
                        kVarnDatapathHead = 0x10, kVarnDatapathTail = 0x18, kVarnDatapathQueueControl = 0x28,
                        kWriteBackLow = 0x38, kWriteBackHigh = 0x3C;
constexpr std::uint32_t kVarnDatapathQueueEnable = 1u << 25;
constexpr std::uint32_t kRxVlanStrip = 1u << 30;

// Global registers.
constexpr std::uint32_t kRxControlRegister = 0x3000;
constexpr std::uint32_t kDmaTxControl = 0x4A80;
constexpr std::uint32_t kVarnDatapathMacControl = 0x4240;  // bit 1 strip CRC, bit 2 jumbo, bit 10 pad
constexpr std::uint32_t kVarnDatapathMaxFrame = 0x4268;
constexpr std::uint32_t kFilterControl = 0x5080;
constexpr std::uint32_t kVlanControl = 0x5088;
constexpr std::uint32_t kMultiQueue = 0x5818;
constexpr std::uint32_t kPoolControl = 0x51B0;
constexpr std::uint32_t kRssKey = 0x5C80;
constexpr std::uint32_t kRedirection = 0x5C00;
constexpr std::uint32_t kRedirectionHigh = 0xEE00;  // words 32-127 (Mendo family)
constexpr std::uint32_t kPacketTypeFilter = 0x5008; // bits 9:8 = 10b: NFS frames typed (below Mendo)
constexpr std::uint32_t kTunnelFilter = 0x5E00;     // bit 0 NVGRE, bit 1 VXLAN, bits 16-22 queue
constexpr std::uint32_t kVxlanPort = 0x507C;
// Sulvek's DCE mode: 0x50A0 bit 31 on and the single-buffer bit 6 of 0x3D00 off.
constexpr std::uint32_t kSulvekDceControl = 0x50A0, kSulvekDceOn = 1u << 31;
constexpr std::uint32_t kSulvekBufferControl = 0x3D00, kSulvekSingleBuffer = 1u << 6;
// Frandle and later: the receive user-priority map 0x3020 (three bits of
// class per priority) while the single-buffer bit 6 of 0x2430 is off; class
// c's frames go to queue 16c.
constexpr std::uint32_t kPriorityMap = 0x3020;
constexpr std::uint32_t kBufferControl = 0x2430, kSingleBuffer = 1u << 6;
constexpr std::uint32_t kQueuesPerClass = 16;
constexpr std::uint16_t kNvgreProtocol = 0x6558;
constexpr std::uint8_t kGre = 47, kUdp = 17;

// Statistics (clear on read).
constexpr std::uint32_t kCrcErrors = 0x4000, kMissed = 0x3FA0, kUndersize = 0x40A4, kOversize = 0x40AC;
constexpr std::uint32_t kRxGood = 0x4074, kRxBroadcast = 0x4078, kRxMulticast = 0x407C, kTxGood = 0x4080;
constexpr std::uint32_t kRxOctets = 0x4088, kTxOctets = 0x4090, kRxTotal = 0x40D0, kTxTotal = 0x40D4;

// Transmit descriptor bits (third and fourth words).
constexpr std::uint32_t kVarnDatapathCmdEop = 1u << 24, kVarnDatapathCmdFcs = 1u << 25,
                        kVarnDatapathCmdReport = 1u << 27, kCmdExtended = 1u << 29, kVarnDatapathCmdVlan = 1u << 30,
                        kCmdSegment = 1u << 31;
constexpr std::uint32_t kCmdMacSecurity = 1u << 18, kCmdTimestamp = 1u << 19;
// A tunnelled packet (Mendo family; the MendoEM A form has it in bit 26).
constexpr std::uint32_t kCmdTunnel = 1u << 17, kCmdTunnelEmA = 1u << 26;
constexpr std::uint32_t kOptIpChecksum = 1u << 8, kOptL4Checksum = 1u << 9, kOptIpsec = 1u << 10;
constexpr std::uint32_t kVarnDatapathTypeContext = 2, kVarnDatapathTypeData = 3;
constexpr std::uint32_t kContextIpv4 = 1u << 10, kContextTcp = 1u << 11, kContextSctp = 1u << 12,
                        kContextEsp = 1u << 13, kContextFcoe = 1u << 15;

// FCoE: redirection control (bit 0 on, bit 1 legacy exchange-id choice on
// Yarvel) and table (queue in bits 0-6; 8 entries, 64 from Mendo on).
constexpr std::uint32_t kFcoeControl = 0xED00, kFcoeRedirection = 0xED10;
constexpr std::uint16_t kFcoeType = 0x8906;
constexpr std::size_t kFcoeHeader = 14;   // version, reserved bytes and SOF before the FC frame
constexpr std::uint8_t kFcoeEndOfFrame = 0x42;

// Receive write-back.
constexpr std::uint32_t kVarnDatapathRxDone = 1u << 0, kVarnDatapathRxEop = 1u << 1, kVarnDatapathRxVlan = 1u << 3,
                        kVarnDatapathRxL4Checked = 1u << 5, kVarnDatapathRxIpChecked = 1u << 6;
constexpr std::uint32_t kLegacyCrcError = 1u << 0, kLegacyL4Error = 1u << 6, kLegacyIpError = 1u << 7;
constexpr std::uint32_t kAdvSecurity = 1u << 17, kAdvCrcError = 1u << 24, kAdvL4Error = 1u << 30,
                        kAdvIpError = 1u << 31;
constexpr std::uint32_t kTypeIpv4 = 1u << 0, kTypeIpv6 = 1u << 2, kTypeTcp = 1u << 4, kTypeUdp = 1u << 5,
                        kTypeSctp = 1u << 6, kTypeNfs = 1u << 7, kTypeEsp = 1u << 8;
constexpr std::uint16_t kNfsPort = 2049;

constexpr std::size_t kMaxPacketBytes = 256 * 1024;
constexpr std::uint32_t kMaxPacketDescriptors = 64;
constexpr std::size_t kPartnerBacklog = 256;
constexpr std::size_t kFcs = 4;

// A 1588 event message (Sync or Delay_Req: message type 0 or 1 in the low
// nibble of the PTP header's first byte), plain or behind one VLAN tag.
bool PtpEventFrame(const std::vector<std::uint8_t>& f) {
  std::size_t at = 12;
  if (f.size() >= at + 2 && (f[at] << 8 | f[at + 1]) == 0x8100) at += 4;
  if (f.size() < at + 3 || (f[at] << 8 | f[at + 1]) != 0x88F7) return false;
  return (f[at + 2] & 0x0F) <= 1;
}

std::uint16_t Net16(const std::vector<std::uint8_t>& f, std::size_t at) {
  return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]);
}
void SetNet16(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  f[at] = static_cast<std::uint8_t>(v >> 8);
  f[at + 1] = static_cast<std::uint8_t>(v);
}

// Reflected CRC-32 of a polynomial: Ethernet's FCS and SCTP's CRC32c.
std::uint32_t ReflectedCrc(const std::uint8_t* p, std::size_t n, std::uint32_t poly) {
  std::uint32_t c = ~0u;
  while (n-- != 0) {
    c ^= *p++;
    for (int b = 0; b < 8; ++b) c = (c & 1u) != 0 ? (c >> 1) ^ poly : c >> 1;
  }
  return ~c;
}
std::uint32_t Fcs(const std::uint8_t* p, std::size_t n) { return ReflectedCrc(p, n, 0xEDB88320u); }

// Where the FC frame of an FCoE frame starts (behind any VLAN tags and the
// FCoE header), 0 when it is none.
std::size_t FcFrameStart(const std::vector<std::uint8_t>& f, std::size_t end) {
  std::size_t at = 12;
  while (at + 4 <= end && (f[at] << 8 | f[at + 1]) == 0x8100) at += 4;
  if (at + 2 > end || (f[at] << 8 | f[at + 1]) != kFcoeType || at + 2 + kFcoeHeader > end) return 0;
  return at + 2 + kFcoeHeader;
}

// The FC CRC (CRC-32 over the FC frame, least significant byte first), the
// end-of-frame byte and three reserved bytes behind an FCoE frame sent
// without its trailer; reversed: the CRC's bytes the other way round.
void AppendFcTrailer(std::vector<std::uint8_t>& f, bool reversed) {
  const std::size_t start = FcFrameStart(f, f.size());
  if (start == 0) return;
  const std::uint32_t crc = Fcs(f.data() + start, f.size() - start);
  for (int k = 0; k < 4; ++k) f.push_back(static_cast<std::uint8_t>(crc >> (8 * (reversed ? 3 - k : k))));
  f.push_back(kFcoeEndOfFrame);
  f.insert(f.end(), 3, 0);
}

// Internet checksum: the folded ones' complement sum of big-endian words.
std::uint16_t Folded(const std::uint8_t* p, std::size_t n, std::uint64_t sum = 0) {
  for (std::size_t i = 0; i < n; i += 2) sum += static_cast<std::uint32_t>(p[i] << 8 | (i + 1 < n ? p[i + 1] : 0));
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

// The IP layer of a frame (after any VLAN tags).
struct Headers {
  std::size_t ip = 0;       // 0: no IP
  bool v6 = false;
  std::size_t l4 = 0;
  std::uint8_t protocol = 0;
  bool fragment = false;
  std::size_t l4_bytes = 0;
  std::uint16_t ethertype = 0;
};

// The headers of the Ethernet frame that starts at byte from of f.
Headers Inspect(const std::vector<std::uint8_t>& f, std::size_t end, std::uint16_t vlan_type, std::size_t from = 0) {
  Headers h;
  std::size_t at = from + 12;
  while (at + 4 <= end && (Net16(f, at) == vlan_type || Net16(f, at) == 0x8100 || Net16(f, at) == 0x88A8)) at += 4;
  if (at + 2 > end) return h;
  h.ethertype = Net16(f, at);
  const std::size_t ip = at + 2;
  if (h.ethertype == 0x0800 && ip + 20 <= end && (f[ip] >> 4) == 4) {
    const std::size_t ihl = (f[ip] & 0xFu) * 4u;
    const std::size_t total = Net16(f, ip + 2);
    if (ihl < 20 || ip + ihl > end || total < ihl) return h;
    h.ip = ip;
    h.protocol = f[ip + 9];
    h.fragment = (Net16(f, ip + 6) & 0x3FFF) != 0;
    h.l4 = ip + ihl;
    h.l4_bytes = std::min(total, end - ip) - ihl;
  } else if (h.ethertype == 0x86DD && ip + 40 <= end && (f[ip] >> 4) == 6) {
    h.ip = ip;
    h.v6 = true;
    h.protocol = f[ip + 6];
    h.l4 = ip + 40;
    h.l4_bytes = std::min<std::size_t>(Net16(f, ip + 4), end - h.l4);
  }
  return h;
}

std::uint64_t VarnDatapathPseudoSum(const std::vector<std::uint8_t>& f, std::size_t ip, bool v6, std::uint8_t protocol,
                                    std::size_t bytes) {
  std::uint64_t sum = v6 ? Folded(&f[ip + 8], 32) : Folded(&f[ip + 12], 8);
  return sum + protocol + (bytes & 0xFFFF) + (bytes >> 16);
}

// Where an L4 protocol keeps its checksum (0: none this model knows).
std::size_t ChecksumAt(std::uint8_t protocol) { return protocol == 6 ? 16 : protocol == 17 ? 6 : 0; }

// The checksum an offload puts into a frame: L4 from l4 to the end.
void InsertL4(std::vector<std::uint8_t>& f, std::size_t ip, bool v6, std::uint8_t protocol, std::size_t l4,
              bool sctp_field_kept = false) {
  if (l4 >= f.size()) return;
  const std::size_t bytes = f.size() - l4;
  if (protocol == 132) {
    if (bytes < 12) return;
    if (!sctp_field_kept) std::memset(&f[l4 + 8], 0, 4);
    le::Put32(&f[l4 + 8], ReflectedCrc(&f[l4], bytes, 0x82F63B78u));
    return;
  }
  const std::size_t at = ChecksumAt(protocol);
  if (at == 0 || bytes < at + 2 || ip + (v6 ? 40 : 20) > f.size()) return;
  SetNet16(f, l4 + at, 0);
  std::uint16_t sum =
      static_cast<std::uint16_t>(~Folded(&f[l4], bytes, VarnDatapathPseudoSum(f, ip, v6, protocol, bytes)));
  if (protocol == 17 && sum == 0) sum = 0xFFFF;
  SetNet16(f, l4 + at, sum);
}

void InsertIp(std::vector<std::uint8_t>& f, std::size_t ip, std::size_t length) {
  if (length < 20 || ip + length > f.size()) return;
  // The sum covers the IPv4 header alone: a context's IP length also counts
  // the IPsec header behind it.
  const std::size_t own = (f[ip] & 0xFu) * 4u;
  if (own >= 20 && own < length) length = own;
  SetNet16(f, ip + 10, 0);
  SetNet16(f, ip + 10, static_cast<std::uint16_t>(~Folded(&f[ip], length)));
}

// What a context descriptor tells the data descriptors that follow.
struct Context {
  std::size_t mac = 14, ip = 20, l4 = 20;
  // Tunnels: the outer IP header's length, and the bytes from its end to the
  // inner IP header (the tunnel header and the inner MAC header).
  std::size_t outer_ip = 0, tunnel = 0;
  std::uint32_t mss = 0;
  std::uint16_t vlan = 0;
  bool ipv4 = true;
  std::uint8_t protocol = 17;
  bool esp = false;
  std::uint32_t sa = 0;  // the IPsec SA index (second word, bits 0-9)
  bool fcoe = false;     // FCoE: the adapter appends the FC CRC and trailer
};

Context ContextOf(const std::array<std::uint8_t, 16>& d) {
  const std::uint32_t w0 = le::Get32(&d[0]), w1 = le::Get32(&d[4]), w2 = le::Get32(&d[8]), w3 = le::Get32(&d[12]);
  Context c;
  c.outer_ip = (w1 >> 16) & 0xFF;
  c.tunnel = w1 >> 24;
  c.ip = w0 & 0x1FF;
  c.mac = (w0 >> 9) & 0x7F;
  c.vlan = static_cast<std::uint16_t>(w0 >> 16);
  c.ipv4 = (w2 & kContextIpv4) != 0;
  c.protocol = (w2 & kContextTcp) != 0 ? 6 : (w2 & kContextSctp) != 0 ? 132 : 17;
  c.esp = (w2 & kContextEsp) != 0;
  c.l4 = (w3 >> 8) & 0xFF;
  c.mss = w3 >> 16;
  c.sa = le::Get32(&d[4]) & 0x3FF;
  c.fcoe = (w2 & kContextFcoe) != 0;
  return c;
}

// Checksums of one frame (no FCS) as the data descriptor's options ask.
void Checksum(std::vector<std::uint8_t>& f, const Context& c, bool ip_sum, bool l4_sum, bool sctp_crc_wrong = false) {
  if (c.mac + c.ip > f.size()) return;
  if (ip_sum && c.ipv4) InsertIp(f, c.mac, c.ip);
  if (l4_sum) InsertL4(f, c.mac, !c.ipv4, c.protocol, c.mac + c.ip, sctp_crc_wrong);
}

// Checksums of a tunnelled frame: the context's IP and L4 lengths describe
// the inner packet, found behind the outer MAC header (parsed here), the
// outer IP header and the tunnel bytes. The IP option makes both IPv4 header
// checksums, the L4 option the inner L4 one; a UDP tunnel header that
// carries a checksum is made again over the finished inner frame. An outer
// header that is not IPv4, or lengths past the frame, get nothing.
void TunnelChecksum(std::vector<std::uint8_t>& f, const Context& c, bool ip_sum, bool l4_sum, bool inner_unsummed,
                    bool sctp_crc_wrong) {
  std::size_t at = 12;
  while (at + 4 <= f.size() && (Net16(f, at) == 0x8100 || Net16(f, at) == 0x88A8)) at += 4;
  if (at + 2 > f.size() || Net16(f, at) != 0x0800 || c.outer_ip < 20) return;
  const std::size_t outer = at + 2, outer_l4 = outer + c.outer_ip, inner = outer_l4 + c.tunnel;
  if (inner + c.ip > f.size()) return;
  if (!inner_unsummed) {
    if (ip_sum && c.ipv4) InsertIp(f, inner, c.ip);
    if (l4_sum) InsertL4(f, inner, !c.ipv4, c.protocol, inner + c.ip, sctp_crc_wrong);
  }
  if (ip_sum) InsertIp(f, outer, c.outer_ip);
  if (f[outer + 9] == 17 && outer_l4 + 8 <= f.size() && Net16(f, outer_l4 + 6) != 0) InsertL4(f, outer, false, 17, outer_l4);
}

// Where the inner Ethernet frame of a received tunnel packet starts: behind
// an NVGRE header (GRE protocol 0x6558, 8 bytes) or a UDP header to the
// VXLAN port and the VXLAN header (16 bytes); 0 for any other frame.
std::size_t TunnelInner(const std::vector<std::uint8_t>& f, const Headers& h, std::size_t end,
                        std::uint16_t vxlan_port) {
  if (h.ip == 0 || h.v6 || h.fragment) return 0;
  if (h.protocol == kGre && h.l4 + 8 <= end && Net16(f, h.l4 + 2) == kNvgreProtocol) return h.l4 + 8;
  if (h.protocol == kUdp && h.l4 + 16 <= end && Net16(f, h.l4 + 2) == vxlan_port) return h.l4 + 16;
  return 0;
}

// Whether the L4 checksum (TCP, UDP) or CRC-32C (SCTP) of the packet h
// describes is wrong; *checked tells whether the model could check it (a
// fragment, an unknown protocol, a UDP packet without checksum or one cut
// short are not checked).
bool L4SumBad(const std::vector<std::uint8_t>& f, const Headers& h, std::size_t end, bool* checked) {
  *checked = false;
  if (h.ip == 0 || h.fragment) return false;
  if (h.protocol == 132) {
    if (h.l4_bytes < 12 || h.l4 + h.l4_bytes > end) return false;
    // The CRC-32C of the packet with its checksum field taken as zero.
    std::vector<std::uint8_t> packet(f.begin() + static_cast<std::ptrdiff_t>(h.l4),
                                     f.begin() + static_cast<std::ptrdiff_t>(h.l4 + h.l4_bytes));
    const std::uint32_t carried = le::Get32(&packet[8]);
    std::memset(&packet[8], 0, 4);
    *checked = true;
    return ReflectedCrc(packet.data(), packet.size(), 0x82F63B78u) != carried;
  }
  const std::size_t at = ChecksumAt(h.protocol);
  const bool udp_unsummed = h.protocol == 17 && h.l4 + 8 <= end && Net16(f, h.l4 + 6) == 0;
  if (at == 0 || h.l4_bytes < at + 2 || udp_unsummed) return false;
  *checked = true;
  return Folded(&f[h.l4], h.l4_bytes, VarnDatapathPseudoSum(f, h.ip, h.v6, h.protocol, h.l4_bytes)) != 0xFFFF;
}

// TCP/UDP segmentation: the headers repeated on every MSS-sized piece of payload.
std::vector<std::vector<std::uint8_t>> Segments(const std::vector<std::uint8_t>& f, const Context& c) {
  const std::size_t headers = c.mac + c.ip + c.l4;
  if (c.mss == 0 || headers >= f.size() || c.mac + c.ip + 8 > f.size()) return {f};
  const std::size_t payload = f.size() - headers;
  const std::size_t ip = c.mac, l4 = c.mac + c.ip;
  const std::uint16_t id = c.ipv4 ? Net16(f, ip + 4) : 0;
  const std::uint32_t sequence =
      c.protocol == 6 && l4 + 8 <= f.size() ? std::uint32_t{Net16(f, l4 + 4)} << 16 | Net16(f, l4 + 6) : 0;
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t first = 0; first < payload; first += c.mss) {
    const std::size_t n = std::min<std::size_t>(c.mss, payload - first);
    const bool last = first + n == payload;
    std::vector<std::uint8_t> s(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(headers));
    s.insert(s.end(), f.begin() + static_cast<std::ptrdiff_t>(headers + first),
             f.begin() + static_cast<std::ptrdiff_t>(headers + first + n));
    if (c.ipv4) {
      SetNet16(s, ip + 2, c.ip + c.l4 + n);
      SetNet16(s, ip + 4, static_cast<std::uint16_t>(id + out.size()));
    } else {
      SetNet16(s, ip + 4, c.ip - 40 + c.l4 + n);
    }
    if (c.protocol == 6 && l4 + 14 <= s.size()) {
      const std::uint32_t v = sequence + static_cast<std::uint32_t>(first);
      SetNet16(s, l4 + 4, v >> 16);
      SetNet16(s, l4 + 6, v & 0xFFFF);
      if (!last) s[l4 + 13] &= static_cast<std::uint8_t>(~0x09u);         // FIN and PSH end the last piece
      if (first != 0) s[l4 + 13] &= static_cast<std::uint8_t>(~0x80u);    // CWR on the first only
    } else if (c.protocol == 17 && l4 + 8 <= s.size()) {
      SetNet16(s, l4 + 4, c.l4 + n);
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::uint32_t Toeplitz(const std::array<std::uint8_t, 40>& key, const std::vector<std::uint8_t>& input) {
  std::uint32_t hash = 0;
  std::uint64_t window = 0;  // key bits from the current position, 64 ahead
  for (int i = 0; i < 8; ++i) window = window << 8 | key[static_cast<std::size_t>(i)];
  std::size_t next = 8;
  unsigned used = 0;
  for (std::uint8_t byte : input) {
    for (int b = 7; b >= 0; --b) {
      if ((byte >> b) & 1u) hash ^= static_cast<std::uint32_t>(window >> 32);
      window <<= 1;
      if (++used == 8) {
        used = 0;
        window |= next < key.size() ? key[next] : 0u;
        ++next;
      }
    }
  }
  return hash;
}

}  // namespace

VarnDatapathConfig ReadVarnDatapath(const Fields& f, std::uint8_t bus, std::uint8_t device) {
  f.Allow({"writeback_us", "enable_us", "drop_every", "loopback_plug", "capture", "cable", "line", "tunnel_filters",
           "offload_faults", "rss_faults", "dce", "rsc", "loopback_line", "dmac", "pools"});
  VarnDatapathConfig c;
  if (f.Has("rsc")) {
    Fields r(f.Raw("rsc"), f.PathOf("rsc"));
    r.Allow({"contexts", "flush_us", "dead", "lose_segment"});
    c.rsc_contexts = static_cast<std::uint32_t>(r.Unsigned("contexts", c.rsc_contexts, 64));
    c.rsc_flush_ns = r.Unsigned("flush_us", c.rsc_flush_ns / 1000, 10'000'000) * 1000;
    c.rsc_dead = r.Boolean("dead", false);
    c.rsc_lose_segment = r.Boolean("lose_segment", false);
  }
  if (f.Has("dce")) {
    Fields d(f.Raw("dce"), f.PathOf("dce"));
    d.Allow({"classes", "priority_ignored"});
    c.dce_classes = static_cast<std::uint32_t>(d.Unsigned("classes", c.dce_classes, 8));
    if (c.dce_classes == 0) throw DescriptionError(d.PathOf("classes"), "expected 1 to 8 classes");
    c.dce_priority_ignored = d.Boolean("priority_ignored", false);
  }
  if (f.Has("dmac")) ReadVarnDmac(Fields(f.Raw("dmac"), f.PathOf("dmac")), c);
  if (f.Has("pools")) {
    Fields p(f.Raw("pools"), f.PathOf("pools"));
    p.Allow({"ignored"});
    c.sulvek_pool_ignored = p.Boolean("ignored", false);
  }
  if (f.Has("rss_faults")) {
    Fields r(f.Raw("rss_faults"), f.PathOf("rss_faults"));
    r.Allow({"queue", "hash", "type"});
    c.rss_wrong_queue = r.Boolean("queue", false);
    c.rss_wrong_hash = r.Boolean("hash", false);
    c.rss_wrong_type = r.Boolean("type", false);
  }
  if (f.Has("offload_faults")) {
    Fields o(f.Raw("offload_faults"), f.PathOf("offload_faults"));
    o.Allow({"ip_unverified", "ip_error_stuck", "ip_error_dead", "sctp_crc_wrong", "sctp_error_dead",
             "sctp_error_stuck", "macsec_unrecognised", "fcoe_crc_reversed", "fcoe_redirect_dead",
             "esp_byte_changed", "tunnel_inner_unsummed", "tunnel_ip_error_dead", "tunnel_l4_error_dead",
             "nfs_unrecognised", "nfs_everywhere"});
    c.nfs_unrecognised = o.Boolean("nfs_unrecognised", false);
    c.nfs_everywhere = o.Boolean("nfs_everywhere", false);
    c.ip_unverified = o.Boolean("ip_unverified", false);
    c.ip_error_stuck = o.Boolean("ip_error_stuck", false);
    c.ip_error_dead = o.Boolean("ip_error_dead", false);
    c.sctp_crc_wrong = o.Boolean("sctp_crc_wrong", false);
    c.sctp_error_dead = o.Boolean("sctp_error_dead", false);
    c.sctp_error_stuck = o.Boolean("sctp_error_stuck", false);
    c.macsec_unrecognised = o.Boolean("macsec_unrecognised", false);
    c.fcoe_crc_reversed = o.Boolean("fcoe_crc_reversed", false);
    c.fcoe_redirect_dead = o.Boolean("fcoe_redirect_dead", false);
    c.esp_byte_changed = o.Boolean("esp_byte_changed", false);
    c.tunnel_inner_unsummed = o.Boolean("tunnel_inner_unsummed", false);
    c.tunnel_ip_error_dead = o.Boolean("tunnel_ip_error_dead", false);
    c.tunnel_l4_error_dead = o.Boolean("tunnel_l4_error_dead", false);
  }
  c.writeback_ns = f.Unsigned("writeback_us", 0, 10'000'000) * 1000;
  c.enable_ns = f.Unsigned("enable_us", c.enable_ns / 1000, 10'000'000) * 1000;
  c.drop_every = static_cast<std::uint32_t>(f.Unsigned("drop_every", 0, 0xFFFFFFFFu));
  c.loopback_plug = f.Boolean("loopback_plug", false);
  c.tunnel_filters = f.Boolean("tunnel_filters", true);
  c.capture = f.Text("capture", "");
  if (f.Has("line")) ParseCableLine(Fields(f.Raw("line"), f.PathOf("line")), c.line);
  if (f.Has("loopback_line")) {
    ParseCableLine(Fields(f.Raw("loopback_line"), f.PathOf("loopback_line")), c.loopback_line);
    if (c.loopback_line.delay_ns != 0 || c.loopback_line.unplugged || !c.loopback_line.partner_speeds.empty())
      throw DescriptionError(f.PathOf("loopback_line"), "a loopback takes only the frame knobs of a line");
  }
  if (f.Has("cable")) {
    Fields cable(f.Raw("cable"), f.PathOf("cable"));
    cable.Allow({"bus", "device", "function"});
    c.cable = true;
    c.cable_bus = static_cast<std::uint8_t>(cable.Unsigned("bus", bus, 255));
    c.cable_device = static_cast<std::uint8_t>(cable.Unsigned("device", device, 31));
    c.cable_function = static_cast<std::uint8_t>(cable.RequiredUnsigned("function", 7));
  }
  return c;
}

VarnDatapath::VarnDatapath(VarnGeneration generation, bool revision0, VarnDatapathConfig config,
                           VarnDatapathHost host)
    : generation_(generation), revision0_(revision0), config_(std::move(config)), host_(std::move(host)),
      line_(config_.line),
      loop_line_(config_.loopback_line) {
  capture_.SetPath(config_.capture);
}

void VarnDatapath::SetCaptureFile(std::filesystem::path path) {
  config_.capture = path.string();
  capture_.SetPath(config_.capture);
}

// ---------------------------------------------------------------------------
// Registers

bool VarnDatapath::Read(std::uint32_t offset, std::uint32_t* value) {
  if (DmacRead(offset, value)) return true;
  if (offset >= 0x6000 && offset < 0x6000 + 0x40 * kQueues && (offset & 0x3F) == kVarnDatapathQueueControl) {
    *value = host_.peek(offset) & (EnableReadsSet(offset) ? ~0u : ~kVarnDatapathQueueEnable);
    return true;
  }
  if (RxQueueOf(offset) && (offset & 0x3F) == kVarnDatapathQueueControl) {
    *value = host_.peek(offset) & (EnableReadsSet(offset) ? ~0u : ~kVarnDatapathQueueEnable);
    return true;
  }
  return false;
}

bool VarnDatapath::Write(std::uint32_t offset, std::uint32_t value) {
  if (DmacWrite(offset, value)) return true;
  const bool tx = offset >= 0x6000 && offset < 0x6000 + 0x40 * kQueues;
  const std::optional<std::uint32_t> rx = RxQueueOf(offset);
  if ((tx || rx) && (offset & 0x3F) == kVarnDatapathQueueControl) {
    const std::uint32_t old = host_.peek(offset);
    host_.poke(offset, value);
    const std::uint32_t q = tx ? (offset - 0x6000) / 0x40 : *rx;
    if ((value & kVarnDatapathQueueEnable) != 0 && (old & kVarnDatapathQueueEnable) == 0)
      enable_at_[(tx ? 0 : kQueues) + q] = now_ns() + config_.enable_ns;
    if (tx) MarkTx(q);
    return true;
  }
  if (tx && (offset & 0x3F) == kVarnDatapathHead) {
    // Software sets the head while it programs the ring: fetching starts there.
    const std::uint32_t q = (offset - 0x6000) / 0x40;
    host_.poke(offset, value);
    fetch_head_[q] = value;
    fetch_valid_[q] = true;
    MarkTx(q);
    std::erase_if(pending_, [q](const Pending& p) { return p.queue == q; });
    return true;
  }
  return false;
}

void VarnDatapath::NoteWrite(std::uint32_t offset, unsigned width) {
  // Every dword the write touches (8-byte writes reach two registers).
  for (std::uint32_t at = offset & ~3u; at < offset + width; at += 4) {
    if (at >= 0x6000 && at < 0x6000 + 0x40 * kQueues && (at & 0x3F) == kVarnDatapathTail) MarkTx((at - 0x6000) / 0x40);
  }
}

std::uint32_t VarnDatapath::NextWatched(std::uint32_t q) const {
  for (std::uint32_t word = q / 64; word < tx_watch_.size(); ++word) {
    std::uint64_t bits = tx_watch_[word];
    if (word == q / 64) bits &= ~std::uint64_t{0} << (q % 64);
    if (bits != 0) return word * 64 + static_cast<std::uint32_t>(__builtin_ctzll(bits));
  }
  return kQueues;
}

bool VarnDatapath::EnableReadsSet(std::uint32_t control_offset) {
  const bool tx = control_offset >= 0x6000 && control_offset < 0x8000;
  const std::uint32_t q = tx ? (control_offset - 0x6000) / 0x40 : RxQueueOf(control_offset).value_or(0);
  return (host_.peek(control_offset) & kVarnDatapathQueueEnable) != 0 && now_ns() >= enable_at_[(tx ? 0 : kQueues) + q];
}

bool VarnDatapath::TxRunning(std::uint32_t q) {
  const bool dma = generation_ == VarnGeneration::kSulvek || (host_.peek(kDmaTxControl) & 1u) != 0;
  return dma && !DmacHeld() && EnableReadsSet(TxBase(q) + kVarnDatapathQueueControl);
}

bool VarnDatapath::RxRunning(std::uint32_t q) {
  return (host_.peek(kRxControlRegister) & 1u) != 0 && EnableReadsSet(RxBase(q) + kVarnDatapathQueueControl);
}

void VarnDatapath::Add(std::uint32_t counter, std::uint64_t amount) {
  host_.poke(counter, static_cast<std::uint32_t>(host_.peek(counter) + amount));
}

void VarnDatapath::AddOctets(std::uint32_t low, std::uint64_t amount) {
  // Octet counters are a low and a high register; the low one carries into the high one.
  const std::uint64_t sum = (std::uint64_t{host_.peek(low + 4)} << 32 | host_.peek(low)) + amount;
  host_.poke(low, static_cast<std::uint32_t>(sum));
  host_.poke(low + 4, static_cast<std::uint32_t>(sum >> 32));
}

bool VarnDatapath::ReadDescriptor(std::uint64_t address, std::array<std::uint8_t, 16>* d) {
  if (!host_.read_dma(address, d->data(), d->size())) return false;
  if (revision0_)
    for (std::uint8_t& b : *d) b = static_cast<std::uint8_t>(~b);
  return true;
}

// ---------------------------------------------------------------------------
// Transmit

void VarnDatapath::Settle() {
  if (settling_) return;
  // Nothing queued and no ring with work: the common case of a register access.
  if (pending_.empty() && !tx_watched_ && rsc_.empty()) return;
  settling_ = true;
  FlushCoalesced();
  const std::uint64_t now = now_ns();
  while (!pending_.empty() && pending_.front().due_ns <= now) {
    const Pending p = pending_.front();
    pending_.erase(pending_.begin());
    Complete(p);
  }
  // In queue order, as a scan of every queue would; a queue stays watched
  // while it has work, running or not (its enable or the DMA enable may come).
  for (std::uint32_t q = NextWatched(0); q < kQueues; q = NextWatched(q + 1)) {
    if (!fetch_valid_[q] || fetch_head_[q] == host_.peek(TxBase(q) + kVarnDatapathTail)) {
      tx_watch_[q / 64] &= ~(std::uint64_t{1} << (q % 64));
      continue;
    }
    if (TxRunning(q)) RunTx(q);
  }
  tx_watched_ = NextWatched(0) < kQueues;
  settling_ = false;
}

void VarnDatapath::RunTx(std::uint32_t q) {
  const std::uint32_t base = TxBase(q);
  const std::uint32_t count = host_.peek(base + kVarnDatapathLength) / 16;
  const std::uint32_t tail = host_.peek(base + kVarnDatapathTail);
  std::uint32_t head = fetch_head_[q];
  // A head or tail outside the ring stops the queue: nothing is fetched.
  if (count == 0 || head >= count || tail >= count) return;
  const std::uint64_t ring =
      std::uint64_t{host_.peek(base + kVarnDatapathBaseHigh)} << 32 | host_.peek(base + kVarnDatapathBaseLow);
  const bool head_writeback = (host_.peek(base + kWriteBackLow) & 1u) != 0;

  std::vector<std::uint8_t> packet;
  std::vector<std::pair<std::uint32_t, std::array<std::uint8_t, 16>>> data;  // the packet's data descriptors
  bool oversize = false;
  for (std::uint32_t i = head, steps = 0; i != tail && steps < count; i = (i + 1) % count, ++steps) {
    std::array<std::uint8_t, 16> d{};
    if (!ReadDescriptor(ring + 16ull * i, &d)) break;
    const std::uint32_t w2 = le::Get32(&d[8]), w3 = le::Get32(&d[12]);
    const bool extended = (w2 & kCmdExtended) != 0;
    const std::uint32_t type = (w2 >> 20) & 0xF;
    if (extended && type == kVarnDatapathTypeContext) {
      context_[(w3 >> 4) & 7] = d;
      if (data.empty()) head = (i + 1) % count;
      continue;
    }
    if (extended && type != kVarnDatapathTypeData) {  // a kind this port does not know: skipped
      if (data.empty()) head = (i + 1) % count;
      continue;
    }
    const std::uint64_t buffer = le::Get32(&d[0]) | std::uint64_t{le::Get32(&d[4])} << 32;
    const std::size_t length = w2 & 0xFFFF;
    if (packet.size() + length > kMaxPacketBytes || data.size() >= kMaxPacketDescriptors) oversize = true;
    if (!oversize && length != 0) {
      const std::size_t at = packet.size();
      packet.resize(at + length);
      if (!host_.read_dma(buffer, &packet[at], length)) oversize = true;
    }
    data.emplace_back(i, d);
    if ((w2 & kVarnDatapathCmdEop) == 0) continue;

    // The packet is complete: send it, then report its descriptors.
    const std::uint32_t first2 = le::Get32(&data.front().second[8]), first3 = le::Get32(&data.front().second[12]);
    bool macsec = false, ipsec = false, stamp = false;
    std::vector<std::vector<std::uint8_t>> frames;
    std::optional<std::uint16_t> tag;
    if (!oversize) {
      if ((first2 & kCmdExtended) != 0) {
        const Context c = ContextOf(context_[(first3 >> 4) & 7]);
        frames = (first2 & kCmdSegment) != 0 ? Segments(packet, c) : std::vector<std::vector<std::uint8_t>>{packet};
        const bool segmented = (first2 & kCmdSegment) != 0;
        const std::uint32_t tunnel_bit = generation_ == VarnGeneration::kMendoEmA ? kCmdTunnelEmA : kCmdTunnel;
        const bool tunnel = generation_ >= VarnGeneration::kMendo && !segmented && (first2 & tunnel_bit) != 0;
        for (auto& f : frames) {
          if (tunnel) {
            TunnelChecksum(f, c, (first3 & kOptIpChecksum) != 0, (first3 & kOptL4Checksum) != 0,
                           config_.tunnel_inner_unsummed, config_.sctp_crc_wrong);
            continue;
          }
          Checksum(f, c, (first3 & kOptIpChecksum) != 0 || (segmented && c.ipv4),
                   (first3 & kOptL4Checksum) != 0 || segmented, config_.sctp_crc_wrong);
        }
        if ((first2 & kVarnDatapathCmdVlan) != 0) tag = c.vlan;
        macsec = (first2 & kCmdMacSecurity) != 0;
        ipsec = (first3 & kOptIpsec) != 0;
        if (ipsec && host_.ipsec_seal)
          for (std::size_t k = 0; k < frames.size(); ++k) host_.ipsec_seal(frames[k], c.sa, static_cast<std::uint32_t>(k));
        if (c.fcoe)
          for (auto& f : frames) AppendFcTrailer(f, config_.fcoe_crc_reversed);
        stamp = (first2 & kCmdTimestamp) != 0;
      } else {
        frames.push_back(packet);
        if ((first2 & kVarnDatapathCmdVlan) != 0) tag = static_cast<std::uint16_t>(first3 >> 16);
      }
    }
    if (host_.test_signal && host_.test_signal()) frames.clear();  // the line carries the test signal
    const std::uint32_t mac_control = host_.peek(kVarnDatapathMacControl);
    std::uint16_t vlan_type = static_cast<std::uint16_t>(host_.peek(kVlanControl));
    if (vlan_type == 0) vlan_type = 0x8100;
    for (auto& f : frames) {
      if (tag && f.size() >= 12) {
        const std::uint8_t t[4] = {static_cast<std::uint8_t>(vlan_type >> 8), static_cast<std::uint8_t>(vlan_type),
                                   static_cast<std::uint8_t>(*tag >> 8), static_cast<std::uint8_t>(*tag)};
        f.insert(f.begin() + 12, t, t + 4);
      }
      if ((mac_control & (1u << 10)) != 0 && f.size() < 60) f.resize(60, 0);
      // On the wire: the FCS inserted here, or the last four bytes software wrote.
      const std::uint64_t start = port_wire_.Send(f.size() + ((first2 & kVarnDatapathCmdFcs) != 0 ? 4 : 0), kVarnLineMbps);
      capture_.Write(f, start);
      if ((first2 & kVarnDatapathCmdFcs) != 0) {
        const std::uint32_t crc = Fcs(f.data(), f.size());
        for (int k = 0; k < 4; ++k) f.push_back(static_cast<std::uint8_t>(crc >> (8 * k)));
      }
      if ((stamp || PtpEventFrame(f)) && host_.latch) host_.latch(true, 0);
      Add(kTxGood, 1);
      Add(kTxTotal, 1);
      AddOctets(kTxOctets, f.size());
      if (host_.queue_traffic) host_.queue_traffic(q, true, static_cast<std::uint32_t>(f.size()), (f[0] & 1u) != 0);
      Emit({f, macsec, ipsec});
    }
    head = (i + 1) % count;
    const std::uint64_t writeback_ns = config_.writeback_ns + DmacHoldNs();
    Pending p{now_ns() + writeback_ns, q, head, {}};
    if (!head_writeback) {
      for (auto& [index, desc] : data) {
        if ((le::Get32(&desc[8]) & kVarnDatapathCmdReport) == 0) continue;
        le::Put32(&desc[12], le::Get32(&desc[12]) | 1u);  // done
        p.done.emplace_back(index, desc);
      }
    }
    if (writeback_ns == 0) Complete(p);
    else pending_.push_back(std::move(p));
    packet.clear();
    data.clear();
    oversize = false;
  }
  fetch_head_[q] = head;
}

void VarnDatapath::Complete(const Pending& p) {
  const std::uint32_t base = TxBase(p.queue);
  const std::uint64_t ring =
      std::uint64_t{host_.peek(base + kVarnDatapathBaseHigh)} << 32 | host_.peek(base + kVarnDatapathBaseLow);
  const std::uint32_t count = host_.peek(base + kVarnDatapathLength) / 16;
  for (const auto& [index, desc] : p.done) {
    if (index >= count) continue;
    if (revision0_) host_.write_dma(ring + 16ull * index, desc.data(), desc.size());  // plain, whole
    else host_.write_dma(ring + 16ull * index + 12, &desc[12], 4);
  }
  host_.poke(base + kVarnDatapathHead, p.head);
  const std::uint32_t low = host_.peek(base + kWriteBackLow);
  if ((low & 1u) != 0) {
    const std::uint64_t address = std::uint64_t{host_.peek(base + kWriteBackHigh)} << 32 | (low & ~3u);
    std::uint8_t word[4];
    le::Put32(word, p.head);
    host_.write_dma(address, word, sizeof word);
  }
}

// ---------------------------------------------------------------------------
// The port

void VarnDatapath::Emit(Frame frame) {
  ++emitted_;
  if (config_.drop_every != 0 && emitted_ % config_.drop_every == 0) return;
  if (host_.looped()) {
    arrival_ns_ = now_ns();
    // The loop's knobs act on the frame without its FCS, which is made again
    // over what comes back (bad when the frame left bad or the knob spoils it).
    std::vector<std::uint8_t> body = std::move(frame.bytes);
    bool bad = true;
    if (body.size() >= kFcs) {
      const std::size_t n = body.size() - kFcs;
      bad = le::Get32(&body[n]) != Fcs(body.data(), n);
      body.resize(n);
    }
    loop_line_.Send(std::move(body), bad, now_ns());
    for (CableFrame& f : loop_line_.TakeArrived(now_ns())) {
      std::uint32_t crc = Fcs(f.bytes.data(), f.bytes.size());
      if (f.bad_fcs) crc = ~crc;
      for (int k = 0; k < 4; ++k) f.bytes.push_back(static_cast<std::uint8_t>(crc >> (8 * k)));
      Receive({std::move(f.bytes), frame.macsec, frame.ipsec});
    }
    return;
  }
  if (config_.cable && host_.to_cable) {
    // The line carries the frame without its FCS and makes it again at the
    // far end, bad when the frame left bad or the line spoils it.
    std::vector<std::uint8_t> body = std::move(frame.bytes);
    bool bad = true;
    if (body.size() >= kFcs) {
      const std::size_t n = body.size() - kFcs;
      bad = le::Get32(&body[n]) != Fcs(body.data(), n);
      body.resize(n);
    }
    line_.Send(std::move(body), bad, now_ns());
    DeliverArrived();
    return;
  }
  ++partner_count_;
  partner_.push_back(std::move(frame.bytes));
  if (partner_.size() > kPartnerBacklog) partner_.pop_front();
}

void VarnDatapath::DeliverArrived() {
  if (!line_.in_flight()) return;
  for (CableFrame& f : line_.TakeArrived(now_ns())) {
    std::uint32_t crc = Fcs(f.bytes.data(), f.bytes.size());
    if (f.bad_fcs) crc = ~crc;
    for (int k = 0; k < 4; ++k) f.bytes.push_back(static_cast<std::uint8_t>(crc >> (8 * k)));
    if (host_.to_cable && host_.to_cable(f.bytes, f.at_ns)) continue;
    // No port at the other end: the frame ends at the partner.
    ++partner_count_;
    partner_.push_back(std::move(f.bytes));
    if (partner_.size() > kPartnerBacklog) partner_.pop_front();
  }
}

void VarnDatapath::Arrive(const std::vector<std::uint8_t>& frame, std::uint64_t at_ns) {
  arrival_ns_ = at_ns;
  Receive({frame, false, false});
}

// ---------------------------------------------------------------------------
// Receive

std::optional<std::uint32_t> VarnDatapath::RssHash(const std::vector<std::uint8_t>& f, std::size_t end,
                                                   unsigned* type) {
  const std::uint32_t mrqc = host_.peek(kMultiQueue);
  const std::uint32_t mode = mrqc & 0xF;
  if ((mode & 1u) == 0 && mode != 0xA) return std::nullopt;
  const Headers h = Inspect(f, end, static_cast<std::uint16_t>(host_.peek(kVlanControl)));
  if (h.ip == 0) return std::nullopt;
  const bool ports = !h.fragment && h.l4 + 4 <= end;
  std::vector<std::uint8_t> input;
  const std::size_t addresses = h.v6 ? h.ip + 8 : h.ip + 12, bytes = h.v6 ? 32 : 8;
  input.assign(f.begin() + static_cast<std::ptrdiff_t>(addresses),
               f.begin() + static_cast<std::ptrdiff_t>(addresses + bytes));
  // Fields enabled: 16 TCP/IPv4, 17 IPv4, 20 IPv6, 21 TCP/IPv6, 22 UDP/IPv4, 23 UDP/IPv6.
  unsigned t = 0;
  if (ports && h.protocol == 6 && (mrqc & (1u << (h.v6 ? 21 : 16))) != 0) t = h.v6 ? 3 : 1;
  else if (ports && h.protocol == 17 && (mrqc & (1u << (h.v6 ? 23 : 22))) != 0) t = h.v6 ? 8 : 7;
  if (t != 0) {
    input.insert(input.end(), f.begin() + static_cast<std::ptrdiff_t>(h.l4),
                 f.begin() + static_cast<std::ptrdiff_t>(h.l4 + 4));
  } else if ((mrqc & (1u << (h.v6 ? 20 : 17))) != 0) {
    t = h.v6 ? 5 : 2;
  } else {
    return std::nullopt;
  }
  std::array<std::uint8_t, 40> key{};
  for (std::uint32_t i = 0; i < 10; ++i) le::Put32(&key[4 * i], host_.peek(kRssKey + 4 * i));
  *type = t;
  return Toeplitz(key, input);
}

std::uint32_t VarnDatapath::ChooseQueue(int entry, std::uint32_t hash, bool hashed) {
  const std::uint32_t mode = host_.peek(kMultiQueue) & 0xF;
  std::uint32_t spread = 0;
  if (hashed) {
    const std::uint32_t entries = generation_ >= VarnGeneration::kMendo ? 512 : 128;
    const std::uint32_t n = hash % entries;
    const std::uint32_t word = n / 4 < 32 ? kRedirection + 4 * (n / 4) : kRedirectionHigh + 4 * (n / 4);
    spread = (host_.peek(word) >> (8 * (n % 4))) & 0xF;
  }
  // Pools: a pool mode of 0x5818, or the pool control 0x51B0 bit 0 (virtual functions on).
  if (generation_ != VarnGeneration::kSulvek && ((mode & 8u) != 0 || (host_.peek(kPoolControl) & 1u) != 0)) {
    const std::uint32_t per_pool = mode == 0xA ? 4 : 2;
    std::uint32_t pool = 0;
    if (entry >= 0) {
      const std::uint64_t pools = host_.entry_pools(static_cast<std::uint32_t>(entry));
      if (pools != 0) pool = static_cast<std::uint32_t>(__builtin_ctzll(pools));
    }
    return std::min(pool * per_pool + (hashed ? spread % per_pool : 0), kQueues - 1);
  }
  return spread;
}

void VarnDatapath::Receive(const Frame& frame, std::uint32_t coalesced) {
  if ((host_.peek(kRxControlRegister) & 1u) == 0) return;
  std::vector<std::uint8_t> f = frame.bytes;
  if (f.size() < kFcs + 14) {
    Add(kUndersize, 1);
    return;
  }
  const std::uint32_t wire_bytes = static_cast<std::uint32_t>(f.size());
  const std::uint32_t fcs = Fcs(f.data(), f.size() - kFcs);
  const bool crc_bad = le::Get32(&f[f.size() - kFcs]) != fcs;
  const std::uint32_t filter = host_.peek(kFilterControl);
  if (crc_bad) {
    Add(kCrcErrors, 1);
    if ((filter & 2u) == 0) return;
  }
  const std::uint32_t vlan_control = host_.peek(kVlanControl);
  std::uint16_t vlan_type = static_cast<std::uint16_t>(vlan_control);
  if (vlan_type == 0) vlan_type = 0x8100;
  const bool tagged = Net16(f, 12) == vlan_type;
  const std::uint32_t mac_control = host_.peek(kVarnDatapathMacControl);
  const std::uint32_t limit =
      (mac_control & 4u) != 0 ? host_.peek(kVarnDatapathMaxFrame) >> 16 : 1518u + (tagged ? 4u : 0u);
  if (f.size() < 64) {
    Add(kUndersize, 1);
    return;
  }
  if (f.size() > limit && coalesced == 0) {  // RSC's packets may be longer than a frame
    Add(kOversize, 1);
    return;
  }
  if (host_.wake && !crc_bad) host_.wake(f);
  if (!host_.accepts(f.data())) return;
  std::uint16_t tag = tagged && f.size() >= 18 ? Net16(f, 14) : 0;
  if (tagged && (vlan_control & (1u << 30)) != 0 && !host_.vlan_accepted(tag & 0xFFFu)) return;

  const std::size_t end = f.size() - kFcs;
  unsigned rss_type = 0;
  const std::optional<std::uint32_t> hash = RssHash(f, end, &rss_type);
  const int entry = host_.matching_entry(f.data());
  std::uint32_t q = ChooseQueue(entry, hash.value_or(0), hash.has_value());
  // RSS faults: the default queue for every hashed frame, a hash reported
  // with its low bit flipped, TCP and plain IP types swapped.
  if (hash && config_.rss_wrong_queue) q = 0;
  // DCE (Sulvek): a tagged frame's priority p is class p mod C of the C
  // classes, whose queues start at class x C.
  if (generation_ == VarnGeneration::kSulvek && tagged && !config_.dce_priority_ignored &&
      (host_.peek(kSulvekDceControl) & kSulvekDceOn) != 0 &&
      (host_.peek(kSulvekBufferControl) & kSulvekSingleBuffer) == 0)
    q = ((tag >> 13) % config_.dce_classes) * config_.dce_classes;
  if (generation_ == VarnGeneration::kSulvek) q = SulvekPoolQueue(q, entry);
  if (generation_ != VarnGeneration::kSulvek && tagged && !config_.dce_priority_ignored &&
      host_.peek(kPriorityMap) != 0 && (host_.peek(kBufferControl) & kSingleBuffer) == 0)
    q = ((host_.peek(kPriorityMap) >> (3 * (tag >> 13))) & 7u) * kQueuesPerClass;
  const std::uint32_t reported_hash = hash.value_or(0) ^ (hash && config_.rss_wrong_hash ? 1u : 0u);
  if (hash && config_.rss_wrong_type) rss_type = rss_type == 1 ? 2 : rss_type == 2 ? 1 : rss_type == 3 ? 5 : 3;
  const Headers h = Inspect(f, end, vlan_type);
  if (generation_ != VarnGeneration::kSulvek && host_.steer && h.ip != 0) {
    VarnSkimmetPacket s;
    s.ipv6 = h.v6;
    s.l4 = h.protocol == 17 ? 1 : h.protocol == 6 ? 2 : h.protocol == 132 ? 3 : 0;
    s.vlan = tag;
    const std::size_t a = h.v6 ? h.ip + 8 : h.ip + 12, n = h.v6 ? 16 : 4;
    std::copy_n(f.begin() + static_cast<std::ptrdiff_t>(a), n, s.src.begin());
    std::copy_n(f.begin() + static_cast<std::ptrdiff_t>(a + n), n, s.dst.begin());
    if (h.l4 + 4 <= end && s.l4 != 0) {
      s.src_port = Net16(f, h.l4);
      s.dst_port = Net16(f, h.l4 + 2);
    }
    if (host_.flex_offset) {
      const std::size_t at = host_.flex_offset();
      if (at + 2 <= end) s.flex = {f[at], f[at + 1]};
    }
    const int steered = host_.steer(s);
    if (steered == -2) return;
    if (steered >= 0) q = static_cast<std::uint32_t>(steered) % kQueues;
  }
  if (generation_ >= VarnGeneration::kMendo && config_.tunnel_filters && h.ip != 0 && !h.v6 && h.l4 + 4 <= end) {
    const std::uint32_t tunnels = host_.peek(kTunnelFilter);
    const bool nvgre = (tunnels & 1u) != 0 && h.protocol == kGre && Net16(f, h.l4 + 2) == kNvgreProtocol;
    const bool vxlan =
        (tunnels & 2u) != 0 && h.protocol == kUdp && Net16(f, h.l4 + 2) == (host_.peek(kVxlanPort) & 0xFFFFu);
    if (nvgre || vxlan) q = ((tunnels >> 16) & 0x7Fu) % kQueues;
  }
  if (generation_ != VarnGeneration::kSulvek && !config_.fcoe_redirect_dead &&
      (host_.peek(kFcoeControl) & 1u) != 0) {
    // FCoE redirection by the exchange id's low bits: OX_ID, or in legacy
    // mode (Frandle; Yarvel with control bit 1) RX_ID for a frame from the
    // exchange's originator (F_CTL bit 23 clear).
    const std::size_t fc = FcFrameStart(f, end);
    if (fc != 0 && fc + 20 <= end) {
      const bool legacy = generation_ == VarnGeneration::kFrandle ||
                          (generation_ == VarnGeneration::kYarvel && (host_.peek(kFcoeControl) & 2u) != 0);
      const bool from_responder = (f[fc + 9] & 0x80u) != 0;
      const std::uint16_t id = Net16(f, legacy && !from_responder ? fc + 18 : fc + 16);
      const std::uint32_t entries = generation_ >= VarnGeneration::kMendo ? 64 : 8;
      q = (host_.peek(kFcoeRedirection + 4 * (id % entries)) & 0x7Fu) % kQueues;
    }
  }

  // Security as the receive engines see it.
  const bool ipsec = host_.ipsec_recognise ? host_.ipsec_recognise(f, end) : frame.ipsec;
  const bool macsec = frame.macsec && !config_.macsec_unrecognised;
  if (ipsec && config_.esp_byte_changed && h.protocol == 50 && h.l4_bytes >= 8 + 17 && h.l4 + h.l4_bytes <= end)
    f[h.l4 + h.l4_bytes - 17] ^= 1u;   // the byte before the ESP integrity value

  if (coalesced == 0 && !crc_bad && Coalesce(q, f, end)) return;

  // Receive status of the frame as it arrived.
  std::uint32_t status = 0, errors_legacy = 0, errors_adv = 0, packet_type = 0;
  if (crc_bad) {
    errors_legacy |= kLegacyCrcError;
    errors_adv |= kAdvCrcError;
  }
  if (h.ip != 0) {
    packet_type |= h.v6 ? kTypeIpv6 : kTypeIpv4;
    if (!h.v6) {
      if (!config_.ip_unverified) status |= kVarnDatapathRxIpChecked;
      const std::size_t ihl = h.l4 - h.ip;
      const bool bad = Folded(&f[h.ip], ihl) != 0xFFFF;
      if ((bad || config_.ip_error_stuck) && !config_.ip_error_dead) {
        errors_legacy |= kLegacyIpError;
        errors_adv |= kAdvIpError;
      }
    }
    if (h.protocol == 6) packet_type |= kTypeTcp;
    if (h.protocol == 17) packet_type |= kTypeUdp;
    if (h.protocol == 132) packet_type |= kTypeSctp;
    if (h.protocol == 50 || ipsec) packet_type |= kTypeEsp;
    bool checked = false;
    const bool bad = L4SumBad(f, h, end, &checked);
    const bool sctp = h.protocol == 132;
    if (checked) status |= kVarnDatapathRxL4Checked;
    if (checked && (bad || (sctp && config_.sctp_error_stuck)) && !(sctp && config_.sctp_error_dead)) {
      errors_legacy |= kLegacyL4Error;
      errors_adv |= kAdvL4Error;
    }
  }
  // NFS (below Mendo, while the filter selects it): a UDP or TCP frame over
  // IPv4 from or to the NFS port.
  if (generation_ < VarnGeneration::kMendo && ((host_.peek(kPacketTypeFilter) >> 8) & 3u) == 2u) {
    const bool nfs = h.ip != 0 && !h.v6 && (h.protocol == 6 || h.protocol == 17) && h.l4 + 4 <= end &&
                     (Net16(f, h.l4) == kNfsPort || Net16(f, h.l4 + 2) == kNfsPort);
    if ((nfs && !config_.nfs_unrecognised) || config_.nfs_everywhere) packet_type |= kTypeNfs;
  }
  // Tunnel packets (Mendo family): the inner IPv4 header checksum and L4
  // checksum are checked too, their errors reported in the same bits.
  const std::size_t inner =
      generation_ >= VarnGeneration::kMendo ? TunnelInner(f, h, end, static_cast<std::uint16_t>(host_.peek(kVxlanPort))) : 0;
  if (inner != 0) {
    const Headers in = Inspect(f, end, vlan_type, inner);
    bool checked = false;
    const bool l4_bad = L4SumBad(f, in, end, &checked);
    const bool ip_bad = in.ip != 0 && !in.v6 && Folded(&f[in.ip], in.l4 - in.ip) != 0xFFFF;
    if (ip_bad && !config_.tunnel_ip_error_dead) {
      errors_legacy |= kLegacyIpError;
      errors_adv |= kAdvIpError;
    }
    if (l4_bad && !config_.tunnel_l4_error_dead) {
      errors_legacy |= kLegacyL4Error;
      errors_adv |= kAdvL4Error;
    }
  }
  if (h.ethertype == 0x88F7 && host_.latch && PtpEventFrame(f)) {
    // The sequence id lies at bytes 30-31 of the 1588 message, kept first byte low.
    const std::size_t message = 14 + (tagged ? 4 : 0);
    host_.latch(false, message + 32 <= end ? static_cast<std::uint16_t>(f[message + 30] | f[message + 31] << 8) : 0);
  }

  // VLAN strip (Sulvek: 0x5088 bit 31; later: the queue's bit 30) and CRC strip.
  const std::uint32_t rx = RxBase(q);
  const bool strip = generation_ == VarnGeneration::kSulvek
                         ? (vlan_control & (1u << 31)) != 0
                         : (host_.peek(rx + kVarnDatapathQueueControl) & kRxVlanStrip) != 0;
  if (tagged && strip) {
    f.erase(f.begin() + 12, f.begin() + 16);
    status |= kVarnDatapathRxVlan;
  } else {
    tag = 0;
  }
  if ((mac_control & 2u) != 0) f.resize(f.size() - kFcs);

  const std::uint32_t count = host_.peek(rx + kVarnDatapathLength) / 16;
  std::uint32_t head = host_.peek(rx + kVarnDatapathHead);
  const std::uint32_t tail = host_.peek(rx + kVarnDatapathTail);
  const std::uint32_t srrctl = host_.peek(Srrctl(q));
  const std::size_t buffer_bytes = (srrctl & 0x1F) != 0 ? (srrctl & 0x1Fu) * 1024u : 2048u;
  const bool advanced = ((srrctl >> 25) & 7u) != 0;
  const std::size_t needed = std::max<std::size_t>(1, (f.size() + buffer_bytes - 1) / buffer_bytes);
  const std::uint32_t free = count == 0 ? 0 : (tail + count - head) % count;
  if (!RxRunning(q) || count == 0 || head >= count || tail >= count || needed > free) {
    Add(kMissed, 1);  // no descriptor: the frame is lost
    return;
  }
  const std::uint64_t ring =
      std::uint64_t{host_.peek(rx + kVarnDatapathBaseHigh)} << 32 | host_.peek(rx + kVarnDatapathBaseLow);
  for (std::size_t k = 0, at = 0; k < needed; ++k) {
    std::array<std::uint8_t, 16> d{};
    if (!ReadDescriptor(ring + 16ull * head, &d)) return;
    const std::uint64_t buffer = le::Get32(&d[0]) | std::uint64_t{le::Get32(&d[4])} << 32;
    const std::size_t n = std::min(buffer_bytes, f.size() - at);
    host_.write_dma(buffer, f.data() + at, n);
    at += n;
    const bool last = k + 1 == needed;
    const std::uint32_t done = kVarnDatapathRxDone | (last ? kVarnDatapathRxEop | status : 0u);
    if (advanced) {
      le::Put32(&d[0], (last ? rss_type | packet_type << 4 | (coalesced & 0xFu) << 17 : 0u));
      le::Put32(&d[4], last ? reported_hash : 0u);
      le::Put32(&d[8], done | (last ? errors_adv | (macsec || ipsec ? kAdvSecurity : 0u) : 0u));
      le::Put32(&d[12], static_cast<std::uint32_t>(n) | std::uint32_t{last ? tag : std::uint16_t{0}} << 16);
    } else {
      le::Put32(&d[8], static_cast<std::uint32_t>(n));
      le::Put32(&d[12], done | (last ? errors_legacy << 8 : 0u) | std::uint32_t{last ? tag : std::uint16_t{0}} << 16);
    }
    if (rx_writeback_hook_) rx_writeback_hook_(q, d.data(), d.size());
    host_.write_dma(ring + 16ull * head, d.data(), d.size());
    head = (head + 1) % count;
  }
  host_.poke(rx + kVarnDatapathHead, head);
  Add(kRxGood, 1);
  Add(kRxTotal, 1);
  AddOctets(kRxOctets, wire_bytes);
  const bool broadcast = std::all_of(f.begin(), f.begin() + 6, [](std::uint8_t b) { return b == 0xFF; });
  if (broadcast) Add(kRxBroadcast, 1);
  else if ((f[0] & 1u) != 0) Add(kRxMulticast, 1);
  if (host_.queue_traffic) host_.queue_traffic(q, false, wire_bytes, !broadcast && (f[0] & 1u) != 0);
}

// ---------------------------------------------------------------------------
// Receive-side coalescing

bool VarnDatapath::Coalesce(std::uint32_t q, const std::vector<std::uint8_t>& f, std::size_t end) {
  constexpr std::uint32_t kRscEnable = 1u;
  constexpr std::uint8_t kTcpFinSynRstUrg = 0x27;
  constexpr std::uint32_t kMostSegments = 15;
  if (config_.rsc_dead || (host_.peek(RxBase(q) + 0x2C) & kRscEnable) == 0) return false;
  if (Net16(f, 12) != 0x0800) return false;  // untagged IPv4 only
  const Headers h = Inspect(f, end, 0x8100);
  if (h.ip == 0 || h.v6 || h.protocol != 6 || h.fragment || h.l4_bytes < 20) return false;
  const std::size_t tcp_bytes = (f[h.l4 + 12] >> 4) * 4u;
  if (tcp_bytes < 20 || tcp_bytes > h.l4_bytes || (f[h.l4 + 13] & kTcpFinSynRstUrg) != 0) return false;
  const std::size_t payload = h.l4_bytes - tcp_bytes;
  if (payload == 0) return false;
  std::array<std::uint8_t, 12> flow{};
  std::copy_n(f.begin() + static_cast<std::ptrdiff_t>(h.ip + 12), 8, flow.begin());
  std::copy_n(f.begin() + static_cast<std::ptrdiff_t>(h.l4), 4, flow.begin() + 8);
  const std::uint32_t sequence = static_cast<std::uint32_t>(Net16(f, h.l4 + 4)) << 16 | Net16(f, h.l4 + 6);
  const std::uint8_t* data = &f[h.l4 + tcp_bytes];
  const std::uint64_t now = now_ns();
  for (std::size_t i = 0; i < rsc_.size(); ++i) {
    RscContext& c = rsc_[i];
    if (c.queue != q || c.flow != flow) continue;
    if (c.next_sequence != sequence) {
      FlushContext(i);  // out of order: what was gathered goes, this one opens anew
      break;
    }
    ++c.count;
    if (!(config_.rsc_lose_segment && c.count == 2)) c.packet.insert(c.packet.end(), data, data + payload);
    c.next_sequence = sequence + static_cast<std::uint32_t>(payload);
    c.last_ns = now;
    if (c.count == kMostSegments) FlushContext(i);
    return true;
  }
  if (rsc_.size() >= config_.rsc_contexts) return false;
  RscContext c;
  c.queue = q;
  c.flow = flow;
  c.next_sequence = sequence + static_cast<std::uint32_t>(payload);
  c.packet.assign(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(h.l4 + tcp_bytes + payload));
  c.ip = h.ip;
  c.l4 = h.l4;
  c.count = 1;
  c.last_ns = now;
  rsc_.push_back(std::move(c));
  return true;
}

void VarnDatapath::FlushContext(std::size_t index) {
  RscContext c = std::move(rsc_[index]);
  rsc_.erase(rsc_.begin() + static_cast<std::ptrdiff_t>(index));
  std::vector<std::uint8_t>& p = c.packet;
  // The IPv4 length and checksum and the TCP checksum of the whole packet.
  const std::size_t ihl = c.l4 - c.ip;
  const std::size_t total = p.size() - c.ip;
  p[c.ip + 2] = static_cast<std::uint8_t>(total >> 8);
  p[c.ip + 3] = static_cast<std::uint8_t>(total);
  p[c.ip + 10] = p[c.ip + 11] = 0;
  const std::uint16_t ip_sum = static_cast<std::uint16_t>(~Folded(&p[c.ip], ihl));
  p[c.ip + 10] = static_cast<std::uint8_t>(ip_sum >> 8);
  p[c.ip + 11] = static_cast<std::uint8_t>(ip_sum);
  p[c.l4 + 16] = p[c.l4 + 17] = 0;
  const std::uint16_t tcp_sum =
      static_cast<std::uint16_t>(~Folded(&p[c.l4], p.size() - c.l4, VarnDatapathPseudoSum(p, c.ip, false, 6, p.size() - c.l4)));
  p[c.l4 + 16] = static_cast<std::uint8_t>(tcp_sum >> 8);
  p[c.l4 + 17] = static_cast<std::uint8_t>(tcp_sum);
  const std::uint32_t fcs = Fcs(p.data(), p.size());
  for (int b = 0; b < 4; ++b) p.push_back(static_cast<std::uint8_t>(fcs >> (8 * b)));
  Receive({std::move(p), false, false}, c.count);
}

void VarnDatapath::FlushCoalesced() {
  const std::uint64_t now = now_ns();
  for (std::size_t i = 0; i < rsc_.size();) {
    if (now - rsc_[i].last_ns >= config_.rsc_flush_ns) FlushContext(i);
    else ++i;
  }
}

}  // namespace sim
