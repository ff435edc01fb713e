// The delay group of the virtual clock: threads that exchange frames move
// time on together, so one that is slow in real time is never overtaken by
// the others' delays.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "sim/clock.h"

namespace delay_group_test {

constexpr std::uint64_t kMs = 1'000'000;

// Both threads joined before either delays.
class StartTogether {
 public:
  void Arrive() {
    count_.fetch_add(1);
    while (count_.load() < 2) std::this_thread::yield();
  }

 private:
  std::atomic<int> count_{0};
};

TEST(DelayGroup, AMemberSlowInRealTimeIsNotOvertakenByTheOthersDelays) {
  const std::uint64_t start = sim::now_ns();
  StartTogether together;
  std::vector<std::uint64_t> seen_by_slow;
  std::thread fast([&] {
    sim::DelayGroupMember member;
    together.Arrive();
    for (int i = 0; i < 50; ++i) sim::delay_ns(kMs);
  });
  std::thread slow([&] {
    sim::DelayGroupMember member;
    together.Arrive();
    for (int i = 0; i < 5; ++i) {
      // Busy elsewhere for a while of real time, away from any delay.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      seen_by_slow.push_back(sim::now_ns() - start);
      sim::delay_ns(10 * kMs);
    }
  });
  fast.join();
  slow.join();
  EXPECT_EQ(seen_by_slow, (std::vector<std::uint64_t>{0, 10 * kMs, 20 * kMs, 30 * kMs, 40 * kMs}));
  EXPECT_EQ(sim::now_ns() - start, 50 * kMs);
  EXPECT_FALSE(sim::in_delay_group());
}

TEST(DelayGroup, TimeMovesToTheEarliestEndAndALeavingMemberReleasesTheRest) {
  const std::uint64_t start = sim::now_ns();
  StartTogether together;
  std::uint64_t short_end = 0;
  std::uint64_t long_end = 0;
  std::thread shorter([&] {
    sim::join_delay_group();
    together.Arrive();
    sim::delay_ns(3 * kMs);
    // The other member still waits: time stays where this delay ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    short_end = sim::now_ns() - start;
    sim::leave_delay_group();
  });
  std::thread longer([&] {
    sim::DelayGroupMember member;
    together.Arrive();
    sim::delay_ns(5 * kMs);
    long_end = sim::now_ns() - start;
  });
  shorter.join();
  longer.join();
  EXPECT_EQ(short_end, 3 * kMs);
  EXPECT_EQ(long_end, 5 * kMs);
}

TEST(DelayGroup, AThreadOutsideTheGroupDelaysWhileTheMembersWait) {
  EXPECT_FALSE(sim::in_delay_group());
  const std::uint64_t start = sim::now_ns();
  StartTogether together;
  std::atomic<bool> away_left{false};
  std::atomic<bool> waiting_done{false};
  std::thread waiting([&] {
    sim::DelayGroupMember m;
    together.Arrive();
    sim::delay_ns(100 * kMs);
    waiting_done.store(true);
  });
  std::thread away([&] {
    sim::join_delay_group();
    together.Arrive();
    // Away from any delay: the other member waits for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    away_left.store(true);
    sim::leave_delay_group();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A thread outside the group is not held by it.
  sim::delay_ns(kMs);
  EXPECT_FALSE(away_left.load()) << "the delay waited for the group";
  EXPECT_FALSE(waiting_done.load()) << "a member went on without the one away";
  EXPECT_GE(sim::now_ns() - start, kMs);
  away.join();
  waiting.join();
  EXPECT_TRUE(waiting_done.load());
  EXPECT_GE(sim::now_ns() - start, 100 * kMs);
}

}  // namespace delay_group_test
