// Sends that the simulated controller never completes, on an adapter opened
// for transmit/receive: a firmware command left unanswered gives up after
// its bounded wait with the queue's time-out status, and a transmit whose
// queue the scheduler holds back gives up after the poll count with the
// confirmation's time-out status; both in virtual time. The queues work again
// once the controller moves again (after a reset, or once released).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_txrx.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/clock.h"
#include "sim/devices/norl_datapath.h"
#include "sim/devices/norl_firmware.h"

namespace norl_test {
namespace send_timeout {

constexpr std::uint16_t kGetVersion = 0x0001;
constexpr OXA_STATUS kConfirmTimeout = 0xC86A2024u;

class NorlSendTimeout : public NorlModelAdapterTest {
 protected:
  // The next command of the opcode is taken and never answered.
  void Silence(std::uint16_t opcode) {
    sim::NorlFault f;
    f.kind = sim::NorlFault::Kind::kNoAnswer;
    f.opcode = opcode;
    model().firmware().AddFault(f);
  }
};

TEST_F(NorlSendTimeout, AnUnansweredCommandTimesOutAfter250Milliseconds) {
  ASSERT_EQ(Open(kTxRxFlags), OXA_SUCCESS) << Log();
  Silence(kGetVersion);
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(norl_aq_get_fw_ver(hw(), nullptr), NORL_ERR_AQ_TIMEOUT);
  const std::uint64_t waited = sim::now_ns() - start;
  // 25000 polls 10 us apart; register accesses cost no virtual time.
  EXPECT_EQ(waited, 250'000'000u);

  // The firmware is still stuck on that command, so the module's version
  // query fails the same way, as a command failure that leaves no text.
  char version[64] = "stale";
  const std::uint64_t again = sim::now_ns();
  EXPECT_EQ(OxaGetFirmwareVersion(handle(), version), 0xC86A0A02u);
  EXPECT_EQ(sim::now_ns() - again, 250'000'000u);
  EXPECT_STREQ(version, "");
  // A reset brings the queue up afresh and commands are answered again.
  ASSERT_EQ(OxaResetAdapterEx(handle(), 7), OXA_SUCCESS) << Log();
  EXPECT_EQ(OxaGetFirmwareVersion(handle(), version), OXA_SUCCESS);
  EXPECT_NE(version[0], '\0');
}

TEST_F(NorlSendTimeout, AHeldBackTransmitTimesOutAfterItsPollsAndGoesOnceReleased) {
  ASSERT_EQ(Open(kTxRxFlags), OXA_SUCCESS) << Log();
  ResetIntoLoopback();
  const std::uint32_t leaf = _OxaNorlTxRing(handle(), 0)->queue_teid;
  ASSERT_EQ(model().datapath().SuspendElement(leaf, true), 0);

  std::vector<std::uint8_t> frame(80);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(0x30 + i);
  std::vector<std::uint8_t> copy = frame;
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(OxaTransmitDataOnQueueAndConfirm(handle(), 0, copy.data(), static_cast<std::uint32_t>(copy.size()), 40,
                                             nullptr),
            kConfirmTimeout);
  // 41 polls, 1 us between them.
  EXPECT_EQ(sim::now_ns() - start, 40'000u);
  std::vector<std::uint8_t> received(2048, 0);
  std::uint32_t length = static_cast<std::uint32_t>(received.size());
  EXPECT_NE(OxaReceiveDataAndDescriptorOnQueue(handle(), 0, received.data(), &length, nullptr, nullptr), OXA_SUCCESS);

  // Released, the queue sends what it held.
  ASSERT_EQ(model().datapath().SuspendElement(leaf, false), 0);
  sim::advance_ns(1'000'000);
  length = static_cast<std::uint32_t>(received.size());
  ASSERT_EQ(OxaReceiveDataAndDescriptorOnQueue(handle(), 0, received.data(), &length, nullptr, nullptr), OXA_SUCCESS);
  received.resize(length);
  EXPECT_EQ(received, frame);
}

}  // namespace send_timeout
}  // namespace norl_test
