// Software TCP segmentation of frames built from the header stack of a 1G
// node on the default simulated machine: each segment read back in wire
// order and checked by sums written here, against the large frame's bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diagnostics/src/tests/packet_txrx_node.h"
#include "diagnostics/src/tests/packet_wire_reference.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_segment.h"
#include "sdk/oxa/src/device_i.h"

namespace packet_segment_test {

using packet_wire::Big16;
using packet_wire::Big32;
using packet_wire::Big64;
using packet_wire::OnesSum;
using packet_wire::PseudoIpv4Sum;

// Room for frames longer than a build makes, to reach the segment room's end.
constexpr std::size_t kFrameBuffer = 20000;
constexpr std::uint32_t kBuildMaximum = 16384;
constexpr std::uint32_t kIpsec = 0x8000;

class PacketSegmentTest : public PacketTxrxNodeTest {
 protected:
  void SetUp() override {
    PacketTxrxNodeTest::SetUp();
    _VoskSeedRandom();
    std::srand(11);
    std::memset(&parameters_, 0, sizeof parameters_);
    parameters_.PacketFormat = 0xFF000000;
    frame_.assign(kFrameBuffer, 0);
    segments_.assign(VOSK_SEGMENT_BUFFER_SIZE, 0xEE);
    for (std::uint32_t& length : lengths_) length = 0xDDDDDDDD;
    count_ = 77;
    previous_offloads_ = OxaGetEnabledOffloads(node_->AdapterHandle);
  }
  void TearDown() override {
    OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(node_->AdapterHandle);
    if (record != nullptr) record->EnabledOffloads = previous_offloads_;
  }

  // Pushes TCP, then the given middle records (inner first), then IPv4 and
  // the framing; TCP starts at sequence number 0x7FFFF000 with the flags.
  static VOSK_PACKET_HEADER* PushTcpFrame(std::uint32_t segmentSize, std::uint16_t flags,
                                          std::uint32_t middle = 0,
                                          std::uint32_t framing = VOSK_HEADER_ETHERNET) {
    VOSK_PACKET_HEADER* tcp = _VoskAddPacketHeader(node_, VOSK_HEADER_TCP);
    EXPECT_NE(tcp, nullptr);
    if (tcp == nullptr) return nullptr;
    tcp->SegmentSize = segmentSize;
    _VoskImageSet32(tcp->Header, 4, 0x7FFFF000);
    _VoskImageSet16(tcp->Header, 12, static_cast<std::uint16_t>(0x5000 | flags));
    if (middle != 0) EXPECT_NE(_VoskAddPacketHeader(node_, middle), nullptr);
    VOSK_PACKET_HEADER* ip = _VoskAddPacketHeader(node_, VOSK_HEADER_IPV4);
    EXPECT_NE(ip, nullptr);
    if (ip != nullptr) _VoskImageSet16(ip->Header, 4, 0xFFFE);   // the ids wrap
    EXPECT_NE(_VoskAddPacketHeader(node_, framing), nullptr);
    return tcp;
  }

  // Builds a frame of headers + payload bytes and writes a known pattern into
  // its payload; the headers' length. A payload beyond what a build makes is
  // laid behind a built frame of the largest size.
  std::uint32_t BuildFrame(std::uint32_t payload) {
    // The first build settles the header lengths (an AH header inside IPv4
    // shrinks to 36 bytes).
    parameters_.PacketSize = 0;
    (void)_VoskBuildPacket(node_, &parameters_, nullptr, 0, frame_.data());
    std::uint32_t headers = 0;
    for (const VOSK_PACKET_HEADER& r : node_->PacketHeaderStack->Headers) headers += r.HeaderLength;
    const std::uint32_t size = headers + payload;
    parameters_.PacketSize = size < kBuildMaximum ? size : kBuildMaximum;
    const std::uint16_t built = _VoskBuildPacket(node_, &parameters_, nullptr, 0, frame_.data());
    EXPECT_EQ(built, parameters_.PacketSize);
    for (std::uint32_t i = 0; i < payload; ++i)
      frame_[headers + i] = static_cast<std::uint8_t>(i * 7 + i / 251 + 3);
    length_ = size;
    return headers;
  }

  OXA_STATUS Segment() {
    return _VoskPrepareTxOffloadContext(node_, frame_.data(), length_, segments_.data(), lengths_,
                                        &count_);
  }

