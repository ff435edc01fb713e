// Frames the switch sends out of its external port (no loopback, a MAC no
// PEP owns) land in the port's capture file, read back with tshark: the
// checksums the switch inserts, the 802.1Q tags it adds and the segments it
// cuts, for IPv4 and IPv6.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module6/swiv_common.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/swiv_slots.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/devices/swiv_datapath.h"
#include "sim/tests/tshark_check.h"

namespace {

using swiv_test::kSwivFlagsFlash;
using swiv_test::SwivOnePep;
using swiv_test::SwivRig;

// Each test opens a one-PEP rig whose external port writes a capture file, sends frames that
// SwexFrame built with zero checksums, and then reads that file twice: byte by byte through
// PcapFrames, and through tshark for the checksums. The expected bytes are rebuilt from the same
// SwexShape that produced the sent frame. Captured frames are matched to table rows by position
// alone, so the sends must follow table order. SwexBringUp has to run before the first send.
constexpr std::uint32_t kSwexTxRx = kSwivFlagsFlash | 0x80000000u;
constexpr std::uint8_t kSwexForeign[6] = {0x02, 0x55, 0x44, 0x33, 0x22, 0x11};

// A capture file of the test's own (removed afterwards).
struct SwexCapture {
  // The process id keeps test processes that run side by side out of each other's files.
  explicit SwexCapture(const char* name)
      : path(std::filesystem::path(testing::TempDir()) /
             ("swiv_external_" + std::string(name) + "_" + std::to_string(getpid()) + ".pcap")) {
    // Drops a leftover from an earlier process that had the same id, since the tests count the
    // frames in the file from zero.
    std::filesystem::remove(path);
  }
  ~SwexCapture() {
    // The overloads taking an error_code do not throw on a file system error, which in a
    // destructor would end the process. A file that does not exist is no error for remove.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::filesystem::remove(path.string() + ".txt", ignored);
    std::filesystem::remove(path.string() + ".txt.err", ignored);
  }
  std::filesystem::path path;
};

// Has to return void, because the ASSERT macros leave the function with a plain return. The
// generic start and stop operations are put in the table after Open, so the stop and start below
// run with them in place.
void SwexBringUp(SwivRig& rig) {
  ASSERT_EQ(rig.Open(0, kSwexTxRx), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  _OxaSwivHw(h)->mac_ops.start_hw = swiv_start_hw_generic;
  _OxaSwivHw(h)->mac_ops.stop_hw = swiv_stop_hw_generic;
  ASSERT_EQ(OxaStopAdapter(h), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(h), OXA_SUCCESS);
  ASSERT_EQ(OxaSetTransmitUnit(h, TRUE), OXA_SUCCESS);
  // Success codes alone are not enough: bit 2 of BAR0 register 0x1 must also read clear before a
  // test may send.
  ASSERT_EQ(rig.model().Bar0(0x1) & 0x4, 0u);
}

// The payload counts the bytes after the transport header. The tcp_flags value is used for
// protocol 6 only, and any other protocol is laid out as UDP.
struct SwexShape {
  bool ipv6;
  std::uint8_t protocol;  // 6 TCP, 17 UDP
  std::uint32_t payload;
  std::uint8_t tcp_flags;
};

// The header sizes are fixed because SwexFrame writes no IP options, extension headers or TCP
// options. TCP over IPv4 has 14 + 20 + 20 = 54 bytes before its payload, UDP over IPv6 14 + 40 + 8
// = 62.
std::uint32_t SwexL3Length(const SwexShape& s) { return s.ipv6 ? 40 : 20; }
std::uint32_t SwexL4Length(const SwexShape& s) { return s.protocol == 6 ? 20 : 8; }

// An untagged frame to kSwexForeign with every checksum zero.
std::vector<std::uint8_t> SwexFrame(const SwexShape& s) {
  // Transport header plus payload, which is what the IPv6 and UDP length fields hold; IPv4 adds
  // its own 20 bytes. For UDP over IPv4 with 77 bytes, l4 is 85, the IPv4 total length 105 and the
  // frame 119 bytes.
  const std::uint32_t l4 = SwexL4Length(s) + s.payload;
  std::vector<std::uint8_t> f(14 + SwexL3Length(s) + l4, 0);
  std::memcpy(f.data(), kSwexForeign, 6);
  const std::uint8_t source[6] = {0x02, 0x1F, 0x5A, 0x00, 0x00, 0x01};
  std::memcpy(f.data() + 6, source, 6);
  f[12] = s.ipv6 ? 0x86 : 0x08;
  f[13] = s.ipv6 ? 0xDD : 0x00;
  std::uint8_t* ip = &f[14];
  if (s.ipv6) {
    ip[0] = 0x60;
    ip[4] = static_cast<std::uint8_t>(l4 >> 8);
    ip[5] = static_cast<std::uint8_t>(l4);
    ip[6] = s.protocol;
    ip[7] = 64;
    // The addresses are fd00::1 and fd00::2; the bytes between stay zero from the vector's initial
    // fill.
    ip[8] = 0xFD;
    ip[23] = 1;
    ip[24] = 0xFD;
    ip[39] = 2;
  } else {
    ip[0] = 0x45;
    ip[2] = static_cast<std::uint8_t>((20 + l4) >> 8);
    ip[3] = static_cast<std::uint8_t>(20 + l4);
    // IPv4 id 0x1234. The segmentation test expects the ids to count up from this value, so change
    // both together.
    ip[4] = 0x12;
    ip[5] = 0x34;
    ip[6] = 0x40;
    ip[8] = 64;
    ip[9] = s.protocol;
    const std::uint8_t addresses[8] = {10, 0, 0, 1, 10, 0, 0, 2};
    std::memcpy(ip + 12, addresses, 8);
  }
  std::uint8_t* t = ip + SwexL3Length(s);
  // Source port 1234 (0x04D2) and destination port 5678 (0x162E).
  t[0] = 0x04;
  t[1] = 0xD2;
  t[2] = 0x16;
  t[3] = 0x2E;
  if (s.protocol == 6) {
    t[4] = 0x01;  // sequence 0x01000000
    t[10] = 0x20;  // acknowledgement 0x2000
    // A data offset of five 32-bit words, the 20 bytes SwexL4Length returns for TCP.
    t[12] = 0x50;
    t[13] = s.tcp_flags;
    t[14] = 0xFF;
    t[15] = 0xFF;
  } else {
    t[4] = static_cast<std::uint8_t>(l4 >> 8);
    t[5] = static_cast<std::uint8_t>(l4);
  }
  // The pattern repeats every 256 bytes. Since 1460 is not a multiple of 256, the seven segments
  // of the 9000-byte test start at different points of it, and a swapped or repeated segment
  // shows.
  for (std::uint32_t i = 0; i < s.payload; ++i) t[SwexL4Length(s) + i] = static_cast<std::uint8_t>(i * 3 + 1);
  return f;
}

// Byte offsets of the checksum fields of an untagged frame of this kind: the
// IPv4 header's (none for IPv6), then the TCP or UDP one.
std::vector<std::size_t> SwexChecksumFields(const SwexShape& s) {
  std::vector<std::size_t> at;
  // The IPv4 header checksum is at byte 10 of the header, so 14 + 10 = 24.
  if (!s.ipv6) at.push_back(24);
  // The sum is at byte 16 of a TCP header and byte 6 of a UDP header: 70 for TCP over IPv6, 40 for
  // UDP over IPv4.
  at.push_back(14 + SwexL3Length(s) + (s.protocol == 6 ? 16 : 6));
  return at;
}

TEST(SwivExternalPort, ZeroChecksumFramesLeaveWithSumsTsharkAcceptsAndTheirTags) {
  // Declared before the rig and so destroyed after it; the file is removed only when the rig is
  // gone.
  SwexCapture capture("checksums");
  SwivRig rig(SwivOnePep({{"pcap", capture.path.string()}}));
  SwexBringUp(rig);
  OXA_ADAPTER_HANDLE h = rig.handle();
  struct Case {
    SwexShape shape;
    // Zero means the frame is sent untagged. 0xE007 sets priority and VLAN id apart from zero at
    // once: 0xE007 >> 13 is 7 and 0xE007 & 0xFFF is 7.
    std::uint16_t tag;
    const char* protocols;  // what tshark must find, in order
  };
  const Case cases[] = {
      {{false, 6, 100, 0x18}, 0, "eth:ethertype:ip:tcp:data"},
      {{false, 17, 77, 0}, 0, "eth:ethertype:ip:udp:data"},
      {{false, 17, 0, 0}, 0, "eth:ethertype:ip:udp"},
      {{true, 6, 64, 0x18}, 0, "eth:ethertype:ipv6:tcp:data"},
      {{true, 17, 33, 0}, 0, "eth:ethertype:ipv6:udp:data"},
      {{false, 17, 50, 0}, 100, "eth:ethertype:vlan:ethertype:ip:udp:data"},
      {{true, 6, 1, 0x18}, 0xE007, "eth:ethertype:vlan:ethertype:ipv6:tcp:data"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> frame = SwexFrame(c.shape);
    // The tag travels in the upper 16 bits, with 0x4 set beside it for a tagged send: tag 100
    // gives 0x00640004.
    std::uint32_t flags = c.tag != 0 ? (static_cast<std::uint32_t>(c.tag) << 16 | 0x4) : 0;
    ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(h, 0, frame.data(), static_cast<std::uint32_t>(frame.size()), 100,
                                               &flags),
              OXA_SUCCESS)
        << c.protocols;
  }
  EXPECT_EQ(rig.model().datapath()->frames_external, std::size(cases));
  EXPECT_EQ(rig.model().datapath()->frames_received, 0u);
  const std::vector<std::vector<std::uint8_t>> captured = sim_test::PcapFrames(capture.path);
  ASSERT_EQ(captured.size(), std::size(cases));
  // Only the checksum fields change (and the tag goes in); each is filled.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].protocols);
    std::vector<std::uint8_t> expected = SwexFrame(cases[i].shape);
    std::vector<std::uint8_t> got = captured[i];
    const std::size_t shift = cases[i].tag != 0 ? 4 : 0;
    ASSERT_EQ(got.size(), expected.size() + shift);
    if (shift != 0) {
      EXPECT_EQ(got[12], 0x81);
      EXPECT_EQ(got[13], 0x00);
      EXPECT_EQ(got[14] << 8 | got[15], cases[i].tag);
      // The tag sits behind the two MAC addresses. Taking its four bytes out restores the untagged
      // layout, so the offsets from SwexChecksumFields hold in the loop below.
      got.erase(got.begin() + 12, got.begin() + 16);
    }
    // Each sum filled (a UDP sum that comes out 0 is sent as 0xFFFF).
    for (std::size_t at : SwexChecksumFields(cases[i].shape)) {
      EXPECT_NE(got[at] << 8 | got[at + 1], 0) << "sum at " << at;
      // Zeroed again so that the comparison after the loop covers all other bytes; whether the sum
      // is correct is left to tshark.
      got[at] = 0;
      got[at + 1] = 0;
    }
    EXPECT_EQ(got, expected);
  }
  std::vector<sim_test::TsharkFrame> frames;
  ASSERT_TRUE(sim_test::TsharkFrames(capture.path, sim_test::kTsharkAllChecks, {"vlan.id", "vlan.priority"}, &frames));
  ASSERT_EQ(frames.size(), std::size(cases));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(cases[i].protocols);
    EXPECT_EQ(frames[i].protocols, cases[i].protocols);
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(frames[i].problems.empty()) << frames[i].problems.front();
    const std::uint16_t tag = cases[i].tag;
    EXPECT_EQ(frames[i].fields[0], tag != 0 ? std::to_string(tag & 0xFFF) : "");
    EXPECT_EQ(frames[i].fields[1], tag != 0 ? std::to_string(tag >> 13) : "");
  }
}

