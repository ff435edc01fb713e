// The network test across a 1G cable: a responder loop runs on the second
// port's own thread; a partner that stops echoing makes the test repeat its
// lock-step, and the capture file of the first port shows each attempt.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/src/tests/diag_cable_pair.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag_responder.h"
#include "sim/clock.h"

namespace diag_traffic_network_test {

// Virtual send times (ns) of the frames in port 0's capture file.
std::vector<std::uint64_t> CaptureTimes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto word = [&](std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
  };
  std::vector<std::uint64_t> times;
  for (std::size_t at = 24; at + 16 <= bytes.size(); at += 16 + word(at + 8))
    times.push_back(static_cast<std::uint64_t>(word(at)) * 1000000000ull + word(at + 4) * 1000ull);
  return times;
}

class DiagTrafficNetwork : public DiagCablePairTest {
 protected:
  static std::filesystem::path LogPath() { return machine_->directory() / "network.log"; }
  static void StartLog(std::uint32_t mask) {
    std::filesystem::remove(LogPath());
    ASSERT_EQ(OxaOpenDebugLogFile(LogPath().c_str()), 0u);
    OxaSetDebugPrintMask(mask);
  }
  static std::string LogText() {
    OxaCloseDebugLogFile();
    std::ifstream in(LogPath());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The responder's loop on its own thread until the test ends it.
  void StartResponder() {
    responder_parameters_ = VOSK_TXRX_PARAMETERS{};
    responder_parameters_.DontResetAdapter = 1;
    responder_parameters_.DontStartAdapter = 1;
    responder_stop_ = 0;
    // The test's thread and the responder's share the delay group, so the
    // sender's time-outs cannot run out while the responder waits for a
    // processor.
    sim::join_delay_group();
    std::promise<void> joined;
    std::future<void> ready = joined.get_future();
    responder_thread_ = std::thread([this, &joined] {
      sim::DelayGroupMember member;
      joined.set_value();
      (void)_VoskGenericTestResponder(responder(), &responder_parameters_, nullptr, &responder_stop_);
    });
    ready.wait();
  }
  static std::uint64_t Count(std::uint64_t& counter) {
    return std::atomic_ref<std::uint64_t>(counter).load(std::memory_order_acquire);
  }
  // While the sender searches for the responder (test state 3), it waits after
  // a round's first probe until the responder's thread has echoed one since
  // the round began: the probes go out in virtual time, so without the wait a
  // responder thread kept from a processor could miss every search round (or
  // the first, whose retry then adds an adapter reset). The waits of one test
  // end after 30 s of real time, so a silent responder fails it instead.
  static void HoldTheSearchForAnEcho() {
    if (sender()->TestState != 3) return;
    if (Count(sender()->Statistics.PacketsSent) == 0) {  // a round's first probe is next
      echoes_before_round_ = Count(responder()->Statistics.PacketsSent);
      return;
    }
    while (Count(responder()->Statistics.PacketsSent) <= echoes_before_round_ &&
           std::chrono::steady_clock::now() < give_up_holding_)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static void HoldTheSearchForAnEcho(void*) { HoldTheSearchForAnEcho(); }
  // Arms the waits above for the next test run of the sender.
  static void ArmTheSearchHold() {
    echoes_before_round_ = 0;
    give_up_holding_ = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  }
  // The sender's search waits for the responder's echoes (callback above).
  static void HoldSearchesForTheResponder() {
    ArmTheSearchHold();
    ASSERT_EQ(VoskRegisterTestCallback(sender(), HoldTheSearchForAnEcho, 1, nullptr), 0u);
  }
  static inline std::uint64_t echoes_before_round_ = 0;
  static inline std::chrono::steady_clock::time_point give_up_holding_{};

  void TearDown() override {
    sim::leave_delay_group();
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
    if (responder_thread_.joinable()) {
      std::atomic_ref<std::int32_t>(responder_stop_).store(1, std::memory_order_relaxed);
      responder_thread_.join();
    }
    (void)VoskUnregisterTestCallback(sender());
    Line(1, [](sim::CableLine& line) { line.DropEvery(0); });
  }

  VOSK_TXRX_PARAMETERS responder_parameters_{};
  std::int32_t responder_stop_ = 0;
  std::thread responder_thread_;
};

TEST_F(DiagTrafficNetwork, PassesAgainstAResponderAndStopsTheAdapter) {
  Start();
  StartResponder();
  HoldSearchesForTheResponder();
  std::int32_t stop = 0;
  const std::size_t before = CaptureTimes(capture_).size();
  EXPECT_EQ(VoskTestNetwork(sender(), nullptr, 20, 0, &stop), 0u);
  EXPECT_GE(CaptureTimes(capture_).size() - before, 20u);
  EXPECT_EQ(sender()->Statistics.VerificationErrors, 0u);
  EXPECT_EQ(VoskTestNetwork(nullptr, nullptr, 20, 0, &stop), OXA_INVALID_PARAMETER);
  EXPECT_EQ(VoskTestNetwork(sender(), nullptr, 20, 0, nullptr), OXA_INVALID_PARAMETER);
}

// A partner that stops echoing once the lock-step runs (test state 5): the
// test repeats the lock-step five times, restarting the adapter before each
// repeat and pausing 3000 ms before the last.
class DiagTrafficNetworkDrops : public DiagTrafficNetwork {
 protected:
  // The search waits for the responder's first echo (see the base class): a
  // missed first round would add an adapter reset the lock-step count below
  // does not expect.
  static void DropEchoesOnceLockStepRuns(void*) {
    HoldTheSearchForAnEcho();
    if (dropping_ || sender()->TestState != 5) return;
    dropping_ = true;
    Line(1, [](sim::CableLine& line) { line.DropEvery(1); });
  }
  static inline bool dropping_ = false;
};

TEST_F(DiagTrafficNetworkDrops, SixLockStepsWithAPauseBeforeTheLast) {
  struct Case {
    std::uint8_t retry;
    int lock_steps;
  };
  for (const Case& c : {Case{1, 6}, Case{0, 1}}) {
    SCOPED_TRACE(int{c.retry});
    Start();
    // The responder's echoes of this case only (its thread is not running).
    std::memset(&responder()->Statistics, 0, sizeof responder()->Statistics);
    StartResponder();
    dropping_ = false;
    ArmTheSearchHold();
    ASSERT_EQ(VoskRegisterTestCallback(sender(), DropEchoesOnceLockStepRuns, 1, nullptr), 0u);
    std::int32_t stop = 0;
    const std::size_t before = CaptureTimes(capture_).size();
    StartLog(0x20);
    EXPECT_EQ(VoskTestNetwork(sender(), nullptr, 3, c.retry, &stop), 0xC86B7014u);
    const std::string log = LogText();
    EXPECT_TRUE(dropping_);
    // Each lock-step follows one adapter start: the first and one per repeat.
    int starts = 0;
    for (std::size_t at = log.find("_VoskStartAdapterForTest: Resetting adapter"); at != std::string::npos;
         at = log.find("_VoskStartAdapterForTest: Resetting adapter", at + 1))
      ++starts;
    EXPECT_EQ(starts, c.lock_steps);
    // Between two lock-steps the adapter restarts and relinks; before the
    // last one the test also pauses, so that gap is the longest.
    const std::vector<std::uint64_t> times = CaptureTimes(capture_);
    std::vector<std::uint64_t> gaps;
    for (std::size_t i = before + 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    if (c.retry == 1) {
      ASSERT_GE(gaps.size(), 5u);
      const std::uint64_t last = gaps.back();
      gaps.pop_back();
      for (std::uint64_t g : gaps) EXPECT_GT(last, g);
    }
    (void)VoskUnregisterTestCallback(sender());
    Line(1, [](sim::CableLine& line) { line.DropEvery(0); });
    std::atomic_ref<std::int32_t>(responder_stop_).store(1, std::memory_order_relaxed);
    responder_thread_.join();
  }
}

}  // namespace diag_traffic_network_test

namespace diag_traffic_network_test {

TEST_F(DiagTrafficNetwork, ResponderSearchAndCommandsThroughThePublicEntries) {
  Start();
  StartResponder();
  HoldSearchesForTheResponder();
  std::uint8_t found[6] = {};
  EXPECT_EQ(VoskFindResponder(sender(), found, nullptr, nullptr), 0u);
  EXPECT_EQ(std::memcmp(found, responder()->MacAddress, 6), 0);
  EXPECT_EQ(VoskFindResponder(sender(), nullptr, nullptr, nullptr), OXA_INVALID_PARAMETER);
  std::uint8_t data[71] = {};
  // More than 70 data bytes do not fit the command frame.
  EXPECT_EQ(VoskSendResponderCommand(sender(), found, VOSK_RESPONDER_COMMAND_CLEAR_STATISTICS, data, 71),
            OXA_INVALID_PARAMETER);
  EXPECT_EQ(VoskSendResponderCommand(sender(), nullptr, VOSK_RESPONDER_COMMAND_STOP, nullptr, 0),
            OXA_INVALID_PARAMETER);
  EXPECT_EQ(VoskSendResponderCommand(nullptr, found, VOSK_RESPONDER_COMMAND_STOP, nullptr, 0),
            OXA_INVALID_PARAMETER);
  // The stop command ends the responder's loop.
  EXPECT_EQ(VoskSendResponderCommand(sender(), found, VOSK_RESPONDER_COMMAND_STOP, data, 70), 0u);
  responder_thread_.join();
}

TEST_F(DiagTrafficNetwork, WithoutAResponderThreeAttemptsAreMade) {
  Start();
  std::int32_t stop = 0;
  StartLog(VOSK_DEBUG_TEST);
  EXPECT_EQ(VoskTestNetworkWithRetries(sender(), nullptr, &stop), 0x486B7001u);
  const std::string log = LogText();
  EXPECT_NE(log.find("Iteration 1 result = 486b7001\n"), std::string::npos);
  EXPECT_NE(log.find("Iteration 2 result = 486b7001\n"), std::string::npos);
  EXPECT_EQ(log.find("Iteration 3"), std::string::npos) << "the third attempt is the last";
}

}  // namespace diag_traffic_network_test

namespace diag_traffic_network_test {

OXA_STATUS DefaultLinkSettings(VOSK_ADAPTER_NODE*, VOSK_LINK_SETTINGS* settings) {
  *settings = OXA_DEFAULT_LINK_SETTINGS;
  settings->AutoNegotiation = 1;
  return OXA_SUCCESS;
}

TEST_F(DiagTrafficNetwork, MultiSpeedRunsEachCapabilityInOrderAndRestoresTheSettings) {
  VoskSetSlot<VOSK_SLOT_GetDefaultLinkSettings>(sender(), DefaultLinkSettings);
  Start();
  StartResponder();
  HoldSearchesForTheResponder();
  std::uint32_t capabilities = 0;
  ASSERT_EQ(OxaGetLinkCapabilities(sender()->AdapterHandle, &capabilities), OXA_SUCCESS);
  VOSK_LINK_SETTINGS before{};
  before.Size = sizeof before;
  ASSERT_EQ(OxaGetLinkSettings(sender()->AdapterHandle, &before), OXA_SUCCESS);
  std::int32_t stop = 0;
  StartLog(VOSK_DEBUG_TEST | VOSK_DEBUG_FAILURE);
  ASSERT_EQ(capabilities, 0x2Fu) << "10 and 100 half and full, 1 Gb/s full";
  EXPECT_EQ(VoskTestNetworkMultiSpeed(sender(), 4, 0, &stop), 0u);
  const std::string log = LogText();
  // Each capability in its order, then the speed check after each run.
  const char* lines[] = {
      "Network test linking at 10 mbit half sending 4 packets\n",
      "Network test result 0x0 (Success), checking link speed\n",
      "Network test linking at 10 mbit full sending 4 packets\n",
      "Network test result 0x0 (Success), checking link speed\n",
      "Network test linking at 100 mbit half sending 4 packets\n",
      "Network test result 0x0 (Success), checking link speed\n",
      "Network test linking at 100 mbit full sending 4 packets\n",
      "Network test result 0x0 (Success), checking link speed\n",
      "Network test linking at 1gb full sending 4 packets\n",
      "Network test result 0x0 (Success), checking link speed\n",
  };
  std::size_t at = 0;
  for (const char* line : lines) {
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << log;
    ++at;
  }
  EXPECT_EQ(log.find("Adapter linked at"), std::string::npos);
  EXPECT_EQ(log.find("Multispeed Test failed"), std::string::npos);
  VOSK_LINK_SETTINGS after{};
  after.Size = sizeof after;
  ASSERT_EQ(OxaGetLinkSettings(sender()->AdapterHandle, &after), OXA_SUCCESS);
  EXPECT_EQ(after.AdvertisedSpeedDuplex, before.AdvertisedSpeedDuplex) << "the settings are restored";
  EXPECT_EQ(after.ForcedSpeedDuplex, before.ForcedSpeedDuplex);
  EXPECT_EQ(VoskTestNetworkMultiSpeed(sender(), 4, 0, nullptr), OXA_INVALID_PARAMETER);
}

}  // namespace diag_traffic_network_test

namespace diag_traffic_network_test {

// The peer pair across the cable: the receiver asks for its count, the
// transmitter on the other port's thread sends it.
// The receiver announces its count once, as soon as it has link: the
// transmitter must already be listening (state 4), else the request is lost
// and both wait for their stop flags. A guard ends both after ten real
// seconds, so a lost request fails the test instead of hanging it.
TEST_F(DiagTrafficNetwork, PeerPairTransmitsWhatTheReceiverAsksFor) {
  std::int32_t transmit_state = 0;
  std::int32_t receive_state = 0;
  std::atomic<bool> done{false};
  std::thread guard([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done.load() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done.load()) return;
    std::atomic_ref<std::int32_t>(transmit_state).store(1, std::memory_order_relaxed);
    std::atomic_ref<std::int32_t>(receive_state).store(1, std::memory_order_relaxed);
  });
  OXA_STATUS transmitted = 1;
  std::thread transmitter([&] {
    sim::DelayGroupMember member;
    transmitted = VoskPeerTransmitOnRequest(sender(), 0x20, &transmit_state);
  });
  while (std::atomic_ref<std::int32_t>(transmit_state).load(std::memory_order_relaxed) != 4 &&
         std::atomic_ref<std::int32_t>(transmit_state).load(std::memory_order_relaxed) != 1)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  VOSK_IEEE_STATISTICS statistics{};
  sim::join_delay_group();
  const OXA_STATUS received = VoskPeerReceiveAndCollect(responder(), 0x20, 10, &receive_state, &statistics);
  sim::leave_delay_group();
  std::atomic_ref<std::int32_t>(transmit_state).store(1, std::memory_order_relaxed);
  transmitter.join();
  done.store(true);
  guard.join();
  EXPECT_EQ(received, 0u);
  EXPECT_EQ(transmitted, 0u);
  EXPECT_GE(responder()->Statistics.PacketsReceived, 9u);
  EXPECT_EQ(sender()->TestState, 0u);
  EXPECT_EQ(responder()->TestState, 0u);
  EXPECT_EQ(VoskPeerTransmitOnRequest(nullptr, 0x20, &transmit_state), OXA_INVALID_PARAMETER);
  EXPECT_EQ(VoskPeerReceiveAndCollect(nullptr, 0x20, 10, &receive_state, &statistics), OXA_INVALID_PARAMETER);
}

}  // namespace diag_traffic_network_test

namespace diag_traffic_network_test {

TEST_F(DiagTrafficNetwork, DualAdapterEntryRunsBothNodesOfThisProcess) {
  Start();
  VOSK_TXRX_PARAMETERS p{};
  p.PacketsToSend = 10;
  p.PacketsToReceive = 10;
  p.PacketSize = 128;
  p.PacketFormat = 0xFF020001;
  p.VerifyReceiveData = 1;
  p.PacketVerifyPercentage = 100;
  p.DontResetAdapter = 1;
  p.DontStartAdapter = 1;
  std::int32_t stop = 0;
  EXPECT_EQ(VoskTestDualAdapterSenderResponder(sender(), responder(), &p, nullptr, 0, 0, &stop), 0u);
  EXPECT_GE(sender()->Statistics.PacketsSent, 10u);
  EXPECT_EQ(VoskTestDualAdapterSenderResponder(sender(), nullptr, &p, nullptr, 0, 0, &stop),
            OXA_INVALID_PARAMETER);
  EXPECT_EQ(VoskTestDualAdapterSenderResponder(nullptr, responder(), &p, nullptr, 0, 0, &stop),
            OXA_INVALID_PARAMETER);
}

TEST_F(DiagTrafficNetwork, MultiAdapterEntriesNeedAListAndParameters) {
  (void)VoskClearMultiAdapterList();
  VOSK_TXRX_PARAMETERS p{};
  std::int32_t stop = 0;
  EXPECT_EQ(VoskTestMultipleAdapterTxRx(&p, nullptr, 0, 0, &stop), 0xC86B600Eu);
  EXPECT_STREQ(OxaGetStatusCodeDescription(0xC86B600E), "Multi adapter tx/rx list is empty");
  ASSERT_EQ(VoskAddMultiAdapterEntry(sender(), responder()->MacAddress, 1), 0u);
  EXPECT_EQ(VoskTestMultipleAdapterTxRx(nullptr, nullptr, 0, 0, &stop), OXA_INVALID_PARAMETER);
  (void)VoskClearMultiAdapterList();
}

}  // namespace diag_traffic_network_test
