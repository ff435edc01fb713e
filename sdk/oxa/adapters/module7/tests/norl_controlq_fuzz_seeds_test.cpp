// Replays the seed corpus of the 100G control-queue fuzz target through its
// check, on the test machine's controller opened for transmit/receive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/fuzz/norl_controlq_check.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"

namespace norl_test {
namespace {

namespace fs = std::filesystem;

class NorlControlqFuzzSeeds : public NorlModelAdapterTest {};

// Seeds named "ok-*" leave every answer as the firmware made it: every
// command succeeds; "fail-*" make every answer fail; "long-*" give replies
// longer than the caller's buffer, which are refused; "late" answers one
// command too late.
TEST_F(NorlControlqFuzzSeeds, Corpus) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module7/fuzz/corpus/controlq";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  ASSERT_EQ(Open(norl_rx_fuzz::kTrafficFlags), OXA_SUCCESS) << Log();
  OxaSetDebugPrintMask(0);
  norl_rx_fuzz::Port rig(handle_, *model_);
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    const norl_controlq_fuzz::CheckResult result =
        norl_controlq_fuzz::CheckControlQueue(rig, bytes.data(), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    EXPECT_GT(result.commands, 0u) << name;
    if (name.rfind("ok-", 0) == 0) EXPECT_EQ(result.succeeded, result.commands) << name;
    if (name.rfind("fail-", 0) == 0) EXPECT_EQ(result.succeeded, 0u) << name;
    // A late answer, then one in time: the first times out, the second
    // succeeds (the late one is not taken for it).
    if (name.rfind("late", 0) == 0) {
      EXPECT_EQ(result.timed_out, 1u) << name;
      EXPECT_EQ(result.succeeded, 1u) << name;
    }
    if (name.rfind("long-", 0) == 0) {
      EXPECT_EQ(result.refused_long, result.commands) << name;
      EXPECT_EQ(result.succeeded, 0u) << name;
    }
    ++seeds;
  }
  EXPECT_GE(seeds, 6);
}

}  // namespace
}  // namespace norl_test
