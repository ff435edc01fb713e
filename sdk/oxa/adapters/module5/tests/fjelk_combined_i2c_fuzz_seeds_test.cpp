// Replays the seed corpus of the combined I2C fuzz target through its check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fuzz/fjelk_combined_i2c_check.h"

namespace fjelk_combined_i2c_fuzz_seeds_test {
namespace {

namespace fs = std::filesystem;

// Seeds named "good-*" end in success, "rejected-*" in three rejections.
TEST(FjelkCombinedI2cFuzzSeeds, Corpus) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module5/fuzz/corpus/combined_i2c";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  fjelk_combined_i2c_fuzz::Rig rig;
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    const fjelk_combined_i2c_fuzz::CheckResult r = fjelk_combined_i2c_fuzz::CheckRead(rig, bytes.data(), bytes.size());
    EXPECT_EQ(r.failure, nullptr) << name << ": " << r.failure;
    if (name.rfind("good-", 0) == 0) EXPECT_EQ(r.status, OXA_SUCCESS) << name;
    if (name.rfind("rejected-", 0) == 0) {
      EXPECT_EQ(r.status, FJELK_OXA_I2C_FAILED) << name;
      EXPECT_EQ(r.attempts, 3) << name;
    }
    ++seeds;
  }
  EXPECT_GE(seeds, 6);
  // The check itself catches a read path that took a rejection for data.
  const std::uint8_t third[] = {0xBA, 0xDA, 0xBD, 0xBA, 0xDA, 0xBD, 0x00, 0x07, 0xF8};
  const fjelk_combined_i2c_fuzz::CheckResult r = fjelk_combined_i2c_fuzz::CheckRead(rig, third, sizeof third);
  EXPECT_EQ(r.value, 0x0007u);
  EXPECT_EQ(r.attempts, 3);
}

}  // namespace
}  // namespace fjelk_combined_i2c_fuzz_seeds_test
