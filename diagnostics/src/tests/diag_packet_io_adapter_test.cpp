// The adapter-side primitives on the 1G model: the round-robin and fixed
// queue choice, the link-state check, the adapter start for a test, the
// family's default link settings, the progress callback and the throughput
// figures in virtual time, the responder-reply signature, the bridge-group
// wait, the thin slot calls, and the length rounding of revision-0 Pembrix
// adapters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "sim/clock.h"

namespace {

// The tests call the packet primitives directly and then read back what changed: the current
// queue, the log text, the node's link state and statistics, or the length of a frame that came
// back. The main fixture allocates one parameter block and turns on MAC loopback before the test
// body, so a node receives its own frames. Where a primitive works through a function slot, the
// test installs a small fake that reports through globals at file level. Time is the simulator's
// clock, moved on by the delay calls, so waits and rates have exact expected values.
constexpr std::uint32_t kAdapterBuffer = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;

class DiagPacketIoAdapter : public DiagLoopbackNodeTest<kDiagHosmiDeviceId> {
 protected:
  // The base fixture runs first because the parameter block and the loopback are set up on top of
  // it. A failed allocation ends SetUp at the ASSERT, and googletest then skips the test body, so
  // the tests use parameters_ without a null check.
  void SetUp() override {
    DiagLoopbackNodeTest::SetUp();
    parameters_ = VoskAllocateTxrxParameters(1);
    ASSERT_NE(parameters_, nullptr);
    parameters_->ConfirmEveryTransmit = 1;
    MacLoopback();
  }
  // Undoes SetUp in reverse: the block is freed while the base fixture is still up.
  void TearDown() override {
    OxaFreeMemory(parameters_, "test", __LINE__);
    DiagLoopbackNodeTest::TearDown();
  }
  VOSK_TXRX_PARAMETERS* parameters_ = nullptr;
};

TEST_F(DiagPacketIoAdapter, RoundRobinTransmitQueuesStepThroughEveryQueueInTurn) {
  const std::uint32_t count = OxaGetTxQueueCount(handle());
  // With a single queue the expected step would be (0 + 1) % 1 = 0, and a choice that never moved
  // would pass.
  ASSERT_GT(count, 1u);
  parameters_->TxQueueNumber = VOSK_QUEUE_ROUND_ROBIN;
  // This starting value is not compared with anything, since the first round only records where
  // the index stands.
  std::uint32_t previous = OxaGetCurrentTxQueue(handle());
  std::vector<std::uint32_t> seen;
  for (std::uint32_t i = 0; i < 2 * count; ++i) {
    // The last argument picks the side: true chooses the transmit queue, false the receive queue.
    _VoskSelectTestQueues(node_, parameters_, true);
    // The index is shared by the process: wherever it stood, the next queue follows.
    const std::uint32_t current = OxaGetCurrentTxQueue(handle());
    // The modulo covers the wrap: with 4 queues, queue 3 is followed by (3 + 1) % 4 = 0. Running 2
    // * count rounds makes sure the wrap is crossed.
    if (i > 0) EXPECT_EQ(current, (previous + 1) % count) << i;
    previous = current;
    seen.push_back(current);
  }
  // std::unique drops only neighbouring duplicates, so the list is sorted first. The 2 * count
  // entries must then shrink to count different queues.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()) - seen.begin(), static_cast<long>(count));

  parameters_->TxQueueNumber = 2;
  _VoskSelectTestQueues(node_, parameters_, true);
  EXPECT_EQ(OxaGetCurrentTxQueue(handle()), 2u);
  // Choosing queue 0 also puts the shared index back for whatever runs next in the process.
  parameters_->TxQueueNumber = 0;
  _VoskSelectTestQueues(node_, parameters_, true);
  EXPECT_EQ(OxaGetCurrentTxQueue(handle()), 0u);
}

TEST_F(DiagPacketIoAdapter, RoundRobinReceiveQueuesSkipQueuesThatAreNotEnabled) {
  // The 1G adapter runs receive queue 0 only (selecting a queue enables it).
  const std::uint32_t count = OxaGetRxQueueCount(handle());
  // Queue 2 is selected by number further down, so at least three queues must exist.
  ASSERT_GT(count, 2u);
  ASSERT_TRUE(OxaIsQueueEnabled(handle(), 0, FALSE));
  // With the other queues disabled, round robin has a single candidate, which is what makes 0 the
  // only right answer in the loop below.
  for (std::uint32_t q = 1; q < count; ++q) ASSERT_FALSE(OxaIsQueueEnabled(handle(), q, FALSE));
  parameters_->RxQueueNumber = VOSK_QUEUE_ROUND_ROBIN;
  // One round more than there are queues, so a choice that stepped without looking at the enabled
  // state would land on a disabled queue and fail.
  for (std::uint32_t i = 0; i < count + 1; ++i) {
    _VoskSelectTestQueues(node_, parameters_, false);
    EXPECT_EQ(OxaGetCurrentRxQueue(handle()), 0u) << i;
  }
  // Because selecting a queue enables it, this also shows that the search did not select the
  // queues it passed over.
  for (std::uint32_t q = 1; q < count; ++q) EXPECT_FALSE(OxaIsQueueEnabled(handle(), q, FALSE)) << q;
  // A fixed queue is selected whether or not it is enabled.
  parameters_->RxQueueNumber = 2;
  _VoskSelectTestQueues(node_, parameters_, false);
  EXPECT_EQ(OxaGetCurrentRxQueue(handle()), 2u);
  // No queue enabled: the current one stays.
  for (std::uint32_t q = 0; q < count; ++q) ASSERT_EQ(OxaDisableRxQueue(handle(), q), OXA_SUCCESS);
  parameters_->RxQueueNumber = VOSK_QUEUE_ROUND_ROBIN;
  // The current queue is still 2 from the fixed choice, so reading 2 again shows that a search
  // without a result leaves the index alone and does not fall back to 0.
  _VoskSelectTestQueues(node_, parameters_, false);
  EXPECT_EQ(OxaGetCurrentRxQueue(handle()), 2u);
  ASSERT_EQ(OxaSetCurrentRxQueue(handle(), 0), OXA_SUCCESS);
}

TEST_F(DiagPacketIoAdapter, ALoopbackCountsAsUsableLinkAndNoPartnerDoesNot) {
  // Logging starts before the first check so that both verdicts, TRUE and FALSE, end up in the one
  // text examined at the end.
  StartLog(0x2000);
  EXPECT_TRUE(_VoskCheckForValidLinkState(node_));
  EXPECT_EQ(node_->LinkState.LoopbackMode, 1u);
  VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
  // With the loopback off and no partner attached there is nothing to link with. The result of the
  // reset is dropped because only the link check that follows matters.
  settings.LoopbackMode = 0;
  (void)OxaResetLink(handle(), &settings, nullptr);
  EXPECT_FALSE(_VoskCheckForValidLinkState(node_));
  const std::string log = LogText();
  // The search text stops before the speed digits, so the test does not depend on the speed
  // reported.
  EXPECT_NE(log.find("_VoskCheckForValidLinkState - link: FALSE, speed: 0x"), std::string::npos);
  EXPECT_NE(log.find("loopback: 0x1, returning TRUE\n"), std::string::npos);
  EXPECT_NE(log.find("loopback: 0x0, returning FALSE\n"), std::string::npos);
}

// One way of calling the adapter start, with the one log line of the three that it must produce.
struct StartCase {
  const char* name;
  bool with_parameters;
  std::uint8_t dont_reset;
  std::uint8_t dont_start;
  const char* line;
};

TEST_F(DiagPacketIoAdapter, StartForTestResetsSkipsOrStartsAsTheParametersSay) {
  // The reset flag is looked at first: the second row forbids the start yet still resets.
  // DontStartAdapter matters only once the reset is turned off, where 1 skips both and 0 starts.
  // Without parameters the adapter is reset.
  const StartCase cases[] = {
      {"no parameters", false, 0, 0, "_VoskStartAdapterForTest: Resetting adapter\n"},
      {"reset", true, 0, 1, "_VoskStartAdapterForTest: Resetting adapter\n"},
      {"skip", true, 1, 1, "_VoskStartAdapterForTest: Skipping adapter reset and start\n"},
      {"start", true, 1, 0, "_VoskStartAdapterForTest: Starting adapter\n"},
  };
  const char* kLines[] = {"_VoskStartAdapterForTest: Resetting adapter\n",
                          "_VoskStartAdapterForTest: Skipping adapter reset and start\n",
                          "_VoskStartAdapterForTest: Starting adapter\n"};
  for (const StartCase& c : cases) {
    parameters_->DontResetAdapter = c.dont_reset;
    parameters_->DontStartAdapter = c.dont_start;
    // The log is started again for each case, since a line left from the case before would break
    // the check that only one of the three appears.
    StartLog(0x20);
    EXPECT_EQ(_VoskStartAdapterForTest(node_, c.with_parameters ? parameters_ : nullptr, nullptr,
                                       false),
              OXA_SUCCESS)
        << c.name;
    const std::string log = LogText();
    // Compares two truth values, so the expected line must be present and the other two must be
    // absent.
    for (const char* line : kLines)
      EXPECT_EQ(log.find(line) != std::string::npos, std::strcmp(line, c.line) == 0) << c.name;
    // No case passes link settings, and a null pointer there means that the link is left as it is.
    EXPECT_NE(log.find("_VoskStartAdapterForTest: Skipping link reset\n"), std::string::npos);
  }
}

TEST_F(DiagPacketIoAdapter, StartForTestWithLinkSettingsAndUnitsLoopsFramesBack) {
  VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
  settings.LoopbackMode = 1;
  // A value the link cannot report here, so finding 1 afterwards proves that the field was written
  // again during the start.
  node_->LinkState.LoopbackMode = 99;
  // The only call in these tests that passes link settings and true as the last argument. The
  // frame sent below shows that the node can transmit and receive after it.
  EXPECT_EQ(_VoskStartAdapterForTest(node_, parameters_, &settings, true), OXA_SUCCESS);
  EXPECT_EQ(node_->LinkState.LoopbackMode, 1u) << "the link state is read again";
  std::vector<std::uint8_t> frame(kAdapterBuffer);
  parameters_->PacketSize = 128;
  const std::uint16_t length =
      VoskGeneratePacket(node_, parameters_, node_->MacAddress, 0, nullptr, frame.data());
  ASSERT_EQ(_VoskSendOnePacket(node_, parameters_, 0, frame.data(), length, nullptr), OXA_SUCCESS);
  // The frame was addressed to the node itself, so the loopback delivers it and the poll reports
  // one received frame.
  EXPECT_EQ(_VoskPollForReceiveResources(node_, 0, 10, nullptr), 1u);
}

TEST_F(DiagPacketIoAdapter, AnOffloadModeTheAdapterRefusesGivesOne) {
  // Reset and start are both turned off so that the offload mode is the only thing left that can
  // fail.
  parameters_->DontResetAdapter = 1;
  parameters_->DontStartAdapter = 1;
  parameters_->EnableOffloads = 0x80000000;
  EXPECT_EQ(_VoskStartAdapterForTest(node_, parameters_, nullptr, false), 1u);
  // Clearing the mode makes the same call succeed, so the refusal came from that value and leaves
  // nothing behind on the node.
  parameters_->EnableOffloads = 0;
  EXPECT_EQ(_VoskStartAdapterForTest(node_, parameters_, nullptr, false), OXA_SUCCESS);
}

TEST_F(DiagPacketIoAdapter, RandomDataReshufflesTheRandomTable) {
  parameters_->DontResetAdapter = 1;
  parameters_->DontStartAdapter = 1;
  std::vector<std::uint8_t> before(node_->RandomTable, node_->RandomTable + VOSK_RANDOM_TABLE_SIZE);
  ASSERT_EQ(_VoskStartAdapterForTest(node_, parameters_, nullptr, false), OXA_SUCCESS);
  // The control run: without GenerateRandomPayloadData the start must leave the table byte for
  // byte as it was.
  EXPECT_TRUE(std::equal(before.begin(), before.end(), node_->RandomTable));
  parameters_->GenerateRandomPayloadData = 1;
  ASSERT_EQ(_VoskStartAdapterForTest(node_, parameters_, nullptr, false), OXA_SUCCESS);
  EXPECT_FALSE(std::equal(before.begin(), before.end(), node_->RandomTable));
  std::vector<std::uint8_t> after(node_->RandomTable, node_->RandomTable + VOSK_RANDOM_TABLE_SIZE);
  std::sort(after.begin(), after.end());
  std::vector<std::uint8_t> identity(VOSK_RANDOM_TABLE_SIZE);
  // iota writes 0, 1, 2 and so on. A sorted table equal to that shows that the shuffle only moved
  // bytes and neither lost nor doubled one.
  std::iota(identity.begin(), identity.end(), 0);
  EXPECT_EQ(after, identity) << "still a permutation";
}

OXA_STATUS FillSettings(VOSK_ADAPTER_NODE*, VOSK_LINK_SETTINGS* settings) {
  // Only the loopback field: whatever else was in the record must be cleared.
  settings->LoopbackMode = 3;
  // A distinctive status, so the test can tell that the slot's own result is handed back
  // unchanged.
  return 0x77;
}

TEST_F(DiagPacketIoAdapter, TestLinkSettingsComeClearedFromTheFamily) {
  VOSK_LINK_SETTINGS settings;
  // Filled with a non-zero pattern so that a field nobody cleared shows up as 0xAB bytes.
  std::memset(&settings, 0xAB, sizeof settings);
  // A null argument gives 1, while a node whose slot is empty gives 0xC86A0003, so the two
  // failures can be told apart.
  EXPECT_EQ(_VoskGetTestLinkSettings(nullptr, &settings), 1u);
  EXPECT_EQ(_VoskGetTestLinkSettings(node_, nullptr), 1u);
  VoskSetSlot<VOSK_SLOT_GetDefaultLinkSettings>(node_, nullptr);
  EXPECT_EQ(_VoskGetTestLinkSettings(node_, &settings), 0xC86A0003u);
  VoskSetSlot<VOSK_SLOT_GetDefaultLinkSettings>(node_, &FillSettings);
  std::memset(&settings, 0xAB, sizeof settings);
  EXPECT_EQ(_VoskGetTestLinkSettings(node_, &settings), 0x77u);
  EXPECT_EQ(settings.LoopbackMode, 3u);
  // The fake writes only LoopbackMode. These zeros show that the record was cleared, and the 3
  // that survived shows that the clearing came before the slot ran, not after.
  EXPECT_EQ(settings.ForcedSpeedDuplex, 0u);
  EXPECT_EQ(settings.Size, 0u);
  VoskSetSlot<VOSK_SLOT_GetDefaultLinkSettings>(node_, nullptr);
}

int g_adapter_callbacks = 0;
// Counts through the context pointer, which also proves that the node's CallbackContext reaches
// the function.
void CountCallback(void* context) { ++*static_cast<int*>(context); }

TEST_F(DiagPacketIoAdapter, TheProgressCallbackRunsOncePerIntervalOfVirtualTime) {
  g_adapter_callbacks = 0;
  node_->Callback = &CountCallback;
  node_->CallbackContext = &g_adapter_callbacks;
  node_->CallbackInterval = 10;
  // The interval is measured from this stamp: nothing is due at 0 ms or at 9 ms, and the first
  // call comes at 10 ms.
  node_->CallbackTimestamp = OxaGetTimeStamp();
  _VoskDetermineAndRunTxRxCallback(node_);
  EXPECT_EQ(g_adapter_callbacks, 0);
  OxaDelayMilliseconds(9);
  _VoskDetermineAndRunTxRxCallback(node_);
  EXPECT_EQ(g_adapter_callbacks, 0);
  OxaDelayMilliseconds(1);
  _VoskDetermineAndRunTxRxCallback(node_);
  EXPECT_EQ(g_adapter_callbacks, 1);
  _VoskDetermineAndRunTxRxCallback(node_);
  EXPECT_EQ(g_adapter_callbacks, 1) << "the interval starts again after the call";
  // A 200 ms receive wait on queue 0 runs it on the way.
  EXPECT_EQ(_VoskPollForReceiveResources(node_, 0, 200, nullptr), 0u);
  // The counter already stands at 1, so 200 ms at one call per 10 ms brings it to 21 at most. The
  // lower bound leaves room for poll steps that stretch an interval.
  EXPECT_GE(g_adapter_callbacks, 19);
  EXPECT_LE(g_adapter_callbacks, 21);
  // Without an interval, or without a function, nothing runs however long it was.
  const int calls = g_adapter_callbacks;
  // An interval of 0 turns the callback off; it does not mean a call every time.
  node_->CallbackInterval = 0;
  OxaDelayMilliseconds(50);
  _VoskDetermineAndRunTxRxCallback(node_);
  EXPECT_EQ(g_adapter_callbacks, calls);
  node_->CallbackInterval = 10;
  // The interval is valid again and only the function is missing, so the null pointer must be
  // noticed before the call.
  node_->Callback = nullptr;
  _VoskDetermineAndRunTxRxCallback(node_);
  EXPECT_EQ(g_adapter_callbacks, calls);
  node_->Callback = nullptr;
  node_->CallbackContext = nullptr;
}

// Byte totals that the two fakes below report; the test moves them by hand to stand for traffic.
std::uint64_t g_tx_bytes = 0;
std::uint64_t g_rx_bytes = 0;
OXA_STATUS TxBytes(VOSK_ADAPTER_NODE*, std::uint64_t* count) {
  *count = g_tx_bytes;
  return OXA_SUCCESS;
}
OXA_STATUS RxBytes(VOSK_ADAPTER_NODE*, std::uint64_t* count) {
  *count = g_rx_bytes;
  return OXA_SUCCESS;
}

TEST_F(DiagPacketIoAdapter, ThroughputIsTheByteRateOverTheVirtualInterval) {
  VoskSetSlot<VOSK_SLOT_GetTransmitByteCount>(node_, &TxBytes);
  VoskSetSlot<VOSK_SLOT_GetReceiveByteCount>(node_, &RxBytes);
  VOSK_NODE_STATISTICS& s = node_->Statistics;
  g_tx_bytes = 1000;
  g_rx_bytes = 2000;
  // The first update only sets the baseline of bytes and time, so the rates it leaves are not
  // checked.
  EXPECT_EQ(_VoskGenericUpdateThroughput(node_), OXA_SUCCESS);
  // One second later: 12.5 MB more sent, 2.5 MB more received.
  OxaDelayMilliseconds(1000);
  // 12,500,000 bytes * 8 over one second is 100,000,000 bits per second; the 2,500,000 received
  // bytes give 20,000,000.
  g_tx_bytes += 12'500'000;
  g_rx_bytes += 2'500'000;
  EXPECT_EQ(_VoskGenericUpdateThroughput(node_), OXA_SUCCESS);
  // The tolerance of one part in a thousand allows for virtual time that passes outside the delay
  // itself.
  EXPECT_NEAR(static_cast<double>(s.TransmitBitsPerSecond), 100e6, 100e6 * 1e-3);
  EXPECT_NEAR(static_cast<double>(s.ReceiveBitsPerSecond), 20e6, 20e6 * 1e-3);
  // The shift divides by 1,048,576, not by a million: 100,000,000 gives 95 and 20,000,000 gives
  // 19, for a total of 114.
  EXPECT_EQ(s.TransmitMbitsPerSecond, s.TransmitBitsPerSecond >> 20);
  EXPECT_EQ(s.ReceiveMbitsPerSecond, s.ReceiveBitsPerSecond >> 20);
  EXPECT_EQ(s.TotalMbitsPerSecond, s.TransmitMbitsPerSecond + s.ReceiveMbitsPerSecond);
  EXPECT_EQ(s.PreviousTransmittedBytes, g_tx_bytes);
  EXPECT_EQ(s.PreviousReceivedBytes, g_rx_bytes);
  // No time passed: the rates stay, the total is 0.
  const std::uint64_t tx_rate = s.TransmitBitsPerSecond;
  // More bytes are counted although the clock stands still, so a rate worked out here would have
  // to divide by zero.
  g_tx_bytes += 999;
  EXPECT_EQ(_VoskGenericUpdateThroughput(node_), OXA_SUCCESS);
  EXPECT_EQ(s.TransmitBitsPerSecond, tx_rate);
  EXPECT_EQ(s.TotalMbitsPerSecond, 0u);
  // A counter that went back (a reset) gives no rate rather than a wrapped one.
  OxaDelayMilliseconds(10);
  // The total drops from 12,501,999 to 5, and an unsigned subtraction would turn that into nearly
  // 2^64 bytes.
  g_tx_bytes = 5;
  EXPECT_EQ(_VoskGenericUpdateThroughput(node_), OXA_SUCCESS);
  EXPECT_EQ(s.TransmitBitsPerSecond, 0u);
  VoskSetSlot<VOSK_SLOT_GetTransmitByteCount>(node_, nullptr);
  VoskSetSlot<VOSK_SLOT_GetReceiveByteCount>(node_, nullptr);
}

TEST_F(DiagPacketIoAdapter, AResponderReplyCarriesTheTestPacketSignature) {
  std::vector<std::uint8_t> frame(kAdapterBuffer);
  parameters_->PacketSize = 64;
  // The frame is only built, never sent, because the signature check reads nothing but the buffer.
  ASSERT_EQ(VoskGeneratePacket(node_, parameters_, node_->MacAddress, 0, nullptr, frame.data()), 64);
  EXPECT_TRUE(_VoskIsResponderReply(frame.data()));
  // Offset 14 is the first byte after the Ethernet header and 35 the last one checked, so both
  // ends of the signature are covered, with two offsets in between.
  for (std::uint32_t offset : {14u, 17u, 18u, 35u}) {
    std::vector<std::uint8_t> other = frame;
    other[offset] ^= 0x20;
    EXPECT_FALSE(_VoskIsResponderReply(other.data())) << offset;
  }
  std::vector<std::uint8_t> other = frame;
  other[36] ^= 0xFF;   // past the signature
  EXPECT_TRUE(_VoskIsResponderReply(other.data()));
  EXPECT_FALSE(_VoskIsResponderReply(nullptr));
}

TEST_F(DiagPacketIoAdapter, TheBridgeGroupWaitEndsAfterItsTimeInVirtualTime) {
  OXA_ADAPTER_HANDLE h = handle();
  // Both outputs start at the opposite of their expected end values, so the wait has to write
  // them.
  std::int32_t stop = 1;
  bool found = true;
  EXPECT_EQ(_VoskWaitForBridgeGroupPacket(nullptr, 10, &found, &stop), 1u);
  EXPECT_EQ(_VoskWaitForBridgeGroupPacket(&h, 10, nullptr, &stop), 1u);
  EXPECT_EQ(_VoskWaitForBridgeGroupPacket(&h, 10, &found, nullptr), 1u);
  // Read after the calls with null arguments, so only the real wait is measured.
  const std::uint64_t before = sim::now_ns();
  EXPECT_EQ(_VoskWaitForBridgeGroupPacket(&h, 30, &found, &stop), OXA_SUCCESS);
  EXPECT_EQ(stop, 0) << "the stop flag is cleared first";
  EXPECT_FALSE(found);
  // 30 ms is 30,000,000 ns. This lower bound catches a wait that gives up early.
  EXPECT_GE(sim::now_ns() - before, 30'000'000u);
  // The adapter reset before the wait takes about a second of its own.
  EXPECT_LT(sim::now_ns() - before, 3'000'000'000u);
}

// What the two fakes below were last called with.
struct SeenLoopback {
  int calls = 0;
  VOSK_TXRX_PARAMETERS* parameters = nullptr;
  VOSK_LINK_SETTINGS* settings = nullptr;
  std::uint16_t value = 0;
  std::uint64_t argument = 0;
  std::int32_t* stop = nullptr;
  std::uint32_t speed = 0;
};
SeenLoopback g_seen_loopback;
OXA_STATUS RecordLoopback(VOSK_ADAPTER_NODE*, VOSK_TXRX_PARAMETERS* parameters,
                          VOSK_LINK_SETTINGS* settings, std::uint16_t value, std::uint64_t argument,
                          std::int32_t* stop) {
  // The braces follow the order of the fields and replace the whole record, setting speed back to
  // 0; only the call count is carried over.
  g_seen_loopback = {g_seen_loopback.calls + 1, parameters, settings, value, argument, stop, 0};
  return 0x51;
}
// Touches just the fields it receives, so the rest still describes the last loopback call.
OXA_STATUS RecordSpeed(VOSK_ADAPTER_NODE*, std::uint32_t value, VOSK_TXRX_PARAMETERS* parameters) {
  g_seen_loopback.speed = value;
  g_seen_loopback.parameters = parameters;
  return 0x52;
}

TEST_F(DiagPacketIoAdapter, ThinCallsPassTheirArgumentsToTheSlot) {
  VOSK_LINK_SETTINGS settings{};
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskInvokeLoopbackTest(nullptr, parameters_, &settings, 1, 2, &stop), 1u);
  EXPECT_EQ(_VoskCallSetLinkSpeed(nullptr, 1000, parameters_), 1u);
  VoskSetSlot<VOSK_SLOT_Loopback>(node_, nullptr);
  VoskSetSlot<VOSK_SLOT_SetLinkSpeed>(node_, nullptr);
  EXPECT_EQ(_VoskInvokeLoopbackTest(node_, parameters_, &settings, 1, 2, &stop), 0xC86A0003u);
  EXPECT_EQ(_VoskCallSetLinkSpeed(node_, 1000, parameters_), 0xC86A0003u);
  VoskSetSlot<VOSK_SLOT_Loopback>(node_, &RecordLoopback);
  VoskSetSlot<VOSK_SLOT_SetLinkSpeed>(node_, &RecordSpeed);
  g_seen_loopback = {};
  // The values fill their full 16 and 64 bits, so an argument cut short on the way to the slot
  // would show.
  EXPECT_EQ(_VoskInvokeLoopbackTest(node_, parameters_, &settings, 0x1234, 0x1122334455667788ull,
                                    &stop),
            0x51u);
  EXPECT_EQ(g_seen_loopback.calls, 1);
  EXPECT_EQ(g_seen_loopback.parameters, parameters_);
  EXPECT_EQ(g_seen_loopback.settings, &settings);
  EXPECT_EQ(g_seen_loopback.value, 0x1234);
  EXPECT_EQ(g_seen_loopback.argument, 0x1122334455667788ull);
  EXPECT_EQ(g_seen_loopback.stop, &stop);
  // Both fakes record parameters_. Without this reset the pointer left by the loopback call would
  // satisfy the last check even if the speed call passed nothing.
  g_seen_loopback.parameters = nullptr;
  EXPECT_EQ(_VoskCallSetLinkSpeed(node_, 100, parameters_), 0x52u);
  EXPECT_EQ(g_seen_loopback.speed, 100u);
  EXPECT_EQ(g_seen_loopback.parameters, parameters_);
  VoskSetSlot<VOSK_SLOT_Loopback>(node_, nullptr);
  VoskSetSlot<VOSK_SLOT_SetLinkSpeed>(node_, nullptr);
}

// Lengths the model received for frames sent with the given lengths.
template <typename Suite>
std::vector<std::uint32_t> LoopedLengths(Suite& suite, std::initializer_list<std::uint32_t> sizes) {
  // The suite only has to offer node(), and its MAC must already be in loopback. Failures are
  // reported with EXPECT because googletest's ASSERT macros cannot be used in a function that
  // returns a value.
  VOSK_TXRX_PARAMETERS* parameters = VoskAllocateTxrxParameters(1);
  parameters->ConfirmEveryTransmit = 1;
  std::vector<std::uint8_t> frame(kAdapterBuffer);
  std::vector<std::uint8_t> received(kAdapterBuffer);
  std::vector<std::uint32_t> lengths;
  for (std::uint32_t size : sizes) {
    parameters->PacketSize = size;
    const std::uint16_t length =
        VoskGeneratePacket(suite.node(), parameters, suite.node()->MacAddress, 0, nullptr, frame.data());
    EXPECT_EQ(_VoskSendOnePacket(suite.node(), parameters, 0, frame.data(), length, nullptr),
              OXA_SUCCESS);
    // Holds the buffer size going in and the received length coming out, so it is set again for
    // each frame.
    std::uint32_t got = kAdapterBuffer;
    EXPECT_EQ(_VoskPollForAndReceivePacket(suite.node(), parameters, 0, received.data(), &got,
                                           nullptr, nullptr),
              OXA_SUCCESS);
    lengths.push_back(got);
  }
  OxaFreeMemory(parameters, "test", __LINE__);
  return lengths;
}

template <std::uint8_t Revision>
class DiagPembrixRounding : public DiagLoopbackNodeTest<kDiagPembrixDeviceId, Revision> {
 public:
  // Opens the protected node_ to LoopedLengths. The this-> is required because the base class
  // depends on the template parameter.
  VOSK_ADAPTER_NODE* node() { return this->node_; }
};
// TEST_F builds identifiers from the fixture's name, so each revision needs a plain class name
// instead of a template with arguments.
class DiagPembrixRevision0 : public DiagPembrixRounding<0> {};
class DiagPembrixRevision1 : public DiagPembrixRounding<1> {};

TEST_F(DiagPembrixRevision0, FramesGoOutInWholeUnitsOf128Bytes) {
  MacLoopback();
  // Lengths are rounded down to a multiple of 128, with one unit as the minimum: 1000 becomes 7 *
  // 128 = 896 and 255 becomes 128, while 60 would give 0 and is raised to 128. Exact multiples
  // stay as they are.
  EXPECT_EQ(LoopedLengths(*this, {60, 1000, 128, 255, 256}),
            (std::vector<std::uint32_t>{128, 896, 128, 128, 256}));
}

TEST_F(DiagPembrixRevision1, LaterRevisionsSendTheLengthAsGiven) {
  // This fixture, unlike DiagPacketIoAdapter, does not turn the loopback on in SetUp, so the test
  // does it before sending.
  MacLoopback();
  EXPECT_EQ(LoopedLengths(*this, {60, 1000}), (std::vector<std::uint32_t>{60, 1000}));
}

TEST_F(DiagPacketIoAdapter, OtherAdaptersSendTheLengthAsGiven) {
  // The main fixture has no public node(), so this small wrapper gives LoopedLengths the one
  // method it needs.
  struct Self {
    VOSK_ADAPTER_NODE* n;
    VOSK_ADAPTER_NODE* node() { return n; }
  } self{node_};
  EXPECT_EQ(LoopedLengths(self, {60, 1000}), (std::vector<std::uint32_t>{60, 1000}));
}

}  // namespace
