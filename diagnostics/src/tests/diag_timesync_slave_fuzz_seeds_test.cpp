// Replays the time-sync slave fuzz target's seeds through its check on a
// simulated 1G adapter with a 1588 clock; the seeds of whole exchanges move
// the clock (unless it only measures), the others leave it alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "diagnostics/src/fuzz/timesync_slave_check.h"
#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/voskapi_traffic.h"

namespace diag_timesync_slave_fuzz_seeds_test {

namespace fs = std::filesystem;

inline constexpr char kClock[] = R"({"timesync": {"offset_ns": 5000}})";
constexpr std::uint32_t kTimeSyncOffload = 0x10000;

class TimeSyncSlaveSeedsTest : public DiagLoopbackNodeTest<kDiagPembrixDeviceId, 1, kClock> {};

TEST_F(TimeSyncSlaveSeedsTest, EverySeedHoldsTheChecks) {
  ASSERT_EQ(OxaStartAdapter(handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaSetOffloadMode(handle(), kTimeSyncOffload), OXA_SUCCESS);
  ASSERT_EQ(OxaSetTransmitUnit(handle(), TRUE), OXA_SUCCESS);
  ASSERT_EQ(OxaSetReceiveUnit(handle(), TRUE), OXA_SUCCESS);
  std::int32_t stop = 0;
  ASSERT_TRUE(VoskWaitForLink(node_, &stop, 0));
  auto* model = dynamic_cast<sim::TolvaModel*>(machine_->machine().FindFunction(0, 6, 0, 0)->model.get());
  ASSERT_NE(model, nullptr);
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "diagnostics/src/fuzz/corpus/timesync_slave";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  struct Outcome {
    bool exchanged;
    bool adjusted;
    std::uint32_t samples;   // left over (each AdjustmentSamples of them steer the frequency); kAny: not checked
  };
  constexpr std::uint32_t kAny = 0xFFFFFFFF;
  // What the slave does with the seeds named here; the others only hold the checks.
  const std::map<std::string, Outcome> expected = {
      {"exchange", {true, true, 0}},
      {"exchange_one_sample", {true, true, 0}},
      {"exchange_three_samples", {true, true, kAny}},
      {"no_clock_adjust", {true, false, 1}},
      {"follow_up_seven_stamp_bytes", {false, false, 0}},
      {"follow_up_without_stamp", {false, false, 0}},
      {"follow_up_other_sequence", {false, false, 0}},
      {"delay_response_without_sync", {false, false, 0}},
      {"sync_twice", {false, false, 0}},
  };
  std::size_t seeds = 0, named = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    const timesync_slave_check::Result r = timesync_slave_check::Check(
        machine_->machine(), model, node_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(r.failure, nullptr) << name << ": " << r.failure;
    ++seeds;
    const auto it = expected.find(name);
    if (it == expected.end()) continue;
    ++named;
    EXPECT_EQ(r.exchanged, it->second.exchanged) << name;
    EXPECT_EQ(r.adjusted, it->second.adjusted) << name;
    if (it->second.samples != kAny) EXPECT_EQ(r.samples, it->second.samples) << name;
  }
  EXPECT_GE(seeds, 14u);
  EXPECT_EQ(named, expected.size());
}

}  // namespace diag_timesync_slave_fuzz_seeds_test
