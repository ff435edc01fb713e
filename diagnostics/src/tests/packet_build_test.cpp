// Packet assembly on a node of the default simulated machine: frames built
// from the header stack checked byte by byte and by independent checksums,
// the offload context the adapter stored, FCoE frames with their Fibre
// Channel CRC, and the flow-control frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diagnostics/src/tests/packet_txrx_node.h"
#include "diagnostics/src/tests/packet_offload_context.h"
#include "diagnostics/src/tests/packet_wire_reference.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_sctp.h"
#include "sdk/oxa/src/devicegen_i.h"

namespace {

using packet_wire::Big16;
using packet_wire::Little32;
using packet_wire::OnesSum;
using packet_wire::Crc32;
using packet_wire::PseudoIpv4Sum;

// Builds frames from a node's header stack and checks their bytes, their sizes and the offload
// context left on the adapter. Tests push records innermost first, adjust parameters_, and call
// Build, which writes into frame_; StoredContext then shows what reached the adapter. The node is
// static and shared, so tests compare its packet counter with a value read just before the build.
// SetUp renews the parameters and buffer, and loops call it again for a fresh case. FCoE frames
// follow a path of their own that leaves the counter alone, and flow-control frames are built
// without the stack.
constexpr std::size_t kBufferSize = 16384 + 12;

class PacketBuildTest : public PacketTxrxNodeTest {
 protected:
  void SetUp() override {
    PacketTxrxNodeTest::SetUp();
    std::memset(&parameters_, 0, sizeof parameters_);
    // The trailer preset in bits 16 and up and the payload pattern in the low bits are both 0
    // here; tests that need others replace the whole word.
    parameters_.PacketFormat = 0xFF000000;
    // The fill value shows where writing stopped. The 12 bytes beyond 16384 let a test look at the
    // byte behind a frame of the largest size without leaving the vector.
    frame_.assign(kBufferSize, 0xEE);
  }

  // Leaves TCP in Headers[0], IPv4 in Headers[1] and Ethernet in Headers[2], 20 + 20 + 14 = 54
  // header bytes. Tests index the records by this order.
  static void PushTcpIpv4Ethernet() {
    ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_TCP), nullptr);
    ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_IPV4), nullptr);
    ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_ETHERNET), nullptr);
  }

  // Reads the context back through the adapter handle, so it shows what was stored there and not
  // just what the builder computed.
  static OXA_TX_OFFLOAD_PARAMETERS StoredContext() {
    return packet_test::StoredTxOffloadContext(node_->AdapterHandle);
  }

  // Passes no caller data. A result of 0 means that no frame was built.
  std::uint16_t Build() { return _VoskBuildPacket(node_, &parameters_, nullptr, 0, frame_.data()); }

  VOSK_TXRX_PARAMETERS parameters_;
  std::vector<std::uint8_t> frame_;
};

TEST_F(PacketBuildTest, TcpOverIpv4FrameOf60BytesCarriesValidChecksumsAndItsOffloadContext) {
  PushTcpIpv4Ethernet();
  parameters_.PacketSize = 60;
  const std::uint32_t counter = node_->PacketHeaderStack->PacketCounter;
  ASSERT_EQ(Build(), 60);
  EXPECT_EQ(node_->PacketHeaderStack->PacketCounter, counter + 1);
  const std::uint8_t* f = frame_.data();
  EXPECT_EQ(std::memcmp(f + 6, node_->MacAddress, 6), 0);
  EXPECT_EQ(Big16(f + 12), 0x0800);
  EXPECT_EQ(f[14], 0x45);
  EXPECT_EQ(Big16(f + 16), 46);                      // IPv4 total length
  EXPECT_EQ(f[23], 6);                               // TCP
  EXPECT_EQ(OnesSum(f + 14, 20), 0xFFFF);            // IPv4 header checksum holds
  // TCP checksum over the pseudo header and the 26 TCP bytes.
  const std::uint32_t pseudo = PseudoIpv4Sum(f + 14, 6, 26);
  EXPECT_EQ(OnesSum(f + 34, 26, pseudo), 0xFFFF);
  EXPECT_EQ(f[46] >> 4, 5);                          // TCP data offset
  for (int i = 60; i < 64; ++i) EXPECT_EQ(f[i], 0xEE) << "byte " << i << " lies behind the frame";

  const OXA_TX_OFFLOAD_PARAMETERS c = StoredContext();
  // Bits 5:4 select the transport, 0x10 for TCP, 0x20 for UDP and 0x30 for SCTP, and 0x2 goes with
  // IPv4, as the other expected contexts in these tests show.
  EXPECT_EQ(c.Flags, 0x52);
  EXPECT_EQ(c.MacHeaderLength, 14);
  EXPECT_EQ(c.IpHeaderLength, 20);
  EXPECT_EQ(c.IsIpv4, 1);
  EXPECT_EQ(c.L4HeaderLength, 20);
  EXPECT_EQ(c.L4Type, 1);
  EXPECT_EQ(c.IsSnap, 0);
  // The TCP checksum field lies 16 bytes into its header: 34 + 16 = 50.
  EXPECT_EQ(c.L4ChecksumOffset, 50);
  EXPECT_EQ(c.L4HeaderOffset, 34);
  EXPECT_EQ(c.SegmentSize, node_->PacketHeaderStack->Headers[0].SegmentSize);
  // The 60 frame bytes less the 54 header bytes.
  EXPECT_EQ(c.PayloadLength, 6);
  EXPECT_EQ(c.ContextTag, 10);
  EXPECT_EQ(c.TrailerLength, 0);
  // Without a tunnel the single IPv4 header is also counted as the outer one.
  EXPECT_EQ(c.OuterIpHeaderLength, 20);
  EXPECT_EQ(c.TunnelBytes, 0);
}

