// Replays the seed corpus of the 1G manageability cookie fuzz target
// through its check, on a simulated Brenlo of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module0/fuzz/ombel_mng_cookie_check.h"

namespace ombel_mng_cookie_seeds_test {
namespace {

namespace fs = std::filesystem;

// Seeds named "ok-*" carry valid cookies, "bad-*" invalid ones (filtering
// stays on); the VLAN seed keeps the first cookie's VLAN 100.
TEST(OmbelMngCookieFuzzSeeds, Corpus) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module0/fuzz/corpus/mng_cookie";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  ombel_mng_cookie_fuzz::Rig rig;
  ASSERT_TRUE(rig.ready()) << "set-up status " << rig.setup() << ", ARC " << rig.hw.mac.arc_subsystem_ok;
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    const ombel_mng_cookie_fuzz::Result result = ombel_mng_cookie_fuzz::CheckCookie(rig, bytes.data(), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    if (name.rfind("ok-", 0) == 0) EXPECT_TRUE(result.valid_cookie) << name;
    if (name.rfind("bad-", 0) == 0) {
      EXPECT_FALSE(result.valid_cookie) << name;
      EXPECT_TRUE(result.filtering) << name;
    }
    if (name == "ok-valid-filtering-off-vlan") {
      EXPECT_FALSE(result.filtering);
      EXPECT_EQ(result.kept_vlan, 100);
    }
    if (name == "not-manageability-mode") EXPECT_FALSE(result.filtering);
    ++seeds;
  }
  EXPECT_GE(seeds, 5);
}

}  // namespace
}  // namespace ombel_mng_cookie_seeds_test
