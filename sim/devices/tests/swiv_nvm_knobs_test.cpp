// The NVM knobs of the flash test: a stale active-bank pointer and a broken
// Base Configuration checksum show in the built image as asked; bad values
// are refused with the reason.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/devices/swiv_nvm.h"

namespace {

TEST(SwivNvmKnobsTest, StalePointerAndBrokenChecksumInTheImage) {
  const sim::SwivNvmLayout good = sim::ParseSwivNvmLayout(sim::Fields(nlohmann::json::object(), "nvm"));
  const std::vector<std::uint8_t> image = sim::BuildSwivNvm(good);
  const nlohmann::json knobs = nlohmann::json::parse(R"({"active_pointer": 6144, "base_checksum_broken": true})");
  const std::vector<std::uint8_t> bad = sim::BuildSwivNvm(sim::ParseSwivNvmLayout(sim::Fields(knobs, "nvm")));
  ASSERT_EQ(bad.size(), image.size());
  // Bytes 1-3 hold 0x001800, big end first; the good image bank A's 0x004000.
  EXPECT_EQ(image[1] << 16 | image[2] << 8 | image[3], 0x4000);
  EXPECT_EQ(bad[1] << 16 | bad[2] << 8 | bad[3], 0x1800);
  // The checksum is one off what a seal of the same image would give.
  std::vector<std::uint8_t> resealed = bad;
  ASSERT_TRUE(sim::SealSwivNvm(resealed));
  EXPECT_EQ(bad[126] ^ resealed[126], 0x01);
  EXPECT_EQ(bad[127], resealed[127]);
}

TEST(SwivNvmKnobsTest, BadValuesAreRefused) {
  const struct {
    const char* json;
    const char* says;
  } rows[] = {{R"({"active_pointer": 16777216})", "exceeds 16777215"},
              {R"({"active_pointer": -1})", "expected an unsigned number"},
              {R"({"base_checksum_broken": 1})", "expected true or false"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    try {
      (void)sim::ParseSwivNvmLayout(sim::Fields(nlohmann::json::parse(row.json), "nvm"));
      ADD_FAILURE() << "accepted";
    } catch (const sim::DescriptionError& e) {
      EXPECT_NE(std::string(e.what()).find(row.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
