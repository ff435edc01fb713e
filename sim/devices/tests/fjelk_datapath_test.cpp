// The simulated 40G datapath at register level: queue contexts found through
// the host-memory cache tables, transmit descriptors and their completion,
// the port's loopback and the wire, receive write-back, offloads,
// segmentation, the embedded switch and the statistics registers. Frames are
// checked against references written here (CRC, checksums, segment layout).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <vector>

#include "sim/devices/tests/fjelk_bench.h"

namespace sim::testing {
namespace {

// ---- references -------------------------------------------------------------

std::uint32_t RefCrc32(const std::uint8_t* p, std::size_t n) {
  // This is the reflected CRC-32 of Ethernet, worked bit by bit so that it shares no code with the
  // model. It starts with all ones and is inverted at the end; the text "123456789" gives
  // 0xCBF43926.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

bool FcsMatches(const std::vector<std::uint8_t>& f) {
  // Without this check the subtraction of 4 below would wrap around for a shorter frame.
  if (f.size() < 4) return false;
  const std::uint32_t crc = RefCrc32(f.data(), f.size() - 4);
  return Le32(&f[f.size() - 4]) == crc;
}

// Internet checksum over a byte run with an initial sum; 0 means "verifies".
std::uint16_t RefSum(const std::uint8_t* p, std::size_t n, std::uint64_t sum = 0) {
  // Bytes at even positions are the high halves of 16-bit words, so an odd run counts as padded
  // with a zero. The bytes 45 00 01 add up to 0x4500 + 0x0100 = 0x4600, and the result is 0xB9FF.
  // Data that includes its own correct checksum folds to 0xFFFF and returns 0.
  for (std::size_t i = 0; i < n; ++i) sum += (i % 2 == 0) ? std::uint64_t{p[i]} << 8 : p[i];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::uint16_t Be16At(const std::vector<std::uint8_t>& f, std::size_t at) {
  return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]);
}

// L4 checksum check with the pseudo header (ip: offset of the IP header).
bool L4Verifies(const std::vector<std::uint8_t>& f, std::size_t ip, bool ipv6, std::uint8_t protocol) {
  // The sum starts with the pseudo header, that is the addresses, the protocol and the L4 length,
  // and then runs over the L4 header and payload with the checksum field included. The frame must
  // really hold the length its IP header states, since nothing here checks it.
  std::size_t l4 = 0, length = 0;
  std::uint64_t sum = 0;
  if (ipv6) {
    l4 = ip + 40;
    // The IPv6 length field leaves out the 40-byte header, so it is the L4 length as it stands.
    // Extension headers are not handled.
    length = Be16At(f, ip + 4);
    for (std::size_t i = 0; i < 32; i += 2) sum += Be16At(f, ip + 8 + i);
  } else {
    l4 = ip + std::size_t{f[ip] & 0xFu} * 4;
    // IPv4 states the total length, so the header comes off: 373 bytes with a 20-byte header leave
    // 353 for TCP.
    length = Be16At(f, ip + 2) - (l4 - ip);
    for (std::size_t i = 0; i < 8; i += 2) sum += Be16At(f, ip + 12 + i);
  }
  sum += protocol + length;
  return RefSum(&f[l4], length, sum) == 0;
}

// Ethernet + IPv4 or IPv6 + TCP or UDP with zero checksums and a payload
// that counts upward.
std::vector<std::uint8_t> IpFrame(bool ipv6, std::uint8_t protocol, std::size_t payload,
                                  const FjelkMac& destination = {0x02, 0x1F, 0x5A, 0x40, 0x00, 0x00}) {
  std::vector<std::uint8_t> f(destination.begin(), destination.end());
  f.insert(f.end(), {0x02, 0x00, 0x00, 0x00, 0x00, 0x09});
  // The TCP header has 20 bytes without options and the UDP header 8, so the payload starts at 54
  // or 42 in an IPv4 frame and 20 bytes later with IPv6.
  const std::size_t l4_header = protocol == 6 ? 20 : 8;
  if (ipv6) {
    f.insert(f.end(), {0x86, 0xDD, 0x60, 0, 0, 0});
    f.push_back(static_cast<std::uint8_t>((l4_header + payload) >> 8));
    f.push_back(static_cast<std::uint8_t>(l4_header + payload));
    f.insert(f.end(), {protocol, 64});
    for (int i = 0; i < 32; ++i) f.push_back(static_cast<std::uint8_t>(0x20 + i));
  } else {
    const std::size_t total = 20 + l4_header + payload;
    f.insert(f.end(), {0x08, 0x00, 0x45, 0x00, static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total),
                       0x12, 0x34, 0x40, 0x00, 64, protocol, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2});
  }
  if (protocol == 6) {
    // The sequence number is 0x1000 and the flags are 0x19 (ACK, PSH and FIN), so the segmentation
    // test can follow the sequence and see PSH move to the last segment.
    f.insert(f.end(), {0x30, 0x39, 0x00, 0x50, 0x00, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0x50, 0x19, 0xFF, 0xFF, 0, 0, 0, 0});
  } else {
    const std::size_t udp = 8 + payload;
    f.insert(f.end(), {0x30, 0x39, 0x00, 0x35, static_cast<std::uint8_t>(udp >> 8), static_cast<std::uint8_t>(udp), 0, 0});
  }
  // Steps of 7 repeat only after 256 bytes, so a shifted or swapped piece of payload shows up in a
  // comparison.
  for (std::size_t i = 0; i < payload; ++i) f.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  return f;
}

std::vector<std::uint8_t> PlainFrame(std::size_t size, const FjelkMac& destination = {0x02, 0x1F, 0x5A, 0x40, 0x00, 0x00}) {
  std::vector<std::uint8_t> f(destination.begin(), destination.end());
  // The header takes 14 bytes, so a smaller size still gives 14. The EtherType 0x88B5 is reserved
  // for local experiments, so the frame is not taken for IP.
  f.insert(f.end(), {0x02, 0x00, 0x00, 0x00, 0x00, 0x09, 0x88, 0xB5});
  while (f.size() < size) f.push_back(static_cast<std::uint8_t>(f.size() * 13 + 5));
  return f;
}

// Writes a field of a queue context, whose bits are counted from bit 0 of byte 0 across byte
// borders. Bit 30 is mask 0x40 in byte 3. Zero bits are cleared as well, so a field can be written
// over an old value.
void SetBits(std::uint8_t* ctx, unsigned first, unsigned width, std::uint64_t value) {
  for (unsigned i = 0; i < width; ++i) {
    const unsigned bit = first + i;
    const std::uint8_t mask = static_cast<std::uint8_t>(1u << (bit % 8));
    if ((value >> i) & 1u) ctx[bit / 8] |= mask;
    else ctx[bit / 8] &= static_cast<std::uint8_t>(~mask);
  }
}

std::uint64_t Qw(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
void SetQw(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// ---- the host side: cache tables, rings and buffers -------------------------

constexpr std::uint32_t kTxBase = 0;       // 512-byte units
// 64 transmit contexts of 128 bytes fill the first 8192 bytes, so the receive contexts start at
// unit 16.
constexpr std::uint32_t kRxBase = 8192 / 512;
// These command bits already stand at their place in the descriptor's second quadword, above the
// four type bits, which are 0 for a data descriptor.
constexpr std::uint64_t kEop = 0x10, kReport = 0x20, kCrc = 0x40, kVlan = 0x80;

// Plays the driver's part of the datapath: it owns the queue contexts, rings and buffers and
// reaches the device through the bench's registers. Set a queue up before placing work on it or
// taking from it, and keep queue numbers below 64, the size of the tables programmed here. The
// bench must outlive it.
class Lan {
 public:
  explicit Lan(FjelkBench& bench, bool paged = false) : b_(bench) {
    // 64 + 64 queues: 8 KB of transmit contexts, then 2 KB of receive contexts.
    std::uint64_t pa = 0;
    hmc_ = static_cast<std::uint8_t*>(b_.Dma(16384, &pa));
    std::memset(hmc_, 0, 16384);
    if (paged) {
      std::uint64_t pd_pa = 0;
      auto* pd = static_cast<std::uint8_t*>(b_.Dma(4096, &pd_pa));
      std::memset(pd, 0, 4096);
      // In paged mode the table entry leads to a page of addresses and not to the memory itself.
      // The 16 KB need four entries of 4096 bytes, each marked valid by bit 0.
      for (int i = 0; i < 4; ++i) SetQw(pd + 8 * i, (pa + 4096u * static_cast<unsigned>(i)) | 1u);
      Program(0, pd_pa, false);
    } else {
      Program(0, pa, true);
    }
    // Both bases are in 512-byte units and both counts in queues. They must agree with the
    // addresses that SetupTx and SetupRx compute for their contexts.
    b_.SetReg(0xC6200, kTxBase);
    b_.SetReg(0xC6300, 64);
    b_.SetReg(0xC6400, kRxBase);
    b_.SetReg(0xC6500, 64);
  }
  void Program(std::uint32_t sd, std::uint64_t pa, bool direct) {
    b_.SetReg(0xC0200, static_cast<std::uint32_t>(pa >> 32));
    b_.SetReg(0xC0100, static_cast<std::uint32_t>(pa) | 0x800u | (direct ? 2u : 0u) | 1u);
    // This write comes last because it makes the device take over the two data registers, for the
    // table entry named in its low bits.
    b_.SetReg(0xC0000, sd | 0x80000000u);
  }

  struct Tx {
    std::uint8_t* ring = nullptr;
    std::uint64_t ring_pa = 0;
    std::uint32_t count = 0;
    std::uint32_t next = 0;
    std::uint8_t* head_word = nullptr;
    std::uint64_t head_pa = 0;
  };
  struct Rx {
    std::uint8_t* ring = nullptr;
    std::uint64_t ring_pa = 0;
    std::uint32_t count = 0;
    std::uint32_t size = 16;
    std::uint32_t buffer = 0;
    std::vector<std::uint8_t*> buffers;
    std::uint32_t next = 0;
  };

  Tx& SetupTx(std::uint32_t q, std::uint32_t count = 64, bool head_writeback = false) {
    Tx& t = tx_[q];
    t = Tx{};
    t.count = count;
    t.ring = static_cast<std::uint8_t*>(b_.Dma(count * 16, &t.ring_pa));
    std::memset(t.ring, 0, count * 16);
    t.head_word = static_cast<std::uint8_t*>(b_.Dma(16, &t.head_pa));
    // The filler makes a head word that was never written differ from a real head of 0.
    std::memset(t.head_word, 0xEE, 4);
    std::uint8_t* ctx = hmc_ + kTxBase * 512 + 128 * q;
    std::memset(ctx, 0, 128);
    SetBits(ctx, 30, 1, 1);
    // The context holds the ring address in units of 128 bytes, so the ring must be aligned to
    // that; 0x10000 is stored as 0x200.
    SetBits(ctx, 32, 57, t.ring_pa / 128);
    SetBits(ctx, 161, 13, count);
    if (head_writeback) {
      // Head write-back needs both the enable bit and the address. With it the device reports
      // progress in the head word and not in the descriptors.
      SetBits(ctx, 160, 1, 1);
      SetBits(ctx, 192, 64, t.head_pa);
    }
    b_.SetReg(kFjelkRegTxTail + 4 * q, 0);
    // Bit 31 lifts a pre-disable of the queue named in the low bits. It must come before the
    // enable, because a queue that is still pre-disabled keeps the request but does not start.
    b_.SetReg(kFjelkRegPreDisable, 0x80000000u | q);
    b_.SetReg(kFjelkRegTxEnable + 4 * q, 1);
    return t;
  }

  Rx& SetupRx(std::uint32_t q, std::uint32_t count = 16, std::uint32_t buffer = 9728, bool strip = true,
              bool wide = false) {
    Rx& r = rx_[q];
    r = Rx{};
    r.count = count;
    r.size = wide ? 32 : 16;
    r.buffer = buffer;
    r.ring = static_cast<std::uint8_t*>(b_.Dma(count * r.size, &r.ring_pa));
    std::memset(r.ring, 0, count * r.size);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint64_t pa = 0;
      r.buffers.push_back(static_cast<std::uint8_t*>(b_.Dma(buffer, &pa)));
      SetQw(r.ring + r.size * i, pa);
    }
    std::uint8_t* ctx = hmc_ + kRxBase * 512 + 32 * q;
    std::memset(ctx, 0, 32);
    SetBits(ctx, 32, 57, r.ring_pa / 128);
    SetBits(ctx, 89, 13, count);
    // The buffer size is stored in units of 128 bytes in 7 bits: 9728 becomes 76, and 127 * 128 =
    // 16256 is the largest that fits. Use multiples of 128, since a remainder is lost.
    SetBits(ctx, 102, 7, buffer / 128);
    SetBits(ctx, 116, 1, wide ? 1 : 0);
    SetBits(ctx, 117, 1, strip ? 1 : 0);
    // Five buffers are the limit asked for, cut to the 14 bits of the field. For 9728-byte buffers
    // 48640 becomes 15872, which is still enough for the largest frame used here.
    SetBits(ctx, 174, 14, (5 * buffer) & 0x3FFF);
    b_.SetReg(kFjelkRegRxTail + 4 * q, 0);
    // The tail names a slot that the device does not get, so a ring of 16 has 15 free descriptors.
    b_.SetReg(kFjelkRegRxTail + 4 * q, count - 1);
    b_.SetReg(kFjelkRegRxEnable + 4 * q, 1);
    return r;
  }

  // Places one descriptor (a data descriptor gets a buffer with data).
  std::uint32_t Place(std::uint32_t q, std::uint64_t qw0, std::uint64_t qw1) {
    // The device learns of the descriptor only through Ring, so several can be placed and given to
    // it together. A full ring is not noticed: placing more than the ring holds overwrites waiting
    // work.
    Tx& t = tx_[q];
    const std::uint32_t at = t.next;
    SetQw(t.ring + 16 * at, qw0);
    SetQw(t.ring + 16 * at + 8, qw1);
    t.next = (t.next + 1) % t.count;
    return at;
  }
  std::uint32_t PlaceData(std::uint32_t q, const std::vector<std::uint8_t>& data, std::uint64_t command,
                          std::uint64_t offload = 0, std::uint16_t tag = 0) {
    std::uint64_t pa = 0;
    // At least 16 bytes are asked for, so that empty data still gets a buffer address.
    auto* buffer = static_cast<std::uint8_t*>(b_.Dma(static_cast<std::uint32_t>(std::max<std::size_t>(data.size(), 16)), &pa));
    std::memcpy(buffer, data.data(), data.size());
    // The length starts at bit 34 and the VLAN tag at bit 48, which leaves 14 bits: data of 16384
    // bytes or more would run into the tag. The offload bits lie between the command and the
    // length and are passed in already shifted.
    const std::uint64_t qw1 = (std::uint64_t{tag} << 48) | (std::uint64_t{data.size()} << 34) | offload | command;
    return Place(q, pa, qw1);
  }
  void Ring(std::uint32_t q) { b_.SetReg(kFjelkRegTxTail + 4 * q, tx_[q].next); }
  std::uint32_t Send(std::uint32_t q, const std::vector<std::uint8_t>& data,
                     std::uint64_t command = kEop | kReport | kCrc, std::uint64_t offload = 0, std::uint16_t tag = 0) {
    const std::uint32_t at = PlaceData(q, data, command, offload, tag);
    Ring(q);
    return at;
  }
  std::uint64_t TxQw1(std::uint32_t q, std::uint32_t at) { return Qw(tx_[q].ring + 16 * at + 8); }
  std::uint32_t HeadWord(std::uint32_t q) { return Le32(tx_[q].head_word); }

  // The next write-back on a receive queue; nothing when its descriptor is not done.
  struct Got {
    std::uint64_t qw0 = 0, qw1 = 0, qw2 = 0;
    std::vector<std::uint8_t> data;
    std::uint32_t length() const { return static_cast<std::uint32_t>(qw1 >> 38); }
    std::uint32_t ptype() const { return static_cast<std::uint32_t>((qw1 >> 30) & 0xFF); }
    std::uint32_t errors() const { return static_cast<std::uint32_t>((qw1 >> 19) & 0xFF); }
  };
  std::optional<Got> Take(std::uint32_t q) {
    Rx& r = rx_[q];
    std::uint8_t* d = r.ring + r.size * r.next;
    Got g;
    g.qw0 = Qw(d);
    g.qw1 = Qw(d + 8);
    if (r.size == 32) g.qw2 = Qw(d + 16);
    // Bit 0 is the done bit. Without it nothing changes, neither the tail nor the next slot, so a
    // later call looks at the same descriptor again.
    if ((g.qw1 & 1u) == 0) return std::nullopt;
    // The reported length is cut to the buffer size, so a wrong write-back cannot make the test
    // read past its buffer.
    const std::uint32_t n = std::min(g.length(), r.buffer);
    g.data.assign(r.buffers[r.next], r.buffers[r.next] + n);
    // Re-arm: the buffer address again, the descriptor back to the hardware.
    std::uint64_t pa = 0;
    // The write-back has overwritten the buffer's bus address in the descriptor and the ring keeps
    // only host pointers, so the address is looked up among the machine's DMA blocks.
    for (const DmaBlock& block : b_.machine().DmaBlocks())
      if (block.host == r.buffers[r.next]) pa = block.physical_address;
    // The old done bit must be gone before the slot is handed back, or the next lap would take the
    // old write-back for a new frame.
    std::memset(d, 0, r.size);
    SetQw(d, pa);
    b_.SetReg(kFjelkRegRxTail + 4 * q, r.next);
    r.next = (r.next + 1) % r.count;
    return g;
  }

 private:
  FjelkBench& b_;
  std::uint8_t* hmc_ = nullptr;
  // A map keeps its elements where they are when others are added, so the references returned by
  // SetupTx and SetupRx stay valid while more queues are set up.
  std::map<std::uint32_t, Tx> tx_;
  std::map<std::uint32_t, Rx> rx_;
};

class FjelkDatapathTest : public ::testing::Test {
 protected:
  FjelkBench bench;
  // This must stay below bench: members are built in the order they are declared, and the
  // constructor of lan already programs registers through the bench.
  Lan lan{bench};
  FjelkDatapath& dp() { return bench.model().datapath(); }
  void MacLoopback(bool on) { bench.SetReg(0x1E2000, on ? 0x8000u : 0u); }
  FjelkMac Mac() { return bench.model().firmware().config().mac; }
};

// ---- transmit, loopback, receive -----------------------------------------------

class FjelkDatapathSizeTest : public FjelkDatapathTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(FjelkDatapathSizeTest, MacLoopbackReturnsTheFrameByteForByte) {
  const std::size_t size = GetParam();
  lan.SetupTx(0);
  lan.SetupRx(0);
  MacLoopback(true);
  const std::vector<std::uint8_t> frame = PlainFrame(size, Mac());
  const std::uint32_t at = lan.Send(0, frame);
  // The whole quadword is compared, so the write-back must also have cleared the command, offload
  // and length bits of the data descriptor.
  EXPECT_EQ(lan.TxQw1(0, at), 0xFu);  // done
  EXPECT_EQ(bench.Reg(kFjelkRegTxHead), 1u);
  const auto got = lan.Take(0);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->qw1 & 3u, 3u);  // done, end of packet
  EXPECT_EQ(got->length(), size);
  // The frame comes back without its FCS because SetupRx asks for stripping by default, while the
  // byte counters below include those 4 bytes.
  EXPECT_EQ(got->data, frame);
  EXPECT_EQ(got->ptype(), 1u);
  EXPECT_EQ(got->errors(), 0u);
  EXPECT_FALSE(lan.Take(0).has_value());
  EXPECT_TRUE(dp().wire_frames().empty());
  // Port and VSI counters: one unicast frame each way, bytes with the FCS.
  EXPECT_EQ(bench.Reg(fjelk_stats::kPortTxUnicast), 1u);
  EXPECT_EQ(bench.Reg(fjelk_stats::kPortRxUnicast), 1u);
  EXPECT_EQ(bench.Reg(fjelk_stats::kPortRxBytes), size + 4);
  EXPECT_EQ(bench.Reg(fjelk_stats::kPortRxBytes + 4), 0u);
  EXPECT_EQ(bench.Reg(fjelk_stats::kVsiTxUnicast), 1u);
  EXPECT_EQ(bench.Reg(fjelk_stats::kVsiRxUnicast), 1u);
}

// 60 bytes is the shortest frame that needs no padding, as the FCS makes it 64; 61 is an odd
// length, 1514 is a full standard frame and 9018 a jumbo frame that still fits one 9728-byte
// buffer.
INSTANTIATE_TEST_SUITE_P(Sizes, FjelkDatapathSizeTest, ::testing::Values(60u, 61u, 1514u, 9018u));

TEST_F(FjelkDatapathTest, WithoutLoopbackTheFrameLeavesWithItsCrcAndNothingComesBack) {
  lan.SetupTx(0);
  lan.SetupRx(0);
  const std::vector<std::uint8_t> short_frame = PlainFrame(42, Mac());
  lan.Send(0, short_frame);
  lan.Send(0, PlainFrame(100, Mac()), kEop | kReport);  // no CRC asked: the frame's last 4 bytes are sent as they are
  EXPECT_FALSE(lan.Take(0).has_value());
  ASSERT_EQ(dp().wire_frames().size(), 2u);
  const std::vector<std::uint8_t>& padded = dp().wire_frames()[0];
  // The 42 bytes are filled with zeros up to 60, and the FCS is computed over the padding too.
  ASSERT_EQ(padded.size(), 64u);
  EXPECT_TRUE(std::equal(short_frame.begin(), short_frame.end(), padded.begin()));
  EXPECT_TRUE(std::all_of(padded.begin() + 42, padded.begin() + 60, [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(FcsMatches(padded));
  EXPECT_EQ(dp().wire_frames()[1], PlainFrame(100, Mac()));
}

TEST_F(FjelkDatapathTest, TheCaptureFileHoldsEachFrameThatLeftWithoutItsFcs) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("fjelk_wire_" + std::to_string(::getpid()) + ".pcap");
  dp().SetCaptureFile(file);
  lan.SetupTx(0);
  const std::vector<std::uint8_t> a = PlainFrame(70, Mac());
  const std::vector<std::uint8_t> b = PlainFrame(1500, Mac());
  lan.Send(0, a);
  lan.Send(0, b);
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(file);
  // A pcap file has a 24-byte header and 16 bytes before each frame. The first record starts at 24
  // and its frame at 40; the second starts at 24 + 16 + 70 = 110 and its frame at 126.
  ASSERT_EQ(bytes.size(), 24u + 16u + 70u + 16u + 1500u);
  EXPECT_EQ(Le32(&bytes[0]), 0xA1B2C3D4u);
  EXPECT_EQ(Le32(&bytes[20]), 1u);  // Ethernet
  EXPECT_EQ(Le32(&bytes[24 + 8]), 70u);
  EXPECT_EQ(Le32(&bytes[24 + 12]), 70u);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), bytes.begin() + 40));
  EXPECT_EQ(Le32(&bytes[110 + 8]), 1500u);
  EXPECT_TRUE(std::equal(b.begin(), b.end(), bytes.begin() + 126));
}

