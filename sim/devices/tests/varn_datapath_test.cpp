// The 10G port's frame path driven as a driver drives it: ring registers,
// descriptors and buffers in DMA memory, no SDK.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/devices/tests/varn_bench.h"

namespace sim::varntest {
namespace {

constexpr std::uint16_t kSulvek = VARN_DEV_ID_SULVEK_FIBER_A;
constexpr std::uint16_t kYarvel = VARN_DEV_ID_YARVEL_SFP;

using Bytes = std::vector<std::uint8_t>;
using Words = std::array<std::uint32_t, 4>;

std::uint16_t Be(const Bytes& f, std::size_t at) { return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]); }
void PutBe(Bytes& f, std::size_t at, std::size_t v) {
  f[at] = static_cast<std::uint8_t>(v >> 8);
  f[at + 1] = static_cast<std::uint8_t>(v);
}

// Ones' complement sum of 16-bit big-endian words, folded.
std::uint32_t Sum16(const Bytes& f, std::size_t from, std::size_t n, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i < n; ++i) sum += (i % 2 == 0 ? f[from + i] << 8 : f[from + i]);
  while (sum > 0xFFFF) sum = (sum >> 16) + (sum & 0xFFFF);
  return sum;
}
bool IpSumGood(const Bytes& f) { return Sum16(f, 14, 20) == 0xFFFF; }
bool L4SumGood(const Bytes& f) {
  const std::size_t l4 = 34, n = Be(f, 16) - 20u;
  const std::uint32_t pseudo = Sum16(f, 26, 8) + f[23] + static_cast<std::uint32_t>(n);
  return Sum16(f, l4, n, pseudo) == 0xFFFF;
}

// Ethernet II + IPv4 + TCP (protocol 6) or UDP (17) with zero checksums.
Bytes Ipv4Frame(std::uint8_t protocol, std::size_t payload, std::uint8_t seed,
                std::array<std::uint8_t, 4> src = {10, 0, 0, 1}, std::array<std::uint8_t, 4> dst = {10, 0, 0, 2},
                std::uint16_t sport = 1000, std::uint16_t dport = 2000) {
  const std::size_t l4 = protocol == 6 ? 20 : 8;
  Bytes f(34 + l4 + payload, 0);
  const std::uint8_t mac[12] = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01};
  std::memcpy(f.data(), mac, 12);
  PutBe(f, 12, 0x0800);
  f[14] = 0x45;
  PutBe(f, 16, 20 + l4 + payload);
  PutBe(f, 18, 0x1234);
  f[22] = 64;
  f[23] = protocol;
  std::memcpy(&f[26], src.data(), 4);
  std::memcpy(&f[30], dst.data(), 4);
  PutBe(f, 34, sport);
  PutBe(f, 36, dport);
  if (protocol == 6) {
    PutBe(f, 38, 0x0100);  // sequence 0x01000000
    f[46] = 0x50;
    f[47] = 0x18;  // PSH, ACK
  } else {
    PutBe(f, 38, 8 + payload);
  }
  for (std::size_t i = 0; i < payload; ++i) f[34 + l4 + i] = static_cast<std::uint8_t>(seed + i);
  return f;
}

// One port with rings in DMA memory.
class Port {
 public:
  explicit Port(std::uint16_t device, nlohmann::json model = nlohmann::json::object(), int functions = 1)
      : b(device, model, functions) {}

  struct Ring {
    std::uint8_t* ring = nullptr;
    std::uint64_t pa = 0;
    std::uint32_t count = 0;
    std::uint32_t tail = 0;
    std::vector<std::uint8_t*> buffers;
    std::vector<std::uint64_t> buffer_pa;
    std::uint32_t* head_word = nullptr;
  };

  Words Desc(const Ring& r, std::uint32_t i) {
    Words w;
    std::memcpy(w.data(), r.ring + 16 * i, 16);
    return w;
  }
  void PutDesc(Ring& r, std::uint32_t i, Words w, bool complement = false) {
    if (complement)
      for (auto& x : w) x = ~x;
    std::memcpy(r.ring + 16 * i, w.data(), 16);
  }

