// The switch-family loopback tests on the default machine's switch PEP alone:
// switch loopback, the preconfigured run and push mode pass on a healthy
// model, leave the link without loopback and the transmit mode as found, and
// the summary counts the run's frames; a lost frame ends each of them with
// 0xC86B7014; the retry limit grows with the packet count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_swiv_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "sdk/oxa/adapters/module6/swiv_d.h"
#include "sdk/oxa/adapters/module6/swiv_d_loopback.h"
#include "sdk/oxa/adapters/module6/swiv_queues.h"
#include "sdk/oxa/adapters/module6/swiv_slots.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/machine_loader.h"

namespace {

constexpr OXA_STATUS kSwivLbNotReceived = 0xC86B7014;
constexpr VOSK_TEST_ID kSwivLbPreconfigured = 5;
constexpr VOSK_TEST_ID kSwivLbSwitch = 56;
constexpr VOSK_TEST_ID kSwivLbPushMode = 61;
constexpr std::uint64_t kSwivLbStopAfter = 200;

using SwivLbNode = SwivDiagPepNode;

// A run stopped once the node has sent kSwivLbStopAfter packets.
OXA_STATUS SwivLbRun(VOSK_ADAPTER_NODE* node, VOSK_TEST_ID id) {
  return SwivDiagRunUntilSent(node, id, kSwivLbStopAfter);
}

struct SwivLbCase {
  VOSK_TEST_ID id;
  const char* entry;  // the family routine's entry line
};
const SwivLbCase kSwivLbCases[] = {
    {kSwivLbSwitch, "Entering _VoskSwivTestLoopback\n"},
    {kSwivLbPreconfigured, "Entering _VoskSwivPerformPreconfiguredLoopbackTest\n"},
    {kSwivLbPushMode, "Entering _VoskSwivTestPushMode\n"},
};

TEST(SwivDiagLoopback, EachLoopbackPassesOnAHealthyPepAndLeavesTheAdapterAsFound) {
  ASSERT_GE(SwivDiagPepBus(), 0);
  for (const SwivLbCase& c : kSwivLbCases) {
    SCOPED_TRACE(c.id);
    SwivLbNode bench;
    ASSERT_NE(bench.node(), nullptr);
    VOSK_ADAPTER_NODE* node = bench.node();
    const std::uint32_t tx_mode = OxaGetTxMode(node->AdapterHandle);
    EXPECT_EQ(SwivLbRun(node, c.id), OXA_SUCCESS);
    // Frames went round: the stop came after the asked count, every frame
    // came back and was valid.
    EXPECT_GE(node->Statistics.PacketsSent, kSwivLbStopAfter);
    EXPECT_LT(node->Statistics.PacketsSent, 1000u);
    EXPECT_EQ(node->Statistics.PacketsReceived, node->Statistics.PacketsSent);
    EXPECT_EQ(node->Statistics.InvalidPacketsReceived, 0u);
    // The link is left without loopback, the transmit mode as found.
    std::uint32_t mode = 9;
    EXPECT_EQ(_OxaSwivGetLoopbackMode(node->AdapterHandle, &mode), OXA_SUCCESS);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(OxaGetTxMode(node->AdapterHandle), tx_mode);
    // The summary counts the run's frames from the family context.
    VOSK_STATISTICS_SUMMARY summary{};
    ASSERT_EQ(VoskSlot<VOSK_SLOT_GetStatisticsSummary>(node)(node, &summary), OXA_SUCCESS);
    EXPECT_EQ(summary.TotalPacketsTransmitted, node->Statistics.PacketsSent);
    EXPECT_EQ(summary.TotalPacketsReceived, node->Statistics.PacketsReceived);
    const std::string log = bench.Log();
    EXPECT_NE(log.find(c.entry), std::string::npos);
    EXPECT_NE(log.find("Entering _VoskSwivLoopback\n"), std::string::npos);
    EXPECT_EQ(log.find("resetting and continuing"), std::string::npos);
    EXPECT_EQ(log.find("misuse"), std::string::npos);
    if (c.id == kSwivLbPushMode) {
      // The queues ran in push mode, and the pull mode came back afterwards.
      const std::size_t entry = log.find("Entering _VoskSwivTestPushMode\n");
      ASSERT_NE(entry, std::string::npos);
      const std::size_t push = log.find("Queue 0 is in Push mode.\n", entry);
      ASSERT_NE(push, std::string::npos);
      EXPECT_LT(push, log.find("Entering _VoskSwivLoopback\n", entry));
      EXPECT_NE(log.find("Push Mode Switch Loopback Test ending returning 00000000 - ", entry), std::string::npos);
    }
  }
}

// The first frame lost: the pass moved at most one packet, so the
// preconfigured run ends with the missing packet at once, without a restart.
// Push mode goes on past a missing packet and counts it.
TEST(SwivDiagLoopback, ALostFirstFrameEndsThePreconfiguredRunAndPushModeGoesOn) {
  {
    SwivLbNode bench(nlohmann::json{{"drop_frame", 1}});
    ASSERT_NE(bench.node(), nullptr);
    EXPECT_EQ(SwivLbRun(bench.node(), kSwivLbPreconfigured), kSwivLbNotReceived);
    EXPECT_LE(bench.node()->Statistics.PacketsSent, 1u);
    std::uint32_t mode = 9;
    EXPECT_EQ(_OxaSwivGetLoopbackMode(bench.node()->AdapterHandle, &mode), OXA_SUCCESS);
    EXPECT_EQ(mode, 0u);
    const std::string log = bench.Log();
    EXPECT_EQ(log.find("resetting and continuing"), std::string::npos);
    EXPECT_NE(log.find("Loopback function returned c86b7014\n"), std::string::npos);
  }
  {
    SwivLbNode bench(nlohmann::json{{"drop_frame", 1}});
    ASSERT_NE(bench.node(), nullptr);
    EXPECT_EQ(SwivLbRun(bench.node(), kSwivLbPushMode), OXA_SUCCESS);
    EXPECT_GE(bench.node()->Statistics.PacketsSent, kSwivLbStopAfter);
    EXPECT_EQ(bench.node()->Statistics.PacketsReceived + 1, bench.node()->Statistics.PacketsSent);
  }
}

// A frame lost later in the run: the engine restarts the adapter and goes on.
TEST(SwivDiagLoopback, ALaterLostFrameRestartsAndTheRunGoesOn) {
  SwivLbNode bench(nlohmann::json{{"drop_frame", 20}});
  ASSERT_NE(bench.node(), nullptr);
  EXPECT_EQ(SwivLbRun(bench.node(), kSwivLbPreconfigured), OXA_SUCCESS);
  EXPECT_GE(bench.node()->Statistics.PacketsSent, kSwivLbStopAfter);
  const std::string log = bench.Log();
  EXPECT_NE(log.find("_VoskSwivLoopback resetting and continuing. Packets Sent: "), std::string::npos);
  EXPECT_EQ(log.find("too many times"), std::string::npos);
}

TEST(SwivDiagLoopback, RetryLimitGrowsWithThePacketCount) {
  const struct {
    std::uint64_t packets;
    std::uint32_t limit;
  } cases[] = {{0, 3}, {15000, 3}, {19999, 3}, {20000, 4}, {50000, 10}, {1000000, 200}};
  for (const auto& c : cases) EXPECT_EQ(_VoskSwivLoopbackRetryLimit(c.packets), c.limit) << c.packets;
}

// The counter slots read the family module's live record for the current
// queues: after a run, the sent count and both byte counts come from it.
TEST(SwivDiagLoopback, CounterSlotsReadTheCurrentQueuesOfTheLiveRecord) {
  SwivLbNode bench;
  ASSERT_NE(bench.node(), nullptr);
  VOSK_ADAPTER_NODE* node = bench.node();
  ASSERT_EQ(SwivLbRun(node, kSwivLbSwitch), OXA_SUCCESS);
  const std::uint64_t sent = node->Statistics.PacketsSent;
  node->Statistics.PacketsSent = 0;
  EXPECT_EQ(VoskSlot<VOSK_SLOT_UpdateSentPacketCount>(node)(node, nullptr), OXA_SUCCESS);
  EXPECT_EQ(node->Statistics.PacketsSent, sent);
  std::uint64_t tx_bytes = 0;
  std::uint64_t rx_bytes = 0;
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetTransmitByteCount>(node)(node, &tx_bytes), OXA_SUCCESS);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetReceiveByteCount>(node)(node, &rx_bytes), OXA_SUCCESS);
  // Frames of at least 64 bytes each; every one came back whole.
  EXPECT_GE(tx_bytes, sent * 64);
  EXPECT_EQ(rx_bytes, tx_bytes);
}

// The engine and the supported-test list refuse missing records with 1.
TEST(SwivDiagLoopback, MissingRecordsAreRefused) {
  SwivLbNode bench;
  ASSERT_NE(bench.node(), nullptr);
  VOSK_ADAPTER_NODE* node = bench.node();
  VOSK_TXRX_PARAMETERS p{};
  p.PacketsToSend = 10;
  VOSK_LINK_SETTINGS s{};
  s.Size = sizeof s;
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskSwivLoopback(node, nullptr, &s, 0, 0, &stop), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskSwivLoopback(node, &p, nullptr, 0, 0, &stop), OXA_INVALID_PARAMETER);
  EXPECT_EQ(node->Statistics.PacketsSent, 0u);
  std::uint32_t ids[16] = {};
  std::uint32_t count = 16;
  EXPECT_EQ(_VoskSwivGetSupportedTests(node, nullptr, ids), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskSwivGetSupportedTests(nullptr, &count, ids), OXA_INVALID_PARAMETER);
  EXPECT_EQ(count, 16u);
}

}  // namespace
