// The virtual clock's bound on one stretch of delays, and the watchdog every
// test program carries.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cmake/test_watchdog.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/clock.h"

namespace clock_test {

constexpr std::uint64_t kBound = 1'000'000'000;  // one second

std::vector<std::pair<std::uint64_t, std::uint64_t>> g_exceeded;
void RecordExceeded(std::uint64_t advanced, std::uint64_t limit) { g_exceeded.emplace_back(advanced, limit); }

class ClockBound : public ::testing::Test {
 protected:
  void SetUp() override {
    g_exceeded.clear();
    sim::set_advance_limit(kBound, RecordExceeded);
    sim::restart_advance_stretch();
  }
  void TearDown() override { torq_test::RestoreLimits(); }
};

TEST_F(ClockBound, DelaysUpToTheBoundPassAndThePastOneIsReportedOnce) {
  const std::uint64_t start = sim::now_ns();
  for (int i = 0; i < 100; ++i) sim::advance_ns(kBound / 100);
  EXPECT_EQ(sim::advanced_in_stretch_ns(), kBound);
  EXPECT_TRUE(g_exceeded.empty());
  sim::advance_ns(1);
  ASSERT_EQ(g_exceeded.size(), 1u);
  EXPECT_EQ(g_exceeded[0], std::make_pair(kBound + 1, kBound));
  // Time still moves; the stretch is not reported again.
  sim::advance_ns(kBound);
  EXPECT_EQ(g_exceeded.size(), 1u);
  EXPECT_EQ(sim::now_ns() - start, 2 * kBound + 1);
}

TEST_F(ClockBound, EachStretchCountsFromItsStartAndSettingTimeDoesNotCount) {
  sim::advance_ns(kBound - 10);
  sim::restart_advance_stretch();
  EXPECT_EQ(sim::advanced_in_stretch_ns(), 0u);
  sim::set_ns(sim::now_ns() + 50 * kBound);
  sim::advance_ns(kBound);
  EXPECT_TRUE(g_exceeded.empty());
  sim::advance_ns(5);
  ASSERT_EQ(g_exceeded.size(), 1u);
  EXPECT_EQ(g_exceeded[0].first, kBound + 5);
  // A new stretch is reported anew.
  sim::restart_advance_stretch();
  sim::advance_ns(kBound + 1);
  EXPECT_EQ(g_exceeded.size(), 2u);
}

TEST_F(ClockBound, ZeroSetsNoBound) {
  sim::set_advance_limit(0, RecordExceeded);
  for (int i = 0; i < 10; ++i) sim::advance_ns(1000 * kBound);
  EXPECT_TRUE(g_exceeded.empty());
}

// In a test program, delays that pass the bound end the test with its name.
TEST_F(ClockBound, DeathOfATestWhoseDelaysLoop) {
  EXPECT_EXIT(
      {
        torq_test::SetVirtualTimeLimit(kBound);
        sim::restart_advance_stretch();
        for (;;) sim::advance_ns(10'000'000);
      },
      ::testing::ExitedWithCode(1),
      "ClockBound\\.DeathOfATestWhoseDelaysLoop: its delays advanced virtual time by 1010 ms, past the "
      "bound of 1000 ms");
}

// A test that runs past its wall-time limit ends the program, naming the test,
// within moments of the limit.
TEST(Watchdog, DeathOfATestPastItsTimeLimit) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        torq_test::LimitCurrentTest(200);
        std::this_thread::sleep_for(std::chrono::seconds(60));
      },
      ::testing::ExitedWithCode(1),
      "\\[ TIMEOUT  \\] Watchdog\\.DeathOfATestPastItsTimeLimit: ran longer than the limit of 200 ms for one test");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// The program's own limit (from ctest's TIMEOUT) names the test running when
// it passes, however long that test may run itself.
TEST(Watchdog, DeathOfAProgramPastItsTimeLimit) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        torq_test::LimitProgram(300);
        std::this_thread::sleep_for(std::chrono::seconds(60));
      },
      ::testing::ExitedWithCode(1),
      "\\[ TIMEOUT  \\] Watchdog\\.DeathOfAProgramPastItsTimeLimit: the test program reached its time limit "
      "of 300 ms \\(TORQ_TEST_TIME_LIMIT");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A child forked by a test keeps the time its parent had left: a death test's
