// Wire time: frames a port sends move the virtual clock at the line rate,
// forward only, and a thread of the delay group waits for it under the
// group's rule.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "cmake/test_watchdog.h"
#include "sim/clock.h"
#include "sim/devices/port_wire.h"

namespace wire_time_test {

constexpr std::uint64_t kMs = 1'000'000;

TEST(WireTime, FrameTimeAtEachLineRate) {
  struct Case {
    std::size_t bytes;
    std::uint64_t mbps;
    std::uint64_t ns;
  };
  // Preamble and gap (20 bytes) count; fractions of a nanosecond round up
  // (at 999 Mb/s 1000 bits take 1001.001 ns).
  for (const Case& c : {Case{64, 10, 67'200}, Case{64, 100, 6'720}, Case{64, 1000, 672}, Case{1518, 1000, 12'304},
                        Case{64, 10'000, 68}, Case{64, 40'000, 17}, Case{64, 100'000, 7}, Case{9018, 100'000, 724},
                        Case{64, 0, 67'200}, Case{105, 999, 1002}}) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes at " << c.mbps);
    EXPECT_EQ(sim::WireNs(c.bytes, c.mbps), c.ns);
  }
}

class WireClock : public ::testing::Test {
 protected:
  void TearDown() override { torq_test::RestoreLimits(); }
};

// Frames go one after another and the clock follows the port; time set
// ahead of a busy port is not moved back, and the next frame starts then.
// Wire time is no delay: the stretch bound does not count it.
TEST_F(WireClock, APortDrainsAtLineRateAndTimeNeverMovesBack) {
  sim::restart_advance_stretch();
  sim::PortWire port;
  const std::uint64_t t0 = sim::now_ns();
  EXPECT_EQ(port.Send(64, 1000), t0);
  EXPECT_EQ(port.Send(1518, 1000), t0 + 672);
  EXPECT_EQ(sim::now_ns(), t0 + 672 + 12'304);
  EXPECT_EQ(port.free_ns(), sim::now_ns());
  EXPECT_EQ(sim::advanced_in_stretch_ns(), 0u);

  sim::charge_until_ns(t0);  // an end already past
  EXPECT_EQ(sim::now_ns(), t0 + 672 + 12'304);
  sim::set_ns(t0 + 5 * kMs);
  EXPECT_EQ(port.Send(64, 1000), t0 + 5 * kMs);
  EXPECT_EQ(sim::now_ns(), t0 + 5 * kMs + 672);
}

// A member that sends owes the wire time until its accessor settles it, and
// settling follows the group's rule: time stops at the end of the other
// member's shorter delay first instead of jumping past it.
TEST_F(WireClock, AMemberSettlesItsWireTimeUnderTheGroupRule) {
  const std::uint64_t start = sim::now_ns();
  std::atomic<int> joined{0};
  std::uint64_t owed_seen = 0, sender_end = 0;
  std::atomic<std::uint64_t> waiter_seen{0};
  std::thread waiter([&] {
    sim::DelayGroupMember member;
    joined.fetch_add(1);
    while (joined.load() < 2) std::this_thread::yield();
    sim::delay_ns(5 * kMs);
    waiter_seen.store(sim::now_ns() - start);
  });
  std::thread sender([&] {
    sim::DelayGroupMember member;
    joined.fetch_add(1);
    while (joined.load() < 2) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the other waits in its delay
    sim::PortWire port;
    for (int i = 0; i < 10; ++i) port.Send(125'000 - 20, 1000);  // 1 ms each
    owed_seen = sim::now_ns() - start;
    sim::settle_charged_time();
    sender_end = sim::now_ns() - start;
  });
  sender.join();
  waiter.join();
  EXPECT_EQ(owed_seen, 0u) << "owed, not yet waited";
  EXPECT_EQ(waiter_seen.load(), 5 * kMs) << "the other's delay ended at its own end";
  EXPECT_EQ(sender_end, 10 * kMs);
  sim::settle_charged_time();  // nothing owed outside the group
  EXPECT_EQ(sim::now_ns() - start, 10 * kMs);
}

// A member away from its delays (polling without them) holds a sender's wire
// time up for a few milliseconds of real time only, not for the group's
// second of patience.
TEST_F(WireClock, AMemberAwayFromItsDelaysIsWaitedForBriefly) {
  using Steady = std::chrono::steady_clock;
  const std::uint64_t start = sim::now_ns();
  std::atomic<int> joined{0};
  std::atomic<bool> sent{false};
  std::uint64_t sender_end = 0;
  long long waited_ms = 0;
  std::thread busy([&] {
    sim::DelayGroupMember member;
    joined.fetch_add(1);
    while (joined.load() < 2) std::this_thread::yield();
    for (int i = 0; i < 400 && !sent.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  std::thread sender([&] {
    sim::DelayGroupMember member;
    joined.fetch_add(1);
    while (joined.load() < 2) std::this_thread::yield();
    sim::PortWire port;
    port.Send(125'000 - 20, 1000);
    const Steady::time_point before = Steady::now();
    sim::settle_charged_time();
    waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - before).count();
    sender_end = sim::now_ns() - start;
    sent.store(true);
  });
  sender.join();
  busy.join();
  EXPECT_EQ(sender_end, kMs);
  EXPECT_LT(waited_ms, 300);
}

}  // namespace wire_time_test
