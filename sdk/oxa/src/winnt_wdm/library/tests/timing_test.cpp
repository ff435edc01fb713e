/*
 * Tests the OS layer's delays, time stamps, timer callbacks, worker threads, spin locks and atomic
 * operations against a simulated driver and a virtual clock. The fixture opens the layer and then
 * empties the driver's log, so a test that reads the log finds the requests it caused. Delays are
 * judged by virtual time and by that log. Timer callbacks and threads run in real time, so their
 * tests sleep or poll, with an upper bound on the polls.
 */
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "cmake/test_watchdog.h"
#include "host/threads.h"
#include "sdk/oxa/src/winnt_wdm/library/tests/os_layer_fixture.h"
#include "sim/clock.h"

namespace {

class Timing : public OsLayerTest {
 protected:
  void SetUp() override {
    OsLayerTest::SetUp();
    Boot();
    ASSERT_EQ(OxaInitializeOsLayer(nullptr), 0u);
    driver().ClearLog();
  }
  void TearDown() override {
    // Timers stop before the layer closes. The results are dropped because free slots answer an
    // error here, and a test may have closed the layer itself.
    for (std::uint32_t i = 0; i < OXA_TIMER_SLOT_COUNT; ++i) (void)OxaUnregisterTimerCallback(i);
    (void)OxaExitOsLayer();
    OsLayerTest::TearDown();
  }
};

// The 5 ms must reach the driver as one request with a 4-byte payload, and the virtual clock must
// move by exactly 5,000,000 ns.
TEST_F(Timing, MillisecondDelayIsOneDriverStall) {
  const std::uint64_t before = sim::now_ns();
  OxaDelayMilliseconds(5);
  EXPECT_EQ(sim::now_ns() - before, 5'000'000u);
  const auto log = driver().Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].function, 0x801u);
  EXPECT_EQ(log[0].number, 36u);
  EXPECT_EQ(log[0].payload_size, 4u);
  EXPECT_EQ(log[0].length, 4u);
  EXPECT_TRUE(log[0].accepted);
}

