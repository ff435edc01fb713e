// Header lengths, length fields and the header writers of the test-packet
// stack, on a node opened on the default simulated machine.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "diagnostics/src/tests/packet_node_fixture.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_tags.h"
#include "diagnostics/src/voskpacket_write.h"

namespace {

// Checks the three passes that turn a stack of header records into frame bytes: header lengths are
// computed, length fields filled in, then the headers written. Records are pushed innermost first,
// so the two length passes walk outwards from record 0, while the writer puts the last record at
// frame offset 0. The tests share one frame buffer and one planned frame size, which the writer
// reads and may change. A header that breaks a rule ends the write, and the byte count returned,
// the sum of the headers outside it, shows where. Tests that spoil a length field do so after the
// length passes, which would otherwise overwrite it.
class WriteTest : public OpenedNodeTest<kHosmiDeviceId> {
 protected:
  void SetUp() override {
    OpenedNodeTest<kHosmiDeviceId>::SetUp();
    // The 0xEE fill marks untouched bytes, so a test can tell a header that ended on time from one
    // that wrote too far.
    frame_.assign(2048, 0xEE);
  }
  // The three passes as assembly runs them; returns the bytes written.
  std::uint32_t Build(std::uint32_t payload, std::uint32_t* fixed = nullptr) {
    std::uint32_t total = 0;
    // EXPECT and not ASSERT, because a fatal googletest assertion needs a function returning void;
    // a failed pass is reported and the next one still runs.
    EXPECT_EQ(_VoskComputeHeaderLengths(node_, &total), OXA_SUCCESS);
    std::uint32_t length = payload;
    EXPECT_EQ(_VoskFixupLengthFields(node_, _VoskGetHeaderCount(stack()), &length), OXA_SUCCESS);
    // The running length after the last record, which is not always headers plus payload: an
    // outermost Ethernet II record leaves it unchanged.
    if (fixed != nullptr) *fixed = length;
    // The writer is given the whole frame size, headers and payload together.
    planned_ = total + payload;
    return _VoskWriteHeaders(node_, frame_.data(), &planned_);
  }
  // Runs the writer alone on the records as they stand, so a field changed by hand reaches it. The
  // planned size is set again on each call because the writer may have changed it.
  std::uint32_t Write() {
    planned_ = 1000;
    return _VoskWriteHeaders(node_, frame_.data(), &planned_);
  }
  // A copy of part of the frame for whole-range comparison; offset plus count must stay within the
  // 2048 bytes, as nothing here checks it.
  std::vector<std::uint8_t> Bytes(std::uint32_t offset, std::uint32_t count) {
    return {frame_.begin() + offset, frame_.begin() + offset + count};
  }
  std::vector<std::uint8_t> frame_;
  // In and out argument of the writer: the planned frame size going in, and the real one coming
  // back when SCTP chunks are written.
  std::uint32_t planned_ = 0;
};

// Reads a 16-bit field from the record's image, not from the frame. Images keep the bytes of a
// 16-bit word swapped against the wire, so the IPv4 version byte sits at offset 1 and the protocol
// at offset 8.
std::uint16_t WriteField16(const VOSK_PACKET_HEADER* r, std::uint32_t offset) { return _VoskImageGet16(r->Header, offset); }

TEST(PacketOptionsLength, CountsUpToTheEndByteAndPadsToFour) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint16_t count;
    std::uint16_t pad;
  };
  // The count includes the end byte, and a zero in first place means no options at all. For {1, 1,
  // 0} the count is 3 and the pad 1, giving 4; for four ones and a zero it is 5 and 3, giving 8.
  const Case cases[] = {{{0, 7, 7}, 0, 0},   {{1, 0}, 2, 2},         {{1, 1, 0}, 3, 1},
                        {{1, 1, 1, 0}, 4, 0}, {{1, 1, 1, 1, 0}, 5, 3}, {{9, 9, 9, 9, 9, 9, 9, 0}, 8, 0}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> options = c.bytes;
    // The bytes after the end byte are non-zero, so a scan that ran past it would give a larger
    // count.
    options.resize(VOSK_OPTIONS_MAXIMUM, 0x33);
    // Starting at 99 shows that both outputs are written even when the answer is zero.
    std::uint16_t count = 99;
    std::uint16_t pad = 99;
    EXPECT_EQ(_VoskGetOptionsLength(options.data(), &count, &pad), c.count + c.pad) << c.bytes.size();
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(pad, c.pad);
  }
  // Without an end byte the scan stops at the room an image has.
  std::vector<std::uint8_t> endless(VOSK_OPTIONS_MAXIMUM, 1);
  std::uint16_t count = 0;
  EXPECT_EQ(_VoskGetOptionsLength(endless.data(), &count, nullptr), VOSK_OPTIONS_MAXIMUM);
  EXPECT_EQ(count, VOSK_OPTIONS_MAXIMUM);
  // Null options count as none: the result is 0 and the count is reset from the full room of the
  // previous call. The pad output may be null too.
  EXPECT_EQ(_VoskGetOptionsLength(nullptr, &count, nullptr), 0u);
  EXPECT_EQ(count, 0u);
}

