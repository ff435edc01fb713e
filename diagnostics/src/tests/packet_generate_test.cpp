// The packet generator on a node of the default simulated machine: the
// frames it writes itself (pattern, 802.3 length, diagnostic frame), the
// fabric tag, the preset table walked row by row, protocol information,
// destinations, FCoE presets and the public entries of the diagnostics API.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "diagnostics/src/tests/packet_txrx_node.h"
#include "diagnostics/src/tests/packet_wire_reference.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "sdk/oxa/src/device_i.h"

namespace packet_generate_test {

using packet_wire::Big16;
using packet_wire::Big32;
using packet_wire::OnesSum;
using packet_wire::Crc32;

// Builds frames with the packet generator and compares them byte by byte at fixed wire offsets. A
// test sets the preset and pattern through Format, fills in further parameters, calls Generate and
// then reads both the frame and the parameters, because the generator writes a corrected size back
// into them. The frame buffer starts out as 0xEE, which makes a write past the end or into a
// refused frame visible. The node keeps its header stack, packet counter and fabric tag words
// between builds, so counter checks are relative to a value read beforehand. The later tests cover
// the public entries and the generator that takes a preset number and a destination.
constexpr std::size_t kBufferSize = 16384 + 12;
const std::uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const std::uint8_t kPeer[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};

class PacketGenerateTest : public PacketTxrxNodeTest {
 protected:
  // The fixed seed makes any random choice repeatable. UseDefaultProtocolInfo has to be set
  // because the zeroed protocol fields would otherwise be taken literally as zero ports and
  // addresses.
  void SetUp() override {
    PacketTxrxNodeTest::SetUp();
    std::srand(55);
    std::memset(&parameters_, 0, sizeof parameters_);
    parameters_.UseDefaultProtocolInfo = 1;
    frame_.assign(kBufferSize, 0xEE);
  }
  // The preset goes in bits 16-23 and the pattern in the low 16 bits, so Format(36, 6) gives
  // 0xFF240006.
  void Format(std::uint32_t preset, std::uint32_t pattern = 0) {
    parameters_.PacketFormat = 0xFF000000u | preset << 16 | pattern;
  }
  // Passes no payload data, so the fill comes from the pattern. Without a destination the frame
  // goes to the broadcast address.
  std::uint16_t Generate(const std::uint8_t* destination = nullptr) {
    return _VoskGeneratePacket(node_, &parameters_, destination, 0, nullptr, frame_.data());
  }
  static OXA_ADAPTER_STRUCTURE* Adapter() { return OxaGetAdapterStructure(node_->AdapterHandle); }

