// Replays the seeds of the VPD walk's fuzz target through its check:
// "ok-<n>-*" seeds give PEP number n, "bad-*" none, "edge-*" whatever the
// walk makes of them within its bounds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sdk/oxa/adapters/module6/fuzz/swiv_vpd_check.h"

namespace {

TEST(SwivVpdFuzzSeeds, VpdCorpus) {
  namespace fs = std::filesystem;
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module6/fuzz/corpus/swiv_vpd";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  swiv_fuzz::SwivVpdRig rig;
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    const swiv_fuzz::SwivVpdCheckResult r =
        swiv_fuzz::CheckSwivVpd(rig, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(r.failure, nullptr) << name << ": " << r.failure;
    if (name.rfind("ok-", 0) == 0) {
      EXPECT_EQ(r.status, OXA_SUCCESS) << name;
      EXPECT_EQ(std::to_string(r.pep), name.substr(3, name.find('-', 3) - 3)) << name;
    }
    if (name.rfind("bad-", 0) == 0) EXPECT_EQ(r.status, 0xC86A0007u) << name;
    ++seeds;
  }
  EXPECT_GE(seeds, 10);
}

}  // namespace