TEST_F(WriteTest, LengthPassSetsEveryRecordsLength) {
  VOSK_PACKET_HEADER* tcp = Push(VOSK_HEADER_TCP);
  tcp->Header[20] = 2;
  tcp->Header[21] = 4;
  tcp->Header[22] = 0;   // options: count 3, padded 4
  VOSK_PACKET_HEADER* ah = Push(VOSK_HEADER_AH);
  VOSK_PACKET_HEADER* ipv4 = Push(VOSK_HEADER_IPV4);
  std::memset(ipv4->Header + 20, 1, 7);   // 7 bytes and the end byte: 8
  Push(VOSK_HEADER_NVGRE);
  VOSK_PACKET_HEADER* ipv6 = Push(VOSK_HEADER_IPV6);
  ipv6->ExtensionLength = 16;
  ipv6->HasExtensionHeaders = 1;
  VOSK_PACKET_HEADER* ah6 = Push(VOSK_HEADER_AH);
  VOSK_PACKET_HEADER* vlan = Push(VOSK_HEADER_ETHERNET_VLAN_SNAP);
  // False lengths are planted first, so a record the pass skipped would show up as 1.
  for (std::uint32_t i = 0; i < 7; ++i) stack()->Headers[i].HeaderLength = 1;   // all recomputed
  std::uint32_t total = 0;
  ASSERT_EQ(_VoskComputeHeaderLengths(node_, &total), OXA_SUCCESS);
  EXPECT_EQ(tcp->HeaderLength, 24u);
  // AH takes 36 bytes within IPv4 but 40 elsewhere, since IPv6 wants extension headers in
  // multiples of 8 bytes.
  EXPECT_EQ(ah->HeaderLength, 36u);   // inside IPv4
  EXPECT_EQ(ipv4->HeaderLength, 28u);
  EXPECT_EQ(stack()->Headers[3].HeaderLength, 8u);
  EXPECT_EQ(ipv6->HeaderLength, 56u);
  EXPECT_EQ(ah6->HeaderLength, 40u);   // outermost but one: no IPv4 outside
  EXPECT_EQ(vlan->HeaderLength, 26u);
  EXPECT_EQ(total, 24u + 36 + 28 + 8 + 56 + 40 + 26);

  // An unknown record stops the pass; its length is still counted.
  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  Push(VOSK_HEADER_UDP);
  Push(35)->HeaderType = 35;
  // The unknown record has no length rule, so the 3 set here is counted as it is: UDP 8 + 3 = 11.
  // The Ethernet record outside it is not reached and keeps its 0.
  stack()->Headers[1].HeaderLength = 3;
  Push(VOSK_HEADER_ETHERNET)->HeaderLength = 0;
  total = 0;
  EXPECT_EQ(_VoskComputeHeaderLengths(node_, &total), 0xC86B6013u);
  EXPECT_EQ(total, 11u);
  EXPECT_EQ(stack()->Headers[2].HeaderLength, 0u);
}

TEST_F(WriteTest, LengthFieldsOfAUdpDatagramIn8023Framing) {
  VOSK_PACKET_HEADER* udp = Push(VOSK_HEADER_UDP);
  VOSK_PACKET_HEADER* ip = Push(VOSK_HEADER_IPV4);
  VOSK_PACKET_HEADER* eth = Push(VOSK_HEADER_ETHERNET_8023);
  std::uint32_t length = 60;
  ASSERT_EQ(_VoskFixupLengthFields(node_, 3, &length), OXA_SUCCESS);
  // The running length grows outwards: 60 + 8 = 68 for UDP, + 20 = 88 for IPv4. The 802.3 field
  // holds the 88 bytes it carries, and its own 14 then make 102.
  EXPECT_EQ(WriteField16(udp, 4), 68);
  EXPECT_EQ(WriteField16(ip, 2), 88);
  EXPECT_EQ(ip->Header[1], 0x45);
  EXPECT_EQ(WriteField16(eth, 12), 88);
  EXPECT_EQ(length, 102u);
  // Fewer records than the stack holds: only those are handled.
  length = 10;
  ASSERT_EQ(_VoskFixupLengthFields(node_, 1, &length), OXA_SUCCESS);
  EXPECT_EQ(length, 18u);
  // Still 88 from the first run; a pass that went on to this record would have put 10 + 8 + 20 =
  // 38 here.
  EXPECT_EQ(WriteField16(ip, 2), 88);
}

TEST_F(WriteTest, ShortFramingsGrowTheirLengthFieldToSixtyFourBytes) {
  struct Case {
    std::uint32_t type;
    std::uint32_t field;
    std::uint32_t payload;
    std::uint16_t value;
    std::uint32_t running;
  };
  // The field counts the bytes that follow it, after the running length is raised to at least 64.
  // For SNAP with 10 bytes, 22 + 10 = 32 becomes 64 and the field 64 - 14 = 50. For VLAN SNAP with
  // 40 bytes, 26 + 40 = 66 needs no raise and the field is 66 - 18 = 48.
  const Case cases[] = {{VOSK_HEADER_ETHERNET_SNAP, 12, 10, 50, 64},
                        {VOSK_HEADER_ETHERNET_SNAP, 12, 100, 108, 122},
                        {VOSK_HEADER_ETHERNET_8023, 12, 10, 50, 64},
                        {VOSK_HEADER_ETHERNET_8023, 12, 50, 50, 64},
                        {VOSK_HEADER_ETHERNET_VLAN_SNAP, 16, 10, 46, 64},
                        {VOSK_HEADER_ETHERNET_VLAN_SNAP, 16, 40, 48, 66}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " payload " << c.payload);
    ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
    VOSK_PACKET_HEADER* r = Push(c.type);
    std::uint32_t length = c.payload;
    ASSERT_EQ(_VoskFixupLengthFields(node_, 1, &length), OXA_SUCCESS);
    EXPECT_EQ(WriteField16(r, c.field), c.value);
    EXPECT_EQ(length, c.running);
  }
}