// The capture knob of the description: frames the MAC sends in MAC loopback
// go to the file as well as those that leave for the wire, each stamped with
// the virtual time it was sent.
TEST(FjelkDatapathCapture, EveryFrameTheMacSendsGoesToTheCaptureFileLoopbackIncluded) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("fjelk_capture_" + std::to_string(::getpid()) + ".pcap");
  FjelkModelConfig config = FjelkBench::DefaultConfig();
  // The file is named in the configuration here, so capture is set up with the model and needs no
  // later call.
  config.capture = file.string();
  FjelkBench bench(config);
  Lan lan(bench);
  lan.SetupTx(0);
  lan.SetupRx(0);
  const FjelkMac mac = bench.model().firmware().config().mac;
  bench.SetReg(0x1E2000, 0x8000u);  // MAC loopback
  const std::vector<std::uint8_t> a = PlainFrame(64, mac), b = PlainFrame(1514, mac), c = PlainFrame(300, mac);
  lan.Send(0, a);
  // The clock moves 2.5 ms between the first two frames, so their stamps must lie at least 2500
  // microseconds apart.
  set_ns(now_ns() + 2'500'000);
  lan.Send(0, b);
  ASSERT_TRUE(lan.Take(0).has_value());
  ASSERT_TRUE(lan.Take(0).has_value());
  bench.SetReg(0x1E2000, 0u);  // to the wire
  lan.Send(0, c);
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(file);
  ASSERT_EQ(bytes.size(), 24u + 3 * 16u + 64u + 1514u + 300u);
  EXPECT_EQ(Le32(&bytes[0]), 0xA1B2C3D4u);
  EXPECT_EQ(Le32(&bytes[20]), 1u);  // Ethernet
  std::size_t at = 24;
  std::vector<std::uint64_t> stamps_us;
  for (const std::vector<std::uint8_t>* f : {&a, &b, &c}) {
    ASSERT_EQ(Le32(&bytes[at + 8]), f->size());
    ASSERT_EQ(Le32(&bytes[at + 12]), f->size());
    EXPECT_TRUE(std::equal(f->begin(), f->end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 16)));
    // A record starts with whole seconds and then the microseconds within the second, joined here
    // into one number.
    stamps_us.push_back(std::uint64_t{Le32(&bytes[at])} * 1'000'000 + Le32(&bytes[at + 4]));
    at += 16 + f->size();
  }
  EXPECT_GE(stamps_us[1], stamps_us[0] + 2500) << "stamped with the virtual time each frame left";
  EXPECT_GE(stamps_us[2], stamps_us[1]);
}

