// Replays the seeds of the receive write-back fuzz target through its check
// on a PEP of the test rig: "ok-*" seeds are received whole, "none-*" never;
// some seeds also name the length the last receive gives and the error line
// the receive logs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "sdk/oxa/adapters/module6/fuzz/swiv_rxwb_check.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"

namespace {

TEST(SwivRxwbFuzzSeeds, WriteBackCorpus) {
  namespace fs = std::filesystem;
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module6/fuzz/corpus/swiv_rxwb";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  swiv_test::SwivRig rig;
  ASSERT_EQ(rig.Open(0, swiv_test::kSwivFlagsFlash | 0x80000000u), OXA_SUCCESS);
  ASSERT_EQ(OxaSetCurrentRxQueue(rig.handle(), 0), OXA_SUCCESS);
  struct Expected {
    std::uint32_t length;
    const char* line;  // logged by the last receive, or null
  };
  const std::map<std::string, Expected> named = {
      {"ok-plain-60", {60, nullptr}},
      {"ok-small-40", {40, "Length of the small packet = 40\n"}},
      {"ok-too-large", {15360, "Error: too large packet received (length = 16000)\n"}},
      {"ok-too-small", {12, "Error: too small packet received (length = 12)\n"}},
      {"ok-room-100", {100, nullptr}},
      {"ok-room-0", {0, nullptr}},
      {"ok-run", {128, "Length of the small packet = 70\n"}},
  };
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    rig.ClearLog();
    const swiv_rxwb_fuzz::SwivRxwbCheckResult r = swiv_rxwb_fuzz::CheckSwivRxWriteBacks(
        rig.handle(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(r.failure, nullptr) << name << ": " << r.failure;
    EXPECT_EQ(r.records, bytes.size() / swiv_rxwb_fuzz::kSwivRxwbRecord) << name;
    if (name.rfind("ok-", 0) == 0) EXPECT_EQ(r.received, r.records) << name;
    if (name.rfind("none-", 0) == 0) EXPECT_EQ(r.received, 0u) << name;
    const auto it = named.find(name);
    if (it != named.end()) {
      EXPECT_EQ(r.last_length, it->second.length) << name;
      if (it->second.line != nullptr) EXPECT_NE(rig.Log().find(it->second.line), std::string::npos) << name;
    }
    ++seeds;
  }
  EXPECT_GE(seeds, 12);
}

}  // namespace
