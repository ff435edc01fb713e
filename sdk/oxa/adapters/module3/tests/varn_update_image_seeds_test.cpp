// Replays the seed corpus of the 10G update-image fuzz target: every seed
// passes its checks; the "ok-" images pass the device check and the "bad-"
// ones are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sdk/oxa/adapters/module3/fuzz/varn_update_image_check.h"

namespace {

namespace fs = std::filesystem;

TEST(VarnUpdateImageSeeds, ReplayEveryCorpusFile) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module3/fuzz/corpus/update_image";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  varn_update_fuzz::Rig rig;
  ASSERT_EQ(rig.open_status(), OXA_SUCCESS);
  int ok = 0;
  int bad = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const varn_update_fuzz::Result r = varn_update_fuzz::CheckUpdateImage(
        rig, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(r.failure, nullptr) << name << ": " << r.failure;
    if (name.rfind("ok-", 0) == 0) {
      EXPECT_EQ(r.status, OXA_SUCCESS) << name;
      ++ok;
    } else if (name.rfind("bad-", 0) == 0) {
      EXPECT_NE(r.status, OXA_SUCCESS) << name;
      ++bad;
    }
  }
  EXPECT_GE(ok, 2);
  EXPECT_GE(bad, 3);
}

// The check's "wrote to the flash" rule can fail: the rig counts a word
// written and committed through the SDK.
TEST(VarnUpdateImageSeeds, TheRigCountsEveryFlashWrite) {
  varn_update_fuzz::Rig rig;
  ASSERT_EQ(rig.open_status(), OXA_SUCCESS);
  const std::uint64_t before = rig.writes();
  std::uint16_t word = 0;
  ASSERT_EQ(OxaReadEeprom16(rig.handle(), 0x30, &word), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteEeprom16(rig.handle(), 0x30, static_cast<std::uint16_t>(word ^ 1)), OXA_SUCCESS);
  ASSERT_EQ(OxaUpdateEepromChecksum(rig.handle()), OXA_SUCCESS);
  EXPECT_GT(rig.writes(), before);
}

}  // namespace
