// The cable pair's receive rings hold every frame a test sends while the far
// port's thread is not polling: a responder thread that waits for a
// processor under load must find the sender's whole run waiting for it, not
// a ring's worth with the rest dropped as missed.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "diagnostics/src/tests/diag_cable_pair.h"
#include "diagnostics/src/voskdiag_responder.h"
#include "diagnostics/src/voskpacket_util.h"

namespace {

class DiagCablePairRing : public DiagCablePairTest {};

// 200 command frames (more than the adapter's default ring of 64, the data
// packets, probes and stop command of one sender run together) sent while
// nobody receives at the far end: all wait there, none is missed, and they
// come out in the order sent.
TEST_F(DiagCablePairRing, AWholeRunWaitsForAResponderThatIsNotPolling) {
  Start();
  constexpr std::uint32_t kFrames = 200;
  for (std::uint32_t i = 0; i < kFrames; ++i)
    ASSERT_EQ(_VoskSendResponderCommand(sender(), responder()->MacAddress, 0x100 + i, nullptr, 0), OXA_SUCCESS)
        << "frame " << i;
  std::uint32_t waiting = 0;
  ASSERT_EQ(OxaGetReceiveResourceCount(responder()->AdapterHandle, &waiting), OXA_SUCCESS);
  EXPECT_EQ(waiting, kFrames);
  {
    sim::Machine& m = machine_->machine();
    std::lock_guard lock(m.lock());
    auto* model = dynamic_cast<sim::TolvaModel*>(m.FindFunction(0, 6, 1, 0)->model.get());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->datapath()->Counter(0x4010), 0u) << "missed frames";
  }
  std::vector<std::uint8_t> frame(VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM);
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    std::uint32_t length = VOSK_PACKET_BUFFER_SIZE;
    std::uint32_t flags = 0;
    ASSERT_EQ(OxaReceiveData(responder()->AdapterHandle, frame.data(), &length, &flags), OXA_SUCCESS) << "frame " << i;
    ASSERT_GE(length, 30u);
    EXPECT_EQ(_VoskGetResponderCommand(frame.data()), 0x100 + i);
  }
  ASSERT_EQ(OxaGetReceiveResourceCount(responder()->AdapterHandle, &waiting), OXA_SUCCESS);
  EXPECT_EQ(waiting, 0u);
}

}  // namespace