  VOSK_TXRX_PARAMETERS parameters_;
  std::vector<std::uint8_t> frame_;
};

// Layout checked here: Ethernet header to 14, four zero bytes, 18 bytes of text from 18, then
// length, counter and CRC words at 36, 40 and 44, and the pattern from 48.
TEST_F(PacketGenerateTest, DiagnosticFrameCarriesItsTextLengthCounterAndPattern) {
  Format(VOSK_PRESET_DIAGNOSTIC);
  parameters_.PacketSize = 60;
  const std::uint32_t counter = node_->PacketHeaderStack->PacketCounter;
  ASSERT_EQ(Generate(), 60);
  EXPECT_EQ(std::memcmp(frame_.data(), kBroadcast, 6), 0);
  EXPECT_EQ(std::memcmp(frame_.data() + 6, node_->MacAddress, 6), 0);
  EXPECT_EQ(Big16(&frame_[12]), 0x8887);
  EXPECT_EQ(Big32(&frame_[14]), 0u);
  EXPECT_EQ(std::memcmp(&frame_[18], "ADAPTER DIAGNOSTIC", 18), 0);
  // The length word leaves out the Ethernet header: 60 - 14 = 46.
  EXPECT_EQ(Big32(&frame_[36]), 46u);
  EXPECT_EQ(Big32(&frame_[40]), counter);
  EXPECT_EQ(Big32(&frame_[44]), 0u);   // no CRC asked for
  // Pattern 0 counts upwards, starting from 0 at the first fill byte and not at the frame start.
  for (std::uint32_t i = 48; i < 60; ++i) EXPECT_EQ(frame_[i], i - 48) << i;
  EXPECT_EQ(frame_[60], 0xEE);   // nothing written past the frame

  ASSERT_EQ(Generate(kPeer), 60);
  EXPECT_EQ(std::memcmp(frame_.data(), kPeer, 6), 0);
  EXPECT_EQ(Big32(&frame_[40]), counter + 1);
  // Each build takes one counter value: the two frames carry counter and counter + 1.
  EXPECT_EQ(node_->PacketHeaderStack->PacketCounter, counter + 2);
}

TEST_F(PacketGenerateTest, DiagnosticFrameCrcCoversTheWholeFrameWithItsFieldZero) {
  Format(VOSK_PRESET_DIAGNOSTIC, 6);
  parameters_.PacketSize = 97;
  parameters_.CalculatePacketDataCrc = 1;
  ASSERT_EQ(Generate(), 97);
  const std::uint32_t stored = Big32(&frame_[44]);
  // The CRC was taken while its own field was still zero, so the field must be cleared before the
  // sum is repeated over all 97 bytes.
  std::memset(&frame_[44], 0, 4);
  EXPECT_EQ(stored, Crc32(frame_.data(), 97));
  for (std::uint32_t i = 48; i < 97; ++i) EXPECT_EQ(frame_[i], 0xAA) << i;
}

// One build of a preset at a requested size. The length built and the PacketSize left in the
// parameters are listed separately because they differ when the build is refused.
struct SimpleCase {
  std::uint32_t preset;
  std::uint32_t pattern;
  std::uint32_t size;
  std::uint16_t length;       // the frame built
  std::uint32_t storedSize;   // PacketSize afterwards
  std::uint32_t fillStart;    // first pattern byte
};

class SimplePresetTest : public PacketGenerateTest, public testing::WithParamInterface<SimpleCase> {};

TEST_P(SimplePresetTest, LengthMinimumAndFill) {
  const SimpleCase& c = GetParam();
  Format(c.preset, c.pattern);
  parameters_.PacketSize = c.size;
  ASSERT_EQ(Generate(), c.length);
  EXPECT_EQ(parameters_.PacketSize, c.storedSize);
  if (c.preset == VOSK_PRESET_8023_LENGTH) {
    EXPECT_EQ(std::memcmp(frame_.data(), kBroadcast, 6), 0);
    EXPECT_EQ(std::memcmp(frame_.data() + 6, node_->MacAddress, 6), 0);
    // The 802.3 length counts the bytes behind the 14-byte header: 50 for a 64-byte frame and 0
    // for one of 14.
    EXPECT_EQ(Big16(&frame_[12]), c.length - 14);
  }
  // Pattern 5 is all 0xFF: the fill starts where the preset's fields end.
  for (std::uint32_t i = c.fillStart; i < c.length; ++i) ASSERT_EQ(frame_[i], 0xFF) << i;
  // For the refused size c.length is 0, so this looks at byte 0 and shows that the buffer was left
  // untouched.
  if (c.length < kBufferSize) EXPECT_EQ(frame_[c.length], 0xEE);
}

// A size below the preset's own fields is raised and written back: 20 becomes 48 for the
// diagnostic frame and 5 becomes 14 for 802.3. 16384 is the largest size that builds, and 16385
// gives length 0 with PacketSize unchanged.
INSTANTIATE_TEST_SUITE_P(
    Presets, SimplePresetTest,
    testing::Values(SimpleCase{VOSK_PRESET_DIAGNOSTIC, 5, 20, 48, 48, 48},
                    SimpleCase{VOSK_PRESET_8023_LENGTH, 5, 5, 14, 14, 14},
                    SimpleCase{VOSK_PRESET_8023_LENGTH, 5, 64, 64, 64, 14},
                    SimpleCase{VOSK_PRESET_PATTERN_ONLY, 5, 33, 33, 33, 0},
                    SimpleCase{VOSK_PRESET_CALLER_HEADERS, 5, 61, 61, 61, 0},
                    SimpleCase{VOSK_PRESET_PATTERN_ONLY, 5, 16384, 16384, 16384, 0},
                    // Larger than the caller's buffer allows: nothing is built.
                    SimpleCase{VOSK_PRESET_PATTERN_ONLY, 5, 16385, 0, 16385, 0}));

TEST_F(PacketGenerateTest, PatternTakesAllSixteenBitsOfTheFormat) {
  // 0x105 is no pattern (zero bytes), not pattern 5.
  Format(VOSK_PRESET_PATTERN_ONLY, 0x105);
  parameters_.PacketSize = 40;
  ASSERT_EQ(Generate(), 40);
  // If only the low byte were used, 0x105 would act as pattern 5 and fill the frame with 0xFF.
  for (std::uint32_t i = 0; i < 40; ++i) ASSERT_EQ(frame_[i], 0) << i;
}

TEST_F(PacketGenerateTest, FramedPresetsKeepTheirFieldsInsideTheFrameOverShortCallerHeaders) {
  // Headers a caller pushed count as the minimum, but never below the
  // fields the preset writes itself.
  parameters_.EnableCustomProtocolInfo = 1;
  for (const auto& [preset, minimum] : {std::pair{VOSK_PRESET_DIAGNOSTIC, 48u},
                                        std::pair{VOSK_PRESET_8023_LENGTH, 14u}}) {
    frame_.assign(kBufferSize, 0xEE);
    // Custom protocol information keeps pushed headers on the stack, so the VXLAN header of the
    // first pass has to be removed before the second.
    ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
    ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_VXLAN), nullptr);
    Format(preset, 5);
    parameters_.PacketSize = 4;
    // The VXLAN header alone is 8 bytes, less than either preset writes. With that as the minimum,
    // the fields would run past the end of the frame.
    EXPECT_EQ(Generate(), minimum) << preset;
    EXPECT_EQ(parameters_.PacketSize, minimum) << preset;
    EXPECT_EQ(frame_[minimum], 0xEE) << preset;
  }
}

