// Network byte order of a CTSL3 tag header on an adapter with CTSL3 settings:
// the tag words the settings count are converted, and no more than the tag
// header holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "diagnostics/src/tests/packet_node_fixture.h"
#include "diagnostics/src/voskpacket_order.h"
#include "sdk/oxa/src/oxa.h"

namespace ctsl3_order {

constexpr std::uint32_t kCtsl3SettingsWord2 = 0x5B8C;   // tag length in bits 19-22

class PacketCtsl3Order : public OpenedNodeTest<kFrandleDeviceId> {
 protected:
  void SetTagWords(std::uint32_t words) {
    ASSERT_EQ(OxaWriteMacRegister32(node_->AdapterHandle, kCtsl3SettingsWord2, 0x80000000u | words << 19 | 0x06),
              OXA_SUCCESS);
  }
};

TEST_F(PacketCtsl3Order, TagWordsCountedByTheSettingsAreConvertedInsideTheTag) {
  struct Case {
    std::uint32_t settingsWords;
    std::uint32_t headerLength;
    std::uint32_t convertedWords;
  };
  for (const Case& c : {Case{2, 24, 2}, Case{15, 76, 15}, Case{15, 24, 2}, Case{0, 24, 0}}) {
    SetTagWords(c.settingsWords);
    ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
    VOSK_PACKET_HEADER& tag = stack()->Headers[0];
    tag.HeaderType = VOSK_HEADER_CTSL3_TAG;
    tag.HeaderLength = c.headerLength;
    std::vector<std::uint8_t> frame(128);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i + 1);
    auto expected = frame;
    std::reverse(expected.begin(), expected.begin() + 4);
    std::reverse(expected.begin() + 4, expected.begin() + 8);
    std::reverse(expected.begin() + 8, expected.begin() + 16);
    for (std::uint32_t w = 0; w < c.convertedWords; ++w)
      std::reverse(expected.begin() + 16 + 4 * w, expected.begin() + 20 + 4 * w);
    EXPECT_EQ(_VoskConvertPacketHeaderByteOrder(node_, 1, frame.data()), OXA_SUCCESS);
    EXPECT_EQ(frame, expected) << c.settingsWords << "/" << c.headerLength;
  }
}

}  // namespace ctsl3_order
