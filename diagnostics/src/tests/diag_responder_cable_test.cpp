// The sender/responder protocol across a simulated 1G cable between two
// nodes of one process; the responder runs on a second thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "diagnostics/src/tests/diag_cable_pair.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_responder.h"
#include "diagnostics/src/voskpacket_util.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/clock.h"

namespace {

constexpr OXA_STATUS kTooManyMissing = 0x886B700B;
constexpr OXA_STATUS kNotFound = 0x486B7001;
constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr OXA_STATUS kFailedValidation = 0x486B701A;

// A responder loop on its own thread until a stop command ends it (or the
// test gives up on it and sets the stop flag).
class ResponderThread {
 public:
  // The test's thread and the responder's share the delay group, so the
  // sender's time-outs cannot run out while the responder waits for a
  // processor; the group is left before any wait for the responder's end.
  explicit ResponderThread(VOSK_ADAPTER_NODE* node) : node_(node) {
    parameters_.TxQueueNumber = 0;
    // The test started the adapter: the loop begins at once.
    parameters_.DontResetAdapter = 1;
    parameters_.DontStartAdapter = 1;
    sim::join_delay_group();
    std::promise<void> joined;
    std::future<void> ready = joined.get_future();
    thread_ = std::thread([this, &joined] {
      sim::DelayGroupMember member;
      joined.set_value();
      result_ = _VoskGenericTestResponder(node_, &parameters_, nullptr, &stop_);
      done_.store(true);
    });
    ready.wait();
  }
  ~ResponderThread() {
    sim::leave_delay_group();
    if (thread_.joinable()) {
      std::atomic_ref<std::int32_t>(stop_).store(1, std::memory_order_relaxed);
      thread_.join();
    }
  }
  // True when the loop ended by itself within a few seconds.
  bool EndsWithin(std::chrono::milliseconds limit) {
    sim::leave_delay_group();
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done_.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const bool ended = done_.load();
    if (!ended) std::atomic_ref<std::int32_t>(stop_).store(1, std::memory_order_relaxed);
    thread_.join();
    return ended;
  }
  OXA_STATUS result() const { return result_; }
  VOSK_TXRX_PARAMETERS& parameters() { return parameters_; }

 private:
  VOSK_ADAPTER_NODE* node_;
  VOSK_TXRX_PARAMETERS parameters_{};
  std::int32_t stop_ = 0;
  std::atomic<bool> done_{false};
  OXA_STATUS result_ = 0;
  std::thread thread_;
};

// The next frame addressed to the node, or an empty vector.
std::vector<std::uint8_t> NextFrame(VOSK_ADAPTER_NODE* node, int tries = 3) {
  VOSK_TXRX_PARAMETERS p{};
  std::vector<std::uint8_t> buffer(VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM);
  std::uint32_t length = VOSK_PACKET_BUFFER_SIZE;
  std::int32_t stop = 0;
  for (int k = 0; k < tries; ++k) {
    if (_VoskPollForAndReceivePacket(node, &p, 0, buffer.data(), &length, &stop, nullptr) == OXA_SUCCESS) {
      buffer.resize(length);
      return buffer;
    }
    length = VOSK_PACKET_BUFFER_SIZE;
  }
  return {};
}

class ResponderCableTest : public DiagCablePairTest {};

// The command frame on the wire: addresses, the length word 100, the
// signature, the code, the data and zeros after it; over 70 data bytes
// nothing is sent and the answer is 1.
TEST_F(ResponderCableTest, CommandFrameLayoutAndDataLimit) {
  Start();
  std::uint8_t data[80];
  for (std::uint32_t i = 0; i < sizeof data; ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);
  struct Case {
    std::uint32_t size;
    bool with_data;
    OXA_STATUS status;
  };
  for (const Case& c : {Case{0, false, 0}, Case{8, true, 0}, Case{70, true, 0}, Case{71, true, 1}, Case{80, true, 1}}) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(_VoskSendResponderCommand(sender(), responder()->MacAddress, 0x01020305, c.with_data ? data : nullptr,
                                        c.size),
              c.status);
    const std::vector<std::uint8_t> frame = NextFrame(responder(), c.status == 0 ? 3 : 1);
    if (c.status != 0) {
      EXPECT_TRUE(frame.empty()) << "nothing went out";
      continue;
    }
    ASSERT_GE(frame.size(), 100u);
    EXPECT_EQ(std::memcmp(frame.data(), responder()->MacAddress, 6), 0);
    EXPECT_EQ(std::memcmp(frame.data() + 6, sender()->MacAddress, 6), 0);
    EXPECT_EQ(frame[12], 100);
    EXPECT_EQ(frame[13], 0);
    EXPECT_EQ(std::memcmp(frame.data() + 14, "VOSK COMMAND", 12), 0);
    EXPECT_EQ(_VoskGetResponderCommand(frame.data()), 0x01020305u);
    EXPECT_EQ(frame[26], 0x05) << "least significant byte first";
    for (std::uint32_t i = 0; i < 70; ++i)
      EXPECT_EQ(frame[30 + i], i < c.size ? data[i] : 0) << "data byte " << i;
  }
}

