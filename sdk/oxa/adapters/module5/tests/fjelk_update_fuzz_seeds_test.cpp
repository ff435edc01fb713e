// Replays the seed corpus of the 40G update fuzz target through its check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fuzz/fjelk_update_check.h"

namespace {

namespace fs = std::filesystem;

// Seeds named "ok-*" hold a Shadow RAM, so the update type is found;
// "bad-*" hold none, so nothing judges them good.
TEST(FjelkUpdateFuzzSeeds, Corpus) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module5/fuzz/corpus/update";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  fjelk_fuzz::Rig rig;
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    const FjelkUpdateCheckResult result =
        CheckFjelkUpdate(rig, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    if (name.rfind("ok-", 0) == 0) {
      EXPECT_TRUE(result.shadow_ram) << name;
      EXPECT_TRUE(result.typed) << name;
    }
    if (name.rfind("bad-", 0) == 0) {
      EXPECT_FALSE(result.shadow_ram) << name;
      EXPECT_FALSE(result.validated) << name;
    }
    ++seeds;
  }
  EXPECT_GE(seeds, 5);
}

}  // namespace
