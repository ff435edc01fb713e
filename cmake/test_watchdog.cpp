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
#include <vector>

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
// The program's own temporary folder, and the process that made it.
std::filesystem::path g_folder;
pid_t g_folder_owner = 0;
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

bool IsLog(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  return name.ends_with(".log") || name.ends_with(".LOG");
}

// The log files the program holds open in the temporary folder keep only
// their first kLogKeptBytes, which show what repeats: a test that looped
// leaves little on the disk.
void TrimOpenLogs() {
  if (g_folder.empty()) return;
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::weakly_canonical(g_folder, error);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code ignored;
    const std::filesystem::path file = std::filesystem::read_symlink(entry.path(), ignored);
    if (!IsLog(file) || file.string().rfind(temporary.string() + "/", 0) != 0) continue;
    if (std::filesystem::file_size(file, ignored) > kLogKeptBytes)
      std::filesystem::resize_file(file, kLogKeptBytes, ignored);
  }
}

// Removes from the program's temporary folder everything but the logs: the
// machines and files of a test that did not finish. Only the process that
// made the folder does so: a death test's child shares it with its parent.
void RemoveLeftovers() {
  if (g_folder.empty() || ::getpid() != g_folder_owner) return;
  std::error_code error;
  std::vector<std::filesystem::path> folders;
  for (auto it = std::filesystem::recursive_directory_iterator(g_folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    if (it->is_directory(ignored)) {
      folders.push_back(it->path());
    } else if (!IsLog(it->path())) {
      std::filesystem::remove(it->path(), ignored);
    }
  }
  // Deepest first; a folder that keeps a log stays, and so does the
  // program's own folder then.
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    std::error_code ignored;
    std::filesystem::remove(*folder, ignored);
  }
  std::error_code ignored;
  std::filesystem::remove(g_folder, ignored);
}

// Ends the program from a test that cannot finish: the message names the test
// and the limit it passed.
[[noreturn]] void EndProgram(const std::string& why) {
  TrimOpenLogs();
  RemoveLeftovers();
  std::fflush(stdout);
  const std::string line =
      "\n[  FAILED  ] " + g_current_test + ": " + why + "; ending the test program\n";
  WriteAll(line.data(), line.size());
  std::_Exit(1);
}

// The timer's handler: the message first, then the leftovers as after any
// other limit. The process may have stopped anywhere, even holding a lock
// the clean-up needs: a second timer, with the signal's default action, ends
// it within seconds whatever happens.
void OnTimer(int) {
  WriteAll(g_timeout_message, g_timeout_length);
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigaction(SIGALRM, &fallback, nullptr);
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
  StartTimer(5'000'000);
  TrimOpenLogs();
  RemoveLeftovers();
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
  if (cap_bytes > kLogKeptBytes) std::filesystem::resize_file(path, kLogKeptBytes, ignored);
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

// The test files' temporary folder: one of the program's own, in the folder
// the environment names (TEST_TMPDIR, else TMPDIR) or else in the build
// tree's tmp/. Its name says which program made it.
void SetTemporaryFolder() {
  std::filesystem::path base = TORQ_BINARY_DIR "/tmp";
  for (const char* name : {"TMPDIR", "TEST_TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') base = value;
  }
  g_folder = base / (std::string(program_invocation_short_name) + "-" + std::to_string(::getpid()));
  g_folder_owner = ::getpid();
  std::error_code ignored;
  std::filesystem::create_directories(g_folder, ignored);
  setenv("TMPDIR", g_folder.c_str(), 1);
  setenv("TEST_TMPDIR", g_folder.c_str(), 1);
}

// At the program's end, after the shared rigs made during the tests are gone:
// the temporary folder goes when the tests left nothing behind.
void RemoveFolderIfEmpty() {
  std::error_code ignored;
  if (::getpid() == g_folder_owner) std::filesystem::remove(g_folder, ignored);
}

struct Installer {
  Installer() {
    SetTemporaryFolder();
    std::atexit(RemoveFolderIfEmpty);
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
