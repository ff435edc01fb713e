// The paged part's density-code knob: accepted on the paged part only and
// within the five bits the id has for it.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/devices/swiv_spi.h"

namespace {

// Feeds flash descriptions to ParseSwivFlashConfig and checks which density codes it takes: a
// refusal must carry the expected reason, and an accepted code must arrive unchanged in the
// config.
TEST(SwivSpiDensityKnob, RefusedOffThePagedPartOrPastFiveBits) {
  struct Row {
    const char* json;
    const char* says;
  };
  // The first row names no part, so the default part must refuse the knob too; 32 is the first
  // value past five bits.
  const Row rows[] = {
      {R"({"density_code": 3})", "only the part 0x1F2701"},
      {R"({"part": "0x20BA16", "density_code": 7})", "only the part 0x1F2701"},
      {R"({"part": "0x1F2701", "density_code": 32})", "exceeds 31"},
      {R"({"part": "0x1F2701", "density_code": "x"})", "expected an unsigned number"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    const nlohmann::json j = nlohmann::json::parse(row.json);
    try {
      (void)sim::ParseSwivFlashConfig(sim::Fields(j, "flash"));
      ADD_FAILURE() << "accepted";
    } catch (const sim::DescriptionError& e) {
      EXPECT_NE(std::string(e.what()).find(row.says), std::string::npos) << e.what();
    }
  }
}

TEST(SwivSpiDensityKnob, ThePagedPartKeepsItsOwnCodeUnlessTold) {
  const nlohmann::json plain = nlohmann::json::parse(R"({"part": "0x1F2701"})");
  EXPECT_EQ(sim::ParseSwivFlashConfig(sim::Fields(plain, "flash")).density_code, 7u);
  // 0 and 31 are the ends of the range; 0 must count as a given code, not as a missing one that
  // falls back to 7.
  for (const unsigned code : {0u, 17u, 31u}) {
    const nlohmann::json j = {{"part", "0x1F2701"}, {"density_code", code}};
    EXPECT_EQ(sim::ParseSwivFlashConfig(sim::Fields(j, "flash")).density_code, code);
  }
}

}  // namespace
