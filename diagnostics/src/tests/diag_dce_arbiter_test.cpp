// The DCE arbiter test on a family that refuses DCE mode (the 40G adapter):
// the refusal is the test's result, nothing is sent, and the packet buffers
// are put back.
#include <gtest/gtest.h>

#include <cstdint>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskdiag_rx_offload.h"
#include "sdk/oxa/src/device_i.h"

namespace diag_dce_arbiter_test {

class DiagDceRefusedTest : public DiagEngineNodeTest<DiagFamily::k40G> {};

TEST_F(DiagDceRefusedTest, TheRefusalIsTheResultAndNothingIsSent) {
  MacLoopback();
  VOSK_TXRX_PARAMETERS p = Parameters(0);
  p.DontResetAdapter = 1;
  std::int32_t stop = 0;
  StartLog(0x100000);
  EXPECT_EQ(_VoskGenericTestDceArbiter(node_, &p, nullptr, &stop), 0xC86A0003u);
  EXPECT_EQ(LogText().find("Running DCE Arbiter test"), std::string::npos) << "it ends before its run";
  EXPECT_EQ(p.PacketFormat, 0xFF190001u);
  EXPECT_EQ(p.TxQueueNumber, 0xFFFFFFFFu);
  EXPECT_TRUE(Captured().empty());
}

}  // namespace diag_dce_arbiter_test