TEST_F(PacketBuildTest, AppendedFrameCheckSequenceCoversTheFrameAsSentAndIsNotCounted) {
  PushTcpIpv4Ethernet();
  // Headers[2] is the Ethernet record, the last one pushed.
  node_->PacketHeaderStack->Headers[2].AppendFcs = 1;
  parameters_.PacketSize = 64;
  ASSERT_EQ(Build(), 64);
  EXPECT_EQ(Big16(frame_.data() + 12), 0x0800);
  EXPECT_EQ(Little32(frame_.data() + 64), Crc32(frame_.data(), 64));
  EXPECT_EQ(frame_[68], 0xEE);
  EXPECT_EQ(StoredContext().PayloadLength, 10);
}

TEST_F(PacketBuildTest, FrameSizeFollowsPacketSizeButNeverCutsTheHeadersOrExceedsTheBuildArea) {
  struct Case {
    std::uint32_t packet_size;
    std::uint16_t length;   // 0: not built
  };
  // Sizes below the 54 header bytes are raised to 54, and anything from there up to 16384 is used
  // as it is. One byte more is refused, not cut down.
  const Case cases[] = {{20, 54}, {54, 54}, {61, 61}, {100, 100}, {16384, 16384}, {16385, 0},
                        {0xFFFFFFFF, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packet_size);
    SetUp();
    PushTcpIpv4Ethernet();
    parameters_.PacketSize = c.packet_size;
    const std::uint32_t counter = node_->PacketHeaderStack->PacketCounter;
    ASSERT_EQ(Build(), c.length);
    // The counter moves on for a refused size too, so it counts attempts on a filled stack and not
    // finished frames.
    EXPECT_EQ(node_->PacketHeaderStack->PacketCounter, counter + 1);
    if (c.length == 0) {
      EXPECT_EQ(frame_[0], 0xEE) << "nothing written";
      continue;
    }
    EXPECT_EQ(Big16(frame_.data() + 16), c.length - 14);
    EXPECT_EQ(StoredContext().PayloadLength, c.length - 54);
    EXPECT_EQ(frame_[c.length], 0xEE);
  }
}

TEST_F(PacketBuildTest, HeadersLongerThanPushedAreNotCutByTheFrameSize) {
  // IPv4 options set after the push: the length pass finds 4 more header bytes.
  PushTcpIpv4Ethernet();
  // Three no-operation options (value 1) take up one 32-bit word, so the IPv4 header grows from 20
  // to 24 bytes. Version and length become 0x46, the total length 24 + 20 = 44, and the frame 54 +
  // 4 = 58 although PacketSize asks for 20.
  std::uint8_t* ip = node_->PacketHeaderStack->Headers[1].Header;
  ip[20] = 1;
  ip[21] = 1;
  ip[22] = 1;
  parameters_.PacketSize = 20;
  ASSERT_EQ(Build(), 58);
  EXPECT_EQ(frame_[14], 0x46);
  EXPECT_EQ(Big16(frame_.data() + 16), 44);
  EXPECT_EQ(OnesSum(frame_.data() + 14, 24), 0xFFFF);
  EXPECT_EQ(frame_[58], 0xEE);
}

