// Adding SCTP chunks from the transmit parameters: the data length chosen from
// the packet size, the random size or the caller's data, the payload pattern
// that fills a chunk without data, and the frame such a chunk gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "diagnostics/src/tests/packet_txrx_node.h"
#include "diagnostics/src/tests/packet_wire_reference.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_sctp.h"

namespace {

using packet_wire::Big16;

// Runs _VoskAddSctpChunk on a header stack with an SCTP record and reads the chunk back from that
// record's Chunks bytes. A table covers how the data length is chosen; further tests cover a built
// frame, two chunks in a row and calls that append nothing. Lengths on the record are in host
// order, so they are read low byte first, while the built frame is read with Big16. SetUp clears
// the shared parameters, and the SCTP record has to be pushed before a chunk can be added.
std::uint16_t ChunkLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

class PacketSctpAddChunk : public PacketTxrxNodeTest {
 protected:
  void SetUp() override {
    PacketTxrxNodeTest::SetUp();
    // Zeroing leaves the random size off, so a test that sets PacketSize alone gets its data
    // length from that size.
    std::memset(&parameters_, 0, sizeof parameters_);
    parameters_.PacketFormat = 0xFF260000;   // pattern 0
  }
  static VOSK_PACKET_HEADER* PushSctp() { return _VoskAddPacketHeader(node_, VOSK_HEADER_SCTP); }

  VOSK_TXRX_PARAMETERS parameters_;
};

// Without caller data or a random size, the length is the packet size less 62 bytes (Ethernet 14,
// IPv4 20, SCTP 12, DATA chunk header 16) and at least 2: 1514 gives 1452, while 63 and 20 both
// give 2. The same 62 comes off for value chunks, although their own header has 4 bytes, so 70
// gives 8 there too.
TEST_F(PacketSctpAddChunk, DataLengthComesFromSizeRandomSizeOrCallerData) {
  std::uint8_t caller[20];
  for (std::size_t i = 0; i < sizeof caller; ++i) caller[i] = static_cast<std::uint8_t>(0xA0 + i);
  struct Case {
    const char* name;
    std::uint32_t packetSize;
    std::uint8_t random;       // GenerateRandomPacketSize
    std::uint32_t randomSize;  // Min = Max
    std::uint16_t pattern;
    std::uint32_t chunkType;
    std::uint32_t dataLength;  // of caller[]; 0xFFFFFFFF: no data
    std::uint32_t n;           // data bytes in the chunk
    std::uint16_t lengthField;
    // Padded size, which the call returns. For DATA it equals the length field; a value chunk
    // leaves padding out of the field, so 4 + 5 bytes give a field of 9 and a size of 12.
    std::uint32_t size;
  };
  // Selects a null data pointer and length 0 in the call below.
  constexpr std::uint32_t kNone = 0xFFFFFFFF;
  const std::vector<Case> cases = {
      {"full frame", 1514, 0, 0, 0, 0, kNone, 1452, 1468, 1468},
      {"one byte over the headers", 63, 0, 0, 0, 0, kNone, 2, 20, 20},
      {"below the headers", 20, 0, 0, 0, 0, kNone, 2, 20, 20},
      {"odd size", 67, 0, 0, 5, 0, kNone, 5, 24, 24},
      {"random size", 1514, 1, 100, 6, 0, kNone, 100, 116, 116},
      {"random size below two", 1514, 1, 1, 6, 0, kNone, 2, 20, 20},
      {"pattern copying data has none", 200, 0, 0, 3, 0, kNone, 0, 16, 16},
      {"caller data with random sizes", 1514, 1, 100, 0, 0, 5, 5, 24, 24},
      {"caller data cut to the size", 70, 0, 0, 0, 0, 20, 8, 24, 24},
      {"caller data shorter than the size", 1514, 0, 0, 0, 0, 3, 3, 20, 20},
      {"value chunk with pattern bytes", 70, 0, 0, 11, 1, kNone, 8, 12, 12},
      {"value chunk with caller data", 67, 0, 0, 0, 4, 20, 5, 9, 12},
      {"bare chunk", 70, 0, 0, 0, 8, kNone, 0, 4, 4},
      {"pattern without a rule", 70, 0, 0, 0x2005, 0, kNone, 8, 24, 24},   // zero bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh stack: the checks below expect a count of 1 and the chunk at offset
    // 0.
    SetUp();
    VOSK_PACKET_HEADER* sctp = PushSctp();
    ASSERT_NE(sctp, nullptr);
    parameters_.PacketSize = c.packetSize;
    parameters_.GenerateRandomPacketSize = c.random;
    parameters_.MinRandomPacketSize = c.randomSize;
    parameters_.MaxRandomPacketSize = c.randomSize;
    // The low 16 bits select the payload pattern; the upper half stays the same in all cases.
    parameters_.PacketFormat = 0xFF260000u | c.pattern;
    const bool with_data = c.dataLength != kNone;
    EXPECT_EQ(_VoskAddSctpChunk(node_, &parameters_, 7, c.chunkType, with_data ? caller : nullptr,
                                with_data ? c.dataLength : 0),
              c.size);
    const std::uint8_t* chunk = sctp->Chunks;
    EXPECT_EQ(chunk[0], _VoskMapSctpChunkType(c.chunkType));
    EXPECT_EQ(chunk[1], 7);
    EXPECT_EQ(ChunkLe16(chunk + 2), c.lengthField);
    EXPECT_EQ(sctp->ChunkBytes, c.size);
    EXPECT_EQ(sctp->ChunkCount, 1);
    EXPECT_EQ(sctp->HeaderLength, 12 + c.size);
    // Data starts behind the 16-byte DATA header, or behind the 4 bytes of type, flags and length
    // in other chunks.
    const std::uint32_t header = c.chunkType == 0 ? 16 : 4;
    for (std::uint32_t i = 0; i < c.n; ++i) {
      std::uint8_t expected = 0;
      if (with_data) expected = caller[i];
      else if (c.pattern == 0) expected = static_cast<std::uint8_t>(i);
      else if (c.pattern == 5) expected = 0xFF;
      else if (c.pattern == 6) expected = 0xAA;
      else if (c.pattern == 11) expected = 0x55;
      ASSERT_EQ(chunk[header + i], expected) << i;
    }
    // With 5 data bytes in a DATA chunk, this checks bytes 21 to 23.
    for (std::uint32_t i = header + c.n; i < c.size; ++i) EXPECT_EQ(chunk[i], 0) << "padding " << i;
  }
}

TEST_F(PacketSctpAddChunk, FullSizeChunkBuildsAFrameOfPacketSize) {
  VOSK_PACKET_HEADER* sctp = PushSctp();
  ASSERT_NE(sctp, nullptr);
  parameters_.PacketSize = 1514;
  ASSERT_EQ(_VoskAddSctpChunk(node_, &parameters_, 7, 0, nullptr, 0), 1468u);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_IPV4), nullptr);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_ETHERNET), nullptr);
  std::vector<std::uint8_t> frame(16384 + 12);
  ASSERT_EQ(_VoskBuildPacket(node_, &parameters_, nullptr, 0, frame.data()), 1514);
  // Skips the Ethernet, IPv4 and SCTP headers, 46 bytes in all; the 1468-byte chunk then ends
  // exactly at 1514.
  const std::uint8_t* chunk = frame.data() + 14 + 20 + 12;
  EXPECT_EQ(chunk[0], 0);
  EXPECT_EQ(Big16(chunk + 2), 1468);   // network order in the frame
  for (int i = 0; i < 1452; ++i) ASSERT_EQ(chunk[16 + i], i % 256) << i;
}

