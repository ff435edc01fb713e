// The traffic of the copper modes on the 1G model's wire (its MAC's capture
// file): the mode table's frames are sent until another thread sets the stop
// flag, a random payload is new in every frame, the other kinds send nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "diagnostics/src/ieee.h"
#include "diagnostics/src/tests/ieee_driver_fixture.h"

namespace ieee_traffic_wire_test {

class IeeeTrafficWire : public IeeeOneGWireTest {
 protected:
  // The mode's table row, then its traffic until the wire shows `frames`
  // frames of `length` bytes (0: until 5 ms of virtual time have passed).
  // The stopper watches the capture file's size: parsing it on every poll
  // would cost more than the run.
  OXA_STATUS Run(IEEE_TEST_MODE mode, std::size_t frames, IEEE_TEST_PARAMETERS* p,
                 std::size_t length = 64) {
    *p = IEEE_TEST_PARAMETERS{};
    EXPECT_EQ(GenericSetupIeeeTest(node_, mode, p), 0u);
    MarkCapture();
    std::int32_t stop = 0;
    const std::uint64_t start = sim::now_ns();
    const std::uintmax_t bytes = CaptureBytes() + frames * (16 + length);
    IeeeStopper stopper(&stop, [&] {
      return frames != 0 ? CaptureBytes() >= bytes : sim::now_ns() - start >= 5'000'000;
    });
    const OXA_STATUS status = IeeeTransmitReceive(node_, p, &stop);
    stopper.Join();
    EXPECT_FALSE(stopper.timed_out());
    return status;
  }
};

TEST_F(IeeeTrafficWire, RandomModeSendsANewLengthFramePerCycle) {
  IEEE_TEST_PARAMETERS p;
  EXPECT_EQ(Run(2, 6, &p, 512), 0u);
  const auto frames = Captured();
  ASSERT_GE(frames.size(), 6u);
  std::set<std::vector<std::uint8_t>> payloads;
  for (const auto& f : frames) {
    ASSERT_EQ(f.size(), 512u);
    EXPECT_EQ(std::vector<std::uint8_t>(f.begin(), f.begin() + 6), std::vector<std::uint8_t>(6, 0xFF));
    EXPECT_TRUE(std::equal(f.begin() + 6, f.begin() + 12, node_->MacAddress));
    // An 802.3 length field, not an EtherType.
    EXPECT_LT(f[12] << 8 | f[13], 0x0600);
    payloads.emplace(f.begin() + 14, f.end());
  }
  EXPECT_EQ(payloads.size(), frames.size()) << "a payload repeated";
  EXPECT_EQ(p.PacketSize, 512u);
}

TEST_F(IeeeTrafficWire, PatternModesRepeatOneFrameOfTheirByte) {
  struct Case {
    IEEE_TEST_MODE mode;
    std::size_t length;
    std::uint8_t byte;
  };
  constexpr Case kCases[] = {{1, 1500, 0xAA}, {3, 1500, 0xFF}, {9, 1500, 0x55}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    IEEE_TEST_PARAMETERS p;
    EXPECT_EQ(Run(c.mode, 4, &p, c.length), 0u);
    const auto frames = Captured();
    ASSERT_GE(frames.size(), 4u);
    for (const auto& f : frames) EXPECT_EQ(f, std::vector<std::uint8_t>(c.length, c.byte));
  }
}

TEST_F(IeeeTrafficWire, StopFlagAlreadySetSendsOneCycle) {
  IEEE_TEST_PARAMETERS p{};
  ASSERT_EQ(GenericSetupIeeeTest(node_, 1, &p), 0u);
  MarkCapture();
  std::int32_t stop = 1;
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(IeeeTransmitReceive(node_, &p, &stop), 0u);
  EXPECT_EQ(Captured().size(), 1u);
  // The cycle's 100 us wait before its frame.
  EXPECT_GE(sim::now_ns() - start, 100'000u);
}

TEST_F(IeeeTrafficWire, FrameModesEnableTheTransmitUnit) {
  ASSERT_EQ(OxaSetTransmitUnit(handle(), FALSE), 0u);
  IEEE_TEST_PARAMETERS p;
  EXPECT_EQ(Run(5, 2, &p, 1500), 0u);
  EXPECT_GE(Captured().size(), 2u);
}

TEST_F(IeeeTrafficWire, KindsWithoutFramesSendNothing) {
  // 4 and 11 enable the transmit unit, 6 and 14 the receive unit, 8 and 20
  // are idle, 15-19 have no traffic at all.
  for (const IEEE_TEST_MODE mode : {4, 6, 8, 11, 14, 15, 16, 17, 18, 19, 20}) {
    SCOPED_TRACE(mode);
    IEEE_TEST_PARAMETERS p;
    EXPECT_EQ(Run(mode, 0, &p), 0u);
    EXPECT_EQ(Captured().size(), 0u);
  }
}

TEST_F(IeeeTrafficWire, WaitsForTheFlagInMillisecondPolls) {
  IEEE_TEST_PARAMETERS p{};
  p.TrafficKind = IEEE_TRAFFIC_IDLE;
  std::int32_t stop = 0;
  const std::uint64_t start = sim::now_ns();
  IeeeStopper stopper(&stop, [&] { return sim::now_ns() - start >= 20'000'000; });
  EXPECT_EQ(IeeeTransmitReceive(node_, &p, &stop), 0u);
  stopper.Join();
  // The flag was set after 20 ms of polls; the call ended within a poll or two.
  EXPECT_GE(sim::now_ns() - start, 20'000'000u);
  EXPECT_FALSE(stopper.timed_out());
  // A flag holding anything but 1 keeps the wait going.
  stop = 2;
  const std::uint64_t again = sim::now_ns();
  IeeeStopper later(&stop, [&] { return sim::now_ns() - again >= 3'000'000; });
  EXPECT_EQ(IeeeTransmitReceive(node_, &p, &stop), 0u);
  later.Join();
  EXPECT_GE(sim::now_ns() - again, 3'000'000u);
}

}  // namespace ieee_traffic_wire_test
