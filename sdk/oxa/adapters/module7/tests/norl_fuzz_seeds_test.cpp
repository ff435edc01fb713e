// Replays the seed corpus of the 100G image fuzz target through its check,
// on the test machine's 100G function with a blank flash (as the fuzz
// target's own machine has it).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/fuzz/norl_image_check.h"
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

}  // namespace
}  // namespace norl_test