// A poll whose own bound is wrong keeps asking the driver for delays: the
// virtual clock's bound ends the test, naming it, instead of a spin. The log
// it wrote meanwhile keeps only its first MiB.
TEST_F(Timing, DeathOfAPollThatNeverEnds) {
  // The process id in the name keeps test processes that run at the same time from writing to one
  // log.
  const std::filesystem::path log =
      std::filesystem::path(::testing::TempDir()) / ("endless_poll_" + std::to_string(::getpid()) + ".log");
  EXPECT_EXIT(
      {
        torq_test::SetVirtualTimeLimit(60'000'000'000);
        sim::restart_advance_stretch();
        _OxaResetDebugState();
        (void)OxaOpenDebugLogFile(log.c_str());
        OxaSetDebugPrintMask(0x10);
        for (;;) {
          // Each turn logs a line and then delays 1 ms. The limit of 60,000,000,000 ns is 60,000
          // ms, so the delay that brings the total to 60001 ms ends the process with code 1.
          OxaDebugPrint(0x10, "%s\n", "still polling, the bound of the poll is wrong");
          OxaDelayMilliseconds(1);
        }
      },
      ::testing::ExitedWithCode(1),
      "Timing\\.DeathOfAPollThatNeverEnds: its delays advanced virtual time by 60001 ms, past the bound "
      "of 60000 ms \\(TORQ_TEST_VIRTUAL_LIMIT\\): a wait or retry is looping");
  EXPECT_EQ(std::filesystem::file_size(log), torq_test::kLogKeptBytes);
  std::filesystem::remove(log);
}

TEST_F(Timing, DelaysDoNothingWhileTheDriverIsClosed) {
  // With the layer closed here, a delay must move neither the clock nor the log. TearDown closes
  // it a second time and ignores the answer.
  ASSERT_EQ(OxaExitOsLayer(), 0u);
  driver().ClearLog();
  const std::uint64_t before = sim::now_ns();
  OxaDelayMicroseconds(100);
  EXPECT_EQ(sim::now_ns(), before);
  EXPECT_TRUE(driver().Log().empty());
}

TEST_F(Timing, CounterAndCalibration) {
  // 10000 stamps per millisecond means one stamp per 100 ns, so a delay of 1000 us adds 10000
  // stamps.
  EXPECT_EQ(OxaGetTimeStampsPerMillisecond(), 10000u);
  const std::uint64_t t0 = OxaGetTimeStamp();
  OxaDelayMicroseconds(1000);
  EXPECT_EQ(OxaGetTimeStamp() - t0, 10000u);
  EXPECT_EQ(OxaCalibrateDelayTimeStamps(), 500u);  // 50 us of 100 ns ticks
  driver().ClearLog();
  EXPECT_EQ(OxaCalibrateDelayTimeStamps(), 500u);  // cached: no more stalls
  EXPECT_TRUE(driver().Log().empty());
}

// The context is the test's counter. It is atomic because the test reads it while callbacks may be
// adding to it.
void CountCall(void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }

// Counters outlive the tests: a thread whose unregistration timed out may
// still be finishing a call.
std::atomic<int> g_calls[4];

TEST_F(Timing, ThirtyTwoSlotsThenRefused) {
  StartLog(0x4000);
  std::atomic<int>& calls = g_calls[0];
  const std::uint32_t period = 1;
  for (std::uint32_t i = 0; i < OXA_TIMER_SLOT_COUNT; ++i) {
    // 99 is no valid slot, so it shows whether the index was written. Slots are handed out from
    // the lowest up, and the refused registration must leave 99 in place.
    std::uint32_t index = 99;
    ASSERT_EQ(OxaRegisterTimerCallback(&CountCall, &period, &calls, &index), 0u);
    EXPECT_EQ(index, i);
  }
  std::uint32_t index = 99;
  EXPECT_EQ(OxaRegisterTimerCallback(&CountCall, &period, &calls, &index), 0xC86A800Cu);
  EXPECT_EQ(index, 99u);
  EXPECT_TRUE(Logged("Callback registration return code: c86a800c\n"));
  EXPECT_EQ(OxaUnregisterTimerCallback(31), 0u);
  EXPECT_EQ(_OxaGetTimerSlot(31)->used, 0);
  // Slot 32 is one past the last. An index out of range and a slot already free both answer 1.
  EXPECT_EQ(OxaUnregisterTimerCallback(32), 1u);
  EXPECT_EQ(OxaUnregisterTimerCallback(31), 1u);  // free now
}

TEST_F(Timing, NullPeriodIsRefusedAndLeavesTheSlotsAlone) {
  std::atomic<int>& calls = g_calls[1];
  std::uint32_t index = 0;
  // A missing period and a missing index pointer are both refused with 1, and neither attempt may
  // leave a slot marked as used.
  EXPECT_EQ(OxaRegisterTimerCallback(&CountCall, nullptr, &calls, &index), 1u);
  const std::uint32_t period = 1;
  EXPECT_EQ(OxaRegisterTimerCallback(&CountCall, &period, &calls, nullptr), 1u);
  for (std::uint32_t i = 0; i < OXA_TIMER_SLOT_COUNT; ++i) EXPECT_EQ(_OxaGetTimerSlot(i)->used, 0);
  EXPECT_EQ(OxaUnregisterTimerCallback(5), 1u);
}

TEST_F(Timing, FirstCallComesOnePeriodAfterRegistration) {
  std::atomic<int>& calls = g_calls[2];
  const std::uint32_t period = 100;
  std::uint32_t index = 0;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(OxaRegisterTimerCallback(&CountCall, &period, &calls, &index), 0u);
  // Half of the 100 ms period has passed, so a call seen now would mean that the first one came at
  // registration.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls.load(), 0);
  while (calls.load() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The bound is 95 ms and not 100 ms, which leaves a small tolerance in the timing.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
  EXPECT_EQ(OxaUnregisterTimerCallback(index), 0u);
  const int after = calls.load();
  // 150 ms is longer than one period, so a timer still running would have changed the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(calls.load(), after);  // stopped
}

TEST_F(Timing, RegistrationFailsWhenNoThreadCanBeCreated) {
  // The refusal carries the same code as a full slot table, and slot 0 must be free again
  // afterwards.
  machine().host.faults.thread_creation_fails = true;
  std::atomic<int>& calls = g_calls[3];
  const std::uint32_t period = 1;
  std::uint32_t index = 0;
  EXPECT_EQ(OxaRegisterTimerCallback(&CountCall, &period, &calls, &index), 0xC86A800Cu);
  EXPECT_EQ(_OxaGetTimerSlot(0)->used, 0);  // the slot is not lost
}

// Holds the worker alive until the test sets it. The test clears it first, so a repeated run in
// the same process starts with a waiting worker.
std::atomic<bool> g_release{false};
std::uint32_t WaitForRelease(void*) {
  while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 7;
}
// 259 is the Windows value STILL_ACTIVE, which an exit-code query also gives for a live thread.
std::uint32_t ReturnStillActive(void*) { return 259; }

TEST_F(Timing, WorkerThreads) {
  g_release = false;
  OXA_THREAD thread{};
  ASSERT_EQ(OxaCreateThread(&WaitForRelease, nullptr, &thread), 0u);
  ASSERT_NE(thread.handle, nullptr);
  EXPECT_NE(thread.thread_id, 0u);
  EXPECT_TRUE(OxaIsThreadRunning(&thread));
  // A thread that is still running is not terminated. The call answers the same code as for a null
  // thread.
  EXPECT_EQ(OxaTerminateThread(&thread), 0xC86A2014u);
  g_release = true;
  for (int i = 0; i < 5000 && OxaIsThreadRunning(&thread); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(OxaIsThreadRunning(&thread));
  host::CloseThreadHandle(thread.handle);

  OXA_THREAD odd{};
  ASSERT_EQ(OxaCreateThread(&ReturnStillActive, nullptr, &odd), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(OxaIsThreadRunning(&odd));  // an exit code of 259 reads as running
  host::CloseThreadHandle(odd.handle);

  EXPECT_EQ(OxaCreateThread(nullptr, nullptr, &thread), 1u);
  EXPECT_EQ(OxaCreateThread(&WaitForRelease, nullptr, nullptr), 1u);
  EXPECT_EQ(OxaTerminateThread(nullptr), 0xC86A2014u);
  machine().host.faults.thread_creation_fails = true;
  // Failed creation still returns 0, so a caller can tell only by the null handle.
  EXPECT_EQ(OxaCreateThread(&WaitForRelease, nullptr, &thread), 0u);
  EXPECT_EQ(thread.handle, nullptr);
  EXPECT_FALSE(OxaIsThreadRunning(&thread));
}

// The counter is a plain int, so only the lock keeps its increments from being lost.
struct Shared {
  OXA_SPIN_LOCK lock;
  int counter;
};

TEST_F(Timing, SpinLockSerialisesAndWaitsWithDriverStalls) {
  Shared shared{};
  OxaInitializeSpinLock(&shared.lock);
  // Taken before the other thread starts, so that thread has to wait. Its first stall fills the
  // log, which tells the test that the wait has begun.
  OxaAcquireSpinLock(&shared.lock);
  EXPECT_EQ(shared.lock.held, 1);
  std::thread other([&] {
    OxaAcquireSpinLock(&shared.lock);
    ++shared.counter;
    OxaReleaseSpinLock(&shared.lock);
  });
  // The other thread waits in 1 us stalls until the lock is free.
  for (int i = 0; i < 5000 && driver().Log().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ++shared.counter;
  OxaReleaseSpinLock(&shared.lock);
  other.join();
  EXPECT_EQ(shared.counter, 2);
  const auto log = driver().Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].number, 36u);

  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        OxaAcquireSpinLock(&shared.lock);
        ++shared.counter;
        OxaReleaseSpinLock(&shared.lock);
      }
    });
  for (auto& w : workers) w.join();
  // 2 from the first part plus 4 threads times 200 increments gives 802. A lost increment would
  // leave less.
  EXPECT_EQ(shared.counter, 802);
  OxaUninitializeSpinLock(&shared.lock);
  EXPECT_EQ(shared.lock.initialised, 0);
}

