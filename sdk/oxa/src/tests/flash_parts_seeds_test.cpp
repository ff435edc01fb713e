// Replays the seed corpus of the part-list fuzz target through the parser.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sdk/oxa/fuzz/fparts_check.h"

namespace {

namespace fs = std::filesystem;

// Seeds named "ok-*" load; seeds named "bad-*" are refused.
TEST(FlashPartsSeeds, ReplayEveryCorpusFile) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/fuzz/corpus/fparts";
  // Stops here if the folder is missing, because directory_iterator would throw on it.
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  int replayed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    // Binary mode keeps line endings as stored, so the parser gets the exact bytes of the seed.
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    const FpartsCheckResult result = CheckFpartsText(text.data(), text.size());
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    // rfind with position 0 matches at the start of the name alone. A seed with neither prefix is
    // still replayed, but just has to come back without a failure text.
    if (name.rfind("ok-", 0) == 0) {
      EXPECT_EQ(result.status, 0u) << name;
    } else if (name.rfind("bad-", 0) == 0) {
      EXPECT_NE(result.status, 0u) << name;
    }
    ++replayed;
  }
  // Without this an empty corpus folder would pass, as the loop would have checked nothing.
  EXPECT_GT(replayed, 0);
}

}  // namespace