// The casts widen each byte before the shift, so a top byte of 0x80 or more does not run into the
// sign bit of int.
std::uint32_t SwexBe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// 9000 bytes of TCP payload at segment size 1460: seven frames, six full and
// one of 240 bytes; only the last keeps FIN and PSH; sequence numbers, IPv4
// ids and lengths follow; tshark accepts every sum. The tag of a tagged send
// goes on every segment.
TEST(SwivExternalPort, SegmentationCutsNineThousandBytesIntoSevenFrames) {
  struct Case {
    const char* name;
    bool ipv6;
    std::uint16_t tag;
  };
  const Case cases[] = {{"ipv4", false, 0}, {"ipv6", true, 0}, {"ipv4 tagged", false, 300}};
  SwexCapture capture("segments");
  SwivRig rig(SwivOnePep({{"pcap", capture.path.string()}}));
  SwexBringUp(rig);
  OXA_ADAPTER_HANDLE h = rig.handle();
  // Set once for all three cases, while the offload context is set up anew before each send.
  ASSERT_EQ(OxaSetOffloadMode(h, 0x2000), OXA_SUCCESS);
  for (const Case& c : cases) {
    const SwexShape shape{c.ipv6, 6, 9000, 0x19};  // FIN, PSH, ACK
    SWIV_TX_OFFLOAD_RECORD offload{};
    offload.PacketType = 0x10;
    // Stays 14 for the tagged case too: the frame handed over has no tag, which is passed in the
    // flags instead.
    offload.MacHeaderLength = 14;
    offload.IpHeaderLength = static_cast<std::uint16_t>(SwexL3Length(shape));
    offload.L4HeaderLength = 20;
    offload.SegmentSize = 1460;
    ASSERT_EQ(OxaSetupTxOffloadContext(h, &offload), OXA_SUCCESS);
    std::vector<std::uint8_t> frame = SwexFrame(shape);
    std::uint32_t flags = c.tag != 0 ? (static_cast<std::uint32_t>(c.tag) << 16 | 0x4) : 0;
    ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(h, 0, frame.data(), static_cast<std::uint32_t>(frame.size()), 100,
                                               &flags),
              OXA_SUCCESS)
        << c.name;
  }
  const std::vector<std::vector<std::uint8_t>> captured = sim_test::PcapFrames(capture.path);
  ASSERT_EQ(captured.size(), 7 * std::size(cases));
  std::vector<sim_test::TsharkFrame> frames;
  ASSERT_TRUE(sim_test::TsharkFrames(capture.path, sim_test::kTsharkAllChecks, {"tcp.len", "vlan.id"}, &frames));
  ASSERT_EQ(frames.size(), captured.size());
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    const SwexShape shape{c.ipv6, 6, 9000, 0x19};
    const std::vector<std::uint8_t> frame = SwexFrame(shape);
    const std::size_t shift = c.tag != 0 ? 4 : 0;
    // In a tagged segment the IP header starts at 18 and, for IPv4, the TCP header at 38.
    const std::size_t l3 = 14 + shift;
    const std::size_t l4 = l3 + SwexL3Length(shape);
    std::vector<std::uint8_t> payload;
    for (std::size_t k = 0; k < 7; ++k) {
      SCOPED_TRACE(k);
      const std::vector<std::uint8_t>& s = captured[7 * n + k];
      const std::size_t piece = k < 6 ? 1460 : 240;
      ASSERT_EQ(s.size(), l4 + 20 + piece);
      if (shift != 0) EXPECT_EQ(s[14] << 8 | s[15], c.tag);
      if (c.ipv6) {
        EXPECT_EQ(s[l3 + 4] << 8 | s[l3 + 5], static_cast<int>(20 + piece));
      } else {
        EXPECT_EQ(s[l3 + 2] << 8 | s[l3 + 3], static_cast<int>(40 + piece));
        EXPECT_EQ(s[l3 + 4] << 8 | s[l3 + 5], static_cast<int>(0x1234 + k));
      }
      // The sequence number advances by payload bytes only, so the seventh segment carries
      // 0x01000000 + 8760.
      EXPECT_EQ(SwexBe32(&s[l4 + 4]), 0x01000000u + 1460u * k);
      EXPECT_EQ(s[l4 + 13], k < 6 ? 0x10 : 0x19);
      payload.insert(payload.end(), s.begin() + static_cast<std::ptrdiff_t>(l4 + 20), s.end());
      const sim_test::TsharkFrame& t = frames[7 * n + k];
      EXPECT_TRUE(t.problems.empty()) << t.problems.front();
      EXPECT_EQ(t.fields[0], k < 6 ? "1460" : "240");
      EXPECT_EQ(t.fields[1], c.tag != 0 ? std::to_string(c.tag) : "");
    }
    EXPECT_EQ(payload.size(), 9000u);
    // The sent frame has no tag, so the shift is taken off again: 38 - 4 + 20 = 54 is where its
    // payload starts.
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), frame.begin() + static_cast<std::ptrdiff_t>(l4 - shift + 20),
                           frame.end()));
  }
}

}  // namespace
