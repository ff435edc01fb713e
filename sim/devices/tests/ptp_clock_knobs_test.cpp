// The 1588 clock knobs of the 1G and 10G models: each port's clock reads its
// offset at power-up and runs off the virtual clock by its rate; the knobs
// come from the machine description and bad values are refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sim/clock.h"
#include "sim/description.h"
#include "sim/devices/tests/varn_bench.h"
#include "sim/devices/tolva_model.h"
#include "sim/devices/varn_timesync.h"
#include "sim/pci.h"

namespace sim {
namespace {

struct ClockCase {
  std::uint64_t offset_ns;
  double rate_ppm;
};
constexpr ClockCase kClockCases[] = {{0, 0}, {1'000'000, 50}, {123'456'789, -200}, {5, 999.5}};

// Over 10 ms of virtual time a clock gains 10 ms scaled by its rate.
std::int64_t ExpectedGain(const ClockCase& c) {
  return static_cast<std::int64_t>(10'000'000.0 * (1.0 + c.rate_ppm / 1e6));
}

TEST(PtpClockKnobs, OneGigabitClockStartsAtItsOffsetAndRunsAtItsRate) {
  for (const ClockCase& c : kClockCases) {
    set_ns(0);
    PciFunction function;
    const nlohmann::json d = {{"kind", "tolva"},
                              {"device_id", OMBEL_DEV_ID_PEMBRIX_COPPER},
                              {"timesync", {{"offset_ns", c.offset_ns}, {"rate_ppm", c.rate_ppm}}}};
    auto model = std::static_pointer_cast<TolvaModel>(MakeTolvaModel(Fields(d, "model"), function));
    ASSERT_NE(model->time_sync(), nullptr);
    TolvaTimeSync& clock = *model->time_sync();
    EXPECT_EQ(clock.SystemTime(now_ns()), c.offset_ns) << c.rate_ppm;
    set_ns(10'000'000);
    const auto gained = static_cast<std::int64_t>(clock.SystemTime(now_ns()) - c.offset_ns);
    EXPECT_NEAR(static_cast<double>(gained), static_cast<double>(ExpectedGain(c)), 1.0) << c.rate_ppm;
    // The register view agrees: low half first, then the latched high half.
    const std::uint64_t low = clock.Read(0xB600, now_ns());
    EXPECT_EQ(static_cast<std::uint64_t>(clock.Read(0xB604, now_ns())) << 32 | low, clock.SystemTime(now_ns()));
  }
}

// A frame that left the far port earlier than the clock was last read is
// stamped with the clock of its own moment.
TEST(PtpClockKnobs, OneGigabitStampsAFrameAtTheMomentItLeftTheFarPort) {
  set_ns(0);
  TolvaTimeSync clock(33, {1'000, 100});
  clock.Write(0xB620, 0x10, 0);   // receive latching on
  (void)clock.SystemTime(9'000);
  ASSERT_TRUE(clock.LatchReceive(4'000, 7));
  const std::uint64_t low = clock.Read(0xB624, 9'000);
  const std::uint64_t stamp = static_cast<std::uint64_t>(clock.Read(0xB628, 9'000)) << 32 | low;
  EXPECT_EQ(stamp, 1'000u + 4'000u);   // 4000 ns at +100 ppm: 4000.4 ns
  ASSERT_TRUE(clock.LatchReceive(12'000, 8));
  const std::uint64_t later = clock.Read(0xB624, 12'000);
  EXPECT_EQ(later, 1'000u + 12'001u);   // 12000 ns at +100 ppm: 12001.2 ns
}

TEST(PtpClockKnobs, TenGigabitClockStartsAtItsOffsetAndRunsAtItsRate) {
  for (const ClockCase& c : kClockCases) {
    set_ns(0);
    VarnTimeSyncConfig config;
    config.tick_ns = 1;
    config.clock = {c.offset_ns, c.rate_ppm};
    VarnTimeSync clock(VarnGeneration::kYarvel, config);
    ASSERT_TRUE(clock.Write(VarnTimeSync::kIncrement, 0x01000001));   // 1 ns per tick
    EXPECT_EQ(clock.SystemTime(), c.offset_ns);
    set_ns(10'000'000);
    const auto gained = static_cast<std::int64_t>(clock.SystemTime() - c.offset_ns);
    EXPECT_NEAR(static_cast<double>(gained), static_cast<double>(ExpectedGain(c)), 1.0) << c.rate_ppm;
  }
}

// As on 1G: a frame that arrived before the clock was last changed or read
// is stamped with the clock of its own moment, one that arrives later with
// the clock of that moment.
TEST(PtpClockKnobs, TenGigabitStampsAFrameAtTheMomentItLeftTheFarPort) {
  set_ns(0);
  VarnTimeSyncConfig config;
  config.tick_ns = 1;
  config.clock = {1'000, 100};
  VarnTimeSync clock(VarnGeneration::kYarvel, config);
  ASSERT_TRUE(clock.Write(VarnTimeSync::kIncrement, 0x01000001));   // 1 ns per tick
  ASSERT_TRUE(clock.Write(VarnTimeSync::kRxControl, 0x10));         // receive latching on
  set_ns(9'000);
  ASSERT_TRUE(clock.Write(VarnTimeSync::kIncrement, 0x01000001));   // the clock folds its time at 9000 ns
  auto stamp = [&] {
    std::uint32_t low = 0, high = 0;
    EXPECT_TRUE(clock.Read(VarnTimeSync::kRxStampLow, &low));
    EXPECT_TRUE(clock.Read(VarnTimeSync::kRxStampHigh, &high));   // frees the latch
    return std::uint64_t{high} << 32 | low;
  };
  ASSERT_TRUE(clock.LatchFrame(false, 7, 4'000));
  EXPECT_EQ(stamp(), 1'000u + 4'000u);    // 4000 ns at +100 ppm: 4000.4 ns
  ASSERT_TRUE(clock.LatchFrame(false, 8, 12'000));
  EXPECT_EQ(stamp(), 1'000u + 12'001u);   // 12000 ns at +100 ppm: 12001.2 ns
  ASSERT_TRUE(clock.LatchFrame(false, 9));
  EXPECT_EQ(stamp(), 1'000u + 9'000u) << "without a time: now";
}

TEST(PtpClockKnobs, TheDescriptionCarriesTheKnobsToTheTenGigabitModel) {
  varntest::VarnBench b(VARN_DEV_ID_YARVEL_SFP, {{"timesync", {{"offset_ns", 7'000}, {"rate_ppm", 100}}}});
  b.Wr(VarnTimeSync::kIncrement, 0x01000008);   // 8 ns per 8 ns tick
  const std::uint64_t start = b.model().timesync()->SystemTime();
  advance_ns(1'000'000);
  // 1 ms at +100 ppm, to the clock's 8 ns tick.
  EXPECT_NEAR(static_cast<double>(b.model().timesync()->SystemTime() - start), 1'000'100.0, 8.0);
}

TEST(PtpClockKnobs, BadKnobsAreRefused) {
  const nlohmann::json bad[] = {
      {{"rate_ppm", "fast"}}, {{"rate_ppm", 1000}}, {{"rate_ppm", -1000.5}}, {{"offset_ns", -1}}, {{"drift", 1}}};
  for (const nlohmann::json& knobs : bad) {
    PciFunction function;
    const nlohmann::json d = {{"kind", "tolva"}, {"device_id", OMBEL_DEV_ID_PEMBRIX_COPPER}, {"timesync", knobs}};
    EXPECT_THROW(MakeTolvaModel(Fields(d, "model"), function), DescriptionError) << knobs.dump();
  }
}

}  // namespace
}  // namespace sim
