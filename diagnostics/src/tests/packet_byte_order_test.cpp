// Network byte order of built test frames: the fields each header type
// converts, the walk from the outermost header inwards, SCTP chunks stepped
// by their padded sizes, RPC words kept inside the frame, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "diagnostics/src/tests/packet_txrx_node.h"
#include "diagnostics/src/voskpacket_order.h"
#include "diagnostics/src/voskpacket_sctp.h"

namespace {

// One field to be reversed, with its offset counted from the start of its own header, not of the
// frame.
struct Field {
  int offset;
  int size;   // 2, 4 or 8 bytes, reversed
};

// Gives 1, 4, 7, 10 and so on. Values repeat only after 256 bytes, so neighbouring bytes always
// differ and a field that was wrongly reversed, or left alone, shows up.
std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 3 + 1);
  return bytes;
}

// Builds the expected frame independently of the code under test. With base 18 and a field {12,
// 4}, bytes 30 to 33 are reversed. Fields must not overlap, or a byte would be moved twice.
void Reverse(std::vector<std::uint8_t>& bytes, std::size_t base, const std::vector<Field>& fields) {
  for (const Field& f : fields) std::reverse(bytes.begin() + base + f.offset, bytes.begin() + base + f.offset + f.size);
}

// Adjacent fields of one size: Series(0, 6, 2) gives offsets 0, 2, 4, 6, 8 and 10, the first 12
// bytes of an IPv4 header.
std::vector<Field> Series(int from, int count, int size) {
  std::vector<Field> fields;
  for (int i = 0; i < count; ++i) fields.push_back({from + size * i, size});
  return fields;
}

