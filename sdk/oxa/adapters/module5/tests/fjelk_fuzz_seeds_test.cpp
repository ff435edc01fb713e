// Replays the seed corpora of the 40G fuzz targets through their checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fuzz/fjelk_adminq_check.h"
#include "sdk/oxa/adapters/module5/fuzz/fjelk_image_check.h"

namespace {

namespace fs = std::filesystem;

// Reads each regular file of one corpus folder into a pair of name and bytes, and the two tests
// feed those pairs through the check functions of the fuzz targets. A null `failure` means that a
// seed passed, and the seed's file name decides which further counts are asserted. Each test keeps
// one rig for all its seeds, so one seed runs on the rig the previous one used.
std::vector<std::pair<std::string, std::string>> Seeds(const char* folder) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module5/fuzz/corpus" / folder;
  std::vector<std::pair<std::string, std::string>> seeds;
  EXPECT_TRUE(fs::is_directory(corpus)) << corpus;
  // The expectation above only records the failure, and iterating a missing directory would throw,
  // so the function leaves with an empty list.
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

const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// Seeds named "ok-*" hold modules beyond the Shadow RAM; "bad-*" hold none.
TEST(FjelkFuzzSeeds, ImageCorpus) {
  fjelk_fuzz::Rig rig;
  for (const auto& [name, bytes] : Seeds("image")) {
    const FjelkImageCheckResult result = CheckFjelkImage(rig, Bytes(bytes), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    if (name.rfind("ok-", 0) == 0) EXPECT_GE(result.modules, 2u) << name;
    if (name.rfind("bad-", 0) == 0) EXPECT_EQ(result.modules, 0u) << name;
    // A name containing "mb" promises an image of at least 4 << 20 = 4194304 bytes.
    if (name.find("mb") != std::string::npos) EXPECT_GE(result.image_size, 4u << 20) << name;
  }
}

TEST(FjelkFuzzSeeds, AdminQueueCorpus) {
  fjelk_fuzz::Rig rig(kAdminqShadowRamSizeCode);
  for (const auto& [name, bytes] : Seeds("adminq")) {
    const FjelkAdminqCheckResult result = CheckFjelkAdminq(rig, Bytes(bytes), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    if (name.rfind("no-faults", 0) == 0) {
      EXPECT_EQ(result.faults, 0u);
      EXPECT_EQ(result.open, OXA_SUCCESS);
    } else {
      EXPECT_GT(result.faults, 0u) << name;
    }
  }
}

}  // namespace