// The loopback line of the description: frames the port loops back meet the
// cable's knobs on their way in. A frame injected ahead of the first, the
// first with a bad FCS (kept by the store-bad setting), the second lost, the
// third as sent; the capture still shows what the MAC sent.
TEST(FjelkDatapathLoopbackLine, LoopedFramesMeetTheLinesKnobs) {
  FjelkModelConfig config = FjelkBench::DefaultConfig();
  const std::vector<std::uint8_t> foreign = PlainFrame(80, {0x02, 0x1F, 0x5A, 0x40, 0x00, 0x00});
  CableLineConfig line;
  line.inject = foreign;
  // One bad FCS is spent on the first looped frame and every second frame is lost, so of a, b and
  // c the first is damaged, the second disappears and the third passes. The results show that the
  // injected frame uses up neither count.
  line.crc_errors = 1;
  line.drop_every = 2;
  config.loopback_line = line;
  FjelkBench bench(config);
  Lan lan(bench);
  lan.SetupTx(0);
  lan.SetupRx(0);
  const FjelkMac mac = bench.model().firmware().config().mac;
  // Without this setting the frame with the bad FCS would be dropped and the list below would lack
  // it.
  bench.SetReg(kFjelkRegStoreBad, 0x80000000u);
  bench.SetReg(0x1E2000, 0x8000u);  // MAC loopback
  const std::vector<std::uint8_t> a = PlainFrame(100, mac), b = PlainFrame(200, mac), c = PlainFrame(300, mac);
  for (const auto* f : {&a, &b, &c}) lan.Send(0, *f);
  struct Expected {
    const std::vector<std::uint8_t>* frame;
    std::uint32_t errors;
  };
  for (const Expected e : {Expected{&foreign, 0}, Expected{&a, 1}, Expected{&c, 0}}) {
    const auto got = lan.Take(0);
    ASSERT_TRUE(got.has_value()) << e.frame->size();
    EXPECT_EQ(got->data, *e.frame);
    EXPECT_EQ(got->errors() & 1u, e.errors) << e.frame->size();
  }
  EXPECT_FALSE(lan.Take(0).has_value()) << "the second frame was lost";
  EXPECT_EQ(bench.Reg(fjelk_stats::kPortCrcErrors), 1u);
  // The loss happens on the line, after the port has sent, so the transmit counter still shows
  // three frames.
  EXPECT_EQ(bench.Reg(fjelk_stats::kPortTxUnicast), 3u);
}

