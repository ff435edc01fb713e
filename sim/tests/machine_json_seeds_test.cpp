// Replays the seed corpus of the machine.json fuzz target through the loader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sim/fuzz/machine_json_check.h"

namespace {

namespace fs = std::filesystem;

// Seeds named "ok-*" load; seeds named "bad-*" are refused.
TEST(MachineJsonSeeds, ReplayEveryCorpusFile) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sim/fuzz/corpus/machine_json";
  // Stops here if the directory is missing, since the directory_iterator below would throw on it.
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  int replayed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    // Stream-buffer iterators skip no whitespace, so together with binary mode the check gets the
    // seed's exact bytes.
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const MachineJsonCheckResult result = CheckMachineJsonText(text);
    // Asked of refused seeds too: a "bad-" file must fail to load and still leave failure null.
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    // rfind with position 0 can match only at the start, so this is a prefix test. A file with
    // neither prefix gets just the failure check, yet still counts as replayed.
    if (name.rfind("ok-", 0) == 0) {
      EXPECT_TRUE(result.loaded) << name << ": " << result.error;
    } else if (name.rfind("bad-", 0) == 0) {
      EXPECT_FALSE(result.loaded) << name;
    }
    ++replayed;
  }
  // Without this an empty corpus would pass; at least six regular files are needed.
  EXPECT_GT(replayed, 5);
}

// Outside text in a refusal is shown with its control characters escaped.
TEST(MachineJsonSeeds, RefusalShowsControlCharactersEscaped) {
  const struct {
    // C++ source escaping comes off first: "a\\nb" reaches the loader as a\nb, whose JSON escape
    // stands for byte 0x0A.
    const char* text;
    // Here "\\x0A" is four printable characters, a backslash and x0A, not the control byte itself.
    const char* shown;
  } cases[] = {
      {"{\"host\":{\"a\\nb\":1}}", "'host.a\\x0Ab'"},
      {"{\"host\":{\"\\u001b[31mred\":1}}", "'host.\\x1B[31mred'"},
      {"{\"host\":{\"tab\\there\\u007f\":1}}", "'host.tab\\x09here\\x7F'"},
  };
  for (const auto& c : cases) {
    const MachineJsonCheckResult result = CheckMachineJsonText(c.text);
    EXPECT_FALSE(result.loaded) << c.text;
    EXPECT_EQ(result.failure, nullptr) << c.text << ": " << result.failure;
    EXPECT_NE(result.error.find(c.shown), std::string::npos) << result.error;
  }
}

}  // namespace