  Ring Tx(std::uint32_t q, std::uint32_t count, bool head_writeback = false, int fn = 0) {
    Ring r;
    r.count = count;
    r.ring = static_cast<std::uint8_t*>(b.Dma(count * 16, &r.pa));
    std::memset(r.ring, 0, count * 16);
    const std::uint32_t base = 0x6000 + 0x40 * q;
    b.Wr(base, static_cast<std::uint32_t>(r.pa), fn);
    b.Wr(base + 4, static_cast<std::uint32_t>(r.pa >> 32), fn);
    b.Wr(base + 8, count * 16, fn);
    b.Wr(base + 0x10, 0, fn);
    b.Wr(base + 0x18, 0, fn);
    if (head_writeback) {
      std::uint64_t pa = 0;
      r.head_word = static_cast<std::uint32_t*>(b.Dma(16, &pa));
      *r.head_word = 0xFFFF;
      b.Wr(base + 0x38, static_cast<std::uint32_t>(pa) | 1u, fn);
      b.Wr(base + 0x3C, static_cast<std::uint32_t>(pa >> 32), fn);
    }
    b.Wr(0x4A80, 1, fn);
    b.Wr(base + 0x28, 1u << 25, fn);
    advance_ns(20'000);
    return r;
  }

  // A receive ring with count buffers of kb KB, tail at count - 1.
  Ring Rx(std::uint32_t q, std::uint32_t count, bool advanced, std::uint32_t kb = 2, int fn = 0,
          bool complement = false) {
    Ring r;
    r.count = count;
    r.ring = static_cast<std::uint8_t*>(b.Dma(count * 16, &r.pa));
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint64_t pa = 0;
      r.buffers.push_back(static_cast<std::uint8_t*>(b.Dma(kb * 1024, &pa)));
      r.buffer_pa.push_back(pa);
      const auto lo = static_cast<std::uint32_t>(pa), hi = static_cast<std::uint32_t>(pa >> 32);
      PutDesc(r, i, advanced ? Words{lo, hi, lo, hi} : Words{lo, hi, 0, 0}, complement);
    }
    const std::uint32_t base = q < 64 ? 0x1000 + 0x40 * q : 0xD000 + 0x40 * (q - 64);
    b.Wr(base + 0x28, 1u << 25, fn);
    b.Wr(q < 16 ? 0x2100 + 4 * q : base + 0x14, kb | (advanced ? 1u << 25 : 0u), fn);
    b.Wr(base, static_cast<std::uint32_t>(r.pa), fn);
    b.Wr(base + 4, static_cast<std::uint32_t>(r.pa >> 32), fn);
    b.Wr(base + 8, count * 16, fn);
    b.Wr(base + 0x10, 0, fn);
    b.Wr(base + 0x18, count - 1, fn);
    b.Wr(0x3000, 1, fn);
    advance_ns(20'000);
    return r;
  }

  // Puts the frame in a buffer and one descriptor (plus an optional context
  // before it) at the tail; the tail moves when bump.
  void Queue(Ring& r, const Bytes& frame, std::uint32_t w2_command, std::uint32_t w3 = 0,
             const Words* context = nullptr, bool complement = false) {
    if (context != nullptr) {
      PutDesc(r, r.tail, *context, complement);
      r.tail = (r.tail + 1) % r.count;
    }
    std::uint64_t pa = 0;
    auto* buffer = static_cast<std::uint8_t*>(b.Dma(static_cast<std::uint32_t>(frame.size()), &pa));
    std::memcpy(buffer, frame.data(), frame.size());
    PutDesc(r, r.tail,
            {static_cast<std::uint32_t>(pa), static_cast<std::uint32_t>(pa >> 32),
             w2_command | static_cast<std::uint32_t>(frame.size()), w3},
            complement);
    r.tail = (r.tail + 1) % r.count;
  }
  void Bump(std::uint32_t q, const Ring& r, int fn = 0) { b.Wr(0x6018 + 0x40 * q, r.tail, fn); }

  Bytes Buffer(const Ring& r, std::uint32_t i, std::size_t n) { return Bytes(r.buffers[i], r.buffers[i] + n); }

  VarnBench b;
};

constexpr std::uint32_t kLegacyEop = 0x0B000000;   // end of packet, insert FCS, report status
constexpr std::uint32_t kAdvancedEop = 0x2B300000;
constexpr std::uint32_t kMacLoop = 0x8000, kStripCrc = 0x2;

// Frames sent on either descriptor form come back in order, byte for byte,
// through MAC loopback; without it they go to the link partner.
TEST(VarnDatapath, FramesLoopBackThroughTheMacInOrder) {
  for (const bool advanced : {false, true}) {
    SCOPED_TRACE(advanced ? "advanced" : "legacy");
    Port p(advanced ? kYarvel : kSulvek);
    p.b.Wr(0x4240, kMacLoop | kStripCrc);
    p.b.Wr(0x5080, 0x700);
    Port::Ring rx = p.Rx(0, 8, advanced);
    Port::Ring tx = p.Tx(0, 16);
    std::vector<Bytes> sent;
    for (std::uint8_t k = 0; k < 3; ++k) {
      sent.push_back(Ipv4Frame(17, 40 + 20u * k, static_cast<std::uint8_t>(k * 50)));
      p.Queue(tx, sent.back(), advanced ? kAdvancedEop : kLegacyEop);
    }
    p.Bump(0, tx);
    for (std::uint32_t i = 0; i < 3; ++i) {
      const Words d = p.Desc(rx, i);
      const std::uint32_t length = advanced ? d[3] & 0xFFFF : d[2] & 0xFFFF;
      const std::uint32_t status = advanced ? d[2] : d[3];
      EXPECT_EQ(status & 3u, 3u) << i;  // done, end of packet
      ASSERT_EQ(length, sent[i].size()) << i;
      EXPECT_EQ(p.Buffer(rx, i, length), sent[i]) << i;
      EXPECT_EQ(p.Desc(tx, i)[3] & 1u, 1u) << "transmit done " << i;
    }
    EXPECT_EQ(p.Desc(rx, 3)[advanced ? 2 : 3] & 1u, advanced ? 0u : 0u);
    EXPECT_EQ(p.b.Rd(0x6010), 3u);
    EXPECT_EQ(p.b.Rd(0x1010), 3u);
    EXPECT_EQ(p.b.Rd(0x40D4), 3u);
    EXPECT_EQ(p.b.Rd(0x40D0), 3u);
    EXPECT_EQ(p.b.Rd(0x40D4), 0u) << "clear on read";
    EXPECT_EQ(p.b.Rd(0x4090), sent[0].size() + sent[1].size() + sent[2].size() + 3 * 4) << "octets with FCS";

    // Without loopback the frames reach the link partner only.
    p.b.Wr(0x4240, kStripCrc);
    p.Queue(tx, sent[0], advanced ? kAdvancedEop : kLegacyEop);
    p.Bump(0, tx);
    EXPECT_EQ(p.Desc(rx, 3)[advanced ? 2 : 3] & 1u, 0u);
    ASSERT_EQ(p.b.model().datapath().partner_count(), 1u);
    Bytes wire = p.b.model().datapath().partner_frames().back();
    ASSERT_EQ(wire.size(), sent[0].size() + 4) << "FCS added";
    EXPECT_TRUE(std::equal(sent[0].begin(), sent[0].end(), wire.begin()));
  }
}

// The tail write returns once the queue has drained at 10 Gb/s: the clock
// has moved by each frame's time on the wire (FCS, preamble and gap
// included, rounded up to the nanosecond).
TEST(VarnDatapath, SendingChargesTheWireTimeAtTenGigabit) {
  Port p(kYarvel);
  p.b.Wr(0x4240, kMacLoop | kStripCrc);
  p.b.Wr(0x5080, 0x700);
  Port::Ring rx = p.Rx(0, 8, true);
  Port::Ring tx = p.Tx(0, 16);
  std::uint64_t expected = 0;
  for (std::uint8_t k = 0; k < 3; ++k) {
    const Bytes f = Ipv4Frame(17, 41 + 20u * k, k);
    expected += ((f.size() + 4 + 20) * 8 + 9) / 10;
    p.Queue(tx, f, kAdvancedEop);
  }
  const std::uint64_t t0 = now_ns();
  p.Bump(0, tx);
  EXPECT_EQ(now_ns() - t0, expected);
  EXPECT_EQ(p.b.Rd(0x40D4), 3u);
}

// The queue runs only once its enable reads set (and, after Sulvek, with
// the DMA transmit enable); it fetches only between head and tail and keeps
// an unfinished packet until its end-of-packet descriptor arrives.
TEST(VarnDatapath, TransmitFetchesOnlyEnabledWorkBetweenHeadAndTail) {
  Port p(kYarvel, {{"datapath", {{"enable_us", 50}}}});
  p.b.Wr(0x4240, kMacLoop);
  p.b.Wr(0x5080, 0x700);
  Port::Ring rx = p.Rx(0, 8, true);
  Port::Ring tx = p.Tx(0, 8);  // waits 20 us of the 50
  EXPECT_EQ(p.b.Rd(0x6028) & (1u << 25), 0u);
  const Bytes f = Ipv4Frame(17, 30, 1);
  p.Queue(tx, f, kAdvancedEop);
  // A complete descriptor beyond the tail that must never be fetched.
  Port::Ring stray = tx;
  p.Queue(stray, f, kAdvancedEop);
  p.Bump(0, tx);
  EXPECT_EQ(p.b.Rd(0x40D4), 0u) << "enable not yet set";
  advance_ns(40'000);
  EXPECT_EQ(p.b.Rd(0x6028) & (1u << 25), 1u << 25);
  EXPECT_EQ(p.b.Rd(0x40D4), 1u);
  EXPECT_EQ(p.Desc(tx, 1)[3] & 1u, 0u) << "descriptor past the tail untouched";

  // Without the DMA transmit enable nothing moves.
  p.b.Wr(0x4A80, 0);
  p.Queue(tx, f, kAdvancedEop);
  p.Bump(0, tx);
  EXPECT_EQ(p.b.Rd(0x40D4), 0u);
  p.b.Wr(0x4A80, 1);
  EXPECT_EQ(p.b.Rd(0x40D4), 1u);

  // Two buffers of one packet: nothing leaves before the second.
  const Bytes half(f.begin(), f.begin() + 40), rest(f.begin() + 40, f.end());
  p.Queue(tx, half, 0x2A300000);
  p.Bump(0, tx);
  EXPECT_EQ(p.b.Rd(0x40D4), 0u);
  EXPECT_EQ(p.b.Rd(0x6010), tx.tail - 1);
  p.Queue(tx, rest, kAdvancedEop);
  p.Bump(0, tx);
  EXPECT_EQ(p.b.Rd(0x40D4), 1u);
  const Words d = p.Desc(rx, 2);
  ASSERT_EQ(d[3] & 0xFFFF, f.size() + 4) << "CRC kept without the strip bit";
  EXPECT_EQ(p.Buffer(rx, 2, f.size()), f);

  // A tail outside the ring stops the queue: nothing fetched, nothing written.
  const std::uint32_t head = p.b.Rd(0x6010);
  p.Queue(tx, f, kAdvancedEop);
  p.b.Wr(0x6018, tx.count + 2);
  EXPECT_EQ(p.b.Rd(0x40D4), 0u);
  EXPECT_EQ(p.b.Rd(0x6010), head);
  EXPECT_EQ(p.Desc(tx, head)[3] & 1u, 0u);
  // So does a receive tail outside the ring: the frame is a miss.
  p.b.Wr(0x1018, rx.count);
  p.Bump(0, tx);
  EXPECT_EQ(p.b.Rd(0x40D4), 1u);
  EXPECT_EQ(p.b.Rd(0x3FA0), 1u);
  EXPECT_EQ(p.b.Rd(0x1010), 3u);
}

// Head write-back replaces the done bits, and the write-back delay knob holds
// every completion (head register included) back on the virtual clock.
TEST(VarnDatapath, HeadWriteBackAfterTheDelay) {
  Port p(kYarvel, {{"datapath", {{"writeback_us", 100}}}});
  Port::Ring tx = p.Tx(2, 8, true);
  p.Queue(tx, Ipv4Frame(17, 30, 1), kAdvancedEop);
  p.Queue(tx, Ipv4Frame(17, 30, 2), kAdvancedEop);
  p.Bump(2, tx);
  EXPECT_EQ(p.b.model().datapath().partner_count(), 2u);
  EXPECT_EQ(*tx.head_word, 0xFFFFu);
  EXPECT_EQ(p.b.Rd(0x6010 + 0x80), 0u);
  advance_ns(100'000);
  EXPECT_EQ(p.b.Rd(0x6010 + 0x80), 2u);
  EXPECT_EQ(*tx.head_word, 2u);
  EXPECT_EQ(p.Desc(tx, 0)[3] & 1u, 0u) << "no done bits with head write-back";
}

// Context descriptors drive the checksums; the receive side checks them.
TEST(VarnDatapath, ChecksumOffloadsAreRecomputedAndChecked) {
  Port p(kYarvel);
  p.b.Wr(0x4240, kMacLoop | kStripCrc);
  p.b.Wr(0x5080, 0x700);
  Port::Ring rx = p.Rx(0, 8, true);
  Port::Ring tx = p.Tx(0, 16);
  struct Case {
    std::uint8_t protocol;
    std::uint32_t l4_kind;  // context bits 0x800 TCP; neither UDP
  };
  const Case cases[] = {{6, 0x800}, {17, 0}};
  std::uint32_t i = 0;
  for (const Case& c : cases) {
    const Bytes f = Ipv4Frame(c.protocol, 100, 7);
    const Words context = {20u | 14u << 9, 0, 0x20200000u | 0x400u | c.l4_kind, (c.protocol == 6 ? 20u : 8u) << 8};
    p.Queue(tx, f, kAdvancedEop, 0x300, &context);
    p.Bump(0, tx);
    const Words d = p.Desc(rx, i);
    const Bytes got = p.Buffer(rx, i, d[3] & 0xFFFF);
    EXPECT_TRUE(IpSumGood(got)) << int{c.protocol};
    EXPECT_TRUE(L4SumGood(got)) << int{c.protocol};
    EXPECT_EQ(d[2] & 0x60u, 0x60u) << "IP and L4 checked";
    EXPECT_EQ(d[2] & 0xC0000000u, 0u) << "no checksum errors";
    ++i;
  }
  // Sent without the offload, the zero checksums show as receive errors.
  p.Queue(tx, Ipv4Frame(6, 100, 7), kAdvancedEop);
  p.Bump(0, tx);
  EXPECT_EQ(p.Desc(rx, i)[2] & 0xC0000000u, 0xC0000000u);
}

// A UDP datagram with no payload, padded to the shortest frame, still has
// its checksum offloaded and checked: the padding is not part of it.
TEST(VarnDatapath, ABareUdpHeaderIsSummedAndChecked) {
  Port p(kYarvel);
  p.b.Wr(0x4240, kMacLoop | kStripCrc | 1u << 10);
  p.b.Wr(0x5080, 0x700);
  Port::Ring rx = p.Rx(0, 8, true);
  Port::Ring tx = p.Tx(0, 16);
  const Bytes f = Ipv4Frame(17, 0, 7);
  const Words context = {20u | 14u << 9, 0, 0x20200000u | 0x400u, 8u << 8};
  p.Queue(tx, f, kAdvancedEop, 0x300, &context);
  p.Bump(0, tx);
  const Words d = p.Desc(rx, 0);
  const Bytes got = p.Buffer(rx, 0, d[3] & 0xFFFF);
  ASSERT_EQ(got.size(), 60u);
  EXPECT_TRUE(IpSumGood(got));
  EXPECT_TRUE(L4SumGood(got));
  EXPECT_EQ(d[2] & 0x60u, 0x60u) << "IP and L4 checked";
  EXPECT_EQ(d[2] & 0xC0000000u, 0u) << "no checksum errors";
}

// The advanced write-back's packet type (bits 4 and up of its first dword)
// names the IPv4 frame's protocol: TCP, UDP, SCTP, ESP, or none it knows.
TEST(VarnDatapath, ReceivePacketTypeNamesTheProtocol) {
  Port p(kYarvel);
  p.b.Wr(0x4240, kMacLoop | kStripCrc);
  p.b.Wr(0x5080, 0x700);
  Port::Ring rx = p.Rx(0, 8, true);
  Port::Ring tx = p.Tx(0, 16);
  constexpr std::uint32_t kIpv4 = 0x001, kTcp = 0x010, kUdp = 0x020, kSctp = 0x040, kEsp = 0x100;
  struct Case {
    std::uint8_t protocol;
    std::uint32_t type;
  };
  const Case cases[] = {{6, kIpv4 | kTcp}, {17, kIpv4 | kUdp}, {132, kIpv4 | kSctp}, {50, kIpv4 | kEsp}, {47, kIpv4}};
  std::uint32_t i = 0;
  for (const Case& c : cases) {
    p.Queue(tx, Ipv4Frame(c.protocol, 40, 3), kAdvancedEop);
    p.Bump(0, tx);
    EXPECT_EQ((p.Desc(rx, i)[0] >> 4) & 0x1FFFu, c.type) << int{c.protocol};
    ++i;
  }
}

// A UDP checksum of zero means "not summed" even when the UDP header ends
// the frame (IPv4 options bring it to the shortest frame's end and past).
TEST(VarnDatapath, AZeroUdpChecksumIsNotCheckedWhereverTheHeaderEnds) {
  Port p(kYarvel);
  p.b.Wr(0x4240, kMacLoop | kStripCrc);
  p.b.Wr(0x5080, 0x700);
  Port::Ring rx = p.Rx(0, 8, true);
  Port::Ring tx = p.Tx(0, 16);
  Bytes f = Ipv4Frame(17, 0, 7);          // 14 + 20 + 8 bytes
  f[14] = 0x4A;                           // 40-byte IP header: 20 bytes of options
  f.insert(f.begin() + 34, 20, 0x01);     // no-operation options
  PutBe(f, 16, 48);
  ASSERT_EQ(f.size(), 62u);
  ASSERT_EQ(Be(f, 60), 0u);  // the UDP checksum, the frame's last two bytes
  p.Queue(tx, f, kAdvancedEop);
  p.Bump(0, tx);
  const Words d = p.Desc(rx, 0);
  ASSERT_EQ(d[3] & 0xFFFF, 62u);
  EXPECT_EQ(d[2] & 0x20u, 0u) << "L4 not checked";
  EXPECT_EQ(d[2] & 0x40000000u, 0u) << "no L4 error";
}

// Segmentation cuts the payload at the MSS with every header fixed up.
TEST(VarnDatapath, SegmentationCutsAtTheMss) {
  Port p(kYarvel);
  p.b.Wr(0x4240, kMacLoop | kStripCrc | 0x4);
  p.b.Wr(0x4268, 0x4004u << 16);
  p.b.Wr(0x5080, 0x700);
  Port::Ring rx = p.Rx(0, 16, true);
  Port::Ring tx = p.Tx(0, 16);
  const Bytes f = Ipv4Frame(6, 3500, 3);
  const Words context = {20u | 14u << 9, 0, 0x20200C00u, 20u << 8 | 1000u << 16};
  p.Queue(tx, f, 0x82000000u | kAdvancedEop, 0x300u | 3500u << 14, &context);
  p.Bump(0, tx);
  const std::size_t sizes[] = {1000, 1000, 1000, 500};
  for (std::uint32_t k = 0; k < 4; ++k) {
    const Words d = p.Desc(rx, k);
    const Bytes s = p.Buffer(rx, k, d[3] & 0xFFFF);
    ASSERT_EQ(s.size(), 54 + sizes[k]) << k;
    EXPECT_TRUE(IpSumGood(s) && L4SumGood(s)) << k;
    EXPECT_EQ(Be(s, 18), 0x1234 + k) << "IP id";
    EXPECT_EQ(static_cast<std::uint32_t>(Be(s, 38)) << 16 | Be(s, 40), 0x01000000u + 1000 * k) << "sequence";
    EXPECT_EQ(s[47] & 0x08, k == 3 ? 0x08 : 0x00) << "PSH only on the last";
    EXPECT_TRUE(std::equal(s.begin() + 54, s.end(), f.begin() + 54 + 1000 * k));
  }
  EXPECT_EQ(p.b.Rd(0x40D4), 4u);
}

// A payload of a whole number of MSS gives that many segments, no empty one
// after; CWR stays on the first, FIN and PSH on the last, ECE on each.
TEST(VarnDatapath, SegmentationOfWholeMssPiecesAndTheTcpFlags) {
  Port p(kYarvel);
  p.b.Wr(0x4240, kMacLoop | kStripCrc | 0x4);
  p.b.Wr(0x4268, 0x4004u << 16);
  p.b.Wr(0x5080, 0x700);
  Port::Ring rx = p.Rx(0, 16, true);
  Port::Ring tx = p.Tx(0, 16);
  Bytes f = Ipv4Frame(6, 3000, 5);
  f[47] = 0xD9;  // CWR, ECE, ACK, PSH, FIN
  const Words context = {20u | 14u << 9, 0, 0x20200C00u, 20u << 8 | 1000u << 16};
  p.Queue(tx, f, 0x82000000u | kAdvancedEop, 0x300u | 3000u << 14, &context);
  p.Bump(0, tx);
  const std::uint8_t flags[] = {0xD0, 0x50, 0x59};
  for (std::uint32_t k = 0; k < 3; ++k) {
    const Words d = p.Desc(rx, k);
    const Bytes s = p.Buffer(rx, k, d[3] & 0xFFFF);
    ASSERT_EQ(s.size(), 54u + 1000u) << k;
    EXPECT_TRUE(IpSumGood(s) && L4SumGood(s)) << k;
    EXPECT_EQ(s[47], flags[k]) << k;
  }
  EXPECT_EQ(p.b.Rd(0x40D4), 3u);
}

// An IPv4 header whose length is below 20 bytes or above the packet's total
// length is no IPv4 header: the receive side checks no checksum of it.
TEST(VarnDatapath, ReceiveChecksNoMalformedIpv4Header) {
  Port p(kYarvel);
  p.b.Wr(0x4240, kMacLoop | kStripCrc);
  p.b.Wr(0x5080, 0x700);
  Port::Ring rx = p.Rx(0, 8, true);
  Port::Ring tx = p.Tx(0, 16);
  struct Case {
    std::uint8_t version_ihl;
    std::uint16_t total;
  };
  const Case cases[] = {{0x44, 128}, {0x46, 20}};
  std::uint32_t i = 0;
  for (const Case& c : cases) {
    Bytes f = Ipv4Frame(6, 100, 7);
    f[14] = c.version_ihl;
    PutBe(f, 16, c.total);
    p.Queue(tx, f, kAdvancedEop);
    p.Bump(0, tx);
    const Words d = p.Desc(rx, i);
    EXPECT_EQ(d[2] & 0x60u, 0u) << i;
    EXPECT_EQ(d[2] & 0xC0000000u, 0u) << i;
    ++i;
  }
  // The same frame with a sound header is checked (its zero checksums fail).
  p.Queue(tx, Ipv4Frame(6, 100, 7), kAdvancedEop);
  p.Bump(0, tx);
  EXPECT_EQ(p.Desc(rx, i)[2] & 0xC0000060u, 0xC0000060u);
}

// VLAN insertion on transmit, the filter table and the strip on receive.
TEST(VarnDatapath, VlanInsertFilterAndStrip) {
  Port p(kSulvek);
  p.b.Wr(0x4240, kMacLoop | kStripCrc);
  p.b.Wr(0x5080, 0x700);
  p.b.Wr(0x5088, 0xC0008100u);  // filter on, strip (Sulvek)
  p.b.Wr(0xA000 + 4 * (100 / 32), 1u << (100 % 32));
  Port::Ring rx = p.Rx(0, 8, false);
  Port::Ring tx = p.Tx(0, 8);
  const Bytes f = Ipv4Frame(17, 46, 9);
  p.Queue(tx, f, kLegacyEop | 0x40000000u, 0xA064u << 16);  // priority 5, VLAN 100
  p.Queue(tx, f, kLegacyEop | 0x40000000u, 101u << 16);     // not in the table
  p.Bump(0, tx);
  const Words d = p.Desc(rx, 0);
  EXPECT_EQ(d[3] & 0x0Fu, 0x0Bu) << "done, end, VLAN";
  EXPECT_EQ(d[3] >> 16, 0xA064u);
  EXPECT_EQ(p.Buffer(rx, 0, d[2] & 0xFFFF), f);
  EXPECT_EQ(p.Desc(rx, 1)[3] & 1u, 0u) << "VLAN 101 filtered";
}

// RSS with the standard key: the hash of the published TCP example, its
// redirection-table queue, the type and hash in the descriptor.
TEST(VarnDatapath, RssHashesWithTheStandardKey) {
  Port p(kYarvel);
  p.b.Wr(0x4240, kMacLoop | kStripCrc);
  p.b.Wr(0x5080, 0x700);
  const std::uint8_t key[40] = {0x6d, 0x5a, 0x56, 0xda, 0x25, 0x5b, 0x0e, 0xc2, 0x41, 0x67, 0x25, 0x3d, 0x43, 0xa3,
                                0x8f, 0xb0, 0xd0, 0xca, 0x2b, 0xcb, 0xae, 0x7b, 0x30, 0xb4, 0x77, 0xcb, 0x2d, 0xa3,
                                0x80, 0x30, 0xf2, 0x0c, 0x6a, 0x42, 0xb7, 0x3b, 0xbe, 0xac, 0x01, 0xfa};
  for (std::uint32_t i = 0; i < 10; ++i)
    p.b.Wr(0x5C80 + 4 * i, key[4 * i] | key[4 * i + 1] << 8 | key[4 * i + 2] << 16 | std::uint32_t{key[4 * i + 3]} << 24);
  for (std::uint32_t i = 0; i < 32; ++i) {
    const std::uint32_t e = (4 * i) % 16;
    p.b.Wr(0x5C00 + 4 * i, e | (e + 1) << 8 | (e + 2) << 16 | (e + 3) << 24);
  }
  p.b.Wr(0x5818, 0x338001);
  // 0x51CCC178: entry 0x78 of the table holds queue 8.
  Port::Ring rx8 = p.Rx(8, 8, true);
  Port::Ring rx0 = p.Rx(0, 8, true);
  Port::Ring tx = p.Tx(0, 8);
  p.Queue(tx, Ipv4Frame(6, 20, 0, {66, 9, 149, 187}, {161, 142, 100, 80}, 2794, 1766), kAdvancedEop);
  p.Bump(0, tx);
  const Words d = p.Desc(rx8, 0);
  ASSERT_EQ(d[2] & 1u, 1u) << "received on queue 8";
  EXPECT_EQ(d[1], 0x51CCC178u);
  EXPECT_EQ(d[0] & 0xF, 1u) << "TCP/IPv4 hash";
  EXPECT_EQ(p.Desc(rx0, 0)[2] & 1u, 0u);
  // With the IPv4 field only, the address hash of the same example; a table
  // of zeros sends it to queue 0.
  p.b.Wr(0x5818, 0x020001);
  for (std::uint32_t i = 0; i < 32; ++i) p.b.Wr(0x5C00 + 4 * i, 0);
  p.Queue(tx, Ipv4Frame(6, 20, 0, {66, 9, 149, 187}, {161, 142, 100, 80}, 2794, 1766), kAdvancedEop);
  p.Bump(0, tx);
  const Words e = p.Desc(rx0, 0);
  EXPECT_EQ(e[1], 0x323E8FC2u);
  EXPECT_EQ(e[0] & 0xF, 2u);
}

// Address filter, size and CRC checks, misses, and a frame longer than one buffer.
TEST(VarnDatapath, ReceiveFiltersMissesAndBufferSpans) {
  Port p(kYarvel);
  p.b.Wr(0x4240, kMacLoop);  // CRC kept: the length counts it
  p.b.Wr(0x5080, 0);
  p.b.Wr(0x5400, 0x00000002);  // receive address 02:00:00:00:00:02
  p.b.Wr(0x5404, 0x80000200);
  Port::Ring rx = p.Rx(0, 4, false, 1);
  Port::Ring tx = p.Tx(0, 16);
  Bytes other = Ipv4Frame(17, 40, 1);
  other[5] = 0x03;
  p.Queue(tx, other, kLegacyEop);                  // another station: dropped
  p.Queue(tx, Ipv4Frame(17, 40, 1), kLegacyEop);   // ours
  p.Queue(tx, Ipv4Frame(17, 1500, 1), kLegacyEop); // 1546 bytes with the FCS: too long
  p.Queue(tx, Ipv4Frame(17, 40, 1), 0x09000000u);  // no FCS inserted: a CRC error
  p.Bump(0, tx);
  EXPECT_EQ(p.Desc(rx, 0)[2] & 0xFFFF, 82u + 4);
  EXPECT_EQ(p.Desc(rx, 1)[3] & 1u, 0u);
  EXPECT_EQ(p.b.Rd(0x40AC), 1u) << "oversize";
  EXPECT_EQ(p.b.Rd(0x4000), 1u) << "CRC error";
  EXPECT_EQ(p.b.Rd(0x3FA0), 0u);

  // Jumbo frames on: 1546 bytes span two 1 KB buffers; then the ring is full.
  p.b.Wr(0x4240, kMacLoop | 0x4);
  p.b.Wr(0x4268, 9000u << 16);
  p.Queue(tx, Ipv4Frame(17, 1500, 1), kLegacyEop);
  p.Bump(0, tx);
  EXPECT_EQ(p.Desc(rx, 1)[3] & 3u, 1u) << "first buffer: no end of packet";
  EXPECT_EQ(p.Desc(rx, 1)[2] & 0xFFFF, 1024u);
  EXPECT_EQ(p.Desc(rx, 2)[3] & 3u, 3u);
  EXPECT_EQ(p.Desc(rx, 2)[2] & 0xFFFF, 1546u - 1024);
  p.Queue(tx, Ipv4Frame(17, 40, 1), kLegacyEop);
  p.Bump(0, tx);
  EXPECT_EQ(p.b.Rd(0x3FA0), 1u) << "head met the tail: a miss";
  EXPECT_EQ(p.b.Rd(0x1010), 3u);
}

// Pools: the receive address's pool picks the pool's first queue (two
// queues a pool), RSS the queue within it.
TEST(VarnDatapath, PoolsChooseTheQueueByReceiveAddress) {
  for (const std::uint32_t pool_control : {0x51B0u, 0x5818u}) {
  SCOPED_TRACE(pool_control);
  Port p(kYarvel);
  p.b.Wr(0x4240, kMacLoop | kStripCrc);
  p.b.Wr(0x5404 + 8 * 3, 0x80000200);  // entry 3: 02:00:00:00:00:02, pool 5
  p.b.Wr(0x5400 + 8 * 3, 0x00000002);
  p.b.Wr(0x5400, 0);
  p.b.Wr(0x5404, 0);
  p.b.Wr(0xA600 + 8 * 3, 1u << 5);
  p.b.Wr(pool_control, pool_control == 0x5818 ? 0x8 : 0x1);
  Port::Ring rx10 = p.Rx(10, 4, true);
  Port::Ring rx0 = p.Rx(0, 4, true);
  Port::Ring tx = p.Tx(0, 8);
  p.Queue(tx, Ipv4Frame(17, 40, 1), kAdvancedEop);
  p.Bump(0, tx);
  EXPECT_EQ(p.Desc(rx10, 0)[2] & 1u, 1u);
  EXPECT_EQ(p.Desc(rx0, 0)[2] & 1u, 0u);
  }
}

// Receive queues 64 and up have their own register block at 0xD000: a pool
// above 31 lands on queue 70 there, and queues 0 and 6 (whose blocks a wrong
// decode would share with it) stay untouched.
TEST(VarnDatapath, HighQueuesHaveTheirOwnRegisterBlock) {
  Port p(kYarvel);
  p.b.Wr(0x4240, kMacLoop | kStripCrc);
  p.b.Wr(0x5404 + 8 * 3, 0x80000200);  // entry 3: 02:00:00:00:00:02
  p.b.Wr(0x5400 + 8 * 3, 0x00000002);
  p.b.Wr(0x5400, 0);
  p.b.Wr(0x5404, 0);
  p.b.Wr(0xA604 + 8 * 3, 1u << 3);     // pool 35: queues 70 and 71
  p.b.Wr(0x51B0, 0x1);
  Port::Ring rx70 = p.Rx(70, 4, true);
  Port::Ring rx6 = p.Rx(6, 4, true);
  Port::Ring rx0 = p.Rx(0, 4, true);
  constexpr std::uint32_t kQ70 = 0xD000 + 0x40 * 6;
  // The enable of a high queue reads set only after the enable time, as a low one's does.
  p.b.Wr(kQ70 + 0x28, 0);
  p.b.Wr(kQ70 + 0x28, 1u << 25);
  EXPECT_EQ(p.b.Rd(kQ70 + 0x28) & (1u << 25), 0u);
  advance_ns(20'000);
  EXPECT_NE(p.b.Rd(kQ70 + 0x28) & (1u << 25), 0u);

  Port::Ring tx = p.Tx(0, 8);
  const Bytes sent = Ipv4Frame(17, 40, 9);
  p.Queue(tx, sent, kAdvancedEop);
  p.Bump(0, tx);
  const Words d = p.Desc(rx70, 0);
  ASSERT_EQ(d[2] & 3u, 3u) << "received on queue 70";
  ASSERT_EQ(d[3] & 0xFFFF, sent.size());
  EXPECT_EQ(p.Buffer(rx70, 0, sent.size()), sent);
  EXPECT_EQ(p.b.Rd(kQ70 + 0x10), 1u);
  for (const std::uint32_t base : {0x1000u, 0x1000u + 0x40 * 6}) {
    EXPECT_EQ(p.b.Rd(base + 0x10), 0u) << std::hex << base;
    EXPECT_EQ(p.b.Rd(base + 0x18), 3u) << std::hex << base;
  }
  EXPECT_EQ(p.Desc(rx0, 0)[2] & 1u, 0u);
  EXPECT_EQ(p.Desc(rx6, 0)[2] & 1u, 0u);
  EXPECT_EQ(p.b.Rd(0x3FA0), 0u) << "no miss";
}

// Sulvek revision 0 reads complemented descriptors and writes back plain.
TEST(VarnDatapath, RevisionZeroComplementsWhatItFetches) {
  Port p(kSulvek, {{"revision", 0}});
  p.b.Wr(0x4240, kMacLoop | kStripCrc);
  p.b.Wr(0x5080, 0x700);
  Port::Ring rx = p.Rx(0, 8, false, 2, 0, true);
  Port::Ring tx = p.Tx(0, 8);
  const Bytes f = Ipv4Frame(17, 50, 4);
  p.Queue(tx, f, kLegacyEop, 0, nullptr, true);
  p.Bump(0, tx);
  const Words d = p.Desc(rx, 0);
  EXPECT_EQ(d[3] & 3u, 3u) << "plain write-back";
  EXPECT_EQ(d[0], static_cast<std::uint32_t>(rx.buffer_pa[0]));
  EXPECT_EQ(p.Buffer(rx, 0, d[2] & 0xFFFF), f);
  const Words t = p.Desc(tx, 0);
  EXPECT_EQ(t[3] & 1u, 1u);
  EXPECT_EQ(t[2] & 0xFFFF, f.size()) << "the transmit descriptor written back plain";
  EXPECT_EQ(p.Desc(rx, 1)[0], ~static_cast<std::uint32_t>(rx.buffer_pa[1])) << "the next still complemented";
}

// The cable joins two ports; the plug returns frames; the drop knob loses some.
TEST(VarnDatapath, CablePlugAndDrops) {
  Port p(kYarvel, {{"datapath", {{"cable", {{"function", 1}}}}}}, 2);
  p.b.Wr(0x5080, 0x700, 1);
  Port::Ring rx1 = p.Rx(0, 8, true, 2, 1);
  Port::Ring tx = p.Tx(0, 8);
  const Bytes f = Ipv4Frame(17, 50, 5);
  p.Queue(tx, f, kAdvancedEop);
  p.Bump(0, tx);
  EXPECT_EQ(p.Desc(rx1, 0)[3] & 0xFFFF, f.size() + 4);
  EXPECT_EQ(p.Buffer(rx1, 0, f.size()), f);
  EXPECT_EQ(p.b.model().datapath().partner_count(), 0u);

  Port plug(kYarvel, {{"datapath", {{"loopback_plug", true}, {"drop_every", 2}}}});
  plug.b.Wr(0x5080, 0x700);
  Port::Ring rx = plug.Rx(0, 8, true);
  Port::Ring tx2 = plug.Tx(0, 8);
  for (std::uint8_t k = 0; k < 4; ++k) plug.Queue(tx2, Ipv4Frame(17, 50, k), kAdvancedEop);
  plug.Bump(0, tx2);
  EXPECT_EQ(plug.b.Rd(0x40D4), 4u);
  EXPECT_EQ(plug.b.Rd(0x40D0), 2u) << "every second frame lost";
  EXPECT_EQ(plug.Buffer(rx, 1, 60)[42], 2u) << "the third frame came second";
}

// The transceiver loopback of Sulvek (analog 0x24 bit 0) and a PHY's PCS loopback.
TEST(VarnDatapath, TransceiverAndPhyLoopbacks) {
  nlohmann::json model;
  model["phys"] = nlohmann::json::array();
  model["phys"].push_back({{"model", "nl"}, {"address", 0}});
  Port p(kSulvek, model);
  ASSERT_EQ(p.b.model().mdio().Peek(0, 1, 2), 0x0342);
  p.b.Wr(0x5080, 0x700);
  Port::Ring rx = p.Rx(0, 8, false);
  Port::Ring tx = p.Tx(0, 8);
  const Bytes f = Ipv4Frame(17, 50, 5);
  p.b.Wr(0x4800, 0x2401);  // analog 0x24 = 1
  p.Queue(tx, f, kLegacyEop);
  p.Bump(0, tx);
  EXPECT_EQ(p.Desc(rx, 0)[3] & 1u, 1u);
  p.b.Wr(0x4800, 0x2400);
  // PHY 3.0 bit 14 through MDIO (once the PHY's power-up reset is over): address cycle, then write.
  advance_ns(300'000'000);
  p.b.Wr(0x4260, 0x4000);
  p.b.Wr(0x425C, 0u | 3u << 16 | 0u << 21 | 0u << 26 | 1u << 30);
  advance_ns(1'000'000);
  p.b.Wr(0x425C, 0u | 3u << 16 | 0u << 21 | 1u << 26 | 1u << 30);
  advance_ns(1'000'000);
  ASSERT_EQ(p.b.Rd(0x425C) & (1u << 30), 0u);
  ASSERT_EQ(p.b.model().mdio().Peek(0, 3, 0) & 0x4000, 0x4000);
  p.Queue(tx, f, kLegacyEop);
  p.Bump(0, tx);
  EXPECT_EQ(p.Desc(rx, 1)[3] & 1u, 1u);
  EXPECT_EQ(p.b.model().datapath().partner_count(), 0u);

  // Frandle's transceiver loopback: analog page 4 register 0x86 bit 1 through
  // its core control window (register 1 selects the page); the same bit of
  // page 0 is another register and loops nothing.
  Port fr(VARN_DEV_ID_FRANDLE_SFP);
  fr.b.Wr(0x5080, 0x700);
  Port::Ring frx = fr.Rx(0, 8, true);
  Port::Ring ftx = fr.Tx(0, 8);
  fr.b.Wr(0x14F00, 0x8602);
  fr.Queue(ftx, f, kAdvancedEop);
  fr.Bump(0, ftx);
  EXPECT_EQ(frx.ring[8] & 1u, 0u);
  fr.b.Wr(0x14F00, 0x0104);
  fr.b.Wr(0x14F00, 0x8602);
  fr.Queue(ftx, f, kAdvancedEop);
  fr.Bump(0, ftx);
  EXPECT_EQ(frx.ring[8] & 1u, 1u);
  fr.b.Wr(0x14F00, 0x8600);
  fr.Queue(ftx, f, kAdvancedEop);
  fr.Bump(0, ftx);
  EXPECT_EQ(frx.ring[16 + 8] & 1u, 0u);
  EXPECT_EQ(fr.b.model().datapath().partner_count(), 2u);
}

// The serial-interface loopbacks of the MendoEM ports, set through the
// sideband window: a frame comes back only while every bit of the port
// kind's loopback is set (with one missing it reaches the link partner);
// port 1's registers sit 0x4000 higher, the device-type-2 one excepted.
TEST(VarnDatapath, SidebandLoopbacksNeedEveryBit) {
  struct SbBit {
    std::uint32_t device, reg, value;
  };
  struct Case {
    const char* name;
    std::uint16_t id;
    int fn;
    std::vector<SbBit> bits;
  };
  const Case cases[] = {
      {"KR backplane", VARN_DEV_ID_MENDOEM_A_BACKPLANE, 0, {{0, 0x4228, 0x8}, {0, 0x4010, 0x800}, {0, 0x420C, 0x400}}},
      {"KR backplane, port 1", VARN_DEV_ID_MENDOEM_A_BACKPLANE, 1,
       {{0, 0x8228, 0x8}, {0, 0x8010, 0x800}, {0, 0x820C, 0x400}}},
      {"SFI", VARN_DEV_ID_MENDOEM_A_SFP, 0, {{0, 0x4010, 0x400}, {0, 0x5900, 0x1}}},
      {"SGMII", VARN_DEV_ID_MENDOEM_A_SGMII_B, 0, {{0, 0x4010, 0x400}, {0, 0x5054, 0x40}, {0, 0x5900, 0x1}}},
      {"KR", VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR, 0, {{0, 0x4E08, 1u << 17}, {0, 0x4C18, 0x40}}},
      {"KX4, port 1", VARN_DEV_ID_MENDOEM_X_BACKPLANE_KX4, 1, {{1, 0x8000, 0x20}, {2, 0x4C, 0xB00}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Port p(c.id, nlohmann::json::object(), c.fn + 1);
    const auto sideband = [&](const SbBit& bit, std::uint32_t value) {
      p.b.Wr(0x11144, bit.reg | bit.device << 28, c.fn);
      advance_ns(10'000);
      p.b.Wr(0x11148, value, c.fn);
      advance_ns(10'000);
    };
    p.b.Wr(0x5080, 0x700, c.fn);
    Port::Ring rx = p.Rx(0, 8, true, 2, c.fn);
    Port::Ring tx = p.Tx(0, 8, false, c.fn);
    std::uint8_t seed = 0;
    const auto returns = [&] {
      const std::uint64_t gone = p.b.model(c.fn).datapath().partner_count();
      p.Queue(tx, Ipv4Frame(17, 50, seed++), kAdvancedEop);
      p.Bump(0, tx, c.fn);
      return p.b.model(c.fn).datapath().partner_count() == gone;
    };
    for (const SbBit& bit : c.bits) sideband(bit, bit.value);
    EXPECT_TRUE(returns());
    for (const SbBit& bit : c.bits) {
      SCOPED_TRACE(::testing::Message() << "without " << bit.device << "/" << std::hex << bit.reg);
      sideband(bit, 0);
      EXPECT_FALSE(returns());
      sideband(bit, bit.value);
    }
    EXPECT_TRUE(returns());
    EXPECT_EQ(p.Desc(rx, 1)[2] & 1u, 1u) << "the second returned frame landed in the ring";
  }
}

// The external loopback plug: a fibre port returns what it sends through the
// plug alone; a copper PHY only in its external-loopback mode (1.0xE400
// bit 15; the gigabit PHY's page 6 register 18 bit 3), and without the plug
// that mode returns nothing.
TEST(VarnDatapath, PlugReturnsCopperFramesOnlyInTheExternalMode) {
  struct Case {
    const char* name;
    std::uint16_t id;
    const char* phy;
    bool plug;
  };
  const Case cases[] = {
      {"copper with plug", VARN_DEV_ID_YARVEL_COPPER, "copper", true},
      {"copper without plug", VARN_DEV_ID_YARVEL_COPPER, "copper", false},
      {"gigabit with plug", VARN_DEV_ID_MENDOEM_X_COPPER_1G, "copper_1g", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json model = {{"phys", nlohmann::json::array({{{"model", c.phy}, {"address", 0}}})},
                            {"datapath", {{"loopback_plug", c.plug}}}};
    Port p(c.id, model);
    p.b.Wr(0x5080, 0x700);
    Port::Ring rx = p.Rx(0, 8, true);
    Port::Ring tx = p.Tx(0, 8);
    advance_ns(300'000'000);  // the PHY's power-up reset
    std::uint8_t seed = 0;
    const auto returns = [&] {
      const std::uint64_t gone = p.b.model().datapath().partner_count();
      p.Queue(tx, Ipv4Frame(17, 50, seed++), kAdvancedEop);
      p.Bump(0, tx);
      return p.b.model().datapath().partner_count() == gone;
    };
    const bool gigabit = std::string(c.phy) == "copper_1g";
    // Clause 45: address cycle, then write; clause 22: register in bits 16-20.
    const auto mdio = [&](std::uint32_t device, std::uint32_t reg, std::uint32_t value) {
      p.b.Wr(0x4260, value);
      if (device == 0x20) {
        p.b.Wr(0x425C, 1u << 28 | reg << 16 | 1u << 26 | 1u << 30);
      } else {
        p.b.Wr(0x425C, reg | device << 16 | 0u << 26 | 1u << 30);
        advance_ns(1'000'000);
        p.b.Wr(0x425C, reg | device << 16 | 1u << 26 | 1u << 30);
      }
      advance_ns(1'000'000);
    };
    EXPECT_FALSE(returns()) << "no external mode yet";
    if (gigabit) {
      mdio(0x20, 18, 0x8);  // register 18 of page 0: not the mode
      EXPECT_FALSE(returns());
      mdio(0x20, 22, 6);
      mdio(0x20, 18, 0x8);
      mdio(0x20, 22, 0);
      ASSERT_EQ(p.b.model().mdio().PeekClause22(0, 6, 18), 0x8);
    } else {
      mdio(1, 0xE400, 0x8000);
    }
    EXPECT_EQ(returns(), c.plug);
    EXPECT_EQ(p.Desc(rx, 0)[2] & 1u, c.plug ? 1u : 0u);
  }
}

// The 1588 clock runs by the increment register and latches a timestamped frame.
// The frame path reports timestamped frames to the controller's 1588 clock,
// whose latches keep the time (the clock itself: VarnClock tests).
TEST(VarnDatapath, TimestampedFramesLatchTheClock) {
  Port p(kYarvel);
  p.b.Wr(0x8C14, 0x01000010);
  p.b.Wr(0x8C0C, 0);
  p.b.Wr(0x8C10, 0);
  advance_ns(6400);
  p.b.Wr(0x8C00, 0x10);
  Port::Ring tx = p.Tx(0, 8);
  // A frame without the timestamp bit latches nothing.
  p.Queue(tx, Ipv4Frame(17, 50, 5), kAdvancedEop);
  p.Bump(0, tx);
  EXPECT_EQ(p.b.Rd(0x8C00) & 1u, 0u);
  const Words context = {20u | 14u << 9, 0, 0x20200000u, 0};
  p.Queue(tx, Ipv4Frame(17, 50, 5), kAdvancedEop | 0x80000u, 0, &context);
  p.Bump(0, tx);
  EXPECT_EQ(p.b.Rd(0x8C00) & 1u, 1u);
  EXPECT_NE(p.b.Rd(0x8C04), 0u);
  p.b.Rd(0x8C08);
  EXPECT_EQ(p.b.Rd(0x8C00) & 1u, 0u) << "the high read frees the latch";

  // A received 1588 frame latches the time and its sequence id; another
  // EtherType does not.
  p.b.Wr(0x4240, kMacLoop | kStripCrc);
  p.b.Wr(0x5080, 0x700);
  p.b.Wr(0x5188, 0x10);
  Port::Ring rx = p.Rx(0, 4, true);
  Bytes other(64, 0);
  std::memset(other.data(), 0xFF, 6);
  PutBe(other, 12, 0x0800);
  p.Queue(tx, other, kAdvancedEop);
  p.Bump(0, tx);
  EXPECT_EQ(p.b.Rd(0x5188) & 1u, 0u);
  Bytes ptp(64, 0);
  std::memset(ptp.data(), 0xFF, 6);
  PutBe(ptp, 12, 0x88F7);
  PutBe(ptp, 14 + 30, 0x0BAD);
  p.Queue(tx, ptp, kAdvancedEop);
  p.Bump(0, tx);
  EXPECT_EQ(p.b.Rd(0x5188) & 1u, 1u);
  EXPECT_EQ(p.b.Rd(0x51A8) >> 16, 0xAD0Bu) << "the sequence id is kept first byte low";
  EXPECT_NE(p.b.Rd(0x51E8), 0u);
  p.b.Rd(0x51A4);
  EXPECT_EQ(p.b.Rd(0x5188) & 1u, 0u);
  // Only event messages (Sync 0, Delay_Req 1) are stamped: a Follow_Up passes
  // unstamped both ways, a Delay_Req is stamped both ways.
  p.b.Rd(0x8C08);
  for (const std::uint8_t message : {8, 9, 1}) {
    ptp[14] = message;
    p.Queue(tx, ptp, kAdvancedEop);
    p.Bump(0, tx);
    const bool event = message == 1;
    EXPECT_EQ((p.b.Rd(0x5188) & 1u) != 0, event) << int{message};
    EXPECT_EQ((p.b.Rd(0x8C00) & 1u) != 0, event) << int{message};
  }
  (void)rx;
}


// A 1588 frame that reaches the port from its cable is stamped with its
// arrival time, however much later the model handles it.
TEST(VarnDatapath, AFrameFromTheCableIsStampedAtItsArrival) {
  Port p(kYarvel);
  p.b.Wr(0x8C14, 0x01000008);   // 8 ns per 8 ns tick
  p.b.Wr(0x8C0C, 0);
  p.b.Wr(0x8C10, 0);
  const std::uint64_t zero = now_ns();   // the clock read 0 here
  p.b.Wr(0x4240, kStripCrc);
  p.b.Wr(0x5080, 0x700);
  p.b.Wr(0x5188, 0x10);
  Port::Ring rx = p.Rx(0, 4, true);
  Bytes ptp(64, 0);
  std::memset(ptp.data(), 0xFF, 6);
  PutBe(ptp, 12, 0x88F7);
  const std::uint64_t sent = now_ns();
  advance_ns(50'000);
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t byte : ptp) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  for (int k = 0; k < 4; ++k) ptp.push_back(static_cast<std::uint8_t>(crc >> (8 * k)));
  p.b.model().datapath().Arrive(ptp, sent + 600);
  ASSERT_EQ(p.b.Rd(0x5188) & 1u, 1u);
  const std::uint64_t low = p.b.Rd(0x51E8);
  const std::uint64_t stamp = std::uint64_t{p.b.Rd(0x51A4)} << 32 | low;
  EXPECT_NEAR(static_cast<double>(stamp), static_cast<double>(sent + 600 - zero), 8.0)
      << "not the " << now_ns() - zero << " ns at which the model took it";
  (void)rx;
}

// Work left on a transmit queue is never missed, whichever register gave it
// last and whatever other queues do meanwhile: the same frames leave in
// queue order at the same virtual times as a scan of every queue gives. Run
// on the first and last queue of each half of the queue set.
class VarnPendingWork : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  // A transmit ring on queue q, its enable left off.
  static Port::Ring Unenabled(Port& p, std::uint32_t q, std::uint32_t count) {
    Port::Ring r;
    r.count = count;
    r.ring = static_cast<std::uint8_t*>(p.b.Dma(count * 16, &r.pa));
    std::memset(r.ring, 0, count * 16);
    const std::uint32_t base = 0x6000 + 0x40 * q;
    p.b.Wr(base, static_cast<std::uint32_t>(r.pa));
    p.b.Wr(base + 4, static_cast<std::uint32_t>(r.pa >> 32));
    p.b.Wr(base + 8, count * 16);
    p.b.Wr(base + 0x10, 0);
    p.b.Wr(base + 0x18, 0);
    return r;
  }
  static void Enable(Port& p, std::uint32_t q) { p.b.Wr(0x6028 + 0x40 * q, 1u << 25); }
  // The seeds of the frames the link partner got since skip, in order.
  static std::vector<std::uint8_t> Seeds(Port& p, std::size_t skip = 0) {
    std::vector<std::uint8_t> out;
    const auto& frames = p.b.model().datapath().partner_frames();
    for (std::size_t i = skip; i < frames.size(); ++i) out.push_back(frames[i][42]);
    return out;
  }
  static Bytes Frame(std::uint8_t seed) { return Ipv4Frame(17, 30, seed); }
};

TEST_P(VarnPendingWork, QueuedWorkLeavesOnceTheQueueRuns) {
  const std::uint32_t q = GetParam();
  const std::uint32_t other = q == 0 ? 127 : 0;
  const auto seed = static_cast<std::uint8_t>(q);
  const auto other_seed = static_cast<std::uint8_t>(other);
  Port p(kYarvel, {{"datapath", {{"enable_us", 50}}}});
  p.b.Wr(0x4A80, 1);

  // Enabled after its tail was written: the frame waits for the enable to
  // read set, then leaves on the next access.
  Port::Ring tx = Unenabled(p, q, 8);
  p.Queue(tx, Frame(seed), kAdvancedEop);
  p.Bump(q, tx);
  advance_ns(100'000);
  EXPECT_EQ(p.b.Rd(0x40D4), 0u) << "queue not enabled";
  Enable(p, q);
  advance_ns(40'000);
  EXPECT_EQ(p.b.Rd(0x40D4), 0u) << "enable not yet read set";
  advance_ns(10'000);
  EXPECT_EQ(p.b.Rd(0x40D4), 1u);
  EXPECT_EQ(Seeds(p), std::vector<std::uint8_t>{seed});

  // A tail written while another queue waits for its enable: this queue's
  // frame leaves at once, the other's when its enable reads set.
  Port::Ring waiting = Unenabled(p, other, 8);
  p.Queue(waiting, Frame(other_seed), kAdvancedEop);
  p.Bump(other, waiting);
  Enable(p, other);
  p.Queue(tx, Frame(seed), kAdvancedEop);
  p.Bump(q, tx);
  EXPECT_EQ(Seeds(p, 1), std::vector<std::uint8_t>{seed});
  advance_ns(50'000);
  p.b.Rd(0x0008);
  EXPECT_EQ(Seeds(p, 1), (std::vector<std::uint8_t>{seed, other_seed}));

  // Both queues given work while the DMA transmit enable is off: the
  // enable sends both, the lower queue first.
  p.b.Wr(0x4A80, 0);
  p.Queue(tx, Frame(seed), kAdvancedEop);
  p.Bump(q, tx);
  p.Queue(waiting, Frame(other_seed), kAdvancedEop);
  p.Bump(other, waiting);
  advance_ns(100'000);
  EXPECT_EQ(Seeds(p, 3).size(), 0u);
  p.b.Wr(0x4A80, 1);
  EXPECT_EQ(Seeds(p, 3), (std::vector<std::uint8_t>{std::min(seed, other_seed), std::max(seed, other_seed)}));

  // A tail written by an 8-byte access (tail and the dword after it).
  p.Queue(tx, Frame(seed), kAdvancedEop);
  p.b.model().Write(0, 0x6018 + 0x40 * q, 8, tx.tail);
  EXPECT_EQ(Seeds(p, 5), std::vector<std::uint8_t>{seed});

  // A head written back to an earlier descriptor of a stopped queue: the
  // queue fetches again from there once enabled.
  p.b.Wr(0x6028 + 0x40 * q, 0);
  p.b.Wr(0x6010 + 0x40 * q, tx.tail - 1);
  EXPECT_EQ(Seeds(p, 6).size(), 0u);
  Enable(p, q);
  advance_ns(50'000);
  p.b.Rd(0x0008);
  EXPECT_EQ(Seeds(p, 6), std::vector<std::uint8_t>{seed});
  EXPECT_EQ(p.b.Rd(0x6010 + 0x40 * q), tx.tail);
  // The same on a running queue: it fetches at once.
  p.b.Wr(0x6010 + 0x40 * q, tx.tail - 1);
  EXPECT_EQ(Seeds(p, 7), std::vector<std::uint8_t>{seed});
}

// The cable's line knobs on the 10G port, as the far end (function 1) sees
// the frames function 0 sends.
TEST(VarnCableLine, KnobsActOnTheFramesThePortSends) {
  std::vector<Bytes> sent;
  for (std::uint8_t k = 0; k < 4; ++k) sent.push_back(Ipv4Frame(17, 50, k));
  const Bytes injected = Ipv4Frame(17, 40, 9);
  std::string hex;
  for (const std::uint8_t v : injected) {
    static const char* digits = "0123456789abcdef";
    hex += {digits[v >> 4], digits[v & 15]};
  }
  Bytes corrupted = sent[1];
  corrupted[30] ^= 0x0F;
  struct Case {
    const char* name;
    nlohmann::json line;
    std::vector<Bytes> expected;
    std::uint32_t crc_errors;
  };
  const Case cases[] = {
      {"plain", nlohmann::json::object(), sent, 0},
      {"drop next 1", {{"drop_next", 1}}, {sent[1], sent[2], sent[3]}, 0},
      {"drop every 2nd", {{"drop_every", 2}}, {sent[0], sent[2]}, 0},
      {"corrupt 2 frames from the next", {{"corrupt", {{"offset", 30}, {"xor", 0x0F}, {"frames", 2}}}},
       {Bytes(), corrupted, sent[2], sent[3]}, 0},
      {"crc errors", {{"crc_errors", 1}}, {sent[1], sent[2], sent[3]}, 1},
      {"inject after the 3rd", {{"inject", {{"bytes", hex}, {"after", 3}}}},
       {sent[0], sent[1], sent[2], injected, sent[3]}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> expected = c.expected;
    if (expected[0].empty()) {  // the first of the corrupted ones
      expected[0] = sent[0];
      expected[0][30] ^= 0x0F;
    }
    Port p(kYarvel, {{"datapath", {{"cable", {{"function", 1}}}, {"line", c.line}}}}, 2);
    p.b.Wr(0x5080, 0x700, 1);
    Port::Ring rx = p.Rx(0, 8, true, 2, 1);
    Port::Ring tx = p.Tx(0, 8);
    for (const Bytes& f : sent) p.Queue(tx, f, kAdvancedEop);
    p.Bump(0, tx);
    std::vector<Bytes> arrived;
    for (std::uint32_t i = 0; i < rx.count && (p.Desc(rx, i)[2] & 1u) != 0; ++i) {
      const std::uint32_t n = p.Desc(rx, i)[3] & 0xFFFF;
      arrived.push_back(p.Buffer(rx, i, n - 4));  // without the FCS
    }
    EXPECT_EQ(arrived, expected);
    EXPECT_EQ(p.b.Rd(0x4000, 1), c.crc_errors) << "CRC errors counted at the far end";
  }
}

// A delay holds frames on the line until the virtual clock reaches them;
// unplugged, the link is down at both ends; the partner's speeds decide the
// link speed.
TEST(VarnCableLine, DelayUnplugAndPartnerSpeeds) {
  Port p(kYarvel, {{"link_partner", {{"speed", "10G"}}}, {"datapath", {{"cable", {{"function", 1}}}, {"line", {{"delay_ns", 5000}}}}}}, 2);
  p.b.Wr(0x5080, 0x700, 1);
  Port::Ring rx = p.Rx(0, 8, true, 2, 1);
  Port::Ring tx = p.Tx(0, 8);
  p.Queue(tx, Ipv4Frame(17, 50, 1), kAdvancedEop);
  p.Bump(0, tx);
  EXPECT_EQ(p.Desc(rx, 0)[2] & 1u, 0u) << "on the line";
  advance_ns(4999);
  p.b.machine().TimeAdvanced();
  EXPECT_EQ(p.Desc(rx, 0)[2] & 1u, 0u) << "1 ns short";
  advance_ns(1);
  p.b.machine().TimeAdvanced();
  EXPECT_EQ(p.Desc(rx, 0)[2] & 1u, 1u) << "arrived";

  const std::uint32_t kLinks = 0x42A4, kUp = 1u << 30;
  EXPECT_NE(p.b.Rd(kLinks, 0) & kUp, 0u);
  p.b.model(0).SetCableUnplugged(true);
  EXPECT_EQ(p.b.Rd(kLinks, 0) & kUp, 0u);
  EXPECT_EQ(p.b.Rd(kLinks, 1) & kUp, 0u);
  p.Queue(tx, Ipv4Frame(17, 50, 2), kAdvancedEop);
  p.Bump(0, tx);
  advance_ns(1'000'000);
  p.b.machine().TimeAdvanced();
  EXPECT_EQ(p.Desc(rx, 1)[2] & 1u, 0u) << "nothing crosses";
  p.b.model(0).SetCableUnplugged(false);
  EXPECT_NE(p.b.Rd(kLinks, 1) & kUp, 0u);

  // Speed code in LINKS bits 28-29: the best the partner offers.
  struct Case {
    std::vector<unsigned> speeds;
    std::uint32_t code;
  };
  for (const Case& c : {Case{{100, 1000}, 2u}, Case{{1000, 10000}, 3u}, Case{{10}, 0u}}) {
    SCOPED_TRACE(::testing::PrintToString(c.speeds));
    Port q(kYarvel, {{"link_partner", {{"speed", "10M"}}},
                     {"datapath", {{"cable", {{"function", 1}}}, {"line", {{"partner_speeds", c.speeds}}}}}},
           2);
    EXPECT_EQ((q.b.Rd(kLinks, 0) >> 28) & 3u, c.code);
  }
}

INSTANTIATE_TEST_SUITE_P(FirstAndLastQueues, VarnPendingWork, ::testing::Values(0u, 63u, 64u, 127u));

}  // namespace
}  // namespace sim::varntest
