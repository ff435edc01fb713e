// The time-sync mode test: the offload check, the master or slave slot by the
// record's mode with the caller's stop flag, and the SDP output fallback.
#include <cstring>

#include "diagnostics/src/tests/diag_recording_hook.h"
#include "diagnostics/src/voskapi_features.h"
#include "diagnostics/src/voskdiag_timesync.h"
#include "sdk/oxa/src/device_i.h"

namespace diag_timesync_mode_test {

using diag_recording::Answers;
using diag_recording::CallsOf;

// Each test rewrites SupportedOffloads in the live adapter record to steer the offload check, so
// the fixture saves the word in SetUp and puts it back in TearDown before the base class tears
// down.
class DiagTimeSyncMode : public RecordedNodeTest {
 protected:
  void SetUp() override {
    RecordedNodeTest::SetUp();
    record_ = OxaGetAdapterStructure(node_->AdapterHandle);
    saved_ = record_->SupportedOffloads;
    std::memset(&parameters_, 0, sizeof parameters_);
    // Eight nanoseconds per system-time unit, with no fraction.
    parameters_.ClockPeriod = {8, 0};
  }
  void TearDown() override {
    record_->SupportedOffloads = saved_;
    RecordedNodeTest::TearDown();
  }
  OXA_ADAPTER_STRUCTURE* record_ = nullptr;
  std::uint32_t saved_ = 0;
  VOSK_TIME_SYNC_TEST_PARAMETERS parameters_;
};

TEST_F(DiagTimeSyncMode, ModeChoosesTheSlotAndTheArgumentCarriesTheStopFlag) {
  record_->SupportedOffloads = 0x8010000;
  std::int32_t stop = 0;
  const auto argument = reinterpret_cast<std::uint64_t>(&stop);
  const struct {
    std::uint32_t mode;
    std::uint32_t slot;
  } cases[] = {{0, VOSK_SLOT_TestTimesyncMasterMode}, {1, VOSK_SLOT_TestTimesyncSlaveMode},
               {2, VOSK_SLOT_TestTimesyncSlaveMode}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Modes 1 and 2 share the slave slot, so without a fresh recording mode 2 would also count the
    // call made for mode 1.
    diag_recording::Reset();
    parameters_.Mode = c.mode;
    // The slot number is mixed into the status, so the return value shows which slot answered and
    // that its status came back unchanged.
    Answers()[c.slot] = 0xC86B0000 | c.slot;
    EXPECT_EQ(VoskTestTimeSyncMode(node_, &parameters_, argument), 0xC86B0000 | c.slot);
    const auto calls = CallsOf(c.slot);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments[0], reinterpret_cast<std::uint64_t>(&parameters_));
    EXPECT_EQ(calls[0].arguments[1], argument);
    // The node is marked as under test while the slot runs, and the mark is gone once the call
    // returns.
    EXPECT_EQ(calls[0].test_state, 1u);
    EXPECT_EQ(node_->TestState, 0u);
    EXPECT_EQ(CallsOf(c.slot == VOSK_SLOT_TestTimesyncMasterMode
                          ? VOSK_SLOT_TestTimesyncSlaveMode
                          : VOSK_SLOT_TestTimesyncMasterMode)
                  .size(),
              0u);
  }
}

TEST_F(DiagTimeSyncMode, MissingOffloadOrNodeAndTheSdpFallback) {
  // Both bits of 0x8010000 are needed.
  for (const std::uint32_t supported : {0x10000u, 0x8000000u, 0u}) {
    record_->SupportedOffloads = supported;
    EXPECT_EQ(VoskTestTimeSyncMode(node_, &parameters_, 0), 0xC86B8014u);
  }
  // The zeroed record has mode 0, so the master slot is the one a passed check would have reached.
  EXPECT_TRUE(CallsOf(VOSK_SLOT_TestTimesyncMasterMode).empty());
  EXPECT_EQ(VoskTestTimeSyncMode(nullptr, &parameters_, 0), 1u);

  // An SDP output the adapter cannot set is switched off and the test goes on.
  record_->SupportedOffloads = 0x8010000;
  parameters_.SdpEnabled = 1;
  parameters_.SdpFrequency = {0, 0};
  EXPECT_EQ(VoskTestTimeSyncMode(node_, &parameters_, 0), OXA_SUCCESS);
  EXPECT_EQ(parameters_.SdpEnabled, 0);
  // The refused calls above never reached the slot, so the count is this call alone.
  EXPECT_EQ(CallsOf(VOSK_SLOT_TestTimesyncMasterMode).size(), 1u);
  EmptyTable(node_);
  // The offload bits are still set and SDP is already off, so this status comes from the emptied
  // table, not from the offload check's 0xC86B8014.
  EXPECT_EQ(VoskTestTimeSyncMode(node_, &parameters_, 0), 0xC86A0003u);
}

}  // namespace diag_timesync_mode_test
