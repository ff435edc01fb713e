// The lock-steps with a line on the way back: across a 1G cable plugged back
// into its own port and through the 40G adapter's MAC loopback line. The
// line's knobs put a foreign frame ahead of the first echo, or lose every
// second frame.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/voskdiag_engine.h"

namespace {

// A frame to the adapter whose payload (from byte 60 on) no test frame carries.
nlohmann::json InjectLine(DiagFamily family) {
  const std::string bytes = std::string(DiagEngineMacHex(family)) +
                            "021f5a00000908004500003200004000401100000000000000000000000000000000000000"
                            "cafecafecafecafecafecafecafecafecafecafecafecafe";
  return {{"inject", {{"bytes", bytes}, {"after", 0}}}};
}

template <typename T>
class DiagEngineForeignFrameTest : public DiagEngineNodeTest<T::value> {
 protected:
  static void SetUpTestSuite() { DiagEngineNodeTest<T::value>::Open(DiagEngineLoopLine(T::value, InjectLine(T::value))); }
};
TYPED_TEST_SUITE(DiagEngineForeignFrameTest, DiagFamilies, DiagFamilyNames);

TYPED_TEST(DiagEngineForeignFrameTest, AFrameBeforeTheEchoIsPassedOverAndItsErrorTakenBack) {
  VOSK_ADAPTER_NODE* node = this->node_;
  this->LineLink();
  VOSK_TXRX_PARAMETERS p = this->Parameters(3);
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStep(node, &p, node->MacAddress, 0, 0, &stop), OXA_SUCCESS);
  EXPECT_EQ(node->Statistics.PacketsSent, 3u);
  EXPECT_EQ(node->Statistics.VerificationSuccesses, 3u);
  EXPECT_EQ(node->Statistics.VerificationErrors, 0u) << "the foreign frame's error is taken back";
  EXPECT_EQ(node->Statistics.PacketsReceived, 4u) << "the foreign frame came in first and was passed over";
}

template <typename T>
class DiagEngineUntilStoppedDumpTest : public DiagEngineNodeTest<T::value> {
 protected:
  static void SetUpTestSuite() { DiagEngineNodeTest<T::value>::Open(DiagEngineLoopLine(T::value, InjectLine(T::value))); }
};
TYPED_TEST_SUITE(DiagEngineUntilStoppedDumpTest, DiagFamilies, DiagFamilyNames);

// The until-stopped test takes the foreign frame first: its payload is not
// the test's pattern, so the run ends with a dump of the payload. The frame's
// length field claims 2048 bytes; the dump ends with the bytes that arrived.
TYPED_TEST(DiagEngineUntilStoppedDumpTest, TheDumpOfAStrangersPayloadEndsAtTheReceivedLength) {
  VOSK_ADAPTER_NODE* node = this->node_;
  this->LineLink();
  VOSK_TXRX_PARAMETERS p = this->Parameters(0);
  std::uint8_t destination[6] = {};
  std::int32_t stop = 0;
  this->StartLog(0x800000);
  EXPECT_EQ(_VoskGenericTestTransmitAndReceiveUntilStopped(node, &p, reinterpret_cast<std::uint64_t>(destination), &stop),
            1u);
  const std::string text = this->LogText();
  std::size_t dumped = 0;
  for (std::size_t at = text.find(": "); at != std::string::npos; at = text.find(": ", at + 1)) {
    if (at + 5 <= text.size() && std::isxdigit(static_cast<unsigned char>(text[at + 2])) &&
        std::isxdigit(static_cast<unsigned char>(text[at + 3])) && text[at + 4] == ' ')
      ++dumped;
  }
  const std::size_t payload = InjectLine(TypeParam::value)["inject"]["bytes"].template get<std::string>().size() / 2 - 14;
  EXPECT_EQ(dumped, payload) << text.substr(0, 2000);
  EXPECT_NE(text.find("-- END OF RX PACKET DATA---"), std::string::npos);
  EXPECT_EQ(node->Statistics.PacketsReceived, 1u);
}

template <typename T>
class DiagEngineDropTest : public DiagEngineNodeTest<T::value> {
 protected:
  static void SetUpTestSuite() { DiagEngineNodeTest<T::value>::Open(DiagEngineLoopLine(T::value, {{"drop_every", 2}})); }
};
TYPED_TEST_SUITE(DiagEngineDropTest, DiagFamilies, DiagFamilyNames);

// Frames 2, 4, 6, ... of the machine's life are lost. With offload
// verification the lock-step tolerates ten missing echoes and stops at the
// eleventh; a run that ends on an echo passes.
TYPED_TEST(DiagEngineDropTest, TheOffloadLockStepToleratesTenMissingPacketsAndStopsAtTheEleventh) {
  VOSK_ADAPTER_NODE* node = this->node_;
  this->LineLink();
  ASSERT_EQ(OxaSetOffloadMode(this->handle(), 0x1), OXA_SUCCESS);
  ASSERT_NE(OxaGetEnabledOffloads(this->handle()) & 0x2005u, 0u);
  struct Case {
    std::uint64_t packets;
    OXA_STATUS result;
    std::uint64_t sent;
  };
  // First frames 1-22: the eleventh loss is frame 22. Then frames 23-43: ten
  // losses, the last frame arrives.
  for (const Case c : {Case{40, 0xC86B7014, 22}, Case{21, OXA_SUCCESS, 21}}) {
    std::memset(&node->Statistics, 0, sizeof node->Statistics);
    VOSK_TXRX_PARAMETERS p = this->Parameters(c.packets);
    p.ContinueOnMissingPacket = 1;
    std::int32_t stop = 0;
    EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStep(node, &p, node->MacAddress, 0, 0, &stop), c.result)
        << c.packets;
    EXPECT_EQ(node->Statistics.PacketsSent, c.sent) << c.packets;
    EXPECT_EQ(node->Statistics.PacketsReceived, c.sent / 2 + c.sent % 2) << c.packets;
  }
  (void)OxaSetOffloadMode(this->handle(), 0);
}

}  // namespace