TEST_F(WriteTest, LengthFieldsByHeaderType) {
  VOSK_PACKET_HEADER* rpc = Push(VOSK_HEADER_RPC_CALL);   // 52
  VOSK_PACKET_HEADER* tcp = Push(VOSK_HEADER_TCP);
  tcp->HeaderLength = 32;
  VOSK_PACKET_HEADER* ah = Push(VOSK_HEADER_AH);
  ah->HeaderLength = 40;
  VOSK_PACKET_HEADER* ipv6 = Push(VOSK_HEADER_IPV6);
  VOSK_PACKET_HEADER* ptp = Push(VOSK_HEADER_PTP);
  VOSK_PACKET_HEADER* vlan = Push(VOSK_HEADER_ETHERNET_VLAN);
  // Cleared so that the type found later must come from the length-field pass and not from the
  // push.
  _VoskImageSet16(vlan->Header, 16, 0);
  std::uint32_t length = 7;
  ASSERT_EQ(_VoskFixupLengthFields(node_, 6, &length), OXA_SUCCESS);
  EXPECT_EQ(rpc->Call.CallTrailer.PayloadLength, 7u);
  EXPECT_EQ(tcp->Header[13], 0x80);   // data offset 32 / 4
  // The AH length field counts 4-byte words less two: 40 / 4 - 2 = 8.
  EXPECT_EQ(ah->Header[1], 8);        // inside IPv6
  // The IPv6 field leaves out the header's own 40 bytes, unlike the IPv4 total length.
  EXPECT_EQ(WriteField16(ipv6, 4), 7 + 52 + 32 + 40);
  EXPECT_EQ(WriteField16(ptp, 2), 7 + 52 + 32 + 40 + 40 + 30);
  EXPECT_EQ(WriteField16(vlan, 16), 0x88F7);   // from the PTP record inside it
  EXPECT_EQ(length, 7u + 52 + 32 + 40 + 40 + 34);

  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  VOSK_PACKET_HEADER* reply = Push(VOSK_HEADER_RPC_REPLY);
  VOSK_PACKET_HEADER* sctp = Push(VOSK_HEADER_SCTP);
  sctp->HeaderLength = 112;
  Push(VOSK_HEADER_ESP);
  length = 30;
  ASSERT_EQ(_VoskFixupLengthFields(node_, 3, &length), OXA_SUCCESS);
  EXPECT_EQ(reply->Reply.ReplyTrailer.PayloadLength, 30u);
  // Step by step: 30 + 32 = 62 after the reply, 62 + 112 - 30 = 144 after SCTP, 144 + 16 = 160
  // after ESP.
  EXPECT_EQ(length, 30u + 32 + 112 - 30 + 16);   // the chunks take the payload's place

  length = 5;
  // Only three records are pushed, so a count of 9 is refused; a null node is refused the same
  // way.
  EXPECT_EQ(_VoskFixupLengthFields(node_, 9, &length), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskFixupLengthFields(nullptr, 1, &length), OXA_INVALID_PARAMETER);
  // A record without a rule stops the pass.
  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  VOSK_PACKET_HEADER* udp = Push(VOSK_HEADER_UDP);
  Push(35)->HeaderType = 35;
  VOSK_PACKET_HEADER* ip = Push(VOSK_HEADER_IPV4);
  length = 5;
  EXPECT_EQ(_VoskFixupLengthFields(node_, 3, &length), OXA_STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(WriteField16(udp, 4), 13);
  // The pass ends at the record between them, so IPv4 keeps the 20 it was pushed with, while UDP
  // already has 5 + 8 = 13.
  EXPECT_EQ(WriteField16(ip, 2), 20);
}

// A tunnelled frame's outer IP and UDP lengths count everything inside them,
// the inner Ethernet framing and the tunnel header included.
TEST_F(WriteTest, TunnelOuterLengthsCountTheInnerFrame) {
  Push(VOSK_HEADER_TCP);
  VOSK_PACKET_HEADER* inner_ip = Push(VOSK_HEADER_IPV4);
  Push(VOSK_HEADER_ETHERNET);
  Push(VOSK_HEADER_NVGRE);
  VOSK_PACKET_HEADER* outer_ip = Push(VOSK_HEADER_IPV4);
  Push(VOSK_HEADER_ETHERNET);
  std::uint32_t length = 0;
  // The payload is added and taken away again: the writer returns the header bytes alone, 96.
  ASSERT_EQ(Build(100, &length), 100u + 20 + 20 + 14 + 8 + 20 + 14 - 100);
  EXPECT_EQ(WriteField16(inner_ip, 2), 140);
  EXPECT_EQ(WriteField16(outer_ip, 2), 140 + 14 + 8 + 20);
  EXPECT_EQ(outer_ip->Header[8], 47);
  // The inner Ethernet record adds its 14 bytes to the running length, but the outermost one does
  // not, so the total ends at the outer IPv4 length.
  EXPECT_EQ(length, 182u);

  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  VOSK_PACKET_HEADER* inner_udp = Push(VOSK_HEADER_UDP);
  Push(VOSK_HEADER_IPV4);
  Push(VOSK_HEADER_ETHERNET_VLAN);
  Push(VOSK_HEADER_VXLAN);
  VOSK_PACKET_HEADER* outer_udp = Push(VOSK_HEADER_UDP);
  VOSK_PACKET_HEADER* outer_ip6 = Push(VOSK_HEADER_IPV6);
  Push(VOSK_HEADER_ETHERNET);
  ASSERT_EQ(Build(50, &length), 8u + 20 + 18 + 8 + 8 + 40 + 14);
  EXPECT_EQ(WriteField16(inner_udp, 4), 58);
  // From the inner 58: + 20 IPv4 + 18 VLAN + 8 VXLAN + 8 outer UDP = 112. The outer IPv6 field has
  // the same 112, as its own header is not counted there.
  EXPECT_EQ(WriteField16(outer_udp, 4), 58 + 20 + 18 + 8 + 8);
  EXPECT_EQ(WriteField16(outer_ip6, 4), 112);
  EXPECT_EQ(length, 112u + 40);
}

TEST_F(WriteTest, WritesTheHeadersOutermostFirstAtTheirOffsets) {
  VOSK_PACKET_HEADER* tcp = Push(VOSK_HEADER_TCP);
  VOSK_PACKET_HEADER* ip = Push(VOSK_HEADER_IPV4);
  VOSK_PACKET_HEADER* eth = Push(VOSK_HEADER_ETHERNET);
  ASSERT_EQ(Build(10), 54u);
  EXPECT_EQ(std::memcmp(frame_.data(), eth->Header, 14), 0);
  EXPECT_EQ(std::memcmp(frame_.data() + 14, ip->Header, 20), 0);
  EXPECT_EQ(std::memcmp(frame_.data() + 34, tcp->Header, 20), 0);
  EXPECT_EQ(frame_[54], 0xEE);   // nothing past the headers
  EXPECT_EQ(WriteField16(ip, 2), 50);
  // Without SCTP chunks the planned size comes back as it went in: 54 header bytes and 10 of
  // payload.
  EXPECT_EQ(planned_, 64u);
}

// One header spoiled after the length passes; the walk stops at it.
struct WriteValidationCase {
  const char* name;
  std::vector<std::uint32_t> types;   // innermost first
  std::uint32_t record;               // the record spoiled
  std::uint32_t offset;               // image offset and the value put there
  std::uint32_t size;
  std::uint32_t value;
  std::uint32_t written;              // bytes written before the walk stops
};

TEST_F(WriteTest, HeadersThatBreakTheirRulesAreNotWritten) {
  using T = std::vector<std::uint32_t>;
  const T tcp_ip_eth = {VOSK_HEADER_TCP, VOSK_HEADER_IPV4, VOSK_HEADER_ETHERNET};
  const T udp_ip_vlan = {VOSK_HEADER_UDP, VOSK_HEADER_IPV4, VOSK_HEADER_ETHERNET_VLAN};
  // Each row gives the record, image offset, size and value to plant, then the bytes expected. A
  // fault in TCP leaves 14 + 20 = 34, one in IPv4 leaves 14, one in Ethernet 0. Rows that plant a
  // zero at offset 40 leave the header as pushed and test the stacking itself. The VLAN id is the
  // low 12 bits, so 0x2FFE passes as 4094. Of the NVGRE rows, the one refused changes both the
  // flags and the protocol half.
  const WriteValidationCase cases[] = {
      {"sound", tcp_ip_eth, 0, 40, 1, 0, 54},
      {"tcp syn and fin", tcp_ip_eth, 0, 12, 2, 0x5003, 34},
      {"tcp syn", tcp_ip_eth, 0, 12, 2, 0x5002, 54},
      {"tcp ece", tcp_ip_eth, 0, 12, 2, 0x5040, 34},
      {"tcp reserved", tcp_ip_eth, 0, 12, 2, 0x5800, 34},
      {"tcp checksum", tcp_ip_eth, 0, 16, 2, 1, 34},
      {"tcp data offset above 20 without options", tcp_ip_eth, 0, 12, 2, 0x6000, 34},
      {"ipv4 protocol not the inner", tcp_ip_eth, 1, 8, 1, 17, 14},
      {"ipv4 protocol unknown", tcp_ip_eth, 1, 8, 1, 99, 14},
      {"ipv4 version", tcp_ip_eth, 1, 1, 1, 0x55, 14},
      {"ipv4 checksum", tcp_ip_eth, 1, 10, 2, 7, 14},
      {"ipv4 total length", tcp_ip_eth, 1, 2, 2, 19, 14},
      {"ethernet type", tcp_ip_eth, 2, 12, 2, 0x8888, 0},
      {"ethernet ptp type", tcp_ip_eth, 2, 12, 2, 0x88F7, 54},
      {"vlan id 0", udp_ip_vlan, 2, 14, 2, 0, 0},
      {"vlan id 4095", udp_ip_vlan, 2, 14, 2, 4095, 0},
      {"vlan id 4094", udp_ip_vlan, 2, 14, 2, 0x2FFE, 46},
      {"vlan type", udp_ip_vlan, 2, 16, 2, 0x88F7, 0},
      {"vlan alone", {VOSK_HEADER_ETHERNET_VLAN}, 0, 40, 1, 0, 18},
      {"vlan over tcp", {VOSK_HEADER_TCP, VOSK_HEADER_ETHERNET_VLAN}, 0, 40, 1, 0, 0},
      {"sctp alone", {VOSK_HEADER_SCTP}, 0, 40, 1, 0, 12},
      {"udp checksum", udp_ip_vlan, 0, 6, 2, 1, 38},
      {"ipv6 version", {VOSK_HEADER_UDP, VOSK_HEADER_IPV6}, 1, 3, 1, 0x40, 0},
      {"ipv6 next header", {VOSK_HEADER_UDP, VOSK_HEADER_IPV6}, 1, 6, 1, 99, 0},
      {"ipv6 extension header", {VOSK_HEADER_UDP, VOSK_HEADER_IPV6}, 1, 6, 1, 43, 48},
      {"udp under ethernet", {VOSK_HEADER_UDP, VOSK_HEADER_ETHERNET_8023}, 0, 40, 1, 0, 14},
      {"nvgre flags and protocol", {VOSK_HEADER_NVGRE, VOSK_HEADER_IPV4}, 0, 0, 4, 0x3000, 20},
      {"nvgre flags alone", {VOSK_HEADER_NVGRE, VOSK_HEADER_IPV4}, 0, 0, 4, 0x65582001, 28},
      {"nvgre protocol alone", {VOSK_HEADER_NVGRE, VOSK_HEADER_IPV4}, 0, 0, 2, 0, 28},
      {"vxlan flags", {VOSK_HEADER_VXLAN, VOSK_HEADER_UDP, VOSK_HEADER_IPV4}, 0, 0, 1, 0x0C, 28},
      {"vxlan sound", {VOSK_HEADER_VXLAN, VOSK_HEADER_UDP, VOSK_HEADER_IPV4}, 0, 1, 1, 0, 36},
      {"udp outermost", {VOSK_HEADER_VXLAN, VOSK_HEADER_UDP}, 0, 1, 1, 0, 0},
      {"ah without ip", {VOSK_HEADER_TCP, VOSK_HEADER_AH}, 0, 40, 1, 0, 0},
      {"esp without ip", {VOSK_HEADER_ESP}, 0, 40, 1, 0, 0},
      {"ctsl3 without ip", {VOSK_HEADER_CTSL3_TAG}, 0, 40, 1, 0, 0},
      {"ptp alone", {VOSK_HEADER_PTP}, 0, 40, 1, 0, 0},
      {"snap over tcp", {VOSK_HEADER_TCP, VOSK_HEADER_ETHERNET_SNAP}, 0, 40, 1, 0, 0},
      {"snap alone", {VOSK_HEADER_ETHERNET_SNAP}, 0, 40, 1, 0, 22},
      {"vlan snap length above 1500", {VOSK_HEADER_IPV4, VOSK_HEADER_ETHERNET_VLAN_SNAP}, 1, 16, 2, 1501, 0},
      {"802.3 length above 1500", {VOSK_HEADER_ETHERNET_8023}, 0, 12, 2, 1501, 0},
      {"802.3 length 1500", {VOSK_HEADER_ETHERNET_8023}, 0, 12, 2, 1500, 14},
  };
  for (const WriteValidationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Pushing afresh gives each case clean images, so the value spoiled in the last one cannot
    // carry over.
    ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
    for (std::uint32_t t : c.types) ASSERT_NE(Push(t), nullptr);
    std::uint32_t total = 0;
    ASSERT_EQ(_VoskComputeHeaderLengths(node_, &total), OXA_SUCCESS);
    std::uint32_t length = 10;
    ASSERT_EQ(_VoskFixupLengthFields(node_, _VoskGetHeaderCount(stack()), &length), OXA_SUCCESS);
    // Spoiled after the length passes, since they would overwrite fields such as the IPv4 total
    // length or the TCP data offset.
    std::uint8_t* image = stack()->Headers[c.record].Header;
    if (c.size == 1) image[c.offset] = static_cast<std::uint8_t>(c.value);
    if (c.size == 2) _VoskImageSet16(image, c.offset, static_cast<std::uint16_t>(c.value));
    if (c.size == 4) _VoskImageSet32(image, c.offset, c.value);
    EXPECT_EQ(Write(), c.written);
  }
}

TEST_F(WriteTest, AnEthernetHeaderAloneCarriesItsOwnType) {
  Push(VOSK_HEADER_ETHERNET);
  EXPECT_EQ(Build(46), 14u);
  // The type 0x8888 passes here because no record lies inside; outside an IPv4 header the same
  // value is refused.
  EXPECT_EQ(WriteField16(&stack()->Headers[0], 12), 0x8888);
  // Directly outside a TCP header it gets the same type and fails.
  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  Push(VOSK_HEADER_TCP);
  Push(VOSK_HEADER_ETHERNET);
  EXPECT_EQ(WriteField16(&stack()->Headers[1], 12), 0x8888);
  EXPECT_EQ(Build(46), 0u);
}

TEST_F(WriteTest, Ipv4OptionsAreWrittenWithTheirPad) {
  struct Case {
    std::uint32_t option_bytes;   // non-zero bytes before the end byte
    std::uint32_t header_length;
    std::uint8_t ihl;
  };
  // The end byte counts as an option byte, then the sum is padded to four: 2 + 1 = 3 becomes 4, a
  // header of 24 and a length nibble of 6. With 38 the header is 20 + 39 + 1 = 60, the most the
  // nibble can hold as 15.
  const Case cases[] = {{3, 24, 6}, {2, 24, 6}, {0, 20, 5}, {6, 28, 7}, {38, 60, 15}, {3, 24, 6}};
  // Stays set once the row at index 5 has run, so that row must remain the last.
  bool other_version = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option_bytes);
    ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
    // Refilled for each case: after the 60-byte header, the next 24-byte one would otherwise find
    // old option bytes just past its end.
    frame_.assign(2048, 0xEE);
    VOSK_PACKET_HEADER* ip = Push(VOSK_HEADER_IPV4);
    std::memset(ip->Header + 20, 0x44, c.option_bytes);
    ip->Header[20 + c.option_bytes] = 0;
    // Junk behind the end byte shows whether the pad is zeroed in the frame or copied from the
    // image.
    std::memset(ip->Header + 21 + c.option_bytes, 0x99, 8);   // not options
    // With options the version nibble is not checked, nor part of the length.
    if (&c == &cases[5]) {
      ip->Header[1] = 0x55;
      other_version = true;
    }
    ASSERT_EQ(Build(0), c.header_length);
    EXPECT_EQ(ip->HeaderLength, c.header_length);
    // The pass rewrites the low nibble alone, so a planted 0x55 ends as 0x56 with its version
    // kept.
    EXPECT_EQ(ip->Header[1], (other_version ? 0x50 : 0x40) | c.ihl);
    // The fixed 20 bytes, the options and their end byte come from the image; what is left up to
    // the header length must be zero. With 2 option bytes, 23 are copied and byte 23 is the pad.
    const std::uint32_t copied = c.option_bytes == 0 ? 20 : c.option_bytes + 21;
    EXPECT_EQ(std::memcmp(frame_.data(), ip->Header, copied), 0);
    for (std::uint32_t o = copied; o < c.header_length; ++o) EXPECT_EQ(frame_[o], 0) << o;
    EXPECT_EQ(frame_[c.header_length], 0xEE);
  }
}

