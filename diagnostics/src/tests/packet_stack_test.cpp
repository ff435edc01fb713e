// The test-packet header stack of a node opened on the default simulated
// machine: pushes with their defaults (some following the header inside),
// counting, clearing, and the length questions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "diagnostics/src/tests/packet_node_fixture.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_tags.h"
#include "sdk/oxa/src/device_i.h"

namespace {

using StackTest = OpenedNodeTest<kHosmiDeviceId>;

// Reads a field out of the raw header image through the module's own accessor, so a wide field is
// checked as one value. Fields whose byte order is itself under test are compared byte by byte
// instead, as in the PTP case.
std::uint16_t StackField16(const VOSK_PACKET_HEADER* r, std::uint32_t offset) { return _VoskImageGet16(r->Header, offset); }
std::uint32_t StackField32(const VOSK_PACKET_HEADER* r, std::uint32_t offset) { return _VoskImageGet32(r->Header, offset); }

constexpr std::uint8_t kStackBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Headers are pushed from the inside out: record 0 is the innermost and the last record pushed is
// the outermost on the wire. The sequence number is set before the TCP push because the push
// copies it into the image.
TEST_F(StackTest, TcpIpv4EthernetPushedInnerFirstTakeTheirDefaults) {
  stack()->TcpSequenceNumber = 0x11223344;
  VOSK_PACKET_HEADER* tcp = Push(VOSK_HEADER_TCP);
  VOSK_PACKET_HEADER* ip = Push(VOSK_HEADER_IPV4);
  VOSK_PACKET_HEADER* eth = Push(VOSK_HEADER_ETHERNET);
  ASSERT_EQ(tcp, &stack()->Headers[0]);
  ASSERT_EQ(ip, &stack()->Headers[1]);
  ASSERT_EQ(eth, &stack()->Headers[2]);
  EXPECT_EQ(_VoskGetHeaderCount(stack()), 3u);

  EXPECT_EQ(tcp->HeaderLength, 20u);
  EXPECT_EQ(StackField16(tcp, 0), 1021);
  EXPECT_EQ(StackField16(tcp, 2), 1022);
  EXPECT_EQ(StackField32(tcp, 4), 0x11223344u);
  EXPECT_EQ(StackField32(tcp, 8), 0u);
  // The top four bits hold the TCP header length in 32-bit words: 5 words make the 20 bytes of
  // HeaderLength.
  EXPECT_EQ(StackField16(tcp, 12), 0x5000);
  EXPECT_EQ(StackField16(tcp, 14), 0xFFFF);
  EXPECT_EQ(tcp->TrackSequence, 0);
  EXPECT_EQ(tcp->OffloadKind, 0u);

  EXPECT_EQ(ip->HeaderLength, 20u);
  EXPECT_EQ(StackField16(ip, 0), 0x4500);
  // The length field covers the IPv4 header alone, although a 20-byte TCP header already sits
  // inside. The push does not add up what it encloses.
  EXPECT_EQ(StackField16(ip, 2), 20);
  EXPECT_EQ(ip->Header[8], 6);     // protocol
  EXPECT_EQ(ip->Header[9], 255);   // time to live
  EXPECT_EQ(StackField32(ip, 12), 0xC0A80001u);
  EXPECT_EQ(StackField32(ip, 16), 0xFFFFFFFFu);
  EXPECT_EQ(ip->ComputeChecksum, 1u);

  EXPECT_EQ(eth->HeaderLength, 14u);
  EXPECT_EQ(std::memcmp(eth->Header, kStackBroadcast, 6), 0);
  EXPECT_EQ(std::memcmp(eth->Header + 6, node_->MacAddress, 6), 0);
  // Keeps the address comparison above meaningful: had the node never received an address, two
  // all-zero arrays would match as well.
  EXPECT_NE(node_->MacAddress[0] | node_->MacAddress[5], 0);
  EXPECT_EQ(StackField16(eth, 12), 0x0800);
  EXPECT_EQ(eth->AppendFcs, 0);
}

// A value a push derives from the header inside it (or from being first).
struct StackInnerCase {
  std::vector<std::uint32_t> inner;   // pushed first, innermost first
  std::uint32_t type;
  std::uint32_t offset;
  std::uint32_t size;                 // 1 or 2 bytes of the image
  // Wide enough for both sizes. A size of 1 is compared with a single image byte, a size of 2 with
  // the value StackField16 returns.
  std::uint32_t expected;
};

// Each row builds the inner headers, pushes one more and checks a single field of it. The nearest
// header decides: with UDP and then PTP inside, Ethernet takes PTP's 0x88F7.
TEST_F(StackTest, PushDefaultsFollowTheHeaderInside) {
  // With nothing recognised inside, the fallbacks are EtherType 0x8888 and protocol 253, except
  // that a first IPv6 header takes 59, no next header. The type sits at offset 12 in plain
  // Ethernet and at 16 behind a 4-byte VLAN tag. For ports, an RPC call puts 2049 in the
  // destination at offset 2 and a reply puts it in the source at offset 0. SCTP's own defaults are
  // 1022 then 1021, the reverse of TCP's.
  const StackInnerCase cases[] = {
      {{}, VOSK_HEADER_ETHERNET, 12, 2, 0x8888},
      {{VOSK_HEADER_TCP}, VOSK_HEADER_ETHERNET, 12, 2, 0x8888},
      {{VOSK_HEADER_IPV6}, VOSK_HEADER_ETHERNET, 12, 2, 0x86DD},
      {{VOSK_HEADER_UDP, VOSK_HEADER_PTP}, VOSK_HEADER_ETHERNET, 12, 2, 0x88F7},
      {{VOSK_HEADER_IPV4}, VOSK_HEADER_ETHERNET_VLAN, 16, 2, 0x0800},
      {{}, VOSK_HEADER_ETHERNET_VLAN, 16, 2, 0x8888},
      {{}, VOSK_HEADER_IPV4, 8, 1, 253},
      {{}, VOSK_HEADER_IPV6, 6, 1, 59},
      {{VOSK_HEADER_TCP}, VOSK_HEADER_IPV6, 6, 1, 6},
      {{VOSK_HEADER_IPV4}, VOSK_HEADER_IPV6, 6, 1, 4},
      {{VOSK_HEADER_UDP}, VOSK_HEADER_IPV4, 8, 1, 17},
      {{VOSK_HEADER_SCTP}, VOSK_HEADER_IPV4, 8, 1, 132},
      {{VOSK_HEADER_ESP}, VOSK_HEADER_IPV4, 8, 1, 50},
      {{VOSK_HEADER_AH}, VOSK_HEADER_IPV4, 8, 1, 51},
      {{VOSK_HEADER_IPV6}, VOSK_HEADER_IPV4, 8, 1, 41},
      {{VOSK_HEADER_IPV4}, VOSK_HEADER_IPV4, 8, 1, 4},
      {{VOSK_HEADER_CTSL3_TAG}, VOSK_HEADER_IPV4, 8, 1, 50},
      {{VOSK_HEADER_NVGRE}, VOSK_HEADER_IPV4, 8, 1, 47},
      {{VOSK_HEADER_VXLAN}, VOSK_HEADER_IPV4, 8, 1, 253},
      {{}, VOSK_HEADER_AH, 0, 1, 253},
      {{VOSK_HEADER_TCP}, VOSK_HEADER_AH, 0, 1, 6},
      {{VOSK_HEADER_UDP}, VOSK_HEADER_AH, 0, 1, 17},
      {{VOSK_HEADER_IPV4}, VOSK_HEADER_AH, 0, 1, 0},
      {{}, VOSK_HEADER_UDP, 2, 2, 1022},
      {{VOSK_HEADER_VXLAN}, VOSK_HEADER_UDP, 0, 2, 1021},
      {{VOSK_HEADER_VXLAN}, VOSK_HEADER_UDP, 2, 2, 1023},
      {{VOSK_HEADER_RPC_CALL}, VOSK_HEADER_UDP, 0, 2, 1021},
      {{VOSK_HEADER_RPC_CALL}, VOSK_HEADER_UDP, 2, 2, 2049},
      {{VOSK_HEADER_RPC_REPLY}, VOSK_HEADER_UDP, 0, 2, 2049},
      {{VOSK_HEADER_RPC_REPLY}, VOSK_HEADER_UDP, 2, 2, 1022},
      {{VOSK_HEADER_IPV4}, VOSK_HEADER_UDP, 0, 2, 0},
      {{VOSK_HEADER_IPV4}, VOSK_HEADER_UDP, 2, 2, 0},
      {{VOSK_HEADER_RPC_REPLY}, VOSK_HEADER_TCP, 0, 2, 2049},
      {{VOSK_HEADER_RPC_REPLY}, VOSK_HEADER_TCP, 2, 2, 1022},
      {{VOSK_HEADER_RPC_CALL}, VOSK_HEADER_TCP, 0, 2, 1021},
      {{VOSK_HEADER_RPC_CALL}, VOSK_HEADER_TCP, 2, 2, 2049},
      {{VOSK_HEADER_VXLAN}, VOSK_HEADER_TCP, 2, 2, 0},
      {{}, VOSK_HEADER_SCTP, 0, 2, 1022},
      {{}, VOSK_HEADER_SCTP, 2, 2, 1021},
      {{VOSK_HEADER_RPC_REPLY}, VOSK_HEADER_SCTP, 0, 2, 2049},
      {{VOSK_HEADER_RPC_REPLY}, VOSK_HEADER_SCTP, 2, 2, 1021},
      {{VOSK_HEADER_RPC_CALL}, VOSK_HEADER_SCTP, 0, 2, 1022},
      {{VOSK_HEADER_RPC_CALL}, VOSK_HEADER_SCTP, 2, 2, 2049},
      {{VOSK_HEADER_IPV4}, VOSK_HEADER_SCTP, 0, 2, 0},
  };
  for (const StackInnerCase& c : cases) {
    // An empty inner list is reported as 0, since back() must not be called on an empty vector.
    SCOPED_TRACE(testing::Message() << "type " << c.type << " offset " << c.offset << " over "
                                    << (c.inner.empty() ? 0 : c.inner.back()));
    // Each case needs an empty stack. Leftover records would count as the header inside and would
    // soon use up the eight places.
    ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
    for (std::uint32_t t : c.inner) ASSERT_NE(Push(t), nullptr);
    VOSK_PACKET_HEADER* r = Push(c.type);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->HeaderType, c.type);
    EXPECT_EQ(c.size == 1 ? r->Header[c.offset] : StackField16(r, c.offset), c.expected);
  }
}

