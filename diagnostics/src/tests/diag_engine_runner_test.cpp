// The runner's MAC loopback (id 5) and loopback (id 17) tests on the 1G and
// 40G adapters through the test-only hook: the public loopback entry, the family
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

template <typename T>
class DiagEngineRunnerTest : public DiagEngineNodeTest<T::value> {};
TYPED_TEST_SUITE(DiagEngineRunnerTest, DiagFamiliesWithTenG, DiagFamilyNames);

TYPED_TEST(DiagEngineRunnerTest, TheLoopbackTestsPassThroughTheModel) {
  VOSK_ADAPTER_NODE* node = this->node_;
  for (const int id : {5, 17}) {
    std::memset(&node->Statistics, 0, sizeof node->Statistics);
    this->MacLoopback();
    g_rounds = 0;
    std::int32_t stop = 0;
    g_stop = &stop;
    const OXA_STATUS result =
        VoskPerformDiagnosticTest(node, StopAfterPackets, 1, static_cast<VOSK_TEST_ID>(id), &stop, nullptr, 0);
    g_stop = nullptr;
    EXPECT_EQ(result, OXA_SUCCESS) << "id " << id;
    EXPECT_GE(node->Statistics.PacketsSent, kPackets) << "id " << id;
    EXPECT_EQ(node->Statistics.VerificationErrors, 0u) << "id " << id;
    EXPECT_EQ(node->Statistics.PacketsSent, node->Statistics.VerificationSuccesses)
        << "id " << id << ": every frame sent came back and matched";
    EXPECT_GE(this->Captured().size(), node->Statistics.PacketsSent) << "id " << id;
  }
}

}  // namespace
