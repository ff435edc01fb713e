// Replays the seed corpus of the machine folder fuzz target: each seed is
// laid out as a folder and loaded twice as a run loads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/fuzz/machine_folder_check.h"

namespace {

namespace fs = std::filesystem;

// TEST_TMPDIR, when set, wins over the system's temporary directory. Callers pass different names,
// giving folders such as machine-folder-replay and machine-folder-sizes, so the tests here do not
// work in one another's folders.
fs::path ScratchRoot(const std::string& name) {
  const char* tmp = std::getenv("TEST_TMPDIR");
  return fs::path(tmp != nullptr ? tmp : fs::temp_directory_path().string()) / ("machine-folder-" + name);
}

// A seed that cannot be opened comes back as an empty vector, without an error; a caller that
// depends on the seed has to check for that.
std::vector<std::uint8_t> ReadSeed(const std::string& name) {
  std::ifstream in(fs::path(TORQ_SOURCE_DIR) / "sim/fuzz/corpus/machine_folder" / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Seeds named "ok-*" load; seeds named "bad-*" are refused.
TEST(MachineFolderSeeds, ReplayEveryCorpusFile) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sim/fuzz/corpus/machine_folder";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  const fs::path root = ScratchRoot("replay");
  int ok = 0, bad = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    const std::vector<std::uint8_t> seed = ReadSeed(name);
    const MachineFolderCheckResult result = CheckMachineFolder(root, seed.data(), seed.size());
    // A refused seed must have a null failure too: refusal shows in loaded and error, while
    // failure reports that the check itself found something wrong.
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure << " (" << result.error << ")";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test. A
    // seed with neither prefix gets just the failure check above.
    if (name.rfind("ok-", 0) == 0) {
      EXPECT_TRUE(result.loaded) << name << ": " << result.error;
      EXPECT_NE(result.shape.find(" nvm "), std::string::npos) << name << ": " << result.shape;
      ++ok;
    } else if (name.rfind("bad-", 0) == 0) {
      EXPECT_FALSE(result.loaded) << name;
      ++bad;
    }
  }
  // Without these lower bounds an empty corpus, or one whose seeds were renamed, would pass with
  // nothing checked.
  EXPECT_GE(ok, 5);
  EXPECT_GE(bad, 5);
  std::error_code ec;
  fs::remove_all(root, ec);
}

// A refusal names the file and the reason, its outside text escaped.
TEST(MachineFolderSeeds, RefusalsNameTheReason) {
  const struct {
    const char* seed;
    // The last case has a doubled backslash: the message must hold the four printed characters
    // \x1B and not the escape byte itself.
    const char* shown;
  } cases[] = {
      {"bad-short-nvm", "holds 8000 bytes, expected 8192"},
      {"bad-long-nvm", "holds 4097 bytes, expected 4096"},
      {"bad-nvm-is-a-folder", "is not a regular file"},
      {"bad-nvm-outside-folder", "expected a plain file name beside machine.json"},
      {"bad-nvm-absolute-path", "expected a plain file name beside machine.json"},
      {"bad-nvm-name-control-character", "gen\\x1B[31m.nvm"},
  };
  const fs::path root = ScratchRoot("refusals");
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> seed = ReadSeed(c.seed);
    // Stops at a missing seed, which would otherwise be loaded as an empty one and refused for
    // some other reason.
    ASSERT_FALSE(seed.empty()) << c.seed;
    const MachineFolderCheckResult result = CheckMachineFolder(root, seed.data(), seed.size());
    EXPECT_FALSE(result.loaded) << c.seed;
    EXPECT_EQ(result.failure, nullptr) << c.seed << ": " << result.failure;
    EXPECT_NE(result.error.find(c.shown), std::string::npos) << c.seed << ": " << result.error;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

// The adapters' images have the sizes machine.json gives, and a run creates
// the missing ones at that size inside the folder.
TEST(MachineFolderSeeds, LoadedImagesHaveTheirFilesSizes) {
  const fs::path root = ScratchRoot("sizes");
  const std::vector<std::uint8_t> seed = ReadSeed("ok-two-adapters");
  const MachineFolderCheckResult result = CheckMachineFolder(root, seed.data(), seed.size());
  ASSERT_TRUE(result.loaded) << result.error;
  EXPECT_EQ(result.failure, nullptr) << result.failure;
  // The newline belongs to the searched text and makes the size exact; without it 4096 would also
  // match 40960.
  EXPECT_NE(result.shape.find("generic0@0:1:0.0 nvm generic0.nvm 4096\n"), std::string::npos) << result.shape;
  EXPECT_NE(result.shape.find("hosmi0@0:118:0.0 nvm hosmi0.nvm 8192\n"), std::string::npos) << result.shape;
  EXPECT_NE(result.shape.find("norlex0@0:120:0.0 nvm norlex0.nvm 65536\n"), std::string::npos) << result.shape;
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
