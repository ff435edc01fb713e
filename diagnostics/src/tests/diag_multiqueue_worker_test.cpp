// The multi-queue routines on the 1G Jarnel adapter (eight pools of two
// queues, pool p on queue p) in MAC loopback with Plaxen on: each per-queue
// worker sends to its queue's derived address, receives on its queue and
// counts and finishes on its own queue's record; a frame a disabled VLAN id
// rightly lost passes without a compare, one that arrives fails; the Plaxen
// set-up reports the pools and leaves the caller's counts alone when it
// turns Plaxen off.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_multiqueue.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"

namespace diag_multiqueue_worker_test {

constexpr std::uint16_t kJarnelDeviceId = 0x1A90;
constexpr std::uint32_t kMultipleQueues = 0x5818;
constexpr std::uint32_t kVlanFilterTable = 0x5600;
constexpr std::uint32_t kReceiveControl = 0x0100;
constexpr std::uint32_t kVlanFilterEnable = 1u << 18;
constexpr std::uint32_t kRecords = 4;

class DiagMultiQueueWorkerTest : public DiagLoopbackNodeTest<kJarnelDeviceId> {
 protected:
  void SetUp() override {
    DiagLoopbackNodeTest::SetUp();
    ASSERT_EQ(diag_test_hook::MacLoopbackLink(node_, nullptr), OXA_SUCCESS);
    ASSERT_EQ(OxaReadAdapterMacAddress(handle(), node_->MacAddress), OXA_SUCCESS);
    std::uint32_t addresses = 0, pools = 0, stride = 0, strided = 0;
    ASSERT_EQ(_VoskGenericSetupPlaxen(node_, &addresses, &pools, &stride, &strided, 1), OXA_SUCCESS);
    ASSERT_EQ(strided, 0u) << "pool p on queue p";
    contexts_ = _VoskAllocateThreadContexts(node_, &lock_, kRecords);
    ASSERT_NE(contexts_, nullptr);
    ASSERT_EQ(node_->ThreadStateCount, kRecords);
    // The worker of queue 1 sends on transmit queue 1. The 1G module sets a
    // queue up only when switching to it finds no rings (the switch then
    // allocates every queue's ring), so the rings go first.
    ASSERT_EQ(OxaFreeTransmitResources(handle()), OXA_SUCCESS);
    ASSERT_EQ(OxaSetCurrentTxQueue(handle(), 1), OXA_SUCCESS);
  }
  void TearDown() override {
    _VoskFreeThreadContexts(node_, contexts_, kRecords);
    std::uint32_t addresses = 0, pools = 0, stride = 0, strided = 0;
    (void)_VoskGenericSetupPlaxen(node_, &addresses, &pools, &stride, &strided, 0);
    (void)OxaEnableVlanFiltering(handle(), FALSE);
    DiagLoopbackNodeTest::TearDown();
  }

  VOSK_TXRX_PARAMETERS Parameters(std::uint32_t to_send, std::uint32_t to_receive) {
    VOSK_TXRX_PARAMETERS p{};
    p.PacketSize = 128;
    p.PacketFormat = 0xFF020000;
    p.PacketsToSend = to_send;
    p.PacketsToReceive = to_receive;
    p.VerifyReceiveData = 1;
    p.PacketVerifyPercentage = 100;
    p.TxQueueNumber = 0;
    p.RxQueueNumber = 0;
    return p;
  }

  // Runs the worker of the queue on this thread; its Result.
  std::uint32_t RunWorker(VOSK_TXRX_PARAMETERS* p, std::uint32_t queue) {
    VOSK_TXRX_THREAD_CONTEXT c{};
    c.Node = node_;
    c.Parameters = p;
    c.BaseAddress = node_->MacAddress;
    c.QueueIndex = queue;
    c.StopFlag = &stop_;
    c.Result = 0xDEADBEEF;
    EXPECT_EQ(_VoskGenericTransmitReceiveThread(&c), 0u);
    return c.Result;
  }

