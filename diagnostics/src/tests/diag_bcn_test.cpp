// The BCN tests on the 1G Jarnel adapter in MAC loopback: the BCN EtherType
// filter steering a BCN frame to every receive queue, and the
// congestion-management tag the transmit side inserts; knobs of the model
// drop the tag or cut the tagged frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/voskdiag_bcn.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/strings.h"

namespace diag_bcn_test {

// Runs _VoskGenericTestBcnTx and _VoskGenericTestBcnRx on a simulated node and judges them by
// their status, the log, the packet counter and adapter state. BcnTest takes the model's knobs as
// a JSON string in its template argument, so each behaviour of the model is a fixture type of its
// own. SetUp resets the parameters before each test. The log checks need StartLog before the run,
// since they read what LogText returns afterwards.
constexpr std::uint16_t kJarnelCopper = 0x1A90;
constexpr OXA_STATUS kFailedValidation = 0x486B701A;
constexpr std::uint32_t kBcnOffload = 0x80000;
// Covers 0x100000 and 0x800000 together, the bits that make up the two masks, 00100000 and
// 00900000, that MaskOf is checked against.
constexpr std::uint32_t kLogMask = 0x900000;

// The debug mask a log line was printed under (the field before its first
// colon), empty when the text is not in the log.
std::string MaskOf(const std::string& log, const std::string& text) {
  const std::size_t at = log.find(text);
  if (at == std::string::npos) return "";
  // A match in the log's first line has no newline before it, so that line starts at 0.
  const std::size_t line = log.rfind('\n', at);
  const std::size_t start = line == std::string::npos ? 0 : line + 1;
  return log.substr(start, log.find(':', start) - start);
}

// A string literal cannot be a template argument, so the knobs are named arrays at namespace
// scope.
template <const char* Knobs>
class BcnTest : public DiagLoopbackNodeTest<kJarnelCopper, 1, Knobs> {
  using Base = DiagLoopbackNodeTest<kJarnelCopper, 1, Knobs>;