// Both ways of adding a header, the general push and the PTP call, return null once eight records
// are taken. The last record is checked afterwards to show that a refused push does not overwrite
// it.
TEST_F(StackTest, TheStackHoldsEightHeadersAndRefusesANinth) {
  for (int i = 0; i < 8; ++i) ASSERT_NE(Push(VOSK_HEADER_UDP), nullptr) << i;
  EXPECT_EQ(_VoskGetHeaderCount(stack()), 8u);
  EXPECT_EQ(Push(VOSK_HEADER_ETHERNET), nullptr);
  EXPECT_EQ(_VoskAddPtpHeader(node_, 1, 2), nullptr);
  EXPECT_EQ(_VoskGetHeaderCount(stack()), 8u);
  EXPECT_EQ(stack()->Headers[7].HeaderType, VOSK_HEADER_UDP);
}

TEST_F(StackTest, ACodeWithoutDefaultsReturnsTheFreeRecordUntouched) {
  ASSERT_NE(Push(VOSK_HEADER_TCP), nullptr);
  // 35 is a type code the push has no defaults for. The caller still gets the next free record,
  // but its type stays 0, so it is not counted and the next push would land on the same record.
  VOSK_PACKET_HEADER* free_record = Push(35);
  ASSERT_EQ(free_record, &stack()->Headers[1]);
  EXPECT_EQ(free_record->HeaderType, 0u);
  EXPECT_EQ(free_record->HeaderLength, 0u);
  EXPECT_EQ(_VoskGetHeaderCount(stack()), 1u);
  // The caller makes it a header by setting the type itself.
  free_record->Header[0] = 0x5A;
  // A record is in use as soon as its type is nonzero. Setting the type is enough to raise the
  // count from 1 to 2, even with HeaderLength still 0.
  free_record->HeaderType = 35;
  EXPECT_EQ(_VoskGetHeaderCount(stack()), 2u);
  // A known type over it starts from a blank image.
  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  // Plants a stray byte in a free record, well past the 8 bytes of a UDP header. The push must
  // blank it, or old bytes would leak into a later, longer use of the image.
  stack()->Headers[0].Header[40] = 0x77;
  VOSK_PACKET_HEADER* udp = Push(VOSK_HEADER_UDP);
  EXPECT_EQ(udp->Header[40], 0);
}