// Options the 4-bit header length cannot describe make the writer fail
// instead of leaving a blank header in the frame.
TEST_F(WriteTest, Ipv4OptionsBeyondFortyBytesFailTheWriter) {
  Push(VOSK_HEADER_UDP);
  VOSK_PACKET_HEADER* ip = Push(VOSK_HEADER_IPV4);
  Push(VOSK_HEADER_ETHERNET);
  std::memset(ip->Header + 20, 0x44, 43);   // 44 bytes with the end byte
  std::uint32_t total = 0;
  ASSERT_EQ(_VoskComputeHeaderLengths(node_, &total), OXA_SUCCESS);
  EXPECT_EQ(ip->HeaderLength, 64u);
  std::uint32_t length = 10;
  ASSERT_EQ(_VoskFixupLengthFields(node_, 3, &length), OXA_SUCCESS);
  // A length of 64 would need 16 in the four-bit field, so 15 is set by hand and the refusal must
  // come from the options themselves.
  ip->Header[1] = 0x4F;   // the largest header length the field holds
  EXPECT_EQ(Write(), 14u);
  EXPECT_EQ(frame_[14], 0xEE);
}

TEST_F(WriteTest, TcpOptionsMustMatchTheDataOffset) {
  VOSK_PACKET_HEADER* tcp = Push(VOSK_HEADER_TCP);
  Push(VOSK_HEADER_IPV4);
  tcp->Header[20] = 2;
  tcp->Header[21] = 4;
  tcp->Header[22] = 0;
  // Lies in the pad position: three option bytes are padded to four, and the frame must show 0
  // there, not this value.
  tcp->Header[23] = 0x99;
  ASSERT_EQ(Build(0), 44u);
  EXPECT_EQ(tcp->Header[13], 0x60);
  EXPECT_EQ(std::memcmp(frame_.data() + 20, tcp->Header, 23), 0);
  EXPECT_EQ(frame_[43], 0);
  tcp->Header[13] = 0x70;   // 28 bytes claimed, 24 described
  // What remains is the IPv4 header's 20 bytes; the TCP header is refused as a whole.
  EXPECT_EQ(Write(), 20u);
}

