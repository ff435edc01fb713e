// The offload-shaped generator on a node of the default simulated machine:
// the headers it shapes after the adapter's enabled transmit offloads, the
// frame addressed to the node itself, and the CTSL3 trailer with the IPv4
// length and checksum of the longer frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diagnostics/src/tests/packet_txrx_node.h"
#include "diagnostics/src/tests/packet_offload_context.h"
#include "diagnostics/src/tests/packet_wire_reference.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "diagnostics/src/voskpacket_tags.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"

namespace packet_of_format_test {

using packet_wire::Big16;
using packet_wire::Big32;
using packet_wire::OnesSum;

constexpr std::size_t kBufferSize = 16384 + 12;
// Passed as the destination in each Build. The offload-shaped presets replace it with the node's
// own address, and the diagnostic preset keeps it.
const std::uint8_t kPeer[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};

// A test enables offloads, sets the preset with Format and the size in parameters_, and then calls
// Build. The results are read from three places: the frame bytes, the header records on the node's
// stack, and the offload context stored in the adapter. Records are stacked from the inside out,
// so Headers[0] is the innermost header and the last one is Ethernet or a tag.
class PacketOfFormatTest : public PacketTxrxNodeTest {
 protected:
  void SetUp() override {
    PacketTxrxNodeTest::SetUp();
    // A fixed seed makes values drawn from rand() repeat from run to run.
    std::srand(110);
    std::memset(&parameters_, 0, sizeof parameters_);
    parameters_.UseDefaultProtocolInfo = 1;
    frame_.assign(kBufferSize, 0xEE);
    // Remembers the mask found at the start, since the tests change it on the adapter itself.
    saved_offloads_ = OxaGetEnabledOffloads(node_->AdapterHandle);
  }
  // Runs even after a failed ASSERT, so the saved mask is put back before the base class tears
  // down.
  void TearDown() override {
    (void)OxaSetOffloadMode(node_->AdapterHandle, saved_offloads_);
    PacketTxrxNodeTest::TearDown();
  }
  // Enables exactly the mask (the adapter must support it).
  static void Offloads(std::uint32_t mask) {
    ASSERT_TRUE(OxaIsOffloadSupported(node_->AdapterHandle, mask))
        << std::hex << mask << " of " << OxaGetAdapterStructure(node_->AdapterHandle)->SupportedOffloads;
    ASSERT_EQ(OxaSetOffloadMode(node_->AdapterHandle, mask), OXA_SUCCESS);
    // Reading the mask back proves that exactly these bits are on, because an extra bit would
    // shape the headers differently.
    ASSERT_EQ(OxaGetEnabledOffloads(node_->AdapterHandle), mask);
  }
  void Format(std::uint32_t preset) { parameters_.PacketFormat = 0xFF000000u | preset << 16; }
  std::uint16_t Build() {
    return _VoskBuildPacketOfFormat(node_, &parameters_, kPeer, 0, nullptr, frame_.data());
  }
  // Meaningful only after a Build, which leaves the context behind in the adapter.
  static OXA_TX_OFFLOAD_PARAMETERS StoredContext() {
    return packet_test::StoredTxOffloadContext(node_->AdapterHandle);
  }