// The loopback line takes the cable's knobs but none that need a far end.
TEST(FjelkDatapathLoopbackLine, TheDescriptionTakesTheLineKnobsButNoFarEnd) {
  const nlohmann::json good = nlohmann::json::parse(R"({"kind": "fjelk", "device_id": "0x4A01",
    "datapath": {"loopback_line": {"drop_every": 3, "crc_errors": 2, "inject": {"bytes": "0102", "after": 1}}}})");
  PciFunction f;
  auto model = std::dynamic_pointer_cast<FjelkModel>(MakeFjelkModel(Fields(good, "model"), f));
  ASSERT_NE(model, nullptr);
  ASSERT_TRUE(model->config().loopback_line.has_value());
  EXPECT_EQ(model->config().loopback_line->drop_every, 3u);
  EXPECT_EQ(model->config().loopback_line->crc_errors, 2u);
  EXPECT_EQ(model->config().loopback_line->inject, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(model->config().loopback_line->inject_after, 1u);
  // The first three knobs concern a partner or a plug, which a looped port does not have, and the
  // last is unknown; all four are refused in the same way.
  for (const char* knob : {R"({"delay_ns": 600})", R"({"partner_speeds": [1000]})", R"({"unplugged": false})",
                           R"({"colour": 1})"}) {
    nlohmann::json j = nlohmann::json::parse(R"({"kind": "fjelk", "device_id": "0x4A01"})");
    j["datapath"]["loopback_line"] = nlohmann::json::parse(knob);
    PciFunction g;
    EXPECT_THROW(MakeFjelkModel(Fields(j, "model"), g), DescriptionError) << knob;
  }
}

TEST_F(FjelkDatapathTest, ABadFcsIsDroppedAndCountedUnlessBadFramesAreKept) {
  lan.SetupTx(0);
  lan.SetupRx(0);
  MacLoopback(true);
  // Without the CRC command the port sends the data as it is, so the receiver takes the last 4
  // bytes of the pattern for the FCS.
  lan.Send(0, PlainFrame(100, Mac()), kEop | kReport);  // last 4 bytes are no FCS
  EXPECT_FALSE(lan.Take(0).has_value());
  EXPECT_EQ(bench.Reg(fjelk_stats::kPortCrcErrors), 1u);
  bench.SetReg(kFjelkRegStoreBad, 0x80000000u);
  lan.Send(0, PlainFrame(100, Mac()), kEop | kReport);
  const auto got = lan.Take(0);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->errors() & 1u, 1u);
  // Stripping takes the last 4 bytes off whether or not they were a correct FCS: 100 - 4 = 96.
  EXPECT_EQ(got->length(), 96u);
}

TEST_F(FjelkDatapathTest, HeadWriteBackReportsTheHeadAndLeavesDescriptorsAlone) {
  lan.SetupTx(0, 32, true);
  lan.SetupRx(0);
  MacLoopback(true);
  lan.PlaceData(0, PlainFrame(60, Mac()), kEop | kReport | kCrc);
  const std::uint32_t second = lan.PlaceData(0, PlainFrame(70, Mac()), kEop | kReport | kCrc);
  lan.Ring(0);
  // Both descriptors were given with a single tail write, and the head word names the slot after
  // the last one finished: slots 0 and 1 are done, so it is 2.
  EXPECT_EQ(lan.HeadWord(0), 2u);
  EXPECT_EQ(lan.TxQw1(0, second) & 0xF, 0u);  // still a data descriptor
  EXPECT_TRUE(lan.Take(0).has_value());
  EXPECT_TRUE(lan.Take(0).has_value());
}

TEST_F(FjelkDatapathTest, OnlyDescriptorsThatAskForAReportAreMarkedDone) {
  lan.SetupTx(0);
  lan.SetupRx(0);
  MacLoopback(true);
  const std::vector<std::uint8_t> frame = PlainFrame(300, Mac());
  const std::vector<std::uint8_t> first(frame.begin(), frame.begin() + 100);
  const std::vector<std::uint8_t> rest(frame.begin() + 100, frame.end());
  // The first part carries neither the end-of-packet bit nor the report bit, so the device must go
  // on to the next descriptor and leaves this one unmarked.
  const std::uint32_t a = lan.PlaceData(0, first, kCrc);
  const std::uint32_t b = lan.PlaceData(0, rest, kEop | kReport | kCrc);
  lan.Ring(0);
  EXPECT_NE(lan.TxQw1(0, a) & 0xF, 0xFu);
  EXPECT_EQ(lan.TxQw1(0, b), 0xFu);
  const auto got = lan.Take(0);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->data, frame);  // the packet is both buffers
}

TEST_F(FjelkDatapathTest, WithoutAFreeDescriptorTheFrameIsDroppedAndCounted) {
  lan.SetupTx(0);
  Lan::Rx& r = lan.SetupRx(0, 4);
  MacLoopback(true);
  for (int i = 0; i < 4; ++i) lan.Send(0, PlainFrame(80, Mac()));
  // Tail 3: three descriptors were the hardware's; the fourth frame found none.
  EXPECT_EQ(bench.Reg(fjelk_stats::kPortRxNoDescriptor), 1u);
  EXPECT_EQ(bench.Reg(fjelk_stats::kVsiRxDiscards), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(lan.Take(0).has_value()) << i;
  EXPECT_FALSE(lan.Take(0).has_value());
  (void)r;
  // The three successful takes moved the tail to 2, so slots 3, 0 and 1 are free again and the
  // next frame finds one.
  lan.Send(0, PlainFrame(80, Mac()));
  EXPECT_TRUE(lan.Take(0).has_value());
}

TEST_F(FjelkDatapathTest, AFrameLongerThanABufferSpansDescriptorsAndCrcMayStay) {
  lan.SetupTx(0);
  lan.SetupRx(0, 8, 1024, /*strip=*/false);
  MacLoopback(true);
  const std::vector<std::uint8_t> frame = PlainFrame(2500, Mac());
  lan.Send(0, frame);
  std::vector<std::uint8_t> all;
  std::vector<std::uint32_t> lengths;
  for (int i = 0; i < 3; ++i) {
    const auto got = lan.Take(0);
    ASSERT_TRUE(got.has_value()) << i;
    EXPECT_EQ((got->qw1 >> 1) & 1u, i == 2 ? 1u : 0u) << i;  // end of packet on the last only
    lengths.push_back(got->length());
    all.insert(all.end(), got->data.begin(), got->data.end());
  }
  // With the FCS left in place 2504 bytes arrive: two full buffers of 1024 and 456 in the third.
  EXPECT_EQ(lengths, (std::vector<std::uint32_t>{1024, 1024, 456}));
  ASSERT_EQ(all.size(), 2504u);
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), all.begin()));
  EXPECT_TRUE(FcsMatches(all));
}

