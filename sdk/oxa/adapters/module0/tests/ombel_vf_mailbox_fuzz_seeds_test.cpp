// Replays the seed corpus of the 1G VF mailbox fuzz target through its
// check, on a simulated VF of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module0/fuzz/ombel_vf_mailbox_check.h"

namespace ombel_vf_mailbox_seeds_test {
namespace {

namespace fs = std::filesystem;

// Seeds named "ok-*" change no answer: every request that reports a status
// succeeds; "fail-*" drop or change the answer of every request so that
// each one fails.
TEST(OmbelVfMailboxFuzzSeeds, Corpus) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module0/fuzz/corpus/vf_mailbox";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  ombel_vf_mailbox_fuzz::Rig rig;
  ASSERT_TRUE(rig.ready());
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    const ombel_vf_mailbox_fuzz::Result result =
        ombel_vf_mailbox_fuzz::CheckVfMailbox(rig, bytes.data(), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    EXPECT_GT(result.requests, 0u) << name;
    if (name.rfind("ok-", 0) == 0) {
      EXPECT_GT(result.reporting, 0u) << name;
      EXPECT_EQ(result.succeeded, result.reporting) << name;
      EXPECT_EQ(result.changed, 0u) << name;
    }
    if (name.rfind("fail-", 0) == 0) {
      EXPECT_EQ(result.succeeded, 0u) << name;
      EXPECT_EQ(result.changed, result.requests) << name;
    }
    // Both address answers and the reset's were reached by their changes.
    if (name == "changed-words") EXPECT_EQ(result.changed, 3u) << name;
    ++seeds;
  }
  EXPECT_GE(seeds, 4);
}

}  // namespace
}  // namespace ombel_vf_mailbox_seeds_test
