// The lock-step variants on the simulated 1G adapter: the one that ignores
// manageability traffic and the burst lock-step (also reached through the
// generic lock-step when BytesPerTransmit is set). Healthy runs go through
// the MAC loopback; the failures come from a cable plugged back into the
// port whose line loses, corrupts or adds frames. (The 40G model does not
// bring MAC-loopback frames back through the SDK, see the engine tests.)
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_lockstep.h"

namespace diag_lockstep_variants_test {

constexpr std::uint32_t kLogMask = 0x10 | 0x800000;

class LockStepVariantsTest : public DiagEngineNodeTest<DiagFamily::k1G> {
 protected:
  VOSK_TXRX_PARAMETERS Burst(std::uint64_t packets, std::uint32_t bytes) {
    VOSK_TXRX_PARAMETERS p = Parameters(packets);
    p.PacketSize = 1000;
    p.BytesPerTransmit = bytes;
    return p;
  }
};

TEST_F(LockStepVariantsTest, MngToleranceSendsAndVerifiesUntilTheSentCount) {
  MacLoopback();
  VOSK_TXRX_PARAMETERS p = Parameters(10);
  p.PacketsToReceive = 0;
  std::int32_t stop = 0;
  StartLog(kLogMask);
  EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStepWithMngTolerance(node_, &p, node_->MacAddress, 0, 0, &stop),
            OXA_SUCCESS);
  const std::string log = LogText();
  EXPECT_EQ(node_->Statistics.PacketsSent, 10u);
  EXPECT_EQ(node_->Statistics.VerificationSuccesses, 10u);
  EXPECT_EQ(Captured().size(), 10u);
  EXPECT_EQ(node_->TestState, 7u);
  EXPECT_NE(log.find("Entering _VoskGenericTestTransmitAndReceiveLockStepWithMngTolerance\n"), std::string::npos);
  EXPECT_NE(log.find("_VoskGenericTestTransmitAndReceiveLockStepWithMngTolerance Finish stats:\n"
                     "00000010:"), std::string::npos);
  EXPECT_NE(log.find("   Returning code 0x00000000"), std::string::npos);
}

// The generic lock-step hands a burst size over to the burst lock-step; a
// burst is as many frames as it takes to cover BytesPerTransmit, and the
// sent count is checked after each whole burst.
TEST_F(LockStepVariantsTest, BurstsCoverTheByteCountAndTheCountIsCheckedPerBurst) {
  struct Case {
    std::uint32_t bytes;
    std::uint64_t packets;
    std::uint64_t sent;
  };
  for (const Case c : {Case{2500, 6, 6}, Case{2500, 4, 6}, Case{1, 2, 2}, Case{2000, 3, 4}}) {
    SCOPED_TRACE(c.bytes);
    MacLoopback();
    std::memset(&node_->Statistics, 0, sizeof node_->Statistics);
    VOSK_TXRX_PARAMETERS p = Burst(c.packets, c.bytes);
    std::int32_t stop = 0;
    StartLog(kLogMask);
    EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStep(node_, &p, node_->MacAddress, 0, 0, &stop), OXA_SUCCESS);
    const std::string log = LogText();
    EXPECT_NE(log.find("Entering _VoskGenericTestTransmitAndReceiveLockStepEx\n"), std::string::npos);
    EXPECT_EQ(log.find("Entering _VoskGenericTestTransmitAndReceiveLockStep\n"), std::string::npos);
    const auto frames = Captured();
    ASSERT_EQ(frames.size(), c.sent);
    EXPECT_EQ(frames[0].size(), 1000u);
    EXPECT_EQ(node_->Statistics.PacketsSent, c.sent);
    EXPECT_EQ(node_->Statistics.PacketsReceived, c.sent);
    EXPECT_EQ(node_->Statistics.VerificationSuccesses, c.sent);
    EXPECT_EQ(node_->Statistics.VerificationErrors, 0u);
  }
}

TEST_F(LockStepVariantsTest, NoNodeOrAStopBeforeTheFirstStep) {
  MacLoopback();
  VOSK_TXRX_PARAMETERS p = Burst(3, 2500);
  std::int32_t stop = 1;
  for (auto* routine : {&_VoskGenericTestTransmitAndReceiveLockStepWithMngTolerance,
                        &_VoskGenericTestTransmitAndReceiveLockStepEx}) {
    EXPECT_EQ(routine(nullptr, &p, nullptr, 0, 0, &stop), 1u);
    // Stopped before the first step: nothing moved, nothing passed.
    EXPECT_EQ(routine(node_, &p, node_->MacAddress, 0, 0, &stop), 0xC86B7014u);
    EXPECT_EQ(node_->Statistics.PacketsSent, 0u);
  }
  EXPECT_TRUE(Captured().empty());
}

// The cable plugged back into the port, with a line knob.
template <const char* Line>
class LockStepCableTest : public LockStepVariantsTest {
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
  void ResetCounts() { std::memset(&node_->Statistics, 0, sizeof node_->Statistics); }
};

