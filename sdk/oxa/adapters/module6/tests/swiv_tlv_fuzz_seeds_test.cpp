// Replays the seeds of the TLV dispatch's fuzz target through its check:
// "ok-*" seeds reach one handler that returns 0, "skip-*" the terminator
// (0x7FFFFFFF), "bad-*" are refused with -2 before any handler; the switch
// manager's messages also reach the PF's own handlers, a VF's messages the
// PF's answers on a real PF, and a PF's messages the VF's handlers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sdk/oxa/adapters/module6/fuzz/swiv_tlv_check.h"

namespace {

TEST(SwivTlvFuzzSeeds, TlvCorpus) {
  namespace fs = std::filesystem;
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module6/fuzz/corpus/swiv_tlv";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    const swiv_tlv_fuzz::SwivTlvCheckResult r =
        swiv_tlv_fuzz::CheckSwivTlv(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(r.failure, nullptr) << name << ": " << r.failure;
    if (name.rfind("ok-", 0) == 0) {
      EXPECT_EQ(r.status, 0) << name;
      EXPECT_EQ(r.handled, 1u) << name;
    } else if (name.rfind("skip-", 0) == 0) {
      EXPECT_EQ(r.status, SWIV_NOT_SUPPORTED) << name;
      EXPECT_EQ(r.handled, 1u) << name;
    } else {
      EXPECT_EQ(r.status, SWIV_BAD_PARAMETER) << name;
      EXPECT_EQ(r.handled, 0u) << name;
    }
    // Self-test messages without a result attribute are answered once.
    const bool answered = name.find("selftest") != std::string::npos && name.find("result") == std::string::npos &&
                          name.rfind("ok-", 0) == 0;
    EXPECT_EQ(r.replies, answered ? 1u : 0u) << name;
    // The switch manager's messages as the PF's own handlers answer them.
    struct PfAnswer {
      const char* seed;
      std::int32_t status;
    };
    static const PfAnswer kPfAnswers[] = {{"ok-sm-lport-map", 0},           {"ok-sm-lport-map-hole", SWIV_BAD_PARAMETER},
                                          {"ok-sm-pvid", SWIV_BAD_PARAMETER}, {"ok-sm-pvid-in-map", 0},
                                          {"ok-sm-status", 0},              {"skip-sm-unknown-id", SWIV_NOT_SUPPORTED}};
    for (const PfAnswer& a : kPfAnswers)
      if (name == a.seed) EXPECT_EQ(r.pf_status, a.status) << name;
    // The VF's messages as the PF's own answers take them on a real PF, and
    // the PF's messages as the VF's handlers take them.
    struct OwnAnswer {
      const char* seed;
      std::int32_t status;
      std::uint32_t answers;  // messages the handlers enqueued
    };
    static const OwnAnswer kOwnAnswers[] = {
        {"ok-pf-msix", 0, 0},
        {"ok-pf-mac-vlan", 0, 0},
        {"ok-pf-lport-enable", 0, 1},                       // answered ready
        {"ok-pf-vlan-run-past-4095", SWIV_BAD_PARAMETER, 0},  // refused before any write
        {"ok-pf-selftest-flat", 0, 1},
        {"ok-vf-default-mac", 0, 0},
        {"ok-vf-ready", 0, 0},
        {"skip-vf-msix-unknown", SWIV_NOT_SUPPORTED, 0},
    };
    for (const OwnAnswer& a : kOwnAnswers)
      if (name == a.seed) {
        EXPECT_EQ(r.own_status, a.status) << name;
        EXPECT_EQ(r.own_answers, a.answers) << name;
      }
    ++seeds;
  }
  EXPECT_GE(seeds, 20);
}

}  // namespace
