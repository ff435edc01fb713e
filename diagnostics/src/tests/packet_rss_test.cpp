// RSS test frames built from a caller's flow table on a 10G adapter with the
// receive-side-scaling offload: IPv4 and IPv6 flows with and without TCP, the
// zero flow when RSS is off or no table is given, the destination, and the
// tags that go outermost when their offloads are on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "diagnostics/src/tests/packet_node_fixture.h"
#include "diagnostics/src/tests/packet_wire_reference.h"
#include "diagnostics/src/voskpacket_payload.h"
#include "diagnostics/src/voskpacket_tags.h"
#include "sdk/oxa/src/device_i.h"

namespace rss_packet {

using packet_wire::Big16;
using packet_wire::Big32;
using packet_wire::OnesSum;

// Builds frames with _VoskGenerateRssTestPacket and reads them back two ways: as bytes in frame_
// and as the node's header stack, where Headers[0] is the innermost header. The result depends on
// the adapter's enabled offloads, the chosen table entry and the destination. Enable() sets the
// offloads, and they have to be in force before Build() runs. SetUp fills the table and resets the
// parameters and the frame, and the tests call it again to start each case fresh. PacketFormat
// must come out of a build as it went in.
constexpr std::uint64_t kFormat = 0xFF020005;
const std::uint8_t kDestination[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// The default machine's Mendo 10G adapter offers RSS and the CTSL2 and SIA tags.
class PacketRss : public OpenedNodeTest<0x5C62> {
 protected:
  void SetUp() override {
    OpenedNodeTest<0x5C62>::SetUp();
    std::memset(&parameters_, 0, sizeof parameters_);
    // The low 24 bits hold preset 2 and pattern 5, neither of which describes the frames expected
    // here. The tests compare the field afterwards to show that the caller's value is kept.
    parameters_.PacketFormat = kFormat;
    parameters_.PacketSize = 120;
    // The 0xEE filling makes a byte written behind the 120-byte frame visible.
    frame_.assign(16384 + 12, 0xEE);
    for (std::uint32_t i = 0; i < 6; ++i) {
      VOSK_RSS_FLOW_ENTRY& e = table_[i];
      e = {};
      // One entry serves both address families: an IPv6 flow uses all four words, an IPv4 flow
      // only the last one. Adding i keeps the entries distinct, so a build from the wrong entry is
      // noticed.
      e.SourceAddress[0] = 0x20010DB8;
      e.SourceAddress[1] = 0x00010002 + i;
      e.SourceAddress[3] = 0xC0A80A00 + i;
      e.DestinationAddress[0] = 0xFE800000;
      e.DestinationAddress[2] = 0x12345678;
      e.DestinationAddress[3] = 0xC0A81400 + i;
      e.SourcePort = static_cast<std::uint16_t>(5000 + i);
      e.DestinationPort = static_cast<std::uint16_t>(6000 + i);
      e.ExpectedHash = 0xFFFFFFFF;
      // The flow type equals the index, so choosing an entry also chooses its type.
      e.FlowType = static_cast<std::uint8_t>(i);
    }
  }
  // The offloads are switched off while the node's adapter handle can still be used, so a test's
  // mask does not stay on the adapter.
  void TearDown() override {
    (void)OxaSetOffloadMode(node_->AdapterHandle, 0);
    OpenedNodeTest<0x5C62>::TearDown();
  }
  // Reads the mask back as well, so an offload bit the adapter did not take is reported here and
  // not as a puzzling frame difference later.
  void Enable(std::uint32_t mask) {
    ASSERT_EQ(OxaSetOffloadMode(node_->AdapterHandle, mask), OXA_SUCCESS);
    ASSERT_EQ(OxaGetEnabledOffloads(node_->AdapterHandle), mask);
  }
  std::uint16_t Build(const VOSK_RSS_FLOW_ENTRY* table, std::uint32_t index, const std::uint8_t* destination) {
    return _VoskGenerateRssTestPacket(node_, &parameters_, table, index, destination, frame_.data());
  }

  VOSK_TXRX_PARAMETERS parameters_;
  VOSK_RSS_FLOW_ENTRY table_[6];
  std::vector<std::uint8_t> frame_;
};

// The 16 address bytes as the frame carries them: eight 16-bit words read in
// host order, each sent most significant byte first.
std::vector<std::uint8_t> Ipv6Wire(const std::uint32_t* words) {
  std::uint8_t bytes[16];
  std::memcpy(bytes, words, 16);
  std::vector<std::uint8_t> out;
  for (int k = 0; k < 8; ++k) {
    // On a little-endian host 0x20010DB8 lies in memory as B8 0D 01 20. The 16-bit words read from
    // it are 0x0DB8 and 0x2001, sent as 0D B8 20 01, so the two halves of each 32-bit word change
    // places on the wire.
    const std::uint16_t word = static_cast<std::uint16_t>(bytes[2 * k] | bytes[2 * k + 1] << 8);
    out.push_back(static_cast<std::uint8_t>(word >> 8));
    out.push_back(static_cast<std::uint8_t>(word));
  }
  return out;
}

TEST_F(PacketRss, EachFlowTypeGivesItsFrame) {
  Enable(VOSK_OFFLOAD_RSS);
  struct Case {
    std::uint32_t index;
    std::uint8_t type;
    bool ipv6;
    bool tcp;
  };
  const std::vector<Case> cases = {
      {0, 0, false, true}, {1, 1, false, true}, {2, 2, false, false}, {3, 3, true, true},
      {4, 4, true, false}, {5, 5, true, false},
      {0, 9, false, true},   // unknown types as TCP over IPv4, like 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // Clears what the previous case left in the table and the frame. The RSS offload enabled
    // before the loop must still be on afterwards.
    SetUp();
    // Matters for the last case, which puts the unknown type 9 into entry 0; in the others it
    // writes the value already there.
    table_[c.index].FlowType = c.type;
    ASSERT_EQ(Build(table_, c.index, kDestination), 120);
    EXPECT_EQ(parameters_.PacketFormat, kFormat);
    const std::uint8_t* f = frame_.data();
    const VOSK_RSS_FLOW_ENTRY& e = table_[c.index];
    EXPECT_EQ(std::memcmp(f, kDestination, 6), 0);
    EXPECT_EQ(std::memcmp(f + 6, node_->MacAddress, 6), 0);
    std::uint32_t l4 = 0;
    if (c.ipv6) {
      EXPECT_EQ(Big16(f + 12), 0x86DD);
      // Offset 20 is the IPv6 next header field, 14 + 6. The value 59 means that no further header
      // follows, 6 means TCP.
      EXPECT_EQ(f[20], c.tcp ? 6 : 59);
      EXPECT_EQ(std::vector<std::uint8_t>(f + 22, f + 38), Ipv6Wire(e.SourceAddress));
      EXPECT_EQ(std::vector<std::uint8_t>(f + 38, f + 54), Ipv6Wire(e.DestinationAddress));
      // TCP begins after 14 Ethernet bytes and 40 IPv6 bytes; with IPv4 it is 14 + 20 = 34.
      l4 = 54;
    } else {
      EXPECT_EQ(Big16(f + 12), 0x0800);
      EXPECT_EQ(Big16(f + 20), 0x4000);   // don't fragment
      EXPECT_EQ(Big32(f + 26), e.SourceAddress[3]);
      EXPECT_EQ(Big32(f + 30), e.DestinationAddress[3]);
      // A ones' complement sum over a header that includes its own correct checksum folds to
      // 0xFFFF.
      EXPECT_EQ(OnesSum(f + 14, 20), 0xFFFFu);   // header checksum computed
      if (c.tcp) EXPECT_EQ(f[23], 6);
      l4 = 34;
    }
    const VOSK_PACKET_HEADER* h = stack()->Headers;
    EXPECT_EQ(h[0].HeaderType, static_cast<std::uint32_t>(
                                   c.tcp ? VOSK_HEADER_TCP : c.ipv6 ? VOSK_HEADER_IPV6 : VOSK_HEADER_IPV4));
    if (c.tcp) {
      EXPECT_EQ(Big16(f + l4), e.SourcePort);
      EXPECT_EQ(Big16(f + l4 + 2), e.DestinationPort);
      EXPECT_EQ(Big32(f + l4 + 4), 1u);        // sequence
      EXPECT_EQ(Big32(f + l4 + 8), 1u);        // acknowledgement
      // The top digit 5 is the header length in 32-bit words, so the TCP header has 20 bytes and
      // no options.
      EXPECT_EQ(Big16(f + l4 + 12), 0x5010);   // ACK
      EXPECT_EQ(Big16(f + l4 + 14), 0x8000);   // window
      EXPECT_EQ(h[0].TrackSequence, TRUE);
      EXPECT_EQ(h[0].OffloadKind, 0u);
    }
    EXPECT_EQ(f[120], 0xEE);
  }
}

TEST_F(PacketRss, PayloadIsTheRandomPatternOfTheNode) {
  Enable(VOSK_OFFLOAD_RSS);
  // Repeats the payload walk for a known seed: start, then step, with positions reduced below 251.
  // Only 66 bytes are needed, fewer than 250, so the step is not redrawn.
  std::srand(77);
  int position = std::rand() & 0xFF;
  int step = std::rand() & 0xFF;
  if (step == 0) step = 1;
  std::vector<std::uint8_t> expected;
  for (int i = 0; i < 120 - 54; ++i) {
    position %= 251;
    expected.push_back(node_->RandomTable[position]);
    position += step;
  }
  // Same seed again for the build. A rand() call made by the generator before it fills the payload
  // would shift the walk and fail the comparison.
  std::srand(77);
  ASSERT_EQ(Build(table_, 1, kDestination), 120);
  // The payload starts at 54 = 14 + 20 + 20, as entry 1 is TCP over IPv4.
  EXPECT_EQ(std::vector<std::uint8_t>(frame_.begin() + 54, frame_.begin() + 120), expected);
  EXPECT_EQ(parameters_.PacketFormat, kFormat);
}

TEST_F(PacketRss, ZeroTcpIpv4FlowWithoutRssOrTable) {
  struct Case {
    std::uint32_t mask;
    bool table;
  };
  // Either condition alone must lead to the zero flow: RSS off with a table present, and RSS on
  // without one.
  for (const Case& c : {Case{0, true}, Case{VOSK_OFFLOAD_RSS, false}}) {
    SCOPED_TRACE(c.mask);
    SetUp();
    Enable(c.mask);
    // Entry 4 would give an IPv6 frame, so the IPv4 type checked below proves that the table was
    // not used.
    ASSERT_EQ(Build(c.table ? table_ : nullptr, 4, nullptr), 120);
    const std::uint8_t* f = frame_.data();
    EXPECT_EQ(std::memcmp(f, node_->MacAddress, 6), 0);   // to its own address
    EXPECT_EQ(Big16(f + 12), 0x0800);
    EXPECT_EQ(f[23], 6);
    EXPECT_EQ(Big32(f + 26), 0u);
    EXPECT_EQ(Big32(f + 30), 0u);
    EXPECT_EQ(Big32(f + 34), 0u);   // both ports
    EXPECT_EQ(Big32(f + 38), 1u);
    EXPECT_EQ(parameters_.PacketFormat, kFormat);
  }
  // A missing node, parameter block or output buffer each gives length 0.
  EXPECT_EQ(_VoskGenerateRssTestPacket(nullptr, &parameters_, table_, 0, nullptr, frame_.data()), 0);
  EXPECT_EQ(_VoskGenerateRssTestPacket(node_, nullptr, table_, 0, nullptr, frame_.data()), 0);
  EXPECT_EQ(_VoskGenerateRssTestPacket(node_, &parameters_, table_, 0, nullptr, nullptr), 0);
}

TEST_F(PacketRss, TagOutermostCarriesTheDestinationInItsSecondAddress) {
  struct Case {
    std::uint32_t mask;
    std::uint32_t outer;
    const std::uint8_t* destination;
  };
  // The last case turns both tags on and expects CTSL2 outermost, with no SIA header beside it.
  const std::vector<Case> cases = {
      {VOSK_OFFLOAD_RSS | VOSK_OFFLOAD_SIA_TAG, VOSK_HEADER_SIA_TAG, kDestination},
      {VOSK_OFFLOAD_RSS | VOSK_OFFLOAD_SIA_TAG, VOSK_HEADER_SIA_TAG, nullptr},
      {VOSK_OFFLOAD_RSS | VOSK_OFFLOAD_CTSL2_TAG, VOSK_HEADER_CTSL2_TAG, kDestination},
      {VOSK_OFFLOAD_RSS | VOSK_OFFLOAD_CTSL2_TAG | VOSK_OFFLOAD_SIA_TAG, VOSK_HEADER_CTSL2_TAG, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mask << (c.destination != nullptr ? " to" : ""));
    SetUp();
    Enable(c.mask);
    (void)Build(table_, 1, c.destination);
    const VOSK_PACKET_HEADER* h = stack()->Headers;
    EXPECT_EQ(h[0].HeaderType, static_cast<std::uint32_t>(VOSK_HEADER_TCP));
    EXPECT_EQ(h[1].HeaderType, static_cast<std::uint32_t>(VOSK_HEADER_IPV4));
    EXPECT_EQ(h[2].HeaderType, c.outer);
    // The tag's first address is the node's own and the second is the destination, the reverse of
    // an Ethernet header. Without a destination both hold the node's address.
    EXPECT_EQ(std::memcmp(h[2].Header, node_->MacAddress, 6), 0);
    EXPECT_EQ(std::memcmp(h[2].Header + 6, c.destination != nullptr ? kDestination : node_->MacAddress, 6), 0);
    // The list ends right behind the tag, so the tag takes the place of the Ethernet header and
    // does not wrap one.
    EXPECT_EQ(h[3].HeaderType, static_cast<std::uint32_t>(VOSK_HEADER_NONE));
    EXPECT_EQ(parameters_.PacketFormat, kFormat);
  }
}

TEST_F(PacketRss, Ctsl3TagGoesBetweenTcpAndIp) {
  // No adapter of the default machine offers the CTSL3 tag offload: its bit
  // is set in the record's enabled mask, as a family that offers it would.
  Enable(VOSK_OFFLOAD_RSS);
  // Has to follow Enable(), which requires the mask to equal exactly what it was given.
  OxaGetAdapterStructure(node_->AdapterHandle)->EnabledOffloads |= VOSK_OFFLOAD_CTSL3_TAG;
  // Entry 1 is TCP over IPv4 and entry 5 is IPv6 without TCP, so the tag is seen both under a TCP
  // header and as the innermost header.
  for (std::uint32_t index : {1u, 5u}) {
    SCOPED_TRACE(index);
    SetUp();
    EXPECT_GT(Build(table_, index, kDestination), 0);
    const VOSK_PACKET_HEADER* h = stack()->Headers;
    // Moves outwards through the stack. Entry 1 gives TCP, tag, IPv4, Ethernet; entry 5 skips the
    // TCP step and starts at the tag.
    std::uint32_t at = 0;
    if (index == 1) EXPECT_EQ(h[at++].HeaderType, static_cast<std::uint32_t>(VOSK_HEADER_TCP));
    EXPECT_EQ(h[at++].HeaderType, static_cast<std::uint32_t>(VOSK_HEADER_CTSL3_TAG));
    EXPECT_EQ(h[at++].HeaderType, static_cast<std::uint32_t>(index == 1 ? VOSK_HEADER_IPV4 : VOSK_HEADER_IPV6));
    EXPECT_EQ(h[at++].HeaderType, static_cast<std::uint32_t>(VOSK_HEADER_ETHERNET));
    EXPECT_EQ(h[at].HeaderType, static_cast<std::uint32_t>(VOSK_HEADER_NONE));
    EXPECT_EQ(parameters_.PacketFormat, kFormat);
  }
}

}  // namespace rss_packet