std::vector<Field> Join(std::vector<Field> a, const std::vector<Field>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class PacketByteOrder : public PacketTxrxNodeTest {};

// The length goes into the header record; the fields are the complete list of what may change for
// that type.
struct TypeCase {
  std::uint32_t type;
  std::uint32_t length;
  std::vector<Field> fields;
};

TEST_F(PacketByteOrder, EachHeaderTypeConvertsItsFields) {
  // Bytes outside the listed fields must stay as they are. In IPv6, for example, bytes 6 and 7 are
  // single-byte fields and are left out, while the addresses are converted as sixteen 2-byte
  // words. An empty list means that the header goes out unchanged.
  const std::vector<TypeCase> cases = {
      {VOSK_HEADER_ETHERNET, 14, {{12, 2}}},
      {VOSK_HEADER_ETHERNET_SNAP, 22, {{12, 2}, {20, 2}}},
      {VOSK_HEADER_ETHERNET_8023, 14, {{12, 2}}},
      {VOSK_HEADER_ETHERNET_VLAN, 18, {{12, 2}, {14, 2}, {16, 2}}},
      {VOSK_HEADER_ETHERNET_VLAN_SNAP, 26, {{12, 2}, {14, 2}, {16, 2}, {24, 2}}},
      {VOSK_HEADER_PTP, 34, {{2, 2}, {6, 2}, {28, 2}}},
      {VOSK_HEADER_IPV4, 20, Join(Series(0, 6, 2), {{12, 4}, {16, 4}})},
      {VOSK_HEADER_IPV6, 40, Join({{0, 4}, {4, 2}}, Series(8, 16, 2))},
      {VOSK_HEADER_AH, 36, {{2, 2}, {4, 4}, {8, 4}, {12, 8}, {20, 4}, {24, 4}, {28, 4}, {32, 4}}},
      {VOSK_HEADER_ESP, 16, {{0, 4}, {4, 4}, {8, 8}}},
      {VOSK_HEADER_TCP, 20, {{0, 2}, {2, 2}, {4, 4}, {8, 4}, {12, 2}, {14, 2}, {16, 2}, {18, 2}}},
      {VOSK_HEADER_UDP, 8, Series(0, 4, 2)},
      {VOSK_HEADER_NVGRE, 8, {{0, 2}, {2, 2}}},
      {VOSK_HEADER_SCTP, 12, {{0, 2}, {2, 2}, {4, 4}, {8, 4}}},
      // The adapter has no CTSL3 settings: no tag words.
      {VOSK_HEADER_CTSL3_TAG, 24, {{0, 4}, {4, 4}, {8, 8}}},
      {VOSK_HEADER_VXLAN, 8, {}},
      {VOSK_HEADER_SIA_TAG, 16, {}},
      {VOSK_HEADER_CTSL2_TAG, 16, {}},
  };
  for (const TypeCase& c : cases) {
    // Repeats the fixture setup by hand, since gtest runs it once per test and not once per table
    // row.
    SetUp();
    Record(0, c.type, c.length);
    // Much longer than the longest header here, 40 bytes, so a conversion running past the header
    // is caught as well.
    auto frame = Pattern(200);
    auto expected = frame;
    Reverse(expected, 0, c.fields);
    EXPECT_EQ(_VoskConvertPacketHeaderByteOrder(node_, 1, frame.data()), OXA_SUCCESS);
    // Compared byte by byte so that a failure names the type and the exact offset.
    for (std::size_t i = 0; i < frame.size(); ++i)
      ASSERT_EQ(frame[i], expected[i]) << "type " << c.type << " byte " << i;
  }
}

TEST_F(PacketByteOrder, FcoeHeadersConvertTheirFieldsAndClearTheReservedBytes) {
  for (std::uint32_t type : {VOSK_HEADER_FCOE_DEVICE, VOSK_HEADER_FCOE, VOSK_HEADER_FCOE_DEVICE_ALT,
                             VOSK_HEADER_FCOE_ALT}) {
    Record(0, type, type == VOSK_HEADER_FCOE || type == VOSK_HEADER_FCOE_ALT ? 64 : 128);
    auto frame = Pattern(200);
    auto expected = frame;
    // One field list serves all four types, although two of them are recorded with 64 bytes and
    // two with 128.
    Reverse(expected, 0, Join(Series(12, 5, 2), {{46, 2}, {48, 2}, {50, 2}, {24, 4}, {32, 4}, {36, 4},
                                              {40, 4}, {52, 4}, {120, 4}}));
    // These four bytes lie between the reversed fields, so clearing them after Reverse gives the
    // same result as before it. Their old values are lost, which is why this test has no second
    // conversion that restores the frame.
    expected[22] = expected[23] = expected[28] = expected[29] = 0;
    EXPECT_EQ(_VoskConvertPacketHeaderByteOrder(node_, 1, frame.data()), OXA_SUCCESS);
    EXPECT_EQ(frame, expected) << type;
  }
}

TEST_F(PacketByteOrder, TheWalkGoesFromTheOutermostHeaderInwardsAndTwiceRestores) {
  // Index 0 is the innermost header, so the walk starts at record 2. Ethernet takes bytes 0 to 17,
  // IPv4 starts at 18 and TCP at 18 + 24 = 42.
  Record(0, VOSK_HEADER_TCP, 20);
  Record(1, VOSK_HEADER_IPV4, 24);   // with 4 bytes of options
  Record(2, VOSK_HEADER_ETHERNET_VLAN, 18);
  auto frame = Pattern(100);
  const auto original = frame;
  auto expected = frame;
  Reverse(expected, 0, {{12, 2}, {14, 2}, {16, 2}});
  // The options at bytes 38 to 41 are not in the list and have to stay as they are; only the
  // recorded length of 24 moves TCP past them.
  Reverse(expected, 18, Join(Series(0, 6, 2), {{12, 4}, {16, 4}}));
  Reverse(expected, 42, {{0, 2}, {2, 2}, {4, 4}, {8, 4}, {12, 2}, {14, 2}, {16, 2}, {18, 2}});
  EXPECT_EQ(_VoskConvertPacketHeaderByteOrder(node_, 3, frame.data()), OXA_SUCCESS);
  EXPECT_EQ(frame, expected);
  // Goes back through the other entry point, which shows that both convert the same fields.
  EXPECT_EQ(_VoskConvertPacketByteOrder(node_, 3, frame.data()), OXA_SUCCESS);
  EXPECT_EQ(frame, original);
}

TEST_F(PacketByteOrder, RefusalsLeaveTheFrameAlone) {
  Record(0, VOSK_HEADER_UDP, 8);
  auto frame = Pattern(64);
  const auto original = frame;
  EXPECT_EQ(_VoskConvertPacketHeaderByteOrder(node_, 0, frame.data()), 1u);
  // Only one header is recorded, and a count of 9 is refused before any byte is changed.
  EXPECT_EQ(_VoskConvertPacketHeaderByteOrder(node_, 9, frame.data()), 1u);
  EXPECT_EQ(_VoskConvertPacketHeaderByteOrder(nullptr, 1, frame.data()), 1u);
  EXPECT_EQ(_VoskConvertPacketHeaderByteOrder(node_, 1, nullptr), 1u);
  // This entry point gives 0 for the same count that the other one answers with 1, so the
  // comparison below is what shows that nothing was converted.
  EXPECT_EQ(_VoskConvertPacketByteOrder(node_, 9, frame.data()), 0u);
  EXPECT_EQ(frame, original);
}

TEST_F(PacketByteOrder, PtpSequenceIdStaysLowByteFirst) {
  Record(0, VOSK_HEADER_PTP, 34);
  std::vector<std::uint8_t> frame(34, 0);
  frame[2] = 0x2C;   // messageLength 300, host order
  frame[3] = 0x01;
  frame[28] = 0x40;  // sourcePortNumber 0x0140
  frame[29] = 0x01;
  frame[30] = 0x34;  // sequence id 0x1234, low byte first
  frame[31] = 0x12;
  EXPECT_EQ(_VoskConvertPacketHeaderByteOrder(node_, 1, frame.data()), OXA_SUCCESS);
  EXPECT_EQ(frame[2], 0x01);
  EXPECT_EQ(frame[3], 0x2C);
  EXPECT_EQ(frame[28], 0x01);
  EXPECT_EQ(frame[29], 0x40);
  EXPECT_EQ(frame[30], 0x34);
  EXPECT_EQ(frame[31], 0x12);
}

TEST_F(PacketByteOrder, ChunksOfEveryPaddingAreSteppedOver) {
  // A value of 1, 2 or 3 bytes: chunk lengths 5, 6, 7, each padded to 8.
  for (std::uint16_t n = 1; n <= 3; ++n) {
    SetUp();
    VOSK_PACKET_HEADER& sctp = Record(0, VOSK_HEADER_SCTP, 12);
    const std::uint8_t value[3] = {0xA1, 0xA2, 0xA3};
    ASSERT_EQ(_VoskAppendSctpChunk(node_, 0, 7, value, n), 8u);
    const std::uint8_t data[4] = {0xD1, 0xD2, 0xD3, 0xD4};
    ASSERT_EQ(_VoskAppendSctpChunk(node_, 0, 0, data, 4), 20u);
    Record(1, VOSK_HEADER_ETHERNET, 14);
    // Ethernet 14, SCTP 12, then chunks of 8 and 20 bytes.
    std::vector<std::uint8_t> frame(14 + 12 + 28, 0);
    std::memcpy(frame.data() + 14, sctp.Header, 12);
    std::memcpy(frame.data() + 26, sctp.Chunks, 28);
    // The chunks are now only in the frame, so their sizes have to be found there and not through
    // this field.
    sctp.ChunkBytes = 0;
    EXPECT_EQ(_VoskConvertPacketHeaderByteOrder(node_, 2, frame.data()), OXA_SUCCESS);
    EXPECT_EQ(frame[26 + 3], 4 + n) << n;
    // Stepping by the unpadded length, 5 for n = 1, would miss the DATA chunk at 8 and leave its
    // length low byte first, with 20 in the byte before this one.
    EXPECT_EQ(frame[26 + 8 + 3], 20) << n;   // the DATA chunk behind it, converted
  }
}

TEST_F(PacketByteOrder, SctpChunksAreSteppedByTheirPaddedSizes) {
  VOSK_PACKET_HEADER& sctp = Record(0, VOSK_HEADER_SCTP, 12);
  // Empties the chunk area so that the two chunks land at offsets 0 and 8, which the indexes below
  // rely on.
  sctp.ChunkCount = 0;
  sctp.ChunkBytes = 0;
  const std::uint8_t value[3] = {0xA1, 0xA2, 0xA3};
  // A SHUTDOWN chunk with a 3-byte value (length 7, padded to 8), then DATA.
  ASSERT_EQ(_VoskAppendSctpChunk(node_, 0, 7, value, 3), 8u);
  const std::uint8_t data[4] = {0xD1, 0xD2, 0xD3, 0xD4};
  ASSERT_EQ(_VoskAppendSctpChunk(node_, 0, 0, data, 4), 20u);
  sctp.Chunks[8 + 4] = 0x01;   // TSN 0x04030201
  sctp.Chunks[8 + 5] = 0x02;
  sctp.Chunks[8 + 6] = 0x03;
  sctp.Chunks[8 + 7] = 0x04;
  Record(1, VOSK_HEADER_ETHERNET, 14);
  std::vector<std::uint8_t> frame(14 + 12 + 28, 0);
  // As the writer leaves it: image and chunks in the frame, the chunk area emptied.
  for (int i = 0; i < 12; ++i) sctp.Header[i] = static_cast<std::uint8_t>(0x51 + i);
  std::memcpy(frame.data() + 14, sctp.Header, 12);
  std::memcpy(frame.data() + 26, sctp.Chunks, 28);
  std::memset(sctp.Chunks, 0, 28);
  sctp.ChunkBytes = 0;
  const auto original = frame;
  EXPECT_EQ(_VoskConvertPacketHeaderByteOrder(node_, 2, frame.data()), OXA_SUCCESS);
  const std::uint8_t* wire = frame.data() + 26;
  EXPECT_EQ(wire[2], 0);    // SHUTDOWN length 7
  EXPECT_EQ(wire[3], 7);
  // The four bytes A1 A2 A3 00 are reversed as one word and become 00 A3 A2 A1.
  EXPECT_EQ(wire[4], 0x00);   // its value and pad byte taken as the cumulative TSN ack
  EXPECT_EQ(wire[5], 0xA3);
  EXPECT_EQ(wire[7], 0xA1);
  EXPECT_EQ(wire[8], 0);      // DATA at 8: type, flags, length 20 big-endian
  EXPECT_EQ(wire[10], 0);
  EXPECT_EQ(wire[11], 20);
  EXPECT_EQ(wire[12], 0x04);  // TSN big-endian
  EXPECT_EQ(wire[15], 0x01);
  // The DATA chunk starts at 8 and has 16 header bytes, so its user data begins at 24.
  EXPECT_EQ(std::memcmp(wire + 24, data, 4), 0);   // user data untouched
  // This time the chunk lengths are already big-endian, and no argument tells the direction. The
  // walk must still step 8 and then 20 bytes, or the frame would not be restored.
  EXPECT_EQ(_VoskConvertPacketHeaderByteOrder(node_, 2, frame.data()), OXA_SUCCESS);
  EXPECT_EQ(frame, original);
}

TEST_F(PacketByteOrder, RpcCallWordsAndTrailerConvertInsideTheFrame) {
  // With TCP outside it, the call starts with a 4-byte record mark, which moves the trailer from
  // 28 to 32. The 24 trailer bytes then end at 56, the recorded length.
  Record(1, VOSK_HEADER_TCP, 20);
  VOSK_PACKET_HEADER& call = Record(0, VOSK_HEADER_RPC_CALL, 56);   // both opaque lengths 0, over TCP
  call.Call.OpaqueLengthA = 0;
  call.Call.OpaqueLengthB = 0;
  // The header and payload end at 56 + 8 = 64, well before the word at 424.
  call.Call.CallTrailer.PayloadLength = 8;
  // The buffer is 484 bytes, so the word at 20 + 424 lies inside it and a wrong conversion would
  // show as a mismatch.
  auto frame = Pattern(20 + 56 + 8 + 400);
  const auto original = frame;
  auto expected = frame;
  Reverse(expected, 0, {{0, 2}, {2, 2}, {4, 4}, {8, 4}, {12, 2}, {14, 2}, {16, 2}, {18, 2}});
  // u = 28 + 4 (the record mark): the trailer, then the words at 0 to 20.
  Reverse(expected, 20, Join({{32, 8}, {40, 8}, {48, 4}, {52, 4}}, Series(0, 6, 4)));
  // The word at 424 lies beyond the RPC header and its 8 payload bytes.
  EXPECT_EQ(_VoskConvertPacketHeaderByteOrder(node_, 2, frame.data()), OXA_SUCCESS);
  EXPECT_EQ(frame, expected);
  EXPECT_EQ(_VoskConvertPacketHeaderByteOrder(node_, 2, frame.data()), OXA_SUCCESS);
  EXPECT_EQ(frame, original);

  // With payload enough to reach it, that word is converted too.
  call.Call.CallTrailer.PayloadLength = 400;
  // The second conversion has restored the frame, so it can serve as the starting point again.
  expected = frame;
  Reverse(expected, 0, {{0, 2}, {2, 2}, {4, 4}, {8, 4}, {12, 2}, {14, 2}, {16, 2}, {18, 2}});
  Reverse(expected, 20, Join({{32, 8}, {40, 8}, {48, 4}, {52, 4}, {424, 4}}, Series(0, 6, 4)));
  EXPECT_EQ(_VoskConvertPacketHeaderByteOrder(node_, 2, frame.data()), OXA_SUCCESS);
  EXPECT_EQ(frame, expected);
}

TEST_F(PacketByteOrder, RpcCallTrailerFollowsOddOpaqueLengths) {
  // Opaque lengths 3 and 1 take 3 + 3 and 1 + 1 bytes: the trailer starts at 36.
  VOSK_PACKET_HEADER& call = Record(0, VOSK_HEADER_RPC_CALL, 36 + 24);
  call.Call.OpaqueLengthA = 3;
  call.Call.OpaqueLengthB = 1;
  call.Call.CallTrailer.PayloadLength = 0;
  auto frame = Pattern(64);
  auto expected = frame;
  Reverse(expected, 0, Join({{36, 8}, {44, 8}, {52, 4}, {56, 4}}, Series(0, 6, 4)));
  EXPECT_EQ(_VoskConvertPacketHeaderByteOrder(node_, 1, frame.data()), OXA_SUCCESS);
  EXPECT_EQ(frame, expected);
}

TEST_F(PacketByteOrder, RpcReplyTrailerWordsKeepTheirFirstByteLast) {
  VOSK_PACKET_HEADER& reply = Record(0, VOSK_HEADER_RPC_REPLY, 32);   // data length 0, no TCP
  reply.Reply.DataLength = 0;
  // The reply and its payload end at 32 + 4 = 36, so the word at 416, which the direct call below
  // converts, must be left out here.
  reply.Reply.ReplyTrailer.PayloadLength = 4;
  auto frame = Pattern(40);
  auto expected = frame;
  // For each of the three trailer words at 20, 24 and 28, the first byte moves to the end and the
  // rest become zero. Byte 20 of the pattern is 61, so the first word becomes 0, 0, 0, 61. The
  // other bytes are lost, so converting again cannot restore them.
  for (int i = 0; i < 3; ++i) {
    const std::uint8_t first = expected[20 + 4 * i];
    std::memset(expected.data() + 20 + 4 * i, 0, 4);
    expected[23 + 4 * i] = first;
  }
  // Only the words at 0, 4, 8 and 12 are reversed; the one at 16 stays as it is.
  Reverse(expected, 0, Series(0, 4, 4));
  EXPECT_EQ(_VoskConvertPacketHeaderByteOrder(node_, 1, frame.data()), OXA_SUCCESS);
  EXPECT_EQ(frame, expected);

  // The direct call takes a pointer and no length, so the caller must supply all 420 bytes up to
  // the end of the word at 416.
  auto words = Pattern(420);
  auto swapped = words;
  Reverse(swapped, 0, {{0, 4}, {4, 4}, {8, 4}, {12, 4}, {416, 4}});
  _VoskSwapRpcReplyHeaderByteOrder(words.data());
  EXPECT_EQ(words, swapped);
}

// These functions work on a bare pointer and need no node, so the test runs without the fixture.
TEST(PacketByteOrderSingles, FramesAndSingleHeadersConvertTheirFields) {
  struct Case {
    const char* name;
    void (*swap)(std::uint8_t*);
    std::vector<Field> fields;
  };
  // Offsets count from the pointer passed in. The VLAN, pause and PFC entries therefore begin at
  // 12, behind the two MAC addresses, while the IP, TCP and UDP entries begin at their own header.
  // The nine PFC words are the class enable vector and eight timers.
  const std::vector<Case> cases = {
      {"vlan", _VoskSwapVlanHeaderByteOrder, {{12, 2}, {14, 2}, {16, 2}}},
      {"ptp", _VoskSwapPtpHeaderByteOrder, {{2, 2}, {6, 2}, {28, 2}}},
      {"ipv4", _VoskSwapIpv4HeaderByteOrder, Join(Series(0, 6, 2), {{12, 4}, {16, 4}})},
      {"ipv6", _VoskSwapIpv6HeaderByteOrder, Join({{0, 4}, {4, 2}}, Series(8, 16, 2))},
      {"tcp", _VoskSwapTcpHeaderByteOrder, {{0, 2}, {2, 2}, {4, 4}, {8, 4}, {12, 2}, {14, 2}, {16, 2}, {18, 2}}},
      {"udp", _VoskSwapUdpHeaderByteOrder, Series(0, 4, 2)},
      {"pause", _VoskSwapPauseFrame, {{12, 2}, {14, 2}, {16, 2}}},
      {"pfc", _VoskSwapPfcFrame, Join({{12, 2}, {14, 2}}, Series(16, 9, 2))},
      {"8887", _VoskSwapEtherType8887Frame, {{12, 2}, {36, 4}, {40, 4}}},
  };
  for (const Case& c : cases) {
    auto frame = Pattern(64);
    auto expected = frame;
    Reverse(expected, 0, c.fields);
    c.swap(frame.data());
    EXPECT_EQ(frame, expected) << c.name;
    c.swap(nullptr);   // nothing to convert, nothing touched
  }
  // Called apart from the table, because with a real pointer this function needs more than the 64
  // bytes used there.
  _VoskSwapRpcReplyHeaderByteOrder(nullptr);
}

}  // namespace