TEST_F(FjelkDatapathTest, PagedCacheTablesAndThirtyTwoByteDescriptorsWork) {
  // The test needs its own machine because the fixture's Lan has already programmed the direct
  // form of the table.
  FjelkBench other;
  Lan paged(other, true);
  paged.SetupTx(3);
  // The receive contexts start at byte 8192, so this queue is found through the third page entry
  // and transmit queue 3 through the first. The last argument asks for 32-byte descriptors.
  paged.SetupRx(0, 8, 2048, true, true);
  other.SetReg(0x1E2000, 0x8000);
  const std::vector<std::uint8_t> frame = PlainFrame(200, other.model().firmware().config().mac);
  paged.Send(3, frame);
  const auto got = paged.Take(0);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->data, frame);
}

TEST_F(FjelkDatapathTest, QueueEnableFollowsTheRequestUnlessStuckOrPreDisabled) {
  lan.SetupTx(0);
  // Bit 0 is the software's request and bit 2 the device's answer that the queue runs; a driver
  // waits for the second after writing the first.
  EXPECT_EQ(bench.Reg(kFjelkRegTxEnable) & 4u, 4u);
  bench.SetReg(kFjelkRegTxEnable, 0);
  EXPECT_EQ(bench.Reg(kFjelkRegTxEnable) & 4u, 0u);
  bench.SetReg(kFjelkRegPreDisable, 0x40000000u | 0);  // pre-disable queue 0 (bits 30/31 read back 0)
  EXPECT_EQ(bench.Reg(kFjelkRegPreDisable), 0u);
  bench.SetReg(kFjelkRegTxEnable, 1);
  EXPECT_EQ(bench.Reg(kFjelkRegTxEnable), 1u);  // requested, not enabled
  bench.SetReg(kFjelkRegPreDisable, 0x80000000u | 0);
  // The request is written again after the pre-disable was lifted, and now the register reads 5,
  // the request and the running bit together.
  bench.SetReg(kFjelkRegTxEnable, 1);
  EXPECT_EQ(bench.Reg(kFjelkRegTxEnable), 5u);
  // The false picks the receive side: receive queue 2 never reports that it runs, while queue 1 is
  // not affected.
  dp().SetStuckQueueEnable(false, 2);
  lan.SetupRx(2);
  EXPECT_EQ(bench.Reg(kFjelkRegRxEnable + 8) & 4u, 0u);
  lan.SetupRx(1);
  EXPECT_EQ(bench.Reg(kFjelkRegRxEnable + 4) & 4u, 4u);
}

// A tail past the ring is no tail: the queue takes nothing until it is mended.
TEST_F(FjelkDatapathTest, AReceiveTailPastTheRingTakesNoFrame) {
  lan.SetupTx(0);
  lan.SetupRx(0, 4);
  MacLoopback(true);
  lan.Send(0, PlainFrame(80, Mac()));
  ASSERT_TRUE(lan.Take(0).has_value());  // head 1, tail 0
  // A ring of 4 has the slots 0 to 3, so 4 is the first value outside it. The frame counts as one
  // without a descriptor and not as an error of the ring.
  bench.SetReg(kFjelkRegRxTail, 4);
  lan.Send(0, PlainFrame(80, Mac()));
  EXPECT_FALSE(lan.Take(0).has_value());
  EXPECT_EQ(bench.Reg(fjelk_stats::kPortRxNoDescriptor), 1u);
  // With the head at 1 a tail of 0 gives slots 1, 2 and 3 back to the device.
  bench.SetReg(kFjelkRegRxTail, 0);
  lan.Send(0, PlainFrame(80, Mac()));
  EXPECT_TRUE(lan.Take(0).has_value());
}

TEST_F(FjelkDatapathTest, APfResetTurnsQueuesOffAndForgetsTheCacheTable) {
  lan.SetupTx(0);
  lan.SetupRx(0);
  bench.SetReg(kFjelkRegPfControl, 1);
  // The reset takes virtual time, so the clock is moved on before the reset bit is expected to
  // have cleared itself.
  advance_ns(10'000'000);
  EXPECT_EQ(bench.Reg(kFjelkRegPfControl) & 1u, 0u);
  EXPECT_EQ(bench.Reg(kFjelkRegTxEnable) & 4u, 0u);
  EXPECT_EQ(bench.Reg(kFjelkRegRxEnable) & 4u, 0u);
  // Re-enabling without a new table: the context cannot be found, nothing moves.
  bench.SetReg(kFjelkRegPreDisable, 0x80000000u);
  bench.SetReg(kFjelkRegTxEnable, 1);
  MacLoopback(true);
  lan.Send(0, PlainFrame(60, Mac()));
  EXPECT_EQ(bench.Reg(kFjelkRegTxHead), 0u);
}

// Queues keep no state until software touches them, yet every queue reads
// and behaves as the hardware's: the first and last queue of the context
// table, their work given before the enable, and a reset that forgets them.
class FjelkDatapathQueueTest : public FjelkDatapathTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(FjelkDatapathQueueTest, WorkGivenBeforeTheEnableLeavesWithIt) {
  const std::uint32_t q = GetParam();
  // Untouched queues, the highest one the cache allows included, read zero.
  for (const std::uint32_t queue : {q, 1535u}) {
    for (const std::uint32_t base : {kFjelkRegTxEnable, kFjelkRegRxEnable, kFjelkRegTxControl, kFjelkRegTxTail,
                                     kFjelkRegRxTail, kFjelkRegTxHead})
      EXPECT_EQ(bench.Reg(base + 4 * queue), 0u) << std::hex << base << " queue " << std::dec << queue;
  }
  // Queue 1535 has no context in the 64-entry table, and its control register must still keep a
  // value.
  bench.SetReg(kFjelkRegTxControl + 4 * 1535, 0x1234);
  EXPECT_EQ(bench.Reg(kFjelkRegTxControl + 4 * 1535), 0x1234u);

  lan.SetupTx(q);
  // SetupTx has already enabled the queue, so it is turned off again before the work is given. The
  // tail must be remembered while the queue is off.
  bench.SetReg(kFjelkRegTxEnable + 4 * q, 0);
  const std::vector<std::uint8_t> first = PlainFrame(80, Mac()), second = PlainFrame(90, Mac());
  lan.Send(q, first);
  lan.Send(q, second);
  EXPECT_EQ(dp().wire_frames().size(), 0u) << "queue off";
  EXPECT_EQ(bench.Reg(kFjelkRegTxTail + 4 * q), 2u);
  bench.SetReg(kFjelkRegTxEnable + 4 * q, 1);
  ASSERT_EQ(dp().wire_frames().size(), 2u) << "the enable sends what the tail gave";
  EXPECT_TRUE(std::equal(first.begin(), first.end(), dp().wire_frames()[0].begin()));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), dp().wire_frames()[1].begin()));
  EXPECT_EQ(bench.Reg(kFjelkRegTxHead + 4 * q), 2u);
  lan.Send(q, first);
  EXPECT_EQ(dp().wire_frames().size(), 3u) << "a tail on a running queue sends at once";

  // A PF reset forgets the queue: it reads zero and its tail sends nothing.
  bench.SetReg(kFjelkRegPfControl, 1);
  advance_ns(10'000'000);
  EXPECT_EQ(bench.Reg(kFjelkRegTxTail + 4 * q), 0u);
  EXPECT_EQ(bench.Reg(kFjelkRegTxEnable + 4 * q), 0u);
  EXPECT_EQ(bench.Reg(kFjelkRegTxControl + 4 * 1535), 0u);
  bench.SetReg(kFjelkRegTxTail + 4 * q, 1);
  EXPECT_EQ(dp().wire_frames().size(), 3u);
}

// The context of queue 63 fills bytes 8064 to 8191, right below the first receive context, so an
// offset that is wrong by one entry would show there.
INSTANTIATE_TEST_SUITE_P(FirstAndLastQueues, FjelkDatapathQueueTest, ::testing::Values(0u, 63u));

// ---- offloads -------------------------------------------------------------------

struct ChecksumCase {
  const char* name;
  bool ipv6;
  std::uint8_t protocol;
  std::uint64_t ip_type;  // descriptor bits 10:9
  std::uint64_t l4_type;  // descriptor bits 13:12
  std::uint32_t ptype;
};

