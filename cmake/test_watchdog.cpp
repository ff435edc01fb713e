// The watchdog of every test program: see test_watchdog.h. It is a GoogleTest
// event listener, installed before main runs. Wall time is kept by one
// interval timer (SIGALRM), so the program needs no thread of its own; a
// child forked by a test (a death test's) sets the timer again for the time
// its parent had left, so it cannot outlive the parent looping.
#include "cmake/test_watchdog.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/clock.h"

namespace torq_test {
namespace {

using Clock = std::chrono::steady_clock;

// The message the timer's handler writes when it fires, made when the timer
// is set: the handler only writes it and exits.
char g_timeout_message[1024] = "";
std::size_t g_timeout_length = 0;
// When the timer fires (CLOCK_MONOTONIC), for a forked child; 0: not set.
std::int64_t g_fires_at_us = 0;

std::int64_t MonotonicMicroseconds() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000 + now.tv_nsec / 1000;
}

void StartTimer(std::int64_t micro) {
  itimerval timer = {};
  timer.it_value.tv_sec = static_cast<time_t>(micro / 1'000'000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(micro % 1'000'000);
  setitimer(ITIMER_REAL, &timer, nullptr);
}

// In a forked child: the timer of the parent, for the time it had left.
void OnFork() {
  if (g_fires_at_us != 0) StartTimer(std::max<std::int64_t>(1, g_fires_at_us - MonotonicMicroseconds()));
}

std::string g_current_test = "(no test running)";
const Clock::time_point g_program_start = Clock::now();
// When the program must end, and its limit in words; none without a limit.
Clock::time_point g_program_deadline = Clock::time_point::max();
std::string g_program_limit;
unsigned g_test_limit_seconds = kTestLimitSeconds;
std::uint64_t g_log_cap_bytes = kLogCapBytes;
std::uint64_t g_virtual_limit_ns = std::uint64_t{kVirtualLimitSeconds} * 1'000'000'000;

unsigned NumberFromEnvironment(const char* name, unsigned fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || text[0] == '\0') return fallback;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  return end != text && *end == '\0' ? static_cast<unsigned>(value) : fallback;
}

void WriteAll(const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(STDERR_FILENO, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

// Ends the program from a test that cannot finish: the message names the test
// and the limit it passed.
[[noreturn]] void EndProgram(const std::string& why) {
  std::fflush(stdout);
  const std::string line =
      "\n[  FAILED  ] " + g_current_test + ": " + why + "; ending the test program\n";
  WriteAll(line.data(), line.size());
  std::_Exit(1);
}

void OnTimer(int) {
  WriteAll(g_timeout_message, g_timeout_length);
  ::_exit(1);
}

// Sets the timer to fire after the given time, with the message that names
// the current test and the limit reached.
void SetTimer(Clock::duration after, const std::string& why) {
  const std::string line =
      "\n[ TIMEOUT  ] " + g_current_test + ": " + why + "; ending the test program\n";
  // The handler may fire while the message changes: block it meanwhile.
  sigset_t alarm, previous;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, &previous);
  g_timeout_length = std::min(line.size(), sizeof g_timeout_message);
  std::memcpy(g_timeout_message, line.data(), g_timeout_length);
  const auto micro = std::max<std::int64_t>(
      1, std::chrono::duration_cast<std::chrono::microseconds>(after).count());
  g_fires_at_us = MonotonicMicroseconds() + micro;
  StartTimer(micro);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void StopTimer() {
  g_fires_at_us = 0;
  itimerval timer = {};
  setitimer(ITIMER_REAL, &timer, nullptr);
}

// Sets the timer for whichever ends first: the program's time or, while a
// test runs, the test's own.
void ArmForTest(bool in_test, Clock::duration test_limit, const std::string& test_why) {
  const Clock::time_point now = Clock::now();
  Clock::duration until = Clock::duration::max();
  std::string why;
  if (g_program_deadline != Clock::time_point::max()) {
    until = g_program_deadline - now;
    why = "the test program reached its time limit of " + g_program_limit +
          " (TORQ_TEST_TIME_LIMIT, from the ctest TIMEOUT) while this test ran";
  }
  if (in_test && test_limit < until) {
    until = test_limit;
    why = test_why;
  }
  if (until == Clock::duration::max()) {
    StopTimer();
  } else {
    SetTimer(until, why);
  }
}

std::string Duration(unsigned milliseconds) {
  return milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + " s" : std::to_string(milliseconds) + " ms";
}

std::string TestLimitWhy(unsigned milliseconds) {
  return "ran longer than the limit of " + Duration(milliseconds) + " for one test (TORQ_TEST_CASE_LIMIT)";
}

// The log that reached the cap keeps only its start, which shows what repeats,
// so a looping test leaves little on the disk.
void OnLogCap(const char* path, std::uint64_t cap_bytes) {
  std::error_code ignored;
  std::filesystem::resize_file(path, std::min(cap_bytes, kLogKeptBytes), ignored);
  EndProgram("the debug log " + std::string(path) + " reached its size cap of " + std::to_string(cap_bytes) +
             " bytes (TORQ_TEST_LOG_CAP): a code path is looping; the log keeps its first " +
             std::to_string(std::min(cap_bytes, kLogKeptBytes)) + " bytes");
}

void OnVirtualLimit(std::uint64_t advanced_ns, std::uint64_t limit_ns) {
  EndProgram("its delays advanced virtual time by " + std::to_string(advanced_ns / 1'000'000) +
             " ms, past the bound of " + std::to_string(limit_ns / 1'000'000) +
             " ms (TORQ_TEST_VIRTUAL_LIMIT): a wait or retry is looping");
}

class Watchdog : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& test) override {
    g_current_test = std::string(test.test_suite_name()) + "." + test.name();
    sim::restart_advance_stretch();
    ArmForTest(true, std::chrono::seconds(g_test_limit_seconds), TestLimitWhy(g_test_limit_seconds * 1000));
  }
  void OnTestEnd(const ::testing::TestInfo& test) override {
    g_current_test = "(after " + std::string(test.test_suite_name()) + "." + test.name() + ")";
    ArmForTest(false, {}, {});
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override { StopTimer(); }
};

// The test files' temporary folder: the environment's, else the build tree's
// tmp/. Made if missing, since the standard library refuses a folder that is not there.
void SetTemporaryFolder() {
  const char* test_tmp = std::getenv("TEST_TMPDIR");
  const char* tmp = std::getenv("TMPDIR");
  const bool has_test_tmp = test_tmp != nullptr && test_tmp[0] != '\0';
  const bool has_tmp = tmp != nullptr && tmp[0] != '\0';
  std::string folder = has_test_tmp ? test_tmp : has_tmp ? tmp : TORQ_BINARY_DIR "/tmp";
  if (!has_tmp) setenv("TMPDIR", folder.c_str(), 1);
  if (!has_test_tmp) setenv("TEST_TMPDIR", folder.c_str(), 1);
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  if (has_tmp && has_test_tmp) std::filesystem::create_directories(tmp, ignored);
}

struct Installer {
  Installer() {
    SetTemporaryFolder();
    if (const unsigned seconds = NumberFromEnvironment("TORQ_TEST_TIME_LIMIT", 0); seconds != 0) {
      g_program_deadline = g_program_start + std::chrono::seconds(seconds);
      g_program_limit = Duration(seconds * 1000);
    }
    g_test_limit_seconds = NumberFromEnvironment("TORQ_TEST_CASE_LIMIT", kTestLimitSeconds);
    const unsigned cap_mib = NumberFromEnvironment("TORQ_TEST_LOG_CAP", 0);
    if (cap_mib != 0) g_log_cap_bytes = std::uint64_t{cap_mib} << 20;
    g_virtual_limit_ns =
        std::uint64_t{NumberFromEnvironment("TORQ_TEST_VIRTUAL_LIMIT", kVirtualLimitSeconds)} * 1'000'000'000;
    RestoreLimits();
    struct sigaction action = {};
    action.sa_handler = OnTimer;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    pthread_atfork(nullptr, nullptr, OnFork);
    ArmForTest(false, {}, {});
    ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
  }
};

const Installer g_installer;

}  // namespace

void LimitCurrentTest(unsigned milliseconds) {
  ArmForTest(true, std::chrono::milliseconds(milliseconds), TestLimitWhy(milliseconds));
}

void LimitProgram(unsigned milliseconds) {
  g_program_deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  g_program_limit = Duration(milliseconds);
  ArmForTest(true, std::chrono::seconds(g_test_limit_seconds), TestLimitWhy(g_test_limit_seconds * 1000));
}

void SetLogCap(std::uint64_t bytes) { _OxaSetDebugLogSizeCap(bytes, OnLogCap); }

void SetVirtualTimeLimit(std::uint64_t nanoseconds) {
  sim::set_advance_limit(nanoseconds, OnVirtualLimit);
}

void RestoreLimits() {
  SetLogCap(g_log_cap_bytes);
  SetVirtualTimeLimit(g_virtual_limit_ns);
}

}  // namespace torq_test
