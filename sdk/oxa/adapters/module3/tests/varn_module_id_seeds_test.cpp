// Replays the seed corpus of the module-identification fuzz target through
// its check: every seed passes the check, and the seeds' names say what the
// identification and the init-sequence walk must answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "sdk/oxa/adapters/module3/fuzz/varn_module_id_check.h"

namespace {

namespace fs = std::filesystem;

varn_module_id_fuzz::Result Replay(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return varn_module_id_fuzz::CheckModuleId(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

const fs::path kCorpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module3/fuzz/corpus/module_id";

// "ok-*" modules are accepted and find their init sequence; "refused-*" are
// not supported; "absent-*" count as no module.
TEST(VarnModuleIdSeeds, CorpusPassesTheCheck) {
  ASSERT_TRUE(fs::is_directory(kCorpus)) << kCorpus;
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(kCorpus)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const varn_module_id_fuzz::Result r = Replay(entry.path());
    EXPECT_EQ(r.failure, nullptr) << r.failure;
    if (name.rfind("ok-", 0) == 0) {
      EXPECT_EQ(r.status, VARN_SUCCESS);
      EXPECT_EQ(r.init_status, VARN_SUCCESS);
      EXPECT_NE(r.layer, 0u);
    }
    if (name.rfind("refused-", 0) == 0) EXPECT_EQ(r.status, VARN_ERR_SFP_NOT_SUPPORTED);
    if (name.rfind("absent-", 0) == 0) EXPECT_EQ(r.status, VARN_ERR_SFP_NOT_PRESENT);
    ++seeds;
  }
  EXPECT_GE(seeds, 15);
}

TEST(VarnModuleIdSeeds, EdgeSeeds) {
  struct Want {
    VARN_STATUS status;
    std::uint32_t sfp_type;
    VARN_STATUS init_status;
  };
  const std::map<std::string, Want> wants = {
      {"edge-byte60-fails", {VARN_SUCCESS, VARN_SFP_UNKNOWN, VARN_ERR_SFP_NOT_SUPPORTED}},
      {"edge-qsfp-implicit-active", {VARN_SUCCESS, 7, VARN_SUCCESS}},
      {"edge-sulvek-no-da-cable", {VARN_SUCCESS, 0, VARN_ERR_SFP_NOT_SUPPORTED}},
      {"edge-list-without-end", {VARN_SUCCESS, 5, VARN_ERR_PHY}},
      {"edge-entry-without-data", {VARN_SUCCESS, 6, VARN_ERR_SFP_NOT_SUPPORTED}},
      {"ok-sx-sr-dual-port1", {VARN_SUCCESS, 6, VARN_SUCCESS}},
      {"absent-oui-unreadable", {VARN_ERR_SFP_NOT_PRESENT, VARN_SFP_NOT_PRESENT, VARN_ERR_SFP_NOT_PRESENT}},
  };
  for (const auto& [name, want] : wants) {
    SCOPED_TRACE(name);
    const varn_module_id_fuzz::Result r = Replay(kCorpus / name);
    EXPECT_EQ(r.failure, nullptr) << r.failure;
    EXPECT_EQ(r.status, want.status);
    EXPECT_EQ(r.sfp_type, want.sfp_type);
    EXPECT_EQ(r.init_status, want.init_status);
  }
}

// The check itself notices what it exists for: a stale byte 60.
TEST(VarnModuleIdSeeds, CheckRejectsAnOutOfListAnswer) {
  // Options: port 0, the byte-60 read fails; an active cable whose byte 60 says limiting.
  std::string bytes(2 + 61, '\0');
  bytes[0] = 0x40;
  bytes[1] = 60;
  bytes[2 + 0] = 3;
  bytes[2 + 8] = 0x08;
  bytes[2 + 60] = 0x04;
  const auto r =
      varn_module_id_fuzz::CheckModuleId(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  EXPECT_EQ(r.failure, nullptr);
  EXPECT_EQ(r.sfp_type, VARN_SFP_UNKNOWN);
}

}  // namespace