class FjelkDatapathChecksumTest : public FjelkDatapathTest, public ::testing::WithParamInterface<ChecksumCase> {};

TEST_P(FjelkDatapathChecksumTest, OffloadedChecksumsVerifyOnTheWireAndOnReceive) {
  const ChecksumCase& c = GetParam();
  lan.SetupTx(0);
  lan.SetupRx(0);
  const std::vector<std::uint8_t> frame = IpFrame(c.ipv6, c.protocol, 333, Mac());
  const std::size_t ip_len = c.ipv6 ? 40 : 20;
  const std::size_t l4_len = c.protocol == 6 ? 20 : 8;
  // The header lengths use different units: the Ethernet header counts in 2-byte steps from bit
  // 16, the IP header in 4-byte steps from bit 23 and the L4 header in 4-byte steps from bit 30.
  // IPv4 with TCP gives 7, 5 and 5.
  const std::uint64_t offload = (c.ip_type << 9) | (c.l4_type << 12) | (std::uint64_t{14 / 2} << 16) |
                                (std::uint64_t{ip_len / 4} << 23) | (std::uint64_t{l4_len / 4} << 30);
  lan.Send(0, frame, kEop | kReport | kCrc, offload);
  ASSERT_EQ(dp().wire_frames().size(), 1u);
  const std::vector<std::uint8_t>& out = dp().wire_frames()[0];
  EXPECT_TRUE(FcsMatches(out));
  if (!c.ipv6) {
    EXPECT_EQ(RefSum(&out[14], 20), 0);
  }
  EXPECT_TRUE(L4Verifies(out, 14, c.ipv6, c.protocol));
  // Everything but the checksum fields is the frame as given.
  std::vector<std::uint8_t> masked(out.begin(), out.end() - 4);
  const std::size_t l4 = 14 + ip_len;
  // The TCP checksum is at byte 16 of its header and the UDP checksum at byte 6. IpFrame leaves
  // these fields zero, so after clearing them the rest must equal the input.
  for (std::size_t at : {l4 + (c.protocol == 6 ? 16u : 6u), l4 + (c.protocol == 6 ? 17u : 7u)}) masked[at] = 0;
  if (!c.ipv6) masked[24] = masked[25] = 0;
  EXPECT_EQ(masked, frame);
  // Back through the loopback: the receive side checks them and types the packet.
  dp().InjectFromWire(out);
  const auto got = lan.Take(0);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->ptype(), c.ptype);
  // Bit 3 says that the receive side has checked the checksums; without it the absence of errors
  // below would prove nothing.
  EXPECT_EQ((got->qw1 >> 3) & 1u, 1u);
  EXPECT_EQ(got->errors(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FjelkDatapathChecksumTest,
                         ::testing::Values(ChecksumCase{"Ipv4Tcp", false, 6, 3, 1, 26},
                                           ChecksumCase{"Ipv4Udp", false, 17, 3, 3, 24},
                                           ChecksumCase{"Ipv6Tcp", true, 6, 1, 1, 92},
                                           ChecksumCase{"Ipv6Udp", true, 17, 1, 3, 90}),
                         [](const auto& info) { return std::string(info.param.name); });

// Header lengths that reach past the frame leave it as given: no checksum
// is written outside it.
TEST_F(FjelkDatapathTest, OffloadHeadersPastTheFrameLeaveItUnchanged) {
  lan.SetupTx(0);
  const std::vector<std::uint8_t> frame = IpFrame(false, 6, 6, Mac());
  // An IP header length of 0x7F means 508 bytes, far beyond this 60-byte frame, so the place of
  // the TCP checksum lies outside it.
  const std::uint64_t offload = (std::uint64_t{2} << 9) | (std::uint64_t{1} << 12) | (std::uint64_t{14 / 2} << 16) |
                                (std::uint64_t{0x7F} << 23) | (std::uint64_t{20 / 4} << 30);
  lan.Send(0, frame, kEop | kReport | kCrc, offload);
  ASSERT_EQ(dp().wire_frames().size(), 1u);
  const std::vector<std::uint8_t>& out = dp().wire_frames()[0];
  ASSERT_EQ(out.size(), frame.size() + 4);
  EXPECT_TRUE(FcsMatches(out));
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end() - 4), frame);
}

TEST_F(FjelkDatapathTest, ReceiveFlagsBadChecksums) {
  lan.SetupRx(0);
  std::vector<std::uint8_t> frame = IpFrame(false, 6, 100, Mac());
  frame[24] = 0x12;  // wrong IP header checksum, TCP checksum 0 (wrong too)
  std::vector<std::uint8_t> wire = frame;
  // The FCS is computed after the checksum was spoilt, so the frame passes the CRC check and
  // reaches the checksum stage.
  const std::uint32_t crc = RefCrc32(wire.data(), wire.size());
  for (int i = 0; i < 4; ++i) wire.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  dp().InjectFromWire(wire);
  const auto got = lan.Take(0);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->errors() & 0x18u, 0x18u);
}

TEST_F(FjelkDatapathTest, SegmentationCutsNineThousandBytesIntoSevenValidFrames) {
  lan.SetupTx(0);
  const std::size_t payload = 9000, mss = 1460;
  const std::vector<std::uint8_t> frame = IpFrame(false, 6, payload, Mac());
  // Context descriptor: segmentation, payload length, MSS.
  lan.Place(0, 0, (std::uint64_t{mss} << 50) | (std::uint64_t{payload} << 30) | 0x10 | 0x1);
  // The context descriptor in front carries no data; this data descriptor names the headers that
  // are copied into each segment and asks for both checksums.
  const std::uint64_t offload = (3ull << 9) | (1ull << 12) | (7ull << 16) | (5ull << 23) | (5ull << 30);
  lan.PlaceData(0, frame, kEop | kReport | kCrc, offload);
  lan.Ring(0);
  ASSERT_EQ(dp().wire_frames().size(), 7u);
  std::vector<std::uint8_t> joined;
  for (std::size_t i = 0; i < 7; ++i) {
    const std::vector<std::uint8_t>& s = dp().wire_frames()[i];
    // Six full segments take 6 * 1460 = 8760 of the 9000 bytes and leave 240 for the seventh. Each
    // frame adds 14 + 20 + 20 = 54 header bytes and the 4-byte FCS.
    const std::size_t n = i < 6 ? mss : payload - 6 * mss;
    ASSERT_EQ(s.size(), 54 + n + 4) << i;
    EXPECT_TRUE(FcsMatches(s)) << i;
    EXPECT_EQ(Be16At(s, 16), 40 + n) << i;             // IP total length
    EXPECT_EQ(Be16At(s, 18), 0x1234 + i) << i;         // IP id counts up
    EXPECT_EQ(RefSum(&s[14], 20), 0) << i;
    // The sequence number is big-endian on the wire, so its bytes are turned round for Le32. It
    // grows by the payload already sent: the last segment has 4096 + 8760 = 12856.
    EXPECT_EQ(Le32(std::vector<std::uint8_t>{s[41], s[40], s[39], s[38]}.data()), 0x1000u + i * mss) << i;
    EXPECT_EQ(s[47] & 0x08, i == 6 ? 0x08 : 0) << i;  // PSH only on the last
    EXPECT_TRUE(L4Verifies(s, 14, false, 6)) << i;
    joined.insert(joined.end(), s.begin() + 54, s.end() - 4);
  }
  EXPECT_TRUE(std::equal(joined.begin(), joined.end(), frame.begin() + 54));
}

TEST_F(FjelkDatapathTest, VlanTagIsInsertedOnTransmitAndStrippedIntoTheDescriptor) {
  lan.SetupTx(0);
  lan.SetupRx(0);
  MacLoopback(true);
  // The own-address filter is for VLAN 0: the tagged frame needs unicast promiscuous reception.
  bench.Bring(kFjelkPfSet);
  const std::uint16_t main = bench.model().fabric().main_seid();
  ASSERT_EQ(bench.Send(kFjelkPfSet, Desc(0x0254).set16(16, 1).set16(18, 1).set16(20, main)).retval(), 0);
  const std::vector<std::uint8_t> frame = PlainFrame(100, Mac());
  lan.Send(0, frame, kEop | kReport | kCrc | kVlan, 0, 0x0123);
  // The main VSI leaves tags in the frame by default.
  auto got = lan.Take(0);
  ASSERT_TRUE(got.has_value());
  // The tag adds 4 bytes after the two addresses, so 100 becomes 104 and the old EtherType moves
  // from byte 12 to 16.
  ASSERT_EQ(got->data.size(), 104u);
  EXPECT_EQ(std::vector<std::uint8_t>(got->data.begin() + 12, got->data.begin() + 16),
            (std::vector<std::uint8_t>{0x81, 0x00, 0x01, 0x23}));
  EXPECT_EQ(got->qw1 & 4u, 0u);
  // With stripping (VLAN section, flags 3) the tag moves into the write-back.
  std::uint8_t block[128] = {};
  // The first word of the block says which sections are to be applied. Only the VLAN section is
  // named, so the zeros in the rest of the block do not change other settings.
  SetLe16(block, 0x0004);
  block[12] = 0x03;
  ASSERT_EQ(bench.Send(kFjelkPfSet, Desc(0x0211).set16(16, main), block, 128).retval(), 0);
  lan.Send(0, frame, kEop | kReport | kCrc | kVlan, 0, 0x0123);
  got = lan.Take(0);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->data, frame);
  EXPECT_EQ(got->qw1 & 4u, 4u);
  // The tag comes back in bits 16 to 31 of the first quadword, and bit 2 of the second says that
  // it is there.
  EXPECT_EQ((got->qw0 >> 16) & 0xFFFF, 0x0123u);
}