// Clearing resets the records but leaves the fields that belong to the packet sequence as a whole,
// so a caller can build one packet after another without setting them again.
TEST_F(StackTest, ClearingFreesEveryRecordAndKeepsThePacketState) {
  stack()->TcpSequenceNumber = 77;
  stack()->PacketCounter = 41;
  stack()->FtagWord0 = 5;
  VOSK_PACKET_HEADER* ah = Push(VOSK_HEADER_AH);
  ASSERT_NE(ah, nullptr);
  EXPECT_EQ(StackField32(ah, 8), 41u);
  VOSK_PACKET_HEADER* ipv6 = Push(VOSK_HEADER_IPV6);
  // Gives the extension fields nonzero values, so that the zero checks after clearing prove
  // something.
  ipv6->HasExtensionHeaders = 1;
  ipv6->ExtensionLength = 8;
  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  EXPECT_EQ(_VoskGetHeaderCount(stack()), 0u);
  for (const VOSK_PACKET_HEADER& r : stack()->Headers) {
    EXPECT_EQ(r.HeaderType, 0u);
    EXPECT_EQ(r.HeaderLength, 0u);
    // Byte 8 held part of the address in the IPv6 record, so a zero here shows that the image was
    // wiped and not just the type.
    EXPECT_EQ(r.Header[8], 0);
    EXPECT_EQ(r.ExtensionLength, 0u);
    EXPECT_EQ(r.HasExtensionHeaders, 0);
  }
  EXPECT_EQ(stack()->TcpSequenceNumber, 77u);
  // Still 41 after an AH push and a clear: neither one advances the counter. The caller has to do
  // that between packets.
  EXPECT_EQ(stack()->PacketCounter, 41u);
  EXPECT_EQ(stack()->FtagWord0, 5u);
  // The next packet's security headers carry the next sequence number.
  stack()->PacketCounter += 1;
  VOSK_PACKET_HEADER* esp = Push(VOSK_HEADER_ESP);
  EXPECT_EQ(StackField32(esp, 0), 1u);
  // The counter went from 41 to 42 by hand above, and ESP copies it as its sequence number. The
  // word before it is the fixed index 1.
  EXPECT_EQ(StackField32(esp, 4), 42u);
  EXPECT_EQ(esp->HeaderLength, 16u);
  EXPECT_EQ(StackField32(Push(VOSK_HEADER_TCP), 4), 77u);
}