TEST_F(PacketBuildTest, TunnelFrameChecksumsCoverTheInnerAndTheOuterFrame) {
  // Pushed innermost first, the records land in the frame at outer Ethernet 0, outer IPv4 14,
  // NVGRE 34, inner Ethernet 42, inner IPv4 56 and UDP 76.
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_UDP), nullptr);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_IPV4), nullptr);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_ETHERNET), nullptr);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_NVGRE), nullptr);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_IPV4), nullptr);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_ETHERNET), nullptr);
  parameters_.PacketSize = 128;
  ASSERT_EQ(Build(), 128);
  const std::uint8_t* f = frame_.data();
  EXPECT_EQ(f[23], 47);                                 // outer IPv4 carries GRE
  EXPECT_EQ(OnesSum(f + 14, 20), 0xFFFF);
  const std::uint8_t* inner = f + 14 + 20 + 8;
  EXPECT_EQ(Big16(inner + 12), 0x0800);
  const std::uint8_t* ip = inner + 14;
  EXPECT_EQ(OnesSum(ip, 20), 0xFFFF);
  // The UDP length field is 4 bytes into the UDP header, behind the 20-byte inner IPv4 header. It
  // should read 128 - 76 = 52.
  const std::uint32_t udp_length = Big16(ip + 24);
  EXPECT_EQ(udp_length, 128u - 14 - 20 - 8 - 14 - 20);
  // Over IPv4 a UDP checksum of 0 means that none was computed, so this has to be ruled out before
  // the sum below says anything.
  ASSERT_NE(Big16(ip + 26), 0) << "the UDP record computes its checksum";
  const std::uint32_t pseudo = PseudoIpv4Sum(ip, 17, udp_length);
  EXPECT_EQ(OnesSum(ip + 20, udp_length, pseudo), 0xFFFF);
  const OXA_TX_OFFLOAD_PARAMETERS c = StoredContext();
  EXPECT_EQ(c.Flags, 0x40 | 0x2 | 0x800 | 0x20);
  EXPECT_EQ(c.OuterIpHeaderLength, 20);
  // This is the NVGRE header alone. The table of tunnel stacks further down also counts the inner
  // MAC header, as 8 + 18, for inner records of type 25.
  EXPECT_EQ(c.TunnelBytes, 8);
}

TEST_F(PacketBuildTest, TrailerPresetsLeaveRoomForTheirTrailerBelowTheRandomMaximum) {
  struct Case {
    std::uint32_t preset;
    std::uint32_t max_random;
    std::uint16_t length;
  };
  // Presets 20, 33, 34 and 50 shorten the frame by 21 bytes, 100 to 79, while 31 and 0 leave it
  // whole. For preset 33 a random maximum of 120 still shortens the frame and 121 does not, which
  // pins the limit.
  const Case cases[] = {{20, 0, 79}, {33, 120, 79}, {34, 0, 79}, {50, 0, 79},
                        {31, 0, 100}, {33, 121, 100}, {0, 0, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    SetUp();
    PushTcpIpv4Ethernet();
    // The shift binds tighter than the OR, so the preset goes to bits 16 and up below the 0xFF
    // byte.
    parameters_.PacketFormat = 0xFF000000u | c.preset << 16;
    parameters_.MaxRandomPacketSize = c.max_random;
    parameters_.PacketSize = 100;
    ASSERT_EQ(Build(), c.length);
    EXPECT_EQ(Big16(frame_.data() + 16), c.length - 14);
  }
}

TEST_F(PacketBuildTest, TunnelFrameWhoseInnerFrameCannotBeFoundIsNotBuilt) {
  // The inner frame is looked for behind an outer IPv4 header; here it is IPv6.
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_UDP), nullptr);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_IPV4), nullptr);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_ETHERNET), nullptr);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_NVGRE), nullptr);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_IPV6), nullptr);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_ETHERNET), nullptr);
  // The headers need 14 + 40 + 8 + 14 + 20 + 8 = 104 bytes, so 160 leaves room and the refusal
  // cannot come from the size.
  parameters_.PacketSize = 160;
  const std::uint32_t counter = node_->PacketHeaderStack->PacketCounter;
  EXPECT_EQ(Build(), 0);
  EXPECT_EQ(node_->PacketHeaderStack->PacketCounter, counter + 1);
}