// The sender finds the responder and passes; a stop command ends the
// responder, which judges its own counts.
TEST_F(ResponderCableTest, SenderPassesAgainstAResponderOnAnotherThread) {
  Start();
  ResponderThread r(responder());
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskGenericTestSender(sender(), 100, nullptr, 0, 0, &stop), OXA_SUCCESS);
  EXPECT_EQ(sender()->TestState, 5u);
  EXPECT_EQ(sender()->Statistics.PacketsSent, 100u);
  EXPECT_GT(sender()->Statistics.PacketsReceived, 25u);
  EXPECT_EQ(_VoskSendResponderCommand(sender(), responder()->MacAddress, VOSK_RESPONDER_COMMAND_STOP, nullptr, 0),
            OXA_SUCCESS);
  ASSERT_TRUE(r.EndsWithin(std::chrono::seconds(20))) << "the stop command ends the responder";
  EXPECT_EQ(r.result(), OXA_SUCCESS);
  EXPECT_GE(responder()->Statistics.PacketsReceived, 100u) << "every data packet was echoed";
}

// A code without meaning comes back with the addresses swapped; clear
// statistics is obeyed and not echoed.
TEST_F(ResponderCableTest, CommandsAreObeyedOrEchoedSwapped) {
  Start();
  ResponderThread r(responder());
  const std::uint8_t data[4] = {1, 2, 3, 4};
  // Until the responder's loop runs (its thread starts the adapter first).
  std::vector<std::uint8_t> echo;
  for (int k = 0; k < 50 && echo.empty(); ++k) {
    ASSERT_EQ(_VoskSendResponderCommand(sender(), responder()->MacAddress, 7, data, sizeof data), OXA_SUCCESS);
    echo = NextFrame(sender(), 1);
  }
  ASSERT_GE(echo.size(), 100u);
  EXPECT_EQ(std::memcmp(echo.data(), sender()->MacAddress, 6), 0) << "back to the sender";
  EXPECT_EQ(std::memcmp(echo.data() + 6, responder()->MacAddress, 6), 0) << "from the responder";
  EXPECT_EQ(_VoskGetResponderCommand(echo.data()), 7u);
  EXPECT_EQ(std::memcmp(echo.data() + 30, data, sizeof data), 0);

  ASSERT_EQ(_VoskSendResponderCommand(sender(), responder()->MacAddress, VOSK_RESPONDER_COMMAND_CLEAR_STATISTICS,
                                      nullptr, 0),
            OXA_SUCCESS);
  EXPECT_TRUE(NextFrame(sender(), 1).empty()) << "clear statistics is not echoed";
  ASSERT_EQ(_VoskSendResponderCommand(sender(), responder()->MacAddress, VOSK_RESPONDER_COMMAND_STOP, nullptr, 0),
            OXA_SUCCESS);
  ASSERT_TRUE(r.EndsWithin(std::chrono::seconds(20)));
  EXPECT_TRUE(NextFrame(sender(), 1).empty()) << "stop is not echoed";
  EXPECT_EQ(responder()->Statistics.PacketsReceived, 0u) << "the echo before the clear no longer counts";
  EXPECT_EQ(r.result(), kTooManyMissing) << "0 echoes of 0 sent";
}