// ---- switch -----------------------------------------------------------------------

TEST_F(FjelkDatapathTest, SwitchCommandsBuildAndTearDownVebsAndVsis) {
  bench.Bring(kFjelkPfSet);
  FjelkSwitch& fabric = bench.model().fabric();
  const std::uint16_t main = fabric.main_seid();
  // A VEB needs an existing downlink VSI; the same VSI cannot get a second one.
  EXPECT_EQ(bench.Send(kFjelkPfSet, Desc(0x0230).set16(16, fabric.mac_seid()).set16(18, 999)).retval(), 2);
  const Desc veb = bench.Send(kFjelkPfSet, Desc(0x0230).set16(16, fabric.mac_seid()).set16(18, main));
  ASSERT_EQ(veb.retval(), 0);
  const std::uint16_t veb_seid = veb.u16(24);
  EXPECT_EQ(bench.Send(kFjelkPfSet, Desc(0x0230).set16(16, fabric.mac_seid()).set16(18, main)).retval(), 13);
  EXPECT_EQ(bench.Send(kFjelkPfSet, Desc(0x0232).set16(16, veb_seid)).retval(), 0);
  // A VSI behind it.
  std::uint8_t block[128] = {};
  const Desc vsi = bench.Send(kFjelkPfSet, Desc(0x0210).set16(16, veb_seid).set8(18, 1).set8(20, 3), block, 128);
  ASSERT_EQ(vsi.retval(), 0);
  const std::uint16_t vsi_seid = vsi.u16(16);
  // VSI numbers and SEIDs are separate: here the number is the SEID less 512.
  EXPECT_EQ(vsi.u16(18), vsi_seid - 512);
  // The switch configuration lists the VEB and both VSIs, the main VSI last of them.
  std::vector<std::uint8_t> out(512);
  ASSERT_EQ(bench.Send(kFjelkPfSet, Desc(0x0200), nullptr, 512, out.data(), false).retval(), 0);
  std::vector<std::pair<std::uint8_t, std::uint16_t>> seen;
  // The answer starts with a 16-byte header, followed by elements of 16 bytes with the type in
  // byte 0 and the SEID in bytes 2 and 3.
  for (std::uint16_t i = 0; i < Le16(out.data()); ++i) seen.emplace_back(out[16 + 16 * i], Le16(&out[18 + 16 * i]));
  const std::vector<std::pair<std::uint8_t, std::uint16_t>> expected = {
      {1, fabric.mac_seid()}, {2, fabric.pf_seid()}, {19, vsi_seid}, {19, main}, {17, veb_seid}};
  EXPECT_EQ(seen, expected);
  // The main VSI cannot be deleted; the VEB can, and its VSIs fall back under the MAC.
  EXPECT_EQ(bench.Send(kFjelkPfSet, Desc(0x0243).set16(16, main)).retval(), 1);
  EXPECT_EQ(bench.Send(kFjelkPfSet, Desc(0x0243).set16(16, veb_seid)).retval(), 0);
  EXPECT_EQ(bench.Send(kFjelkPfSet, Desc(0x0232).set16(16, veb_seid)).retval(), 2);
  // Deleting the VEB must move the VSI and not remove it, so it can still be found and then
  // deleted by itself.
  EXPECT_EQ(fabric.FindVsi(vsi_seid)->uplink, fabric.mac_seid());
  EXPECT_EQ(bench.Send(kFjelkPfSet, Desc(0x0243).set16(16, vsi_seid)).retval(), 0);
  EXPECT_EQ(fabric.FindVsi(vsi_seid), nullptr);
}

// Adds a MAC filter (flags, queue) to a VSI by the firmware command.
Desc AddFilter(FjelkBench& bench, std::uint16_t seid, const FjelkMac& mac, std::uint16_t flags, std::uint16_t queue) {
  // The element holds the address in bytes 0 to 5, the flags at 8 and the queue at 10. Bit 15 set
  // in the SEID field goes with the command, as in the filter removal further down.
  std::uint8_t element[16] = {};
  std::copy(mac.begin(), mac.end(), element);
  SetLe16(element + 8, flags);
  SetLe16(element + 10, queue);
  return bench.Send(kFjelkPfSet, Desc(0x0250).set16(16, 1).set16(18, seid | 0x8000), element, 16);
}

TEST_F(FjelkDatapathTest, AVebDeliversAFrameToTheVsiWhoseFilterMatchesWithoutThePort) {
  bench.Bring(kFjelkPfSet);
  FjelkSwitch& fabric = bench.model().fabric();
  lan.SetupTx(0);
  lan.SetupRx(0);
  lan.SetupRx(5);
  const Desc veb = bench.Send(kFjelkPfSet, Desc(0x0230).set16(16, fabric.mac_seid()).set16(18, fabric.main_seid()));
  ASSERT_EQ(veb.retval(), 0);
  std::uint8_t block[128] = {};
  const Desc vsi = bench.Send(kFjelkPfSet, Desc(0x0210).set16(16, veb.u16(24)).set8(18, 1), block, 128);
  ASSERT_EQ(vsi.retval(), 0);
  const FjelkMac vf_mac = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x05};
  ASSERT_EQ(AddFilter(bench, vsi.u16(16), vf_mac, 0x0005, 5).retval(), 0);
  const std::vector<std::uint8_t> frame = PlainFrame(120, vf_mac);
  lan.Send(0, frame);
  const auto got = lan.Take(5);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->data, frame);
  EXPECT_FALSE(lan.Take(0).has_value());
  EXPECT_TRUE(dp().wire_frames().empty());
  // The port's counter stays 0 because the switch delivered the frame itself; it reached neither
  // the wire nor queue 0.
  EXPECT_EQ(bench.Reg(fjelk_stats::kPortTxUnicast), 0u);
  // Another address goes out through the port; from the port the filter still sorts.
  lan.Send(0, PlainFrame(120, {0x02, 0, 0, 0, 0, 0x77}));
  EXPECT_EQ(dp().wire_frames().size(), 1u);
  std::vector<std::uint8_t> in = frame;
  const std::uint32_t crc = RefCrc32(in.data(), in.size());
  for (int i = 0; i < 4; ++i) in.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  // The same address now arrives from outside with a valid FCS and must end at queue 5 again, so
  // the filter works for both directions of entry.
  dp().InjectFromWire(in);
  EXPECT_TRUE(lan.Take(5).has_value());
}