// child that hangs ends too. The parent holds its own timer's signal meanwhile
// and takes it back after.
TEST(Watchdog, DeathOfAForkedChildPastItsParentsLimit) {
  sigset_t alarm, previous;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, &previous);
  torq_test::LimitCurrentTest(500);
  EXPECT_EXIT(
      {
        pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
        std::this_thread::sleep_for(std::chrono::seconds(60));
      },
      ::testing::ExitedWithCode(1),
      "\\[ TIMEOUT  \\] Watchdog\\.DeathOfAForkedChildPastItsParentsLimit: ran longer than the limit of 500 ms");
  torq_test::LimitCurrentTest(torq_test::kTestLimitSeconds * 1000);
  const timespec none = {};
  while (sigtimedwait(&alarm, nullptr, &none) == SIGALRM) {
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// The tests' temporary files go to the program's own folder, named after it.
TEST(Watchdog, TemporaryFilesGoToTheProgramsOwnFolder) {
  const std::filesystem::path folder = std::getenv("TMPDIR");
  EXPECT_EQ(folder.filename(), "sim_tests-" + std::to_string(::getpid()));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(::testing::TempDir(), folder.string() + "/");
  EXPECT_EQ(std::filesystem::temp_directory_path(), folder);
}

// Only run by the environment tests below, each in a new run of this program:
// delays without end under the virtual-time bound, or a debug log growing
// without end under the log cap.
TEST(Watchdog, DelaysWithoutEndWhenAsked) {
  if (std::getenv("TORQ_CLOCK_TEST_DELAY_LOOP") == nullptr) GTEST_SKIP() << "run by Watchdog.EnvironmentLimits";
  for (;;) sim::advance_ns(100'000'000);
}

TEST(Watchdog, LogWithoutEndWhenAsked) {
  if (std::getenv("TORQ_CLOCK_TEST_LOG_LOOP") == nullptr) GTEST_SKIP() << "run by Watchdog.LogCapFromTheEnvironment";
  (void)OxaOpenDebugLogFile("loop.log");
  OxaSetDebugPrintMask(0x10);
  const std::string line(1000, 'x');
  for (;;) OxaDebugPrint(0x10, "%s\n", line.c_str());
}

// Runs one helper test alone (whatever shard this one is in) in a new run of
// this program, through the build's launcher where it runs under an emulator
// (whose own executable /proc/self/exe would name), with the environment
// settings given, in a scratch folder that goes afterwards; what it printed.
std::string RunAlone(const std::string& test, const std::string& environment) {
  const std::filesystem::path scratch = std::filesystem::path(std::getenv("TMPDIR")) / "run-alone";
  std::filesystem::create_directories(scratch);
  const std::filesystem::path out = scratch / "out";
  const std::string launcher = TORQ_TOOL_LAUNCHER;
  const std::string program = (launcher.empty() ? "" : "'" + launcher + "' ") + "'" +
                              (std::filesystem::path(TORQ_BINARY_DIR) / "sim_tests").string() + "'";
  const std::string command = "cd '" + scratch.string() + "' && env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_SHARD_STATUS_FILE " +
                              environment + " " + program + " --gtest_filter=" + test + " >'" + out.string() +
                              "' 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  std::string text;
  if (std::FILE* f = std::fopen(out.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  std::filesystem::remove_all(scratch);
  // A run ended by a limit takes its own temporary folder with it.
  for (const auto& entry : std::filesystem::directory_iterator(std::getenv("TMPDIR")))
    EXPECT_NE(entry.path().filename().string().rfind("sim_tests-", 0), 0u) << entry.path();
  return text;
}

// The program reads its limits from the environment: a number in it is taken,
// anything else (text after the digits, no digits) leaves the default.
TEST(Watchdog, EnvironmentLimits) {
  struct Case {
    const char* value;
    const char* bound;
  };
  const Case cases[] = {{"2", "2000 ms"}, {"7", "7000 ms"}, {"2s", "3600000 ms"}, {"x", "3600000 ms"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string text = RunAlone("Watchdog.DelaysWithoutEndWhenAsked", "TORQ_CLOCK_TEST_DELAY_LOOP=1 "
                                      "TORQ_TEST_VIRTUAL_LIMIT='" + std::string(c.value) + "'");
    EXPECT_NE(text.find("Watchdog.DelaysWithoutEndWhenAsked: its delays advanced virtual time by"), std::string::npos)
        << text;
    // The whole line, up to its newline.
    EXPECT_NE(text.find(std::string("past the bound of ") + c.bound +
                        " (TORQ_TEST_VIRTUAL_LIMIT): a wait or retry is looping; ending the test program\n"),
              std::string::npos)
        << text;
  }
}

// The log cap: TORQ_TEST_LOG_CAP in MiB, 64 MiB without it (or with 0). The
// run's per-test limit is short, so a cap not in force fails in a minute.
TEST(Watchdog, LogCapFromTheEnvironment) {
  struct Case {
    const char* setting;
    const char* bytes;
  };
  const Case cases[] = {{"TORQ_TEST_LOG_CAP=1", "1048576"}, {"TORQ_TEST_LOG_CAP=3", "3145728"},
                        {"TORQ_TEST_LOG_CAP=0", "67108864"}, {"", "67108864"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    const std::string text = RunAlone("Watchdog.LogWithoutEndWhenAsked", "-u TORQ_TEST_LOG_CAP TORQ_TEST_CASE_LIMIT=60 "
                                      "TORQ_CLOCK_TEST_LOG_LOOP=1 " + std::string(c.setting));
    EXPECT_NE(text.find("Watchdog.LogWithoutEndWhenAsked: the debug log loop.log reached its size cap of " +
                        std::string(c.bytes) + " bytes (TORQ_TEST_LOG_CAP)"),
              std::string::npos)
        << text;
  }
}

}  // namespace clock_test
