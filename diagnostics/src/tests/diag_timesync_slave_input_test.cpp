// The slave loop on frames another port puts on the cable: a Follow_Up whose
// 8 stamp bytes lie beyond the received frame is passed over (no Delay_Req,
// no T1), while a whole one is taken; without adjustment samples the slave
// stores none.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "diagnostics/src/tests/diag_timesync_pair.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_build.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace {

// Drives the slave's receive loop with PTP frames built by hand on the master's port instead of by
// a running master loop. Frame builds one frame with a chosen number of stamp bytes, and Feed
// queues such frames on the cable, runs the slave in a thread and stops it through a callback once
// its receive counter has grown by their number. The port pair is opened once for the suite, so
// port state and statistics carry over from one Feed to the next.
class TimeSyncSlaveInputTest : public TimeSyncPairTest {
 protected:
  static void SetUpTestSuite() { OpenPair({{"offset_ns", 5'000}}); }

  // A PTP frame of the master port: Ethernet, PTP, IPv4 and TCP headers, then
  // stamp_bytes payload bytes holding stamp.
  static std::vector<std::uint8_t> Frame(std::uint8_t type, std::uint16_t sequence, std::uint32_t stamp_bytes,
                                         std::uint64_t stamp) {
    VOSK_TXRX_PARAMETERS build{};
    build.PacketFormat = 0xFFFFFFFFFF020003ull;
    (void)_VoskClearPacketHeaders(master_);
    (void)_VoskAddPacketHeader(master_, VOSK_HEADER_TCP);
    (void)_VoskAddPacketHeader(master_, VOSK_HEADER_IPV4);
    (void)_VoskAddPtpHeader(master_, type, sequence);
    (void)_VoskAddPacketHeader(master_, VOSK_HEADER_ETHERNET);
    std::uint32_t headers = 0;
    (void)_VoskSumHeaderLengths(master_, &headers);
    // The size alone decides how much of the stamp is in the frame: with stamp_bytes 7 the frame
    // ends one byte before the stamp does, though all 8 bytes are handed to the builder.
    build.PacketSize = headers + stamp_bytes;
    // Sized for the largest build first, then cut to the length the builder returns.
    std::vector<std::uint8_t> frame(VOSK_PACKET_BUILD_MAXIMUM + VOSK_PACKET_BUILD_TRAILER_ROOM);
    std::uint8_t data[8];
    std::memcpy(data, &stamp, 8);
    frame.resize(_VoskBuildPacket(master_, &build, data, 8, frame.data()));
    return frame;
  }

  // Puts the frames on the cable, then runs the slave until it received them all.
  static void Feed(const std::vector<std::vector<std::uint8_t>>& frames, VOSK_TIME_SYNC_TEST_PARAMETERS* slave) {
    std::int32_t no_stop = 0;
    ASSERT_TRUE(_VoskWaitForLink(master_, &no_stop, 0, 0)) << "the cable's link";
    for (auto frame : frames)
      ASSERT_EQ(OxaTransmitData(master_->AdapterHandle, frame.data(), static_cast<std::uint32_t>(frame.size()),
                                nullptr),
                OXA_SUCCESS);
    struct Context {
      std::uint64_t wanted;
      std::int32_t* stop;
    };
    std::int32_t stop = 0;
    // The target is relative because the counter keeps the frames of earlier cases. It is read
    // after sending, so it relies on the counter moving only once the slave loop runs.
    Context context{slave_->Statistics.PacketsReceived + frames.size(), &stop};
    slave_->CallbackInterval = 1;
    slave_->CallbackTimestamp = 0;
    slave_->CallbackContext = &context;
    slave_->Callback = [](void* c) {
      auto* context = static_cast<Context*>(c);
      if (slave_->Statistics.PacketsReceived >= context->wanted)
        std::atomic_ref<std::int32_t>(*context->stop).store(1, std::memory_order_relaxed);
    };
    std::atomic<bool> finished{false};
    OXA_STATUS status = 1;
    std::thread s([&] {
      status = _VoskGenericTestTimesyncSlaveMode(slave_, slave, &stop);
      finished.store(true);
    });
    // The guard is real time while the slave's clock is simulated: each turn advances that by 100
    // us, and without it simulated time would not move on from here.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!finished.load() && std::chrono::steady_clock::now() < guard) {
      sim::advance_ns(100'000);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // After a timeout the callback has not set the flag, and join would wait forever without this
    // store.
    std::atomic_ref<std::int32_t>(stop).store(1, std::memory_order_relaxed);
    s.join();
    // The callback's context is a local of this call, so the callback must not outlive it.
    slave_->CallbackInterval = 0;
    slave_->Callback = nullptr;
    EXPECT_EQ(status, OXA_SUCCESS);
  }
};

TEST_F(TimeSyncSlaveInputTest, FollowUpsWithoutWholeStampsArePassedOver) {
  struct Case {
    const char* name;
    std::uint32_t stamp_bytes;
    bool taken;
  };
  for (const Case c : {Case{"no stamp bytes", 0, false}, Case{"7 stamp bytes", 7, false},
                       Case{"whole stamp", 8, true}}) {
    VOSK_TIME_SYNC_TEST_PARAMETERS slave = Record(1);
    slave.AdjustmentSamples = 0;
    // The value needs more than 32 bits, so a T1 cut to its low half would fail the comparison.
    const std::uint64_t t1 = 0x0000000123456789ull;
    Feed({Frame(VOSK_PTP_SYNC, 5, 8, 0), Frame(VOSK_PTP_FOLLOW_UP, 5, c.stamp_bytes, t1)}, &slave);
    EXPECT_EQ(slave.SyncsReceived, 1u) << c.name;
    EXPECT_EQ(slave.SequenceId, 5u) << c.name;
    // T2 belongs to the Sync, so it is set even when the Follow_Up is passed over.
    EXPECT_NE(slave.T2, 0u) << c.name;
    EXPECT_EQ(slave.FollowUpsReceived, c.taken ? 1u : 0u) << c.name;
    EXPECT_EQ(slave.T1, c.taken ? t1 : 0u) << c.name;
    EXPECT_EQ(slave.DelayRequestsSent, c.taken ? 1u : 0u) << c.name;
    EXPECT_EQ(slave.SampleCount, 0u) << c.name;
    EXPECT_EQ(slave.Samples, nullptr) << c.name;
    (void)OxaFlushRxQueue(master_->AdapterHandle, 0);
  }
}

}  // namespace