  std::uint64_t Sent(std::uint32_t q) const { return node_->ThreadStates[q].SentCount; }
  std::uint64_t Received(std::uint32_t q) const { return node_->ThreadStates[q].ReceivedCount; }

  std::uint32_t ReceiveControl() {
    std::uint32_t value = 0;
    EXPECT_EQ(OxaReadMacRegister32(handle(), kReceiveControl, &value), OXA_SUCCESS);
    return value;
  }
  void EmptyVlanTable() {
    for (std::uint32_t word = 0; word < 128; ++word)
      ASSERT_EQ(OxaWriteMacRegister32(handle(), kVlanFilterTable + 4 * word, 0), OXA_SUCCESS);
  }

  OXA_SPIN_LOCK lock_{};
  VOSK_POOL_THREAD_CONTEXT* contexts_ = nullptr;
  std::int32_t stop_ = 0;
};

TEST_F(DiagMultiQueueWorkerTest, EachWorkerCountsAndFinishesOnItsOwnQueuesRecord) {
  // Queue 0's record already holds what another worker received: the
  // worker of queue 1 must not take it for its own.
  node_->ThreadStates[0].ReceivedCount = 100;
  VOSK_TXRX_PARAMETERS p = Parameters(2, 4);
  EXPECT_EQ(RunWorker(&p, 1), OXA_SUCCESS);
  EXPECT_EQ(Sent(1), 4u) << "it sends until its own queue received 4";
  EXPECT_EQ(Received(1), 4u);
  // Nothing of its went to the other records.
  EXPECT_EQ(Sent(0), 0u);
  EXPECT_EQ(Received(0), 100u);
  for (std::uint32_t q = 2; q < kRecords; ++q) {
    EXPECT_EQ(Sent(q), 0u) << q;
    EXPECT_EQ(Received(q), 0u) << q;
  }
  EXPECT_EQ(node_->Statistics.PacketsSent, 4u);
  // The record holds its queue's address, the frames' destination.
  std::uint8_t expected[6] = {};
  ASSERT_EQ(OxaDeriveMacAddress(node_->MacAddress, 1, expected), OXA_SUCCESS);
  EXPECT_EQ(std::memcmp(node_->ThreadStates[1].MacAddress, expected, 6), 0);

  // Counts already reached on its record: one more step and done.
  p = Parameters(3, 3);
  EXPECT_EQ(RunWorker(&p, 1), OXA_SUCCESS);
  EXPECT_EQ(Sent(1), 5u);
  EXPECT_EQ(Received(1), 5u);
}

TEST_F(DiagMultiQueueWorkerTest, ADisabledVlanIdsDropSkipsTheCompareAndAnArrivalFails) {
  // No id enabled (the enable fills the table, so it is emptied after it):
  // every frame goes out with id 0.
  ASSERT_EQ(OxaEnableVlanFiltering(handle(), TRUE), OXA_SUCCESS);
  EmptyVlanTable();
  VOSK_TXRX_PARAMETERS p = Parameters(2, 0);
  p.VlanFilteringEnabled = 1;
  p.VlanStrippingEnabled = 1;
  const std::uint64_t before = OxaGetTimeStamp();
  EXPECT_EQ(RunWorker(&p, 1), OXA_SUCCESS);
  const std::uint64_t spent_ms = (OxaGetTimeStamp() - before) / OxaGetTimeStampsPerMillisecond();
  EXPECT_EQ(Sent(1), 2u);
  EXPECT_EQ(Received(1), 0u);
  // One 200 ms poll per frame, no retries over an empty buffer.
  EXPECT_LT(spent_ms, 1000u);
  EXPECT_EQ(node_->Statistics.VerificationErrors, 0u);

  // The adapter's filter off: the frame of the disabled id arrives.
  ASSERT_EQ(OxaWriteMacRegister32(handle(), kReceiveControl, ReceiveControl() & ~kVlanFilterEnable), OXA_SUCCESS);
  StartLog(0x900000);
  p = Parameters(1, 0);
  p.VlanFilteringEnabled = 1;
  p.VlanStrippingEnabled = 1;
  EXPECT_EQ(RunWorker(&p, 1), 0x486B7020u);
  EXPECT_NE(LogText().find("Received VLAN packet with disabled VLAN ID\n"), std::string::npos);
}

TEST_F(DiagMultiQueueWorkerTest, AQueueWithoutARecordSendsNothing) {
  VOSK_TXRX_PARAMETERS p = Parameters(1, 1);
  EXPECT_EQ(RunWorker(&p, kRecords), 1u);
  EXPECT_EQ(node_->Statistics.PacketsSent, 0u);
  VOSK_TXRX_THREAD_CONTEXT c{};
  c.Result = 0xDEADBEEF;
  EXPECT_EQ(_VoskGenericTransmitReceiveThread(&c), 0u);
  EXPECT_EQ(c.Result, 1u) << "no node";
}

TEST_F(DiagMultiQueueWorkerTest, PlaxenSetUpReportsThePoolsAndTurningOffChangesNoOutput) {
  VoskSetSlot<VOSK_SLOT_SetupPlaxenForTest>(node_, _VoskGenericSetupPlaxen);
  std::uint32_t addresses = 0, pools = 0, stride = 0, strided = 7;
  ASSERT_EQ(VoskSetupPlaxenForTest(node_, &addresses, &pools, &stride, &strided, 1), OXA_SUCCESS);
  EXPECT_EQ(addresses, OxaGetReceiveAddressCount(handle()));
  EXPECT_EQ(pools, 8u);
  EXPECT_EQ(stride, 2u);
  EXPECT_EQ(strided, 0u);
  std::uint32_t mode = 0;
  ASSERT_EQ(OxaReadMacRegister32(handle(), kMultipleQueues, &mode), OXA_SUCCESS);
  EXPECT_NE(mode & 7, 0u) << "Plaxen on";

  const std::uint32_t kept[4] = {addresses, pools, stride, strided};
  ASSERT_EQ(VoskSetupPlaxenForTest(node_, &addresses, &pools, &stride, &strided, 0), OXA_SUCCESS);
  EXPECT_EQ(addresses, kept[0]);
  EXPECT_EQ(pools, kept[1]);
  EXPECT_EQ(stride, kept[2]);
  EXPECT_EQ(strided, kept[3]);
  ASSERT_EQ(OxaReadMacRegister32(handle(), kMultipleQueues, &mode), OXA_SUCCESS);
  EXPECT_EQ(mode & 7, 0u) << "Plaxen off";
  EXPECT_EQ(_VoskGenericSetupPlaxen(nullptr, &addresses, &pools, &stride, &strided, 1), 1u);
  EXPECT_EQ(_VoskGenericSetupPlaxen(node_, &addresses, &pools, nullptr, &strided, 1), 1u);
}

TEST_F(DiagMultiQueueWorkerTest, TheLoopbackModeChoosesTheFramesAddresses) {
  std::uint8_t queue_address[6] = {};
  ASSERT_EQ(OxaDeriveMacAddress(node_->MacAddress, 1, queue_address), OXA_SUCCESS);
  struct Case {
    VOSK_LOOPBACK_MODE mode;
    bool to_queue_address;  // else to the base address from the queue address
  };
  const Case cases[] = {{1, true}, {4, true}, {0, false}, {5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    node_->LoopbackMode = c.mode;
    VOSK_TXRX_PARAMETERS p = Parameters(1, 0);
    p.ContinueOnMissingPacket = 1;
    (void)RunWorker(&p, 1);
    const std::uint8_t* frame = node_->ThreadStates[1].TransmitBuffer;
    if (c.to_queue_address) {
      EXPECT_EQ(std::memcmp(frame, queue_address, 6), 0);
    } else {
      EXPECT_EQ(std::memcmp(frame, node_->MacAddress, 6), 0);
      EXPECT_EQ(std::memcmp(frame + 6, queue_address, 6), 0);
    }
    node_->ThreadStates[1].SentCount = 0;
  }
  node_->LoopbackMode = 1;
}

}  // namespace diag_multiqueue_worker_test
