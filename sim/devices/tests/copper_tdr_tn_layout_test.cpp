// The TN PHY's layout of the copper TDR unit: 30.17 holds a nibble per pair
// (pair A lowest), 30.18-30.21 the lengths in 0.1 m; the start bit of 30.0
// belongs to the PHY model, which asks the unit whether it runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/clock.h"
#include "sim/description.h"
#include "sim/devices/copper_tdr.h"

namespace {

TEST(CopperTdrTnLayout, NibblesAndDecimetreLengthsAfterTheMeasurement) {
  sim::set_ns(0);
  const nlohmann::json j = nlohmann::json::parse(R"({"pairs": [{"length": 10, "fault": "short"},
      {"length": 5, "fault": "open"}, {"length": 255, "fault": "undetermined"}, {"length": 7, "fault": "mismatch"}],
      "measure_ms": 20})");
  sim::CopperTdrConfig config = sim::ReadCopperTdr(sim::Fields(j, "cable"));
  config.tn_layout = true;
  sim::CopperTdr tdr(config);
  std::uint16_t value = 0xBEEF;
  // 30.0 and the generic unit's registers are not the unit's in this layout.
  EXPECT_FALSE(tdr.Read(0, &value));
  EXPECT_FALSE(tdr.Read(0xC800, &value));
  EXPECT_FALSE(tdr.Write(0, 0x1000));
  EXPECT_FALSE(tdr.Write(0xC470, 0x0010));
  EXPECT_EQ(tdr.measurements(), 0u);
  ASSERT_TRUE(tdr.Read(17, &value));
  EXPECT_EQ(value, 0u) << "nothing measured yet";
  EXPECT_TRUE(tdr.Start());
  EXPECT_FALSE(tdr.Start()) << "one measurement at a time";
  EXPECT_TRUE(tdr.Running());
  ASSERT_TRUE(tdr.Read(18, &value));
  EXPECT_EQ(value, 0u) << "no results while it runs";
  sim::advance_ns(20'000'000);
  EXPECT_FALSE(tdr.Running());
  ASSERT_TRUE(tdr.Read(17, &value));
  EXPECT_EQ(value, 0x1023u);  // A short 3, B open 2, C undetermined 0, D mismatch 1
  const std::uint16_t lengths[4] = {100, 50, 2550, 70};
  for (std::uint16_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(tdr.Read(static_cast<std::uint16_t>(18 + i), &value));
    EXPECT_EQ(value, lengths[i]) << i;
  }
  // Results are read-only; 30.22 is not the unit's.
  EXPECT_TRUE(tdr.Write(17, 0));
  ASSERT_TRUE(tdr.Read(17, &value));
  EXPECT_EQ(value, 0x1023u);
  EXPECT_FALSE(tdr.Read(22, &value));
  EXPECT_EQ(tdr.measurements(), 1u);
}

}  // namespace
