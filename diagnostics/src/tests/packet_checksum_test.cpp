// Checksums and frame CRCs of built test frames, checked on the wire bytes by
// a plain one's-complement sum and a bitwise CRC written here: IPv4 header
// checksums (with options), TCP and UDP checksums and seeds, the SCTP CRC
// behind plain and VLAN-tagged Ethernet, FCS and FC CRCs, the Ethernet
// header length, the transport search and the inner frame of tunnels.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "diagnostics/src/tests/packet_txrx_node.h"
#include "diagnostics/src/tests/packet_wire_reference.h"
#include "diagnostics/src/voskpacket_checksum.h"
#include "diagnostics/src/voskpacket_order.h"
#include "diagnostics/src/voskpacket_sctp.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Test frames are built in host order, so a 16-bit field goes in low byte first: 0x0800 becomes 00
// 08 and turns into 08 00 once ToWire has run. There is no range check; at + 1 must lie inside the
// frame.
void PutLe16(Bytes& f, std::size_t at, std::uint16_t v) {
  f[at] = static_cast<std::uint8_t>(v);
  f[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void PutLe32(Bytes& f, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Reads a field after ToWire has put it in network order. GetLe16 is its counterpart for frames
// still in host order, and for CRC fields, which are stored low byte first.
std::uint16_t GetBe16(const Bytes& f, std::size_t at) { return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]); }
std::uint16_t GetLe16(const Bytes& f, std::size_t at) { return static_cast<std::uint16_t>(f[at] | f[at + 1] << 8); }

// The one's-complement sum of the bytes (see packet_wire::OnesSum).
std::uint32_t OnesSum(const Bytes& bytes, std::uint32_t sum = 0) {
  return packet_wire::OnesSum(bytes.data(), bytes.size(), sum);
}
// Copies the bytes, so a caller may change the slice without touching the frame. from + count must
// not exceed the frame size.
Bytes Slice(const Bytes& f, std::size_t from, std::size_t count) {
  return Bytes(f.begin() + from, f.begin() + from + count);
}

TEST(PacketChecksumHelpers, OnesSumMatchesTheRfc1071Example) {
  // Checks the reference sum itself, since the checksum tests below rely on it: 0001 + F203 + F4F5
  // + F6F7 = 2DDF0, and folding the carry gives DDF0 + 2 = DDF2.
  EXPECT_EQ(OnesSum({0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}), 0xDDF2u);
}

// Builds a host-order frame and, beside it, the header records on the shared node_ that drive the
// checksum code. Records go on innermost first: transport, then network, then Ethernet. The usual
// order is records and bytes, Recompute on the host-order frame, ToWire, then checks on the wire
// bytes. Tests that loop call SetUp again in each pass, because Push appends at the current record
// count and would otherwise stack onto the previous pass.
class PacketChecksum : public PacketTxrxNodeTest {
 protected:
  // Host-order Ethernet header (plain or VLAN-tagged) at 0.
  static std::size_t Ethernet(Bytes& f, std::uint16_t type, bool vlan) {
    // Broadcast destination, then source bytes 0x16 to 0x1B.
    for (int i = 0; i < 6; ++i) f[i] = 0xFF;
    for (int i = 6; i < 12; ++i) f[i] = static_cast<std::uint8_t>(0x10 + i);
    // Besides writing bytes this appends the Ethernet record, so it has to be called after the
    // transport and network records are pushed.
    if (!vlan) {
      PutLe16(f, 12, type);
      Record(RecordCount(), VOSK_HEADER_ETHERNET, 14);
      return 14;
    }
    // The tag moves the real type from 12 to 16, behind tag type 0x8100 and tag word 5 (VLAN 5,
    // priority 0), and makes the header 4 bytes longer.
    PutLe16(f, 12, 0x8100);
    PutLe16(f, 14, 0x0005);
    PutLe16(f, 16, type);
    Record(RecordCount(), VOSK_HEADER_ETHERNET_VLAN, 18);
    return 18;
  }
  // Host-order IPv4 header of 20 bytes plus wire-order options.
  static void Ipv4(Bytes& f, std::size_t at, std::uint8_t protocol, std::uint16_t total,
                   const Bytes& options = {}) {
    // The header length counts 4-byte words, so the options must be a multiple of 4 bytes: none
    // gives 5, 4 bytes give 6, 8 bytes give 7.
    const std::uint8_t ihl = static_cast<std::uint8_t>(5 + options.size() / 4);
    // Version and header length sit in the high byte of the word, which is stored second until
    // ToWire swaps it to the front. The low byte, the type of service, is 0.
    PutLe16(f, at, static_cast<std::uint16_t>((0x40 | ihl) << 8));
    PutLe16(f, at + 2, total);
    PutLe16(f, at + 4, 0x1234);
    PutLe16(f, at + 8, static_cast<std::uint16_t>(0x4000 | protocol));   // TTL 64
    PutLe32(f, at + 12, 0xC0A80001);
    PutLe32(f, at + 16, 0x0A000102);
    // The empty case is skipped because an empty vector may hand memcpy a null pointer.
    if (!options.empty()) std::memcpy(f.data() + at + 20, options.data(), options.size());
  }
  static std::uint32_t RecordCount() { return _VoskGetHeaderCount(node_->PacketHeaderStack); }
  // Returns the new record by reference so that a test can set its checksum flags in the same
  // statement.
  static VOSK_PACKET_HEADER& Push(std::uint32_t type, std::uint32_t length) {
    return Record(RecordCount(), type, length);
  }
  static OXA_STATUS Recompute(Bytes& f, std::uint32_t& length) {
    // Starts at record 0 and so covers the whole stack. length goes in as the frame size and may
    // come back changed, for instance when a frame check sequence is appended.
    return _VoskRecomputePacketChecksums(node_, RecordCount(), 0, f.data(), &length);
  }
  static void ToWire(Bytes& f) {
    // Call it once per frame, after Recompute, which works on host-order fields. A failing ASSERT
    // here leaves only this helper, not the test that called it.
    ASSERT_EQ(_VoskConvertPacketHeaderByteOrder(node_, RecordCount(), f.data()), OXA_SUCCESS);
  }
};

TEST_F(PacketChecksum, Ipv4HeaderChecksumMakesTheWireHeaderSumToAllOnes) {
  // No options, then 4 and 8 bytes of them, for headers of 20, 24 and 28 bytes.
  for (const Bytes& options : {Bytes{}, Bytes{0x94, 0x04, 0x00, 0x00}, Bytes{0x07, 0x07, 0x04, 0x0A, 0x00, 0x00, 0x01, 0x00}}) {
    SetUp();
    const std::uint32_t ipLength = 20 + static_cast<std::uint32_t>(options.size());
    Bytes f(14 + ipLength + 8, 0);
    Push(VOSK_HEADER_UDP, 8).ComputeChecksum = 0;
    Push(VOSK_HEADER_IPV4, ipLength).ComputeChecksum = 1;
    Ethernet(f, 0x0800, false);
    Ipv4(f, 14, 17, static_cast<std::uint16_t>(ipLength + 8), options);
    // The UDP length field: a bare 8-byte header without payload.
    PutLe16(f, 14 + ipLength + 4, 8);
    std::uint32_t length = static_cast<std::uint32_t>(f.size());
    ASSERT_EQ(Recompute(f, length), OXA_SUCCESS);
    ToWire(f);
    // The checksum is the complement of the sum of the other words, so adding it back gives
    // 0xFFFF. A sum that missed the options would fail here.
    EXPECT_EQ(OnesSum(Slice(f, 14, ipLength)), 0xFFFFu) << options.size();
    // Expects 0x45, 0x46 and 0x47, which also shows that the version byte has moved to the front.
    EXPECT_EQ(f[14], 0x45 + options.size() / 4);
  }
}

TEST_F(PacketChecksum, Ipv4HeaderOfTheExampleGetsItsChecksum) {
  // 45 00 00 1C 00 00 00 00 FF 11 <checksum> C0 A8 00 01 FF FF FF FF on the wire.
  Bytes f(14 + 28, 0);
  Push(VOSK_HEADER_UDP, 8).ComputeChecksum = 0;
  Push(VOSK_HEADER_IPV4, 20).ComputeChecksum = 1;
  Ethernet(f, 0x0800, false);
  PutLe16(f, 14, 0x4500);
  PutLe16(f, 16, 0x001C);
  PutLe16(f, 22, 0xFF11);
  PutLe32(f, 26, 0xC0A80001);
  PutLe32(f, 30, 0xFFFFFFFF);
  std::uint32_t length = 42;
  ASSERT_EQ(Recompute(f, length), OXA_SUCCESS);
  ToWire(f);
  const Bytes wire = {0x45, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x11};
  EXPECT_EQ(Slice(f, 14, 10), wire);
  // 4500 + 001C + FF11 + C0A8 + 0001 + FFFF + FFFF = 404D4; folded that is 04D8, and its
  // complement is FB27.
  EXPECT_EQ(GetBe16(f, 24), 0xFB27u);   // the complement of the words summed by hand
  EXPECT_EQ(OnesSum(Slice(f, 14, 20)), 0xFFFFu);
}

// The pseudo-header sum of an IPv4 frame on the wire: addresses, protocol, length.
std::uint32_t PseudoIpv4(const Bytes& wire, std::size_t ip, std::uint8_t protocol, std::uint32_t length) {
  // The addresses are read from the frame as wire bytes, so ToWire must have run. The length is
  // passed in rather than read, which lets a caller leave it out of the sum by giving 0.
  return packet_wire::PseudoIpv4Sum(wire.data() + ip, protocol, length);
}

TEST_F(PacketChecksum, TcpChecksumCoversOptionsAndAnOddPayload) {
  for (std::size_t optionBytes : {0u, 4u}) {
    SetUp();
    const std::uint32_t tcpHeader = 20 + static_cast<std::uint32_t>(optionBytes);
    const std::uint32_t payload = 7;   // odd: the last byte is the high byte of a word
    Bytes f(14 + 20 + tcpHeader + payload, 0);
    Push(VOSK_HEADER_TCP, tcpHeader).OffloadKind = VOSK_TCP_CHECKSUM_FULL;
    Push(VOSK_HEADER_IPV4, 20).ComputeChecksum = 1;
    Ethernet(f, 0x0800, false);
    Ipv4(f, 14, 6, static_cast<std::uint16_t>(20 + tcpHeader + payload));
    const std::size_t tcp = 34;
    PutLe16(f, tcp, 1021);
    PutLe16(f, tcp + 2, 1022);
    PutLe32(f, tcp + 4, 0x01020304);
    // The header length in words fills the top 4 bits: 20 bytes give 0x5018, 24 bytes give 0x6018.
    // The low bits 0x18 are the PSH and ACK flags.
    PutLe16(f, tcp + 12, static_cast<std::uint16_t>((tcpHeader / 4) << 12 | 0x18));
    PutLe16(f, tcp + 14, 0xFFFF);
    if (optionBytes != 0) {   // MSS 1460 in wire order
      f[tcp + 20] = 0x02;
      f[tcp + 21] = 0x04;
      f[tcp + 22] = 0x05;
      f[tcp + 23] = 0xB4;
    }
    // The payload bytes run from 0xA0 to 0xEE with none of them zero, so a dropped byte, the odd
    // last one included, changes the sum.
    for (std::uint32_t i = 0; i < payload; ++i) f[tcp + tcpHeader + i] = static_cast<std::uint8_t>(0xA0 + i * 13);
    std::uint32_t length = static_cast<std::uint32_t>(f.size());
    ASSERT_EQ(Recompute(f, length), OXA_SUCCESS);
    ToWire(f);
    const std::uint32_t tcpLength = tcpHeader + payload;
    // The segment is 27 or 31 bytes long and is summed with its checksum field in place, on top of
    // the pseudo-header, so a correct checksum brings the total to 0xFFFF.
    EXPECT_EQ(OnesSum(Slice(f, tcp, tcpLength), PseudoIpv4(f, 14, 6, tcpLength)), 0xFFFFu) << optionBytes;
  }
}

TEST_F(PacketChecksum, TcpSeedsHoldThePseudoHeaderSum) {
  struct Case {
    std::uint32_t kind;
    bool withLength;
  };
  // The two kinds differ only in whether the TCP length, 20 + 10 = 30, is part of the seed.
  for (const Case& c : {Case{VOSK_TCP_CHECKSUM_SEED, true}, Case{VOSK_TCP_CHECKSUM_SEED_NO_LENGTH, false}}) {
    SetUp();
    Bytes f(14 + 20 + 20 + 10, 0);
    Push(VOSK_HEADER_TCP, 20).OffloadKind = c.kind;
    Push(VOSK_HEADER_IPV4, 20).ComputeChecksum = 0;
    Ethernet(f, 0x0800, false);
    Ipv4(f, 14, 6, 50);
    PutLe16(f, 34 + 12, 0x5000);
    f[60] = 0x77;   // payload takes no part in a seed
    std::uint32_t length = static_cast<std::uint32_t>(f.size());
    ASSERT_EQ(Recompute(f, length), OXA_SUCCESS);
    ToWire(f);
    // The wire field carries the uncomplemented sum.
    EXPECT_EQ(GetBe16(f, 34 + 16), PseudoIpv4(f, 14, 6, c.withLength ? 30 : 0)) << c.kind;
  }
}

TEST_F(PacketChecksum, UdpChecksumOverIpv4AndIpv6AndItsZeroCase) {
  // IPv4, a checksum that folds to 0 is sent as 0xFFFF.
  Bytes f(14 + 20 + 8 + 6, 0);
  Push(VOSK_HEADER_UDP, 8).ComputeChecksum = 1;
  Push(VOSK_HEADER_IPV4, 20).ComputeChecksum = 1;
  Ethernet(f, 0x0800, false);
  Ipv4(f, 14, 17, 34);
  PutLe16(f, 34, 1021);
  PutLe16(f, 36, 1022);
  PutLe16(f, 38, 14);
  f[42] = 0x12;
  f[43] = 0x34;
  // Choose the last payload word so that everything sums to 0xFFFF.
  Bytes probe = f;
  // The copy is converted to wire order to measure the sum of everything but the last payload
  // word; f itself stays in host order for the real run.
  std::uint32_t probeLength = static_cast<std::uint32_t>(probe.size());
  ASSERT_EQ(Recompute(probe, probeLength), OXA_SUCCESS);
  ToWire(probe);
  // The checksum just computed must not count towards the rest, so it is cleared before summing.
  probe[40] = probe[41] = 0;
  const std::uint32_t rest = OnesSum(Slice(probe, 34, 14), PseudoIpv4(probe, 14, 17, 14));
  // The rest comes to 0xE607 here, so the word is 0x19F8 and the full sum is 0xFFFF. Its
  // complement is 0, which in a UDP header would mean that no checksum was made.
  const std::uint16_t word = static_cast<std::uint16_t>(0xFFFF - rest);
  // Payload is not swapped by ToWire, so the word goes in high byte first. It starts 12 bytes into
  // the datagram, an even offset, and so counts as one word of the sum.
  f[46] = static_cast<std::uint8_t>(word >> 8);
  f[47] = static_cast<std::uint8_t>(word);
  std::uint32_t length = static_cast<std::uint32_t>(f.size());
  ASSERT_EQ(Recompute(f, length), OXA_SUCCESS);
  ToWire(f);
  EXPECT_EQ(GetBe16(f, 40), 0xFFFFu);

  // IPv6: the sum over the pseudo-header and the datagram is all ones.
  SetUp();
  // Ethernet to 14, IPv6 to 54, UDP to 62 and 5 payload bytes, an odd count again. The length
  // fields at 18 and 58 both hold 8 + 5 = 13.
  Bytes g(14 + 40 + 8 + 5, 0);
  Push(VOSK_HEADER_UDP, 8).ComputeChecksum = 1;
  Push(VOSK_HEADER_IPV6, 40);
  Ethernet(g, 0x86DD, false);
  PutLe32(g, 14, 0x60000000);
  PutLe16(g, 18, 13);
  // Next header and hop limit are set as single bytes at their wire places, unlike the IPv4 TTL
  // and protocol, which Ipv4 writes as one swapped word.
  g[20] = 17;
  g[21] = 64;
  // Fills both addresses, 22 to 53, with 16 different words. The last two overflow 16 bits and are
  // cut: for i = 15 the sum 0x12000 is stored as 0x2000.
  for (int i = 0; i < 16; ++i) PutLe16(g, 22 + 2 * (i % 16), static_cast<std::uint16_t>(0x2001 + i * 0x1111));
  PutLe16(g, 54, 1021);
  PutLe16(g, 56, 1022);
  PutLe16(g, 58, 13);
  for (int i = 0; i < 5; ++i) g[62 + i] = static_cast<std::uint8_t>(0xC3 + i);
  std::uint32_t glength = static_cast<std::uint32_t>(g.size());
  ASSERT_EQ(Recompute(g, glength), OXA_SUCCESS);
  ToWire(g);
  EXPECT_EQ(OnesSum(Slice(g, 54, 13), packet_wire::PseudoIpv6Sum(g.data() + 14, 17, 13)), 0xFFFFu);
}

TEST_F(PacketChecksum, UdpWithoutChecksumCarriesTheSeed) {
  Bytes f(14 + 20 + 8 + 4, 0);
  Push(VOSK_HEADER_UDP, 8).ComputeChecksum = 0;
  Push(VOSK_HEADER_IPV4, 20).ComputeChecksum = 1;
  Ethernet(f, 0x0800, false);
  Ipv4(f, 14, 17, 32);
  PutLe16(f, 38, 12);
  // A non-zero payload byte that would show up in the field if the payload were summed.
  f[42] = 0x99;
  std::uint32_t length = static_cast<std::uint32_t>(f.size());
  ASSERT_EQ(Recompute(f, length), OXA_SUCCESS);
  ToWire(f);
  // Addresses, protocol 17 and length 12 sum to 0xCBC8, stored without complement.
  EXPECT_EQ(GetBe16(f, 40), PseudoIpv4(f, 14, 17, 12));
}

TEST_F(PacketChecksum, SctpCrcIsTheComplementedCrc32cLowByteFirstBehindPlainAndVlanEthernet) {
  for (bool vlan : {false, true}) {
    SetUp();
    const std::size_t l3 = vlan ? 18 : 14;
    // The reference is used again after further records are pushed, so records must keep their
    // place in the stack.
    VOSK_PACKET_HEADER& sctp = Push(VOSK_HEADER_SCTP, 12);
    sctp.ChunkCount = 0;
    sctp.ChunkBytes = 0;
    const std::uint8_t data[5] = {1, 2, 3, 4, 5};
    // The SCTP record has to be on the stack first, since the chunk is gathered in its Chunks
    // buffer. The 5 data bytes are padded to 8, and with 16 bytes of chunk header that makes 24.
    ASSERT_EQ(_VoskAppendSctpChunk(node_, 3, 0, data, 5), 24u);
    Push(VOSK_HEADER_IPV4, 20).ComputeChecksum = 1;
    Bytes f(l3 + 20 + 12 + 24, 0);
    Ethernet(f, 0x0800, vlan);
    Ipv4(f, l3, 132, 56);
    const std::size_t at = l3 + 20;
    PutLe16(f, at, 1022);
    PutLe16(f, at + 2, 1021);
    PutLe32(f, at + 4, 0xCAFEF00D);   // verification tag
    // A non-zero old value shows that the field is cleared before the CRC is taken; otherwise the
    // result would depend on it.
    PutLe32(f, at + 8, 0xDEADBEEF);   // stale checksum
    std::memcpy(f.data() + at + 12, sctp.Chunks, 24);
    std::uint32_t length = static_cast<std::uint32_t>(f.size());
    ASSERT_EQ(Recompute(f, length), OXA_SUCCESS);
    // The record's checksum word holds what the host-order frame holds.
    EXPECT_EQ(std::memcmp(sctp.Header + 8, f.data() + at + 8, 4), 0) << vlan;
    ToWire(f);
    EXPECT_EQ(OnesSum(Slice(f, l3, 20)), 0xFFFFu) << vlan;
    EXPECT_EQ(GetBe16(f, at + 4), 0xCAFEu) << vlan;   // the tag is left alone
    Bytes packet = Slice(f, at, 36);
    // Read low byte first, the order in which the CRC is stored, unlike the other header fields on
    // the wire.
    const std::uint32_t stored = static_cast<std::uint32_t>(packet[8] | packet[9] << 8 | packet[10] << 16 | packet[11] << 24);
    // The CRC is defined over the packet with its checksum field zero, so the copy is cleared
    // after the stored value has been taken out.
    std::memset(packet.data() + 8, 0, 4);
    EXPECT_EQ(stored, packet_wire::Crc32c(packet.data(), packet.size())) << vlan;
  }
}

TEST_F(PacketChecksum, SctpCrcDisabledOrPastTheFramePlacesNoField) {
  Bytes f(64, 0);
  f[12] = 0x08;   // network order: IPv4 behind 14 bytes
  std::uint16_t field = 7;
  // A last argument of 0 turns the CRC off. The preset 7 shows that field is reset even then.
  EXPECT_EQ(_VoskComputeSctpCrc(node_, f.data(), &field, 64, 0), 0u);
  EXPECT_EQ(field, 0u);
  // The common header must fit: 14 + 20 + 12 bytes.
  field = 7;
  (void)_VoskComputeSctpCrc(node_, f.data(), &field, 45, 1);
  EXPECT_EQ(field, 0u);
  f[34 + 8] = 0x55;
  // With exactly 46 bytes the CRC covers just the 12-byte common header. The 0x55 set above lies
  // in its checksum field, so equality with twelve zero bytes proves that the field was cleared
  // first.
  EXPECT_EQ(_VoskComputeSctpCrc(node_, f.data(), &field, 46, 1), _VoskComputeSctpCrc32c(std::vector<std::uint8_t>(12, 0).data(), 12));
  EXPECT_EQ(field, 42u);
  EXPECT_EQ(f[42], 0);   // the checksum field is zeroed first
}

TEST_F(PacketChecksum, ALongTagHeaderSetsTheLayer3Offset) {
  // A CTSL2 tag takes the Ethernet header's place, a 16-byte one (no VLAN
  // tags) as well as a longer one; the frame's type field is not read.
  for (std::uint32_t tag : {24u, 16u}) {
    SetUp();
    Push(VOSK_HEADER_UDP, 8).ComputeChecksum = 0;
    Push(VOSK_HEADER_IPV4, 20).ComputeChecksum = 1;
    // Pushed last, where the Ethernet record normally goes, so its length becomes the offset of
    // the IPv4 header.
    Push(VOSK_HEADER_CTSL2_TAG, tag);
    const std::size_t l3 = tag;
    Bytes f(l3 + 28, 0);
    PutLe16(f, 12, 0x0800);
    Ipv4(f, l3, 17, 28);
    PutLe16(f, l3 + 24, 8);
    std::uint16_t field = 0;
    // The function returns the checksum and the place for it but leaves the writing to the caller.
    // With a 24-byte tag the place is 34, with a 16-byte one 26.
    const std::uint16_t sum = _VoskComputeIpv4HeaderChecksum(node_, f.data(), &field);
    EXPECT_EQ(field, l3 + 10) << tag;
    PutLe16(f, field, sum);
    // Host order: each field read low byte first is its wire word.
    std::uint32_t total = 0;
    // The two halves of a 32-bit address come out exchanged when read this way, which does not
    // matter because the sum is independent of word order.
    for (std::size_t i = 0; i < 20; i += 2) total += GetLe16(f, l3 + i);
    while (total >> 16) total = (total & 0xFFFF) + (total >> 16);
    EXPECT_EQ(total, 0xFFFFu) << tag;
  }
}

TEST_F(PacketChecksum, FrameCheckSequenceIsAppendedLowByteFirst) {
  // The buffer holds 4 bytes more than the frame length passed in, room for the sequence that is
  // written behind it.
  Bytes f(60 + 4, 0);
  Push(VOSK_HEADER_ETHERNET, 14).AppendFcs = 1;
  Ethernet(f, 0x0800, false);
  RecordCount();
  node_->PacketHeaderStack->Headers[1].HeaderType = 0;   // Ethernet() pushed a second record
  for (int i = 14; i < 60; ++i) f[i] = static_cast<std::uint8_t>(i);
  std::uint32_t length = 60;
  ASSERT_EQ(_VoskRecomputePacketChecksums(node_, 1, 0, f.data(), &length), OXA_SUCCESS);
  EXPECT_EQ(length, 64u);
  // The CRC covers the 60 frame bytes and not the 4 appended ones.
  const std::uint32_t crc = packet_wire::Crc32(f.data(), 60);
  EXPECT_EQ(f[60], crc & 0xFF);
  EXPECT_EQ(f[61], (crc >> 8) & 0xFF);
  EXPECT_EQ(f[62], (crc >> 16) & 0xFF);
  EXPECT_EQ(f[63], crc >> 24);
}

TEST_F(PacketChecksum, FcoeFramesGetTheirFcCrcAndFcs) {
  struct Case {
    std::uint32_t type;
    std::uint8_t device;
    std::uint32_t from, count, at;
  };
  // The FC CRC covers count bytes from offset 32 and is stored right behind them: 32 + 24 = 56, or
  // 32 + 88 = 120 with the device header. Both places are the record length, 64 or 128, minus 8.
  for (const Case& c : {Case{VOSK_HEADER_FCOE, 0, 32, 24, 56}, Case{VOSK_HEADER_FCOE_DEVICE_ALT, 1, 32, 88, 120}}) {
    SetUp();
    VOSK_PACKET_HEADER& fcoe = Record(0, c.type, c.device ? 128 : 64);
    fcoe.AppendFcCrc = 1;
    fcoe.AppendFcs = 1;
    fcoe.DeviceHeader = c.device;
    Bytes f(200, 0);
    for (std::size_t i = 0; i < 196; ++i) f[i] = static_cast<std::uint8_t>(i * 5);
    std::uint32_t length = 196;
    ASSERT_EQ(_VoskRecomputePacketChecksums(node_, 1, 0, f.data(), &length), OXA_SUCCESS);
    EXPECT_EQ(length, 196u);   // the FCS of an FCoE frame does not grow it
    const std::uint32_t fc = packet_wire::Crc32(f.data() + c.from, c.count);
    EXPECT_EQ(static_cast<std::uint32_t>(GetLe16(f, c.at) | GetLe16(f, c.at + 2) << 16), fc) << c.type;
    // Taken over the frame with the FC CRC already in it, so the FC CRC has to be written before
    // the FCS is computed.
    const std::uint32_t fcs = packet_wire::Crc32(f.data(), 196);
    EXPECT_EQ(static_cast<std::uint32_t>(GetLe16(f, 196) | GetLe16(f, 198) << 16), fcs) << c.type;
  }
}

TEST_F(PacketChecksum, RefusedCountsAndUnplacedFields) {
  Bytes f(64, 0);
  std::uint32_t length = 64;
  Record(0, VOSK_HEADER_TCP, 20);
  // Record counts 0 and 9 are refused with status 1, before the length is touched.
  EXPECT_EQ(_VoskRecomputePacketChecksums(node_, 0, 0, f.data(), &length), 1u);
  EXPECT_EQ(_VoskRecomputePacketChecksums(node_, 9, 0, f.data(), &length), 1u);
  EXPECT_EQ(length, 64u);
  // TCP behind an EtherType that is neither IPv4 nor IPv6: no field.
  Record(1, VOSK_HEADER_ETHERNET, 14);
  PutLe16(f, 12, 0x0800);
  // This is the high byte of the host-order word at 14, where the version nibble is looked for.
  // The type field alone says IPv4, but version 7 leaves the TCP header without a place.
  f[15] = 0x75;   // version 7
  EXPECT_EQ(_VoskRecomputePacketChecksums(node_, 2, 0, f.data(), &length), 0xC86A0002u);
  EXPECT_EQ(length, 0u);
  // Starting at the Ethernet record skips the TCP one.
  length = 64;
  // The fourth argument is the first record to handle. The length had to be set again because the
  // failed call cleared it.
  EXPECT_EQ(_VoskRecomputePacketChecksums(node_, 2, 1, f.data(), &length), OXA_SUCCESS);
  EXPECT_EQ(length, 64u);
}

TEST(PacketEthernetLength, FromTheTypeAndLengthFields) {
  struct Case {
    std::uint16_t at12;
    std::uint8_t at14;
    std::uint16_t at16;
    std::uint8_t at18;
    std::uint16_t length;
  };
  // Values up to 1500 at the type position are lengths, and only then does 0xAA behind them add 8
  // bytes of LLC/SNAP: 14 + 8 = 22, or 18 + 8 = 26 with a tag. Type 0x0800 with the same 0xAA
  // stays at 14. Type 0x88F7 adds 34 bytes: 48 plain, 52 tagged.
  const std::vector<Case> cases = {
      {1500, 0xAA, 0, 0, 22}, {46, 0x00, 0, 0, 14},      {0x0800, 0xAA, 0, 0, 14},
      {0x86DD, 0, 0, 0, 14},  {0x88F7, 0, 0, 0, 48},     {0x8100, 0, 0x88F7, 0, 52},
      {0x8100, 0, 0x8906, 0, 64}, {0x8100, 0, 0x0800, 0, 18}, {0x8100, 0, 1500, 0xAA, 26},
      {0x8100, 0, 100, 0x00, 18},
  };
  for (const Case& c : cases) {
    Bytes f(64, 0);
    PutLe16(f, 12, c.at12);
    f[14] = c.at14;
    PutLe16(f, 16, c.at16);
    f[18] = c.at18;
    EXPECT_EQ(_VoskGetEthernetHeaderLength(f.data()), c.length) << c.at12 << "/" << c.at16;
  }
}

TEST_F(PacketChecksum, TransportSearchFollowsTheProtocolChain) {
  // Ethernet, IPv4 (protocol p) and whatever follows at 34.
  struct Case {
    const char* name;
    std::uint8_t protocol;
    std::vector<std::pair<std::size_t, std::uint16_t>> words;   // host-order words to set
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;
    std::uint32_t preset;
    std::uint16_t offset;
    std::uint32_t type;
  };
  // The transport header is first expected at 14 + 20 = 34. In "ip in ip" the inner header length
  // is 6 words, so 34 + 24 = 58, with protocol 17 in the low byte of the word at 42. In "ipv6 in
  // ip" the next header is at 34 + 6 and the result is 34 + 40 = 74. Preset 99 shows that the type
  // is overwritten, with 0 for an unknown protocol; "esp" presets 17 because there the caller's
  // type is kept.
  const std::vector<Case> cases = {
      {"tcp", 6, {}, {}, 99, 34, 6},
      {"udp", 17, {}, {}, 99, 34, 17},
      {"sctp", 132, {}, {}, 99, 34, 132},
      {"ip in ip", 4, {{34, 0x4600}, {42, 0x4011}}, {}, 99, 58, 17},
      {"ipv6 in ip", 41, {}, {{40, 6}}, 99, 74, 6},
      {"ah", 51, {}, {}, 99, 70, 6},
      {"esp", 50, {}, {}, 17, 34, 17},
      {"none", 253, {}, {}, 99, 34, 0},
  };
  for (const Case& c : cases) {
    // The search is given no frame length, so the frame must be large enough for the deepest
    // header it may reach.
    Bytes f(200, 0);
    PutLe16(f, 12, 0x0800);
    PutLe16(f, 14, 0x4500);
    PutLe16(f, 22, static_cast<std::uint16_t>(0x4000 | c.protocol));
    for (auto [at, v] : c.words) PutLe16(f, at, v);
    for (auto [at, v] : c.bytes) f[at] = v;
    std::uint32_t type = c.preset;
    EXPECT_EQ(_VoskFindL4HeaderIpv4(node_, f.data(), &type), c.offset) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  // A CTSL3 tag record in place of ESP is stepped over by its length.
  Record(0, VOSK_HEADER_CTSL3_TAG, 24);
  Bytes f(200, 0);
  PutLe16(f, 12, 0x0800);
  PutLe16(f, 14, 0x4500);
  // Protocol 0x32 is 50, ESP. With the 24-byte tag record on the stack the result is 34 + 24 = 58,
  // and the caller's type 6 is kept.
  PutLe16(f, 22, 0x4032);
  std::uint32_t type = 6;
  EXPECT_EQ(_VoskFindL4HeaderIpv4(node_, f.data(), &type), 58u);
  EXPECT_EQ(type, 6u);
}

TEST_F(PacketChecksum, TransportSearchOverIpv6SkipsExtensionHeaders) {
  struct Case {
    const char* name;
    std::uint8_t next;
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;
    std::uint16_t offset;
    std::uint32_t type;
  };
  // The search starts at 14 + 40 = 54. Hop-by-hop there names 43, found at 62, which names TCP at
  // 70. For "ipv4 inside" the bytes are set in host order: 0x45 at 55 is the high byte of the
  // first word, and protocol 17 at 62 the low byte of the word 8 bytes in, giving 54 + 20 = 74.
  const std::vector<Case> cases = {
      {"udp", 17, {}, 54, 17},
      {"hop-by-hop, routing, tcp", 0, {{54, 43}, {55, 4}, {62, 6}, {63, 6}}, 70, 6},
      {"destination, sctp", 60, {{54, 132}}, 62, 132},
      {"ipv4 inside", 4, {{55, 0x45}, {62, 17}}, 74, 17},
      {"254", 254, {}, 54, 0},
  };
  for (const Case& c : cases) {
    Bytes f(200, 0);
    PutLe16(f, 12, 0x86DD);
    PutLe32(f, 14, 0x60000000);
    f[20] = c.next;
    for (auto [at, v] : c.bytes) f[at] = v;
    std::uint32_t type = 99;
    EXPECT_EQ(_VoskFindL4HeaderIpv6(node_, f.data(), &type), c.offset) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
}

TEST(PacketTunnel, InnerFrameOfNvgreAndVxlan) {
  struct Case {
    const char* name;
    std::uint8_t protocol;
    std::uint8_t ihl;
    std::uint8_t behindUdp;
    std::uint16_t offset;
  };
  // NVGRE adds 8 bytes behind the IPv4 header: 14 + 20 + 8 = 42, or 46 with one option word. VXLAN
  // adds 8 for UDP and 8 of its own, 50. An offset of 0 means no inner frame was found.
  const std::vector<Case> cases = {
      {"nvgre", 47, 5, 0, 42},
      {"nvgre with options", 47, 6, 0, 46},
      {"vxlan", 17, 5, 0x08, 50},
      {"udp without vxlan", 17, 5, 0x00, 0},
      {"tcp", 6, 5, 0x08, 0},
  };
  for (const Case& c : cases) {
    Bytes f(200, 0);
    PutLe16(f, 12, 0x0800);
    PutLe16(f, 14, static_cast<std::uint16_t>((0x40 | c.ihl) << 8));
    PutLe16(f, 22, static_cast<std::uint16_t>(0x4000 | c.protocol));
    // The first byte behind an 8-byte UDP header, at 42 for a 20-byte IPv4 header. Its bit 0x08,
    // the VXLAN flag for a valid network identifier, is what tells the tunnel from plain UDP; with
    // TCP the same byte has no effect.
    f[14 + 4 * c.ihl + 8] = c.behindUdp;
    EXPECT_EQ(_VoskFindTunnelInnerFrame(f.data()), c.offset) << c.name;
  }
}

}  // namespace
