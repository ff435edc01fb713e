// The ends of the 40G Shadow RAM's pointer-word range as the adapter lists
// them to an image writer: the first word differs by MAC type, the last one
// is 0x0F on both, and the words just outside are not listed.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicelink_i.h"

namespace {

using fjelk_test::ModuleRig;

struct PointerRangeCase {
  std::uint16_t device_id;
  std::uint32_t word;
  bool listed;
};

class FjelkPointerWordRange : public ::testing::TestWithParam<PointerRangeCase> {};

TEST_P(FjelkPointerWordRange, EndsOfTheRange) {
  const PointerRangeCase& c = GetParam();
  ModuleRig rig(fjelk_test::Model(c.device_id));
  ASSERT_EQ(rig.Open(fjelk_test::kWickmorFlags), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(OxaIsNvmWordListed(rig.handle(), c.word) != FALSE, c.listed) << "word 0x" << std::hex << c.word;
}

INSTANTIATE_TEST_SUITE_P(Words, FjelkPointerWordRange,
                         ::testing::Values(PointerRangeCase{FJELK_DEV_ID_DERVOSK_QSFP_A, 0x02, false},
                                           PointerRangeCase{FJELK_DEV_ID_DERVOSK_QSFP_A, 0x0E, true},
                                           PointerRangeCase{FJELK_DEV_ID_DERVOSK_QSFP_A, 0x0F, true},
                                           PointerRangeCase{FJELK_DEV_ID_ROSKIM_QSFP, 0x0F, true}));

}  // namespace