TEST_F(PacketGenerateTest, RandomSizeBelowTheMinimumRaisesMinRandomPacketSize) {
  Format(VOSK_PRESET_DIAGNOSTIC);
  parameters_.GenerateRandomPacketSize = 1;
  parameters_.MinRandomPacketSize = 20;
  parameters_.MaxRandomPacketSize = 30;
  parameters_.PacketSize = 1000;
  // The whole range of 20 to 30 lies below the 48 bytes of the diagnostic fields, so the lower
  // bound is raised to 48 and wins over the upper one. PacketSize takes no part in a random size
  // and keeps its 1000.
  ASSERT_EQ(Generate(), 48);
  EXPECT_EQ(parameters_.MinRandomPacketSize, 48u);
  EXPECT_EQ(parameters_.PacketSize, 1000u);
}

TEST_F(PacketGenerateTest, FabricTagPrecedesTheFrameAndPacketSizeStaysAcrossBuilds) {
  node_->PacketHeaderStack->FtagWord0 = 0x11223344;
  node_->PacketHeaderStack->FtagWord1 = 0xA5B6C7D8;
  Format(VOSK_PRESET_PATTERN_ONLY);
  parameters_.AddFabricTag = 1;
  parameters_.PacketSize = 68;
  // Repeated builds catch a size that drifts. The 8 tag bytes are part of PacketSize, so 68 means
  // tag plus a 60-byte frame, and the parameter must still read 68 after every build.
  for (int build = 0; build < 3; ++build) {
    ASSERT_EQ(Generate(), 68) << build;
    EXPECT_EQ(parameters_.PacketSize, 68u) << build;
    EXPECT_EQ(Big32(&frame_[0]), 0x11223344u);
    EXPECT_EQ(Big32(&frame_[4]), 0xA5B6C7D8u);
    // The pattern starts again from 0 behind the tag, so the tag does not shift the content of the
    // frame.
    for (std::uint32_t i = 8; i < 68; ++i) ASSERT_EQ(frame_[i], (i - 8) & 0xFF) << i;
    EXPECT_EQ(frame_[68], 0xEE);
    EXPECT_EQ(Adapter()->FabricTagEnabled, 1);
  }
  parameters_.AddFabricTag = 0;
  ASSERT_EQ(Generate(), 68);
  // The adapter's flag follows the latest build, so an untagged build has to clear it.
  EXPECT_EQ(Adapter()->FabricTagEnabled, 0);
}

