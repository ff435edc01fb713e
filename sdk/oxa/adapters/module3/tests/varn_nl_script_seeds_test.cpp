// Replays the seed corpus of the NL-script fuzz target through its check:
// every seed passes, and the seeds' names say how the NL PHY reset ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "sdk/oxa/adapters/module3/fuzz/varn_nl_script_check.h"

namespace {

namespace fs = std::filesystem;

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

varn_nl_script_fuzz::Result ReplayScript(const std::string& bytes) {
  return varn_nl_script_fuzz::CheckNlScript(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

const fs::path kScriptCorpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module3/fuzz/corpus/nl_script";

// "ok-*" end at their end marker, "bad-*" with VARN_ERR_PHY, "lookup-*"
// with the init-sequence lookup's refusal.
TEST(VarnNlScriptSeeds, CorpusPassesTheCheck) {
  ASSERT_TRUE(fs::is_directory(kScriptCorpus)) << kScriptCorpus;
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(kScriptCorpus)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const varn_nl_script_fuzz::Result r = ReplayScript(Bytes(entry.path()));
    EXPECT_EQ(r.failure, nullptr) << r.failure;
    if (name.rfind("ok-", 0) == 0) EXPECT_EQ(r.status, VARN_SUCCESS);
    if (name.rfind("bad-", 0) == 0) EXPECT_EQ(r.status, VARN_ERR_PHY);
    if (name.rfind("lookup-", 0) == 0) EXPECT_TRUE(r.status == VARN_ERR_SFP_NOT_SUPPORTED || r.status == VARN_ERR_PHY ||
                                                  r.status == VARN_ERR_SFP_NO_INIT_SEQ);
    ++seeds;
  }
  EXPECT_GE(seeds, 12);
}

TEST(VarnNlScriptSeeds, SeedAnswers) {
  struct Want {
    VARN_STATUS status;
    std::size_t writes;
    std::uint64_t delay_us;
  };
  const std::map<std::string, Want> wants = {
      {"ok-example", {VARN_SUCCESS, 2, 5000}},
      {"ok-shared-kind", {VARN_SUCCESS, 1, 0}},
      {"bad-data-off-image", {VARN_ERR_PHY, 2, 0}},
      {"bad-reset-stuck", {VARN_ERR_PHY, 0, 1'000'000}},
      {"lookup-no-module-entry", {VARN_ERR_SFP_NOT_SUPPORTED, 0, 0}},
      {"veto", {VARN_SUCCESS, 0, 0}},
  };
  for (const auto& [name, want] : wants) {
    SCOPED_TRACE(name);
    const varn_nl_script_fuzz::Result r = ReplayScript(Bytes(kScriptCorpus / name));
    EXPECT_EQ(r.failure, nullptr) << r.failure;
    EXPECT_EQ(r.status, want.status);
    EXPECT_EQ(r.script_writes, want.writes);
    EXPECT_EQ(r.delay_us, want.delay_us);
  }
}

// The check notices a walk that wraps: a script running to the last word of
// a full image must not succeed (the end marker at word 0 is the trap).
TEST(VarnNlScriptSeeds, FullImageWithoutEndFails) {
  std::string bytes = {5, 0};
  std::vector<std::uint16_t> w(0x10000, 0);
  w[0] = 0xFFFF;
  w[0x2B] = 0x40;
  w[0x41] = 5;
  w[0x42] = 0xFF00;
  w[0x43] = 0xFFFF;
  for (std::uint16_t x : w) {
    bytes.push_back(static_cast<char>(x & 0xFF));
    bytes.push_back(static_cast<char>(x >> 8));
  }
  const varn_nl_script_fuzz::Result r = ReplayScript(bytes);
  EXPECT_EQ(r.failure, nullptr) << r.failure;
  EXPECT_EQ(r.status, VARN_ERR_PHY);
}

}  // namespace
