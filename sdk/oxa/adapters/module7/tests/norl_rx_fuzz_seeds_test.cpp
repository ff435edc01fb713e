// Replays the seed corpus of the 100G receive fuzz target through its check,
// on the test machine's controller opened for transmit/receive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/fuzz/norl_rx_check.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"

namespace norl_test {
namespace {

namespace fs = std::filesystem;

class NorlRxFuzzSeeds : public NorlModelAdapterTest {};

// Seeds named "plain-*" leave the write-backs as written: every frame is
// taken and received; "notdone-*" take the done bit away: none is received.
TEST_F(NorlRxFuzzSeeds, Corpus) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module7/fuzz/corpus/rx";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  ASSERT_EQ(Open(norl_rx_fuzz::kTrafficFlags), OXA_SUCCESS) << Log();
  OxaSetDebugPrintMask(0);
  norl_rx_fuzz::Port rig(handle_, *model_);
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    const norl_rx_fuzz::CheckResult result =
        norl_rx_fuzz::CheckReceive(rig, bytes.data(), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    EXPECT_GT(result.frames, 0u) << name;
    if (name.rfind("plain-", 0) == 0) EXPECT_EQ(result.received, result.frames) << name;
    if (name.rfind("notdone-", 0) == 0) EXPECT_EQ(result.received, 0u) << name;
    ++seeds;
  }
  EXPECT_GE(seeds, 8);
}

}  // namespace
}  // namespace norl_test