 protected:
  // The base runs first because the next line writes to its node_. Loopback mode 1 goes into both
  // the node and the link settings, because the Rx test takes no link settings.
  void SetUp() override {
    Base::SetUp();
    Base::node_->LoopbackMode = 1;
    parameters_ = {};
    parameters_.PacketSize = 128;
    parameters_.EnableOffloads = kBcnOffload;
    settings_ = OXA_DEFAULT_LINK_SETTINGS;
    settings_.LoopbackMode = 1;
  }
  OXA_STATUS RunTx() { return _VoskGenericTestBcnTx(Base::node_, &parameters_, &settings_, &stop_); }
  VOSK_TXRX_PARAMETERS parameters_{};
  VOSK_LINK_SETTINGS settings_{};
  std::int32_t stop_ = 0;
};

constexpr char kHealthy[] = R"({})";
constexpr char kNoTag[] = R"({"bcn_tag": {"inserted": false}})";
constexpr char kCutFrame[] = R"({"bcn_tag": {"trim": 2}})";

using BcnHealthy = BcnTest<kHealthy>;
using BcnNoTag = BcnTest<kNoTag>;
using BcnCutFrame = BcnTest<kCutFrame>;
constexpr char kLinkDown[] = R"({"datapath": {"link_down": true}})";
using BcnLinkDown = BcnTest<kLinkDown>;

TEST_F(BcnHealthy, EveryFrameCarriesItsQueuesTagAndIsFourBytesLonger) {
  // The 20 frames expected below are ten on each of two queues, so a single queue ends the test
  // here.
  ASSERT_GE(OxaGetTxQueueCount(handle()), 2u);
  StartLog(kLogMask);
  EXPECT_EQ(RunTx(), OXA_SUCCESS);
  const std::string log = LogText();
  EXPECT_NE(log.find("BCN Tx Test Info: Test Started.\n"), std::string::npos);
  EXPECT_NE(log.find("BCN Tx test passed: CM tag inserted correctly.\n"), std::string::npos);
  EXPECT_EQ(log.find("Failed"), std::string::npos);
  EXPECT_EQ(node_->Statistics.PacketsSent, 20u) << "ten frames on each of two transmit queues";
  EXPECT_EQ(parameters_.PacketFormat, 0xFF190001u);
  EXPECT_EQ(OxaGetEnabledOffloads(handle()), 0u) << "offloads off at the end";
}

TEST_F(BcnHealthy, WithoutTheOffloadNoTagIsInserted) {
  parameters_.EnableOffloads = 0;
  StartLog(kLogMask);
  EXPECT_EQ(RunTx(), kFailedValidation);
  const std::string log = LogText();
  EXPECT_NE(log.find("BCN tag not inserted correctly.\n"), std::string::npos);
  // The last expected byte falls with the queue, FF for queue 0 and FE for queue 1. Finding both
  // lines shows that a mismatch on queue 0 does not end the run, unlike in the Rx test.
  EXPECT_NE(log.find("  Expected: 88 86 0 FF \n"), std::string::npos);
  EXPECT_NE(log.find("  Expected: 88 86 0 FE \n"), std::string::npos) << "queue 1 is still tried";
  EXPECT_EQ(log.find("BCN Tx test passed"), std::string::npos);
}

TEST_F(BcnHealthy, WithoutNodeOrParametersNothingRuns) {
  node_->Statistics.PacketsSent = 0;
  EXPECT_EQ(_VoskGenericTestBcnRx(nullptr, &parameters_, 4, &stop_), 1u);
  EXPECT_EQ(_VoskGenericTestBcnRx(node_, nullptr, 4, &stop_), 1u);
  EXPECT_EQ(_VoskGenericTestBcnTx(nullptr, &parameters_, &settings_, &stop_), 1u);
  EXPECT_EQ(_VoskGenericTestBcnTx(node_, nullptr, &settings_, &stop_), 1u);
  EXPECT_EQ(node_->Statistics.PacketsSent, 0u);
}

TEST_F(BcnNoTag, AMissingTagFailsWithTheBytesLogged) {
  StartLog(kLogMask);
  const OXA_STATUS status = RunTx();
  EXPECT_EQ(status, kFailedValidation);
  EXPECT_STREQ(OxaGetStatusCodeDescription(status), "Packet failed validation");
  const std::string log = LogText();
  EXPECT_NE(log.find("BCN tag not inserted correctly.\n"), std::string::npos);
  EXPECT_NE(log.find("  BCN tag Received: "), std::string::npos);
  EXPECT_NE(log.find("  Expected: 88 86 0 FF \n"), std::string::npos);
  // A wrong tag is logged under 0x100000 alone, while the failed Rx line further down carries
  // 0x800000 as well.
  EXPECT_EQ(MaskOf(log, "BCN tag not inserted correctly."), "00100000");
}

TEST_F(BcnCutFrame, ATaggedFrameOnlyTwoBytesLongerFailsOnItsLength) {
  StartLog(kLogMask);
  EXPECT_EQ(RunTx(), kFailedValidation);
  const std::string log = LogText();
  // PacketSize 128 gives a 128-byte frame: 0x84 expected, 0x82 received.
  EXPECT_NE(log.find("BCN tag not inserted correctly. \n"), std::string::npos);
  // 128 plus the 4-byte tag is 132, hex 84; the trim of 2 leaves 130, hex 82.
  EXPECT_NE(log.find("Expected packet size 84, Received packet size 82 \n"), std::string::npos) << log;
  // Only a space before the newline separates the length message above from the tag message here,
  // so the searched texts must keep it exactly.
  EXPECT_EQ(log.find("BCN tag not inserted correctly.\n"), std::string::npos) << "the tag itself is right";
}

// The Jarnel reports 16 receive queues, but its EtherType filters carry a
// 3-bit queue number: queues 0-7 pass, the frame for queue 8 lands elsewhere.
TEST_F(BcnHealthy, AFrameThroughTheBcnFilterArrivesOnEachQueueItsFilterCanName) {
  const std::uint32_t queues = OxaGetRxQueueCount(handle());
  ASSERT_EQ(queues, 16u);
  MacLoopback();
  StartLog(kLogMask);
  // Failure is the expected result with 16 queues: 7 is the largest number three bits hold, and
  // queue 8 needs a fourth.
  EXPECT_EQ(_VoskGenericTestBcnRx(node_, &parameters_, 4, &stop_), kFailedValidation);
  const std::string log = LogText();
  EXPECT_NE(log.find("BCN Rx Test Info: Number of Rx Queues: 16\n"), std::string::npos);
  for (std::uint32_t q = 0; q < 8; ++q) {
    const std::string line =
        "BCN Test Rx Passed: Packet " + std::to_string(q) + " was received on expected queue. " + std::to_string(q) + "\n";
    EXPECT_NE(log.find(line), std::string::npos) << q;
  }
  EXPECT_NE(log.find("BCN Rx Test Failed: Packet 8 was not received on expected queue 8.\n"), std::string::npos);
  EXPECT_EQ(MaskOf(log, "BCN Rx Test Failed: Packet 8"), "00900000");
  EXPECT_EQ(MaskOf(log, "BCN Test Rx Passed: Packet 7"), "00100000");
  EXPECT_EQ(log.find("Packet 9"), std::string::npos) << "the loop ends at the first failure";
  EXPECT_EQ(log.find("BCN Rx test passed"), std::string::npos);
  // Queue 8 was the last one tried, so 0 shows that the run put the current queues back even after
  // failing.
  EXPECT_EQ(OxaGetCurrentRxQueue(handle()), 0u);
  EXPECT_EQ(OxaGetCurrentTxQueue(handle()), 0u);
  // The filter of the last queue tried is off again.
  std::uint32_t bcn_control = 0;
  ASSERT_EQ(OxaReadMacRegister32(handle(), 0x35A4, &bcn_control), OXA_SUCCESS);
  EXPECT_EQ(bcn_control, 0u);
}

TEST_F(BcnLinkDown, WithoutLinkTheFilterTestEndsBeforeSending) {
  // SetUp chose loopback mode 1; it is cleared so that the run depends on the link, which the knob
  // keeps down.
  node_->LoopbackMode = 0;
  StartLog(kLogMask);
  EXPECT_EQ(_VoskGenericTestBcnRx(node_, &parameters_, 4, &stop_), 0xC86A2008u);
  const std::string log = LogText();
  EXPECT_NE(log.find("BCN Rx test failed: No valid link could be established.\n"), std::string::npos);
  EXPECT_EQ(log.find("Number of Rx Queues"), std::string::npos);
  EXPECT_EQ(node_->Statistics.PacketsSent, 0u);
}

}  // namespace diag_bcn_test
