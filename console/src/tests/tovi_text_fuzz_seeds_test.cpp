// Replays the seed corpora of the wildcard and hex-word fuzz targets through
// their checks, with the answer each seed stands for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "console/src/fuzz/hex_words_check.h"
#include "console/src/fuzz/wildcard_check.h"

namespace tovi_text_fuzz_seeds_test {

namespace fs = std::filesystem;

// Loads each corpus folder into a map from file name to raw bytes, runs every seed through the
// target's check and compares the result with a table keyed by the same names. The check must
// report no failure of its own, and its answer must match the table. The comparison runs both
// ways: a seed without a table entry stops the test, and an entry without a seed shows up in the
// final size check.
std::map<std::string, std::string> Seeds(const char* folder) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "console/src/fuzz/corpus" / folder;
  std::map<std::string, std::string> seeds;
  EXPECT_TRUE(fs::is_directory(corpus)) << corpus;
  // The expectation above does not stop the function, and iterating a missing directory would
  // throw. The empty map then fails the caller's minimum size check.
  if (!fs::is_directory(corpus)) return seeds;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    seeds[entry.path().filename().string()] =
        std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  return seeds;
}

const std::uint8_t* Data(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

TEST(TextFuzzSeeds, WildcardCorpus) {
  const auto seeds = Seeds("wildcard");
  ASSERT_GE(seeds.size(), 10u);
  // The answer each seed stands for.
  const std::map<std::string, bool> expected = {
      {"star_middle", true}, {"question_at_end", true}, {"negated", true},     {"case_folded", true},
      {"star_bound", false}, {"percent", true},         {"many_stars", false}, {"empty", true},
      {"high_bytes", true},  {"double_mark", true}};
  for (const auto& [name, bytes] : seeds) {
    const wildcard_check::Result result = wildcard_check::Check(Data(bytes), bytes.size());
    // A null failure means the check found nothing wrong; the text is streamed only when this
    // expectation fails.
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    const auto it = expected.find(name);
    // Fatal, because the next line dereferences the iterator.
    ASSERT_NE(it, expected.end()) << name << " has no expected answer";
    EXPECT_EQ(result.matched, it->second) << name;
  }
  // Names are unique in both maps and each seed was found in the table, so equal sizes mean that
  // no expected seed is absent.
  EXPECT_EQ(seeds.size(), expected.size());
}

TEST(TextFuzzSeeds, HexWordsCorpus) {
  const auto seeds = Seeds("hex_words");
  // The words each seed stands for; refused texts have none.
  struct Expected {
    // Needed beside the words: comment_only is accepted with no words, while tab is refused and
    // has no words either.
    bool refused;
    std::vector<std::uint16_t> words;
  };
  const std::map<std::string, Expected> expected = {
      {"two_words", {false, {0x1234, 0x5678}}},
      {"long_run", {false, {0x1234, 0x5678, 0xABCD}}},
      {"mixed", {false, {0xFFFF, 0x0000, 0xBEEF}}},
      {"comment_only", {false, {}}},
      {"tab", {true, {}}},
      {"open_comment", {true, {}}},
      {"short_run", {true, {}}},
      {"two_digits", {true, {}}},
      {"high_byte_comment", {true, {}}}};
  for (const auto& [name, bytes] : seeds) {
    const hex_words_check::Result result = hex_words_check::Check(Data(bytes), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    const auto it = expected.find(name);
    ASSERT_NE(it, expected.end()) << name << " has no expected answer";
    EXPECT_EQ(result.refused, it->second.refused) << name;
    EXPECT_EQ(result.words, it->second.words) << name;
  }
  // As for the wildcards, this catches a table entry whose seed file is gone.
  EXPECT_EQ(seeds.size(), expected.size());
}

}  // namespace tovi_text_fuzz_seeds_test
