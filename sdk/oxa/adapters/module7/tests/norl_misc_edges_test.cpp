// Edges of the further firmware commands: the RSS key and lookup table
// commands refuse a missing buffer of a valid VSI before anything is sent,
// and the per-port Shadow RAM field of the top logical ports comes from the
// top byte of its 32-bit word; a promiscuous-mode read needs both outputs;
// the add LAN queues command takes at most 127
// groups.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_common_misc.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_lan_txq.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/norl_switch_fltr.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"

namespace norl_test {
namespace misc_edges {

class NorlMiscEdgeTest : public NorlTest {
 protected:
  void SetUp() override {
    NorlTest::SetUp();
    if (HasFatalFailure()) return;
    OpenAdminQueue();
    dev().ClearCommands();
  }
};

NORL_TEST(NorlMiscEdgeTest, RssCommandsOfAValidVsiWithoutABufferSendNothing) {
  NORL_VSI_CTX ctx{};
  ctx.vsi_num = 0x21;
  hw_.vsi_ctx[3] = &ctx;
  EXPECT_EQ(norl_aq_set_rss_key(&hw_, 3, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norl_aq_get_rss_key(&hw_, 3, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norl_aq_get_rss_lut(&hw_, 3, 0, nullptr, 64), NORL_ERR_PARAM);
  EXPECT_EQ(norl_aq_set_rss_lut(&hw_, 3, 0, nullptr, 64), NORL_ERR_PARAM);
  hw_.vsi_ctx[3] = nullptr;
  EXPECT_TRUE(dev().Commands().empty());
}

NORL_TEST(NorlMiscEdgeTest, TheTopPortsFieldsComeFromTheTopByte) {
  NORL_PORT_INFO port{};
  hw_.port_info = &port;
  // Word 0x48 = 0x0010: the area at byte 32, its word 0x33 = Q = 0x200; the
  // 32-bit value at words 0x201 (low) and 0x202 (high): 0x87654321.
  dev().SetShadowRamWord(0x48, 0x0010);
  dev().SetShadowRamWord(0x33, 0x200);
  dev().SetShadowRamWord(0x201, 0x4321);
  dev().SetShadowRamWord(0x202, 0x8765);
  for (std::uint8_t p = 0; p < 8; ++p) {
    port.virt_port = p;
    std::uint8_t value = 0xFF;
    ASSERT_EQ(norl_read_port_sr_field(&hw_, &value), NORL_SUCCESS) << Log();
    EXPECT_EQ(value, p + 1) << static_cast<int>(p);
  }
  hw_.port_info = nullptr;
}

NORL_TEST(NorlMiscEdgeTest, PromiscuousReadsOfAValidVsiNeedBothOutputs) {
  NORL_VSI_CTX ctx{};
  ctx.vsi_num = 0x21;
  hw_.vsi_ctx[3] = &ctx;
  std::uint8_t mask = 0x5A;
  std::uint16_t vid = 0x1234;
  EXPECT_EQ(norl_get_vsi_promisc(&hw_, 3, nullptr, &vid), NORL_ERR_PARAM);
  EXPECT_EQ(norl_get_vsi_promisc(&hw_, 3, &mask, nullptr), NORL_ERR_PARAM);
  hw_.vsi_ctx[3] = nullptr;
  EXPECT_EQ(mask, 0x5A);
  EXPECT_EQ(vid, 0x1234);
}

// Groups of no queue take 8 bytes each, so a buffer of 8 x n bytes has the
// size n groups need: 127 go out, 128 are refused before anything is sent.
NORL_TEST(NorlMiscEdgeTest, AddLanQueuesTakesAtMost127Groups) {
  std::vector<std::uint8_t> buffer(8 * 128, 0);
  EXPECT_EQ(norl_aq_add_lan_txq(&hw_, 128, buffer.data(), 8 * 128, nullptr), NORL_ERR_PARAM);
  EXPECT_TRUE(dev().Commands().empty());
  (void)norl_aq_add_lan_txq(&hw_, 127, buffer.data(), 8 * 127, nullptr);
  ASSERT_EQ(dev().Commands().size(), 1u);
  EXPECT_EQ(dev().Commands()[0].desc.opcode, 0x0C30);
}

}  // namespace misc_edges
}  // namespace norl_test
