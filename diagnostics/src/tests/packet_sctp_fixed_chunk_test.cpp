// The fixed DATA chunk written into a caller's buffer and the PAD chunk that
// brings a built SCTP frame up to its minimum length.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "diagnostics/src/tests/packet_txrx_node.h"
#include "diagnostics/src/voskpacket_sctp.h"

namespace {

// Checks two writers of complete chunks: one puts a DATA chunk with random bytes into a caller's
// buffer, the other adds a PAD chunk to both a frame and its SCTP record. Marker bytes around the
// written range show that nothing else is touched. The DATA chunk and the record hold lengths in
// host order, the frame in network order, so the same PAD length is read in two ways.
std::uint16_t HostLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

class PacketSctpFixedChunk : public PacketTxrxNodeTest {};

TEST_F(PacketSctpFixedChunk, DataChunkIsItsHeaderAndRandomBytes) {
  for (std::uint32_t length : {0u, 5u, 300u}) {
    SCOPED_TRACE(length);
    // The expected bytes come from the same seed as the call below, so the routine has to draw one
    // rand() value per data byte, in order.
    std::srand(321);
    // Type 0, flags 7, then the length low byte first: 300 + 16 = 316 gives 0x3C, 0x01. No padding
    // is added, so 5 bytes give 21.
    std::vector<std::uint8_t> expected = {0, 7, static_cast<std::uint8_t>(length + 16),
                                          static_cast<std::uint8_t>((length + 16) >> 8)};
    expected.resize(16, 0);
    for (std::uint32_t i = 0; i < length; ++i) expected.push_back(static_cast<std::uint8_t>(std::rand()));
    // One byte longer than the chunk, as a marker behind its end.
    std::vector<std::uint8_t> buffer(length + 17, 0xC7);
    // Seeded again because building the expected bytes used up the sequence.
    std::srand(321);
    EXPECT_EQ(_VoskInitSctpDataChunk(buffer.data(), length), length + 16);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + length + 16), expected);
    EXPECT_EQ(buffer[length + 16], 0xC7);
  }
  // The largest the 16-bit length field holds, and one more.
  std::vector<std::uint8_t> big(0x10000 + 1, 0xC7);
  EXPECT_EQ(_VoskInitSctpDataChunk(big.data(), 0xFFFF - 16), 0xFFFFu);
  EXPECT_EQ(HostLe16(big.data() + 2), 0xFFFF);
  EXPECT_EQ(big[0xFFFF], 0xC7);
  // The call before wrote a 0 into byte 0; the marker has to be back to show that the refused call
  // writes nothing.
  std::fill(big.begin(), big.end(), 0xC7);
  // 65520 + 16 = 65536 would wrap to 0 in the length field, so the result is 0.
  EXPECT_EQ(_VoskInitSctpDataChunk(big.data(), 0xFFFF - 15), 0u);
  EXPECT_EQ(big[0], 0xC7);
  EXPECT_EQ(_VoskInitSctpDataChunk(nullptr, 4), 0u);
}