TEST_F(WriteTest, SctpChunksGoIntoTheFrameOnce) {
  VOSK_PACKET_HEADER* sctp = Push(VOSK_HEADER_SCTP);
  Push(VOSK_HEADER_IPV4);
  Push(VOSK_HEADER_ETHERNET);
  for (std::uint32_t i = 0; i < 100; ++i) sctp->Chunks[i] = static_cast<std::uint8_t>(i + 1);
  // With the 12-byte fixed header this makes the record 112 bytes long, and the chunks start in
  // the frame at 14 + 20 + 12 = 46.
  sctp->ChunkBytes = 100;
  sctp->ChunkCount = 2;
  std::uint32_t total = 0;
  ASSERT_EQ(_VoskComputeHeaderLengths(node_, &total), OXA_SUCCESS);
  std::uint32_t length = 0;
  ASSERT_EQ(_VoskFixupLengthFields(node_, 3, &length), OXA_SUCCESS);
  planned_ = 1000;
  ASSERT_EQ(_VoskWriteHeaders(node_, frame_.data(), &planned_), 146u);
  // The writer replaces the planned 1000 with the real size, because the chunks stand in for the
  // payload.
  EXPECT_EQ(planned_, 34u + 112);
  EXPECT_EQ(std::memcmp(frame_.data() + 34, sctp->Header, 12), 0);
  for (std::uint32_t i = 0; i < 100; ++i) EXPECT_EQ(frame_[46 + i], i + 1) << i;
  // Writing uses the chunks up: their bytes and size are cleared, so a second write cannot send
  // them again, while the chunk count stays.
  EXPECT_EQ(sctp->ChunkBytes, 0u);
  EXPECT_EQ(sctp->ChunkCount, 2u);
  EXPECT_EQ(sctp->Chunks[0], 0);
  // Over anything but IP it is not written.
  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  Push(VOSK_HEADER_SCTP);
  Push(VOSK_HEADER_UDP);
  Push(VOSK_HEADER_IPV4);
  EXPECT_EQ(Write(), 28u);
}

