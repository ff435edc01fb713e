// Guards every test program (cmake/test_watchdog.cpp is linked into each): a
// test that hangs or loops ends the program with the test's full name instead
// of running until the disk is full or the run's own limit passes.
//   - wall time: each test may run kTestLimitSeconds (TORQ_TEST_CASE_LIMIT),
//     and the whole program TORQ_TEST_TIME_LIMIT seconds (set from the shard's
//     ctest TIMEOUT, a little below it);
//   - debug logs: a log file the SDK writes may grow to kLogCapBytes
//     (TORQ_TEST_LOG_CAP, in MiB; the largest a test writes is about 30);
//   - virtual time: the delays of one test may advance the virtual clock by
//     kVirtualLimitSeconds (TORQ_TEST_VIRTUAL_LIMIT; the longest a test waits
//     is 1000 s).
// Past any of them the program prints which test and which limit, and exits
// with a failure; the logs in its temporary folder keep their first
// kLogKeptBytes and the rest of the folder goes. The temporary folder (TMPDIR
// and TEST_TMPDIR, for the tools a test starts too) is the program's own,
// <program>-<pid>, in the folder the environment names or else in the build
// tree's tmp/; it is removed at the end when the tests left nothing in it.
#pragma once
#include <cstdint>

namespace torq_test {

inline constexpr unsigned kTestLimitSeconds = 600;
inline constexpr std::uint64_t kLogCapBytes = 64ull << 20;
inline constexpr std::uint64_t kLogKeptBytes = 1ull << 20;  // of a log past the cap
inline constexpr unsigned kVirtualLimitSeconds = 3600;

// Gives the current test, or the whole program, this many more milliseconds
// of wall time (the watchdog's own tests).
void LimitCurrentTest(unsigned milliseconds);
void LimitProgram(unsigned milliseconds);
// Caps the SDK's log files at this many bytes, past which the test ends.
void SetLogCap(std::uint64_t bytes);
// Bounds the virtual time the current test's delays may advance.
void SetVirtualTimeLimit(std::uint64_t nanoseconds);
// Puts the log cap and the virtual-time bound back to the program's own, with
// the handlers that end the test (after a test that changed them).
void RestoreLimits();

}  // namespace torq_test
