// The simulated switch's data path for a PEP (see swiv_datapath.h).
#include "sim/devices/swiv_datapath.h"

#include <algorithm>
#include <cstring>

#include "sim/clock.h"
#include "sim/devices/swiv_model.h"
#include "sim/devices/swiv_regs.h"
#include "sim/machine.h"

namespace sim {
namespace {

// Registers, as the switch decodes them (q: queue).
constexpr std::uint32_t SwdpTdbal(std::uint32_t q) { return 0x8000 + 0x40 * q; }
// Register numbers count 32-bit words, so the high half of a ring address sits at base + 1. Ring
// lengths are in bytes: a transmit length of 256 makes 16 descriptors of 16 bytes, a receive
// length of 256 makes 8 of 32.
constexpr std::uint32_t SwdpTdlen(std::uint32_t q) { return 0x8002 + 0x40 * q; }
constexpr std::uint32_t SwdpTdh(std::uint32_t q) { return 0x8004 + 0x40 * q; }
constexpr std::uint32_t SwdpTdt(std::uint32_t q) { return 0x8005 + 0x40 * q; }
constexpr std::uint32_t SwdpTxControl(std::uint32_t q) { return 0x8006 + 0x40 * q; }
constexpr std::uint32_t SwdpTxGlort(std::uint32_t q) { return 0x800D + 0x40 * q; }
constexpr std::uint32_t SwdpRdbal(std::uint32_t q) { return 0x4000 + 0x40 * q; }
constexpr std::uint32_t SwdpRdlen(std::uint32_t q) { return 0x4002 + 0x40 * q; }
constexpr std::uint32_t SwdpRdh(std::uint32_t q) { return 0x4004 + 0x40 * q; }
constexpr std::uint32_t SwdpRdt(std::uint32_t q) { return 0x4005 + 0x40 * q; }
constexpr std::uint32_t SwdpRxControl(std::uint32_t q) { return 0x4006 + 0x40 * q; }
constexpr std::uint32_t SwdpSrrctl(std::uint32_t q) { return 0x4009 + 0x40 * q; }
// Also serves SwdpReceive as the "no queue found" value, since real queue numbers stop at 255.
// SwivDatapathState::gathering has one entry per queue and must keep the same size.
constexpr std::uint32_t kSwdpQueues = 256;
// A VF's window holds its own 16 queues.
std::uint32_t SwdpQueuesOf(SwivModel& m) { return m.config().vf ? kSwivRegsVfQueues : kSwdpQueues; }
constexpr std::uint32_t kSwdpTxEnable = 1u << 14;
constexpr std::uint32_t kSwdpTxPush = 1u << 28;
constexpr std::uint32_t kSwdpRxEnable = 1u << 0;
constexpr std::uint32_t kSwdpDmaControl = 0x20C3;
constexpr std::uint32_t kSwdpTxUnit = 1u << 0;
constexpr std::uint32_t kSwdpRxUnit = 1u << 4;
constexpr std::uint32_t kSwdpPushWindow = 0x40000;
// In registers, not bytes: 256 slots of four dwords for each queue.
constexpr std::uint32_t kSwdpPushStride = 1024;
constexpr std::uint32_t kSwdpPushSlots = 256;
constexpr std::uint32_t kSwdpGlortMap = 0x30;
constexpr std::uint32_t kSwdpGlortDecoder = 0x38;
constexpr std::uint32_t kSwdpRssControl = 0x2100;
constexpr std::uint32_t kSwdpRssKey = 0x800;
constexpr std::uint32_t kSwdpRssTable = 0x1000;
constexpr std::uint32_t kSwdpVlanTable = 0x14000;

// Command bits of transmit descriptor byte 15.
constexpr std::uint8_t kSwdpCsum = 0x04;
// Acts only together with kSwdpCsum: SwdpFinish tests for both bits, and a frame with this one
// alone leaves uncut.
constexpr std::uint8_t kSwdpTso = 0x08;
constexpr std::uint8_t kSwdpFtag = 0x10;
constexpr std::uint8_t kSwdpReport = 0x20;
constexpr std::uint8_t kSwdpEnd = 0x40;
constexpr std::uint8_t kSwdpDone = 0x80;

// Receive status bits.
constexpr std::uint16_t kSwdpRxDone = 0x0001;
constexpr std::uint16_t kSwdpRxEnd = 0x0002;
constexpr std::uint16_t kSwdpRxIpChecked = 0x0008;
constexpr std::uint16_t kSwdpRxL4Checked = 0x0010;
constexpr std::uint16_t kSwdpRxL4Error = 0x4000;
constexpr std::uint16_t kSwdpRxIpError = 0x8000;

std::uint16_t SwdpBe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
void SwdpPutBe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
// Each byte is widened before its shift; p[0] << 24 on a promoted int could reach the sign bit.
std::uint32_t SwdpBe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
void SwdpPutBe32(std::uint8_t* p, std::uint32_t v) {
  SwdpPutBe16(p, v >> 16);
  SwdpPutBe16(p + 2, v);
}
std::uint16_t SwdpLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint64_t SwdpLe64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// One's-complement sum of bytes (big-endian words), not folded.
std::uint32_t SwdpSum(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += SwdpBe16(p + i);
  // An odd last byte counts as the high half of a word padded with zero. The running sum cannot
  // overflow 32 bits for an IP datagram: 32768 words of 0xFFFF stay below 2^31, which leaves ample
  // room for the pudding of pseudo-header words.
  if (n % 2 != 0) sum += static_cast<std::uint32_t>(p[n - 1]) << 8;
  return sum;
}
// Folds the carries back in and returns the complement. Summing an area that includes its own
// correct checksum therefore gives 0: 0x2FFFD folds to 0xFFFF, whose complement is 0. SwdpReceive
// verifies checksums this way.
std::uint16_t SwdpFold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// Where the layers of a frame the switch parses begin (from `base`, after a
// fabric tag when there is one).
struct SwdpParsed {
  // Stays false for a truncated frame or one that is not IPv4 or IPv6; the offsets below mean
  // something only when it is true.
  bool ok = false;
  std::size_t l3 = 0;
  std::size_t l4 = 0;
  bool ipv6 = false;
  std::uint8_t protocol = 0;  // 6 TCP, 17 UDP, else none
  std::size_t end = 0;        // end of the IP datagram
};

// Walks from the Ethernet type to the IP header and checks each length against the frame before
// reading further, so callers may index up to `end` without checks of their own once ok is set.
SwdpParsed SwdpParse(const std::vector<std::uint8_t>& f, std::size_t base) {
  SwdpParsed p;
  std::size_t at = base + 12;
  if (f.size() < at + 2) return p;
  std::uint16_t type = SwdpBe16(&f[at]);
  // One tag is stepped over. A second one is then read as the frame's type, matches neither IP
  // version and leaves ok false.
  if (type == 0x8100) {
    at += 4;
    if (f.size() < at + 2) return p;
    type = SwdpBe16(&f[at]);
  }
  at += 2;
  if (type == 0x0800) {
    if (f.size() < at + 20 || (f[at] >> 4) != 4) return p;
    const std::size_t ihl = static_cast<std::size_t>(f[at] & 0xF) * 4;
    const std::size_t total = SwdpBe16(&f[at + 2]);
    // The datagram may be shorter than the frame, as Ethernet padding follows short ones. In a
    // 60-byte untagged frame with total length 40, end is 54 and the last 6 bytes stay out of all
    // checksums.
    if (ihl < 20 || total < ihl || f.size() < at + total) return p;
    p.l3 = at;
    p.l4 = at + ihl;
    p.protocol = f[at + 9];
    p.end = at + total;
  } else if (type == 0x86DD) {
    if (f.size() < at + 40 || (f[at] >> 4) != 6) return p;
    const std::size_t payload = SwdpBe16(&f[at + 4]);
    if (f.size() < at + 40 + payload) return p;
    p.ipv6 = true;
    p.l3 = at;
    p.l4 = at + 40;
    // The next-header byte is taken as it is and extension headers are not followed, so a datagram
    // that has them ends up with protocol 0.
    p.protocol = f[at + 6];
    p.end = at + 40 + payload;
  } else {
    return p;
  }
  // Protocol 0 with ok still true means that the IP layer is usable but the layer above is not:
  // the IPv4 header checksum and the address-only hash still apply.
  if (p.protocol != 6 && p.protocol != 17) p.protocol = 0;
  // The first test must come first: it guarantees that byte 12 of the TCP header, which holds the
  // header length, lies within the datagram.
  if (p.protocol == 6 && (p.end < p.l4 + 20 || p.end < p.l4 + static_cast<std::size_t>(f[p.l4 + 12] >> 4) * 4))
    p.protocol = 0;
  if (p.protocol == 17 && p.end < p.l4 + 8) p.protocol = 0;
  p.ok = true;
  return p;
}

// Sums the addresses (IPv6: 32 bytes from offset 8; IPv4: 8 bytes from offset 12), the protocol
// and the L4 length. The length comes from the IP header, not from UDP's own length field.
std::uint32_t SwdpPseudoSum(const std::vector<std::uint8_t>& f, const SwdpParsed& p) {
  const std::size_t length = p.end - p.l4;
  std::uint32_t sum = 0;
  if (p.ipv6) {
    sum = SwdpSum(&f[p.l3 + 8], 32);
  } else {
    sum = SwdpSum(&f[p.l3 + 12], 8);
  }
  return sum + p.protocol + static_cast<std::uint32_t>(length & 0xFFFF) + static_cast<std::uint32_t>(length >> 16);
}

// Meaningful only for protocol 6 or 17; callers rule out 0 first, as any other value would give
// the UDP offset.
std::size_t SwdpL4ChecksumAt(const SwdpParsed& p) { return p.l4 + (p.protocol == 6 ? 16 : 6); }

void SwdpInsertChecksums(std::vector<std::uint8_t>& f, const SwdpParsed& p) {
  if (!p.ipv6) {
    // The field lies inside the area being summed, so whatever the host left there must be cleared
    // first. The same holds for the L4 field below.
    f[p.l3 + 10] = 0;
    f[p.l3 + 11] = 0;
    SwdpPutBe16(&f[p.l3 + 10], SwdpFold(SwdpSum(&f[p.l3], p.l4 - p.l3)));
  }
  if (p.protocol == 0) return;
  const std::size_t at = SwdpL4ChecksumAt(p);
  f[at] = 0;
  f[at + 1] = 0;
  std::uint16_t sum = SwdpFold(SwdpSum(&f[p.l4], p.end - p.l4, SwdpPseudoSum(f, p)));
  // In UDP a stored 0 means "no checksum". 0xFFFF is the other form of zero in one's complement
  // and verifies equally well.
  if (p.protocol == 17 && sum == 0) sum = 0xFFFF;
  SwdpPutBe16(&f[at], sum);
}

// TCP segmentation: the header (header_length bytes from base) in front of
// each segment_size piece of the payload; IPv4 length and id, IPv6 payload
// length, TCP sequence numbers and flags (FIN and PSH on the last only) made
// to fit. Frames the switch cannot segment go on as they are.
std::vector<std::vector<std::uint8_t>> SwdpSegment(const std::vector<std::uint8_t>& f, std::size_t base,
                                                   std::size_t header_length, std::size_t segment_size) {
  const SwdpParsed p = SwdpParse(f, base);
  const std::size_t header_end = base + header_length;
  // These tests also protect the loop below: a zero segment size would never advance, and a header
  // ending before l4 + 20 would leave the sequence and flag bytes outside the copied header. A
  // payload that fits in one segment needs no cutting.
  if (!p.ok || p.protocol != 6 || segment_size == 0 || header_end < p.l4 + 20 || header_end > p.end ||
      p.end - header_end <= segment_size)
    return {f};
  std::vector<std::vector<std::uint8_t>> out;
  const std::uint32_t sequence = SwdpBe32(&f[p.l4 + 4]);
  const std::uint16_t ip_id = p.ipv6 ? 0 : SwdpBe16(&f[p.l3 + 4]);
  const std::uint8_t flags = f[p.l4 + 13];
  std::uint32_t n = 0;
  // With 3000 payload bytes and a segment size of 1460 the pieces are 1460, 1460 and 80 bytes,
  // with sequence offsets 0, 1460 and 2920. Bytes after p.end are padding and are not copied.
  // Checksums are stale here; SwdpFinish inserts new ones in each segment.
  for (std::size_t at = header_end; at < p.end; at += segment_size, ++n) {
    const std::size_t piece = std::min(segment_size, p.end - at);
    std::vector<std::uint8_t> s(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(header_end));
    s.insert(s.end(), f.begin() + static_cast<std::ptrdiff_t>(at), f.begin() + static_cast<std::ptrdiff_t>(at + piece));
    const std::size_t datagram = s.size() - p.l3;
    if (p.ipv6) {
      SwdpPutBe16(&s[p.l3 + 4], static_cast<std::uint32_t>(datagram - 40));
    } else {
      SwdpPutBe16(&s[p.l3 + 2], static_cast<std::uint32_t>(datagram));
      // The id wraps at 16 bits, because SwdpPutBe16 stores only the low half.
      SwdpPutBe16(&s[p.l3 + 4], ip_id + n);
    }
    SwdpPutBe32(&s[p.l4 + 4], sequence + static_cast<std::uint32_t>(at - header_end));
    const bool last = at + piece >= p.end;
    // 0x09 is FIN (0x01) plus PSH (0x08).
    s[p.l4 + 13] = static_cast<std::uint8_t>(last ? flags : flags & ~0x09);
    out.push_back(std::move(s));
  }
  return out;
}

// Four entries share a register, lowest byte first: entry 5 is bits 8-15 of the table's second
// register.
std::uint32_t SwdpTableEntry(SwivModel& m, std::uint32_t k) {
  return (m.Bar0(kSwdpRssTable + k / 4) >> (8 * (k % 4))) & 0xFF;
}

// RSS hash and type of a received frame (type 0: none).
void SwdpHash(SwivModel& m, const std::vector<std::uint8_t>& f, std::uint32_t* hash, std::uint32_t* type) {
  *hash = 0;
  *type = 0;
  const SwdpParsed p = SwdpParse(f, 0);
  if (!p.ok) return;
  std::uint8_t key[40];
  for (std::uint32_t i = 0; i < 10; ++i) {
    const std::uint32_t w = m.Bar0(kSwdpRssKey + i);
    for (std::uint32_t b = 0; b < 4; ++b) key[4 * i + b] = static_cast<std::uint8_t>(w >> (8 * b));
  }
  // Room for the largest input: two IPv6 addresses (32 bytes) and two ports (4 bytes).
  std::uint8_t input[36];
  std::size_t n = 0;
  const std::size_t address_bytes = p.ipv6 ? 32 : 8;
  std::memcpy(input, &f[p.l3 + (p.ipv6 ? 8 : 12)], address_bytes);
  n = address_bytes;
  if (p.protocol != 0) {
    // TCP and UDP both begin with source and destination port, so one copy serves either.
    std::memcpy(input + n, &f[p.l4], 4);
    n += 4;
  }
  *hash = SwivDatapathToeplitz(key, input, n);
  // The hash types the receive flags carry in bits 23-26.
  if (p.protocol == 6)
    *type = p.ipv6 ? 3 : 1;
  else if (p.protocol == 17)
    *type = p.ipv6 ? 7 : 6;
  else
    *type = p.ipv6 ? 5 : 2;
}

// Keeps the first 64 messages and drops later ones, so that a driver repeating a mistake cannot
// grow the list without bound.
void SwdpMisuse(SwivDatapathState& dp, std::string what) {
  if (dp.misuse.size() < 64) dp.misuse.push_back(std::move(what));
}

// Puts one frame into a receive queue of the PEP.
void SwdpReceive(SwivModel& m, SwivDatapathState& dp, std::vector<std::uint8_t> f, std::uint32_t glort) {
  Machine* machine = m.machine();
  std::uint16_t tag = 0;
  if (f.size() >= 18 && SwdpBe16(&f[12]) == 0x8100) {
    tag = SwdpBe16(&f[14]);
    const std::uint32_t vlan = tag & 0xFFF;
    // One bit per VLAN id, 32 to a register: VLAN 100 is bit 4 of register 0x14003.
    if ((m.Bar0(kSwdpVlanTable + vlan / 32) & (1u << (vlan % 32))) == 0) {
      ++dp.dropped_vlan;
      return;
    }
    // The tag is removed before anything else looks at the frame, so the hash, the buffer-size
    // test and the reported length all concern the frame without it.
    f.erase(f.begin() + 12, f.begin() + 16);
  }
  std::uint32_t queue = kSwdpQueues;
  std::uint32_t hash = 0;
  std::uint32_t type = 0;
  for (std::uint32_t i = 0; i < 8; ++i) {
    const std::uint32_t map = m.Bar0(kSwdpGlortMap + i);
    // The map value is compared with the masked glort, so a value with bits outside its mask can
    // never match. An all-zero map matches every glort.
    if ((glort & (map >> 16)) != (map & 0xFFFF)) continue;
    const std::uint32_t decoder = m.Bar0(kSwdpGlortDecoder + i);
    queue = (decoder >> 16) & 0xFF;
    if (m.Bar0(kSwdpRssControl) != 0) {
      SwdpHash(m, f, &hash, &type);
      // A frame that could not be hashed stays on the decoder's first queue.
      if (type != 0) queue += SwdpTableEntry(m, hash & 0x7F);
    }
    break;
  }
  // Catches both a glort that no map matched and a sum beyond the function's queues, such as first
  // queue 250 plus table entry 10.
  if (queue >= SwdpQueuesOf(m)) {
    ++dp.dropped_no_route;
    return;
  }
  if ((m.Bar0(SwdpRxControl(queue)) & kSwdpRxEnable) == 0 || (m.Bar0(kSwdpDmaControl) & kSwdpRxUnit) == 0) {
    ++dp.dropped_disabled;
    return;
  }
  const std::uint32_t count = m.Bar0(SwdpRdlen(queue)) / 32;
  const std::uint32_t head = m.Bar0(SwdpRdh(queue));
  const std::uint32_t tail = m.Bar0(SwdpRdt(queue));
  // A ring of length 0 counts as one not set up and is only a drop; indices outside an existing
  // ring are also noted as misuse.
  if (count == 0 || head >= count || tail >= count) {
    if (count != 0) SwdpMisuse(dp, "receive queue " + std::to_string(queue) + " head or tail beyond the ring");
    ++dp.dropped_no_descriptor;
    return;
  }
  // Equal indices mean an empty ring, so at most count - 1 descriptors can be on offer. With count
  // 8, head 6 and tail 2, the free ones are 6, 7, 0 and 1.
  if (head == tail) {
    ++dp.dropped_no_descriptor;
    return;
  }
  // A field value of 8 gives 2048 bytes. A frame must fit one buffer; it is never spread over
  // several descriptors.
  const std::uint32_t buffer_size = (m.Bar0(SwdpSrrctl(queue)) & 0xFF) << 8;
  if (f.size() > buffer_size) {
    ++dp.dropped_too_large;
    return;
  }
  const std::uint64_t ring = static_cast<std::uint64_t>(m.Bar0(SwdpRdbal(queue) + 1)) << 32 | m.Bar0(SwdpRdbal(queue));
  const std::uint64_t at = ring + 32ull * head;
  std::uint8_t descriptor[32];
  // The descriptor's first 8 bytes are the buffer address. The frame is stored before the
  // write-back below, so a descriptor marked done already has its data in place.
  if (!machine->ReadPhysicalBlock(at, descriptor, sizeof descriptor) ||
      !machine->WritePhysicalBlock(SwdpLe64(descriptor), f.data(), f.size())) {
    SwdpMisuse(dp, "receive queue " + std::to_string(queue) + " descriptor or buffer outside memory");
    ++dp.dropped_no_descriptor;
    return;
  }
  std::uint16_t status = kSwdpRxDone | kSwdpRxEnd;
  SwdpParsed p = SwdpParse(f, 0);
  // Clearing ok skips both checksum blocks, leaving neither checked nor error bits.
  if (dp.config.rx_checksum_off) p.ok = false;
  if (p.ok && !p.ipv6) {
    status |= kSwdpRxIpChecked;
    if (SwdpFold(SwdpSum(&f[p.l3], p.l4 - p.l3)) != 0) status |= kSwdpRxIpError;
  }
  if (p.ok && p.protocol != 0) {
    status |= kSwdpRxL4Checked;
    const std::uint16_t stored = SwdpBe16(&f[SwdpL4ChecksumAt(p)]);
    // An IPv4 UDP sender may omit the checksum by storing 0, which is no error. IPv6 has no such
    // exception, so a 0 there is verified like any other value.
    const bool skipped = p.protocol == 17 && !p.ipv6 && stored == 0;
    if (!skipped && SwdpFold(SwdpSum(&f[p.l4], p.end - p.l4, SwdpPseudoSum(f, p))) != 0) status |= kSwdpRxL4Error;
  }
  if (type != 0) SwivRssFaultsWriteBack(dp, &hash);
  // The write-back covers all 32 bytes and so overwrites the buffer address; the host must fill
  // the descriptor again before offering it anew.
  std::uint8_t wb[32] = {};
  wb[0] = static_cast<std::uint8_t>(type & 0xF);
  for (int b = 0; b < 4; ++b) wb[4 + b] = static_cast<std::uint8_t>(hash >> (8 * b));
  wb[8] = static_cast<std::uint8_t>(status);
  wb[9] = static_cast<std::uint8_t>(status >> 8);
  if (dp.config.rx_small_packet != 0 && f.size() <= dp.config.rx_small_packet) {
    // The whole frame lies in the header area.
    const std::uint32_t word = 0x8000u | static_cast<std::uint32_t>(f.size()) << 5;
    wb[2] = static_cast<std::uint8_t>(word);
    wb[3] = static_cast<std::uint8_t>(word >> 8);
  }
  wb[12] = static_cast<std::uint8_t>(f.size());
  wb[13] = static_cast<std::uint8_t>(f.size() >> 8);
  wb[14] = static_cast<std::uint8_t>(tag);
  wb[15] = static_cast<std::uint8_t>(tag >> 8);
  (void)machine->WritePhysicalBlock(at, wb, sizeof wb);
  m.SetBar0(SwdpRdh(queue), (head + 1) % count);
  ++dp.frames_received;
  SwivRegsCountReceive(m, queue, 1, f.size());
}

// A frame the queue finished: offloads, then loopback or the external port.
void SwdpFinish(SwivModel& m, SwivDatapathState& dp, std::uint32_t queue, std::vector<std::uint8_t> f,
                const std::uint8_t* first) {
  // Offloads, tag and segment size come from the frame's first descriptor alone; later descriptors
  // contribute data and their report and end bits.
  const std::uint8_t command = first[15];
  const std::size_t base = (command & kSwdpFtag) != 0 ? 8 : 0;
  const std::uint16_t tag = SwdpLe16(first + 10);
  // The descriptor's header length counts the frame as the host gave it; an
  // inserted tag lengthens the header by its 4 bytes.
  std::size_t header_length = first[14];
  // The tag goes in after the two MAC addresses and before segmentation, so every segment carries
  // it. A frame too short to hold both addresses is left untagged.
  if (tag != 0 && f.size() >= base + 12) {
    const std::uint8_t inserted[4] = {0x81, 0x00, static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag)};
    f.insert(f.begin() + static_cast<std::ptrdiff_t>(base + 12), inserted, inserted + 4);
    header_length += 4;
  }
  std::vector<std::vector<std::uint8_t>> frames;
  if ((command & (kSwdpCsum | kSwdpTso)) == (kSwdpCsum | kSwdpTso))
    frames = SwdpSegment(f, base, header_length, SwdpLe16(first + 12));
  else
    frames.push_back(std::move(f));
  for (auto& frame : frames) {
    // Counts frames after segmentation, so a send cut into three advances it by three, and the
    // knobs that name the n-th frame count segments too. A frame dropped by the knob is still
    // counted as sent.
    ++dp.frames_sent;
    SwivRegsCountTransmit(m, queue, 1, frame.size());
    if (dp.config.drop_frame != 0 && dp.frames_sent == dp.config.drop_frame) {
      ++dp.dropped_by_knob;
      continue;
    }
    if ((command & kSwdpCsum) != 0) {
      // Parsed anew for each frame, since segmentation changed the lengths.
      const SwdpParsed p = SwdpParse(frame, base);
      if (p.ok) SwdpInsertChecksums(frame, p);
    }
    // Comes after the checksums are inserted; otherwise they would be computed over the damaged
    // bytes and hide the damage.
    SwivLoopbackFaultsDamage(dp, frame);
    if (SwivRegsSwitchLoopback(m)) {
      SwdpReceive(m, dp, std::move(frame), m.Bar0(SwdpTxGlort(queue)) & 0xFFFF);
    } else if (SwivDatapathDeliver(m, frame, base, m.Bar0(SwdpTxGlort(queue)) & 0xFFFF)) {
      ++dp.frames_to_ports;
    } else {
      ++dp.frames_external;
      dp.external.Write(frame, now_ns());
    }
  }
}

// One descriptor of a queue; write_back: its place in the ring.
void SwdpDescriptor(SwivModel& m, SwivDatapathState& dp, std::uint32_t queue, const std::uint8_t* d,
                    std::uint64_t write_back) {
  Machine* machine = m.machine();
  // Kept per queue and across calls, because the descriptors of one frame may arrive through
  // several tail or window writes.
  SwivDatapathState::Gathering& g = dp.gathering[queue];
  if (!g.open) {
    std::memcpy(g.first, d, 16);
    g.bytes.clear();
    g.open = true;
  }
  const std::uint16_t length = SwdpLe16(d + 8);
  const std::size_t was = g.bytes.size();
  g.bytes.resize(was + length);
  if (length != 0 && !machine->ReadPhysicalBlock(SwdpLe64(d), g.bytes.data() + was, length)) {
    SwdpMisuse(dp, "transmit queue " + std::to_string(queue) + " buffer outside memory");
    // Takes back the room reserved for the failed read. The frame goes on without this piece
    // rather than with zeros in its place.
    g.bytes.resize(was);
  }
  // Only byte 15 is rewritten, with its command bits kept. It is written as soon as this
  // descriptor's buffer has been read, before the frame itself is delivered.
  if ((d[15] & kSwdpReport) != 0 && !dp.config.tx_no_write_back) {
    const std::uint8_t done = static_cast<std::uint8_t>(d[15] | kSwdpDone);
    (void)machine->WritePhysicalBlock(write_back + 15, &done, 1);
  }
  if ((d[15] & kSwdpEnd) != 0) {
    g.open = false;
    SwdpFinish(m, dp, queue, std::move(g.bytes), g.first);
    // The vector was moved from and its content is unspecified, so it is emptied explicitly.
    g.bytes.clear();
  }
}

bool SwdpTransmitOn(SwivModel& m, std::uint32_t queue) {
  return (m.Bar0(SwdpTxControl(queue)) & kSwdpTxEnable) != 0 && (m.Bar0(kSwdpDmaControl) & kSwdpTxUnit) != 0;
}

std::uint64_t SwdpTxRing(SwivModel& m, std::uint32_t queue) {
  return static_cast<std::uint64_t>(m.Bar0(SwdpTdbal(queue) + 1)) << 32 | m.Bar0(SwdpTdbal(queue));
}

void SwdpPull(SwivModel& m, SwivDatapathState& dp, std::uint32_t queue) {
  if (!SwdpTransmitOn(m, queue) || (m.Bar0(SwdpTxControl(queue)) & kSwdpTxPush) != 0) return;
  const std::uint32_t count = m.Bar0(SwdpTdlen(queue)) / 16;
  std::uint32_t head = m.Bar0(SwdpTdh(queue));
  const std::uint32_t tail = m.Bar0(SwdpTdt(queue));
  if (count == 0 || head >= count || tail >= count) {
    SwdpMisuse(dp, "transmit queue " + std::to_string(queue) + " head or tail beyond the ring");
    return;
  }
  const std::uint64_t ring = SwdpTxRing(m, queue);
  // The tail names the first descriptor not yet handed over and is not fetched: with count 8, head
  // 6 and tail 1, the loop takes 6, 7 and 0.
  while (head != tail) {
    std::uint8_t d[16];
    const std::uint64_t at = ring + 16ull * head;
    if (!m.machine()->ReadPhysicalBlock(at, d, sizeof d)) {
      SwdpMisuse(dp, "transmit queue " + std::to_string(queue) + " ring outside memory");
      return;
    }
    SwdpDescriptor(m, dp, queue, d, at);
    head = (head + 1) % count;
    // Stored after each descriptor, so if a later ring read fails, the head register points at the
    // one that could not be read.
    m.SetBar0(SwdpTdh(queue), head);
  }
}

void SwdpPush(SwivModel& m, SwivDatapathState& dp, std::uint32_t queue, std::uint32_t slot) {
  if (!SwdpTransmitOn(m, queue) || (m.Bar0(SwdpTxControl(queue)) & kSwdpTxPush) == 0) return;
  const std::uint32_t count = m.Bar0(SwdpTdlen(queue)) / 16;
  if (slot >= count) {
    SwdpMisuse(dp, "push slot " + std::to_string(slot) + " of transmit queue " + std::to_string(queue) +
                       " beyond the ring");
    return;
  }
  std::uint8_t d[16];
  // Queue 2, slot 3 starts at 0x40000 + 0x800 + 12 = 0x4080C.
  const std::uint32_t first = kSwdpPushWindow + kSwdpPushStride * queue + 4 * slot;
  for (std::uint32_t k = 0; k < 4; ++k) {
    const std::uint32_t w = m.Bar0(first + k);
    for (std::uint32_t b = 0; b < 4; ++b) d[4 * k + b] = static_cast<std::uint8_t>(w >> (8 * b));
  }
  // The descriptor came from the window, but its done byte still goes to the matching place of the
  // ring in host memory, so push mode needs a valid ring address too.
  SwdpDescriptor(m, dp, queue, d, SwdpTxRing(m, queue) + 16ull * slot);
  // The tail plays no part in push mode; the head simply follows the slot last written.
  m.SetBar0(SwdpTdh(queue), (slot + 1) % count);
}

}  // namespace

