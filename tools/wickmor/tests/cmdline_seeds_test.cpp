// Replays the seed corpus of the command-line fuzz target: every seed passes
// the parser's checks, and the tool goes on with the "ok-*" lines and refuses
// the "bad-*" ones with exit code 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/wickmor/fuzz/cmdline_check.h"

namespace {

namespace fs = std::filesystem;

TEST(CommandLineSeeds, ReplayEveryCorpusFile) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "tools/wickmor/fuzz/corpus/cmdline";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  int replayed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    // Binary mode keeps the seed's bytes unchanged; the zero bytes among them separate the
    // arguments.
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::vector<std::string> arguments =
        cmdline_check::Arguments(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());

    const cmdline_check::Result result = CheckCommandLine(arguments);
    // The message is built only when the expectation fails, so a null failure is never streamed.
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    // CheckCommandLine leaves its parsed values in the global table; the second parse must start
    // from the initial records again.
    cmdline_check::ResetTable();
    const std::vector<const char*> argv = cmdline_check::Argv(arguments);
    ::testing::internal::CaptureStdout();
    const int handled = BrackwenHandleCommandLine(static_cast<int>(argv.size()), argv.data());
    const std::string output = ::testing::internal::GetCapturedStdout();
    if (name.rfind("ok-", 0) == 0) {
      EXPECT_EQ(result.status, 0u) << name;
      EXPECT_EQ(handled, -1) << name << ": " << output;
    } else if (name.rfind("bad-", 0) == 0) {
      // The parse status is not tested here: a lone /NIC=1 parses with status 0 and is refused
      // only by the rule that a device needs a command.
      EXPECT_EQ(handled, 2) << name;
      EXPECT_NE(output, "") << name;
    }
    // Seeds with neither prefix count too, having passed the parser's checks alone.
    ++replayed;
  }
  cmdline_check::ResetTable();
  // An empty corpus directory would otherwise pass without a single check.
  EXPECT_GE(replayed, 10);
}

}  // namespace
