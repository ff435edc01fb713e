// Replays the seed corpus of the driver-information fuzz target: every check
// holds; "*-ok-*" seeds are looked up with success, "*-bad-*" ones are not;
// "version-*" seeds are about the driver file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sdk/oxa/src/winnt_wdm/library/fuzz/driver_info_check.h"

namespace {

namespace fs = std::filesystem;

TEST(DriverInfoSeeds, ReplayEveryCorpusFile) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/src/winnt_wdm/library/fuzz/corpus/driver_info";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  driver_info_check::Rig rig;
  ASSERT_TRUE(rig.started());
  int replayed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    testing::internal::CaptureStdout();  // the version mismatch report
    const driver_info_check::Result r =
        CheckDriverInfo(rig, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.failure, nullptr) << name << ": " << r.failure;
    if (name.rfind("version-", 0) == 0) {
      EXPECT_EQ(r.version_right, name.find("-ok-") != std::string::npos) << name;
    } else {
      EXPECT_TRUE(r.version_right) << name;
      if (name.find("-ok-") != std::string::npos) EXPECT_EQ(r.status, OXA_SUCCESS) << name;
      if (name.find("-bad-") != std::string::npos) EXPECT_NE(r.status, OXA_SUCCESS) << name;
    }
    ++replayed;
  }
  EXPECT_GE(replayed, 15);
}

}  // namespace
