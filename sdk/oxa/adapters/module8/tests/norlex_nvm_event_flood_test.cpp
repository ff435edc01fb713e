// Events that keep coming while a Shadow RAM write waits for its completion
// (unrelated ones, or failing ones for a module no update uses) neither end
// the wait nor fail the write: only the write's own completion counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module8/tests/norlex_nvm_rig.h"
#include "sdk/oxa/src/device_i.h"

namespace norlex_nvm_flood_test {
namespace {

using norlex_nvm_test::NvmRig;

class NorlexNvmEventFlood : public ::testing::TestWithParam<std::string> {};

TEST_P(NorlexNvmEventFlood, AWriteWaitsForItsOwnCompletion) {
  NvmRig rig(nlohmann::json{{"event_flood", GetParam()}});
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  const std::uint16_t word = rig.firmware().shadow_ram()[0x30];
  EXPECT_EQ(OxaWriteEeprom16(rig.handle(), 0x30, static_cast<std::uint16_t>(word ^ 0x0101)), OXA_SUCCESS);
  EXPECT_EQ(rig.firmware().shadow_ram()[0x30], word ^ 0x0101);
}

INSTANTIATE_TEST_SUITE_P(Floods, NorlexNvmEventFlood, ::testing::Values("unrelated", "failing"));

}  // namespace
}  // namespace norlex_nvm_flood_test