TEST_F(PacketGenerateTest, FabricTagInFrontOfAStackBuiltFrame) {
  Format(36);
  parameters_.PacketSize = 100;
  // The IPv4 identification and TCP sequence do not change between builds,
  // so the tagged frame equals the plain one of PacketSize - 8 bytes.
  parameters_.PacketSize = 92;
  ASSERT_EQ(Generate(), 92);
  const std::vector<std::uint8_t> plain92(frame_.begin(), frame_.begin() + 92);
  parameters_.AddFabricTag = 1;
  parameters_.PacketSize = 100;
  ASSERT_EQ(Generate(), 100);
  EXPECT_EQ(parameters_.PacketSize, 100u);
  // 100 bytes with the tag are 8 + 92, so everything behind the tag must match the plain 92-byte
  // frame.
  EXPECT_TRUE(std::equal(plain92.begin(), plain92.end(), frame_.begin() + 8));
  // A preset minimum above the tagged size raises PacketSize, tag counted.
  Format(VOSK_PRESET_DIAGNOSTIC);
  parameters_.PacketSize = 20;
  // The 48-byte diagnostic minimum plus the 8-byte tag.
  ASSERT_EQ(Generate(), 56);
  EXPECT_EQ(parameters_.PacketSize, 56u);
}

TEST_F(PacketGenerateTest, UnlistedPresetsAndMissingArgumentsBuildNothing) {
  parameters_.PacketSize = 64;
  for (std::uint32_t preset : {28u, 30u, 35u, 41u, 44u, 53u, 54u, 56u, 255u}) {
    Format(preset);
    EXPECT_EQ(Generate(), 0) << preset;
    // A preset number without a table row must leave no headers behind as well as build nothing.
    EXPECT_EQ(_VoskGetHeaderCount(node_->PacketHeaderStack), 0) << preset;
  }
  Format(VOSK_PRESET_DIAGNOSTIC);
  EXPECT_EQ(_VoskGeneratePacket(nullptr, &parameters_, nullptr, 0, nullptr, frame_.data()), 0);
  EXPECT_EQ(_VoskGeneratePacket(node_, nullptr, nullptr, 0, nullptr, frame_.data()), 0);
  EXPECT_EQ(_VoskGeneratePacket(node_, &parameters_, nullptr, 0, nullptr, nullptr), 0);
  // A zeroed node has no header stack, which the generator has to notice before using it.
  VOSK_ADAPTER_NODE bare{};
  EXPECT_EQ(_VoskGeneratePacket(&bare, &parameters_, nullptr, 0, nullptr, frame_.data()), 0);
}

// Every row of the preset table: named, unique, terminated, and what it
// pushes is what the stack holds afterwards; each builds a frame.
TEST_F(PacketGenerateTest, PresetTableRowsPushTheirHeadersAndBuild) {
  std::set<std::uint32_t> seen;
  std::size_t rows = 0;
  // The table has no stored length; a row with LayerCount 0 ends it.
  for (const VOSK_PRESET_ENTRY* row = VoskPresetTable; row->LayerCount != 0; ++row, ++rows) {
    SCOPED_TRACE(testing::Message() << "row " << rows << " preset " << int{row->Preset});
    ASSERT_NE(row->Name, nullptr);
    // The insert fails on a repeated preset number, which would hide the later row from a lookup.
    EXPECT_TRUE(seen.insert(row->Preset).second);
    ASSERT_LE(row->LayerCount, VOSK_PRESET_LAYER_MAXIMUM);
    EXPECT_EQ(_VoskFindPreset(row->Preset), row);
    Format(row->Preset);
    parameters_.PacketSize = 200;
    _VoskAddPresetHeaders(node_, &parameters_, nullptr);
    // The count equals this row's layers alone, although the previous pass also pushed headers.
    // Layers are listed in push order, so layer 0 is the innermost header.
    ASSERT_EQ(_VoskGetHeaderCount(node_->PacketHeaderStack), row->LayerCount);
    for (std::uint32_t i = 0; i < row->LayerCount; ++i)
      EXPECT_EQ(node_->PacketHeaderStack->Headers[i].HeaderType, row->Layers[i].HeaderType) << i;
    EXPECT_GT(Generate(), 0);
  }
  // Adding or removing a preset row means changing this count too.
  EXPECT_EQ(rows, 37u);
  EXPECT_EQ(VoskPresetTable[rows].Name, nullptr);
  EXPECT_EQ(_VoskFindPreset(28), nullptr);
}

