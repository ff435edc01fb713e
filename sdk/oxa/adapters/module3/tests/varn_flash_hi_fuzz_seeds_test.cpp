// Replays the seed corpus of the 10G host-interface flash fuzz target
// through its check, on a simulated Mendo adapter of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module3/fuzz/varn_flash_hi_check.h"

namespace varn_flash_hi_seeds_test {
namespace {

namespace fs = std::filesystem;

// Seeds named "ok-*" change no reply: every operation succeeds; "fail-*"
// make a reply of every operation malformed or refused, and every
// operation fails.
TEST(VarnFlashHiFuzzSeeds, Corpus) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module3/fuzz/corpus/flash_hi";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  varn_flash_hi_fuzz::Rig rig;
  ASSERT_EQ(rig.open_status(), OXA_SUCCESS);
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    const varn_flash_hi_fuzz::Result result = varn_flash_hi_fuzz::CheckFlashHi(rig, bytes.data(), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    EXPECT_GT(result.operations, 0u) << name;
    if (name.rfind("ok-", 0) == 0) EXPECT_EQ(result.succeeded, result.operations) << name;
    if (name.rfind("fail-", 0) == 0) {
      EXPECT_EQ(result.succeeded, 0u) << name;
      EXPECT_GE(result.patched, result.operations) << name;
    }
    ++seeds;
  }
  EXPECT_GE(seeds, 5);
}

}  // namespace
}  // namespace varn_flash_hi_seeds_test
