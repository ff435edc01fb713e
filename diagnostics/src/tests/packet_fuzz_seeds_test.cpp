// Replays the seed corpora of the frame-parser and hex-file fuzz targets
// through their checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/src/fuzz/frame_parse_check.h"
#include "diagnostics/src/fuzz/hex_file_check.h"

// Named, so that its helpers stay apart from those of the files compiled
// with it in one batch.
namespace packet_fuzz_seeds_test {

namespace fs = std::filesystem;

std::vector<std::pair<std::string, std::string>> Seeds(const char* folder) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "diagnostics/src/fuzz/corpus" / folder;
  std::vector<std::pair<std::string, std::string>> seeds;
  EXPECT_TRUE(fs::is_directory(corpus)) << corpus;
  if (!fs::is_directory(corpus)) return seeds;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.emplace_back(entry.path().filename().string(),
                       std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
  }
  return seeds;
}

const std::uint8_t* Data(const std::string& text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

TEST(PacketFuzzSeeds, FrameParseCorpus) {
  const auto seeds = Seeds("frame_parse");
  EXPECT_GE(seeds.size(), 15u);
  int walked = 0;
  for (const auto& [name, bytes] : seeds) {
    const frame_parse_check::Result result = frame_parse_check::Check(Data(bytes), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    // Every seed but the short one is a frame whose headers end past 0.
    if (name != "short.bin") {
      EXPECT_GT(result.end, 0) << name;
      ++walked;
    }
  }
  EXPECT_GE(walked, 14);
}

TEST(PacketFuzzSeeds, HexFileCorpus) {
  const auto seeds = Seeds("hex_file");
  EXPECT_GE(seeds.size(), 6u);
  for (const auto& [name, bytes] : seeds) {
    const hex_file_check::Result result = hex_file_check::Check(Data(bytes), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    if (name == "no-digits.txt" || name == "empty.txt") EXPECT_EQ(result.bytes, 0u) << name;
    if (name == "long-packet.txt") EXPECT_EQ(result.bytes, 3u * 255) << name;
  }
}

}  // namespace packet_fuzz_seeds_test
