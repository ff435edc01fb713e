// The runner's MAC loopback (id 5) and loopback (id 17) tests on the 1G
// adapter through the test-only hook: the public loopback entry, the family
// double's MAC loopback and the generic lock-step move real frames through
// the model. The progress callback stops each run after a number of rounds,
// as a user would (the preset asks for 50000 packets).

#include <gtest/gtest.h>

#include <atomic>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/voskapi_runner.h"

namespace {

std::atomic<int> g_rounds{0};
std::int32_t* g_stop = nullptr;
constexpr std::uint64_t kPackets = 40;

// The callback (the node's or a timer's) stops the run once 40 packets went out.
void StopAfterPackets(void* context) {
  auto* node = static_cast<VOSK_ADAPTER_NODE*>(context);
  ++g_rounds;
  if (std::atomic_ref<std::uint64_t>(node->Statistics.PacketsSent).load() >= kPackets && g_stop != nullptr)
    std::atomic_ref<std::int32_t>(*g_stop).store(1);
}

class DiagEngineRunnerTest : public DiagEngineNodeTest<DiagFamily::k1G>, public testing::WithParamInterface<int> {};

TEST_P(DiagEngineRunnerTest, TheLoopbackTestPassesThroughTheModel) {
  VOSK_ADAPTER_NODE* node = node_;
  MacLoopback();
  const std::size_t before = Captured().size();
  g_rounds = 0;
  std::int32_t stop = 0;
  g_stop = &stop;
  const OXA_STATUS result =
      VoskPerformDiagnosticTest(node, StopAfterPackets, 1, static_cast<VOSK_TEST_ID>(GetParam()), &stop, nullptr, 0);
  g_stop = nullptr;
  EXPECT_EQ(result, OXA_SUCCESS) << "id " << GetParam();
  EXPECT_GE(node->Statistics.PacketsSent, kPackets);
  EXPECT_EQ(node->Statistics.VerificationErrors, 0u);
  EXPECT_EQ(node->Statistics.PacketsSent, node->Statistics.VerificationSuccesses)
      << "every frame sent came back and matched";
  EXPECT_GE(Captured().size() - before, node->Statistics.PacketsSent);
}

INSTANTIATE_TEST_SUITE_P(Ids, DiagEngineRunnerTest, testing::Values(5, 17),
                         [](const testing::TestParamInfo<int>& info) { return "Id" + std::to_string(info.param); });

}  // namespace
