// Replays the seeds of the PF/VF mailbox's fuzz target through its check:
// "open-*" seeds end with the mailbox open and no failed pass, "err-*" have
// at least one pass answered with an error header, the others only have to
// hold the check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sdk/oxa/adapters/module6/fuzz/swiv_mbx_check.h"

namespace {

TEST(SwivMbxFuzzSeeds, MailboxCorpus) {
  namespace fs = std::filesystem;
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module6/fuzz/corpus/swiv_mbx";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  swiv_mbx_fuzz::SwivMbxRig rig;
  ASSERT_NE(rig.hw(), nullptr);
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    const swiv_mbx_fuzz::SwivMbxCheckResult r =
        swiv_mbx_fuzz::CheckSwivMbx(rig, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(r.failure, nullptr) << name << ": " << r.failure;
    EXPECT_EQ(r.passes, bytes.size() / 36) << name;
    if (name.rfind("open-", 0) == 0) {
      EXPECT_EQ(r.final_state, SWIV_MBX_STATE_OPEN) << name;
      EXPECT_EQ(r.failed_passes, 0u) << name;
    }
    if (name.rfind("err-", 0) == 0) EXPECT_GE(r.failed_passes, 1u) << name;
    ++seeds;
  }
  EXPECT_GE(seeds, 8);
}

}  // namespace
