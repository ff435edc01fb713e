// Limits of the lock-step variants on the simulated 1G adapter: the received
// count as a limit next to the sent one, and a port without link or loopback.
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/voskdiag_lockstep.h"

namespace diag_lockstep_limits_test {

constexpr std::uint32_t kLogMask = 0x10 | 0x800000;

class LockStepLimitsTest : public DiagEngineNodeTest<DiagFamily::k1G> {};

// Both counts are limits: the run ends once both are reached, here at the
// third echo although two frames were to be sent.
TEST_F(LockStepLimitsTest, TheReceivedLimitKeepsTheRunGoingUntilItIsReached) {
  using Routine = OXA_STATUS (*)(VOSK_ADAPTER_NODE*, VOSK_TXRX_PARAMETERS*, std::uint8_t*, std::uint16_t,
                                 std::uint64_t, std::int32_t*);
  const Routine routines[] = {&_VoskGenericTestTransmitAndReceiveLockStepWithMngTolerance,
                              &_VoskGenericTestTransmitAndReceiveLockStepEx};
  for (const Routine routine : routines) {
    MacLoopback();
    std::memset(&node_->Statistics, 0, sizeof node_->Statistics);
    VOSK_TXRX_PARAMETERS p = Parameters(2);
    p.PacketsToReceive = 3;
    p.BytesPerTransmit = 1;
    std::int32_t stop = 0;
    StartLog(kLogMask);
    EXPECT_EQ(routine(node_, &p, node_->MacAddress, 0, 0, &stop), OXA_SUCCESS);
    const std::string log = LogText();
    EXPECT_EQ(node_->Statistics.PacketsSent, 3u);
    EXPECT_EQ(Captured().size(), 3u);
    EXPECT_NE(log.find("RxDone - PacketsSent = 3/3\n"), std::string::npos) << log;
  }
}

// Frames bigger than the burst's remainder: with one foreign frame in a
// two-frame burst the receive stops at it and a later attempt takes the rest.
template <const char* Line>
class LockStepLineTest : public DiagEngineNodeTest<DiagFamily::k1G> {
 protected:
  static void SetUpTestSuite() { Open({{"cable", "self"}, {"line", nlohmann::json::parse(Line)}}); }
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

constexpr char kUnplugged[] = R"({"unplugged": true})";
using LockStepNoLinkTest = LockStepLineTest<kUnplugged>;

TEST_F(LockStepNoLinkTest, WithoutLinkNothingIsSent) {
  CableLink();
  VOSK_TXRX_PARAMETERS p = Parameters(3);
  p.BytesPerTransmit = 2500;
  std::int32_t stop = 0;
  StartLog(kLogMask);
  EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStepEx(node_, &p, node_->MacAddress, 0, 0, &stop), 0xC86A2008u);
  EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStepWithMngTolerance(node_, &p, node_->MacAddress, 0, 0, &stop),
            0xC86A2008u);
  const std::string log = LogText();
  EXPECT_NE(log.find("Quitting because no valid link or loopback state.\n"), std::string::npos);
  EXPECT_EQ(node_->Statistics.PacketsSent, 0u);
}

// A foreign frame to the adapter ahead of the first echo: in a burst of two
// the receive stops at it (it is not counted) and the next attempt takes the
// two echoes.
constexpr char kForeignFirst[] = R"({"inject": {"bytes": "021f5a107600021f5a00000908004500003200004000401100000000000000000000000000000000000000cafecafecafecafecafecafecafecafecafecafecafecafe", "after": 0}})";
using LockStepForeignBurstTest = LockStepLineTest<kForeignFirst>;

TEST_F(LockStepForeignBurstTest, AForeignFrameInABurstIsPassedOver) {
  CableLink();
  VOSK_TXRX_PARAMETERS p = Parameters(2);
  p.PacketSize = 1000;
  p.BytesPerTransmit = 2000;
  std::int32_t stop = 0;
  StartLog(kLogMask);
  EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStepEx(node_, &p, node_->MacAddress, 0, 0, &stop), OXA_SUCCESS);
  const std::string log = LogText();
  EXPECT_NE(log.find("Corrupted packet #0 or it wasnt ours we sent, MyPacket = 1\n"), std::string::npos) << log;
  EXPECT_EQ(node_->Statistics.PacketsSent, 2u);
  EXPECT_EQ(node_->Statistics.PacketsReceived, 2u);
  EXPECT_EQ(node_->Statistics.VerificationErrors, 0u);
}

}  // namespace diag_lockstep_limits_test
