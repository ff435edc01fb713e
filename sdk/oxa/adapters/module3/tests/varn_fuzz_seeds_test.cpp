// Replays the seed corpus of the 10G image fuzz target through its check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sdk/oxa/adapters/module3/fuzz/varn_image_check.h"

namespace {

namespace fs = std::filesystem;

// Seeds named "ok-*" get a checksum; "bad-*" do not.
TEST(VarnFuzzSeeds, ImageCorpus) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module3/fuzz/corpus/image";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    // Binary mode keeps the seed's bytes exactly as stored, with no newline translation.
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    const varn_fuzz::ImageCheckResult result =
        varn_fuzz::CheckVarnImage(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // A null failure means the check passed. The message is built only when this expectation
    // fails, and by then the pointer is not null.
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    if (name.rfind("ok-", 0) == 0) {
      EXPECT_TRUE(result.checksum_computed) << name;
    }
    if (name.rfind("bad-", 0) == 0) {
      EXPECT_FALSE(result.checksum_computed) << name;
    }
    ++seeds;
  }
  // Without a lower bound, an empty corpus directory would let the loop run zero times and the
  // test pass.
  EXPECT_GE(seeds, 4);
}

TEST(VarnFuzzSeeds, SectionedImageSelectsBlocks) {
  const fs::path seed = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module3/fuzz/corpus/image/ok-mendo-sections";
  std::ifstream in(seed, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const varn_fuzz::ImageCheckResult result =
      varn_fuzz::CheckVarnImage(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // Only the block count is examined here, since ImageCorpus already replays this seed for
  // failures and its checksum. A count of zero would mean that the seed no longer exercises the
  // block selection.
  EXPECT_GT(result.blocks, 0);
}

}  // namespace