  VOSK_TXRX_PARAMETERS parameters_;
  std::vector<std::uint8_t> frame_;
  std::uint32_t saved_offloads_ = 0;
};

// The two flags vary independently: bit 0x4 shapes the TCP header, bit 0x1 changes the IPv4
// header, and 0x2000 does both. The offload kind follows the TCP side, 1 for 0x4 and 2 for 0x2000.
struct TcpCase {
  std::uint32_t offloads;
  std::uint32_t offloadKind;    // of the TCP record
  bool shaped;                  // ports 1025 -> 23, sequence and ack 1, ACK, window 0x8000
  bool dfAddresses;             // IPv4 192.68.0.1 -> 192.68.0.2, DF, no software checksum
};

class TcpShapeTest : public PacketOfFormatTest, public testing::WithParamInterface<TcpCase> {};

TEST_P(TcpShapeTest, Preset6FollowsTheEnabledOffloads) {
  const TcpCase& c = GetParam();
  Offloads(c.offloads);
  Format(6);
  parameters_.PacketSize = 90;
  ASSERT_EQ(Build(), 90);
  // The build leaves the caller's format word as it was.
  EXPECT_EQ(parameters_.PacketFormat, 0xFF060000u);
  // Addressed to the node itself, whatever destination was given.
  EXPECT_EQ(std::memcmp(frame_.data(), node_->MacAddress, 6), 0);
  EXPECT_EQ(std::memcmp(frame_.data() + 6, node_->MacAddress, 6), 0);
  const VOSK_PACKET_HEADER& tcp = node_->PacketHeaderStack->Headers[0];
  ASSERT_EQ(tcp.HeaderType, VOSK_HEADER_TCP);
  EXPECT_EQ(tcp.OffloadKind, c.offloadKind);
  EXPECT_EQ(tcp.TrackSequence, c.shaped ? 1 : 0);
  // TCP starts at 14 + 20 = 34, behind untagged Ethernet and an IPv4 header without options.
  const std::uint8_t* t = &frame_[34];
  EXPECT_EQ(Big16(t), c.shaped ? 1025 : 1021);
  EXPECT_EQ(Big16(t + 2), c.shaped ? 23 : 1022);
  if (c.shaped) {
    EXPECT_EQ(Big32(t + 4), 1u);
    EXPECT_EQ(Big32(t + 8), 1u);
    // 0x5010 is a header length of five words, so no options, with only the ACK flag set.
    EXPECT_EQ(Big16(t + 12), 0x5010);
    EXPECT_EQ(Big16(t + 14), 0x8000);
  }
  const std::uint8_t* ip = &frame_[14];
  if (c.dfAddresses) {
    EXPECT_EQ(Big16(ip + 6), 0x4000);
    EXPECT_EQ(Big32(ip + 12), 0xC0440001u);
    EXPECT_EQ(Big32(ip + 16), 0xC0440002u);
    EXPECT_EQ(Big16(ip + 10), 0);   // left to the hardware
  } else {
    EXPECT_EQ(Big32(ip + 12), 0xC0A80001u);
    // The sum over a header including its own checksum is 0xFFFF when the checksum is right. It is
    // tested only here because the other branch expects a zero checksum field.
    EXPECT_EQ(OnesSum(ip, 20), 0xFFFFu);
  }
}

// Each bit is tried alone before 0x5 combines them, which shows that neither shape depends on the
// other.
INSTANTIATE_TEST_SUITE_P(Offloads, TcpShapeTest,
                         testing::Values(TcpCase{0, 0, false, false},
                                         TcpCase{0x4, 1, true, false},
                                         TcpCase{0x1, 0, false, true},
                                         TcpCase{0x5, 1, true, true},
                                         TcpCase{0x2000, 2, true, true}));

TEST_F(PacketOfFormatTest, TagAndSctpFamiliesAddressTheNodeAndShapeTheirPorts) {
  Offloads(0);
  parameters_.PacketSize = 120;
  // A tag's second address becomes its first, the node's own (looked at in
  // the record: whether a frame behind a tag builds depends on its random
  // VLAN tag count).
  for (std::uint32_t preset : {19u, 21u, 48u, 51u}) {
    Format(preset);
    (void)Build();
    // The result of Build is dropped, so the count confirms that the headers were pushed even if
    // no frame came out.
    const std::uint32_t count = _VoskGetHeaderCount(node_->PacketHeaderStack);
    ASSERT_EQ(count, 3u) << preset;
    // The tag is the outermost header and therefore the last record.
    const VOSK_PACKET_HEADER& tag = node_->PacketHeaderStack->Headers[count - 1];
    EXPECT_EQ(std::memcmp(tag.Header, node_->MacAddress, 6), 0) << preset;
    EXPECT_EQ(std::memcmp(tag.Header + 6, node_->MacAddress, 6), 0) << preset;
  }

  // The 1G copper adapter offers no SCTP CRC offload; the generator reads
  // only the enabled mask, which is set here as an adapter offering it would.
  OxaGetAdapterStructure(node_->AdapterHandle)->EnabledOffloads = 0x200000;
  Format(15);
  // Default protocol values are switched off so that the verification tag set below reaches the
  // header at offset 4.
  parameters_.UseDefaultProtocolInfo = 0;
  parameters_.SctpVerificationTag = 0x01020304;
  ASSERT_GT(Build(), 0);
  // Destination and source are equal, as both are the node's address.
  EXPECT_EQ(std::memcmp(frame_.data(), frame_.data() + 6, 6), 0);
  const VOSK_PACKET_HEADER& sctp = node_->PacketHeaderStack->Headers[0];
  ASSERT_EQ(sctp.HeaderType, VOSK_HEADER_SCTP);
  EXPECT_EQ(_VoskImageGet16(sctp.Header, 0), 1025);
  EXPECT_EQ(_VoskImageGet16(sctp.Header, 2), 23);
  EXPECT_EQ(_VoskImageGet32(sctp.Header, 4), 0x01020304u);
  EXPECT_EQ(sctp.ChunkCount, 0);
  EXPECT_EQ(_VoskGetHeaderCount(node_->PacketHeaderStack), 6);
  // Undoes the direct write above. If an ASSERT leaves the test earlier, TearDown still restores
  // the saved mask.
  OxaGetAdapterStructure(node_->AdapterHandle)->EnabledOffloads = 0;
}

// A preset without an offload shape passes through with the given destination, and the size of 60
// is met exactly. A null node or a null frame buffer returns 0.
TEST_F(PacketOfFormatTest, OtherPresetsGoToTheGenerator) {
  Format(VOSK_PRESET_DIAGNOSTIC);
  parameters_.PacketSize = 60;
  ASSERT_EQ(Build(), 60);
  EXPECT_EQ(std::memcmp(frame_.data(), kPeer, 6), 0);
  EXPECT_EQ(Big16(&frame_[12]), 0x8887);
  EXPECT_EQ(_VoskBuildPacketOfFormat(nullptr, &parameters_, kPeer, 0, nullptr, frame_.data()), 0);
  EXPECT_EQ(_VoskBuildPacketOfFormat(node_, &parameters_, kPeer, 0, nullptr, nullptr), 0);
}

struct TrailerCase {
  std::uint32_t preset;
  std::uint32_t packetSize;
};

class Ctsl3TrailerTest : public PacketOfFormatTest, public testing::WithParamInterface<TrailerCase> {};

// The pad is derived from the returned length and then checked, because it depends on the tag
// length the node reports. With a 16-byte tag, size 120 builds 99 bytes; 99 - 16 - 32 = 51 needs
// one pad byte, so the frame is 99 + 1 + 18 = 118 bytes long.
TEST_P(Ctsl3TrailerTest, TrailerPadsTheTaggedPartAndTheIpv4HeaderCountsIt) {
  const TrailerCase& c = GetParam();
  Offloads(0);
  Format(c.preset);
  parameters_.PacketSize = c.packetSize;
  const std::uint16_t length = Build();
  ASSERT_GT(length, 0);
  // The builder leaves room for the trailer: 21 bytes less than asked.
  const std::uint32_t built = c.packetSize - 21;
  const std::uint32_t tag = _VoskGetTagHeaderLength(node_, VOSK_OFFLOAD_CTSL3_TAG);
  ASSERT_GE(tag, 16u);
  const std::uint32_t pad = length - built - 18;
  // More than three pad bytes would mean a whole needless word, and a frame shorter than expected
  // wraps to a huge unsigned value and fails here too.
  ASSERT_LT(pad, 4u);
  EXPECT_EQ((built - tag - 32 + pad) % 4, 0u);
  // The pad bytes are all 0x0F, unlike the ESP trailer, whose pad bytes count up from 0.
  for (std::uint32_t i = 0; i < pad; ++i) EXPECT_EQ(frame_[built + i], 0x0F) << i;
  EXPECT_EQ(frame_[built + pad], pad);
  // The expected value comes from the adapter's settings, so the test holds for whatever next
  // header is configured.
  std::uint8_t next_header = 0xAB;
  ASSERT_EQ(_VoskGetCtsl3TagSettings(node_->AdapterHandle, nullptr, &next_header, nullptr), OXA_SUCCESS);
  EXPECT_EQ(frame_[built + pad + 1], next_header);
  // Pad length and next header take two of the 18 fixed bytes; the other 16 stay zero.
  for (std::uint32_t i = built + pad + 2; i < length; ++i) EXPECT_EQ(frame_[i], 0) << i;
  EXPECT_EQ(frame_[length], 0xEE);
  // The IPv4 header counts the trailer, and its checksum holds for it.
  EXPECT_EQ(Big16(&frame_[16]), length - 14);
  EXPECT_EQ(OnesSum(&frame_[14], 20), 0xFFFFu);
  const OXA_TX_OFFLOAD_PARAMETERS context = StoredContext();
  EXPECT_EQ(context.TrailerLength, pad + 18);
  // Covers the IPv4 header and the tag but not the trailer, whereas the ESP context adds the
  // trailer as well.
  EXPECT_EQ(context.IpHeaderLength, 20 + tag);
}

// The sizes 120 to 123 differ by one, so each possible remainder modulo 4 occurs for preset 20.
INSTANTIATE_TEST_SUITE_P(Sizes, Ctsl3TrailerTest,
                         testing::Values(TrailerCase{20, 120}, TrailerCase{20, 121},
                                         TrailerCase{20, 122}, TrailerCase{20, 123},
                                         TrailerCase{50, 110}, TrailerCase{50, 113}));

// The frame without its trailer would be exactly 16384 bytes, and 18 or more trailer bytes would
// run past the 16396-byte buffer. The build must return 0 without writing at offset 16384.
TEST_F(PacketOfFormatTest, Ctsl3TrailerThatWouldNotFitBuildsNothing) {
  Offloads(0);
  Format(20);
  parameters_.PacketSize = 16384 + 21;
  EXPECT_EQ(Build(), 0);
  EXPECT_EQ(frame_[16384], 0xEE);
}

}  // namespace packet_of_format_test

