// Replays the seed corpus of the part-list file reader's fuzz target: through
// the reader of an open file compared with the text parser, and through the
// real "fparts.txt" of the working directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sdk/oxa/fuzz/fparts_file_check.h"
#include "sim/temp_machine.h"

namespace {

namespace fs = std::filesystem;

// Seeds named "ok-*" load; seeds named "bad-*" are refused.
TEST(FlashPartsFileSeeds, ReplayEveryCorpusFile) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/fuzz/corpus/fparts_file";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  const fs::path previous = fs::current_path();
  const fs::path folder = sim::MakeTempDirectory("fparts-file-seeds-");
  fs::current_path(folder);
  int replayed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    const FpartsFileCheckResult result = CheckFpartsFile(text.data(), text.size());
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    if (name.rfind("ok-", 0) == 0) {
      EXPECT_EQ(result.status, 0u) << name;
      EXPECT_GT(result.rows, 0u) << name;
    } else if (name.rfind("bad-", 0) == 0) {
      EXPECT_NE(result.status, 0u) << name;
    }

    // The same text as "fparts.txt" gives the same outcome.
    fs::copy_file(entry.path(), "fparts.txt", fs::copy_options::overwrite_existing);
    std::uint32_t rows = 0;
    EXPECT_EQ(_OxaReadExternalFlashTable(nullptr, &rows), result.status) << name;
    EXPECT_EQ(rows, result.rows) << name;
    ++replayed;
  }
  fs::current_path(previous);
  fs::remove_all(folder);
  EXPECT_GE(replayed, 8);
}

}  // namespace
