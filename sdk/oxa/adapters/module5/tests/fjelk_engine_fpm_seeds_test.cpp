// Replays the FPM buffer corpus through its check: "fits-*" seeds choose a
// layout, "bad-*" seeds are refused with -16; none breaks the check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fuzz/skarv_fpm_check.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::pair<std::string, std::string>> EngineFpmSeeds() {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module5/fuzz/corpus/fpm";
  std::vector<std::pair<std::string, std::string>> seeds;
  EXPECT_TRUE(fs::is_directory(corpus)) << corpus;
  if (!fs::is_directory(corpus)) return seeds;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.emplace_back(entry.path().filename().string(),
                       std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
  }
  EXPECT_GE(seeds.size(), 8u);
  return seeds;
}

TEST(FjelkEngineFpmSeeds, CorpusFitsOrIsRefused) {
  for (const auto& [name, bytes] : EngineFpmSeeds()) {
    SCOPED_TRACE(name);
    const SkarvFpmCheckResult result =
        CheckSkarvFpm(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << result.failure;
    if (name.rfind("fits-", 0) == 0) EXPECT_EQ(result.status, SKARV_SUCCESS);
    if (name.rfind("bad-", 0) == 0) EXPECT_EQ(result.status, SKARV_ERR_INVALID_SIZE);
    if (name == "fits-tight-140288") EXPECT_EQ(result.pbles, 140288u);
    if (name == "fits-default-profile") EXPECT_EQ(result.pbles, 0x80000u);
  }
}

// Short input: the rest of the query buffer reads as zeros, no QP maximum,
// so the choice must still end.
TEST(FjelkEngineFpmSeeds, EmptyAndShortInputsEnd) {
  for (std::size_t n : {std::size_t{0}, std::size_t{7}, std::size_t{131}}) {
    SCOPED_TRACE(n);
    const std::vector<std::uint8_t> bytes(n, 0x11);
    const SkarvFpmCheckResult result = CheckSkarvFpm(bytes.data(), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << result.failure;
  }
}

}  // namespace
