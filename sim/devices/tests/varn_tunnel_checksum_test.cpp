// The 10G Mendo port's tunnel checksums driven through its rings: a data
// descriptor with the tunnel bit gets the inner and outer checksums of an
// NVGRE or VXLAN frame inserted, and the receive side reports a tunnel
// packet's bad inner checksums in the IP and L4 error bits; each tunnel knob
// breaks one of these.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/devices/tests/varn_bench.h"

namespace sim::varntest::tunnel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::array<std::uint32_t, 4>;

constexpr std::uint32_t kAdvancedEop = 0x2B300000;
constexpr std::uint32_t kTunnelBit = 1u << 17;
constexpr std::uint32_t kInsertIpAndL4 = 0x300;
constexpr std::uint32_t kIpError = 1u << 31, kL4Error = 1u << 30;
constexpr std::uint16_t kVxlanPort = 1023;

void PutBe(Bytes& f, std::size_t at, std::size_t v) {
  f[at] = static_cast<std::uint8_t>(v >> 8);
  f[at + 1] = static_cast<std::uint8_t>(v);
}
std::uint32_t Sum16(const Bytes& f, std::size_t from, std::size_t n, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i < n; ++i) sum += (i % 2 == 0 ? f[from + i] << 8 : f[from + i]);
  while (sum > 0xFFFF) sum = (sum >> 16) + (sum & 0xFFFF);
  return sum;
}
// The IPv4 header at ip and its TCP or UDP packet: both sums good.
bool IpGood(const Bytes& f, std::size_t ip) { return Sum16(f, ip, 20) == 0xFFFF; }
bool L4Good(const Bytes& f, std::size_t ip) {
  const std::size_t n = (std::size_t{f[ip + 2]} << 8 | f[ip + 3]) - 20;
  return Sum16(f, ip + 20, n, Sum16(f, ip + 12, 8) + f[ip + 9] + static_cast<std::uint32_t>(n)) == 0xFFFF;
}

// An IPv4 header at ip for a packet of total bytes, all checksums zero.
void Ipv4(Bytes& f, std::size_t ip, std::uint8_t protocol, std::size_t total, std::uint8_t last) {
  f[ip] = 0x45;
  PutBe(f, ip + 2, total);
  f[ip + 8] = 64;
  f[ip + 9] = protocol;
  f[ip + 12] = 10, f[ip + 15] = last;
  f[ip + 16] = 10, f[ip + 19] = static_cast<std::uint8_t>(last + 1);
}

// A tunnel frame: outer Ethernet, IPv4, NVGRE (8 bytes) or UDP to the VXLAN
// port and VXLAN (16), inner Ethernet, IPv4 and TCP with 64 payload bytes.
// The outer IPv4 and VXLAN UDP checksums are good over the frame as built
// (inner checksums zero), as the software leaves them.
struct Tunnel {
  Bytes frame;
  std::size_t outer_ip = 14, inner_ip = 0, tunnel = 0;
};
Tunnel Frame(bool vxlan) {
  Tunnel t;
  t.tunnel = (vxlan ? 16 : 8) + 14;
  t.inner_ip = t.outer_ip + 20 + t.tunnel;
  const std::size_t inner_total = 20 + 20 + 64;
  t.frame.assign(t.inner_ip + inner_total, 0);
  Bytes& f = t.frame;
  const std::uint8_t mac[12] = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01};
  std::memcpy(f.data(), mac, 12);
  PutBe(f, 12, 0x0800);
  Ipv4(f, t.outer_ip, vxlan ? 17 : 47, 20 + t.tunnel + inner_total, 1);
  const std::size_t l4 = t.outer_ip + 20;
  if (vxlan) {
    PutBe(f, l4, 4000);
    PutBe(f, l4 + 2, kVxlanPort);
    PutBe(f, l4 + 4, 8 + 8 + 14 + inner_total);
    f[l4 + 8] = 0x08;
  } else {
    PutBe(f, l4, 0x2000);
    PutBe(f, l4 + 2, 0x6558);
  }
  std::memcpy(&f[t.inner_ip - 14], mac, 12);
  PutBe(f, t.inner_ip - 2, 0x0800);
  Ipv4(f, t.inner_ip, 6, inner_total, 5);
  PutBe(f, t.inner_ip + 20, 1025);
  PutBe(f, t.inner_ip + 22, 23);
  f[t.inner_ip + 32] = 0x50;
  for (std::size_t i = 0; i < 64; ++i) f[t.inner_ip + 40 + i] = static_cast<std::uint8_t>(3 * i);
  if (vxlan) {
    const std::size_t n = f.size() - l4;
    PutBe(f, l4 + 6, ~Sum16(f, l4, n, Sum16(f, t.outer_ip + 12, 8) + 17 + static_cast<std::uint32_t>(n)) & 0xFFFF);
  }
  PutBe(f, t.outer_ip + 10, ~Sum16(f, t.outer_ip, 20) & 0xFFFF);
  return t;
}

