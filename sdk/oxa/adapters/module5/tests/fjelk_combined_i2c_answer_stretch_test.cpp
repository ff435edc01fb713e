// Combined I2C reads over a 40G port's bit-banged lines from a slave that
// holds the clock low while it fetches each byte it sends: a hold the host's
// wait for the clock covers is waited for; a longer one fails the bit, so the
// byte and the attempt fail rather than being read off a clock that never rose.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i_extphy.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicenvm_i.h"

namespace fjelk_combined_i2c_answer_stretch_test {
namespace {

constexpr std::uint8_t kStretchPort = 2;
constexpr std::uint8_t kStretchDevice = 0xBE;

TEST(FjelkCombinedI2cAnswerStretch, AHoldPastTheClockWaitFailsTheReadInsteadOfMisreadingIt) {
  const struct {
    std::uint64_t hold_ns;
    OXA_STATUS status;
    std::uint16_t value;  // 0x5A5A: left as it was
  } cases[] = {{100'000, OXA_SUCCESS, 0x1234}, {1'000'000, FJELK_OXA_I2C_FAILED, 0x5A5A}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hold_ns);
    nlohmann::json slot = {{"port", kStretchPort},
                           {"device", "0xBE"},
                           {"registers", {{"0x0024", "0x1234"}}},
                           {"answer_stretch_ns", c.hold_ns}};
    fjelk_test::ModuleRig rig({{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}, {"i2c_lines", nlohmann::json::array({slot})}});
    ASSERT_EQ(rig.Open(fjelk_test::kPortToolFlags), OXA_SUCCESS) << rig.Log();
    rig.record()->I2cBitBangPort = kStretchPort;
    std::uint16_t value = 0x5A5A;
    EXPECT_EQ(OxaReadI2CCombined(rig.handle(), 0x0024, &value, kStretchDevice), c.status) << rig.Log();
    EXPECT_EQ(value, c.value);
  }
}

}  // namespace
}  // namespace fjelk_combined_i2c_answer_stretch_test
