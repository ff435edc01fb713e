// A receive descriptor that reports a CRC error: with StopOnDescWbError the
// lock-step stops the round without comparing; without it the frame's bytes
// decide. The 1G model's crc_errors knob marks the next frames it receives
// bad, the 40G model's loopback line gives the next frames a bad FCS; the
// adapter keeps bad frames so their write-back reaches the engine.
#include <gtest/gtest.h>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "sdk/oxa/src/devicestats_i.h"

namespace {

nlohmann::json CrcErrors(DiagFamily family, std::uint32_t frames) {
  if (family == DiagFamily::k1G) return {{"crc_errors", frames}};
  return {{"loopback_line", {{"crc_errors", frames}}}};
}

template <typename T>
class DiagEngineCrcStopTest : public DiagEngineNodeTest<T::value> {
 protected:
  static void SetUpTestSuite() { DiagEngineNodeTest<T::value>::Open(CrcErrors(T::value, 2)); }
};
TYPED_TEST_SUITE(DiagEngineCrcStopTest, DiagFamilies, DiagFamilyNames);

TYPED_TEST(DiagEngineCrcStopTest, ACrcErrorStopsTheRoundOnlyWhenAsked) {
  VOSK_ADAPTER_NODE* node = this->node_;
  this->MacLoopback();
  ASSERT_EQ(OxaSetStoreBadPacket(this->handle(), TRUE), OXA_SUCCESS);
  struct Case {
    std::uint8_t stop_on_error;
    OXA_STATUS result;
    std::uint64_t successes;
  };
  // Both frames of the first two rounds arrive with a CRC error.
  std::uint64_t took_ns[2] = {};
  for (const Case c : {Case{0, OXA_SUCCESS, 1}, Case{1, 0x486B701A, 0}}) {
    std::memset(&node->Statistics, 0, sizeof node->Statistics);
    VOSK_TXRX_PARAMETERS p = this->Parameters(1);
    p.StopOnDescWbError = c.stop_on_error;
    std::int32_t stop = 0;
    const std::uint64_t start = sim::now_ns();
    EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStep(node, &p, node->MacAddress, 0, 0, &stop), c.result)
        << int{c.stop_on_error};
    took_ns[c.stop_on_error] = sim::now_ns() - start;
    EXPECT_EQ(node->Statistics.PacketsSent, 1u);
    EXPECT_EQ(node->Statistics.VerificationSuccesses, c.successes) << int{c.stop_on_error};
    EXPECT_EQ(node->Statistics.VerificationErrors, 0u) << int{c.stop_on_error};
  }
  // The stop is at once: no further wait for another packet.
  EXPECT_LT(took_ns[1], took_ns[0] + 100'000'000u);
  // The knob is spent: the next round passes even when asked to stop on errors.
  std::memset(&node->Statistics, 0, sizeof node->Statistics);
  VOSK_TXRX_PARAMETERS p = this->Parameters(2);
  p.StopOnDescWbError = 1;
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStep(node, &p, node->MacAddress, 0, 0, &stop), OXA_SUCCESS);
  EXPECT_EQ(node->Statistics.VerificationSuccesses, 2u);
  (void)OxaSetStoreBadPacket(this->handle(), FALSE);
}

}  // namespace