// A broadcast from another station arrives instead of the first echo (which
// the line loses).
constexpr char kForeignBroadcast[] =
    R"({"drop_next": 1, "inject": {"bytes": "ffffffffffff021f5a99887708004500003200004000401100000000000000000000000000000000000000cafecafecafecafecafecafecafecafecafecafecafecafe", "after": 0}})";
using LockStepForeignTest = LockStepCableTest<kForeignBroadcast>;

TEST_F(LockStepForeignTest, MngToleranceIgnoresAForeignFrameAndGoesOnWithTheNextFrame) {
  CableLink();
  VOSK_TXRX_PARAMETERS p = Parameters(3);
  std::int32_t stop = 0;
  StartLog(kLogMask);
  EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStepWithMngTolerance(node_, &p, node_->MacAddress, 0, 0, &stop),
            OXA_SUCCESS);
  const std::string log = LogText();
  EXPECT_NE(log.find("Unexpected packet detected, possibly MNG packet. Ignoring\n"), std::string::npos) << log;
  // The missing echo is not retried: three frames, two verified.
  EXPECT_EQ(node_->Statistics.PacketsSent, 3u);
  EXPECT_EQ(node_->Statistics.VerificationSuccesses, 2u);
  EXPECT_EQ(node_->Statistics.VerificationErrors, 0u);
}

// Every third frame of the port's life is lost.
constexpr char kDropThird[] = R"({"drop_every": 3})";
using LockStepDropTest = LockStepCableTest<kDropThird>;

TEST_F(LockStepDropTest, LostFramesEndTheRunsAsMissing) {
  CableLink();
  std::int32_t stop = 0;
  // Frames 1-3 in one burst, the third lost: its failed receive is not
  // counted and the burst does not pass.
  VOSK_TXRX_PARAMETERS p = Burst(3, 2500);
  StartLog(kLogMask);
  EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStepEx(node_, &p, node_->MacAddress, 0, 0, &stop), 0xC86B7014u);
  std::string log = LogText();
  EXPECT_NE(log.find("OxaReceiveData failed with "), std::string::npos) << log;
  EXPECT_EQ(node_->Statistics.PacketsSent, 3u);
  EXPECT_EQ(node_->Statistics.PacketsReceived, 2u);

  // Frames 4-6, the sixth lost.
  ResetCounts();
  p = Parameters(3);
  StartLog(kLogMask);
  EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStepWithMngTolerance(node_, &p, node_->MacAddress, 0, 0, &stop),
            0xC86B7014u);
  log = LogText();
  EXPECT_NE(log.find("Expected packet is not received. No data corruption occurred, but packet is missing\n"),
            std::string::npos);
  EXPECT_EQ(node_->Statistics.PacketsSent, 3u);
  EXPECT_EQ(node_->Statistics.VerificationSuccesses, 2u);

  // Single-frame bursts, frames 7-9: nothing within 200 ms on the first
  // attempt for frame 9.
  ResetCounts();
  p = Burst(5, 1);
  StartLog(kLogMask);
  EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStepEx(node_, &p, node_->MacAddress, 0, 0, &stop), 0xC86B7014u);
  log = LogText();
  EXPECT_NE(log.find("RxResources = 0, timed out retry 0 of 500\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Expected packet not received, total rx packets so far: 2\n"), std::string::npos) << log;
  EXPECT_EQ(node_->Statistics.PacketsSent, 3u);
  EXPECT_EQ(node_->Statistics.VerificationErrors, 0u);
}

// Byte 60 of the first two frames is changed on the line (with a good FCS).
constexpr char kCorrupt[] = R"({"corrupt": {"offset": 60, "xor": 1, "frames": 2}})";
using LockStepCorruptTest = LockStepCableTest<kCorrupt>;

TEST_F(LockStepCorruptTest, ACorruptedEchoFailsValidation) {
  CableLink();
  std::int32_t stop = 0;
  VOSK_TXRX_PARAMETERS p = Parameters(3);
  StartLog(kLogMask);
  EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStepWithMngTolerance(node_, &p, node_->MacAddress, 0, 0, &stop),
            0x486B701Au);
  std::string log = LogText();
  EXPECT_NE(log.find("Corrupted packet #"), std::string::npos) << log;
  EXPECT_NE(log.find("Breaking due to corrupted packet\n"), std::string::npos) << log;
  EXPECT_EQ(node_->Statistics.PacketsSent, 1u);

  // The burst lock-step takes the corrupted frame for someone else's and
  // finds nothing more on its second attempt: one verification error.
  ResetCounts();
  p = Burst(3, 1);
  StartLog(kLogMask);
  EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStepEx(node_, &p, node_->MacAddress, 0, 0, &stop), 0x486B701Au);
  log = LogText();
  EXPECT_NE(log.find("Corrupted packet #0 or it wasnt ours we sent, MyPacket = 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Incrementing packet validation error count\n"), std::string::npos) << log;
  EXPECT_EQ(node_->Statistics.PacketsSent, 1u);
  EXPECT_EQ(node_->Statistics.PacketsReceived, 0u);
  EXPECT_EQ(node_->Statistics.VerificationErrors, 1u);
}

}  // namespace diag_lockstep_variants_test