std::shared_ptr<SwivDatapathState> MakeSwivDatapathState(const Fields& model) {
  auto dp = std::make_shared<SwivDatapathState>();
  dp->config.pcap = model.Text("pcap", "");
  dp->config.tx_no_write_back = model.Boolean("tx_no_write_back", false);
  dp->config.drop_frame = model.Unsigned("drop_frame", 0, 1u << 30);
  // The length goes into the ten bits 5-14 of the write-back word; a larger one would run into bit
  // 15.
  dp->config.rx_small_packet = static_cast<std::uint32_t>(model.Unsigned("rx_small_packet", 0, 1023));
  dp->config.rx_checksum_off = model.Boolean("rx_checksum_off", false);
  SwivLoopbackFaultsRead(model, &dp->config);
  SwivRssFaultsRead(model, &dp->config);
  dp->external.SetPath(dp->config.pcap);
  return dp;
}

void SwivDatapathAfterWrite(SwivModel& model, std::uint32_t reg, std::uint32_t value) {
  (void)value;
  SwivDatapathState* dp = model.datapath();
  if (dp == nullptr || model.machine() == nullptr) return;
  SwivLoopbackFaultsAfterWrite(model, *dp, reg);
  const std::uint32_t queues = SwdpQueuesOf(model);
  // Transmit registers repeat every 0x40, and offset 5 is the tail: a write to 0x8085 starts queue
  // 2.
  if (reg >= 0x8000 && reg < 0x8000 + 0x40 * queues && (reg & 0x3F) == 5) {
    SwdpPull(model, *dp, (reg - 0x8000) / 0x40);
  } else if (reg >= kSwdpPushWindow && reg < kSwdpPushWindow + kSwdpPushStride * queues && (reg & 3) == 3) {
    // Only dword 3 starts a descriptor, so the host must have written dwords 0-2 before it.
    // Register 0x4080F has offset 0x80F, which gives queue 2, slot 3.
    const std::uint32_t offset = reg - kSwdpPushWindow;
    const std::uint32_t slot = (offset % kSwdpPushStride) / 4;
    if (slot < kSwdpPushSlots) SwdpPush(model, *dp, offset / kSwdpPushStride, slot);
  }
}

void SwivDatapathReceive(SwivModel& port, std::vector<std::uint8_t> frame, std::uint32_t glort) {
  SwivDatapathState* dp = port.datapath();
  if (dp == nullptr || port.machine() == nullptr) return;
  SwdpReceive(port, *dp, std::move(frame), glort);
}

// For each set input bit, from the most significant on, XORs in the 32 key bits that start at the
// same position. One input byte 0x80 thus yields the first four key bytes. The key must have 40
// bytes, which just covers the longest input used here, 36 bytes.
std::uint32_t SwivDatapathToeplitz(const std::uint8_t* key, const std::uint8_t* data, std::size_t count) {
  std::uint32_t result = 0;
  std::uint64_t window = 0;
  // The upper 32 bits are the key window in use; the lower 32 hold the key bits about to move in.
  for (int i = 0; i < 8; ++i) window = window << 8 | key[i];
  std::size_t next_key = 8;
  for (std::size_t i = 0; i < count; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      if ((data[i] >> bit) & 1) result ^= static_cast<std::uint32_t>(window >> 32);
      window <<= 1;
    }
    // Refill the low byte with the next key byte after each input byte.
    if (next_key < 40) window |= key[next_key];
    ++next_key;
  }
  return result;
}

}  // namespace sim
