// The 10/100 loopbacks through VoskPerformDiagnosticTest on a machine with
// only the 10/100 adapter: the preconfigured MAC and PHY loopbacks, the MAC
// loopback the PHYs without a PHY loopback run instead, a receive unit that
// never takes a frame, and the external loopback through a plug: one speed
// only, without a plug, cancelled, and with no packets asked.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "diagnostics/src/tests/diag_pernik_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "sdk/oxa/adapters/module1/pernik_i.h"

namespace diag_pernik_loopback_test {

constexpr VOSK_TEST_ID kPernikLoopbackMac = 5;
constexpr VOSK_TEST_ID kPernikLoopbackPhy = 6;
constexpr VOSK_TEST_ID kPernikLoopbackExternal = 8;

// The loopback the family record holds (mode and configure byte 10 bits
// 6-7), and the PHY's loopback bit (register 0 bit 14).
bool PernikLoopbackMacOn(PernikDiagNode& n) {
  const PERNIK_ADAPTER* a = _OxaPernikAdapter(n.node->AdapterHandle);
  return a->LoopbackMode != 0 || (a->ConfigByteMap[10] & 0xC0) != 0;
}
bool PernikLoopbackPhyOn(PernikDiagNode& n) { return (n.model().phy_register(0) & 0x4000) != 0; }

// Both preconfigured loopbacks send their 10000 frames and get them back
// verified, and leave the link without loopback; a PHY without a PHY
// loopback runs the MAC loopback when the PHY one is asked for.
TEST(PernikPreconfiguredLoopback, MacAndPhyPassAndThePhyLessIdsRunMac) {
  const struct {
    const char* name;
    nlohmann::json model;
    VOSK_TEST_ID id;
    bool mac_ran;
  } cases[] = {
      {"MAC", nlohmann::json::object(), kPernikLoopbackMac, true},
      {"PHY", nlohmann::json::object(), kPernikLoopbackPhy, false},
      {"PHY asked on 0x00154061", {{"phy", {{"id", 0x00154061}}}}, kPernikLoopbackPhy, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PernikDiagNode n(c.model);
    ASSERT_NE(n.node, nullptr);
    n.StartLog();
    const OXA_STATUS status = n.Run(c.id);
    const std::string log = n.LogText();
    EXPECT_EQ(status, OXA_SUCCESS) << log;
    EXPECT_TRUE(PernikDiagHas(log, "_VoskPernikPreconfiguredLoopbackTest\n")) << log;
    EXPECT_EQ(PernikDiagHas(log, "_VoskPernikTestMacLoopback - ENTRY\n"), c.mac_ran) << log;
    EXPECT_EQ(n.node->Statistics.PacketsSent, 10000u);
    EXPECT_EQ(n.node->Statistics.VerificationErrors, 0u);
    EXPECT_EQ(n.model().frames_dropped(), 0u);
    EXPECT_FALSE(PernikLoopbackMacOn(n));
    EXPECT_FALSE(PernikLoopbackPhyOn(n));
    EXPECT_TRUE(n.model().stray_accesses().empty());
  }
}

// A loop that stops returning frames near the end: the run goes on past the
// missing frames and fails with them.
TEST(PernikPreconfiguredLoopback, ALoopThatDiesFailsTheRun) {
  PernikDiagNode n({{"loop_dies_after", 9990}});
  ASSERT_NE(n.node, nullptr);
  n.StartLog();
  const OXA_STATUS status = n.Run(kPernikLoopbackMac);
  const std::string log = n.LogText();
  EXPECT_EQ(status, 0xC86B7014u) << log;
  EXPECT_EQ(n.model().frames_dropped(), 10u);
  EXPECT_EQ(n.node->Statistics.PacketsReceived, 9990u);
}

struct PernikLoopbackStopper {
  std::int32_t stop = 0;
  int calls = 0;
};

void PernikLoopbackStopNow(void* context) {
  auto* s = static_cast<PernikLoopbackStopper*>(context);
  ++s->calls;
  std::atomic_ref<std::int32_t>(s->stop).store(1, std::memory_order_relaxed);
}

class PernikExternalLoopback : public testing::Test {
 protected:
  static void SetUpTestSuite() { n_ = new PernikDiagNode({{"plug", true}}); }
  static void TearDownTestSuite() {
    delete n_;
    n_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(n_->node, nullptr);
    std::memset(message_, 'x', sizeof message_);
  }
  std::string Message() const { return std::string(message_, strnlen(message_, sizeof message_)); }
  OXA_STATUS Run(std::uint32_t at10, std::uint32_t at100, std::int32_t* stop = nullptr) {
    std::uint32_t request[11] = {at10, at100};
    return n_->Run(kPernikLoopbackExternal, stop, request, reinterpret_cast<std::uintptr_t>(message_));
  }
  static inline PernikDiagNode* n_ = nullptr;
  char message_[PERNIK_DIAG_MESSAGE_BYTES];
};

// A request (0, 500) runs at 100 Mb/s only: 500 frames leave once, forced
// to 100 Mb/s full duplex; the link ends without loopback.
TEST_F(PernikExternalLoopback, ZeroAtTenRunsOnlyAtOneHundred) {
  const std::uint64_t before = n_->model().frames_sent();
  n_->StartLog();
  const OXA_STATUS status = Run(0, 500);
  const std::string log = n_->LogText();
  EXPECT_EQ(status, OXA_SUCCESS) << log;
  EXPECT_EQ(n_->model().frames_sent() - before, 500u);
  EXPECT_EQ(n_->node->Statistics.PacketsReceived, 500u);
  EXPECT_TRUE(PernikDiagHas(log, "ExternalLoopback test - successful.\n")) << log;
  EXPECT_EQ(Message(), "");
  EXPECT_FALSE(PernikLoopbackMacOn(*n_));
  EXPECT_FALSE(PernikLoopbackPhyOn(*n_));
}

// Both speeds: 10 Mb/s first, then 100.
TEST_F(PernikExternalLoopback, BothSpeedsRunInTurn) {
  const std::uint64_t before = n_->model().frames_sent();
  EXPECT_EQ(Run(30, 40), OXA_SUCCESS);
  EXPECT_EQ(n_->model().frames_sent() - before, 70u);
}

// No packets at either speed is the caller's mistake.
TEST_F(PernikExternalLoopback, NoPacketsAtAnySpeedIsRefused) {
  n_->StartLog();
  EXPECT_EQ(Run(0, 0), 1u);
  const std::string log = n_->LogText();
  EXPECT_TRUE(PernikDiagHas(log, "Incorrect number of packets set for all supported speeds")) << log;
  std::int32_t stop = 0;
  EXPECT_EQ(VoskSlot<VOSK_SLOT_ExternalLoopbackTest>(n_->node)(n_->node, nullptr, 0, &stop),
            PERNIK_DIAG_LOOPBACK_FAILED);
}

// A stop during the 10 Mb/s pass answers "Operator termination" with the
// cancel text; 100 Mb/s does not run.
TEST_F(PernikExternalLoopback, AStopDuringTheRunCancelsWithItsText) {
  PernikLoopbackStopper stopper;
  (void)VoskRegisterTestCallback(n_->node, PernikLoopbackStopNow, 1, &stopper);
  n_->StartLog();
  const OXA_STATUS status = Run(50, 50, &stopper.stop);
  (void)VoskUnregisterTestCallback(n_->node);
  const std::string log = n_->LogText();
  EXPECT_EQ(status, PERNIK_DIAG_OPERATOR_TERMINATION) << log;
  EXPECT_GT(stopper.calls, 0);
  EXPECT_EQ(Message(), "External Loopback Test cancelled by user during 10Mbps test.\n");
  EXPECT_TRUE(PernikDiagHas(log, "ExternalLoopback @ 10Mbps cancelled by user.\n")) << log;
  EXPECT_FALSE(PernikDiagHas(log, "100Mbps")) << log;
}

// Without a plug nothing comes back: three attempts, then the failure text.
TEST(PernikExternalLoopbackUnplugged, FailsAfterThreeAttemptsWithItsText) {
  PernikDiagNode n;
  ASSERT_NE(n.node, nullptr);
  char message[PERNIK_DIAG_MESSAGE_BYTES];
  std::memset(message, 'x', sizeof message);
  std::uint32_t request[11] = {0, 5};
  n.StartLog();
  const std::uint64_t before = n.model().frames_dropped();
  const OXA_STATUS status = n.Run(kPernikLoopbackExternal, nullptr, request, reinterpret_cast<std::uintptr_t>(message));
  const std::string log = n.LogText();
  EXPECT_EQ(status, 0xC86B7014u) << log;
  EXPECT_EQ(std::string(message, strnlen(message, sizeof message)),
            "External Loopback Test failed loopback at 100Mbps.\n");
  EXPECT_TRUE(PernikDiagHas(log, "ExternalLoopback - 100Mbps loopback failed. C86B7014\n")) << log;
  EXPECT_TRUE(PernikDiagHas(log, "Extlb returns c86b7014\n")) << log;
  // Each attempt sent its first frame and waited for it in vain.
  EXPECT_EQ(n.model().frames_dropped() - before, 3u);
}

}  // namespace diag_pernik_loopback_test