// The target is the frame length asked for, but at least 64. The shortfall is rounded up to a
// multiple of 4: 46 bytes lack 18 and get a chunk of 20. Lacking 5 gives 8, but lacking just 4
// gives no chunk.
TEST_F(PacketSctpFixedChunk, PadChunkFillsTheFrameToItsMinimum) {
  struct Case {
    const char* name;
    // Copied to the record's AppendFcs; of the values tried, 1 adds a PAD chunk while 0 and 2 do
    // not.
    std::uint8_t appendFcs;
    std::uint32_t headerBytes;
    std::uint32_t dataChunkBytes;   // a DATA chunk already on the record (0: none)
    std::uint32_t frameLength;
    std::uint32_t size;             // the PAD chunk, 0: none
  };
  const std::vector<Case> cases = {
      {"bare SCTP behind Ethernet and IPv4", 1, 34, 0, 0, 20},     // 46 -> 66
      {"larger frame length asked", 1, 34, 0, 100, 56},            // 46 -> 102
      {"after a DATA chunk", 1, 14, 4, 60, 20},                    // 14 + 12 + 20 = 46 -> 66
      {"five bytes short", 1, 47, 0, 64, 8},                       // 59 -> 67
      {"only the chunk header short", 1, 48, 0, 64, 0},            // 60
      {"already long enough", 1, 34, 4, 64, 0},                    // 66
      {"not asked for", 0, 34, 0, 64, 0},
      {"other control value", 2, 34, 0, 64, 0},
      {"larger than a test frame", 1, 34, 0, 16385, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    VOSK_PACKET_HEADER* sctp = _VoskAddPacketHeader(node_, VOSK_HEADER_SCTP);
    ASSERT_NE(sctp, nullptr);
    std::uint32_t offset = 0;
    if (c.dataChunkBytes != 0) {
      std::vector<std::uint8_t> data(c.dataChunkBytes, 0x61);
      // The returned padded size is also where the next chunk starts, since the record was empty:
      // 4 data bytes give 20.
      offset = _VoskAppendSctpChunk(node_, 0, 0, data.data(), static_cast<std::uint16_t>(data.size()));
      ASSERT_NE(offset, 0u);
    }
    sctp->AppendFcs = c.appendFcs;
    // End of the headers and existing chunks, where the PAD chunk must start.
    const std::uint32_t end = c.headerBytes + 12 + offset;
    // No frame is built; the filler shows exactly which bytes the routine writes.
    std::vector<std::uint8_t> frame(16384 + 12, 0xEE);
    sctp->Chunks[offset] = 0x99;   // stale bytes where a PAD chunk would go
    EXPECT_EQ(_VoskAddSctpPadChunk(sctp, c.headerBytes, frame.data(), c.frameLength), c.size);
    if (c.size == 0) {
      EXPECT_EQ(frame, std::vector<std::uint8_t>(16384 + 12, 0xEE));
      EXPECT_EQ(sctp->ChunkCount, offset != 0 ? 1 : 0);
      EXPECT_EQ(sctp->ChunkBytes, offset);
      EXPECT_EQ(sctp->HeaderLength, 12 + offset);
      continue;
    }
    // In the frame, network order: type 132, flags 0, length, zero bytes.
    EXPECT_EQ(frame[end - 1], 0xEE);
    EXPECT_EQ(frame[end], 132);
    EXPECT_EQ(frame[end + 1], 0);
    // High byte first here: a size of 20 reads 0, 20 in the frame and 20, 0 on the record.
    EXPECT_EQ(frame[end + 2] << 8 | frame[end + 3], static_cast<int>(c.size));
    for (std::uint32_t i = 4; i < c.size; ++i) ASSERT_EQ(frame[end + i], 0) << i;
    EXPECT_EQ(frame[end + c.size], 0xEE);
    EXPECT_GE(end + c.size, c.frameLength < 64 ? 64 : c.frameLength);
    // Fewer than 4 bytes beyond the target means the chunk is no larger than needed: 66 against
    // 64, or 102 against 100. The check before it keeps this unsigned difference from wrapping.
    EXPECT_EQ((end + c.size - (c.frameLength < 64 ? 64 : c.frameLength)) < 4, true);
    // On the record, host order, counted.
    EXPECT_EQ(sctp->Chunks[offset], 132);
    EXPECT_EQ(HostLe16(sctp->Chunks + offset + 2), c.size);
    for (std::uint32_t i = 4; i < c.size; ++i) ASSERT_EQ(sctp->Chunks[offset + i], 0) << i;
    EXPECT_EQ(sctp->ChunkCount, offset != 0 ? 2 : 1);
    EXPECT_EQ(sctp->ChunkBytes, offset + c.size);
    EXPECT_EQ(sctp->HeaderLength, 12 + offset + c.size);
  }
  EXPECT_EQ(_VoskAddSctpPadChunk(nullptr, 34, nullptr, 64), 0u);

  // A record that asks for padding, but no frame, or a record that is not SCTP.
  SetUp();
  VOSK_PACKET_HEADER* sctp = _VoskAddPacketHeader(node_, VOSK_HEADER_SCTP);
  ASSERT_NE(sctp, nullptr);
  sctp->AppendFcs = 1;
  // Without a frame the record must stay unchanged too, so the two copies cannot differ.
  EXPECT_EQ(_VoskAddSctpPadChunk(sctp, 34, nullptr, 64), 0u);
  EXPECT_EQ(sctp->ChunkCount, 0);
  EXPECT_EQ(sctp->HeaderLength, 12u);
  VOSK_PACKET_HEADER* udp = _VoskAddPacketHeader(node_, VOSK_HEADER_UDP);
  ASSERT_NE(udp, nullptr);
  // Padding is asked for and a frame is given, which leaves the record's type as the reason to
  // refuse.
  udp->AppendFcs = 1;
  std::vector<std::uint8_t> frame(16384 + 12, 0xEE);
  EXPECT_EQ(_VoskAddSctpPadChunk(udp, 34, frame.data(), 64), 0u);
  EXPECT_EQ(frame, std::vector<std::uint8_t>(16384 + 12, 0xEE));
  EXPECT_EQ(udp->ChunkCount, 0);
}

}  // namespace