TEST_F(PacketGenerateTest, Preset6TakesProtocolInformationUnlessDefaultsAreAsked) {
  Format(6);
  parameters_.PacketSize = 80;
  // All fields zero: zero ports and addresses.
  parameters_.UseDefaultProtocolInfo = 0;
  ASSERT_EQ(Generate(), 80);
  // Ethernet takes 14 bytes and IPv4 20, so the ports are at 34 and 36, the addresses at 26 and
  // 30, and the time to live at 22.
  EXPECT_EQ(Big16(&frame_[34]), 0);
  EXPECT_EQ(Big16(&frame_[36]), 0);
  EXPECT_EQ(Big32(&frame_[26]), 0u);
  EXPECT_EQ(Big32(&frame_[30]), 0u);

  parameters_.UseDefaultProtocolInfo = 1;
  ASSERT_EQ(Generate(), 80);
  EXPECT_EQ(Big16(&frame_[34]), 1021);
  EXPECT_EQ(Big16(&frame_[36]), 1022);
  EXPECT_EQ(Big32(&frame_[26]), 0xC0A80001u);
  EXPECT_EQ(Big32(&frame_[30]), 0xFFFFFFFFu);
  EXPECT_EQ(frame_[22], 255);

  parameters_.UseDefaultProtocolInfo = 0;
  parameters_.SourcePort = 0x1234;
  parameters_.DestinationPort = 0x5678;
  parameters_.TcpFlags = 0x5018;
  parameters_.Ipv4SourceAddress = 0x0A000001;
  parameters_.Ipv4DestinationAddress = 0x0A000002;
  parameters_.Ipv4FragmentField = 0x4000;
  parameters_.Ipv4TimeToLive = 17;
  ASSERT_EQ(Generate(), 80);
  EXPECT_EQ(Big16(&frame_[34]), 0x1234);
  EXPECT_EQ(Big16(&frame_[36]), 0x5678);
  // TcpFlags fills the whole 16-bit word at byte 12 of the TCP header, so the caller supplies the
  // header length in its top four bits: 5 words here.
  EXPECT_EQ(Big16(&frame_[46]), 0x5018);
  EXPECT_EQ(Big16(&frame_[20]), 0x4000);
  EXPECT_EQ(frame_[22], 17);
  EXPECT_EQ(frame_[23], 6);   // the protocol is left alone
  EXPECT_EQ(Big32(&frame_[26]), 0x0A000001u);
  EXPECT_EQ(Big32(&frame_[30]), 0x0A000002u);
  // A header summed together with its checksum gives 0xFFFF, so the checksum was worked out after
  // the caller's values went in.
  EXPECT_EQ(OnesSum(&frame_[14], 20), 0xFFFFu);
}

TEST_F(PacketGenerateTest, Ipv6SnapVlanAndNvgreFieldsReachTheWire) {
  parameters_.UseDefaultProtocolInfo = 0;
  parameters_.PacketSize = 200;
  for (int i = 0; i < 16; ++i) {
    parameters_.Ipv6SourceAddress[i] = static_cast<std::uint8_t>(0x10 + i);
    parameters_.Ipv6DestinationAddress[i] = static_cast<std::uint8_t>(0x40 + i);
  }
  parameters_.Ipv6HopLimit = 9;
  Format(5);
  ASSERT_EQ(Generate(), 200);
  EXPECT_EQ(frame_[14 + 7], 9);
  // The image holds 16-bit groups in host order: the wire swaps each pair.
  for (int i = 0; i < 16; ++i) {
    // The swap within each pair puts parameter byte 0 (0x10) at frame byte 23 and byte 1 (0x11) at
    // 22.
    EXPECT_EQ(frame_[22 + (i ^ 1)], 0x10 + i) << i;
    EXPECT_EQ(frame_[38 + (i ^ 1)], 0x40 + i) << i;
  }

  parameters_.SnapDsap = 0x42;
  parameters_.SnapSsap = 0x43;
  parameters_.SnapOui[0] = 1;
  parameters_.SnapOui[1] = 2;
  parameters_.SnapOui[2] = 3;
  Format(4);
  ASSERT_EQ(Generate(), 200);
  // The third byte, control 0x03, has no parameter here and keeps the value of the header.
  const std::uint8_t llc[6] = {0x42, 0x43, 0x03, 1, 2, 3};
  EXPECT_EQ(std::memcmp(&frame_[14], llc, 6), 0);

  parameters_.VlanTag = 0x6123;
  parameters_.NvgreFlags = 0x3000;
  Format(13);
  ASSERT_EQ(Generate(), 200);
  EXPECT_EQ(Big16(&frame_[12]), 0x8100);
  EXPECT_EQ(Big16(&frame_[14]), 0x6123);   // the outer tag only
  EXPECT_EQ(Big16(&frame_[38]), 0x3000);   // NVGRE behind 18 + 20 bytes
  // The inner Ethernet header starts at 46, behind the 8 bytes of NVGRE, and its tag value follows
  // 14 bytes later.
  EXPECT_EQ(Big16(&frame_[46 + 14]), 1);   // the inner tag keeps its default
}

