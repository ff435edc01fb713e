// Replays the seed corpus of the norlex admin-queue and NVM fuzz target
// through its check, on a machine of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module8/fuzz/norlex_nvm_check.h"

namespace norlex_nvm_test {
namespace {

namespace fs = std::filesystem;

// Seeds named "ok-*" change no answer: every operation succeeds; "fail-*"
// refuse a command every operation needs (or its completion event), and
// every operation fails; the others change answers in other ways.
TEST(NorlexNvmFuzzSeeds, Corpus) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module8/fuzz/corpus/nvm";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  norlex_fuzz::Rig rig;
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    const norlex_nvm_fuzz::CheckResult result = norlex_nvm_fuzz::CheckNvm(rig, bytes.data(), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    EXPECT_GT(result.operations, 0u) << name;
    if (name.rfind("ok-", 0) == 0) EXPECT_EQ(result.succeeded, result.operations) << name;
    if (name.rfind("fail-", 0) == 0) {
      EXPECT_EQ(result.succeeded, 0u) << name;
      EXPECT_EQ(result.fired, result.operations) << name;
    }
    ++seeds;
  }
  EXPECT_GE(seeds, 6);
}

}  // namespace
}  // namespace norlex_nvm_test