TEST_F(PacketBuildTest, RandomSizedSctpFrameIsItsHeadersAndLeavesTheBoundsAlone) {
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_SCTP), nullptr);
  const std::uint8_t data[4] = {9, 8, 7, 6};
  ASSERT_EQ(_VoskAppendSctpChunk(node_, 0, 0, data, sizeof data), 20u);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_IPV4), nullptr);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_ETHERNET), nullptr);
  parameters_.GenerateRandomPacketSize = 1;
  // Both bounds lie below the 66 header and chunk bytes. A TCP frame in that position raises the
  // lower bound and adds the drawn size to its headers; the SCTP frame does neither.
  parameters_.MinRandomPacketSize = 30;
  parameters_.MaxRandomPacketSize = 30;
  ASSERT_EQ(Build(), 14 + 20 + 12 + 20);
  EXPECT_EQ(parameters_.MinRandomPacketSize, 30u);
}

TEST_F(PacketBuildTest, EmptyStackBuildsNothingAndCountsNothing) {
  parameters_.PacketSize = 60;
  const std::uint32_t counter = node_->PacketHeaderStack->PacketCounter;
  EXPECT_EQ(Build(), 0);
  // An empty stack is turned away before the counter moves, unlike a build that fails later on.
  EXPECT_EQ(node_->PacketHeaderStack->PacketCounter, counter);
  EXPECT_EQ(_VoskBuildPacket(nullptr, &parameters_, nullptr, 0, frame_.data()), 0);
  // With headers in place, the zeros below come from the null arguments and not from an empty
  // stack.
  PushTcpIpv4Ethernet();
  EXPECT_EQ(_VoskBuildPacket(node_, nullptr, nullptr, 0, frame_.data()), 0);
  EXPECT_EQ(_VoskBuildPacket(node_, &parameters_, nullptr, 0, nullptr), 0);
}

TEST_F(PacketBuildTest, HeaderThatFailsItsWriterGivesNoFrameButAdvancesTheCounter) {
  // SCTP straight inside Ethernet fails the SCTP writer's check.
  for (bool with_chunk : {false, true}) {
    SCOPED_TRACE(with_chunk);
    SetUp();
    ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_SCTP), nullptr);
    if (with_chunk) {
      const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      ASSERT_NE(_VoskAppendSctpChunk(node_, 0, 0, data, sizeof data), 0u);
    }
    ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_ETHERNET), nullptr);
    parameters_.PacketSize = 100;
    const std::uint32_t counter = node_->PacketHeaderStack->PacketCounter;
    EXPECT_EQ(Build(), 0);
    EXPECT_EQ(node_->PacketHeaderStack->PacketCounter, counter + 1);
  }
}

TEST_F(PacketBuildTest, SctpFrameEndsRightAfterItsChunksWhateverPacketSizeSays) {
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_SCTP), nullptr);
  std::uint8_t data[84];
  // Values 1 to 84 contain no zero, so missing or shifted chunk data cannot pass for padding.
  for (std::size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<std::uint8_t>(i + 1);
  ASSERT_EQ(_VoskAppendSctpChunk(node_, 0, 0, data, sizeof data), 100u);   // DATA: 16 + 84
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_IPV4), nullptr);
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_ETHERNET), nullptr);
  // One size is below and one above the real length of 14 + 20 + 12 + 100 = 146. The frame is
  // neither cut to 60 nor filled up to 1000.
  for (std::uint32_t size : {60u, 1000u}) {
    SCOPED_TRACE(size);
    parameters_.PacketSize = size;
    if (size == 1000) {   // the first build emptied the chunk area: push it again
      SetUp();
      ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_SCTP), nullptr);
      ASSERT_EQ(_VoskAppendSctpChunk(node_, 0, 0, data, sizeof data), 100u);
      ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_IPV4), nullptr);
      ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_ETHERNET), nullptr);
      parameters_.PacketSize = size;
    }
    ASSERT_EQ(Build(), 14 + 20 + 12 + 100);
    EXPECT_EQ(Big16(frame_.data() + 16), 20 + 12 + 100);
    // The data starts behind 14 + 20 + 12 = 46 header bytes and the 16-byte DATA chunk header.
    EXPECT_EQ(std::memcmp(frame_.data() + 46 + 16, data, sizeof data), 0);
    EXPECT_EQ(StoredContext().Flags, 0x40 | 0x2 | 0x30);
    EXPECT_EQ(StoredContext().L4Type, 2);
  }
}

