// The transmit checksum insertion test on the 1G and 40G adapters in MAC loopback: the
// adapter fills in the IPv4 header, TCP and UDP checksums of frames sent
// without them; the test compares what comes back with its own sums, and
// tshark reads the capture and finds every checksum good.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskdiag_vlan.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sim/pcap_writer.h"
#include "sim/tests/tshark_check.h"

namespace diag_tx_checksum_test {


template <typename T>
class DiagTxChecksumTest : public DiagEngineNodeTest<T::value> {
 protected:
  using DiagEngineNodeTest<T::value>::capture_;
  using DiagEngineNodeTest<T::value>::captured_before_;
  using DiagEngineNodeTest<T::value>::machine_;
  // The frames sent since MacLoopback(), written to their own file for tshark.
  std::filesystem::path CaptureOfThisTest(const std::string& name, std::vector<std::vector<std::uint8_t>>* frames) {
    *frames = DiagReadCapture(*capture_, captured_before_);
    const std::filesystem::path path = machine_->directory() / name;
    std::filesystem::remove(path);
    sim::PcapWriter writer;
    writer.SetPath(path.string());
    std::uint64_t at_ns = 0;
    for (const auto& frame : *frames) writer.Write(frame, at_ns += 1000);
    return path;
  }
};
TYPED_TEST_SUITE(DiagTxChecksumTest, DiagFamiliesWithTenG, DiagFamilyNames);

// The three passes, ten frames each: every frame comes back with the sums
// the test computed (else it fails), and tshark finds them good in the
// capture of what the MAC sent.
TYPED_TEST(DiagTxChecksumTest, EveryPassComesBackWithTheSumsFilledIn) {
  VOSK_ADAPTER_NODE* node_ = this->node_;
  this->MacLoopback();
  VOSK_TXRX_PARAMETERS p = this->Parameters(10);
  p.DontResetAdapter = 1;
  std::int32_t stop = 0;
  this->StartLog(0x900000);
  EXPECT_EQ(_VoskGenericTestTxChecksumOffload(node_, &p, nullptr, &stop), OXA_SUCCESS) << this->LogText();
  EXPECT_EQ(OxaGetEnabledOffloads(this->handle()), 0u) << "offloads are off afterwards";

  std::vector<std::vector<std::uint8_t>> frames;
  const std::filesystem::path path = this->CaptureOfThisTest("tx_checksums.pcap", &frames);
  std::vector<sim_test::TsharkFrame> verdicts;
  ASSERT_TRUE(sim_test::TsharkFrames(path, sim_test::kTsharkAllChecks,
                                     {"ip.checksum.status", "tcp.checksum.status", "udp.checksum.status"}, &verdicts));
  ASSERT_EQ(verdicts.size(), 30u);
  struct Pass {
    const char* protocols;
    std::size_t status_field;   // the transport sum's field, 0: the IPv4 pass
  };
  const Pass passes[] = {{"eth:ethertype:ip:data", 0}, {"eth:ethertype:ip:tcp", 1}, {"eth:ethertype:ip:udp", 2}};
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    const Pass& pass = passes[i / 10];
    const sim_test::TsharkFrame& v = verdicts[i];
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(v.protocols.rfind(pass.protocols, 0), 0u) << v.protocols;
    EXPECT_EQ(v.fields[0], "1") << "IPv4 header checksum good";
    if (pass.status_field != 0) EXPECT_EQ(v.fields[pass.status_field], "1") << "transport checksum good";
    for (const std::string& problem : v.problems)
      EXPECT_EQ(problem.find("hecksum"), std::string::npos) << problem;
  }
  // Each IPv4 header went out with its sum cleared: the adapter wrote it.
  for (std::size_t i = 0; i < 10; ++i) EXPECT_NE(frames[i][24] | frames[i][25], 0) << "frame " << i;
}

// Test id 20 through the runner reaches the generic test through the hook's
// table and passes; the callback ends the run after twenty frames (the
// feature preset asks for 15000 a pass).
std::int32_t* g_stop = nullptr;
void StopAfterTwentyPackets(void* context) {
  auto* node = static_cast<VOSK_ADAPTER_NODE*>(context);
  if (g_stop != nullptr && std::atomic_ref<std::uint64_t>(node->Statistics.PacketsSent).load() >= 20)
    std::atomic_ref<std::int32_t>(*g_stop).store(1);
}

TYPED_TEST(DiagTxChecksumTest, TestIdTwentyPassesThroughTheRunner) {
  VOSK_ADAPTER_NODE* node_ = this->node_;
  this->MacLoopback();
  std::int32_t stop = 0;
  g_stop = &stop;
  const OXA_STATUS result =
      VoskPerformDiagnosticTest(node_, StopAfterTwentyPackets, 1, static_cast<VOSK_TEST_ID>(20), &stop, nullptr, 0);
  g_stop = nullptr;
  EXPECT_EQ(result, OXA_SUCCESS);
  EXPECT_GE(node_->Statistics.PacketsSent, 20u);
  std::vector<std::vector<std::uint8_t>> frames;
  const std::filesystem::path path = this->CaptureOfThisTest("tx_checksums_runner.pcap", &frames);
  ASSERT_GE(frames.size(), 20u);
  std::vector<sim_test::TsharkFrame> verdicts;
  ASSERT_TRUE(sim_test::TsharkFrames(path, sim_test::kTsharkAllChecks, {"ip.checksum.status"}, &verdicts));
  for (const sim_test::TsharkFrame& v : verdicts) EXPECT_EQ(v.fields[0], "1");
}

}  // namespace diag_tx_checksum_test
