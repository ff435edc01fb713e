// Replays the seed corpus of the switch image fuzz target through its check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module6/fuzz/swiv_image_check.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::pair<std::string, std::string>> SwivSeedFiles(const char* folder) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module6/fuzz/corpus" / folder;
  std::vector<std::pair<std::string, std::string>> seeds;
  EXPECT_TRUE(fs::is_directory(corpus)) << corpus;
  if (!fs::is_directory(corpus)) return seeds;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.emplace_back(entry.path().filename().string(),
                       std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
  }
  EXPECT_FALSE(seeds.empty());
  return seeds;
}

// Modules the lookup finds in each seed: a bank B cut short by the image's
// end is taken as far as it goes; a MAC module or a bank B at or past the
// end is not there, nor a MAC module with a size byte of 0 (the fuzzer's
// find: its MAC bytes are still preserved, into the image's copy only).
TEST(SwivFuzzSeeds, ImageCorpus) {
  const std::map<std::string, std::uint32_t> expected = {
      {"ok-factory-layout", 5},           {"ok-banks-moved", 5},
      {"bad-too-short", 0},               {"bad-bank-b-active", 5},
      {"edge-bank-b-cut-short", 5},       {"edge-mac-module-past-the-end", 4},
      {"edge-bank-b-at-the-end", 4},     {"edge-mac-size-byte-differs", 4},
  };
  swiv_test::SwivRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  for (const auto& [name, bytes] : SwivSeedFiles("image")) {
    const SwivImageCheckResult result =
        CheckSwivImage(rig.handle(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    const auto it = expected.find(name);
    ASSERT_NE(it, expected.end()) << "seed without an expectation: " << name;
    EXPECT_EQ(result.modules, it->second) << name;
  }
}

}  // namespace
