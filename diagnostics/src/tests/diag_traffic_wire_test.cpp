// The public loopback and lock-step entries with real frames: the 1G model
// in MAC loopback, the table filled by the test-only hook; every frame
// sent shows in the MAC's capture file and comes back verified.
#include <gtest/gtest.h>

#include <cstdint>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/voskapi_traffic.h"

namespace diag_traffic_wire_test {

class DiagTrafficWire : public DiagEngineNodeTest<DiagFamily::k1G> {};

TEST_F(DiagTrafficWire, MacLoopbackEntryPassesWithVerifiedFrames) {
  MacLoopback();
  VOSK_TXRX_PARAMETERS p = Parameters(12);
  p.GenerateRandomPacketData = 1;
  p.GenerateRandomPacketSize = 1;
  p.MinRandomPacketSize = 64;
  p.MaxRandomPacketSize = 512;
  p.DontResetAdapter = 1;
  p.DontStartAdapter = 1;
  std::int32_t stop = 0;
  VOSK_ADAPTER_NODE* node = node_;
  EXPECT_EQ(VoskTestMacLoopback(node, &p, nullptr, 0, nullptr, &stop), 0u);
  EXPECT_EQ(node->Statistics.VerificationErrors, 0u);
  EXPECT_EQ(node->Statistics.PacketsReceived, 12u);
  EXPECT_EQ(Captured().size(), 12u);
  EXPECT_EQ(node->TestState, 0u);
}

TEST_F(DiagTrafficWire, LockStepUntilReceivedRunsOverTheLoopbackLink) {
  MacLoopback();
  VOSK_TXRX_PARAMETERS p = Parameters(8);
  p.DontResetAdapter = 1;  // keep the MAC loopback the fixture set up
  p.DontStartAdapter = 1;
  p.ContinueOnMissingPacket = 1;
  std::int32_t stop = 0;
  VOSK_ADAPTER_NODE* node = node_;
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(VoskTestLockStepUntilReceived(node, &p, nullptr, node->MacAddress, 0, 0, &stop), 0u);
  // 1500 ms before the link check and the 1000 ms settle after it.
  EXPECT_GE(sim::now_ns() - start, 2500ull * 1000000);
  EXPECT_EQ(node->Statistics.PacketsReceived, 8u);
  EXPECT_EQ(node->Statistics.VerificationErrors, 0u);
  EXPECT_EQ(Captured().size(), 8u);
}

}  // namespace diag_traffic_wire_test