TEST_F(Timing, SpinLockDoesNothingUntilInitialised) {
  OXA_SPIN_LOCK lock{1, 0, 0};
  OxaAcquireSpinLock(&lock);  // returns at once although the word says taken
  EXPECT_EQ(lock.held, 0);
  OxaInitializeSpinLock(&lock);
  OxaReleaseSpinLock(&lock);  // not held: nothing happens
  EXPECT_EQ(lock.lock_word, 0u);
  OxaAcquireSpinLock(nullptr);
  OxaReleaseSpinLock(nullptr);
  OxaInitializeSpinLock(nullptr);
  OxaUninitializeSpinLock(nullptr);
}

TEST_F(Timing, AtomicOperations) {
  std::int32_t counter = 5;
  EXPECT_EQ(OxaAtomicIncrement(&counter), 6);
  EXPECT_EQ(OxaAtomicDecrement(&counter), 5);
  EXPECT_EQ(OxaAtomicIncrement(nullptr), 0);
  EXPECT_EQ(OxaAtomicDecrement(nullptr), 0);
  std::uint32_t word = 3;
  // The old value comes back whether or not the exchange happens: 3 against an expected 4 stays 3,
  // while 3 against an expected 3 becomes 9.
  EXPECT_EQ(OxaAtomicCompareExchange(&word, 4, 9), 3u);
  EXPECT_EQ(word, 3u);
  EXPECT_EQ(OxaAtomicCompareExchange(&word, 3, 9), 3u);
  EXPECT_EQ(word, 9u);
  EXPECT_EQ(OxaAtomicCompareExchange(nullptr, 0, 1), 0u);
}

}  // namespace
