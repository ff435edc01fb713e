// The switch module's reset (stop, link reset with the default settings,
// hardware reset, start) and the common host-state check, on the simulated
// switch. The link and hardware-reset operations belong to other code: the
// tests put in small stand-ins that record their calls and answer as told.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_common.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace swiv_test {
namespace {

struct SwivResetCalls {
  int link_resets = 0;
  std::uint32_t link_loopback = 0xFFFF;
  OXA_STATUS link_answer = OXA_SUCCESS;
  int hw_resets = 0;
  std::int32_t hw_answer = 0;
};
SwivResetCalls g_swiv_reset;

OXA_STATUS SwivResetLinkStandIn(OXA_ADAPTER_HANDLE, VOSK_LINK_SETTINGS* settings, OXA_LINK_STATE*) {
  ++g_swiv_reset.link_resets;
  g_swiv_reset.link_loopback = settings->LoopbackMode;
  return g_swiv_reset.link_answer;
}

std::int32_t SwivResetHwStandIn(swiv_hw*) {
  ++g_swiv_reset.hw_resets;
  return g_swiv_reset.hw_answer;
}

class SwivCoreReset : public ::testing::Test {
 protected:
  void SetUp() override {
    g_swiv_reset = {};
    ASSERT_EQ(rig_.Open(0, kSwivFlagsFlash | 0x80000000u), OXA_SUCCESS);
    swiv_hw* hw = _OxaSwivHw(rig_.handle());
    hw->mac_ops.start_hw = swiv_start_hw_generic;
    hw->mac_ops.stop_hw = swiv_stop_hw_generic;
    hw->mac_ops.reset_hw = SwivResetHwStandIn;
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ResetLink>(rig_.record()->Operations, SwivResetLinkStandIn);
  }
  SwivRig rig_;
};

TEST_F(SwivCoreReset, StopLinkResetHardwareResetThenStart) {
  rig_.record()->TxRxReady = 1;
  rig_.record()->CachedLinkSettings.LoopbackMode = 6;
  EXPECT_EQ(OxaResetAdapter(rig_.handle()), OXA_SUCCESS);
  EXPECT_EQ(g_swiv_reset.link_resets, 1);
  // The link is reset with the family's default settings: no loopback left.
  EXPECT_EQ(g_swiv_reset.link_loopback, 0u);
  EXPECT_EQ(g_swiv_reset.hw_resets, 1);
  EXPECT_EQ(rig_.record()->TxRxReady, 0);
  // Started again after the stop.
  EXPECT_EQ(rig_.record()->Stopped, 0);
  EXPECT_EQ(_OxaSwivHw(rig_.handle())->tx_ready, 1);
}

// A frame sent while the transmit unit is off stays on the ring and holds its
// pool buffer; the reset gives every pool buffer back.
TEST_F(SwivCoreReset, ResetGivesTheHeldTransmitBuffersBack) {
  OXA_ADAPTER_HANDLE h = rig_.handle();
  ASSERT_EQ(OxaStopAdapter(h), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(h), OXA_SUCCESS);
  OXA_ADAPTER_STRUCTURE* record = rig_.record();
  const std::uint32_t pool = record->TransmitBufferPool.Count;
  ASSERT_GT(pool, 0u);
  ASSERT_EQ(_OxaGetFreeTransmitBufferCount(record), pool);
  std::vector<std::uint8_t> frame(60, 0x5A);
  ASSERT_EQ(OxaTransmitDataOnQueue(h, 0, frame.data(), 60, nullptr), OXA_SUCCESS);
  ASSERT_EQ(_OxaGetFreeTransmitBufferCount(record), pool - 1);
  EXPECT_EQ(OxaResetAdapter(h), OXA_SUCCESS);
  EXPECT_EQ(_OxaGetFreeTransmitBufferCount(record), pool);
}

TEST_F(SwivCoreReset, AFailedHardwareResetIsAdapterResetFailed) {
  g_swiv_reset.hw_answer = SWIV_RESET_STUCK;
  EXPECT_EQ(OxaResetAdapter(rig_.handle()), 0xC86A2005u);
  EXPECT_NE(rig_.Log().find("_OxaSwivResetAdapter: ERROR: Failed to reset HW: -7\n"), std::string::npos);
  // Not started again.
  EXPECT_EQ(rig_.record()->Stopped, 1);
}

TEST_F(SwivCoreReset, AFailedLinkResetEndsTheResetWithItsStatus) {
  g_swiv_reset.link_answer = 0xC86A0004;
  EXPECT_EQ(OxaResetAdapter(rig_.handle()), 0xC86A0004u);
  EXPECT_EQ(g_swiv_reset.hw_resets, 0);
  EXPECT_NE(rig_.Log().find("_OxaSwivResetAdapter: ERROR: Failed to reset link: "), std::string::npos);
}

struct SwivHostCase {
  const char* name;
  std::uint32_t txdctl;    // queue 0's transmit descriptor control
  std::uint8_t tx_ready;
  std::uint32_t timeout;   // the mailbox's
  std::uint32_t state;     // the mailbox's
  std::uint32_t dglort_map;
  std::uint8_t latched;    // get_host_state before the call
  std::int32_t status;
  bool ready;
  std::uint8_t latched_after;
};

class SwivCoreHostState : public ::testing::TestWithParam<SwivHostCase> {};

TEST_P(SwivCoreHostState, TheTransmitterAndTheMailboxDecide) {
  const SwivHostCase& c = GetParam();
  SwivRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  swiv_hw* hw = _OxaSwivHw(rig.handle());
  rig.model().SetBar0(SWIV_REG_TXDCTL(0), c.txdctl);
  hw->tx_ready = c.tx_ready;
  hw->mbx.timeout = c.timeout;
  hw->mbx.state = c.state;
  hw->dglort_map = c.dglort_map;
  hw->get_host_state = c.latched;
  // Without the slot the check ends here; the lport-map request it makes
  // otherwise is tested against the switch manager (swiv_pf_msg_test.cpp).
  hw->mac_ops.request_lport_map = nullptr;
  // The mailbox is serviced once per check.
  static int passes = 0;
  passes = 0;
  hw->mbx.ops.process = [](swiv_hw*, swiv_mailbox*) {
    ++passes;
    return 0;
  };
  bool ready = !c.ready;
  EXPECT_EQ(swiv_get_host_state_generic(hw, &ready), c.status);
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(ready, c.ready);
  EXPECT_EQ(hw->get_host_state, c.latched_after);
}

constexpr std::uint32_t kSwivOn = SWIV_TXDCTL_ENABLE;
constexpr std::uint32_t kSwivNoMap = SWIV_DGLORT_MAP_NONE;
constexpr std::uint32_t kSwivOpen = SWIV_MBX_STATE_OPEN;

INSTANTIATE_TEST_SUITE_P(
    Cases, SwivCoreHostState,
    ::testing::Values(SwivHostCase{"RunningAndMapped", kSwivOn, 1, 2000, kSwivOpen, 0x00FF0000, 0, 0, true, 0},
                      SwivHostCase{"StoppedWhileReady", 0, 1, 2000, kSwivOpen, 0x00FF0000, 0, -5, false, 1},
                      SwivHostCase{"MailboxTimedOut", kSwivOn, 0, 0, kSwivOpen, 0x00FF0000, 1, -5, false, 1},
                      SwivHostCase{"LatchedClearsOnceMapped", kSwivOn, 0, 2000, kSwivOpen, 0x00FF0000, 1, 0, true, 0},
                      SwivHostCase{"LatchedWithoutMapStays", kSwivOn, 0, 2000, kSwivOpen, kSwivNoMap, 1, 0, false, 1},
                      SwivHostCase{"LatchedWhileConnecting", kSwivOn, 0, 2000, 1, 0x00FF0000, 1, 0, false, 1},
                      SwivHostCase{"DeviceGone", 0xFFFFFFFFu, 1, 0, kSwivOpen, 0x00FF0000, 0, 0, false, 1}),
    [](const ::testing::TestParamInfo<SwivHostCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace swiv_test