TEST_F(PacketBuildTest, SctpHeadersBeyondTheBuildAreaAreRefusedWithNothingWrittenPastIt) {
  // An SCTP frame is its headers and chunks: [14 +] 20 + 12 + 16 + data
  // bytes. IPv4 options set after the push make the written headers longer
  // than the build area, though the lengths known at the push fit.
  struct Case {
    bool ethernet;
    std::uint16_t data_bytes;
    std::uint32_t option_bytes;
    std::uint16_t length;   // 0: not built
  };
  // The first case needs 14 + 20 + 12 + 16 + 16320 = 16382 bytes, and 4 option bytes push it to
  // 16386, over the limit of 16384. Without Ethernet, 48 + 16336 fills the area exactly, so the
  // same 4 bytes are again too many. 40 option bytes are the most an IPv4 header can hold.
  const Case cases[] = {{true, 16320, 0, 16382}, {true, 16320, 4, 0}, {true, 16320, 40, 0},
                        {false, 16336, 0, 16384}, {false, 16336, 4, 0}};
  constexpr std::size_t kGuard = 64;
  const std::vector<std::uint8_t> data(16336, 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ethernet << " " << c.option_bytes);
    SetUp();
    // The extra 64 bytes lie behind the size the builder may use, so an overrun changes the fill
    // there instead of memory that belongs to something else.
    frame_.assign(kBufferSize + kGuard, 0xEE);
    ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_SCTP), nullptr);
    ASSERT_EQ(_VoskAppendSctpChunk(node_, 0, 0, data.data(), c.data_bytes), 16u + c.data_bytes);
    ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_IPV4), nullptr);
    if (c.ethernet) ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_ETHERNET), nullptr);
    // Index 1 holds IPv4 whether or not Ethernet was pushed on top, since SCTP is record 0.
    std::uint8_t* ip = node_->PacketHeaderStack->Headers[1].Header;
    std::memset(ip + 20, 1, c.option_bytes);   // no-operation options
    parameters_.PacketSize = 60;
    const std::uint32_t counter = node_->PacketHeaderStack->PacketCounter;
    ASSERT_EQ(Build(), c.length);
    EXPECT_EQ(node_->PacketHeaderStack->PacketCounter, counter + 1);
    EXPECT_TRUE(std::all_of(frame_.begin() + kBufferSize, frame_.end(), [](std::uint8_t b) { return b == 0xEE; }))
        << "written past the caller's buffer";
    if (c.length == 0) {
      EXPECT_EQ(frame_[0], 0xEE) << "nothing written";
    } else {
      EXPECT_EQ(frame_[c.length], 0xEE);
    }
    (void)_VoskClearPacketHeaders(node_);
  }
}

TEST_F(PacketBuildTest, RandomSizesStayWithinTheBoundsAndSpanThem) {
  _VoskSeedRandom();
  // Called after _VoskSeedRandom, so that std::rand starts from a fixed seed whatever that call
  // set.
  std::srand(7);
  parameters_.MinRandomPacketSize = 100;
  parameters_.MaxRandomPacketSize = 1024;
  std::uint16_t low = 0xFFFF;
  std::uint16_t high = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::uint16_t size = _VoskGetRandomPacketSize(&parameters_);
    ASSERT_GE(size, 100);
    ASSERT_LE(size, 1024);
    low = std::min(low, size);
    high = std::max(high, size);
  }
  // The range has 925 sizes. With even draws, 2000 of them would miss the ten lowest about four
  // times in ten billion runs, so a failure points at the range and not at chance.
  EXPECT_LT(low, 110);
  EXPECT_GT(high, 1010);
  // Equal bounds leave one possible value, the edge case of a range with no width.
  parameters_.MinRandomPacketSize = parameters_.MaxRandomPacketSize = 300;
  EXPECT_EQ(_VoskGetRandomPacketSize(&parameters_), 300);
}

TEST_F(PacketBuildTest, RandomSizeBelowTheHeadersRaisesTheLowerBoundAndAddsTheHeaders) {
  PushTcpIpv4Ethernet();
  parameters_.GenerateRandomPacketSize = 1;
  parameters_.MinRandomPacketSize = 20;
  parameters_.MaxRandomPacketSize = 20;
  parameters_.PacketSize = 500;   // not used for random sizes
  // The drawn size 20 is below the 54 header bytes, so it is added to them and gives 74. The
  // builder also writes 54 back into the caller's lower bound.
  ASSERT_EQ(Build(), 20 + 54);
  EXPECT_EQ(parameters_.MinRandomPacketSize, 54u);
  EXPECT_EQ(Big16(frame_.data() + 16), 20 + 54 - 14);
  // A drawn size equal to the header total is the frame size as it is.
  parameters_.MinRandomPacketSize = 54;
  parameters_.MaxRandomPacketSize = 54;
  ASSERT_EQ(Build(), 54);
}

