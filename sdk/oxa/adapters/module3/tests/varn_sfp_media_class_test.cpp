// The SFP media class the 10G module reports for the module in each port's
// cage (0 copper, 1 optical), on both functions of a two-port board: the
// module kinds are numbered per port, so the second port's numbers are the
// ones at the ends of each range.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_module_id.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace {

using varn_test::ModuleRig;

struct SfpClassCase {
  const char* name;
  const char* module;     // catalogued module in the cage
  unsigned function;
  std::uint32_t kind;     // the module kind identification gives
  std::uint32_t media;    // what OxaGetSfpType answers
};

class VarnSfpMediaClass : public ::testing::TestWithParam<SfpClassCase> {};

TEST_P(VarnSfpMediaClass, FollowsTheModuleKindOnEitherPort) {
  const SfpClassCase& c = GetParam();
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP, {{"module", c.module}}, 2);
  ASSERT_EQ(rig.Open(0, c.function), OXA_SUCCESS);
  _OxaVarnInitAndIdentifyPhy(rig.handle());
  ASSERT_EQ(rig.hw()->phy.sfp_type, c.kind);
  EXPECT_EQ(OxaGetSfpType(rig.handle()), c.media);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, VarnSfpMediaClass,
    ::testing::Values(SfpClassCase{"ExtendedReachPort0", "er", 0, VARN_SFP_ER_CORE0, 1},
                      SfpClassCase{"ExtendedReachPort1", "er", 1, VARN_SFP_ER_CORE0 + 1, 1},
                      SfpClassCase{"OneGigSxPort1", "sx", 1, VARN_SFP_1G_SX_CORE0 + 1, 1},
                      SfpClassCase{"OneGigCopperPort1", "t", 1, VARN_SFP_1G_CU_CORE0 + 1, 0},
                      SfpClassCase{"PassiveCablePort1", "cable_passive", 1, VARN_SFP_DA_CU_CORE0 + 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
