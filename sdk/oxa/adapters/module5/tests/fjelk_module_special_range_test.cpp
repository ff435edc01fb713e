// The 40G module's special device-id range, asked through the adapter layer's
// dispatcher (the adapter list's scan mode 10 uses the same question).
#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicemodule_i.h"

namespace {

// The name becomes the test's suffix, so it must be unique and made of characters GoogleTest
// accepts.
struct RangeCase {
  const char* name;
  std::uint16_t device_id;
  BOOLEAN in_range;
};

class SpecialRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(SpecialRange, FollowsTheDeviceIdOfTheLocation) {
  fjelk_test::ModuleRig rig(nlohmann::json{{"device_id", GetParam().device_id}});
  // The same value as kWickmorFlags: firmware and NVM access without traffic, enough to get a
  // record with a location.
  ASSERT_EQ(rig.Open(0x68001820), OXA_SUCCESS) << rig.Log();
  // The question takes a location and no adapter handle, so the opened record's location is copied
  // and passed by address.
  OXA_DEVICE_LOCATION location = rig.record()->DeviceLocation;
  EXPECT_EQ(_OxaIsDeviceIdInSpecialRange(&location), GetParam().in_range);
  rig.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, SpecialRange,
    ::testing::Values(RangeCase{"RoskimQsfp", FJELK_DEV_ID_ROSKIM_QSFP, TRUE},
                      RangeCase{"RoskimSfp", FJELK_DEV_ID_ROSKIM_SFP, TRUE},
                      RangeCase{"Dervosk", FJELK_DEV_ID_DERVOSK_QSFP_A, FALSE}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// Needs no rig: a null location is answered with FALSE, not an error.
TEST(SpecialRangeNoLocation, IsFalse) { EXPECT_EQ(_OxaIsDeviceIdInSpecialRange(nullptr), FALSE); }

}  // namespace
