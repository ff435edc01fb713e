// The time-sync master and slave over a cable between two 1G ports: the slave
// clock starts 1 ms ahead and runs 50 ppm fast; Syncs go out every 10 ms.
// The slave measures the path delay, and once it adjusts stays within 1 us of
// the master; measuring only leaves its clock alone.
#include <gtest/gtest.h>

#include <cstdint>

#include "diagnostics/src/tests/diag_timesync_pair.h"
#include "sdk/oxa/src/device_i.h"

namespace {

constexpr std::int64_t kInitialOffsetNs = 1'000'000;
constexpr double kRatePpm = 50;
constexpr std::int64_t kCableDelayNs = 600;
constexpr std::int64_t kStampResolutionNs = 1;
constexpr std::uint32_t kIncrementRegister = 0xB608;

// The path delay the slave computes: the cable delay, less half what its
// fast clock gained over the Sync-to-Delay_Req interval it measured.
void ExpectPathDelay(const VOSK_TIME_SYNC_TEST_PARAMETERS& slave) {
  const double gain = static_cast<double>(slave.T3 - slave.T2) * kRatePpm / 1e6 / 2;
  EXPECT_NEAR(static_cast<double>(slave.MeanPathDelay), kCableDelayNs - gain, kStampResolutionNs + 1)
      << "T3 - T2 = " << slave.T3 - slave.T2;
}

class TimeSyncExchangeTest : public TimeSyncPairTest {
 protected:
  static void SetUpTestSuite() { OpenPair({{"offset_ns", kInitialOffsetNs}, {"rate_ppm", kRatePpm}}, kCableDelayNs); }
};

// Measuring first (the clock keeps its offset and drifts), then adjusting
// (the clock follows the master).
TEST_F(TimeSyncExchangeTest, SlaveMeasuresThePathAndFollowsTheMasterUnlessItOnlyMeasures) {
  VOSK_TIME_SYNC_TEST_PARAMETERS master = Record(0);
  VOSK_TIME_SYNC_TEST_PARAMETERS slave = Record(1);
  slave.NoClockAdjust = 1;
  slave.AdjustmentSamples = 2;
  std::uint32_t increment = 0;
  ASSERT_EQ(OxaReadMacRegister32(slave_->AdapterHandle, kIncrementRegister, &increment), OXA_SUCCESS);
  ASSERT_EQ(increment, 0u) << "the slave's clock runs at its own rate";
  Watch measuring;
  Run(&master, &slave, 3, &measuring);
  EXPECT_GE(slave.DelayResponsesReceived, 3u);
  ExpectPathDelay(slave);
  // The offset only grew by the drift since power-up: nothing was adjusted.
  std::int64_t offset = 0;
  ASSERT_TRUE(Offset(&offset));
  EXPECT_GT(offset, kInitialOffsetNs);
  const double drift = static_cast<double>(sim::now_ns() - measuring.first_ns) * kRatePpm / 1e6;
  EXPECT_NEAR(static_cast<double>(offset - measuring.first_offset), drift, 2 + drift / 100);
  ASSERT_EQ(OxaReadMacRegister32(slave_->AdapterHandle, kIncrementRegister, &increment), OXA_SUCCESS);
  EXPECT_EQ(increment, 0u) << "measuring only: the frequency is left alone";

  VOSK_TIME_SYNC_TEST_PARAMETERS master2 = Record(0);
  VOSK_TIME_SYNC_TEST_PARAMETERS slave2 = Record(1);
  master2.SequenceId = master.SequenceId;
  Watch adjusting;
  Run(&master2, &slave2, 10, &adjusting);
  EXPECT_GT(adjusting.first_offset, kInitialOffsetNs) << "still off before the first exchange";
  EXPECT_GE(slave2.DelayResponsesReceived, 10u);
  EXPECT_GE(adjusting.samples_after_first, 5u);
  EXPECT_LT(adjusting.worst_after_first, 1'000) << "ns";
  ExpectPathDelay(slave2);
  // Every message of the exchanges was counted on both sides.
  EXPECT_GE(master2.SyncsSent, slave2.SyncsReceived);
  EXPECT_GE(master2.FollowUpsSent, slave2.FollowUpsReceived);
  EXPECT_EQ(slave2.DelayRequestsSent, master2.DelayRequestsReceived);
  EXPECT_EQ(master2.DelayResponsesSent, master2.DelayRequestsReceived);
  EXPECT_GE(slave2.DelayResponsesReceived + 1, master2.DelayResponsesSent);

  // With samples to collect, the slave also steers its clock's frequency
  // (by the mean correction, so its first steps answer the offset the link
  // waits let grow): the increment, 0 until then, is set.
  VOSK_TIME_SYNC_TEST_PARAMETERS master3 = Record(0);
  VOSK_TIME_SYNC_TEST_PARAMETERS slave3 = Record(1);
  master3.SequenceId = master2.SequenceId;
  slave3.AdjustmentSamples = 3;
  Watch steering;
  Run(&master3, &slave3, 7, &steering);
  ASSERT_EQ(OxaReadMacRegister32(slave_->AdapterHandle, kIncrementRegister, &increment), OXA_SUCCESS);
  EXPECT_NE(increment, 0u);
  EXPECT_LT(slave3.SampleCount, 3u);
}

}  // namespace