// The second chunk starts at offset 24, not at 21 where the first one's data ends. The totals are
// 24 + 20 = 44 chunk bytes, and 56 with the SCTP header.
TEST_F(PacketSctpAddChunk, SecondChunkFollowsTheFirstsPaddedSize) {
  VOSK_PACKET_HEADER* sctp = PushSctp();
  ASSERT_NE(sctp, nullptr);
  parameters_.PacketSize = 67;   // 5 data bytes, 3 of padding
  ASSERT_EQ(_VoskAddSctpChunk(node_, &parameters_, 7, 0, nullptr, 0), 24u);
  parameters_.PacketSize = 63;
  ASSERT_EQ(_VoskAddSctpChunk(node_, &parameters_, 3, 0, nullptr, 0), 20u);
  EXPECT_EQ(sctp->ChunkCount, 2);
  EXPECT_EQ(sctp->ChunkBytes, 44);
  EXPECT_EQ(sctp->HeaderLength, 56u);
  EXPECT_EQ(sctp->Chunks[24 + 1], 3);
  EXPECT_EQ(ChunkLe16(sctp->Chunks + 24 + 2), 20);
  // The counting pattern starts again at 0 in the second chunk.
  EXPECT_EQ(sctp->Chunks[24 + 16], 0);
  EXPECT_EQ(sctp->Chunks[24 + 17], 1);
}

TEST_F(PacketSctpAddChunk, NothingIsAppendedWithoutRecordOrRoom) {
  parameters_.PacketSize = 100;
  // No SCTP record on the stack.
  VOSK_PACKET_HEADER* udp = _VoskAddPacketHeader(node_, VOSK_HEADER_UDP);
  ASSERT_NE(udp, nullptr);
  EXPECT_EQ(_VoskAddSctpChunk(node_, &parameters_, 7, 0, nullptr, 0), 0u);
  EXPECT_EQ(udp->ChunkCount, 0);
  EXPECT_EQ(udp->ChunkBytes, 0);
  EXPECT_EQ(_VoskAddSctpChunk(nullptr, &parameters_, 7, 0, nullptr, 0), 0u);

  VOSK_PACKET_HEADER* sctp = PushSctp();
  ASSERT_NE(sctp, nullptr);
  EXPECT_EQ(_VoskAddSctpChunk(node_, nullptr, 7, 0, nullptr, 0), 0u);
  // Larger than any frame.
  for (std::uint32_t size : {16384u + 62u, 70000u}) {
    // The first size leaves 16384 data bytes, too many once headers are added. The second leaves
    // 69938, which cut to 16 bits would be 4402 and would fit, so the limit has to be applied to
    // the full value.
    parameters_.PacketSize = size;
    EXPECT_EQ(_VoskAddSctpChunk(node_, &parameters_, 7, 0, nullptr, 0), 0u) << size;
  }
  EXPECT_EQ(sctp->ChunkCount, 0);
  EXPECT_EQ(sctp->ChunkBytes, 0);
  EXPECT_EQ(sctp->HeaderLength, 12u);
}

}  // namespace
