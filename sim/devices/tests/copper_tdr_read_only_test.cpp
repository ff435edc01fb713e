// The copper TDR unit claims writes to every one of its result registers
// (status and the eight distance words) and keeps the measured values;
// writes past them are not the unit's.
#include <gtest/gtest.h>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "sim/clock.h"
#include "sim/description.h"
#include "sim/devices/copper_tdr.h"

namespace {

TEST(CopperTdrReadOnly, EveryResultRegisterClaimsItsWriteAndKeepsItsValue) {
  sim::set_ns(0);
  const nlohmann::json j = nlohmann::json::parse(
      R"({"pairs": [{"length": 3}, {"length": 7}, {"length": 11}, {"length": 13, "fault": "open"}], "measure_ms": 1})");
  sim::CopperTdr tdr(sim::ReadCopperTdr(sim::Fields(j, "cable")));
  ASSERT_TRUE(tdr.Write(0xC470, 0x0010));
  sim::advance_ns(1'000'000);
  for (std::uint16_t reg = 0xC800; reg <= 0xC807; ++reg) {
    std::uint16_t before = 0;
    ASSERT_TRUE(tdr.Read(reg, &before)) << std::hex << reg;
    EXPECT_TRUE(tdr.Write(reg, 0x1234)) << std::hex << reg;
    std::uint16_t after = 0;
    ASSERT_TRUE(tdr.Read(reg, &after)) << std::hex << reg;
    EXPECT_EQ(after, before) << std::hex << reg;
  }
  std::uint16_t last = 0;
  ASSERT_TRUE(tdr.Read(0xC807, &last));
  EXPECT_EQ(last, 13u << 8);
  EXPECT_FALSE(tdr.Write(0xC808, 0x1234));
  EXPECT_FALSE(tdr.Write(0xC7FF, 0x1234));
}

}  // namespace
