// IeeeRunTest and IeeeRunTestUntilStopped end to end on the 1G model, and
// their public wrappers: the mode's frames on the wire until another thread
// sets the stop flag, no frames for the 1000BASE-T modes, one cycle when the
// flag is set from the start, the stop run twice for mode 0; a module without
// IEEE modes answers "Not Implemented".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "diagnostics/src/ieee.h"
#include "diagnostics/src/tests/ieee_driver_fixture.h"
#include "diagnostics/src/voskapi_features.h"

namespace ieee_run_test_wire_test {

std::size_t Count(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

class IeeeRunWire : public IeeeOneGWireTest {
 protected:
  // Runs the mode until the wire shows `frames` frames of `length` bytes
  // (0 frames: until 5 ms of virtual time have passed).
  OXA_STATUS Run(IEEE_TEST_MODE mode, std::size_t frames, std::size_t length = 64) {
    MarkCapture();
    std::int32_t stop = 0;
    const std::uint64_t start = sim::now_ns();
    const std::uintmax_t bytes = CaptureBytes() + frames * (16 + length);
    IeeeStopper stopper(&stop, [&] {
      return frames != 0 ? CaptureBytes() >= bytes : sim::now_ns() - start >= 5'000'000;
    });
    const OXA_STATUS status = VoskRunIeeeTest(node_, mode, 0, &stop);
    stopper.Join();
    EXPECT_FALSE(stopper.timed_out());
    return status;
  }
};

TEST_F(IeeeRunWire, ModeTwoPutsANewRandomFrameOnTheWirePerCycle) {
  EXPECT_EQ(Run(2, 8, 512), 0u);
  const auto frames = Captured();
  ASSERT_GE(frames.size(), 8u);
  std::set<std::vector<std::uint8_t>> payloads;
  for (const auto& f : frames) {
    ASSERT_EQ(f.size(), 512u);
    EXPECT_LT(f[12] << 8 | f[13], 0x0600);
    payloads.emplace(f.begin() + 14, f.end());
  }
  EXPECT_EQ(payloads.size(), frames.size());
}

TEST_F(IeeeRunWire, ModeOneRepeatsOneFrameOfAaBytes) {
  EXPECT_EQ(Run(1, 5, 1500), 0u);
  const auto frames = Captured();
  ASSERT_GE(frames.size(), 5u);
  for (const auto& f : frames) EXPECT_EQ(f, std::vector<std::uint8_t>(1500, 0xAA));
}

TEST_F(IeeeRunWire, ThousandBaseTModesSendNothing) {
  for (IEEE_TEST_MODE mode = 15; mode <= 19; ++mode) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(Run(mode, 0), 0u);
    EXPECT_EQ(Captured().size(), 0u);
  }
}

TEST_F(IeeeRunWire, StopFlagAlreadySetSendsAtMostOneCycle) {
  for (const IEEE_TEST_MODE mode : {1, 2}) {
    SCOPED_TRACE(mode);
    MarkCapture();
    std::int32_t stop = 1;
    EXPECT_EQ(IeeeRunTest(node_, mode, &stop), 0u);
    EXPECT_EQ(Captured().size(), 1u);
  }
}

TEST_F(IeeeRunWire, ModeZeroRunsTheStopTwice) {
  StartLog(IEEE_DEBUG_TRACE);
  std::int32_t stop = 0;
  const std::uint64_t start = sim::now_ns();
  IeeeStopper stopper(&stop, [&] { return sim::now_ns() - start >= 2'000'000; });
  EXPECT_EQ(IeeeRunTest(node_, 0, &stop), 0u);
  stopper.Join();
  const std::string log = LogText();
  EXPECT_EQ(Count(log, "Entering IeeeRunTest\n"), 1u) << log;
  EXPECT_EQ(Count(log, "Entering IeeeSetupTest\n"), 1u);
  EXPECT_EQ(Count(log, "Entering IeeeStopTest\n"), 2u);
  // The setup returned 0, so the (empty) traffic ran and waited for the flag.
  EXPECT_EQ(Count(log, "Entering IeeeTransmitReceive\n"), 1u);
  EXPECT_GE(sim::now_ns() - start, 2'000'000u);
}

TEST_F(IeeeRunWire, UntilStoppedSendsNoTrafficAndStops) {
  StartLog(IEEE_DEBUG_TRACE);
  MarkCapture();
  std::int32_t stop = 0;
  const std::uint64_t start = sim::now_ns();
  IeeeStopper stopper(&stop, [&] { return sim::now_ns() - start >= 2'000'000; });
  EXPECT_EQ(VoskRunIeeeTestUntilStopped(node_, 1, 0x11111111, 0x22222222, &stop), 0u);
  stopper.Join();
  EXPECT_GE(sim::now_ns() - start, 2'000'000u);
  EXPECT_EQ(Captured().size(), 0u);
  const std::string log = LogText();
  EXPECT_EQ(Count(log, "Entering IeeeTransmitReceive\n"), 0u);
  EXPECT_EQ(Count(log, "Entering IeeeStopTest\n"), 1u);
  EXPECT_EQ(Count(log, "Entering IeeeRunTest\n"), 0u);
}

TEST_F(IeeeRunWire, RunClearsTheStatisticsUntilStoppedDoesNot) {
  std::int32_t stop = 1;
  node_->Statistics.PacketsSent = 77;
  EXPECT_EQ(IeeeRunTestUntilStopped(node_, 15, 0, 0, &stop), 0u);
  EXPECT_EQ(node_->Statistics.PacketsSent, 77u);
  EXPECT_EQ(IeeeRunTest(node_, 15, &stop), 0u);
  EXPECT_EQ(node_->Statistics.PacketsSent, 0u);
}

TEST_F(IeeeRunWire, WrappersRefuseANullNodeOrStopFlag) {
  std::int32_t stop = 1;
  std::uint8_t flags[4] = {};
  EXPECT_EQ(VoskRunIeeeTest(nullptr, 1, 0, &stop), 1u);
  EXPECT_EQ(VoskRunIeeeTest(node_, 1, 0, nullptr), 1u);
  EXPECT_EQ(VoskRunIeeeTestUntilStopped(nullptr, 1, 0, 0, &stop), 1u);
  EXPECT_EQ(VoskRunIeeeTestUntilStopped(node_, 1, 0, 0, nullptr), 1u);
  EXPECT_EQ(VoskGetIeeeLaneControlBits(nullptr, flags), 1u);
  EXPECT_EQ(VoskSetIeeeLaneControlBits(nullptr, 0x01000001), 1u);
  // A 1G adapter has no lane-control flags.
  EXPECT_EQ(VoskGetIeeeLaneControlBits(node_, flags), 0xC86A0003u);
  EXPECT_EQ(VoskSetIeeeLaneControlBits(node_, 0x01000001), 0xC86A0003u);
}

// A null stop flag on the entries themselves cannot be set by anyone: the
// waits end at once instead of blocking the thread for good.
TEST_F(IeeeRunWire, NullStopFlagEndsTheWaits) {
  MarkCapture();
  EXPECT_EQ(IeeeRunTest(node_, 1, nullptr), 0u);
  EXPECT_EQ(Captured().size(), 1u);
  EXPECT_EQ(IeeeRunTestUntilStopped(node_, 15, 0, 0, nullptr), 0u);
}

}  // namespace ieee_run_test_wire_test
