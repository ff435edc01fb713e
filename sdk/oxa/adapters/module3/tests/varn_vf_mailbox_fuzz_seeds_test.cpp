// Replays the seed corpus of the 10G VF mailbox fuzz target through its
// check, on a simulated controller of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module3/fuzz/varn_vf_mailbox_check.h"

namespace varn_vf_mailbox_seeds_test {
namespace {

namespace fs = std::filesystem;

// Seeds named "ok-*" change no answer: every request succeeds; "fail-*"
// drop or change the answer of every request so that each one fails.
TEST(VarnVfMailboxFuzzSeeds, Corpus) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module3/fuzz/corpus/vf_mailbox";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  varn_vf_mailbox_fuzz::Rig rig;
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    const varn_vf_mailbox_fuzz::Result result = varn_vf_mailbox_fuzz::CheckVfMailbox(rig, bytes.data(), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    EXPECT_GT(result.requests, 0u) << name;
    if (name.rfind("ok-", 0) == 0) EXPECT_EQ(result.succeeded, result.requests) << name;
    if (name.rfind("fail-", 0) == 0) {
      EXPECT_EQ(result.succeeded, 0u) << name;
      EXPECT_EQ(result.changed, result.requests) << name;
    }
    ++seeds;
  }
  EXPECT_GE(seeds, 4);
}

}  // namespace
}  // namespace varn_vf_mailbox_seeds_test
