// Engines on a 1G adapter whose link is down (the model's link_down knob):
// each gives "Adapter has no link" before sending anything, and a run that
// was stopped before it began is no failure of the same-packet engine.
#include <gtest/gtest.h>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/voskdiag_blast.h"
#include "diagnostics/src/voskdiag_engine.h"

namespace {

class DiagEngineNoLinkTest : public DiagEngineNodeTest<DiagFamily::k1G> {
 protected:
  static void SetUpTestSuite() { Open({{"link_down", true}}); }
};

TEST_F(DiagEngineNoLinkTest, EveryEngineGivesNoLinkAndSendsNothing) {
  VOSK_ADAPTER_NODE* node = node_;
  ASSERT_EQ(OxaResetAdapter(handle()), OXA_SUCCESS);
  node->LoopbackMode = 0;
  const std::size_t before = DiagReadCapture(*capture_).size();
  VOSK_TXRX_PARAMETERS p = Parameters(3);
  std::uint8_t* mac = node->MacAddress;
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStep(node, &p, mac, 0, 0, &stop), 0xC86A2008u);
  EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStepWithTxOffload(node, &p, mac, 0, 0, &stop), 0xC86A2008u);
  EXPECT_EQ(_VoskTransmitAndReceiveLoop(node, &p, mac, 0, nullptr, &stop), 0xC86A2008u);
  EXPECT_EQ(_VoskTransmit(node, &p, mac, 0, nullptr, &stop), 0xC86A2008u);
  EXPECT_EQ(_VoskReceive(node, &p, 0, nullptr, &stop), 0xC86A2008u);
  EXPECT_EQ(_VoskGenericTransmitSamePacket(node, &p, mac, 0, nullptr, &stop), 0xC86A2008u);
  EXPECT_EQ(_VoskGenericTransmitAndReceiveSamePacket(node, &p, mac, 0, nullptr, &stop), 0xC86A2008u);
  EXPECT_EQ(_VoskGenericTestLink(node, &stop), 0xC86B8007u);
  stop = 1;
  EXPECT_EQ(_VoskGenericTransmitAndReceiveSamePacket(node, &p, mac, 0, nullptr, &stop), OXA_SUCCESS);
  EXPECT_EQ(node->Statistics.PacketsSent, 0u);
  EXPECT_EQ(DiagReadCapture(*capture_).size(), before);
}

}  // namespace