TEST_F(PacketBuildTest, OffloadContextOfTaggedAndTunnelStacks) {
  struct Layer {
    std::uint32_t type;
    std::uint32_t length;
  };
  struct Case {
    const char* name;
    std::vector<Layer> layers;   // innermost first
    std::uint32_t frame_length;
    OXA_TX_OFFLOAD_PARAMETERS expected;
  };
  // Fills an expected context from the values that differ between cases. SegmentSize stays 0 and
  // is set later for TCP alone.
  auto context = [](std::uint16_t flags, std::uint16_t mac, std::uint16_t ip, std::uint16_t ipv4,
                    std::uint16_t l4, std::uint16_t l4_type, std::uint8_t snap, std::uint16_t l4_offset,
                    std::uint16_t payload, std::uint8_t outer_ip, std::uint8_t tunnel) {
    OXA_TX_OFFLOAD_PARAMETERS c;
    // The contexts are compared with memcmp, so fields not set below, and padding, need a known
    // value.
    std::memset(&c, 0, sizeof c);
    c.Flags = flags;
    c.MacHeaderLength = mac;
    c.IpHeaderLength = ip;
    c.IsIpv4 = ipv4;
    c.L4HeaderLength = l4;
    c.L4Type = l4_type;
    c.IsSnap = snap;
    // Just TCP contexts carry L4 offsets; UDP and the stack without a transport keep them at 0.
    if ((flags & 0x30) == 0x10) {
      c.L4HeaderOffset = l4_offset;
      c.L4ChecksumOffset = static_cast<std::uint16_t>(l4_offset + 16);
    }
    c.PayloadLength = payload;
    c.ContextTag = 10;
    c.OuterIpHeaderLength = outer_ip;
    c.TunnelBytes = tunnel;
    return c;
  };
  // In the AH case the IP length is 20 + 24 = 44, the TCP offset 22 + 44 = 66, and the payload 120
  // - 66 - 20 = 34. For UDP the payload count still includes the UDP header: behind the VLAN tag
  // it is 100 - 18 - 40 = 42.
  const Case cases[] = {
      {"UDP over IPv6 behind a VLAN tag", {{37, 8}, {32, 40}, {25, 18}}, 100,
       context(0x24, 18, 40, 0, 8, 0, 0, 0, 42, 0, 0)},
      {"TCP over IPv4 with AH, LLC/SNAP", {{36, 20}, {33, 24}, {31, 20}, {4, 22}}, 120,
       context(0x12, 22, 44, 1, 20, 1, 1, 66, 34, 20, 0)},
      {"TCP in NVGRE over IPv4", {{36, 20}, {31, 20}, {25, 18}, {53, 8}, {31, 24}, {3, 14}}, 200,
       context(0x852, 18, 20, 1, 20, 1, 0, 76, 104, 24, 8 + 18)},
      {"UDP in VXLAN over UDP over IPv4", {{37, 8}, {31, 20}, {29, 14}, {54, 8}, {37, 8}, {31, 20}, {3, 14}},
       150, context(0x1062, 14, 20, 1, 8, 0, 0, 0, 82, 20, 8 + 8 + 14)},
      {"TCP behind CTSL3 and SIA tags", {{36, 32}, {43, 16}, {31, 20}, {41, 24}}, 140,
       context(0x612, 24, 20, 1, 32, 1, 0, 60, 48, 20, 0)},
      {"CTSL2 tag, PTP", {{27, 34}, {42, 20}}, 90, context(0x100, 20, 34, 0, 0, 0, 0, 0, 36, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (std::uint32_t i = 0; i < c.layers.size(); ++i) Record(i, c.layers[i].type, c.layers[i].length);
    // Set for every case, yet expected back just where L4Type is 1, which shows that other
    // transports do not take it over.
    node_->PacketHeaderStack->Headers[0].SegmentSize = 1448;
    OXA_TX_OFFLOAD_PARAMETERS built;
    std::memset(&built, 0, sizeof built);
    ASSERT_EQ(_VoskSetTxOffloadContextFromStack(node_, &built, c.frame_length,
                                                static_cast<std::uint32_t>(c.layers.size())),
              OXA_SUCCESS);
    OXA_TX_OFFLOAD_PARAMETERS expected = c.expected;
    if (expected.L4Type == 1) expected.SegmentSize = 1448;
    EXPECT_EQ(std::memcmp(&built, &expected, sizeof built), 0);
    const OXA_TX_OFFLOAD_PARAMETERS stored = StoredContext();
    EXPECT_EQ(std::memcmp(&stored, &expected, sizeof stored), 0) << "the adapter holds what was built";
  }
  OXA_TX_OFFLOAD_PARAMETERS unused;
  // Counts of 0 and 9 layers are refused, as are a null node and a null result. The largest stack
  // accepted above has seven layers.
  EXPECT_EQ(_VoskSetTxOffloadContextFromStack(node_, &unused, 60, 0), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskSetTxOffloadContextFromStack(node_, &unused, 60, 9), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskSetTxOffloadContextFromStack(nullptr, &unused, 60, 1), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskSetTxOffloadContextFromStack(node_, nullptr, 60, 1), OXA_INVALID_PARAMETER);
}

TEST_F(PacketBuildTest, FcoeFramesCarryTheirTrailerAndFibreChannelCrc) {
  struct Case {
    std::uint32_t type;
    std::uint32_t packet_size;
    std::uint8_t append_fcs;
    std::uint32_t length;    // built length
    std::uint32_t trailer;   // trailer offset
    std::uint32_t packet_size_after;
  };
  // The length is PacketSize raised to at least 64 and rounded up to a multiple of four, with the
  // trailer in its last 8 bytes: 101 becomes 104 with the trailer at 96. The minimum is written
  // back to PacketSize, 10 becoming 64, but the rounding is not, so 101 stays 101.
  const Case cases[] = {
      {VOSK_HEADER_FCOE, 100, 0, 100, 92, 100},
      {VOSK_HEADER_FCOE_ALT, 101, 1, 104, 96, 101},
      {VOSK_HEADER_FCOE, 10, 0, 64, 56, 64},
      {VOSK_HEADER_FCOE, 124, 0, 124, 116, 124},   // end-of-frame byte at 120
      {VOSK_HEADER_FCOE_DEVICE, 130, 1, 132, 124, 130},
      {VOSK_HEADER_FCOE_DEVICE_ALT, 128, 0, 128, 120, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packet_size);
    SetUp();
    VOSK_PACKET_HEADER* record = _VoskAddPacketHeader(node_, c.type);
    ASSERT_NE(record, nullptr);
    record->AppendFcs = c.append_fcs;
    parameters_.PacketSize = c.packet_size;
    std::uint32_t fc_crc = 0;
    const std::uint32_t counter = node_->PacketHeaderStack->PacketCounter;
    ASSERT_EQ(_VoskBuildFcoePacket(node_, &parameters_, &fc_crc, frame_.data()), c.length);
    EXPECT_EQ(node_->PacketHeaderStack->PacketCounter, counter);
    EXPECT_EQ(parameters_.PacketSize, c.packet_size_after);
    const std::uint8_t* f = frame_.data();
    EXPECT_EQ(Big16(f + 12), 0x8100);
    EXPECT_EQ(Big16(f + 14), 1);
    EXPECT_EQ(Big16(f + 16), 0x8906);
    EXPECT_EQ(f[32], 0x06);                               // R_CTL
    EXPECT_EQ(f[35], 0x22);                               // D_ID low byte
    EXPECT_EQ(f[45], c.type == VOSK_HEADER_FCOE_DEVICE || c.type == VOSK_HEADER_FCOE_DEVICE_ALT ? 3 : 0);
    EXPECT_EQ(Big16(f + 48), 0x0250);                     // OX_ID
    const std::uint32_t crc = Crc32(f + 32, c.length - 40);
    EXPECT_EQ(Little32(f + c.trailer), crc);
    // The caller gets the CRC with its bytes in the opposite order to the value read little-endian
    // from the frame.
    EXPECT_EQ(fc_crc, __builtin_bswap32(crc));
    EXPECT_EQ(f[c.trailer + 4], 0x42);                    // end of frame
    // The pad is the gap between the written-back size and the length: 104 - 101 = 3 gives bytes
    // 93 to 95. Without rounding the loop has nothing to check.
    for (std::uint32_t i = c.trailer - (c.length - c.packet_size_after); i < c.trailer; ++i)
      EXPECT_EQ(f[i], 0) << "pad byte " << i;
    if (c.append_fcs == 1)
      EXPECT_EQ(Little32(f + c.length), Crc32(f, c.length));
    else
      EXPECT_EQ(f[c.length], 0xEE);
    EXPECT_EQ(StoredContext().FcoeFrameLength, c.length);
  }
}

TEST_F(PacketBuildTest, FcoeRecordZeroTakesTheFcoePathWithoutCountingOrSendingAContext) {
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_FCOE), nullptr);
  parameters_.PacketSize = 100;
  const std::uint32_t counter = node_->PacketHeaderStack->PacketCounter;
  // The general builder hands over to the FCoE path when record 0 is an FCoE type, so the result
  // matches a direct call.
  ASSERT_EQ(Build(), 100);
  EXPECT_EQ(node_->PacketHeaderStack->PacketCounter, counter);
  EXPECT_EQ(StoredContext().FcoeFrameLength, 100);
  EXPECT_EQ(Little32(frame_.data() + 92), Crc32(frame_.data() + 32, 60));
  // A frame that would not fit the build area is not built.
  SetUp();
  ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_FCOE), nullptr);
  parameters_.PacketSize = 16385;
  EXPECT_EQ(Build(), 0);
  EXPECT_EQ(frame_[0], 0xEE);
  // The largest size still builds on the same stack, so the refusal just before left the header
  // record usable.
  parameters_.PacketSize = 16384;
  EXPECT_EQ(Build(), 16384);
}

