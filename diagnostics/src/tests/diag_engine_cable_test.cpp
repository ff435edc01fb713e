// The lock-steps across a 1G cable plugged back into its own port: the
// cable's line knobs put a foreign frame ahead of the first echo, or lose
// every second frame.
#include <gtest/gtest.h>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/voskdiag_engine.h"

namespace {

template <const char* Line>
class DiagEngineCableTest : public DiagEngineNodeTest<DiagFamily::k1G> {
 protected:
  static void SetUpTestSuite() {
    Open({{"cable", "self"}, {"line", nlohmann::json::parse(Line)}});
  }
  // Adapter reset, the link over the cable, both units on.
  void CableLink() {
    ASSERT_EQ(OxaResetAdapter(handle()), OXA_SUCCESS);
    VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
    settings.LoopbackMode = 0;
    (void)OxaResetLink(handle(), &settings, nullptr);
    node_->LoopbackMode = 0;
    ASSERT_EQ(OxaSetTransmitUnit(handle(), TRUE), OXA_SUCCESS);
    ASSERT_EQ(OxaSetReceiveUnit(handle(), TRUE), OXA_SUCCESS);
  }
};

// A frame to the adapter (kDiagEngineOneGMac) whose payload (from byte 60
// on) no test frame carries.
constexpr char kInjectLine[] = R"({"inject": {"bytes": "021f5a107600021f5a00000908004500003200004000401100000000000000000000000000000000000000cafecafecafecafecafecafecafecafecafecafecafecafe", "after": 0}})";
using DiagEngineForeignFrameTest = DiagEngineCableTest<kInjectLine>;

TEST_F(DiagEngineForeignFrameTest, AFrameBeforeTheEchoIsPassedOverAndItsErrorTakenBack) {
  VOSK_ADAPTER_NODE* node = node_;
  CableLink();
  VOSK_TXRX_PARAMETERS p = Parameters(3);
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStep(node, &p, node->MacAddress, 0, 0, &stop), OXA_SUCCESS);
  EXPECT_EQ(node->Statistics.PacketsSent, 3u);
  EXPECT_EQ(node->Statistics.VerificationSuccesses, 3u);
  EXPECT_EQ(node->Statistics.VerificationErrors, 0u) << "the foreign frame's error is taken back";
  EXPECT_EQ(node->Statistics.PacketsReceived, 4u) << "the foreign frame came in first and was passed over";
}

constexpr char kDropLine[] = R"({"drop_every": 2})";
using DiagEngineDropTest = DiagEngineCableTest<kDropLine>;

// Frames 2, 4, 6, ... of the machine's life are lost. With offload
// verification the lock-step tolerates ten missing echoes and stops at the
// eleventh; a run that ends on an echo passes.
TEST_F(DiagEngineDropTest, TheOffloadLockStepToleratesTenMissingPacketsAndStopsAtTheEleventh) {
  VOSK_ADAPTER_NODE* node = node_;
  CableLink();
  ASSERT_EQ(OxaSetOffloadMode(handle(), 0x1), OXA_SUCCESS);
  ASSERT_NE(OxaGetEnabledOffloads(handle()) & 0x2005u, 0u);
  struct Case {
    std::uint64_t packets;
    OXA_STATUS result;
    std::uint64_t sent;
  };
  // First frames 1-22: the eleventh loss is frame 22. Then frames 23-43: ten
  // losses, the last frame arrives.
  for (const Case c : {Case{40, 0xC86B7014, 22}, Case{21, OXA_SUCCESS, 21}}) {
    std::memset(&node->Statistics, 0, sizeof node->Statistics);
    VOSK_TXRX_PARAMETERS p = Parameters(c.packets);
    p.ContinueOnMissingPacket = 1;
    std::int32_t stop = 0;
    EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStep(node, &p, node->MacAddress, 0, 0, &stop), c.result)
        << c.packets;
    EXPECT_EQ(node->Statistics.PacketsSent, c.sent) << c.packets;
    EXPECT_EQ(node->Statistics.PacketsReceived, c.sent / 2 + c.sent % 2) << c.packets;
  }
  (void)OxaSetOffloadMode(handle(), 0);
}

}  // namespace
