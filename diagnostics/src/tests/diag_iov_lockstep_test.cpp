// The IOV transmit/receive test: its preparation steps and the lock-step of
// 500 packets to the adapter's own address through the 1G model.
#include <string>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/voskapi_features.h"

namespace diag_iov_lockstep_test {

class DiagIovLockStep : public DiagLoopbackNodeTest<0x1A80> {};

// Counts the lines holding the text.
int Count(const std::string& log, const std::string& text) {
  int n = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

TEST_F(DiagIovLockStep, AFailedLockStepRunsOnceMoreAfterAReset) {
  // On the physical function the test's own reset leaves no loopback, so no
  // packet comes back: the lock-step fails, runs again, and its code answers.
  StartLog(0x10000);
  std::int32_t stop = 0;
  const OXA_STATUS status = VoskTestIovTransmitAndReceive(node_, &stop);
  const std::string log = LogText();
  EXPECT_NE(status, OXA_SUCCESS);
  EXPECT_NE(status, 0xC86B600Cu);
  EXPECT_EQ(Count(log, "Entering _VoskGenericTestTransmitAndReceiveLockStep\n"), 2) << log;
}

TEST_F(DiagIovLockStep, AFailedPreparationAnswersAdapterNotReady) {
  StartLog(0x800);
  OXA_ADAPTER_HANDLE handle = node_->AdapterHandle;
  node_->AdapterHandle = nullptr;
  std::int32_t stop = 0;
  const OXA_STATUS status = VoskTestIovTransmitAndReceive(node_, &stop);
  node_->AdapterHandle = handle;
  EXPECT_EQ(status, 0xC86B600Cu);
  EXPECT_NE(LogText().find("VoskTestIovTransmitAndReceive: Adapter reset failed\n"),
            std::string::npos);
  EXPECT_EQ(node_->Statistics.PacketsSent, 0u);
  EXPECT_EQ(VoskTestIovTransmitAndReceive(nullptr, &stop), 1u);
}

}  // namespace diag_iov_lockstep_test