TEST_F(WriteTest, TrackedTcpSequenceMovesPastThePayload) {
  VOSK_PACKET_HEADER* tcp = Push(VOSK_HEADER_TCP);
  Push(VOSK_HEADER_IPV4);
  Push(VOSK_HEADER_ETHERNET);
  _VoskImageSet32(tcp->Header, 4, 5000);
  std::uint32_t total = 0;
  ASSERT_EQ(_VoskComputeHeaderLengths(node_, &total), OXA_SUCCESS);
  std::uint32_t length = 946;
  ASSERT_EQ(_VoskFixupLengthFields(node_, 3, &length), OXA_SUCCESS);
  stack()->TcpSequenceNumber = 1;
  EXPECT_EQ(Write(), 54u);
  EXPECT_EQ(stack()->TcpSequenceNumber, 1u);   // not tracked
  tcp->TrackSequence = 1;
  EXPECT_EQ(Write(), 54u);
  // The new number starts from the header's 5000, not from the stack's old 1. The payload is the
  // planned size less the headers, 1000 - 54 = 946.
  EXPECT_EQ(stack()->TcpSequenceNumber, 5000u + 946);
}

TEST_F(WriteTest, RpcWritersLayTheRulesBytes) {
  VOSK_PACKET_HEADER* call = Push(VOSK_HEADER_RPC_CALL);
  Push(VOSK_HEADER_TCP);
  Push(VOSK_HEADER_IPV4);
  call->Call.OpaqueLengthA = 5;
  std::memcpy(call->Call.OpaqueA, "ABCDEFGH", 8);
  call->Call.OpaqueLengthB = 1;
  std::memcpy(call->Call.OpaqueB, "xyzw", 4);
  call->Call.CallTrailer.Word = 0x01020304;
  // After the IPv4 and TCP headers come 4 zero bytes, the fixed 24, opaque A of length 5 in 6
  // bytes, the 4-byte length of B, B of length 1 in 2 bytes, and the 24-byte trailer.
  ASSERT_EQ(Build(9), 20u + 20 + 4 + 24 + 6 + 4 + 2 + 24);
  EXPECT_EQ(call->HeaderLength, 4u + 24 + 6 + 4 + 2 + 24);
  const std::uint8_t* rpc = frame_.data() + 40;
  EXPECT_EQ(std::vector<std::uint8_t>(rpc, rpc + 4), std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(std::memcmp(rpc + 4, call->Header, 24), 0);
  EXPECT_EQ(std::memcmp(rpc + 28, "ABCDEF", 6), 0);
  EXPECT_EQ(rpc[34], 1);   // length B
  EXPECT_EQ(std::memcmp(rpc + 38, "xy", 2), 0);
  EXPECT_EQ(std::memcmp(rpc + 40, &call->Call.CallTrailer, 24), 0);
  EXPECT_EQ(call->Call.CallTrailer.PayloadLength, 9u);
  // The call is 64 bytes long and starts at 40, so byte 104 is the first that must be untouched.
  EXPECT_EQ(frame_[40 + 64], 0xEE);
  // An opaque field longer than its area is refused.
  call->Call.OpaqueLengthA = 401;
  // The IPv4 and TCP headers are already in the frame when the call is refused, hence 20 + 20.
  EXPECT_EQ(Write(), 40u);

  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  frame_.assign(2048, 0xEE);
  VOSK_PACKET_HEADER* reply = Push(VOSK_HEADER_RPC_REPLY);
  Push(VOSK_HEADER_UDP);
  Push(VOSK_HEADER_IPV4);
  reply->Reply.DataLength = 3;
  std::memcpy(reply->Reply.Data, "abcdefghij", 10);
  reply->Reply.Status = 0x55;
  // Over UDP no zero word comes first. The reply is 16 fixed bytes, 3 + 6 of data, a 4-byte status
  // and a 12-byte trailer, 41 in all, which puts the status at 25 and the trailer at 29.
  ASSERT_EQ(Build(0), 28u + 3 + 6 + 32);
  const std::uint8_t* r = frame_.data() + 28;
  EXPECT_EQ(std::memcmp(r, reply->Header, 16), 0);
  EXPECT_EQ(std::memcmp(r + 16, "abcdefghi", 9), 0);
  EXPECT_EQ(r[25], 0x55);
  EXPECT_EQ(std::memcmp(r + 29, &reply->Reply.ReplyTrailer, 12), 0);
  EXPECT_EQ(frame_[28 + 41], 0xEE);
  reply->Reply.DataLength = 399;   // 399 + 6 does not fit the 400-byte area
  EXPECT_EQ(Write(), 28u);
}

TEST_F(WriteTest, Ctsl2TagIsLaidDownInNetworkOrder) {
  Push(VOSK_HEADER_TCP);
  Push(VOSK_HEADER_IPV4);
  VOSK_PACKET_HEADER* tag = Push(VOSK_HEADER_CTSL2_TAG);
  std::uint8_t* h = tag->Header;
  _VoskImageSet16(h, VOSK_CTSL2_TAG_ETHER_TYPE_OFFSET, 0x8909);
  _VoskImageSet32(h, VOSK_CTSL2_VLAN_TAG_COUNT_OFFSET, 2);
  _VoskImageSet32(h, VOSK_CTSL2_CMD_TAG_LENGTH_OFFSET, 3);
  // The push already set the inner type to IPv4, from the record inside the tag.
  EXPECT_EQ(_VoskImageGet16(h, VOSK_CTSL2_INNER_TYPE_OFFSET), 0x0800);
  // The length pass keeps the length set here, and the writer checks it against the layout: 12
  // address bytes, two VLAN tags of 4, the type's 2, three filler words of 2 and the inner type's
  // 2 make 30.
  tag->HeaderLength = 30;
  ASSERT_EQ(Build(0), 30u + 20 + 20);
  EXPECT_EQ(std::memcmp(frame_.data(), node_->MacAddress, 6), 0);
  EXPECT_EQ(Bytes(6, 6), std::vector<std::uint8_t>(6, 0xFF));
  // The filler words count up from 0 with the low byte first, unlike the types around them.
  EXPECT_EQ(Bytes(12, 18), (std::vector<std::uint8_t>{0x81, 0, 0, 0x1E, 0x81, 0, 0, 0x64, 0x89, 0x09, 0, 0, 1, 0,
                                                      2, 0, 0x08, 0x00}));
  // A length that does not match the layout, or a foreign inner type, fails.
  tag->HeaderLength = 32;
  EXPECT_EQ(Write(), 0u);
  tag->HeaderLength = 30;
  _VoskImageSet16(h, VOSK_CTSL2_INNER_TYPE_OFFSET, 6);
  EXPECT_EQ(Write(), 0u);
}

TEST_F(WriteTest, SiaTagOverGreCarriesACopyOfTheIpHeader) {
  Push(VOSK_HEADER_UDP);
  VOSK_PACKET_HEADER* ip = Push(VOSK_HEADER_IPV4);
  VOSK_PACKET_HEADER* tag = Push(VOSK_HEADER_SIA_TAG);
  std::uint8_t* h = tag->Header;
  _VoskImageSet16(h, VOSK_SIA_TAG_ETHER_TYPE_OFFSET, 0x0800);
  _VoskImageSet32(h, VOSK_SIA_GRE_WORD_OFFSET, 0x8848);
  _VoskImageSet16(h, VOSK_SIA_INNER_TYPE_OFFSET, 0x0800);
  _VoskImageSet32(h, VOSK_SIA_VLAN_TAG_COUNT_OFFSET, 1);
  _VoskImageSet32(h, VOSK_SIA_SKIP_LENGTH_OFFSET, 2);
  // Ethernet framing, one VLAN tag, the copied IPv4 header, the GRE word, two filler words and the
  // inner type: 48 bytes.
  tag->HeaderLength = 14 + 4 + 20 + 4 + 4 + 2;
  ASSERT_EQ(Build(4), 48u + 20 + 8);
  EXPECT_EQ(Bytes(12, 6), (std::vector<std::uint8_t>{0x81, 0, 0, 0x64, 0x08, 0x00}));
  // The copy is in wire order, with the version first, and names GRE (47) as its protocol. Its
  // total length is still the inner 20 + 8 + 4 = 32.
  EXPECT_EQ(Bytes(18, 12), (std::vector<std::uint8_t>{0x45, 0, 0, 32, 0, 0, 0, 0, 0xFF, 47, 0, 0}));
  EXPECT_EQ(Bytes(30, 8), (std::vector<std::uint8_t>{0xC0, 0xA8, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(38, 10), (std::vector<std::uint8_t>{0, 0, 0x88, 0x48, 0, 0, 1, 0, 0x08, 0x00}));
  EXPECT_EQ(ip->Header[8], 17);   // the record itself keeps its protocol
  // The real IPv4 header follows the tag in image order, so it can be compared with the record
  // byte for byte.
  EXPECT_EQ(std::memcmp(frame_.data() + 48, ip->Header, 20), 0);
  // Without GRE: the label EtherType, no copy.
  _VoskImageSet32(h, VOSK_SIA_GRE_WORD_OFFSET, 0);
  _VoskImageSet16(h, VOSK_SIA_TAG_ETHER_TYPE_OFFSET, 0x8847);
  EXPECT_EQ(Write(), 76u);
  EXPECT_EQ(Bytes(16, 8), (std::vector<std::uint8_t>{0x88, 0x47, 0, 0, 1, 0, 0x08, 0x00}));
  _VoskImageSet16(h, VOSK_SIA_TAG_ETHER_TYPE_OFFSET, 0x8100);
  // An EtherType the tag does not accept stops the walk at the outermost header, so nothing is
  // written.
  EXPECT_EQ(Write(), 0u);
}

TEST_F(WriteTest, AhInsideIpv6EndsWithItsFixedBytes) {
  Push(VOSK_HEADER_TCP);
  VOSK_PACKET_HEADER* ah = Push(VOSK_HEADER_AH);
  Push(VOSK_HEADER_IPV6);
  ASSERT_EQ(Build(0), 20u + 40 + 40);
  EXPECT_EQ(ah->Header[1], 8);
  // The AH starts at 40, after the IPv6 header, and these are the last 4 of its 40 bytes, the ones
  // it does not have within IPv4.
  EXPECT_EQ(Bytes(40 + 36, 4), (std::vector<std::uint8_t>{0, 1, 2, 3}));
  EXPECT_EQ(std::memcmp(frame_.data() + 40, ah->Header, 40), 0);
}

TEST_F(WriteTest, NodesWithoutAStackWriteNothing) {
  // A zeroed node has no stack, which counts as nothing to do: the length passes succeed, even
  // when asked for 2 records, and the writer returns 0. A null node is an error for the length
  // pass, but for the writer again just 0 bytes.
  VOSK_ADAPTER_NODE bare{};
  std::uint32_t total = 0;
  EXPECT_EQ(_VoskComputeHeaderLengths(&bare, &total), OXA_SUCCESS);
  EXPECT_EQ(total, 0u);
  std::uint32_t length = 4;
  EXPECT_EQ(_VoskFixupLengthFields(&bare, 2, &length), OXA_SUCCESS);
  EXPECT_EQ(_VoskWriteHeaders(&bare, frame_.data(), &length), 0u);
  EXPECT_EQ(_VoskWriteHeaders(nullptr, frame_.data(), &length), 0u);
  EXPECT_EQ(_VoskComputeHeaderLengths(nullptr, &total), OXA_INVALID_PARAMETER);
}

}  // namespace