TEST_F(FjelkDatapathTest, SwitchLoopbackNeedsAVebAndTheSwitchWordAndPromiscuousReception) {
  bench.Bring(kFjelkPfSet);
  FjelkSwitch& fabric = bench.model().fabric();
  lan.SetupTx(0);
  lan.SetupRx(0);
  const std::uint16_t main = fabric.main_seid();
  // Promiscuous unicast, multicast and broadcast; the own filter removed.
  ASSERT_EQ(bench.Send(kFjelkPfSet, Desc(0x0254).set16(16, 7).set16(18, 7).set16(20, main)).retval(), 0);
  std::uint8_t element[16] = {};
  const FjelkMac mac = Mac();
  std::copy(mac.begin(), mac.end(), element);
  SetLe16(element + 8, 1);
  // With its own address filter gone, the VSI can receive the looped frame only through the
  // promiscuous setting.
  ASSERT_EQ(bench.Send(kFjelkPfSet, Desc(0x0251).set16(16, 1).set16(18, main | 0x8000), element, 16).retval(), 0);
  // Loopback allowed on the VSI but no VEB: the frame leaves, nothing returns.
  std::uint8_t block[128] = {};
  SetLe16(block, 0x0001);
  // The switch word is tried in two steps: 0x4000 alone without a VEB, and later 0x6000, which
  // adds 0x2000, with one.
  SetLe16(block + 2, 0x4000);
  ASSERT_EQ(bench.Send(kFjelkPfSet, Desc(0x0211).set16(16, main), block, 128).retval(), 0);
  const std::vector<std::uint8_t> frame = PlainFrame(200, mac);
  lan.Send(0, frame);
  EXPECT_FALSE(lan.Take(0).has_value());
  EXPECT_EQ(dp().wire_frames().size(), 1u);
  // With a VEB and both switch bits the frame comes back inside the switch.
  const Desc veb = bench.Send(kFjelkPfSet, Desc(0x0230).set16(16, fabric.mac_seid()).set16(18, main).set8(22, 1));
  ASSERT_EQ(veb.retval(), 0);
  SetLe16(block + 2, 0x6000);
  ASSERT_EQ(bench.Send(kFjelkPfSet, Desc(0x0211).set16(16, main), block, 128).retval(), 0);
  lan.Send(0, frame);
  const auto got = lan.Take(0);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->data, frame);
  // The count is still the one from the first send, so the second frame stayed inside the switch.
  EXPECT_EQ(dp().wire_frames().size(), 1u);
  // A read of the VSI shows the switch word as written.
  std::vector<std::uint8_t> read(128);
  ASSERT_EQ(bench.Send(kFjelkPfSet, Desc(0x0212).set16(16, main), nullptr, 128, read.data(), false).retval(), 0);
  EXPECT_EQ(Le16(&read[2]), 0x6000);
}

TEST_F(FjelkDatapathTest, LldpFramesOfThePortArriveBeforeEachLoopedFrame) {
  lan.SetupTx(0);
  lan.SetupRx(0);
  MacLoopback(true);
  bench.Bring(kFjelkPfSet);
  // LLDP goes to a multicast address, so the VSI needs multicast promiscuous reception to see it;
  // the value 2 stands both for the setting and for the mask of settings to change.
  ASSERT_EQ(bench.Send(kFjelkPfSet, Desc(0x0254).set16(16, 2).set16(18, 2).set16(20, bench.model().fabric().main_seid())).retval(), 0);
  bench.model().port().config().lldp_frames = true;
  const std::vector<std::uint8_t> frame = PlainFrame(90, Mac());
  lan.Send(0, frame);
  const auto lldp = lan.Take(0);
  ASSERT_TRUE(lldp.has_value());
  EXPECT_EQ(Be16At(lldp->data, 12), 0x88CC);
  const auto got = lan.Take(0);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->data, frame);
}

TEST_F(FjelkDatapathTest, RssHashFollowsTheKeyAndPicksTheQueueFromTheTable) {
  lan.SetupTx(0);
  for (std::uint32_t q = 0; q < 4; ++q) lan.SetupRx(q);
  // Key: bytes 0..51 = i * 17 + 1; table: entry n -> queue n % 4.
  std::vector<std::uint8_t> key(52);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 17 + 1);
  // The 52 key bytes go into 13 registers, four to each with the lowest byte first, and the
  // registers lie 128 bytes apart.
  for (std::uint32_t i = 0; i < 13; ++i) bench.SetReg(kFjelkRegRssKey + 128 * i, Le32(&key[4 * i]));
  // Each register holds four table entries of one byte, lowest first, so 128 registers with 0, 1,
  // 2, 3 make 512 entries in which entry n names queue n % 4.
  for (std::uint32_t i = 0; i < 128; ++i) bench.SetReg(kFjelkRegRssLut + 128 * i, 0x03020100u);
  bench.SetReg(kFjelkRegRssHashEnable0, 0xFFFFFFFFu);
  std::vector<std::uint8_t> frame = IpFrame(false, 17, 50, Mac());
  frame[24] = frame[25] = 0;
  const std::uint32_t crc = RefCrc32(frame.data(), frame.size());
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  // Reference hash over source, destination and the two ports.
  std::vector<std::uint8_t> input(frame.begin() + 26, frame.begin() + 34);
  input.insert(input.end(), frame.begin() + 34, frame.begin() + 38);
  std::uint32_t hash = 0;
  // This is the Toeplitz hash: for each input bit that is set, highest bit of a byte first, the 32
  // key bits that start at the same position are XORed in. The last of the 96 input bits uses key
  // bits 95 to 126, so the first 16 key bytes decide the result.
  for (std::size_t bit = 0; bit < input.size() * 8; ++bit) {
    if ((input[bit / 8] >> (7 - bit % 8)) & 1u) {
      std::uint32_t window = 0;
      for (std::size_t k = 0; k < 32; ++k) window = window << 1 | ((key[(bit + k) / 8] >> (7 - (bit + k) % 8)) & 1u);
      hash ^= window;
    }
  }
  dp().InjectFromWire(frame);
  // The low 9 bits of the hash choose one of the 512 entries; hash 1030 would take entry 6 and so
  // queue 2.
  const std::uint32_t q = hash % 512 % 4;
  const auto got = lan.Take(q);
  ASSERT_TRUE(got.has_value()) << q;
  EXPECT_EQ((got->qw1 >> 12) & 3u, 3u);
  EXPECT_EQ(got->qw0 >> 32, hash);
}

// ---- the copper PHY's test signal ---------------------------------------------

// A PHY test mode puts the test signal on the line: the link is down, no
// frame leaves or arrives; clearing the bits or a PMA reset brings it back.
TEST_F(FjelkDatapathTest, APhyTestSignalKeepsFramesOffTheLineUntilCleared) {
  lan.SetupTx(0);
  lan.SetupRx(0);
  FjelkModel& m = bench.model();
  // A frame as it arrives from the wire, with its FCS: one this port sent.
  lan.Send(0, PlainFrame(100, Mac()));
  ASSERT_EQ(dp().wire_frames().size(), 1u);
  // This has to be a copy, because the loop empties the list of wire frames with ClearWire and
  // still injects this frame afterwards.
  const std::vector<std::uint8_t> in = dp().wire_frames()[0];
  dp().InjectFromWire(in);
  ASSERT_TRUE(lan.Take(0).has_value());
  struct Case {
    const char* name;
    std::uint8_t device;
    std::uint16_t reg;
    std::uint16_t on;
    bool pma_reset;  // ended by a PMA reset instead of clearing the register
  };
  // The test bits are the top three of the registers. The cases set one of them alone, in
  // different places, or all three with 0xE000.
  const Case cases[] = {
      {"10GBASE-T test control", 1, 0x0084, 0x2000, false},
      {"10GBASE-T test control, PMA reset", 1, 0x0084, 0xE000, true},
      {"vendor 1000BASE-T test register", 29, 0xC501, 0x4000, false},
      {"clause-22 1000BASE-T control", 0, 9, 0x8000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dp().ClearWire();
    m.StorePhyRegister(0, c.device, c.reg, c.on);
    EXPECT_TRUE(m.PhyTestSignal());
    EXPECT_FALSE(m.firmware().LinkUpNow());
    lan.Send(0, PlainFrame(100, Mac()));
    EXPECT_TRUE(dp().wire_frames().empty());
    dp().InjectFromWire(in);
    EXPECT_FALSE(lan.Take(0).has_value());
    if (c.pma_reset) {
      // Bit 15 of register 0 in device 1 is the PMA reset. It must clear both itself and the test
      // register, which the test does not touch.
      m.StorePhyRegister(0, 1, 0x0000, 0x8000);
      EXPECT_EQ(m.StoredPhyRegister(0, 1, 0x0000), 0u) << "the reset bit clears itself";
      EXPECT_EQ(m.StoredPhyRegister(0, 1, 0x0084), 0u);
    } else {
      // The mask 0x1FFF removes the top three bits and keeps the others, so 0x4000 becomes 0.
      m.StorePhyRegister(0, c.device, c.reg, static_cast<std::uint16_t>(c.on & 0x1FFF));
    }
    EXPECT_FALSE(m.PhyTestSignal());
    EXPECT_TRUE(m.firmware().LinkUpNow());
    lan.Send(0, PlainFrame(100, Mac()));
    EXPECT_EQ(dp().wire_frames().size(), 1u);
    dp().InjectFromWire(in);
    EXPECT_TRUE(lan.Take(0).has_value());
  }
  // A register never written reads 0xFFFF, which is no test setting.
  EXPECT_EQ(m.StoredPhyRegister(5, 1, 0x0084), 0xFFFF);
  // Storing 0xFFFF sets all three test bits by value, yet it must count as an empty register, or a
  // PHY address without a device would hold the link down.
  m.StorePhyRegister(5, 1, 0x0084, 0xFFFF);
  EXPECT_FALSE(m.PhyTestSignal());
}

}  // namespace
}  // namespace sim::testing