TEST_F(PacketGenerateTest, DestinationGoesToTheOutermostHeaderOrTheTagsSecondAddress) {
  parameters_.PacketSize = 128;
  for (std::uint32_t preset : {3u, 4u, 6u, 13u, 25u, 29u}) {
    Format(preset);
    ASSERT_GT(Generate(kPeer), 0) << preset;
    EXPECT_EQ(std::memcmp(frame_.data(), kPeer, 6), 0) << preset;
  }
  // With these presets the frame opens with a tag that holds two addresses. The first stays the
  // node's own and the destination goes into the second, at bytes 6 to 11.
  for (std::uint32_t preset : {19u, 21u, 45u, 47u}) {
    Format(preset);
    ASSERT_GT(Generate(kPeer), 0) << preset;
    EXPECT_EQ(std::memcmp(frame_.data() + 6, kPeer, 6), 0) << preset;
    EXPECT_EQ(std::memcmp(frame_.data(), node_->MacAddress, 6), 0) << preset;
  }
}

TEST_F(PacketGenerateTest, CustomProtocolInfoKeepsHeadersTheCallerPushed) {
  Format(8);
  parameters_.PacketSize = 90;
  // Without this the stack would hold the preset's headers alone; with it they go on top of the
  // caller's VXLAN header, three over one.
  parameters_.EnableCustomProtocolInfo = 1;
  VOSK_PACKET_HEADER* vxlan = _VoskAddPacketHeader(node_, VOSK_HEADER_VXLAN);
  ASSERT_NE(vxlan, nullptr);
  ASSERT_EQ(Generate(), 90);
  const VOSK_PACKET_HEADER_STACK* stack = node_->PacketHeaderStack;
  ASSERT_EQ(_VoskGetHeaderCount(node_->PacketHeaderStack), 4);
  EXPECT_EQ(stack->Headers[0].HeaderType, VOSK_HEADER_VXLAN);
  // The UDP header pushed over it takes the VXLAN port.
  EXPECT_EQ(Big16(&frame_[36]), 1023);
  // The VXLAN header follows 14 + 20 + 8 bytes of outer headers. Its first byte, 0x08, marks the
  // network identifier as valid.
  EXPECT_EQ(frame_[42], 0x08);
}

TEST_F(PacketGenerateTest, FcoePresetTakesDestinationCustomSourceAndCountsAPacket) {
  Format(VOSK_HEADER_FCOE);
  parameters_.PacketSize = 100;
  parameters_.UseDefaultProtocolInfo = 0;
  const std::uint8_t source[6] = {0x0E, 0xFC, 0x00, 0x01, 0x02, 0x03};
  std::memcpy(parameters_.CustomSourceAddress, source, 6);
  const std::uint32_t counter = node_->PacketHeaderStack->PacketCounter;
  ASSERT_EQ(Generate(kPeer), 100);
  EXPECT_EQ(std::memcmp(frame_.data(), kPeer, 6), 0);
  EXPECT_EQ(std::memcmp(frame_.data() + 6, source, 6), 0);
  // The Ethernet type sits at 16 because a 4-byte VLAN tag comes before it.
  EXPECT_EQ(Big16(&frame_[16]), 0x8906);
  // The sequence count trails the counter by one: with a counter of 5 before the call the frame
  // carries 4, and the counter is 6 afterwards.
  EXPECT_EQ(Big16(&frame_[32 + 14]), counter - 1);   // SEQ_CNT
  EXPECT_EQ(node_->PacketHeaderStack->PacketCounter, counter + 1);

  // CustomSourceAddress is still filled in, but the defaults take precedence and the node's own
  // address returns.
  parameters_.UseDefaultProtocolInfo = 1;
  ASSERT_EQ(Generate(), 100);
  EXPECT_EQ(std::memcmp(frame_.data(), kBroadcast, 6), 0);
  EXPECT_EQ(std::memcmp(frame_.data() + 6, node_->MacAddress, 6), 0);
}