namespace packet_of_format_test {

// outerDf depends on both preset and mask: presets 14 and 17 keep the ordinary outer addresses
// even with bit 0x1 enabled.
struct TunnelCase {
  std::uint32_t preset;
  std::uint32_t offloads;
  std::uint32_t tunnelType;   // record 3
  bool outerDf;               // the outer IPv4 takes the offload addresses
};

class TunnelShapeTest : public PacketOfFormatTest, public testing::WithParamInterface<TunnelCase> {};

// Preset 18 ends at 104 bytes because nothing follows its SCTP header: 18 + 20 + 8 + 8 for the
// outer Ethernet, IPv4, UDP and VXLAN headers, then 18 + 20 + 12 for the inner Ethernet, IPv4 and
// SCTP headers.
TEST_P(TunnelShapeTest, TunnelPresetsPushTheirEncapsulationAndShapeTheOuterIpv4) {
  const TunnelCase& c = GetParam();
  Offloads(c.offloads);
  Format(c.preset);
  parameters_.PacketSize = 200;
  // An SCTP frame without chunks ends with its headers.
  ASSERT_EQ(Build(), c.preset == 18 ? 104 : 200);
  const VOSK_PACKET_HEADER_STACK* stack = node_->PacketHeaderStack;
  const bool nvgre = c.tunnelType == VOSK_HEADER_NVGRE;
  const std::uint32_t count = _VoskGetHeaderCount(node_->PacketHeaderStack);
  // VXLAN runs over UDP and so has one record more than NVGRE, which sits directly on the outer
  // IPv4 header.
  ASSERT_EQ(count, nvgre ? 6u : 7u);
  EXPECT_EQ(stack->Headers[2].HeaderType, VOSK_HEADER_ETHERNET_VLAN);
  EXPECT_EQ(stack->Headers[3].HeaderType, c.tunnelType);
  if (!nvgre) EXPECT_EQ(stack->Headers[4].HeaderType, VOSK_HEADER_UDP);
  // Counting from the end finds the outer IPv4 and Ethernet records in both stack depths.
  EXPECT_EQ(stack->Headers[count - 2].HeaderType, VOSK_HEADER_IPV4);
  EXPECT_EQ(stack->Headers[count - 1].HeaderType, VOSK_HEADER_ETHERNET_VLAN);
  // The outer IPv4 header behind the 18-byte tagged Ethernet header.
  const std::uint8_t* outer = &frame_[18];
  EXPECT_EQ(Big32(outer + 12), c.outerDf ? 0xC0440001u : 0xC0A80001u);
  EXPECT_EQ(Big16(outer + 6), c.outerDf ? 0x4000 : 0);
  // The outer checksum is filled in even with bit 0x1 enabled, unlike the untunnelled TCP preset,
  // which leaves it zero.
  EXPECT_EQ(OnesSum(outer, 20), 0xFFFFu);
  EXPECT_EQ(std::memcmp(frame_.data(), node_->MacAddress, 6), 0);
}

// Preset 13 appears with and without bit 0x1, so the change of outer addresses can be traced to
// the offload.
INSTANTIATE_TEST_SUITE_P(Presets, TunnelShapeTest,
                         testing::Values(TunnelCase{13, 0x1, VOSK_HEADER_NVGRE, true},
                                         TunnelCase{16, 0x1, VOSK_HEADER_VXLAN, true},
                                         TunnelCase{13, 0, VOSK_HEADER_NVGRE, false},
                                         TunnelCase{14, 0x1, VOSK_HEADER_NVGRE, false},
                                         TunnelCase{17, 0x1, VOSK_HEADER_VXLAN, false},
                                         TunnelCase{18, 0x1, VOSK_HEADER_VXLAN, true}));

TEST_F(PacketOfFormatTest, MissingArgumentsBuildAndPushNothing) {
  Format(6);
  // A zeroed node has no header stack, which is a different case from a null node.
  VOSK_ADAPTER_NODE bare{};
  EXPECT_EQ(_VoskBuildPacketOfFormat(node_, nullptr, nullptr, 0, nullptr, frame_.data()), 0);
  EXPECT_EQ(_VoskBuildPacketOfFormat(&bare, &parameters_, nullptr, 0, nullptr, frame_.data()), 0);
  EXPECT_EQ(_VoskBuildIpSecPacket(nullptr, &parameters_, nullptr, 0, nullptr, 36, frame_.data()), 0);
  EXPECT_EQ(_VoskBuildIpSecPacket(node_, nullptr, nullptr, 0, nullptr, 36, frame_.data()), 0);
  EXPECT_EQ(_VoskBuildIpSecPacket(node_, &parameters_, nullptr, 0, nullptr, 36, nullptr), 0);
  _VoskAddPresetHeaders(nullptr, &parameters_, nullptr);
  _VoskAddPresetHeaders(&bare, &parameters_, nullptr);
  _VoskAddPresetHeaders(node_, nullptr, nullptr);
  // Holds only if none of the refused calls pushed a record before giving up.
  EXPECT_EQ(_VoskGetHeaderCount(node_->PacketHeaderStack), 0);
  EXPECT_EQ(frame_[0], 0xEE);
  // The copies leave a record alone without parameters and do nothing
  // without a record.
  VOSK_PACKET_HEADER* record = _VoskAddPacketHeader(node_, VOSK_HEADER_TCP);
  ASSERT_NE(record, nullptr);
  // The comparison at the end covers these first 64 header bytes.
  const std::vector<std::uint8_t> before(record->Header, record->Header + 64);
  // The list deduces a single function pointer type, so a function added here must share the same
  // signature.
  for (auto apply : {_VoskApplyTcpProtocolInfo, _VoskApplyUdpProtocolInfo, _VoskApplyIpv4ProtocolInfo,
                     _VoskApplyIpv6ProtocolInfo, _VoskApplySnapProtocolInfo,
                     _VoskApplySctpVerificationTag, _VoskApplyNvgreFlags, _VoskApplyVlanTag,
                     _VoskApplyCtsl3Word, _VoskApplyCustomSourceAddress}) {
    apply(nullptr, record);
    apply(&parameters_, nullptr);
  }
  EXPECT_TRUE(std::equal(before.begin(), before.end(), record->Header));
}

}  // namespace packet_of_format_test