  // The checks every segment of a TCP over IPv4 frame must pass: its bytes
  // in place, lengths, sequence number, identification and both checksums.
  void CheckSegments(std::uint32_t headers, std::uint32_t ipOffset, std::uint32_t ipsecBytes,
                     const std::vector<std::uint32_t>& payloads) {
    ASSERT_EQ(count_, payloads.size());
    const std::uint32_t tcpOffset = headers - 20;
    const std::uint32_t size = node_->PacketHeaderStack->Headers[0].SegmentSize;
    const std::uint8_t* big = frame_.data();
    for (std::uint32_t i = 0; i < count_; ++i) {
      SCOPED_TRACE(i);
      const std::uint8_t* s = segments_.data() + i * (size + headers);
      const std::uint32_t payload = payloads[i];
      ASSERT_EQ(lengths_[i], headers + payload);
      EXPECT_EQ(std::memcmp(s + headers, big + headers + i * size, payload), 0) << "payload bytes";
      EXPECT_EQ(std::memcmp(s, big, 12), 0) << "MAC addresses";
      EXPECT_EQ(std::memcmp(s + ipOffset + 12, big + ipOffset + 12, 8), 0) << "IP addresses";
      EXPECT_EQ(std::memcmp(s + tcpOffset, big + tcpOffset, 4), 0) << "ports";
      EXPECT_EQ(Big32(s + tcpOffset + 4), 0x7FFFF000u + i * size);
      EXPECT_EQ(Big16(s + ipOffset + 2), 20 + ipsecBytes + 20 + payload);
      EXPECT_EQ(Big16(s + ipOffset + 4), static_cast<std::uint16_t>(0xFFFE + i));
      EXPECT_EQ(OnesSum(s + ipOffset, 20), 0xFFFF) << "IPv4 header checksum";
      const std::uint32_t tcpLength = 20 + payload;
      const std::uint32_t pseudo = PseudoIpv4Sum(s + ipOffset, 6, tcpLength);
      EXPECT_EQ(OnesSum(s + tcpOffset, tcpLength, pseudo), 0xFFFF) << "TCP checksum";
    }
    // Nothing lies behind the last segment.
    const std::size_t end = (count_ == 0 ? 0 : (count_ - 1) * (size + headers) + lengths_[count_ - 1]);
    for (std::size_t i = end; i < end + 16 && i < segments_.size(); ++i) EXPECT_EQ(segments_[i], 0xEE);
  }

  // The 1G model offers no IPsec offload: the adapter record is told it is
  // enabled, as a family that has it records it.
  void EnableIpsec() {
    OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(node_->AdapterHandle);
    ASSERT_NE(record, nullptr);
    record->EnabledOffloads |= kIpsec;
    ASSERT_EQ(OxaGetEnabledOffloads(node_->AdapterHandle) & kIpsec, kIpsec);
  }