TEST_F(PacketGenerateTest, SctpPresetCarriesOneDataChunkAndTheVerificationTag) {
  Format(12);
  parameters_.PacketSize = 100;
  parameters_.UseDefaultProtocolInfo = 0;
  parameters_.SctpVerificationTag = 0xCAFEF00D;
  const std::uint16_t length = Generate();
  // The length is not held to exactly 100, since a DATA chunk is padded to a multiple of four. It
  // must at least reach past the SCTP header and the chunk header.
  ASSERT_GT(length, 34 + 12 + 16);
  EXPECT_EQ(Big32(&frame_[38]), 0xCAFEF00Du);
  EXPECT_EQ(frame_[46], 0);   // DATA
  // Flags 7 set the unordered, beginning and ending bits, so this one chunk holds a whole message.
  EXPECT_EQ(frame_[47], 7);   // flags
  EXPECT_EQ(node_->PacketHeaderStack->Headers[0].ChunkCount, 1);
}

// The return value is 0 whether or not anything was copied, so only the buffer tells the cases
// apart. No address, or a frame shorter than 6 bytes, leaves it unchanged, while exactly 6 is
// enough.
TEST_F(PacketGenerateTest, SetPacketDestinationCopiesSixBytes) {
  EXPECT_EQ(_VoskSetPacketDestination(kPeer, frame_.data(), 60), 0u);
  EXPECT_EQ(std::memcmp(frame_.data(), kPeer, 6), 0);
  EXPECT_EQ(frame_[6], 0xEE);
  EXPECT_EQ(_VoskSetPacketDestination(nullptr, frame_.data(), 60), 0u);
  EXPECT_EQ(_VoskSetPacketDestination(kBroadcast, frame_.data(), 5), 0u);
  EXPECT_EQ(std::memcmp(frame_.data(), kPeer, 6), 0);
  EXPECT_EQ(_VoskSetPacketDestination(kBroadcast, frame_.data(), 6), 0u);
  EXPECT_EQ(std::memcmp(frame_.data(), kBroadcast, 6), 0);
}

// The public entries and the typed generator.
TEST_F(PacketGenerateTest, PublicGenerateDefaultsToBroadcastAndCapsTheDataLength) {
  Format(VOSK_PRESET_8023_LENGTH, 3);
  parameters_.PacketSize = 30;
  const std::uint8_t data[4] = {9, 8, 7, 6};
  ASSERT_EQ(VoskGeneratePacket(node_, &parameters_, nullptr, 4, data, frame_.data()), 30);
  EXPECT_EQ(std::memcmp(frame_.data(), kBroadcast, 6), 0);
  // Caller data replaces the pattern and is repeated until the frame is full: 16 bytes take the
  // four data bytes four times.
  for (std::uint32_t i = 14; i < 30; ++i) EXPECT_EQ(frame_[i], data[(i - 14) % 4]) << i;
  // A data length above 16384 is cut, not wrapped to a 16-bit value.
  std::vector<std::uint8_t> big(65536 + 4);
  // A period of 251 does not line up with a repeat of four. Cut to 16 bits, 65540 would become 4,
  // and frame byte 111 would then hold 1 instead of 97.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i % 251);
  parameters_.PacketSize = 16384;
  ASSERT_EQ(VoskGeneratePacket(node_, &parameters_, kPeer, 65536 + 4, big.data(), frame_.data()),
            16384);
  EXPECT_EQ(std::memcmp(frame_.data(), kPeer, 6), 0);
  for (std::uint32_t i = 14; i < 16384; i += 97) ASSERT_EQ(frame_[i], big[i - 14]) << i;
  EXPECT_EQ(VoskGeneratePacket(nullptr, &parameters_, nullptr, 0, nullptr, frame_.data()), 0);
  EXPECT_EQ(VoskGeneratePacket(node_, nullptr, nullptr, 0, nullptr, frame_.data()), 0);
  EXPECT_EQ(VoskGeneratePacket(node_, &parameters_, nullptr, 0, nullptr, nullptr), 0);
}