// The expected words are drawn first and the generator is then seeded again, so the pushes see the
// same sequence. AH takes draws one and two, ESP three and four. One more rand() call in either
// push, or a changed push order, would shift the values.
TEST_F(StackTest, SecurityHeadersCarryReplayableRandomWords) {
  std::srand(1234);
  const std::uint32_t r1 = static_cast<std::uint32_t>(std::rand());
  const std::uint32_t r2 = static_cast<std::uint32_t>(std::rand());
  const std::uint32_t r3 = static_cast<std::uint32_t>(std::rand());
  const std::uint32_t r4 = static_cast<std::uint32_t>(std::rand());
  std::srand(1234);
  VOSK_PACKET_HEADER* ah = Push(VOSK_HEADER_AH);
  // AH states its length in 32-bit words less two, so 7 stands for 36 bytes.
  EXPECT_EQ(ah->Header[1], 7);
  EXPECT_EQ(StackField32(ah, 4), 1u);
  EXPECT_EQ(StackField32(ah, 12), r1);
  EXPECT_EQ(StackField32(ah, 16), r2);
  // The rest of the authentication data stays zero; just its first two words are random.
  for (std::uint32_t o = 20; o < 40; ++o) EXPECT_EQ(ah->Header[o], 0) << o;
  VOSK_PACKET_HEADER* esp = Push(VOSK_HEADER_ESP);
  EXPECT_EQ(StackField32(esp, 8), r3);
  EXPECT_EQ(StackField32(esp, 12), r4);
}

