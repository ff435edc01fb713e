// The copper PHY's TDR unit: a measurement takes its virtual time, then the
// status nibbles and distances describe the cable's pairs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/clock.h"
#include "sim/description.h"
#include "sim/devices/copper_tdr.h"

namespace {

sim::CopperTdrConfig Parse(const char* text) {
  const nlohmann::json j = nlohmann::json::parse(text);
  return sim::ReadCopperTdr(sim::Fields(j, "cable"));
}

std::uint16_t Reg(const sim::CopperTdr& tdr, std::uint16_t reg) {
  std::uint16_t value = 0xBEEF;
  EXPECT_TRUE(tdr.Read(reg, &value)) << std::hex << reg;
  return value;
}

TEST(CopperTdr, AMeasurementRunsItsTimeThenReportsEachPair) {
  sim::set_ns(1'000'000);
  sim::CopperTdr tdr(Parse(R"({"pairs": [{"length": 3}, {"length": 7, "fault": "short"},
      {"length": 11, "fault": "mismatch"}, {"length": 200, "fault": "open"}], "measure_ms": 40})"));
  // Nothing measured yet.
  EXPECT_EQ(Reg(tdr, 0xC470), 0u);
  EXPECT_EQ(Reg(tdr, 0xC800), 0u);
  EXPECT_EQ(Reg(tdr, 0xC801), 0u);
  // A write without the start bit starts nothing.
  EXPECT_TRUE(tdr.Write(0xC470, 0x0001));
  EXPECT_EQ(tdr.measurements(), 0u);
  EXPECT_TRUE(tdr.Write(0xC470, 0x0010));
  EXPECT_EQ(Reg(tdr, 0xC470), 0x0010u);
  EXPECT_EQ(Reg(tdr, 0xC800), 0u) << "no results while it runs";
  sim::advance_ns(39'999'999);
  EXPECT_EQ(Reg(tdr, 0xC470), 0x0010u);
  sim::advance_ns(1);
  EXPECT_EQ(Reg(tdr, 0xC470), 0u);
  EXPECT_EQ(Reg(tdr, 0xC800), 0x8AC9u);  // A good, B short, C mismatch, D open
  const std::uint16_t distances[4] = {Reg(tdr, 0xC801), Reg(tdr, 0xC803), Reg(tdr, 0xC805), Reg(tdr, 0xC807)};
  EXPECT_EQ(distances[0], 3u << 8);
  EXPECT_EQ(distances[1], 7u << 8);
  EXPECT_EQ(distances[2], 11u << 8);
  EXPECT_EQ(distances[3], 200u << 8);
  EXPECT_EQ(Reg(tdr, 0xC802), 0u);
  // Results are read-only; other registers are not the unit's.
  EXPECT_TRUE(tdr.Write(0xC800, 0));
  EXPECT_EQ(Reg(tdr, 0xC800), 0x8AC9u);
  std::uint16_t value = 0;
  EXPECT_FALSE(tdr.Read(0xC808, &value));
  EXPECT_FALSE(tdr.Read(0xC46F, &value));
  EXPECT_FALSE(tdr.Write(0xC471, 1));
  EXPECT_EQ(tdr.measurements(), 1u);
}

TEST(CopperTdr, AStuckUnitNeverEndsAndBadDescriptionsAreRefused) {
  sim::set_ns(0);
  sim::CopperTdr tdr(Parse(R"({"stuck": true, "measure_ms": 1})"));
  EXPECT_TRUE(tdr.Write(0xC470, 0x0010));
  sim::advance_ns(60'000'000'000);
  EXPECT_EQ(Reg(tdr, 0xC470), 0x0010u);
  // Defaults: four good 50 m pairs.
  sim::CopperTdr plain(Parse("{}"));
  EXPECT_TRUE(plain.Write(0xC470, 0x0010));
  sim::advance_ns(1'500'000'000);
  EXPECT_EQ(Reg(plain, 0xC800), 0x8888u);
  EXPECT_EQ(Reg(plain, 0xC807), 50u << 8);
  for (const char* bad : {R"({"pairs": [{"length": 1}]})", R"({"pairs": [{}, {}, {}, {"fault": "cut"}]})",
                          R"({"length": 3})"}) {
    EXPECT_THROW(Parse(bad), sim::DescriptionError) << bad;
  }
}

}  // namespace
