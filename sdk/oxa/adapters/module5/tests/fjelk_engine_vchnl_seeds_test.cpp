// Replays the virtual-channel corpus through its check: no seed breaks the
// channel's rules, and each named seed gets the answers its messages ask
// for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fuzz/skarv_vchnl_check.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"

namespace {

namespace fs = std::filesystem;

// Feeds every file of the corpus directory to CheckSkarvVchnl on one opened adapter, which all
// seeds share in whatever order the directory yields them. Each seed must report no failure and at
// least one message. A seed whose file name is in the table must also match its four values.
struct VchnlSeedWant {
  std::uint32_t responses;
  std::int16_t last_status;
  std::uint32_t refused;
  std::uint32_t vf_devices;
};

TEST(FjelkEngineVchnlSeeds, CorpusKeepsTheChannelRules) {
  fjelk_test::ModuleRig rig({{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}});
  ASSERT_EQ(rig.Open(0x68001820), OXA_SUCCESS) << rig.Log();
  // Values follow the struct's order. In thirty-three-vfs, 32 VFs take the records and the one
  // response is the no-memory status. A short header counts as refused with no response, while
  // oversize-545 is both refused and answered.
  const std::map<std::string, VchnlSeedWant> want = {
      {"version-request", {1, 0, 0, 0}},
      {"hmc-function-then-done", {1, 0, 1, 1}},
      {"hmc-function-error", {1, SKARV_ERR_CQP_COMPL_ERROR, 1, 0}},
      {"hmc-function-asked-twice-drops-the-next", {2, 0, 1, 1}},
      {"add-without-record", {0, 0, 0, 0}},
      {"add-and-delete-works", {3, 0, 1, 1}},
      {"add-type-fifteen", {2, SKARV_ERR_INVALID_SIZE, 2, 1}},
      {"short-range-request", {2, SKARV_ERR_INVALID_SIZE, 2, 1}},
      {"oversize-545", {1, SKARV_ERR_INVALID_SIZE, 1, 0}},
      {"short-header", {0, 0, 1, 0}},
      {"empty-message", {0, 0, 1, 0}},
      {"unknown-op-5", {2, SKARV_ERR_BAD_OPCODE, 1, 1}},
      {"statistics", {2, 0, 1, 1}},
      {"thirty-three-vfs", {1, SKARV_ERR_NO_MEMORY, 0, 32}},
  };
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module5/fuzz/corpus/vchnl";
  // Iterating a missing directory would throw, so the test stops here first.
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  std::size_t seen = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const SkarvVchnlCheckResult result =
        CheckSkarvVchnl(rig.handle(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // The message is streamed only when the comparison fails, so the pointer is not null there.
    EXPECT_EQ(result.failure, nullptr) << result.failure;
    EXPECT_GT(result.messages, 0u);
    auto it = want.find(name);
    // Seeds outside the table are held to the two checks above only.
    if (it == want.end()) continue;
    ++seen;
    EXPECT_EQ(result.responses, it->second.responses);
    EXPECT_EQ(result.last_status, it->second.last_status);
    EXPECT_EQ(result.refused, it->second.refused);
    EXPECT_EQ(result.vf_devices, it->second.vf_devices);
  }
  // Catches a table entry whose seed file was renamed or removed, which the loop alone would pass
  // over.
  EXPECT_EQ(seen, want.size());
}

}  // namespace
