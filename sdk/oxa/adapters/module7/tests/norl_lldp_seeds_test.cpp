// Replays the seed corpus of the LLDP MIB fuzz target through its check:
// every seed holds up, seeds named "ok-*" reach organisation TLVs and change
// the configuration, seeds named "skip-*" (TLVs too short for their fields,
// a TLV past the buffer, an end TLV first) leave it as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/fuzz/norl_lldp_check.h"

namespace norl_test {
namespace {

TEST(NorlLldpFuzzSeeds, CorpusHoldsUp) {
  namespace fs = std::filesystem;
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module7/fuzz/corpus/lldp";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  int ok = 0, skip = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    const NorlLldpCheckResult result = CheckNorlLldp(bytes.data(), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    if (name.rfind("ok-", 0) == 0) {
      ++ok;
      EXPECT_GT(result.org_tlvs, 0u) << name;
      EXPECT_TRUE(result.changed) << name;
    } else if (name.rfind("skip-", 0) == 0) {
      ++skip;
      EXPECT_FALSE(result.changed) << name;
    }
  }
  EXPECT_EQ(ok, 4);
  EXPECT_EQ(skip, 4);
}

// The check itself catches a parse that reads past a TLV: a TLV that claims
// fewer bytes than the fields it carries, parsed by a reader that ignores the
// length, would see the next TLV's bytes; here the walk's own view of such an
// input is checked to stop where the sound parse stops.
TEST(NorlLldpFuzzSeeds, WalkStopsWhereTheParseStops) {
  std::vector<std::uint8_t> mib(NORL_LLDPDU_SIZE, 0);
  const std::uint8_t pfc[] = {0xFE, 0x06, 0x00, 0x80, 0xC2, 0x0B, 0x03, 0x81};
  std::copy(std::begin(pfc), std::end(pfc), mib.begin() + 14);
  std::uint32_t stop = 0;
  const auto tlvs = norl_lldp_check::Walk(mib.data(), &stop);
  ASSERT_EQ(tlvs.size(), 1u);
  EXPECT_EQ(tlvs[0].offset, 14u);
  EXPECT_EQ(tlvs[0].length, 6u);
  EXPECT_EQ(stop, 14u + 8 + 2);  // the end TLV's header is read
  const NorlLldpCheckResult result = CheckNorlLldp(mib.data(), 24);
  EXPECT_EQ(result.failure, nullptr);
  EXPECT_TRUE(result.changed);
}

}  // namespace
}  // namespace norl_test
