// SCTP chunks of the header stack: appending with padding and counters,
// refusing chunks that do not fit, the chunk type map, the fixed chunks and
// the per-type byte-order conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "diagnostics/src/tests/packet_txrx_node.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskpacket_sctp.h"

namespace {

// Drives the chunk routines directly: appending to the SCTP record, mapping builder types to type
// bytes, writing the INIT and SHUTDOWN COMPLETE chunks and converting a chunk's byte order. The
// append tests share a record that Sctp() resets, and check the returned size against the record's
// counters and bytes. Chunks are stored in host order, and the swap routine turns their fields
// into network order.
class PacketSctpChunk : public PacketTxrxNodeTest {
 protected:
  // Resets the counters and the 12-byte header length but not the chunk bytes. Later calls in a
  // test drop the result and go on using the reference they already hold, so this has to keep
  // using record 1.
  VOSK_PACKET_HEADER& Sctp() {
    Record(0, VOSK_HEADER_UDP, 8);   // not SCTP: skipped
    VOSK_PACKET_HEADER& sctp = Record(1, VOSK_HEADER_SCTP, 12);
    sctp.ChunkCount = 0;
    sctp.ChunkBytes = 0;
    return sctp;
  }
};

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Sizes are 16 + data, rounded up to 4: 1452 bytes give 1468, and 2 bytes give 18, padded to 20.
// Together that is 1488 chunk bytes, or 1500 with the SCTP header.
TEST_F(PacketSctpChunk, DataChunksCountTheirHeaderDataAndPadding) {
  VOSK_PACKET_HEADER& sctp = Sctp();
  std::vector<std::uint8_t> data(1452);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  EXPECT_EQ(_VoskAppendSctpChunk(node_, 3, 0, data.data(), 1452), 1468u);
  EXPECT_EQ(sctp.Chunks[0], 0);
  EXPECT_EQ(sctp.Chunks[1], 3);
  EXPECT_EQ(Le16(sctp.Chunks + 2), 1468);
  // The rest of the DATA header stays zero: TSN, stream identifier, stream sequence number and
  // payload protocol identifier.
  for (int i = 4; i < 16; ++i) EXPECT_EQ(sctp.Chunks[i], 0) << i;
  EXPECT_EQ(std::memcmp(sctp.Chunks + 16, data.data(), 1452), 0);

  // Two data bytes: two bytes of padding, counted in the length field.
  sctp.Chunks[1468 + 18] = 0xEE;   // stale bytes become padding zeros
  EXPECT_EQ(_VoskAppendSctpChunk(node_, 0, 0, data.data(), 2), 20u);
  const std::uint8_t* second = sctp.Chunks + 1468;
  EXPECT_EQ(Le16(second + 2), 20);
  EXPECT_EQ(second[16], data[0]);
  EXPECT_EQ(second[17], data[1]);
  EXPECT_EQ(second[18], 0);
  EXPECT_EQ(second[19], 0);
  EXPECT_EQ(sctp.ChunkCount, 2u);
  EXPECT_EQ(sctp.ChunkBytes, 1488u);
  EXPECT_EQ(sctp.HeaderLength, 1500u);
}

TEST_F(PacketSctpChunk, OtherChunksCountValueButNotPadding) {
  VOSK_PACKET_HEADER& sctp = Sctp();
  const std::uint8_t value[3] = {0xC1, 0xC2, 0xC3};
  struct Case {
    // The builder's type number, which may differ from the byte stored in the chunk: 15 is stored
    // as 132, 16 as 254 and 40 as 255.
    std::uint32_t type;
    std::uint16_t dataLength;
    std::uint8_t typeByte;
    std::uint16_t lengthField;
    std::uint32_t size;
  };
  const std::vector<Case> cases = {
      {8, 3, 8, 4, 4},      // no value
      {11, 3, 11, 4, 4},
      {14, 3, 14, 4, 4},
      {1, 3, 1, 7, 8},      // value of 3 bytes, one byte of padding not counted
      {15, 3, 132, 7, 8},
      {16, 0, 254, 4, 4},
      {40, 3, 255, 7, 8},
  };
  // Start of the next chunk, moved on by padded sizes; a length field of 7 still takes 8 bytes.
  // The seven chunks add up to 40.
  std::uint32_t offset = 0;
  for (const Case& c : cases) {
    // Types 8, 11 and 14 are handed three bytes too, but drop them and stay at 4 bytes.
    EXPECT_EQ(_VoskAppendSctpChunk(node_, 0x80, c.type, value, c.dataLength), c.size) << c.type;
    const std::uint8_t* chunk = sctp.Chunks + offset;
    EXPECT_EQ(chunk[0], c.typeByte) << c.type;
    EXPECT_EQ(chunk[1], 0x80) << c.type;
    EXPECT_EQ(Le16(chunk + 2), c.lengthField) << c.type;
    if (c.lengthField == 7) {
      EXPECT_EQ(std::memcmp(chunk + 4, value, 3), 0) << c.type;
      EXPECT_EQ(chunk[7], 0) << c.type;
    }
    offset += c.size;
  }
  EXPECT_EQ(sctp.ChunkBytes, offset);
  EXPECT_EQ(sctp.HeaderLength, 12 + offset);
  EXPECT_EQ(sctp.ChunkCount, cases.size());
}

// The most data that fits is 16384 - 12 - 16 = 16356 bytes, already a multiple of 4. A refused
// chunk returns 0 and leaves the counters as they were.
TEST_F(PacketSctpChunk, AChunkThatDoesNotFitIsRefusedWhole) {
  VOSK_PACKET_HEADER& sctp = Sctp();
  std::vector<std::uint8_t> data(16384, 0x42);
  // The SCTP header and its chunks must fit a test frame.
  EXPECT_EQ(_VoskAppendSctpChunk(node_, 0, 0, data.data(), 16384 - 12 - 16 + 1), 0u);
  EXPECT_EQ(sctp.ChunkCount, 0u);
  EXPECT_EQ(sctp.ChunkBytes, 0u);
  EXPECT_EQ(sctp.HeaderLength, 12u);
  EXPECT_EQ(_VoskAppendSctpChunk(node_, 0, 0, data.data(), 16384 - 12 - 16), 16384u - 12u);
  EXPECT_EQ(sctp.HeaderLength, 16384u);
  // The record is exactly full, so even a bare 4-byte chunk is refused.
  EXPECT_EQ(_VoskAppendSctpChunk(node_, 0, 8, nullptr, 0), 0u);
  EXPECT_EQ(sctp.ChunkCount, 1u);

  // The chunk count is a byte: the 256th chunk is refused.
  Sctp();
  // 255 bare chunks take 1020 bytes, far below the frame limit, so the next refusal comes from the
  // count alone.
  for (int i = 0; i < 255; ++i) ASSERT_EQ(_VoskAppendSctpChunk(node_, 0, 8, nullptr, 0), 4u) << i;
  EXPECT_EQ(_VoskAppendSctpChunk(node_, 0, 8, nullptr, 0), 0u);
  EXPECT_EQ(sctp.ChunkCount, 255u);
  EXPECT_EQ(sctp.ChunkBytes, 1020u);

  // Bytes asked for without data; no SCTP record at all.
  Sctp();
  // A null pointer is refused here because 4 bytes are asked for; with length 0 it was accepted
  // above.
  EXPECT_EQ(_VoskAppendSctpChunk(node_, 0, 0, nullptr, 4), 0u);
  EXPECT_EQ(sctp.ChunkCount, 0u);
  // Overwrites the SCTP record, leaving UDP and TCP on the stack.
  Record(1, VOSK_HEADER_TCP, 20);
  EXPECT_EQ(_VoskAppendSctpChunk(node_, 0, 0, data.data(), 4), 0u);
  EXPECT_EQ(_VoskAppendSctpChunk(nullptr, 0, 0, data.data(), 4), 0u);
}

TEST(PacketSctpChunkType, BuilderTypesMapToTypeBytes) {
  for (std::uint32_t t = 0; t <= 14; ++t) EXPECT_EQ(_VoskMapSctpChunkType(t), t);
  EXPECT_EQ(_VoskMapSctpChunkType(15), 132);
  EXPECT_EQ(_VoskMapSctpChunkType(16), 254);
  EXPECT_EQ(_VoskMapSctpChunkType(17), 255);
  EXPECT_EQ(_VoskMapSctpChunkType(40), 255);
}

TEST(PacketSctpFixedChunks, InitAndShutdownCompleteCarryTheirFields) {
  std::uint8_t buffer[24];
  std::memset(buffer, 0xEE, sizeof buffer);
  ASSERT_EQ(_VoskInitSctpInitChunk(buffer), 20u);
  // The INIT chunk is written in host order and has to be swapped before it can be compared with
  // wire bytes.
  _VoskSwapSctpChunkByteOrder(buffer, buffer[0]);
  // Behind the 4-byte chunk header come the initiate tag, a receive window of 512, one outbound
  // and one inbound stream, and an initial TSN of 0.
  const std::uint8_t wire[20] = {1, 0, 0, 20, 0x09, 0x08, 0x07, 0x05, 0, 0, 2, 0,
                                 0, 1, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(buffer, wire, 20), 0);
  EXPECT_EQ(buffer[20], 0xEE);
  ASSERT_EQ(_VoskInitSctpShutdownCompleteChunk(buffer), 4u);
  // Not swapped, so the length 4 still has its low byte first.
  const std::uint8_t shutdown[4] = {14, 1, 4, 0};
  EXPECT_EQ(std::memcmp(buffer, shutdown, 4), 0);
}

// Offsets of the 16-bit and 32-bit fields each chunk type converts.
struct SwapCase {
  std::uint8_t type;
  std::vector<int> fields16;
  std::vector<int> fields32;
};

// Offsets of adjacent 32-bit fields: Words(8, 3) would give 8, 12 and 16.
std::vector<int> Words(int from, int count) {
  std::vector<int> words;
  for (int i = 0; i < count; ++i) words.push_back(from + 4 * i);
  return words;
}

std::vector<int> Concat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The types here are raw type bytes, not builder types. Types 12, 13, 132 and 255 come back
// unchanged, even in their length field.
TEST(PacketSctpChunkSwap, EachTypeConvertsItsFields) {
  const std::vector<SwapCase> cases = {
      {0, {2, 8}, {4, 12}},
      {1, {2, 12, 14}, {4, 8, 16}},
      {2, {2, 12, 14}, {4, 8, 16}},
      {3, {2, 12, 14, 16, 18, 20, 22}, {4, 8, 24, 28}},
      {4, {2, 4, 6}, Words(8, 8)},
      {5, {2, 4, 6}, Words(8, 8)},
      {6, {2, 4, 6, 40, 42}, Concat(Words(8, 8), Words(44, 8))},
      {9, {2, 4, 6, 40, 42}, Concat(Words(8, 8), Words(44, 8))},
      {7, {2}, {4}},
      {8, {2}, {}},
      {11, {2}, {}},
      {14, {2}, {}},
      {16, {2}, {}},
      {17, {2}, {}},
      {10, {2}, Words(4, 8)},
      {12, {}, {}},
      {13, {}, {}},
      {132, {}, {}},
      {255, {}, {}},
  };
  for (const SwapCase& c : cases) {
    std::uint8_t chunk[96];
    // Each byte holds its own index, so a swapped or misplaced byte shows up. The last listed
    // field ends at byte 76, and the bytes behind it must stay as they are.
    for (int i = 0; i < 96; ++i) chunk[i] = static_cast<std::uint8_t>(i);
    chunk[0] = c.type;
    std::uint8_t expected[96];
    std::memcpy(expected, chunk, sizeof chunk);
    for (int at : c.fields16) std::swap(expected[at], expected[at + 1]);
    for (int at : c.fields32) {
      std::swap(expected[at], expected[at + 3]);
      std::swap(expected[at + 1], expected[at + 2]);
    }
    _VoskSwapSctpChunkByteOrder(chunk, c.type);
    for (int i = 0; i < 96; ++i) EXPECT_EQ(chunk[i], expected[i]) << "type " << int(c.type) << " byte " << i;
  }
}

}  // namespace
