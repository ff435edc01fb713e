// The copper TDR unit's per-pair result codes (the 40G copper ports' PHY)
// and the retimer's temperature alarm: latched when a reading first exceeds
// the threshold, cleared by its read, and the two alarm knobs.
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "sim/clock.h"
#include "sim/description.h"
#include "sim/devices/copper_tdr.h"
#include "sim/devices/jebro_retimer.h"

namespace {

TEST(CopperTdrPairCodes, EachFaultHasItsCodeAndTheBitLayoutKeepsItsOwn) {
  sim::set_ns(0);
  const nlohmann::json j = nlohmann::json::parse(R"({"pairs": [{"length": 3, "fault": "undetermined"},
      {"length": 7, "fault": "short"}, {"length": 11, "fault": "mismatch"}, {"length": 20, "fault": "open"}],
      "measure_ms": 10})");
  struct Case {
    bool pair_codes;
    std::uint16_t results;  // pair A in bits 12-15 ... D in bits 0-3
  };
  // Codes: undetermined 3 (unmeasured), short 4, mismatch 5, open 7, each
  // measured pair with bit 3; fault bits: unmeasured 0, short 0xA, mismatch
  // 0xC, open 0x9.
  for (const Case c : {Case{true, 0x3CDF}, Case{false, 0x0AC9}}) {
    SCOPED_TRACE(c.pair_codes);
    sim::CopperTdrConfig config = sim::ReadCopperTdr(sim::Fields(j, "cable"));
    config.pair_codes = c.pair_codes;
    sim::CopperTdr tdr(config);
    ASSERT_TRUE(tdr.Write(0xC470, 0x0010));
    sim::advance_ns(10'000'000);
    std::uint16_t value = 0;
    ASSERT_TRUE(tdr.Read(0xC800, &value));
    EXPECT_EQ(value, c.results);
    ASSERT_TRUE(tdr.Read(0xC807, &value));
    EXPECT_EQ(value, 20u << 8);
  }
}

std::shared_ptr<sim::MdioPart> Retimer(const nlohmann::json& extra) {
  nlohmann::json part = {{"kind", "jebro"}, {"address", 1}, {"temperature", 30}};
  part.update(extra);
  return sim::ReadOutsideParts(nlohmann::json::array({part}), "parts").at(0).part;
}

// One temperature reading as the host takes it: sensor on, a 50 ms pulse.
void Reading(sim::MdioPart& p) {
  p.MdioWrite(31, 0xF006, 0x8000);
  p.MdioWrite(31, 0xF706, 0x8000);
  p.MdioWrite(31, 0xF705, 0x20);
  sim::advance_ns(50'000'000);
  p.MdioWrite(31, 0xF705, 0);
}

bool Alarm(sim::MdioPart& p) { return (p.MdioRead(31, 0xF705) & 0x40) != 0; }

void SetThreshold(sim::MdioPart& p, int degrees) {
  p.MdioWrite(31, 0xF707, static_cast<std::uint16_t>((degrees + 75) << 8));
}

TEST(JebroTemperatureAlarm, AReadingAboveTheThresholdLatchesTheAlarmUntilItIsRead) {
  sim::set_ns(0);
  auto part = Retimer(nlohmann::json::object());
  Reading(*part);
  EXPECT_FALSE(Alarm(*part)) << "30 degrees under the power-up threshold";
  SetThreshold(*part, 10);
  EXPECT_FALSE(Alarm(*part)) << "no reading since the threshold changed";
  Reading(*part);
  EXPECT_TRUE(Alarm(*part));
  EXPECT_FALSE(Alarm(*part)) << "the read cleared it";
  Reading(*part);
  EXPECT_FALSE(Alarm(*part)) << "still above: no new crossing";
  // Writes do not set the bit; the trigger bit keeps its own.
  part->MdioWrite(31, 0xF705, 0x40);
  EXPECT_EQ(part->MdioRead(31, 0xF705), 0u);
  SetThreshold(*part, 50);
  Reading(*part);
  SetThreshold(*part, 20);
  Reading(*part);
  EXPECT_TRUE(Alarm(*part)) << "a second crossing";
}

TEST(JebroTemperatureAlarm, TheKnobsKeepItSetOrNeverRaiseIt) {
  sim::set_ns(0);
  auto stuck = Retimer({{"alarm", "stuck"}});
  SetThreshold(*stuck, 10);
  Reading(*stuck);
  EXPECT_TRUE(Alarm(*stuck));
  EXPECT_TRUE(Alarm(*stuck));
  auto silent = Retimer({{"alarm", "silent"}});
  SetThreshold(*silent, 10);
  Reading(*silent);
  EXPECT_FALSE(Alarm(*silent));
  try {
    Retimer({{"alarm", "loud"}});
    ADD_FAILURE() << "accepted";
  } catch (const sim::DescriptionError& e) {
    EXPECT_EQ(e.field, "parts[0].alarm");
  }
}

}  // namespace