TEST_F(PacketBuildTest, FlowControlFramesByteByByte) {
  const std::uint8_t destination[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x01};
  // PAUSE sends the first entry as its pause time. PFC sends that entry as the class enable
  // vector, 0x00FF for all eight classes, and the other eight as the time of each class.
  const std::uint16_t times[9] = {0x00FF, 1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* name;
    std::uint32_t kind;
    const std::uint8_t* destination;
    const std::uint16_t* times;
    std::vector<std::uint8_t> from12;   // bytes 12 ... 35; the rest of the 60 is zero
  };
  // Missing times leave zero fields and do not stop the build. BCN ignores the times it is given,
  // and an unknown kind comes out as a PAUSE frame with time 0 even though times were passed.
  const Case cases[] = {
      {"PAUSE", 0, destination, times, {0x88, 0x08, 0x00, 0x01, 0x00, 0xFF}},
      {"PAUSE without times", 0, destination, nullptr, {0x88, 0x08, 0x00, 0x01}},
      {"PFC", 1, destination, times,
       {0x88, 0x08, 0x01, 0x01, 0x00, 0xFF, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00,
        0x05, 0x00, 0x06, 0x00, 0x07, 0x00, 0x08}},
      {"PFC without times", 1, nullptr, nullptr, {0x88, 0x08, 0x01, 0x01}},
      {"BCN", 2, nullptr, times,
       {0x81, 0x00, 0x00, 0x00, 0x88, 0x86, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x88, 0x86,
        0x00, 0x00}},
      {"unknown kind", 7, destination, times, {0x88, 0x08, 0x00, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> frame(64, 0xEE);
    ASSERT_EQ(_VoskBuildFlowControlFrame(node_, c.destination, c.kind, c.times, frame.data()), 60);
    std::vector<std::uint8_t> expected(60, 0);
    // A null destination stands for the broadcast address.
    if (c.destination != nullptr)
      std::memcpy(expected.data(), c.destination, 6);
    else
      std::memset(expected.data(), 0xFF, 6);
    std::memcpy(expected.data() + 6, node_->MacAddress, 6);
    std::memcpy(expected.data() + 12, c.from12.data(), c.from12.size());
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 60), expected);
    EXPECT_EQ(frame[60], 0xEE);
  }
  EXPECT_EQ(_VoskBuildFlowControlFrame(node_, destination, 0, times, nullptr), 0);
  std::vector<std::uint8_t> frame(60, 0xEE);
  // A null node still gives a full frame, with a source address of zeros, whereas a null buffer
  // gives length 0.
  ASSERT_EQ(_VoskBuildFlowControlFrame(nullptr, destination, 0, times, frame.data()), 60);
  EXPECT_EQ(frame[6] | frame[7] | frame[8] | frame[9] | frame[10] | frame[11], 0);
}

}  // namespace
