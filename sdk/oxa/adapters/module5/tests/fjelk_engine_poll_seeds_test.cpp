// Replays the CQ and CCQ poll corpora through their checks: "good-*" seeds
// complete work without a refusal, "bad-*" seeds end in a refused entry;
// none breaks a check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fuzz/skarv_ccq_poll_check.h"
#include "sdk/oxa/adapters/module5/fuzz/skarv_cq_poll_check.h"

namespace {

namespace fs = std::filesystem;

// Reads a corpus folder into name and byte pairs, runs each one through the CQ or CCQ poll check,
// and compares the returned counters with what the seed's name promises. A few seeds named in full
// must also reach exact counts. A last test feeds runs of 0xFF and asks only that the checks
// report no failure.
std::vector<std::pair<std::string, std::string>> PollSeeds(const char* folder) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module5/fuzz/corpus" / folder;
  std::vector<std::pair<std::string, std::string>> seeds;
  EXPECT_TRUE(fs::is_directory(corpus)) << corpus;
  // EXPECT_TRUE does not stop the function, and directory_iterator would throw on a missing
  // folder, so the empty list is returned here.
  if (!fs::is_directory(corpus)) return seeds;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.emplace_back(entry.path().filename().string(),
                       std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
  }
  // Without this floor, an emptied folder would let the loops in the tests pass having checked
  // nothing.
  EXPECT_GE(seeds.size(), 8u);
  return seeds;
}

// Searching from position 0 makes this a prefix test: "bad-good-x" is not good.
bool PollGood(const std::string& name) { return name.rfind("good-", 0) == 0; }

TEST(FjelkEnginePollSeeds, CqCorpusCompletesOrRefuses) {
  for (const auto& [name, bytes] : PollSeeds("cq_poll")) {
    SCOPED_TRACE(name);
    const SkarvCqPollCheckResult result =
        CheckSkarvCqPoll(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // The streamed pointer is evaluated only when the expectation fails, so it is not null there.
    EXPECT_EQ(result.failure, nullptr) << result.failure;
    if (PollGood(name)) {
      EXPECT_GT(result.completions, 0u);
      EXPECT_EQ(result.refused, 0u);
    } else {
      EXPECT_EQ(result.refused, 1u);
    }
    // Names are compared whole, so renaming a seed silently drops its exact count.
    if (name == "good-three-sends-polled-with-post") EXPECT_EQ(result.completions, 3u);
    if (name == "good-receive-error-reports-three-wr-ids") {
      EXPECT_EQ(result.completions, 3u);
      EXPECT_EQ(result.errors, 2u);
    }
    if (name == "good-send-error-skips-fillers") EXPECT_EQ(result.completions, 4u);
    if (name == "good-full-without-post") EXPECT_EQ(result.completions, 3u);
  }
}

TEST(FjelkEnginePollSeeds, CcqCorpusTakesOnlyItsOwnCqpsEntries) {
  for (const auto& [name, bytes] : PollSeeds("ccq_poll")) {
    SCOPED_TRACE(name);
    const SkarvCcqPollCheckResult result =
        CheckSkarvCcqPoll(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << result.failure;
    if (PollGood(name)) {
      EXPECT_GT(result.taken, 0u);
      EXPECT_EQ(result.refused, 0u);
    } else {
      EXPECT_EQ(result.refused, 1u);
    }
    if (name == "good-two-entries") EXPECT_EQ(result.taken, 2u);
  }
}

TEST(FjelkEnginePollSeeds, EmptyAndShortInputsEnd) {
  // For length 0 the vector's data() may be a null pointer.
  for (std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{40}}) {
    SCOPED_TRACE(n);
    const std::vector<std::uint8_t> bytes(n, 0xFF);
    EXPECT_EQ(CheckSkarvCqPoll(bytes.data(), bytes.size()).failure, nullptr);
    EXPECT_EQ(CheckSkarvCcqPoll(bytes.data(), bytes.size()).failure, nullptr);
  }
}

}  // namespace