TEST_F(StackTest, PtpHeaderKeepsItsSequenceIdLowByteFirst) {
  VOSK_PACKET_HEADER* plain = Push(VOSK_HEADER_PTP);
  EXPECT_EQ(plain->Header[0], 1);
  // A plain push uses sequence id 0xABCD, stored as CD then AB. The bytes are read one at a time
  // because this field runs in the opposite order to the others in the header.
  EXPECT_EQ(plain->Header[30], 0xCD);
  EXPECT_EQ(plain->Header[31], 0xAB);
  // The second argument becomes byte 0 and the third the sequence id: 0x1234 is stored as 34 then
  // 12. The record goes to the next free place, just as with a general push.
  VOSK_PACKET_HEADER* r = _VoskAddPtpHeader(node_, 0x12, 0x1234);
  ASSERT_EQ(r, &stack()->Headers[1]);
  EXPECT_EQ(r->HeaderType, VOSK_HEADER_PTP);
  EXPECT_EQ(r->HeaderLength, 34u);
  EXPECT_EQ(r->Header[0], 0x12);
  EXPECT_EQ(r->Header[1], 2);
  EXPECT_EQ(StackField16(r, 2), 0);
  const std::uint8_t clock[8] = {0, 0, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(std::memcmp(r->Header + 20, clock, 8), 0);
  EXPECT_EQ(StackField16(r, 28), 0x0140);
  EXPECT_EQ(r->Header[30], 0x34);
  EXPECT_EQ(r->Header[31], 0x12);
  EXPECT_EQ(r->Header[32], 0);
}

TEST_F(StackTest, OtherHeadersTakeTheirImages) {
  VOSK_PACKET_HEADER* vxlan = Push(VOSK_HEADER_VXLAN);
  // The first byte flags a valid network identifier, and bytes 4 to 6 hold that identifier, 1.
  const std::uint8_t vxlan_image[8] = {0x08, 0, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(std::memcmp(vxlan->Header, vxlan_image, 8), 0);
  VOSK_PACKET_HEADER* nvgre = Push(VOSK_HEADER_NVGRE);
  EXPECT_EQ(StackField16(nvgre, 0), 0x2000);
  EXPECT_EQ(StackField16(nvgre, 2), 0x6558);
  EXPECT_EQ(StackField32(nvgre, 4), 0x00010000u);   // 00 00 01 00
  EXPECT_EQ(nvgre->HeaderLength, 8u);
  VOSK_PACKET_HEADER* ipv6 = Push(VOSK_HEADER_IPV6);
  EXPECT_EQ(StackField32(ipv6, 0), 0x60000000u);
  EXPECT_EQ(StackField16(ipv6, 4), 6);
  EXPECT_EQ(ipv6->Header[7], 64);
  EXPECT_EQ(StackField16(ipv6, 8), 0x2001);
  for (std::uint32_t o = 10; o < 24; ++o) EXPECT_EQ(ipv6->Header[o], 0) << o;
  for (std::uint32_t o = 24; o < 40; ++o) EXPECT_EQ(ipv6->Header[o], 0xFF) << o;
  EXPECT_EQ(ipv6->HeaderLength, 40u);
  VOSK_PACKET_HEADER* snap = Push(VOSK_HEADER_ETHERNET_VLAN_SNAP);
  // The LLC/SNAP bytes that end both SNAP forms. The same tail is expected here over IPv6 and
  // below on an empty stack, so its last two bytes do not follow the header inside as a plain
  // Ethernet type does.
  const std::uint8_t snap_tail[8] = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x00, 0x08};
  EXPECT_EQ(StackField16(snap, 12), 0x8100);
  EXPECT_EQ(StackField16(snap, 14), 1);
  EXPECT_EQ(StackField16(snap, 16), 8);
  EXPECT_EQ(std::memcmp(snap->Header + 18, snap_tail, 8), 0);
  // 12 address bytes, 4 of VLAN tag, 2 of length and the 8-byte tail make 26. The untagged form
  // below lacks the tag and comes to 22.
  EXPECT_EQ(snap->HeaderLength, 26u);

  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  VOSK_PACKET_HEADER* e4 = Push(VOSK_HEADER_ETHERNET_SNAP);
  EXPECT_EQ(StackField16(e4, 12), 0);
  EXPECT_EQ(std::memcmp(e4->Header + 14, snap_tail, 8), 0);
  EXPECT_EQ(e4->HeaderLength, 22u);
  std::srand(9);
  // Draws the value the SCTP push will take as its verification tag, then seeds again below so
  // that the push repeats it.
  const std::uint32_t tag = static_cast<std::uint32_t>(std::rand());
  std::srand(9);
  VOSK_PACKET_HEADER* sctp = Push(VOSK_HEADER_SCTP);
  EXPECT_EQ(StackField32(sctp, 4), tag);
  EXPECT_EQ(sctp->HeaderLength, 12u);
  EXPECT_EQ(sctp->ChunkBytes, 0u);
}

TEST_F(StackTest, FcoeHeadersCarryTheFibreChannelDefaults) {
  // Set once before the loop, since clearing keeps the counter and all four types then see 10. The
  // sequence count at offset 46 is expected to be one less, 9.
  stack()->PacketCounter = 10;
  for (std::uint32_t type : {VOSK_HEADER_FCOE_DEVICE, VOSK_HEADER_FCOE, VOSK_HEADER_FCOE_DEVICE_ALT,
                             VOSK_HEADER_FCOE_ALT}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
    VOSK_PACKET_HEADER* r = Push(type);
    // Two independent choices make the four types. The device forms carry a 64-byte device header
    // and are 128 bytes long instead of 64; the alt forms differ in byte 31.
    const bool device = type == VOSK_HEADER_FCOE_DEVICE || type == VOSK_HEADER_FCOE_DEVICE_ALT;
    const bool alt = type == VOSK_HEADER_FCOE_DEVICE_ALT || type == VOSK_HEADER_FCOE_ALT;
    EXPECT_EQ(r->HeaderLength, device ? 128u : 64u);
    EXPECT_EQ(std::memcmp(r->Header + 6, node_->MacAddress, 6), 0);
    EXPECT_EQ(StackField16(r, 16), 0x8906);
    EXPECT_EQ(r->Header[31], alt ? 13 : 14);
    EXPECT_EQ(StackField32(r, 32), 0x06000022u);
    EXPECT_EQ(StackField32(r, 36), 0x00000011u);
    EXPECT_EQ(StackField32(r, 40), 0x00290000u);
    EXPECT_EQ(r->Header[44], 0xFF);
    // The low two bits announce the size of the optional device header, and 3 means 64 bytes. This
    // has to agree with the 128-byte length.
    EXPECT_EQ(r->Header[45], device ? 3 : 0);
    EXPECT_EQ(StackField16(r, 46), 9);
    EXPECT_EQ(StackField16(r, 48), 0x0250);
    EXPECT_EQ(StackField16(r, 50), 0x0350);
    EXPECT_EQ(r->Header[56], device ? 1 : 0);
    EXPECT_EQ(r->Header[60], device ? 1 : 0);
    EXPECT_EQ(r->Header[61], 0);
    EXPECT_EQ(r->Header[114], 0);
    EXPECT_EQ(r->Header[115], device ? 1 : 0);
    EXPECT_EQ(r->Header[119], device ? 1 : 0);
    EXPECT_EQ(StackField32(r, 120), 0u);
    // Expected for the 64-byte forms too, although it lies past their HeaderLength, so the image
    // beyond that length is not all blank.
    EXPECT_EQ(r->Header[124], 0x42);
    EXPECT_EQ(r->AppendFcCrc, 1);
    EXPECT_EQ(r->DeviceHeader, device ? 1 : 0);
  }
}

// The segment size is read from the adapter at each TCP push, so a changed offload value shows up
// in the next TCP header.
TEST_F(StackTest, TcpSegmentSizeIsTheAdapterDefaultOffloadValue) {
  std::uint32_t value = 0;
  ASSERT_EQ(OxaGetOffloadValue(node_->AdapterHandle, &value), OXA_SUCCESS);
  EXPECT_EQ(Push(VOSK_HEADER_TCP)->SegmentSize, value);
  const std::uint32_t changed = 1234;
  ASSERT_EQ(OxaSetOffloadValue(node_->AdapterHandle, &changed), OXA_SUCCESS);
  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  EXPECT_EQ(Push(VOSK_HEADER_TCP)->SegmentSize, 1234u);
  // Puts the adapter's first value back, so the change does not outlast the test.
  ASSERT_EQ(OxaSetOffloadValue(node_->AdapterHandle, &value), OXA_SUCCESS);
}

TEST_F(StackTest, RpcRecordsFollowTheLengthRule) {
  VOSK_PACKET_HEADER* call = Push(VOSK_HEADER_RPC_CALL);
  const std::uint32_t words[5] = {0, 2, 100963, 4, 38};
  EXPECT_EQ(std::memcmp(call->Call.Words, words, sizeof words), 0);
  // The 52 bytes are the 28 and 24 that appear as separate parts in the sums below.
  EXPECT_EQ(call->HeaderLength, 52u);
  std::uint32_t total = 0;
  ASSERT_EQ(_VoskSumHeaderLengths(node_, &total), OXA_SUCCESS);
  EXPECT_EQ(total, 52u);
  ASSERT_NE(Push(VOSK_HEADER_TCP), nullptr);
  ASSERT_EQ(_VoskSumHeaderLengths(node_, &total), OXA_SUCCESS);
  // TCP as the next outer header adds a 4-byte mark to the RPC record: 52 + 4 + 20 = 76.
  EXPECT_EQ(total, 56u + 20u);   // the record mark over TCP
  // The records live in the stack's own array, so the pointer stays valid after later pushes.
  // These lengths are read when the sum is taken, not at the push: the total goes from 76 to 90
  // with no further push.
  call->Call.OpaqueLengthA = 5;
  call->Call.OpaqueLengthB = 6;
  ASSERT_EQ(_VoskSumHeaderLengths(node_, &total), OXA_SUCCESS);
  EXPECT_EQ(total, 5u + 1 + 6 + 2 + 28 + 24 + 4 + 20);

  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  VOSK_PACKET_HEADER* reply = Push(VOSK_HEADER_RPC_REPLY);
  EXPECT_EQ(reply->Reply.Words[0], 0u);
  EXPECT_EQ(reply->Reply.Words[1], 1u);
  EXPECT_EQ(reply->HeaderLength, 32u);
  reply->Reply.DataLength = 5;
  ASSERT_EQ(_VoskSumHeaderLengths(node_, &total), OXA_SUCCESS);
  EXPECT_EQ(total, 5u + 2 + 32);
  ASSERT_NE(Push(VOSK_HEADER_UDP), nullptr);
  ASSERT_EQ(_VoskSumHeaderLengths(node_, &total), OXA_SUCCESS);
  EXPECT_EQ(total, 39u + 8);   // no record mark over UDP

  // In the eighth place only the trailer counts.
  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  for (int i = 0; i < 7; ++i) Push(VOSK_HEADER_UDP);
  Push(VOSK_HEADER_RPC_CALL)->Call.OpaqueLengthA = 40;
  ASSERT_EQ(_VoskSumHeaderLengths(node_, &total), OXA_SUCCESS);
  // Seven UDP headers give 56 and the call gives 24, in all 80. Neither its other 28 bytes nor the
  // opaque length of 40 is counted.
  EXPECT_EQ(total, 7u * 8 + 24);
}

TEST_F(StackTest, SumOfLengthsByType) {
  // Starts at a nonzero value to show that an empty stack stores 0 rather than leaving the
  // variable alone.
  std::uint32_t total = 99;
  ASSERT_EQ(_VoskSumHeaderLengths(node_, &total), OXA_SUCCESS);
  EXPECT_EQ(total, 0u);
  Push(VOSK_HEADER_ESP);
  Push(VOSK_HEADER_IPV4);
  Push(VOSK_HEADER_ETHERNET);
  ASSERT_EQ(_VoskSumHeaderLengths(node_, &total), OXA_SUCCESS);
  EXPECT_EQ(total, 16u + 6 + 20 + 14);   // ESP counts its trailer
  // On an empty stack, preset 36 answers 54. With records present the preset number is ignored and
  // the sum, 22 + 20 + 14 = 56, is returned.
  EXPECT_EQ(_VoskGetHeaderLength(node_, 36), 56u);   // the stack's, not the preset's

  // An SCTP record sets the running total to its own length with chunks.
  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  Push(VOSK_HEADER_SCTP)->ChunkBytes = 100;
  Push(VOSK_HEADER_IPV4);
  ASSERT_EQ(_VoskSumHeaderLengths(node_, &total), OXA_SUCCESS);
  // SCTP contributes 12 + 100 = 112, and the IPv4 header outside it is added as usual.
  EXPECT_EQ(total, 112u + 20);
  // A 128-byte FCoE record sets it to 128; the 64-byte form adds 64.
  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  Push(VOSK_HEADER_UDP);
  Push(VOSK_HEADER_FCOE_DEVICE);
  Push(VOSK_HEADER_FCOE);
  ASSERT_EQ(_VoskSumHeaderLengths(node_, &total), OXA_SUCCESS);
  // The order matters: UDP brings the total to 8, the device form replaces that with 128, and the
  // 64-byte form adds to it for 192.
  EXPECT_EQ(total, 128u + 64);

  // A record of an unknown type: "Header Type Invalid", the total still stored.
  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  Push(VOSK_HEADER_UDP);
  // Setting the type claims record 1, so the IPv4 push below goes to record 2 instead of reusing
  // it.
  Push(35)->HeaderType = 35;
  // A large length that would stand out in the total if the unknown record were added.
  stack()->Headers[1].HeaderLength = 1000;
  Push(VOSK_HEADER_IPV4);
  total = 0;
  EXPECT_EQ(_VoskSumHeaderLengths(node_, &total), 0xC86B6013u);
  // 8 for UDP and 20 for IPv4. The walk goes on past the bad record and skips its 1000 bytes.
  EXPECT_EQ(total, 28u);
  // This call returns no status, so the caller gets the partial sum with no sign of the unknown
  // type.
  EXPECT_EQ(_VoskGetHeaderLength(node_, 1), 28u);
}

// With no records in use, the length comes from a table keyed by preset number, and numbers
// without an entry give 0.
TEST_F(StackTest, EmptyStackAnswersThePresetHeaderLength) {
  struct Case {
    std::uint32_t type;
    std::uint16_t length;
  };
  const Case cases[] = {{1, 14}, {3, 14}, {29, 14}, {2, 48},  {4, 22},   {5, 74},   {6, 54},   {32, 54},
                        {36, 54}, {7, 62}, {12, 62}, {24, 62}, {38, 62}, {8, 42},  {37, 42},  {9, 50},
                        {10, 128}, {22, 128}, {11, 64}, {23, 64}, {13, 104}, {18, 104}, {14, 92}, {15, 96},
                        {16, 112}, {17, 100}, {25, 18}, {26, 26}, {27, 0},  {0, 0},   {31, 0},  {255, 0},
                        {19, 40 + 6}, {21, 40 + 6}, {20, 54 + 6}, {48, 28 + 6}, {51, 28 + 6}, {50, 42 + 6}};
  // The five open presets add record 0's length (set here on the free record).
  stack()->Headers[0].HeaderLength = 6;
  for (const Case& c : cases) EXPECT_EQ(_VoskGetHeaderLength(node_, c.type), c.length) << c.type;
  stack()->Headers[0].HeaderLength = 0;
}

// The index names the place of the outer header, and the answer describes the record just inside
// it, at index - 1. Index 1 looks at record 0, IPv4, and gives 0x0800 and protocol 4.
TEST_F(StackTest, InnerHeaderLookupsByIndex) {
  Push(VOSK_HEADER_IPV4);   // 0
  Push(VOSK_HEADER_IPV6);   // 1
  Push(VOSK_HEADER_TCP);    // 2
  Push(VOSK_HEADER_UDP);    // 3
  Push(VOSK_HEADER_PTP);    // 4
  Push(VOSK_HEADER_SCTP);   // 5
  Push(VOSK_HEADER_ESP);    // 6
  Push(VOSK_HEADER_IPV4);   // 7
  struct Case {
    std::uint32_t index;
    std::uint16_t ether_type;
    std::uint8_t protocol;
    std::uint16_t tag_inner;
  };
  // Index 0 has nothing inside and gets the fallbacks. Index 8, one past the last record, still
  // gives protocol 4 for record 7, while the other two lookups already fall back there. The tag
  // lookup answers with an EtherType for IP, a protocol number for TCP and UDP, and 0 otherwise.
  const Case cases[] = {{0, 0x8888, 253, 0},      {1, 0x0800, 4, 0x0800},  {2, 0x86DD, 41, 0x86DD},
                        {3, 0x8888, 6, 6},        {4, 0x8888, 17, 17},     {5, 0x88F7, 253, 0},
                        {6, 0x8888, 132, 0},      {7, 0x8888, 50, 0},      {8, 0x8888, 4, 0},
                        {9, 0x8888, 253, 0},      {100, 0x8888, 253, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(_VoskGetEtherTypeForInnerHeader(node_, c.index), c.ether_type);
    EXPECT_EQ(_VoskGetIpProtocolForInnerHeader(node_, c.index), c.protocol);
    EXPECT_EQ(_VoskGetTagInnerType(node_, c.index), c.tag_inner);
  }
  // A null node gives the same answers as an index with nothing inside, so these values alone do
  // not reveal a bad argument.
  EXPECT_EQ(_VoskGetEtherTypeForInnerHeader(nullptr, 1), 0x8888);
  EXPECT_EQ(_VoskGetIpProtocolForInnerHeader(nullptr, 1), 253);
  EXPECT_EQ(_VoskGetTagInnerType(nullptr, 1), 0);
}

TEST_F(StackTest, NodesWithoutAStackBuildNothing) {
  // Value-initialised, so the stack pointer is null. The node never went through the fixture's
  // open.
  VOSK_ADAPTER_NODE bare{};
  EXPECT_EQ(_VoskAddPacketHeader(&bare, VOSK_HEADER_ETHERNET), nullptr);
  EXPECT_EQ(_VoskAddPtpHeader(&bare, 1, 1), nullptr);
  // A node without a stack has nothing to clear, which counts as success; a null node is a
  // parameter error below.
  EXPECT_EQ(_VoskClearPacketHeaders(&bare), OXA_SUCCESS);
  EXPECT_EQ(_VoskGetHeaderCount(nullptr), 0u);
  // Preset 36 gives 54 on an empty stack but 0 when there is no stack at all.
  EXPECT_EQ(_VoskGetHeaderLength(&bare, 36), 0u);
  std::uint32_t total = 5;
  EXPECT_EQ(_VoskSumHeaderLengths(&bare, &total), OXA_SUCCESS);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(_VoskAddPacketHeader(nullptr, VOSK_HEADER_ETHERNET), nullptr);
  EXPECT_EQ(_VoskClearPacketHeaders(nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskSumHeaderLengths(nullptr, &total), OXA_INVALID_PARAMETER);
  // Unlike clearing and summing, allocation accepts a null node and reports success.
  EXPECT_EQ(_VoskAllocatePacketHeaderStack(nullptr), OXA_SUCCESS);
  // A fresh stack: counter 1, no records.
  ASSERT_EQ(_VoskAllocatePacketHeaderStack(&bare), OXA_SUCCESS);
  ASSERT_NE(bare.PacketHeaderStack, nullptr);
  EXPECT_EQ(bare.PacketHeaderStack->PacketCounter, 1u);
  EXPECT_EQ(bare.PacketHeaderStack->TcpSequenceNumber, 0u);
  EXPECT_EQ(_VoskGetHeaderCount(bare.PacketHeaderStack), 0u);
  // The test allocated this stack on a local node, so it must also free it.
  OxaFreeMemory(bare.PacketHeaderStack, "packet_stack_test", __LINE__);
}

}  // namespace
