// Replays the seed corpus of the logarithm fuzz target through its check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "diagnostics/src/fuzz/ieee_log_check.h"

namespace ieee_log_fuzz_seeds_test {

namespace fs = std::filesystem;

TEST(IeeeLogFuzzSeeds, LogCorpus) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "diagnostics/src/fuzz/corpus/ieee_log";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  std::map<std::string, std::int32_t> steps;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const ieee_log_check::Result result =
        ieee_log_check::Check(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    steps[name] = result.steps;
  }
  EXPECT_GE(steps.size(), 12u);
  // Reduction rounds of a seed's first value.
  EXPECT_EQ(steps["1e300.bin"], 691);
  EXPECT_EQ(steps["denormal.bin"], 745);
  EXPECT_EQ(steps["infinities.bin"], 800);
  EXPECT_EQ(steps["one.bin"], 1);
  // Seven bytes: the eighth, the sign and top exponent byte, is zero.
  EXPECT_EQ(steps["short-tail.bin"], 699);
}

// The check itself tells a wrong logarithm from a right one.
TEST(IeeeLogFuzzSeeds, CheckAgreementBounds) {
  EXPECT_TRUE(ieee_log_check::Agrees(2.0 * (1 + 5e-10), 2.0));
  EXPECT_FALSE(ieee_log_check::Agrees(2.0 * (1 + 2e-9), 2.0));
  EXPECT_TRUE(ieee_log_check::Agrees(5e-13, 0.0));
  EXPECT_FALSE(ieee_log_check::Agrees(2e-12, 0.0));
}

}  // namespace ieee_log_fuzz_seeds_test