// The Mendo in MAC loopback with an advanced receive ring and a transmit ring.
struct Port {
  explicit Port(nlohmann::json datapath) : b(VARN_DEV_ID_MENDO_SFP, {{"datapath", datapath}}) {
    b.Wr(0x4240, 0x8000 | 0x2);  // MAC loopback, strip CRC
    b.Wr(0x5080, 0x700);
    b.Wr(0x507C, kVxlanPort);
    rx_ring = static_cast<std::uint8_t*>(b.Dma(8 * 16, &rx_pa));
    for (std::uint32_t i = 0; i < 8; ++i) {
      std::uint64_t pa = 0;
      rx_buffers[i] = static_cast<std::uint8_t*>(b.Dma(2048, &pa));
      const Words w = {static_cast<std::uint32_t>(pa), static_cast<std::uint32_t>(pa >> 32),
                       static_cast<std::uint32_t>(pa), static_cast<std::uint32_t>(pa >> 32)};
      std::memcpy(rx_ring + 16 * i, w.data(), 16);
    }
    b.Wr(0x1028, 1u << 25);
    b.Wr(0x2100, 2 | 1u << 25);
    b.Wr(0x1000, static_cast<std::uint32_t>(rx_pa));
    b.Wr(0x1004, static_cast<std::uint32_t>(rx_pa >> 32));
    b.Wr(0x1008, 8 * 16);
    b.Wr(0x1010, 0);
    b.Wr(0x1018, 7);
    b.Wr(0x3000, 1);
    tx_ring = static_cast<std::uint8_t*>(b.Dma(16 * 16, &tx_pa));
    std::memset(tx_ring, 0, 16 * 16);
    b.Wr(0x6000, static_cast<std::uint32_t>(tx_pa));
    b.Wr(0x6004, static_cast<std::uint32_t>(tx_pa >> 32));
    b.Wr(0x6008, 16 * 16);
    b.Wr(0x6010, 0);
    b.Wr(0x6018, 0);
    b.Wr(0x4A80, 1);
    b.Wr(0x6028, 1u << 25);
    advance_ns(20'000);
  }
  void Put(const Words& w) {
    std::memcpy(tx_ring + 16 * tail, w.data(), 16);
    tail = (tail + 1) % 16;
  }
  // Sends the frame with a context naming its inner packet and the tunnel;
  // returns what arrived and the receive status word.
  Bytes Send(const Tunnel& t, std::uint32_t data_w2, std::uint32_t data_w3, std::uint32_t* status) {
    Put({20u | 14u << 9, 20u << 16 | static_cast<std::uint32_t>(t.tunnel) << 24, 0x20200000u | 0x400u | 0x800u,
         20u << 8});
    std::uint64_t pa = 0;
    auto* buffer = static_cast<std::uint8_t*>(b.Dma(static_cast<std::uint32_t>(t.frame.size()), &pa));
    std::memcpy(buffer, t.frame.data(), t.frame.size());
    Put({static_cast<std::uint32_t>(pa), static_cast<std::uint32_t>(pa >> 32),
         data_w2 | static_cast<std::uint32_t>(t.frame.size()), data_w3});
    b.Wr(0x6018, tail);
    Words d;
    std::memcpy(d.data(), rx_ring + 16 * received, 16);
    *status = d[2];
    const Bytes got(rx_buffers[received], rx_buffers[received] + (d[3] & 0xFFFF));
    ++received;
    return got;
  }

  VarnBench b;
  std::uint8_t* rx_ring = nullptr;
  std::uint8_t* tx_ring = nullptr;
  std::uint64_t rx_pa = 0, tx_pa = 0;
  std::uint8_t* rx_buffers[8] = {};
  std::uint32_t tail = 0, received = 0;
};

// With the tunnel bit and both options every checksum of the frame is good,
// inner and outer (the VXLAN UDP one made again over the finished frame),
// and the receiver reports no error; without the options the inner sums stay
// zero and both errors are reported. Each knob breaks one of the three.
TEST(VarnTunnelChecksum, InsertedInnerAndOuterAndCheckedOnReceive) {
  struct Row {
    const char* knob;                 // offload_faults member, null: none
    bool inserted;                    // inner sums good after the offload
    std::uint32_t unsummed_errors;    // reported for a frame sent without it
  };
  const Row rows[] = {
      {nullptr, true, kIpError | kL4Error},
      {"tunnel_inner_unsummed", false, kIpError | kL4Error},
      {"tunnel_ip_error_dead", true, kL4Error},
      {"tunnel_l4_error_dead", true, kIpError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.knob != nullptr ? row.knob : "healthy");
    nlohmann::json datapath = nlohmann::json::object();
    if (row.knob != nullptr) datapath["offload_faults"][row.knob] = true;
    Port p(datapath);
    for (const bool vxlan : {false, true}) {
      SCOPED_TRACE(vxlan ? "VXLAN" : "NVGRE");
      const Tunnel t = Frame(vxlan);
      std::uint32_t status = 0;
      const Bytes got = p.Send(t, kAdvancedEop | kTunnelBit, kInsertIpAndL4, &status);
      ASSERT_EQ(got.size(), t.frame.size());
      EXPECT_TRUE(IpGood(got, t.outer_ip));
      if (vxlan) EXPECT_TRUE(L4Good(got, t.outer_ip)) << "the VXLAN UDP checksum";
      EXPECT_EQ(IpGood(got, t.inner_ip), row.inserted);
      EXPECT_EQ(L4Good(got, t.inner_ip), row.inserted);
      EXPECT_EQ(status & (kIpError | kL4Error), row.inserted ? 0u : row.unsummed_errors);

      const Bytes plain = p.Send(t, kAdvancedEop | kTunnelBit, 0, &status);
      EXPECT_EQ(plain, t.frame) << "nothing inserted";
      EXPECT_EQ(status & (kIpError | kL4Error), row.unsummed_errors);
    }
  }
}

// Without the tunnel bit the context's lengths are taken from the frame's
// start, as for any frame: the inner headers get nothing.
TEST(VarnTunnelChecksum, WithoutTheTunnelBitTheInnerPacketIsNotSummed) {
  Port p(nlohmann::json::object());
  const Tunnel t = Frame(false);
  std::uint32_t status = 0;
  const Bytes got = p.Send(t, kAdvancedEop, kInsertIpAndL4, &status);
  EXPECT_TRUE(IpGood(got, t.outer_ip));
  EXPECT_FALSE(IpGood(got, t.inner_ip));
  EXPECT_EQ(status & kIpError, kIpError);
}

// An outer IPv4 fragment carries only part of the tunnel: its inner packet
// is not checked, so its zero inner sums report no error.
TEST(VarnTunnelChecksum, AnOuterFragmentIsNotCheckedInside) {
  Port p(nlohmann::json::object());
  for (const bool vxlan : {false, true}) {
    SCOPED_TRACE(vxlan ? "VXLAN" : "NVGRE");
    Tunnel t = Frame(vxlan);
    PutBe(t.frame, t.outer_ip + 6, 0x2000);  // more fragments
    PutBe(t.frame, t.outer_ip + 10, 0);
    PutBe(t.frame, t.outer_ip + 10, ~Sum16(t.frame, t.outer_ip, 20) & 0xFFFF);
    std::uint32_t status = 0;
    EXPECT_EQ(p.Send(t, kAdvancedEop | kTunnelBit, 0, &status), t.frame);
    EXPECT_EQ(status & (kIpError | kL4Error), 0u);
  }
}

}  // namespace
}  // namespace sim::varntest::tunnel
