// The switch-family loopback tests on the default machine's switch PEP alone,
// each with a loopback fault of the switch: a switch that does not take the
// loopback bit fails switch loopback, the preconfigured run and push mode
// with 0xC86B701B before any frame leaves; a frame damaged on its way round
// fails them with 0x486B701A. Every run leaves the link without loopback and
// the transmit mode as found.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_swiv_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/adapters/module6/swiv_d.h"
#include "sdk/oxa/adapters/module6/swiv_queues.h"
#include "sdk/oxa/adapters/module6/swiv_slots.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/devices/swiv_datapath.h"
#include "sim/devices/swiv_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"

namespace {

constexpr OXA_STATUS kSwivLbfNotEstablished = 0xC86B701B;
constexpr OXA_STATUS kSwivLbfFailedValidation = 0x486B701A;
constexpr VOSK_TEST_ID kSwivLbfPreconfigured = 5;
constexpr VOSK_TEST_ID kSwivLbfSwitch = 56;
constexpr VOSK_TEST_ID kSwivLbfPushMode = 61;
constexpr std::uint64_t kSwivLbfStopAfter = 200;

using SwivLbfNode = SwivDiagPepNode;

// A run stopped once the node has sent kSwivLbfStopAfter packets.
OXA_STATUS SwivLbfRun(VOSK_ADAPTER_NODE* node, VOSK_TEST_ID id) {
  return SwivDiagRunUntilSent(node, id, kSwivLbfStopAfter);
}

// The link without loopback and the transmit mode as the test found it.
void SwivLbfExpectLeftAsFound(VOSK_ADAPTER_NODE* node, std::uint32_t tx_mode) {
  std::uint32_t mode = 9;
  EXPECT_EQ(_OxaSwivGetLoopbackMode(node->AdapterHandle, &mode), OXA_SUCCESS);
  EXPECT_EQ(mode, 0u);
  EXPECT_EQ(OxaGetTxMode(node->AdapterHandle), tx_mode);
}

const VOSK_TEST_ID kSwivLbfIds[] = {kSwivLbfSwitch, kSwivLbfPreconfigured, kSwivLbfPushMode};

// The loopback bit does not hold: the engine sees the link state without
// switch loopback and sends nothing.
TEST(SwivDiagLoopbackFaults, ASwitchThatRefusesLoopbackFailsBeforeAnyFrame) {
  for (const VOSK_TEST_ID id : kSwivLbfIds) {
    SCOPED_TRACE(id);
    SwivLbfNode bench({{"switch_loopback_refused", true}});
    ASSERT_NE(bench.node(), nullptr);
    VOSK_ADAPTER_NODE* node = bench.node();
    const std::uint32_t tx_mode = OxaGetTxMode(node->AdapterHandle);
    EXPECT_EQ(SwivLbfRun(node, id), kSwivLbfNotEstablished);
    EXPECT_EQ(node->Statistics.PacketsSent, 0u);
    EXPECT_EQ(bench.datapath().frames_sent, 0u);
    SwivLbfExpectLeftAsFound(node, tx_mode);
    const std::string log = bench.Log();
    EXPECT_NE(log.find("Failing loopbackmode because loopback state could not be established\n"), std::string::npos)
        << log;
    if (id == kSwivLbfPreconfigured) EXPECT_NE(log.find("Loopback function returned c86b701b\n"), std::string::npos);
    if (id == kSwivLbfPushMode)
      EXPECT_NE(log.find("Push Mode Switch Loopback Test ending returning c86b701b - Error setting up loopback mode\n"),
                std::string::npos)
          << log;
    EXPECT_TRUE(bench.datapath().misuse.empty());
  }
}

// A frame damaged on its way round fails its compare: the run stops there
// with the validation status, push mode included, although it goes on past
// missing frames.
TEST(SwivDiagLoopbackFaults, ADamagedFrameFailsValidation) {
  for (const VOSK_TEST_ID id : kSwivLbfIds) {
    SCOPED_TRACE(id);
    SwivLbfNode bench({{"corrupt_frame", 3}});
    ASSERT_NE(bench.node(), nullptr);
    VOSK_ADAPTER_NODE* node = bench.node();
    const std::uint32_t tx_mode = OxaGetTxMode(node->AdapterHandle);
    EXPECT_EQ(SwivLbfRun(node, id), kSwivLbfFailedValidation);
    EXPECT_EQ(bench.datapath().corrupted_by_knob, 1u);
    // Two good frames, then the damaged one came back and ended the run.
    EXPECT_EQ(node->Statistics.PacketsSent, 3u);
    EXPECT_EQ(node->Statistics.PacketsReceived, 3u);
    EXPECT_EQ(node->Statistics.VerificationSuccesses, 2u);
    SwivLbfExpectLeftAsFound(node, tx_mode);
    const std::string log = bench.Log();
    EXPECT_EQ(log.find("resetting and continuing"), std::string::npos);
    if (id == kSwivLbfPushMode)
      EXPECT_NE(log.find("Push Mode Switch Loopback Test ending returning 486b701a - Packet failed validation\n"),
                std::string::npos)
          << log;
    EXPECT_TRUE(bench.datapath().misuse.empty());
  }
}

}  // namespace