// Without a responder: nine rounds of 8, 16, ... 72 probes, then the
// sender answers "not found" and sends nothing more.
TEST_F(ResponderCableTest, ProbesSendEightToSeventyTwo) {
  Start();
  const std::uint32_t before = CapturedFrames();
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskGenericTestSender(sender(), 100, nullptr, 0, 0, &stop), kNotFound);
  EXPECT_EQ(CapturedFrames() - before, 8u * (1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9));
  EXPECT_EQ(sender()->TestState, 3u) << "still looking";
}

// Packet by packet over both nodes from this thread: every echo verified;
// a spoiled echo fails validation; a probe lost on its way is missed.
TEST_F(ResponderCableTest, DualAdapterSenderResponder) {
  struct Case {
    const char* name;
    int port;  // whose line is spoiled; -1 none
    bool corrupt;
    OXA_STATUS status;
  };
  for (const Case& c : {Case{"clean", -1, false, OXA_SUCCESS}, Case{"echo corrupted", 1, true, kFailedValidation},
                        Case{"probe lost", 0, false, kNotReceived}}) {
    SCOPED_TRACE(c.name);
    Start();
    if (c.port >= 0)
      Line(c.port, [&](sim::CableLine& l) {
        if (c.corrupt)
          l.Corrupt(60, 0x40, 1);
        else
          l.DropNext(1);
      });
    VOSK_TXRX_PARAMETERS* p = VoskAllocateTxrxParameters(1);
    ASSERT_NE(p, nullptr);
    p->PacketsToSend = 20;
    p->PacketsToReceive = 20;
    p->PacketSize = 256;
    p->VerifyReceiveData = 1;
    p->TxQueueNumber = 0;
    p->RxQueueNumber = 0;
    std::int32_t stop = 0;
    EXPECT_EQ(_VoskGenericTestDualAdapterSenderResponder(sender(), responder(), p, nullptr, 0, nullptr, &stop),
              c.status);
    if (c.status == OXA_SUCCESS) {
      EXPECT_EQ(sender()->Statistics.PacketsSent, 20u);
      EXPECT_EQ(sender()->Statistics.PacketsReceived, 20u);
      EXPECT_EQ(sender()->Statistics.VerificationErrors, 0u);
    }
    OxaFreeMemory(p, __FILE__, __LINE__);
    Line(0, [](sim::CableLine& l) { l.DropNext(0); });
  }
}

