// A 100G adapter opened without init flags on the simulated controller: the
// function's PF number comes from the controller's register (all three
// bits), and a reset asks the hardware for the mapped kind only, so the
// firmware-activation kind, which maps to no hardware reset, is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_i_misc.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"
#include "sdk/oxa/src/device_i.h"

namespace norl_test {
namespace {

class NorlModelNoFlagsOpen : public NorlModelAdapterTest, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(NorlModelNoFlagsOpen, ThePfNumberIsTheRegistersThreeBits) {
  config_.pf_id = GetParam();
  ASSERT_EQ(Open(0), OXA_SUCCESS) << Log();
  EXPECT_EQ(_OxaNorlGetPfId(handle()), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Functions, NorlModelNoFlagsOpen, ::testing::Values(1, 3, 5, 7));

class NorlModelNoFlagsReset : public NorlModelAdapterTest {};

TEST_F(NorlModelNoFlagsReset, TheActivationKindIsRefusedAsNoHardwareReset) {
  ASSERT_EQ(Open(0), OXA_SUCCESS) << Log();
  EXPECT_EQ(OxaResetAdapterEx(handle(), 9), OXA_INVALID_PARAMETER);
  EXPECT_EQ(Log().find("Admin Q is not enabled \n"), std::string::npos);
  // The kinds that map to a reset are still served.
  EXPECT_EQ(OxaResetAdapterEx(handle(), 7), OXA_SUCCESS) << Log();
}

}  // namespace
}  // namespace norl_test
