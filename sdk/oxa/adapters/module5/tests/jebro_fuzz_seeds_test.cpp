// Replays the seeds of the Jebro section lookup's fuzz target through its
// check: "ok-*" seeds hold three sections, "bad-*" fewer, "edge-*" whatever
// lies inside.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sdk/oxa/adapters/module5/fuzz/jebro_sections_check.h"

namespace {

TEST(JebroFuzzSeeds, SectionCorpus) {
  namespace fs = std::filesystem;
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module5/fuzz/corpus/jebro_sections";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    const JebroSectionsCheckResult r =
        CheckJebroSections(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(r.failure, nullptr) << name << ": " << r.failure;
    if (name.rfind("ok-", 0) == 0) EXPECT_EQ(r.found, 3u) << name;
    if (name.rfind("bad-", 0) == 0) EXPECT_LT(r.found, 3u) << name;
    ++seeds;
  }
  EXPECT_GE(seeds, 6);
}

}  // namespace