// The peer pair: the receiver asks for a count (command 5), the
// transmitter sends one packet fewer and closes with a stop command; the
// receiver's hardware block carries its count in the fourth counter.
TEST_F(ResponderCableTest, PeerPairSendsWhatTheReceiverAsks) {
  struct Case {
    std::uint64_t asked;
    std::uint64_t data_packets;
  };
  for (const Case& c : {Case{10, 9}, Case{1, 0}}) {
    SCOPED_TRACE(c.asked);
    Start();
    VOSK_TXRX_PARAMETERS tp{};
    tp.AcceptBroadcastPackets = 1;  // the request goes to broadcast
    tp.PacketSize = 128;
    tp.TxPacketPacingDisabled = 1;
    std::int32_t tstate = 0;
    std::atomic<bool> done{false};
    OXA_STATUS tresult = 1;
    std::thread transmitter([&] {
      tresult = _VoskPeerTransmitOnRequest(sender(), nullptr, &tp, &tstate);
      done.store(true);
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::atomic_ref<std::int32_t>(tstate).load() != 4 && !done.load() &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    VOSK_TXRX_PARAMETERS rp{};
    rp.PacketsToReceive = c.asked;
    std::int32_t rstate = 0;
    VOSK_IEEE_STATISTICS statistics{};
    const OXA_STATUS rresult = _VoskPeerReceiveAndCollect(responder(), nullptr, &rp, &rstate, &statistics);
    while (!done.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!done.load()) std::atomic_ref<std::int32_t>(tstate).store(1);
    transmitter.join();
    EXPECT_EQ(rresult, OXA_SUCCESS);
    EXPECT_EQ(tresult, OXA_SUCCESS);
    EXPECT_EQ(tp.PacketsToSend, c.asked) << "the count came from the request";
    EXPECT_EQ(sender()->Statistics.PacketsSent, c.data_packets);
    EXPECT_EQ(responder()->Statistics.PacketsReceived, c.data_packets + 1) << "the data and the stop command";
    EXPECT_EQ(statistics.Counters[3], c.asked);
    EXPECT_EQ(rstate, 1);
  }
}

// A missing node, destination or parameter record answers 1 (false for the
// link of both) and touches nothing; with the cable out the dual-adapter
// test does not start: no link.
TEST_F(ResponderCableTest, MissingArgumentsAndNoLink) {
  VOSK_TXRX_PARAMETERS p{};
  std::int32_t stop = 0;
  std::uint8_t mac[6] = {};
  VOSK_IEEE_STATISTICS statistics{};
  const OXA_STATUS answers[] = {
      _VoskSendResponderCommand(nullptr, mac, 7, nullptr, 0),
      _VoskSendResponderCommand(sender(), nullptr, 7, nullptr, 0),
      _VoskResponderLoop(nullptr, &p, nullptr, &stop),
      _VoskResponderLoop(sender(), nullptr, nullptr, &stop),
      _VoskGenericTestResponder(nullptr, &p, nullptr, &stop),
      _VoskDetermineSenderResults(nullptr),
      _VoskProbeForResponder(nullptr, &p, mac, mac, &stop),
      _VoskFindResponder(nullptr, mac, nullptr, &stop),
      _VoskTransmitToResponder(nullptr, &p, mac, 0, 0, nullptr, &stop),
      _VoskGenericTestSender(nullptr, 10, nullptr, 0, 0, &stop),
      _VoskPeerTransmitOnRequest(nullptr, nullptr, &p, &stop),
      _VoskPeerReceiveAndCollect(nullptr, nullptr, &p, &stop, &statistics),
      _VoskGenericTestDualAdapterSenderResponder(nullptr, responder(), &p, nullptr, 0, nullptr, &stop),
      _VoskGenericTestDualAdapterSenderResponder(sender(), nullptr, &p, nullptr, 0, nullptr, &stop),
      _VoskGenericTestDualAdapterSenderResponder(sender(), responder(), nullptr, nullptr, 0, nullptr, &stop),
      _VoskGenericTestPeerSenderResponder(nullptr, responder(), &p, &stop),
      _VoskGenericLineLoopback(nullptr, nullptr, &stop),
  };
  for (std::size_t i = 0; i < sizeof answers / sizeof answers[0]; ++i) EXPECT_EQ(answers[i], 1u) << "call " << i;
  EXPECT_FALSE(_VoskLinkBothAdapters(nullptr, responder(), nullptr, &stop));
  EXPECT_EQ(sender()->Statistics.PacketsSent, 0u);

  {
    sim::Machine& m = machine_->machine();
    std::lock_guard lock(m.lock());
    dynamic_cast<sim::TolvaModel*>(m.FindFunction(0, 6, 0, 0)->model.get())->SetCableUnplugged(true);
  }
  p.PacketsToSend = 5;
  EXPECT_EQ(_VoskGenericTestDualAdapterSenderResponder(sender(), responder(), &p, nullptr, 0, nullptr, &stop),
            0xC86A2008u);
  EXPECT_EQ(sender()->Statistics.PacketsSent, 0u) << "no traffic without link";
  {
    sim::Machine& m = machine_->machine();
    std::lock_guard lock(m.lock());
    dynamic_cast<sim::TolvaModel*>(m.FindFunction(0, 6, 0, 0)->model.get())->SetCableUnplugged(false);
  }
}

// One port whose cable loops back into it: every probe sent to its own
// address comes back at once, so the echo count is exact.
class SenderCountTest : public DiagLoopbackNodeTest<kDiagHosmiDeviceId> {
 protected:
  static void SetUpTestSuite() {
    _OxaResetDebugState();
    unsetenv("TORQ_DEBUG_LOG");
    machine_ = new sim::TempMachine(
        DiagOneTolvaMachine(kDiagHosmiDeviceId, 1, nlohmann::json::parse(R"({"datapath": {"cable": "self"}})")));
    if (OxaInitializeOsLayer(nullptr) != OXA_SUCCESS) return;
    if (VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_) != OXA_SUCCESS) return;
    VOSK_ADAPTER_NODE* candidate = VoskGetAdapterFromList(list_, 0);
    if (candidate != nullptr && VoskInitializeAdapter(VOSK_INIT_FLAG_TXRX, candidate) == OXA_SUCCESS) node_ = candidate;
  }
};

// 100 probes a pass, the next n echoes lost on the line: the echo of a
// pass's last probe comes after its sending ends, so 99 - n are counted. A
// pass passes above a quarter (26) and fails at 25; a failed first pass is
// followed by a paced second one, which decides (an echo the first left
// waiting counts there).
TEST_F(SenderCountTest, QuarterOfTheEchoesDecides) {
  struct Case {
    std::uint32_t lost;
    std::uint64_t counted;  // in the last pass
    OXA_STATUS status;
    std::uint8_t pacing_disabled;  // 1: one pass
  };
  for (const Case& c : {Case{0, 99, OXA_SUCCESS, 1}, Case{73, 26, OXA_SUCCESS, 1}, Case{74, 100, OXA_SUCCESS, 0},
                        Case{173, 26, OXA_SUCCESS, 0}, Case{174, 25, kTooManyMissing, 0}}) {
    SCOPED_TRACE(c.lost);
    ASSERT_EQ(OxaStartAdapter(handle()), OXA_SUCCESS);
    ASSERT_EQ(OxaSetTransmitUnit(handle(), TRUE), OXA_SUCCESS);
    ASSERT_EQ(OxaSetReceiveUnit(handle(), TRUE), OXA_SUCCESS);
    (void)OxaFlushRxQueue(handle(), 0);
    {
      sim::Machine& m = machine_->machine();
      std::lock_guard lock(m.lock());
      auto* model = dynamic_cast<sim::TolvaModel*>(m.FindFunction(0, 6, 0, 0)->model.get());
      ASSERT_NE(model, nullptr);
      model->datapath()->line().DropNext(c.lost);
    }
    VOSK_TXRX_PARAMETERS p{};
    p.PacketsToSend = 100;
    p.PacketSize = 1008;
    p.TxQueueNumber = 0;
    std::int32_t stop = 0;
    EXPECT_EQ(_VoskTransmitToResponder(node_, &p, node_->MacAddress, 0, 0, nullptr, &stop), c.status);
    EXPECT_EQ(node_->Statistics.PacketsSent, 100u);
    EXPECT_EQ(node_->Statistics.PacketsReceived, c.counted);
    EXPECT_EQ(p.TxPacketPacingDisabled, c.pacing_disabled) << "a second pass runs paced";
  }
}

}  // namespace
