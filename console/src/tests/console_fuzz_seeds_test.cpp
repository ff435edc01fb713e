// Replays the seed corpora of the console library's fuzz targets through
// their checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "console/src/fuzz/key_file_check.h"
#include "console/src/fuzz/wrap_text_check.h"

namespace console_fuzz_seeds_test {

namespace fs = std::filesystem;

// Maps each file name in the corpus folder to its raw bytes. A missing folder fails the calling
// test through a non-fatal check, as ASSERT macros cannot be used in a function that returns a
// value.
std::map<std::string, std::string> Seeds(const char* folder) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "console/src/fuzz/corpus" / folder;
  std::map<std::string, std::string> seeds;
  EXPECT_TRUE(fs::is_directory(corpus)) << corpus;
  // Needed because directory_iterator throws when the folder cannot be opened.
  if (!fs::is_directory(corpus)) return seeds;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    // Binary mode keeps line ends as stored, so the checks see the exact bytes of the seed.
    std::ifstream in(entry.path(), std::ios::binary);
    seeds[entry.path().filename().string()] =
        std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  return seeds;
}

// Points into the string without copying, so the string must outlive the use.
const std::uint8_t* Data(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

TEST(ConsoleFuzzSeeds, WrapTextCorpus) {
  const auto seeds = Seeds("wrap_text");
  // A lower bound, so seeds can be added here without touching the test.
  EXPECT_GE(seeds.size(), 8u);
  for (const auto& [name, bytes] : seeds) {
    const wrap_text_check::Result result = wrap_text_check::Check(Data(bytes), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
  }
  // Pins the line count too, since Check also reports no failure for inputs under two bytes.
  EXPECT_EQ(wrap_text_check::Check(Data(seeds.at("words.txt")), seeds.at("words.txt").size()).lines, 2);
  EXPECT_EQ(wrap_text_check::Check(Data(seeds.at("width-81.txt")), seeds.at("width-81.txt").size()).lines, 0);
}

TEST(ConsoleFuzzSeeds, KeyFileCorpus) {
  // Keys played before the playback ends, per seed.
  const std::map<std::string, int> played = {
      {"enter-a-up.txt", 3}, {"escape.txt", 1},  {"junk-line.txt", 1},
      {"zero.txt", 1},       {"above-511.txt", 1}, {"blanks-no-final-line-feed.txt", 2},
      {"long-line.txt", 0},  {"empty.txt", 0},   {"empty-line.txt", 0},
      {"negative.txt", 0},   {"digits-then-junk.txt", 0},
  };
  const auto seeds = Seeds("key_file");
  // Equal sizes, together with the name lookup below, make files and table match one to one.
  EXPECT_EQ(seeds.size(), played.size());
  for (const auto& [name, bytes] : seeds) {
    const key_file_check::Result result = key_file_check::Check(Data(bytes), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    // Stops the test before played.at would throw for an unlisted seed.
    ASSERT_EQ(played.count(name), 1u) << name;
    EXPECT_EQ(result.keys, played.at(name)) << name;
  }
}

}  // namespace console_fuzz_seeds_test
