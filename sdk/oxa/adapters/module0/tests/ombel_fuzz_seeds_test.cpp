// Replays the seed corpus of the 1G NVM fuzz target through its check, so
// the seeds stay valid inputs and the check keeps passing on them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module0/fuzz/ombel_nvm_check.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"

namespace ombel_test {
namespace {

namespace fs = std::filesystem;

TEST(FuzzSeedsTest, EverySeedPassesTheCheck) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module0/fuzz/corpus/nvm";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const ombel_fuzz::CheckResult result =
        ombel_fuzz::CheckNvmImage(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << entry.path().filename() << ": " << result.failure;
    ++seeds;
  }
  EXPECT_GE(seeds, 8);
}

}  // namespace
}  // namespace ombel_test
