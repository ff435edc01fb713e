// Replays the receive-checks fuzz target's seeds through its check on a
// simulated 10G adapter in MAC loopback: a write-back left as the device
// made it gives the frame back unmarked and passing; a patched one is taken
// within the capacity, or not at all when its done bit is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "diagnostics/src/fuzz/rx_checks_check.h"
#include "diagnostics/src/tests/diag_engine_node.h"

namespace diag_rx_checks_fuzz_seeds_test {

namespace fs = std::filesystem;

class RxChecksSeedsTest : public DiagEngineNodeTest<DiagFamily::k10G> {};

TEST_F(RxChecksSeedsTest, EverySeedHoldsTheChecks) {
  MacLoopback();
  ASSERT_EQ(OxaSetRxDescriptorType(handle(), 1), OXA_SUCCESS);
  auto* model = dynamic_cast<sim::VarnModel*>(machine_->machine().FindFunction(0, 9, 0, 0)->model.get());
  ASSERT_NE(model, nullptr);
  VOSK_TXRX_PARAMETERS p = Parameters(1);
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "diagnostics/src/fuzz/corpus/rx_checks";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  struct Outcome {
    bool received;
    bool coalesced;
    bool matched;
  };
  // What the checks find in the seeds named here; the others only hold them.
  const std::map<std::string, Outcome> expected = {
      {"plain_tcp", {true, false, true}},
      {"plain_sctp", {true, false, true}},
      {"plain_other", {true, false, true}},
      {"long_frame", {true, false, true}},
      {"marked_coalesced", {true, true, true}},
      {"not_done", {false, false, false}},
  };
  std::size_t seeds = 0, named = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    const rx_checks_check::Result r = rx_checks_check::Check(
        machine_->machine(), model, node_, &p, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(r.failure, nullptr) << name << ": " << r.failure;
    EXPECT_LE(r.length, VOSK_RSC_RECEIVE_CAPACITY) << name;
    ++seeds;
    const auto it = expected.find(name);
    if (it == expected.end()) continue;
    ++named;
    EXPECT_EQ(r.received, it->second.received) << name;
    EXPECT_EQ(r.coalesced, it->second.coalesced) << name;
    EXPECT_EQ(r.matched, it->second.matched) << name;
  }
  EXPECT_GE(seeds, 10u);
  EXPECT_EQ(named, expected.size());
}

}  // namespace diag_rx_checks_fuzz_seeds_test
