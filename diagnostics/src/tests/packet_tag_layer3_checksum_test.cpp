// Frames of the presets that start with a CTSL2 or SIA tag instead of an
// Ethernet header, built by the generator: the IP header follows the tag
// whatever its random VLAN tag count, so a 16-byte tag (no VLAN tags) and a
// longer one both give a frame whose IPv4, TCP, UDP and SCTP checksums are
// right on the wire. The sums and the CRC are written here independently.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "diagnostics/src/tests/packet_txrx_node.h"
#include "diagnostics/src/tests/packet_wire_reference.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "diagnostics/src/voskpacket_tags.h"

namespace tag_layer3_checksum {

using packet_wire::Big16;
using packet_wire::OnesSum;
using packet_wire::Crc32c;
using packet_wire::PseudoIpv4Sum;

constexpr std::size_t kBufferSize = 16384 + 12;
constexpr std::uint32_t kPacketSize = 150;

struct TagPreset {
  std::uint32_t preset;
  std::uint32_t tagType;        // the outermost record
  std::uint32_t countOffset;    // of the VLAN tag count in the tag record
  std::uint8_t protocol;        // carried by the IPv4 header
};

const TagPreset kPresets[] = {
    {19, VOSK_HEADER_CTSL2_TAG, VOSK_CTSL2_VLAN_TAG_COUNT_OFFSET, 6},
    {45, VOSK_HEADER_CTSL2_TAG, VOSK_CTSL2_VLAN_TAG_COUNT_OFFSET, 253},
    {48, VOSK_HEADER_CTSL2_TAG, VOSK_CTSL2_VLAN_TAG_COUNT_OFFSET, 17},
    {49, VOSK_HEADER_CTSL2_TAG, VOSK_CTSL2_VLAN_TAG_COUNT_OFFSET, 132},
    {21, VOSK_HEADER_SIA_TAG, VOSK_SIA_VLAN_TAG_COUNT_OFFSET, 6},
    {47, VOSK_HEADER_SIA_TAG, VOSK_SIA_VLAN_TAG_COUNT_OFFSET, 253},
    {51, VOSK_HEADER_SIA_TAG, VOSK_SIA_VLAN_TAG_COUNT_OFFSET, 17},
    {52, VOSK_HEADER_SIA_TAG, VOSK_SIA_VLAN_TAG_COUNT_OFFSET, 132},
};

void PrintTo(const TagPreset& c, std::ostream* os) { *os << "preset " << c.preset; }

class TagLayer3Checksum : public PacketTxrxNodeTest, public testing::WithParamInterface<TagPreset> {
 protected:
  void SetUp() override {
    PacketTxrxNodeTest::SetUp();
    std::memset(&parameters_, 0, sizeof parameters_);
    parameters_.UseDefaultProtocolInfo = 1;
    frame_.assign(kBufferSize, 0xEE);
  }
  // The tag record of the frame just built.
  const VOSK_PACKET_HEADER& Tag() {
    const std::uint16_t count = _VoskGetHeaderCount(node_->PacketHeaderStack);
    return node_->PacketHeaderStack->Headers[count - 1];
  }
  // Checks one built frame on the wire; the IP header lies behind the tag.
  void CheckFrame(const TagPreset& c, std::uint32_t length, std::uint32_t tagLength) {
    ASSERT_GT(length, 0u) << "frame not built";
    ASSERT_LT(tagLength + 20, length);
    const std::uint8_t* ip = frame_.data() + tagLength;
    EXPECT_EQ(ip[0], 0x45);
    EXPECT_EQ(ip[9], c.protocol);
    EXPECT_EQ(OnesSum(ip, 20), 0xFFFFu) << "IPv4 header checksum";
    const std::uint32_t ipLength = Big16(ip + 2);
    ASSERT_EQ(tagLength + ipLength, length);
    const std::uint8_t* l4 = ip + 20;
    const std::uint32_t l4Length = ipLength - 20;
    if (c.protocol == 6 || c.protocol == 17) {
      // Source and destination addresses, protocol and transport length.
      const std::uint32_t pseudo = PseudoIpv4Sum(ip, c.protocol, l4Length);
      EXPECT_EQ(OnesSum(l4, l4Length, pseudo), 0xFFFFu) << "transport checksum";
      EXPECT_EQ(Big16(l4), 1021);
      EXPECT_EQ(Big16(l4 + 2), 1022);
    } else if (c.protocol == 132) {
      std::vector<std::uint8_t> packet(l4, l4 + l4Length);
      const std::uint32_t stored = packet[8] | packet[9] << 8 | packet[10] << 16 |
                                   static_cast<std::uint32_t>(packet[11]) << 24;
      std::memset(packet.data() + 8, 0, 4);
      EXPECT_EQ(stored, Crc32c(packet.data(), packet.size())) << "SCTP CRC";
    }
  }

  VOSK_TXRX_PARAMETERS parameters_;
  std::vector<std::uint8_t> frame_;
};

// The tag's VLAN tag count is drawn by rand(): seeds are walked until frames
// with no VLAN tag (a 16-byte tag) and with one or two have both been built.
TEST_P(TagLayer3Checksum, IpHeaderFollowsTheTagWhateverItsVlanTagCount) {
  const TagPreset& c = GetParam();
  bool withoutVlanTags = false;
  bool withVlanTags = false;
  for (unsigned seed = 1; seed <= 60 && !(withoutVlanTags && withVlanTags); ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::srand(seed);
    parameters_.PacketFormat = 0xFF000000u | c.preset << 16;
    parameters_.PacketSize = kPacketSize;
    const std::uint32_t length = _VoskGeneratePacket(node_, &parameters_, nullptr, 0, nullptr, frame_.data());
    const VOSK_PACKET_HEADER& tag = Tag();
    ASSERT_EQ(tag.HeaderType, c.tagType);
    const std::uint32_t vlanTags = _VoskImageGet32(tag.Header, c.countOffset);
    ASSERT_LE(vlanTags, 2u);
    // This adapter has no tag settings: 16 bytes plus 4 per VLAN tag.
    ASSERT_EQ(tag.HeaderLength, 16 + 4 * vlanTags);
    CheckFrame(c, length, tag.HeaderLength);
    (vlanTags == 0 ? withoutVlanTags : withVlanTags) = true;
  }
  EXPECT_TRUE(withoutVlanTags);
  EXPECT_TRUE(withVlanTags);
}

INSTANTIATE_TEST_SUITE_P(Presets, TagLayer3Checksum, testing::ValuesIn(kPresets),
                         [](const testing::TestParamInfo<TagPreset>& info) {
                           return "Preset" + std::to_string(info.param.preset);
                         });

}  // namespace tag_layer3_checksum
