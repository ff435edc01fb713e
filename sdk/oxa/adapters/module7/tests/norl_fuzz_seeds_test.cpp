// Replays the seed corpora of the 100G fuzz targets through their checks:
// the image target's on the test machine's 100G function with a blank flash
// (as the fuzz target's own machine has it), the two package targets' on
// their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/fuzz/norl_image_check.h"
#include "sdk/oxa/adapters/module7/fuzz/norl_pkg_check.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"

namespace norl_test {
namespace {

namespace fs = std::filesystem;

std::vector<std::pair<std::string, std::string>> Seeds() {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module7/fuzz/corpus/image";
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

class NorlFuzzSeeds : public NorlModuleTest {};

// Seeds named "ok-*" hold all four modules; "bad-*" hold none.
TEST_F(NorlFuzzSeeds, ImageCorpus) {
  dev().SetRegister(0xB6108, 0);
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  SetLogMask(0);
  for (const auto& [name, bytes] : Seeds()) {
    const NorlImageCheckResult result =
        CheckNorlImage(handle(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    if (name.rfind("ok-", 0) == 0) {
      EXPECT_EQ(result.modules, 4u) << name;
    }
    if (name.rfind("bad-", 0) == 0) {
      EXPECT_EQ(result.modules, 0u) << name;
    }
  }
}

// The seed corpora of the two package fuzz targets hold up under their checks,
// and the good seeds reach the walks.
TEST(NorlPkgFuzzSeeds, BothCorpora) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module7/fuzz/corpus";
  int good = 0;
  for (const char* corpus : {"pkg", "pkg_info"}) {
    ASSERT_TRUE(fs::is_directory(root / corpus)) << corpus;
    for (const fs::directory_entry& entry : fs::directory_iterator(root / corpus)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      const std::string name = entry.path().filename().string();
      const NorlPkgCheckResult result = std::string(corpus) == "pkg" ? CheckNorlPackage(bytes.data(), bytes.size())
                                                                     : CheckNorlPackageInfo(bytes.data(), bytes.size());
      EXPECT_EQ(result.failure, nullptr) << corpus << "/" << name << ": " << result.failure;
      // Seeds named ok-* pass validation (their insides may still be bad).
      EXPECT_EQ(result.verified, name.rfind("ok-", 0) == 0) << corpus << "/" << name;
      if (name == "ok-typical") EXPECT_EQ(result.sections, 9u) << corpus;
      good += result.verified ? 1 : 0;
    }
  }
  EXPECT_EQ(good, 6);
}

}  // namespace
}  // namespace norl_test
