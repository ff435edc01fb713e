// Replays the seed corpus of the debug-mask fuzz target: the parser agrees
// with the rule on every seed; "ok-*" values set a mask, "bad-*" ones do not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sdk/oxa/src/winnt_wdm/library/fuzz/debug_mask_check.h"

namespace {

namespace fs = std::filesystem;

TEST(DebugMaskSeeds, ReplayEveryCorpusFile) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/src/winnt_wdm/library/fuzz/corpus/debug_mask";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  int replayed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string value =
        debug_mask_check::VariableValue(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());

    const char* failure = CheckDebugMask(value);
    EXPECT_EQ(failure, nullptr) << name << ": " << failure;
    setenv("TORQ_DEBUG_LOG", value.c_str(), 1);
    const BOOLEAN verdict = _OxaGetDebugMaskFromEnvironment(nullptr);
    unsetenv("TORQ_DEBUG_LOG");
    if (name.rfind("ok-", 0) == 0) {
      EXPECT_EQ(verdict, TRUE) << name;
    } else if (name.rfind("bad-", 0) == 0) {
      EXPECT_EQ(verdict, FALSE) << name;
    }
    ++replayed;
  }
  EXPECT_GE(replayed, 10);
}

}  // namespace