  VOSK_TXRX_PARAMETERS parameters_;
  std::vector<std::uint8_t> frame_;
  std::vector<std::uint8_t> segments_;
  std::uint32_t lengths_[VOSK_SEGMENT_COUNT_MAXIMUM];
  std::uint32_t count_ = 0;
  std::uint32_t length_ = 0;
  std::uint32_t previous_offloads_ = 0;
};

TEST_F(PacketSegmentTest, PayloadIsCutIntoSegmentSizedPiecesWithTheirOwnSequenceLengthsAndChecksums) {
  struct Case {
    std::uint32_t payload;
    std::uint32_t size;
    std::vector<std::uint32_t> pieces;
  };
  const Case cases[] = {
      {3000, 1448, {1448, 1448, 104}},
      {2896, 1448, {1448, 1448}},
      {1, 1448, {1}},
      {999, 100, {100, 100, 100, 100, 100, 100, 100, 100, 100, 99}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    SetUp();
    ASSERT_NE(PushTcpFrame(c.size, 0x10), nullptr);
    const std::uint32_t headers = BuildFrame(c.payload);
    ASSERT_EQ(headers, 54u);
    ASSERT_EQ(Segment(), OXA_SUCCESS);
    CheckSegments(headers, 14, 0, c.pieces);
  }
}

TEST_F(PacketSegmentTest, FrameWithoutPayloadGivesNoSegmentsAndWritesNothingElse) {
  ASSERT_NE(PushTcpFrame(1448, 0x10), nullptr);
  BuildFrame(0);
  ASSERT_EQ(Segment(), OXA_SUCCESS);
  EXPECT_EQ(count_, 0u);
  EXPECT_EQ(lengths_[0], 0xDDDDDDDDu);
  EXPECT_EQ(segments_[0], 0xEE);
}

TEST_F(PacketSegmentTest, SynAndPshGoWithTheLastSegmentOnlyAndMiddleSegmentsKeepTheFrameFlags) {
  struct Case {
    std::uint16_t flags;
    std::uint32_t payload;
    std::vector<std::uint16_t> expected;   // flag bits of each segment
  };
  const Case cases[] = {
      {0x18, 3000, {0x10, 0x18, 0x18}},   // PSH, ACK
      {0x02, 3000, {0x00, 0x02, 0x02}},   // SYN
      {0x1A, 2896, {0x10, 0x1A}},         // SYN, PSH, ACK
      {0x18, 1000, {0x18}},               // one segment keeps its flags
      {0x11, 3000, {0x11, 0x11, 0x11}},   // FIN, ACK are not moved
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    SetUp();
    ASSERT_NE(PushTcpFrame(1448, c.flags), nullptr);
    const std::uint32_t headers = BuildFrame(c.payload);
    ASSERT_EQ(Segment(), OXA_SUCCESS);
    ASSERT_EQ(count_, c.expected.size());
    for (std::uint32_t i = 0; i < count_; ++i) {
      const std::uint8_t* s = segments_.data() + i * (1448 + headers);
      EXPECT_EQ(Big16(s + 46), 0x5000 | c.expected[i]) << "segment " << i;
      const std::uint32_t tcpLength = lengths_[i] - 34;
      EXPECT_EQ(OnesSum(s + 34, tcpLength, OnesSum(s + 26, 8) + 6 + tcpLength), 0xFFFF);
    }
  }
}

TEST_F(PacketSegmentTest, IpsecSequenceValuesStepByOneSegmentWhenIpsecIsEnabled) {
  struct Case {
    std::uint32_t type;
    std::uint32_t sequenceAt;   // in the IPsec header; the 64-bit value follows
  };
  const Case cases[] = {{VOSK_HEADER_AH, 8}, {VOSK_HEADER_ESP, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    TearDown();
    SetUp();
    EnableIpsec();
    ASSERT_NE(PushTcpFrame(1448, 0x10, c.type), nullptr);
    const std::uint32_t headers = BuildFrame(3000);
    const std::uint32_t ipsecBytes = node_->PacketHeaderStack->Headers[1].HeaderLength;
    ASSERT_EQ(ipsecBytes, c.type == VOSK_HEADER_AH ? 36u : 16u);
    ASSERT_EQ(headers, 54 + ipsecBytes);
    ASSERT_EQ(Segment(), OXA_SUCCESS);
    CheckSegments(headers, 14, ipsecBytes, {1448, 1448, 104});
    const std::uint8_t* first = frame_.data() + 34 + c.sequenceAt;
    for (std::uint32_t i = 0; i < count_; ++i) {
      SCOPED_TRACE(i);
      const std::uint8_t* h = segments_.data() + i * (1448 + headers) + 34 + c.sequenceAt;
      EXPECT_EQ(Big32(h), Big32(first) + i);
      EXPECT_EQ(Big64(h + 4), Big64(first + 4) + i);
    }
  }
}

TEST_F(PacketSegmentTest, StackWithoutTcpOverIpv4IsRefusedAndNothingIsWritten) {
  struct Case {
    std::vector<std::uint32_t> types;   // inner first
    bool ipsec;
  };
  const Case cases[] = {
      {{VOSK_HEADER_UDP, VOSK_HEADER_IPV4, VOSK_HEADER_ETHERNET}, false},
      {{VOSK_HEADER_TCP, VOSK_HEADER_IPV6, VOSK_HEADER_ETHERNET}, false},
      {{VOSK_HEADER_TCP, VOSK_HEADER_AH, VOSK_HEADER_IPV4, VOSK_HEADER_ETHERNET}, false},
      {{VOSK_HEADER_TCP, VOSK_HEADER_ESP, VOSK_HEADER_IPV4, VOSK_HEADER_ETHERNET}, false},
      {{VOSK_HEADER_TCP}, false},
      {{VOSK_HEADER_TCP, VOSK_HEADER_AH, VOSK_HEADER_AH, VOSK_HEADER_IPV4, VOSK_HEADER_ETHERNET}, true},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    if (c.ipsec) EnableIpsec();
    for (std::uint32_t type : c.types) ASSERT_NE(_VoskAddPacketHeader(node_, type), nullptr);
    node_->PacketHeaderStack->Headers[0].SegmentSize = 100;
    length_ = 1000;
    for (std::uint32_t i = 0; i < length_; ++i) frame_[i] = static_cast<std::uint8_t>(i);
    SCOPED_TRACE(c.types.size());
    EXPECT_EQ(Segment(), 1u);
    EXPECT_EQ(count_, 77u);
    EXPECT_EQ(lengths_[0], 0xDDDDDDDDu);
    EXPECT_EQ(segments_[0], 0xEE);
  }
}

TEST_F(PacketSegmentTest, SegmentsThatWouldNotFitTheCallersRoomAreRefused) {
  struct Case {
    std::uint32_t size;
    std::uint32_t payload;
    std::uint32_t headersShort;   // frame this many bytes shorter than its headers
    OXA_STATUS status;
    std::uint32_t count;
  };
  const Case cases[] = {
      {0, 3000, 0, 1, 77},                  // no segment size
      {100, 3200, 0, 0, 32},                // 32 lengths
      {100, 3201, 0, 1, 77},                // 33 segments
      {1448, 12 * 1448 + 174, 0, 0, 13},    // the last segment ends at byte 18252
      {1448, 12 * 1448 + 175, 0, 1, 77},    // one byte more
      {1448, 0, 1, 1, 77},                  // frame shorter than its headers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    SetUp();
    ASSERT_NE(PushTcpFrame(c.size, 0x10), nullptr);
    BuildFrame(c.payload);
    length_ -= c.headersShort;
    EXPECT_EQ(Segment(), c.status);
    EXPECT_EQ(count_, c.count);
    if (c.status != OXA_SUCCESS) {
      EXPECT_EQ(lengths_[0], 0xDDDDDDDDu);
      EXPECT_EQ(segments_[0], 0xEE);
    } else {
      EXPECT_EQ(lengths_[c.count - 1], 54 + c.payload - (c.count - 1) * c.size);
    }
  }
  EXPECT_EQ(_VoskPrepareTxOffloadContext(nullptr, frame_.data(), 100, segments_.data(), lengths_, &count_), 1u);
  EXPECT_EQ(_VoskPrepareTxOffloadContext(node_, nullptr, 100, segments_.data(), lengths_, &count_), 1u);
  EXPECT_EQ(_VoskPrepareTxOffloadContext(node_, frame_.data(), 100, nullptr, lengths_, &count_), 1u);
  EXPECT_EQ(_VoskPrepareTxOffloadContext(node_, frame_.data(), 100, segments_.data(), nullptr, &count_), 1u);
  EXPECT_EQ(_VoskPrepareTxOffloadContext(node_, frame_.data(), 100, segments_.data(), lengths_, nullptr), 1u);
}

TEST_F(PacketSegmentTest, EightOhTwoThreeLengthFieldCountsEachSegmentsOwnBytes) {
  struct Case {
    std::uint32_t framing;
    std::uint32_t headerBytes;
    std::uint32_t llc;     // LLC and SNAP bytes the field also counts
    std::uint32_t field;   // where the length field lies
  };
  // 802.3 frames carry at most 1500 bytes behind the header.
  const Case cases[] = {{VOSK_HEADER_ETHERNET_8023, 14, 0, 12},
                        {VOSK_HEADER_ETHERNET_SNAP, 22, 8, 12},
                        {VOSK_HEADER_ETHERNET_VLAN_SNAP, 26, 8, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.framing);
    SetUp();
    ASSERT_NE(PushTcpFrame(600, 0x10, 0, c.framing), nullptr);
    const std::uint32_t headers = BuildFrame(1400);
    ASSERT_EQ(headers, c.headerBytes + 40);
    ASSERT_EQ(Big16(frame_.data() + c.field), 1440 + c.llc);
    ASSERT_EQ(Segment(), OXA_SUCCESS);
    CheckSegments(headers, c.headerBytes, 0, {600, 600, 200});
    for (std::uint32_t i = 0; i < count_; ++i)
      EXPECT_EQ(Big16(segments_.data() + i * (600 + headers) + c.field),
                lengths_[i] - c.headerBytes + c.llc) << "segment " << i;
  }
}

}  // namespace packet_segment_test