// A destination given as text. Length 0 means the text is refused, and first and last are then not
// looked at.
struct TextCase {
  const char* text;
  std::uint16_t length;
  std::uint8_t first;   // destination byte 0
  std::uint8_t last;    // destination byte 5
};

class PacketOfTypeTest : public PacketGenerateTest, public testing::WithParamInterface<TextCase> {};

TEST_P(PacketOfTypeTest, DestinationTextIsTwelveHexDigits) {
  const TextCase& c = GetParam();
  ASSERT_EQ(VoskGeneratePacketOfType(node_, c.text, VOSK_PRESET_DIAGNOSTIC, 5, 64, nullptr, 0,
                                     frame_.data()),
            c.length);
  if (c.length == 0) return;
  EXPECT_EQ(frame_[0], c.first);
  EXPECT_EQ(frame_[5], c.last);
  EXPECT_EQ(Big16(&frame_[12]), 0x8887);
  // The diagnostic length word again leaves out the Ethernet header: 64 - 14 = 50.
  EXPECT_EQ(Big32(&frame_[36]), 50u);
  EXPECT_EQ(frame_[63], 0xFF);
}

// Upper and lower case digits both count. A null text selects the broadcast address, while 11 or
// 13 digits or a letter outside the hex range refuse the build.
INSTANTIATE_TEST_SUITE_P(Texts, PacketOfTypeTest,
                         testing::Values(TextCase{"0A1b2C3d4E5f", 64, 0x0A, 0x5F},
                                         TextCase{nullptr, 64, 0xFF, 0xFF},
                                         TextCase{"0A1B2C3D4E5", 0, 0, 0},
                                         TextCase{"0A1B2C3D4E5F0", 0, 0, 0},
                                         TextCase{"0A1B2C3D4EXF", 0, 0, 0},
                                         TextCase{"", 0, 0, 0}));

// These entries take the preset, pattern and size as arguments, so the fixture's parameters_ plays
// no part.
TEST_F(PacketGenerateTest, TypedGeneratorUsesDefaultParametersOfOnePreset) {
  ASSERT_EQ(_VoskGeneratePacketOfType(node_, kPeer, 36, 6, 70, nullptr, 0, frame_.data()), 70);
  EXPECT_EQ(std::memcmp(frame_.data(), kPeer, 6), 0);
  EXPECT_EQ(Big16(&frame_[12]), 0x0800);
  EXPECT_EQ(frame_[23], 6);
  // The fill starts behind Ethernet, IPv4 and TCP, 14 + 20 + 20 bytes. For the diagnostic preset
  // below it starts at 48.
  for (std::uint32_t i = 54; i < 70; ++i) EXPECT_EQ(frame_[i], 0xAA) << i;
  ASSERT_EQ(_VoskGeneratePacketOfType(node_, kPeer, 2, 6, 70, nullptr, 0, frame_.data()), 70);
  EXPECT_EQ(Big16(&frame_[12]), 0x8887);
  for (std::uint32_t i = 48; i < 70; ++i) EXPECT_EQ(frame_[i], 0xAA) << i;
  ASSERT_EQ(_VoskGeneratePacketOfType(node_, nullptr, 36, 0, 70, nullptr, 0, frame_.data()), 70);
  EXPECT_EQ(std::memcmp(frame_.data(), kBroadcast, 6), 0);
  EXPECT_EQ(_VoskGeneratePacketOfType(nullptr, kPeer, 36, 0, 70, nullptr, 0, frame_.data()), 0);
  EXPECT_EQ(_VoskGeneratePacketOfType(node_, kPeer, 36, 0, 70, nullptr, 0, nullptr), 0);
  EXPECT_EQ(VoskGeneratePacketOfType(nullptr, nullptr, 36, 0, 70, nullptr, 0, frame_.data()), 0);
  EXPECT_EQ(VoskGeneratePacketOfType(node_, nullptr, 36, 0, 70, nullptr, 0, nullptr), 0);
}

}  // namespace packet_generate_test
