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
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  int replayed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const MachineJsonCheckResult result = CheckMachineJsonText(text);
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    if (name.rfind("ok-", 0) == 0) {
      EXPECT_TRUE(result.loaded) << name << ": " << result.error;
    } else if (name.rfind("bad-", 0) == 0) {
      EXPECT_FALSE(result.loaded) << name;
    }
    ++replayed;
  }
  EXPECT_GT(replayed, 5);
}

}  // namespace
